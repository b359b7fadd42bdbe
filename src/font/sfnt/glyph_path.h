// The glyph path that the rasteriser fills: outline points in font units
// are written scaled and moved into output space, (u s + ox, v s + oy), while
// the bounds stay in font units. Points that map to a non-finite coordinate
// are dropped one operation at a time. The charstring interpreter and the
// 'glyf' contour walk write into it.
#pragma once

#include <cmath>
#include <vector>

#include "font/sfnt/outline.h"

namespace miraloten::font {

struct GlyphPathBuilder {
  std::vector<OutlineSegment> segments;  // output space
  bool has_current = false;
  float current_x = 0, current_y = 0;
  bool has_start = false;
  float start_x = 0, start_y = 0;
  float offset_x = 0, offset_y = 0;
  float scale = 1;
  OutlineBounds bounds;  // font units

  void move_to(float u, float v) {
    bounds.add_point(u, v);
    float x, y;
    if (!map(u, v, x, y)) return;
    segments.push_back(OutlineSegment{OutlineSegmentKind::Move, {x, y, 0, 0, 0, 0}});
    has_current = has_start = true;
    current_x = start_x = x;
    current_y = start_y = y;
  }
  void line_to(float u, float v) {
    bounds.add_point(u, v);
    float x, y;
    if (!map(u, v, x, y) || !has_current) return;
    segments.push_back(OutlineSegment{OutlineSegmentKind::Line, {x, y, 0, 0, 0, 0}});
    current_x = x;
    current_y = y;
  }
  void quad_to(float cu, float cv, float u, float v) {
    bounds.add_point(cu, cv);
    bounds.add_point(u, v);
    float cx, cy, x, y;
    if (!map(cu, cv, cx, cy) || !map(u, v, x, y) || !has_current) return;
    segments.push_back(OutlineSegment{OutlineSegmentKind::Quad, {cx, cy, x, y, 0, 0}});
    current_x = x;
    current_y = y;
  }
  void cubic_to(float c1u, float c1v, float c2u, float c2v, float u, float v) {
    bounds.add_point(c1u, c1v);
    bounds.add_point(c2u, c2v);
    bounds.add_point(u, v);
    float x1, y1, x2, y2, x, y;
    if (!map(c1u, c1v, x1, y1) || !map(c2u, c2v, x2, y2) || !map(u, v, x, y) || !has_current) return;
    segments.push_back(OutlineSegment{OutlineSegmentKind::Cubic, {x1, y1, x2, y2, x, y}});
    current_x = x;
    current_y = y;
  }
  void close() {
    if (!has_current || !has_start) return;
    segments.push_back(OutlineSegment{OutlineSegmentKind::Close, {}});
    current_x = start_x;
    current_y = start_y;
  }

 private:
  bool map(float u, float v, float& x, float& y) const {
    x = u * scale + offset_x;
    y = v * scale + offset_y;
    return std::isfinite(x) && std::isfinite(y);
  }
};

// The name under which the charstring interpreter knows it.
using RasterGlyphPath = GlyphPathBuilder;

}  // namespace miraloten::font
