// The geometry stage of the rasteriser: transforms, path elements, curve
// flattening, rectangle paths and stroke outlines (dashes, bodies, joins,
// caps). It produces polylines and convex polygons, no pixels. All float32.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace miraloten::raster {

struct Point {
  float x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// x' = m00*x + m01*y + tx, y' = m10*x + m11*y + ty.
struct RasterTransform {
  float m00 = 1, m01 = 0, m10 = 0, m11 = 1, tx = 0, ty = 0;
  Point apply(float x, float y) const { return {m00 * x + m01 * y + tx, m10 * x + m11 * y + ty}; }
  Point apply(Point p) const { return apply(p.x, p.y); }
  bool operator==(const RasterTransform&) const = default;
};

// A transform's scale along x, along y and their mean (filter radii in device pixels).
struct Scales {
  float sx = 1, sy = 1, s = 1;
};
inline Scales scales_of(const RasterTransform& t) {
  Scales k;
  k.sx = std::sqrt(t.m00 * t.m00 + t.m10 * t.m10);
  k.sy = std::sqrt(t.m01 * t.m01 + t.m11 * t.m11);
  k.s = std::max(0.0f, (k.sx + k.sy) / 2.0f);
  return k;
}

// outer after inner (a point is mapped by `inner` first), in double precision,
// rounded to float32.
RasterTransform compose(const RasterTransform& outer, const RasterTransform& inner);

// The float32 inverse used for painting; `invertible` is false when the
// determinant (in double) is not finite or |det| <= 2^-52.
struct InverseTransform {
  bool invertible = false;
  float ia = 1, ib = 0, ic = 0, id = 1, itx = 0, ity = 0;
  Point apply(float x, float y) const {
    if (!invertible) return {x, y};
    return {ia * x + ib * y + itx, ic * x + id * y + ity};
  }
};
InverseTransform invert(const RasterTransform& t);

enum class SegTag : uint32_t { MoveTo = 0, LineTo = 1, QuadTo = 2, CubicTo = 3, Close = 4 };

struct RasterPathSeg {
  SegTag tag = SegTag::MoveTo;
  float v[6] = {0, 0, 0, 0, 0, 0};

  static RasterPathSeg move_to(float x, float y) { return {SegTag::MoveTo, {x, y}}; }
  static RasterPathSeg line_to(float x, float y) { return {SegTag::LineTo, {x, y}}; }
  static RasterPathSeg quad_to(float x1, float y1, float x, float y) { return {SegTag::QuadTo, {x1, y1, x, y}}; }
  static RasterPathSeg cubic_to(float x1, float y1, float x2, float y2, float x, float y) {
    return {SegTag::CubicTo, {x1, y1, x2, y2, x, y}};
  }
  static RasterPathSeg close() { return {SegTag::Close, {}}; }
};

struct Polyline {
  std::vector<Point> points;  // at least two
  bool closed = false;
};

struct StrokeStyle {
  std::optional<std::vector<float>> dash;  // alternating on and off lengths
  float dash_phase = 0;
  float width = 1;
  float miter_limit = 4;
  uint8_t line_cap = 0;   // 0 butt, 1 round, 2 square
  uint8_t line_join = 0;  // 0 miter, 1 round, 2 bevel
};

// Small convex polygons in device space, stored flat: polygon i is
// points[starts[i] .. starts[i + 1]) (the last runs to the end).
struct PolygonList {
  std::vector<Point> points;
  std::vector<uint32_t> starts;

  size_t size() const { return starts.size(); }
  bool empty() const { return starts.empty(); }
  std::span<const Point> polygon(size_t i) const {
    size_t end = i + 1 < starts.size() ? starts[i + 1] : points.size();
    return {points.data() + starts[i], end - starts[i]};
  }
  void begin() { starts.push_back(uint32_t(points.size())); }
  void add(Point p) { points.push_back(p); }
};

inline constexpr float kFlatness = 0.18f;

// Transforms, then flattens (tolerance 0.18 in the output space unless given).
std::vector<Polyline> flatten_path(std::span<const RasterPathSeg> segs, const RasterTransform& t,
                                   float tolerance = kFlatness);
// Append the flattened curve without its start point; call with depth 0.
void flatten_quad(int depth, std::vector<Point>& out, Point s, Point c, Point e, float tolerance = kFlatness);
void flatten_cubic(int depth, std::vector<Point>& out, Point s, Point c1, Point c2, Point e,
                   float tolerance = kFlatness);
// The tolerance in drawing units that is 0.18 device pixels under `t` (the
// larger row length of its matrix); 0.18 when that length is not positive.
float device_flatness(const RasterTransform& t);

// MoveTo, three LineTo and Close of an axis-aligned rectangle; non-finite
// points are left out.
std::vector<RasterPathSeg> rect_path(float x, float y, float width, float height);

// A closed polygon of 16 to 96 points around (cx, cy), points in device space.
void circle_polygon(PolygonList& out, const RasterTransform& t, float cx, float cy, float radius);

void stroke_join_polygon(uint8_t line_join, const RasterTransform& t, PolygonList& out, Point prev, Point vertex,
                         Point next, float half_width, float miter_limit);

// True when the list's first point lies within 1e-5 of p on both axes.
bool point_matches_first(std::span<const Point> points, Point p);

struct StrokePiece {
  std::vector<Point> points;
  bool closed = false;
};

// The dash pieces of one polyline (all open). An all-tiny dash list (every
// entry at most 1e-7) draws nothing.
std::vector<StrokePiece> dash_polyline(const Polyline& line, std::span<const float> dash, float dash_phase);

// The stroke polygons of a path: flattened in drawing space, split into
// pieces, outlined; points mapped through `t`.
PolygonList stroke_outline(std::span<const RasterPathSeg> segs, const StrokeStyle& style, const RasterTransform& t);

}  // namespace miraloten::raster
