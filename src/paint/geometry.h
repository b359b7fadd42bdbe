// Box geometry shared by every box painter: corner radii and side widths,
// the rounded-rectangle path with its overlap scaling, clip, fill and stroke
// forms built on it, derived radii, CSS pixel snapping and the background
// clip rectangle. Everything records straight onto a `Canvas` and never fails.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "canvas/canvas.h"
#include "core/pt.h"
#include "css/values/lengths.h"
#include "paint/box_record.h"
#include "paint/shape_paths.h"  // append_rect_path, draw_bullet_ellipse

namespace miraloten::paint {

using canvas::Canvas;
using canvas::Color;

// Eight radii: top-left h, top-left v, top-right h, top-right v,
// bottom-right h, bottom-right v, bottom-left h, bottom-left v.
struct CornerRadii {
  std::array<Pt, 8> r{};
  static CornerRadii uniform(Pt v) {
    CornerRadii c;
    c.r.fill(v);
    return c;
  }
  bool has_radii() const;
  bool operator==(const CornerRadii&) const = default;
};

// Four amounts: top, right, bottom, left.
struct SideWidths {
  std::array<Pt, 4> w{};
  Pt top() const { return w[0]; }
  Pt right() const { return w[1]; }
  Pt bottom() const { return w[2]; }
  Pt left() const { return w[3]; }
  static SideWidths uniform(Pt v) { return SideWidths{{v, v, v, v}}; }
  bool operator==(const SideWidths&) const = default;
};

struct Rect {
  Pt x, y, width, height;
  bool operator==(const Rect&) const = default;
};

// Whole Bezier constant of a quarter ellipse.
inline constexpr float kKappa = 0.5522848f;

// A float rounded half away from zero (just under one half, so that 0.5 - ulp stays).
inline float round_half_away(float v) { return std::trunc(v + std::copysign(0.49999997f, v)); }
// A length value resolved against a base and the box's font sizes.
Pt resolve(const BoxRecord& box, const css::LengthValue& v, Pt base);

// Lengths halved, doubled, thirded or scaled through single precision.
inline Pt half_of(Pt v) { return Pt::from_f32(v.to_f32() * 0.5f); }
inline Pt twice(Pt v) { return Pt::from_f32(v.to_f32() * 2.0f); }
inline Pt third_of(Pt v) { return Pt::from_f32(v.to_f32() / 3.0f); }
using miraloten::max_pt;
using miraloten::min_pt;

void append_rounded_rect_path(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, const CornerRadii& radii,
                              bool quarter_mode);
// Corner 0 top-right, 1 bottom-right, 2 bottom-left, 3 top-left.
void append_quarter_ellipse(Canvas& canvas, Pt cx, Pt cy, Pt rx, Pt ry, int corner);
std::pair<Pt, Pt> quarter_ellipse_point(int corner, float u, float v, Pt cx, Pt cy, Pt rx, Pt ry);

void clip_rounded_rect(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, const CornerRadii& radii);
void clip_rounded_rect_lengths(const BoxRecord& box, Canvas& canvas, Pt x, Pt y, Pt width, Pt height,
                               const std::optional<RadiusLengths>& lengths);
void fill_rounded_rect(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, const CornerRadii& radii);
void stroke_rounded_rect(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, const CornerRadii& radii);
void stroke_rect(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, Pt radius);
void append_uniform_rounded_rect_path(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, Pt radius);

CornerRadii inner_border_radii(const CornerRadii& radii, const SideWidths& widths);
CornerRadii outer_border_radii(const CornerRadii& radii, const SideWidths& widths);
CornerRadii grow_border_radii(const CornerRadii& radii, Pt amount);
CornerRadii shrink_border_radii(const CornerRadii& radii, Pt amount);

// (start, length) snapped to whole CSS pixels when the box asks for it.
std::pair<Pt, Pt> snap_x_to_css_px(const BoxRecord& box, Pt x, Pt width);
std::pair<Pt, Pt> snap_y_to_css_px(const BoxRecord& box, Pt y, Pt height);
// A milli-point count to the nearest multiple of 750, ties away from zero.
int64_t snap_milli_to_css_px(int64_t m);

// ClipRect of the rectangle; its top moves down one milli-point when it sits
// exactly on the top of the frame being drawn into.
void clip_box_rect(Canvas& canvas, Pt x, Pt y, Pt width, Pt height);

// Radius lengths resolved against the rectangle and interleaved per corner.
CornerRadii resolve_radius_lengths(const BoxRecord& box, const RadiusLengths& lengths, Pt width, Pt height);

// --- shared with text layout ---
// The corner radius of a shadow grown by `spread` (exact at milli-points).
Pt shadow_spread_radius(Pt radius, Pt spread);
// Each radius minus the spread, never below zero.
CornerRadii shrink_radii_by_spread(const CornerRadii& radii, Pt spread);
// Each positive radius minus the amount, never below zero; others 0.
CornerRadii inset_corner_radii(const CornerRadii& radii, Pt amount);

}  // namespace miraloten::paint
