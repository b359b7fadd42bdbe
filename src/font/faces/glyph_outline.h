// Glyph outlines: TrueType 'glyf' decoding with composite glyphs, the common
// loader over 'glyf', 'CFF ' and 'CFF2', and the mapping of outline points
// onto the page.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/pt.h"
#include "font/sfnt/outline.h"
#include "font/sfnt/sfnt.h"

namespace miraloten::font {

struct GlyphBox {
  bool present = false;
  int16_t x_min = 0, y_min = 0, x_max = 0, y_max = 0;
};

struct GlyfPoint {
  float x = 0, y = 0;
  bool on_curve = false;
};

// Contours as one list of points and the end (exclusive) of each contour.
struct GlyfContours {
  std::vector<GlyfPoint> points;
  std::vector<uint32_t> ends;
  size_t contour_count() const { return ends.size(); }
};

// Work limits of one decoded glyph: composites may reuse glyphs at every
// level, so the expansion is bounded by points and components, not only by
// the nesting depth.
inline constexpr int kMaxCompositeDepth = 31;
inline constexpr size_t kMaxGlyphPoints = 65535;
inline constexpr size_t kMaxGlyphComponents = 65535;

// The contours of a 'glyf' glyph in font units, composites resolved; nothing
// for a missing or malformed glyph, a cycle, nesting deeper than 31 levels,
// or an expansion past the point or component limits. An empty list for a
// glyph with no contours.
std::optional<GlyfContours> decode_glyf_outline(const SfntDirectory& tables, uint16_t glyph);

// Contours as outline segments ('Move', 'Line', 'Quad', 'Close'), the way a
// quadratic TrueType contour is walked. `Sink` offers move_to, line_to,
// quad_to and close.
template <class Sink>
void write_glyf_contours(const GlyfContours& contours, Sink& sink);

// Appends the glyph's outline ('glyf', else 'CFF ', else 'CFF2') to the
// segments; the box is present when at least one finite point within 16 bits
// was written. Segments appended before a failure stay.
GlyphBox load_glyph_outline(const SfntDirectory& tables, uint16_t glyph, std::vector<OutlineSegment>& segments);
// The same into an outline record (segments and bounds).
GlyphBox load_glyph_outline(const SfntDirectory& tables, uint16_t glyph, GlyphOutline& outline);

// Bounds within 16 bits, truncated toward zero; not present otherwise.
GlyphBox glyph_box_from_bounds(const OutlineBounds& bounds);

struct GlyphOutlineResult {
  std::vector<OutlineSegment> segments;
  uint16_t units_per_em = 1000;
  uint16_t advance = 0;
};

struct CharGlyphBounds {
  bool present = false;
  int16_t x_min = 0, x_max = 0, y_max = 0;
  uint16_t units_per_em = 1000;
};

struct ShapedGlyphOutline {
  std::vector<OutlineSegment> segments;
  int32_t x_advance = 0, y_advance = 0, x_offset = 0, y_offset = 0;
  uint16_t glyph_id = 0;
  uint16_t units_per_em = 1000;
};

// Maps outline points of one glyph run (font units, y up) onto the page (y
// down): x' = origin + x s + (y s) k, y' = baseline - y s.
struct GlyphPointToPt {
  Pt baseline_y;
  float scale = 0;
  float slant = 0;
  Pt origin_x;

  std::pair<Pt, Pt> operator()(float x, float y) const;
};

inline GlyphPointToPt glyph_point_to_pt(Pt baseline_y, float scale, float slant, Pt origin_x) {
  return GlyphPointToPt{baseline_y, scale, slant, origin_x};
}

// --- template definition ---

template <class Sink>
void write_glyf_contours(const GlyfContours& contours, Sink& sink) {
  auto mid = [](const GlyfPoint& a, const GlyfPoint& b) {
    return GlyfPoint{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, true};
  };
  uint32_t begin = 0;
  for (uint32_t end : contours.ends) {
    std::span<const GlyfPoint> contour(contours.points.data() + begin, end - begin);
    begin = end;
    if (contour.empty()) continue;
    const GlyfPoint* first_off = nullptr;
    std::optional<GlyfPoint> pending;
    GlyfPoint start{};
    bool started = false;
    size_t i = 0;
    const GlyfPoint& p0 = contour[0];
    if (p0.on_curve) {
      sink.move_to(p0.x, p0.y);
      start = p0;
      started = true;
      i = 1;
    } else {
      first_off = &p0;
      if (contour.size() >= 2) {
        const GlyfPoint& p1 = contour[1];
        if (p1.on_curve) {
          start = p1;
        } else {
          start = mid(p0, p1);
          pending = p1;
        }
        sink.move_to(start.x, start.y);
        started = true;
        i = 2;
      } else {
        i = 1;
      }
    }
    for (; i < contour.size(); ++i) {
      const GlyfPoint& p = contour[i];
      if (!pending) {
        if (p.on_curve)
          sink.line_to(p.x, p.y);
        else
          pending = p;
      } else if (p.on_curve) {
        sink.quad_to(pending->x, pending->y, p.x, p.y);
        pending.reset();
      } else {
        GlyfPoint m = mid(*pending, p);
        sink.quad_to(pending->x, pending->y, m.x, m.y);
        pending = p;
      }
    }
    if (started) {
      if (!first_off && !pending) {
        sink.line_to(start.x, start.y);
      } else if (!first_off) {
        sink.quad_to(pending->x, pending->y, start.x, start.y);
      } else if (!pending) {
        sink.quad_to(first_off->x, first_off->y, start.x, start.y);
      } else {
        GlyfPoint m = mid(*pending, *first_off);
        sink.quad_to(pending->x, pending->y, m.x, m.y);
        sink.quad_to(first_off->x, first_off->y, start.x, start.y);
      }
    }
    sink.close();
  }
}

}  // namespace miraloten::font
