// The outline of one glyph in font units (y up), whatever its source: a list
// of segments with the bounds of every point written.
#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace miraloten::font {

enum class OutlineSegmentKind : uint32_t { Move = 0, Line = 1, Quad = 2, Cubic = 3, Close = 4 };

struct OutlineSegment {
  OutlineSegmentKind kind = OutlineSegmentKind::Close;
  float v[6] = {0, 0, 0, 0, 0, 0};  // up to three points; unused ones carry no meaning
};

struct OutlineBounds {
  bool has_bounds = false;
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;

  // The first point sets all four values; later ones follow minNum/maxNum,
  // so a coordinate that is not a number leaves its axis unchanged.
  void add_point(float x, float y) {
    if (!has_bounds) {
      has_bounds = true;
      min_x = max_x = x;
      min_y = max_y = y;
      return;
    }
    min_x = std::fmin(min_x, x);
    max_x = std::fmax(max_x, x);
    min_y = std::fmin(min_y, y);
    max_y = std::fmax(max_y, y);
  }
};

struct GlyphOutline {
  std::vector<OutlineSegment> segments;
  OutlineBounds bounds;

  void move_to(float x, float y) { push(OutlineSegmentKind::Move, 1, {x, y}); }
  void line_to(float x, float y) { push(OutlineSegmentKind::Line, 1, {x, y}); }
  void quad_to(float cx, float cy, float x, float y) { push(OutlineSegmentKind::Quad, 2, {cx, cy, x, y}); }
  void cubic_to(float c1x, float c1y, float c2x, float c2y, float x, float y) {
    push(OutlineSegmentKind::Cubic, 3, {c1x, c1y, c2x, c2y, x, y});
  }
  void close() { segments.push_back(OutlineSegment{OutlineSegmentKind::Close, {}}); }

 private:
  void push(OutlineSegmentKind kind, int points, std::initializer_list<float> coords) {
    OutlineSegment s{kind, {}};
    int i = 0;
    for (float c : coords) s.v[i++] = c;
    for (int p = 0; p < points; ++p) bounds.add_point(s.v[2 * p], s.v[2 * p + 1]);
    segments.push_back(s);
  }
};

}  // namespace miraloten::font
