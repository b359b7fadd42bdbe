// Borders and outlines: the border model (side order, styles, the no-colour
// marker), side rectangles and mitred trapezoids, solid, 3D, double, dotted
// and dashed sides, the whole-border painters with per-side opacity, the
// rounded uniform painters and the outline.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "canvas/canvas.h"
#include "core/pt.h"
#include "css/properties/border_values.h"
#include "paint/geometry.h"

namespace miraloten::paint {

using css::BorderStyle;

// The values are array indexes and byte positions at once: they pick an entry in the four-element
// side arrays, and style_of shifts by 8 times the value. Changing the order here means changing
// pack_styles and the order of every such array with it.
enum Side : uint8_t { kTop = 0, kRight = 1, kBottom = 2, kLeft = 3 };

// The no-colour marker: a side in this colour is never painted.
inline constexpr Color kNoColor{-1.0f, -1.0f, -1.0f};
// The test is exact float equality on all three components. It holds for a copied marker, but a
// marker that has been through shading or blending arithmetic no longer matches and would count as
// a real colour.
inline bool is_no_color(const Color& c) { return c.r == -1.0f && c.g == -1.0f && c.b == -1.0f; }

// The style of one side from the packed word (top in the low byte).
inline BorderStyle style_of(uint32_t packed, int side) { return BorderStyle(uint8_t(packed >> (8 * side))); }
// The inverse of style_of. Styles with the values 1, 2, 3, 4 pack to 0x04030201; reading kBottom
// shifts by 16 to 0x0403 and the uint8_t cast keeps 3.
inline uint32_t pack_styles(BorderStyle top, BorderStyle right, BorderStyle bottom, BorderStyle left) {
  // Each style is widened to uint32_t before its shift, so the left style can reach the top byte
  // without overflowing a signed int. A style value above 255 would spill into the next side's
  // byte.
  return uint32_t(top) | uint32_t(right) << 8 | uint32_t(bottom) << 16 | uint32_t(left) << 24;
}

// The arrays and the packed style word follow the Side order, so one index reads the colour, alpha
// and style of the same side.
struct BorderSides {
  SideWidths widths;
  // An entry equal to kNoColor drops that side alone; the other three are unaffected.
  std::array<Color, 4> colors{};
  std::array<float, 4> alphas{1, 1, 1, 1};
  // Zero gives all four sides the BorderStyle whose value is 0.
  uint32_t styles = 0;
  // The rounded painters below take plain CornerRadii, so this has to be tested and unwrapped
  // before calling them.
  std::optional<CornerRadii> radii;
};

struct ShadePair {
  Color first, second;
};

// --- model and side rectangles
void fill_border_side(Canvas& canvas, int side, Pt x, Pt y, Pt w, Pt h, Pt width, Color color);

// --- trapezoids, solid and 3D
using QuadPoint = std::pair<Pt, Pt>;
std::array<QuadPoint, 4> border_inner_quad(Pt x, Pt y, Pt w, Pt h, const SideWidths& widths,
                                           const std::optional<CornerRadii>& radii);
// The eight coordinates make four points, two for each line. The result is optional, so test it
// before using the point.
std::optional<QuadPoint> intersect_lines(Pt a, Pt b, Pt c, Pt d, Pt e, Pt f, Pt g, Pt h);
// Takes all four widths, not just its own, because the slope of a mitre depends on the width of
// the adjoining side.
void paint_border_side(Canvas& canvas, int side, Pt x, Pt y, Pt w, Pt h, const SideWidths& widths, Color color,
                       BorderStyle style, bool join, const std::optional<CornerRadii>& radii);
void paint_border_side_3d(Canvas& canvas, int side, Pt x, Pt y, Pt w, Pt h, Pt width, Color color, BorderStyle style);
ShadePair shade_3d_colors(Color color, BorderStyle style);

// --- double
void paint_border_side_double(Canvas& canvas, int side, Pt x, Pt y, Pt w, Pt h, Pt width, Color color, bool uniform);
void paint_rounded_border_double(Canvas& canvas, Pt x, Pt y, Pt w, Pt h, const SideWidths& widths, Color color,
                                 const CornerRadii& radii);
SideWidths double_border_ring_insets(const SideWidths& widths, int k);
bool append_inset_rounded_rect_path(Canvas& canvas, Pt x, Pt y, Pt w, Pt h, const SideWidths& insets,
                                    const CornerRadii& radii);

// --- dotted and dashed
void stroke_border_side_pattern(Canvas& canvas, int side, Pt x, Pt y, Pt w, Pt h, Pt width, Color color,
                                BorderStyle style);
void stroke_rounded_border_pattern(Canvas& canvas, Pt x, Pt y, Pt w, Pt h, const SideWidths& widths, Pt width,
                                   Color color, BorderStyle style, const CornerRadii& radii);
void set_border_dash(Canvas& canvas, BorderStyle style, Pt width);
// A pattern on a closed contour runs into its own start, and the seam shows unless the perimeter
// is a whole number of periods: 120 pt holds exactly ten of dash 8 plus gap 4.
Pt fit_closed_pattern_gap(Pt perimeter, Pt dash, Pt gap);
// For equal radii the exact length is pi * r / 2, about 15.7 for r = 10; unequal radii have no
// elementary closed formula.
float ellipse_quarter_arc_length(float rx, float ry);

// --- whole borders
void paint_borders_with_alpha(Canvas& canvas, Pt x, Pt y, Pt w, Pt h, const BorderSides& sides);
// Has no alpha parameter; per-side opacity goes through paint_borders_with_alpha and its
// BorderSides.
void paint_borders(Canvas& canvas, Pt x, Pt y, Pt w, Pt h, const SideWidths& widths,
                   const std::array<Color, 4>& colors, uint32_t styles, const std::optional<CornerRadii>& radii);
// The background inset of a uniform opaque double border (width / 6).
std::optional<Pt> uniform_border_fast_path(const BorderSides& sides);

// --- rounded uniform borders
void fill_rounded_border_ring(Canvas& canvas, Pt x, Pt y, Pt w, Pt h, const SideWidths& widths, Color color,
                              const CornerRadii& radii);
void stroke_rounded_border(Canvas& canvas, Pt x, Pt y, Pt w, Pt h, Pt width, Color color, BorderStyle style,
                           const CornerRadii& radii);
void stroke_rounded_double_border(Canvas& canvas, Pt x, Pt y, Pt w, Pt h, Pt width, Color color,
                                  const CornerRadii& radii);
void paint_rounded_3d_border(Canvas& canvas, Pt x, Pt y, Pt w, Pt h, Pt width, Color color, BorderStyle style,
                             const CornerRadii& radii);
void stroke_rounded_3d_band(Canvas& canvas, Pt x, Pt y, Pt w, Pt h, Pt inset, Pt line_width, Color first,
                            Color second, const CornerRadii& radii);
// The clip rectangle is separate from the stroked one, so a call can lay down just a part of the
// contour.
void stroke_rounded_rect_clipped(Canvas& canvas, Pt x, Pt y, Pt w, Pt h, Pt line_width, Color color,
                                 const CornerRadii& radii, Pt clip_x, Pt clip_y, Pt clip_w, Pt clip_h);

// --- outline
void paint_outline(Canvas& canvas, Pt x, Pt y, Pt w, Pt h, Pt outline_width, Pt offset, BorderStyle style,
                   Color color, const CornerRadii& radii);
// The colours come as top, right, left, bottom, which is not the Side order. Passing a
// Side-ordered array straight through would swap left and bottom.
void fill_3d_rect_ring(Canvas& canvas, Pt x, Pt y, Pt w, Pt h, Pt ring, Color top, Color right, Color left,
                       Color bottom);

}  // namespace miraloten::paint
