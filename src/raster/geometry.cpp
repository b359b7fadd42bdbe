/*
 * Turns paths into polylines, and strokes into small convex polygons in device space. A stroke
 * enters at stroke_outline, which flattens the path in drawing space, cuts each polyline into dash
 * pieces when a dash is set, and passes the results to outline_piece for bodies, joins and caps.
 * The transform is applied as each polygon point is added, so an uneven scale or skew distorts the
 * pen shape along with the path. Nothing is kept between calls: helpers append to lists that their
 * callers own.
 */
#include "raster/geometry.h"

#include <cmath>

#include "core/numbers.h"
#include "core/result.h"

namespace miraloten::raster {

namespace {

// Tests each axis on its own, a box rather than a circle. A NaN coordinate compares false, so such
// a point is never near another.
bool near(Point a, Point b, float tol) { return std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol; }
bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }
Point mid(Point a, Point b) { return {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f}; }
float length(float dx, float dy) { return std::sqrt(dx * dx + dy * dy); }
// max that ignores a NaN operand in favour of the other.
float max_num(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : (a > b ? a : b); }

void append_point(std::vector<Point>& out, Point p) {
  // The list normally holds the curve's start already, so a curve that collapses onto it adds no
  // zero-length segment.
  if (!out.empty() && near(out.back(), p, 1e-6f)) return;
  out.push_back(p);
}

// Distance of c from the line s-e, or from s when s and e coincide.
float control_distance(Point s, Point e, float line_length, Point c) {
  // With coinciding ends the cross product below is zero and so is its divisor. Measuring from s
  // instead keeps a cubic that loops back to its start from looking flat.
  if (line_length <= 1e-6f) return length(c.x - s.x, c.y - s.y);
  float cross = (e.x - s.x) * (c.y - s.y) - (e.y - s.y) * (c.x - s.x);
  return std::fabs(cross) / line_length;
}

// Depths 0 to 11 may split and depth 12 just adds its end point, so one curve yields at most 4096
// points. This also ends the recursion when a NaN distance never passes the tolerance test.
constexpr int kMaxCurveDepth = 11;
constexpr float kTau = 6.2831855f;

}  // namespace

// The order of arguments matters: outer scale 2 with inner shift tx = 3 gives x' = 2x + 6, while
// the reverse gives 2x + 3.
RasterTransform compose(const RasterTransform& o, const RasterTransform& i) {
  const double a00 = o.m00, a01 = o.m01, a10 = o.m10, a11 = o.m11, atx = o.tx, aty = o.ty;
  const double b00 = i.m00, b01 = i.m01, b10 = i.m10, b11 = i.m11, btx = i.tx, bty = i.ty;
  RasterTransform r;
  r.m00 = core::narrow_f32(a00 * b00 + a01 * b10);
  r.m01 = core::narrow_f32(a00 * b01 + a01 * b11);
  r.m10 = core::narrow_f32(a10 * b00 + a11 * b10);
  r.m11 = core::narrow_f32(a10 * b01 + a11 * b11);
  r.tx = core::narrow_f32(a00 * btx + a01 * bty + atx);
  r.ty = core::narrow_f32(a10 * btx + a11 * bty + aty);
  return r;
}

InverseTransform invert(const RasterTransform& t) {
  InverseTransform inv;
  const double det = double(t.m00) * double(t.m11) - double(t.m01) * double(t.m10);
  // The early return leaves the identity defaults with invertible false, and apply then hands
  // points back unchanged, so callers that need a real inverse must check the flag.
  if (!std::isfinite(det) || std::fabs(det) <= 2.220446049250313e-16) return inv;
  inv.invertible = true;
  inv.ia = core::narrow_f32(double(t.m11) / det);
  inv.ib = core::narrow_f32(-double(t.m01) / det);
  inv.ic = core::narrow_f32(-double(t.m10) / det);
  inv.id = core::narrow_f32(double(t.m00) / det);
  // The shift is built in float32 from the already rounded coefficients. For scale 2 and tx = 6,
  // ia is 0.5 and itx is -3, which maps 6 back to 0.
  inv.itx = -inv.ia * t.tx - inv.ib * t.ty;
  inv.ity = -inv.ic * t.tx - inv.id * t.ty;
  return inv;
}

void flatten_quad(int depth, std::vector<Point>& out, Point s, Point c, Point e, float tolerance) {
  if (depth > kMaxCurveDepth) {
    append_point(out, e);
    return;
  }
  float l = length(e.x - s.x, e.y - s.y);
  if (control_distance(s, e, l, c) <= tolerance) {
    append_point(out, e);
    return;
  }
  // De Casteljau split at the middle: both halves are quadratics again and share m. For (0,0),
  // (1,1), (2,0) at tolerance 0.18 the control distance falls from 1 to about 0.22 and then to at
  // most about 0.06, so two levels of splitting give four segments.
  Point sc = mid(s, c), ce = mid(c, e), m = mid(sc, ce);
  flatten_quad(depth + 1, out, s, sc, m, tolerance);
  flatten_quad(depth + 1, out, m, ce, e, tolerance);
}

void flatten_cubic(int depth, std::vector<Point>& out, Point s, Point c1, Point c2, Point e, float tolerance) {
  if (depth > kMaxCurveDepth) {
    append_point(out, e);
    return;
  }
  float l = length(e.x - s.x, e.y - s.y);
  // Both controls must lie close to the chord. The larger distance decides, since an S-shaped
  // cubic can have one control near the line and the other far from it.
  float measure = max_num(control_distance(s, e, l, c1), control_distance(s, e, l, c2));
  if (measure <= tolerance) {
    append_point(out, e);
    return;
  }
  Point p01 = mid(s, c1), p12 = mid(c1, c2), p23 = mid(c2, e);
  Point p012 = mid(p01, p12), p123 = mid(p12, p23);
  Point m = mid(p012, p123);
  flatten_cubic(depth + 1, out, s, p01, p012, m, tolerance);
  flatten_cubic(depth + 1, out, m, p123, p23, e, tolerance);
}

float device_flatness(const RasterTransform& t) {
  const float scale = max_num(length(t.m00, t.m01), length(t.m10, t.m11));
  // Scale 10 gives 0.018 drawing units. A zero scale gives infinity and an infinite scale gives 0,
  // and both fall back to kFlatness.
  const float tolerance = kFlatness / scale;
  return std::isfinite(tolerance) && tolerance > 0 ? tolerance : kFlatness;
}

std::vector<Polyline> flatten_path(std::span<const RasterPathSeg> segs, const RasterTransform& t, float tolerance) {
  std::vector<Polyline> out;
  Polyline cur;
  bool has_current = false, has_start = false;
  Point current, start;
  auto emit = [&] {
    // A lone MoveTo leaves a single point and is dropped here, which keeps the promise of at least
    // two points per polyline.
    if (cur.points.size() > 1) out.push_back(std::move(cur));
    cur = Polyline{};
  };
  for (const RasterPathSeg& s : segs) {
    switch (s.tag) {
      case SegTag::MoveTo: {
        emit();
        Point p = t.apply(s.v[0], s.v[1]);
        cur.points.push_back(p);
        current = start = p;
        has_current = has_start = true;
        cur.closed = false;
        break;
      }
      case SegTag::LineTo: {
        if (!has_current) break;
        Point p = t.apply(s.v[0], s.v[1]);
        // A non-finite line end is skipped and current stays put, so the next segment starts from
        // the last good point.
        if (!finite(p)) break;
        if (cur.points.empty() || !near(cur.points.back(), p, 1e-6f)) cur.points.push_back(p);
        current = p;
        break;
      }
      case SegTag::QuadTo: {
        if (!has_current) break;
        // An affine map of the control points gives the mapped curve, so flattening after the
        // transform measures the tolerance in output space.
        Point c = t.apply(s.v[0], s.v[1]), e = t.apply(s.v[2], s.v[3]);
        flatten_quad(0, cur.points, current, c, e, tolerance);
        current = e;
        break;
      }
      case SegTag::CubicTo: {
        if (!has_current) break;
        Point c1 = t.apply(s.v[0], s.v[1]), c2 = t.apply(s.v[2], s.v[3]), e = t.apply(s.v[4], s.v[5]);
        flatten_cubic(0, cur.points, current, c1, c2, e, tolerance);
        current = e;
        break;
      }
      case SegTag::Close: {
        if (!has_start) break;
        // A closed polyline therefore ends on a copy of its start point. The stroking code removes
        // that copy before it wraps around by index.
        if (cur.points.empty() || !near(cur.points.back(), start, 1e-6f)) cur.points.push_back(start);
        cur.closed = true;
        current = start;
        break;
      }
    }
  }
  emit();
  return out;
}

std::vector<RasterPathSeg> rect_path(float x, float y, float width, float height) {
  std::vector<RasterPathSeg> segs;
  bool moved = false;
  auto ok = [](float a, float b) { return std::isfinite(a) && std::isfinite(b); };
  if (ok(x, y)) {
    segs.push_back(RasterPathSeg::move_to(x, y));
    moved = true;
  }
  // Each corner is checked after the addition, so an infinite width drops the two right-hand
  // corners and keeps (x, y + height).
  const Point corners[3] = {{x + width, y}, {x + width, y + height}, {x, y + height}};
  for (Point p : corners)
    if (moved && ok(p.x, p.y)) segs.push_back(RasterPathSeg::line_to(p.x, p.y));
  if (moved) segs.push_back(RasterPathSeg::close());
  // Reached just when the starting corner is not finite, because the lines and the close all
  // depend on the MoveTo.
  if (segs.empty()) internal_failure("rectangle path");
  return segs;
}

void circle_polygon(PolygonList& out, const RasterTransform& t, float cx, float cy, float radius) {
  float scale = max_num(length(t.m00, t.m01), length(t.m10, t.m11));
  scale = max_num(scale, 1.0f);
  // Aims at sides of about 1.5 device pixels: radius 10 at scale 1 has a circumference of 62.8 and
  // gets 42 sides.
  float want = std::ceil(scale * kTau * radius / 1.5f);
  uint32_t n = 0;
  // Converting an out-of-range float to uint32_t is undefined, so large values are caught first.
  // NaN fails both tests, leaves n at 0 and ends up as 16 sides.
  if (want >= 4294967296.0f) n = UINT32_MAX;
  else if (want > 0) n = uint32_t(want);
  n = n < 16 ? 16 : n > 96 ? 96 : n;
  out.begin();
  for (uint32_t i = 0; i < n; ++i) {
    float theta = float(i) * kTau / float(n);
    out.add(t.apply(cx + radius * std::cos(theta), cy + radius * std::sin(theta)));
  }
}

void stroke_join_polygon(uint8_t line_join, const RasterTransform& t, PolygonList& out, Point prev, Point vertex,
                         Point next, float hw, float miter_limit) {
  const float dix = vertex.x - prev.x, diy = vertex.y - prev.y;
  const float dox = next.x - vertex.x, doy = next.y - vertex.y;
  const float li = length(dix, diy), lo = length(dox, doy);
  if (li <= 1e-7f || lo <= 1e-7f) return;
  const Point ui{dix / li, diy / li}, uo{dox / lo, doy / lo};
  // The sine of the turn angle, whose sign gives the turn direction. Near zero the segments run
  // straight on or double back, and no join is added.
  const float c = ui.x * uo.y - ui.y * uo.x;
  if (std::fabs(c) <= 1e-6f) return;
  if (line_join == 1) {
    circle_polygon(out, t, vertex.x, vertex.y, hw);
    return;
  }
  // Picks the outer side of the turn, where the two bodies leave a wedge open. For (0,0), (10,0),
  // (10,10) with hw 1, c is 1, k is -1, a is (10,-1) and b is (11,0).
  const float k = (c > 0 ? -1.0f : 1.0f) * hw;
  const Point a{vertex.x + k * -ui.y, vertex.y + k * ui.x};
  const Point b{vertex.x + k * -uo.y, vertex.y + k * uo.x};
  if (line_join == 0) {
    const float bax = b.x - a.x, bay = b.y - a.y;
    // Intersects the two outer edges by moving from a along ui. In the example above tt is 1 and
    // the tip m is (11,-1).
    const float tt = (bax * uo.y - bay * uo.x) / c;
    const Point m{a.x + tt * ui.x, a.y + tt * ui.y};
    const float dist = length(m.x - vertex.x, m.y - vertex.y);
    // Distance over half width equals the miter ratio, here 1.41. Past the limit the code falls
    // through to the bevel triangle, which also serves join values other than 0 and 1.
    if (hw * max_num(miter_limit, 1.0f) >= dist) {
      out.begin();
      out.add(t.apply(a));
      out.add(t.apply(m));
      out.add(t.apply(b));
      out.add(t.apply(vertex));
      return;
    }
  }
  out.begin();
  out.add(t.apply(a));
  out.add(t.apply(b));
  out.add(t.apply(vertex));
}

bool point_matches_first(std::span<const Point> points, Point p) {
  return !points.empty() && near(points.front(), p, 1e-5f);
}

namespace {

// A hostile stroke (a very long path under a very fine dash) stops adding
// dash points past this many, instead of exhausting memory.
constexpr size_t kMaxDashPoints = size_t(1) << 20;

}  // namespace

// The length of the sliver that stands for a zero-length dash.
constexpr float kDotLength = 1e-3f;

std::vector<StrokePiece> dash_polyline(const Polyline& line, std::span<const float> dash, float dash_phase) {
  std::vector<StrokePiece> pieces;
  std::vector<Point> pts = line.points;
  if (pts.size() < 2 || dash.empty()) return pieces;
  bool closed = line.closed;
  // Coinciding ends count as closed even without the flag. The duplicate is dropped and the first
  // point added again, so the closing segment is walked exactly once.
  if (near(pts.front(), pts.back(), 1e-5f)) {
    if (pts.size() < 3) return pieces;
    pts.pop_back();
    closed = true;
  }
  if (closed) pts.push_back(pts.front());
  float sum = 0;
  bool any_long = false;
  for (float d : dash) {
    sum += d;
    any_long = any_long || d > 1e-7f;
  }
  // An all-tiny list would cycle through its entries without end.
  if (!(sum > 1.1920929e-7f) || !any_long) return pieces;
  const size_t count = dash.size();
  // fmod keeps the sign of the phase, so a negative one is shifted up by a period. For dash 3, 2
  // and phase 4, the loop below moves to entry 1 with r = 1, and the line starts inside the gap
  // with 1 left.
  float r = std::fmod(dash_phase, sum);
  if (r < 0) r += std::fabs(sum);
  size_t i = 0;
  for (size_t guard = 0; dash[i] > 0 && r >= dash[i] && guard < count * 64; ++guard) {
    r -= dash[i];
    i = (i + 1) % count;
  }
  float remaining = dash[i] - r;
  if (!(remaining > 0)) remaining = 0;
  const size_t start_index = i;
  size_t total_points = 0;

  StrokePiece piece;
  auto emit = [&] {
    total_points += piece.points.size();
    pieces.push_back(std::move(piece));
    piece = StrokePiece{};
  };
  for (size_t k = 0; k + 1 < pts.size() && total_points < kMaxDashPoints; ++k) {
    const Point p = pts[k];
    const float dx = pts[k + 1].x - p.x, dy = pts[k + 1].y - p.y;
    const float len = length(dx, dy);
    if (!(len > 1e-7f)) continue;
    float pos = 0;
    do {
      // Finishes used-up entries before taking a step; even entries draw and odd ones are gaps. A
      // piece is emitted when its entry ends, not at a vertex, so a dash that turns a corner keeps
      // the vertex and gets a join there.
      while (remaining <= 1e-7f) {
        if (i % 2 == 0) {
          if (piece.points.size() < 2) {
            // A zero-length dash is a dot: a sliver along the segment, so
            // that round and square caps draw it as PDF viewers do.
            const Point at{p.x + dx * (pos / len), p.y + dy * (pos / len)};
            piece.points.assign({at, {at.x + dx / len * kDotLength, at.y + dy / len * kDotLength}});
          }
          emit();
        }
        i = (i + 1) % count;
        remaining = dash[i];
      }
      const float step = remaining < len - pos ? remaining : len - pos;
      const float new_pos = pos + step;
      if (i % 2 == 0) {
        if (piece.points.empty()) piece.points.push_back({p.x + dx * (pos / len), p.y + dy * (pos / len)});
        Point q{p.x + dx * (new_pos / len), p.y + dy * (new_pos / len)};
        if (!near(piece.points.back(), q, 1e-6f)) piece.points.push_back(q);
      }
      remaining -= step;
      // A step too small to move a huge position would never finish the segment.
      if (!(new_pos > pos)) break;
      pos = new_pos;
    } while (len - 1e-7f > pos && total_points < kMaxDashPoints);
  }
  if (i % 2 == 0 && piece.points.size() >= 2) emit();
  // An open line whose last gap ends on its end point still gets the dot
  // that falls there; a closed one has it at its start already.
  if (!closed && i % 2 == 1 && remaining <= 1e-4f && dash[(i + 1) % count] <= 1e-7f && pts.size() >= 2) {
    const Point a = pts[pts.size() - 2], b = pts.back();
    const float len = length(b.x - a.x, b.y - a.y);
    if (len > 1e-7f) {
      piece.points.assign({b, {b.x + (b.x - a.x) / len * kDotLength, b.y + (b.y - a.y) / len * kDotLength}});
      emit();
    }
  }

  const Point p0 = pts.front();
  // Joins the dash that runs through the start of a closed line, which would otherwise show two
  // caps there. A 10-unit square from (0,0) with dash 6, 3 ends with a piece from (0,4) to (0,0),
  // which merges with (0,0) to (6,0).
  if (closed && i % 2 == 0 && start_index % 2 == 0 && pieces.size() >= 2 &&
      near(pieces.front().points.front(), p0, 1e-5f) && near(pieces.back().points.back(), p0, 1e-5f)) {
    StrokePiece last = std::move(pieces.back());
    pieces.pop_back();
    std::vector<Point> merged = std::move(last.points);
    if (point_matches_first(pieces.front().points, merged.back())) merged.pop_back();
    merged.insert(merged.end(), pieces.front().points.begin(), pieces.front().points.end());
    pieces.front().points = std::move(merged);
  }
  return pieces;
}

namespace {

void add_body(PolygonList& out, const RasterTransform& t, Point a, Point b, Point u, float hw) {
  // The left normal scaled to half the width. It is built before the transform, so u must be a
  // unit vector in drawing space.
  const float vx = -u.y * hw, vy = u.x * hw;
  out.begin();
  out.add(t.apply(a.x + vx, a.y + vy));
  out.add(t.apply(b.x + vx, b.y + vy));
  out.add(t.apply(b.x - vx, b.y - vy));
  out.add(t.apply(a.x - vx, a.y - vy));
}

void outline_piece(PolygonList& out, const RasterTransform& t, const StrokeStyle& style, std::span<const Point> p,
                   bool closed, float hw) {
  const size_t n = p.size();
  if (n < 2) return;
  // A closed piece has one more segment, from the last point back to the first. The list must not
  // repeat its first point, or the seam would lose its join.
  const size_t m = closed ? n : n - 1;
  const bool square = !closed && style.line_cap == 2;
  for (size_t k = 0; k < m; ++k) {
    Point a = p[k], b = p[(k + 1) % n];
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float len = length(dx, dy);
    if (!(len > 1e-7f)) continue;
    const Point u{dx / len, dy / len};
    // Moves the local copies only, so joins still use the true vertices.
    if (square && k == 0) a = {a.x - hw * u.x, a.y - hw * u.y};
    if (square && k == m - 1) b = {b.x + hw * u.x, b.y + hw * u.y};
    add_body(out, t, a, b, u, hw);
  }
  if (closed) {
    for (size_t k = 0; k < n; ++k)
      stroke_join_polygon(style.line_join, t, out, p[(k + n - 1) % n], p[k], p[(k + 1) % n], hw, style.miter_limit);
  } else {
    for (size_t k = 1; k + 1 < n; ++k)
      stroke_join_polygon(style.line_join, t, out, p[k - 1], p[k], p[k + 1], hw, style.miter_limit);
    if (style.line_cap == 1) {
      circle_polygon(out, t, p[0].x, p[0].y, hw);
      circle_polygon(out, t, p[n - 1].x, p[n - 1].y, hw);
    }
  }
}

// A subpath that draws but never leaves its start point (M 5 5 L 5 5, or a
// lone closed point) is a dot under round caps, as PDF viewers paint it; the
// flattening drops such subpaths, so they are found here.
void add_degenerate_dots(PolygonList& out, std::span<const RasterPathSeg> segs, const RasterTransform& t, float hw) {
  Point start{0, 0};
  bool open = false, draws = false, moved = false;
  auto finish = [&] {
    if (open && draws && !moved && finite(start)) circle_polygon(out, t, start.x, start.y, hw);
    draws = moved = false;
  };
  for (const RasterPathSeg& s : segs) {
    if (s.tag == SegTag::MoveTo) {
      finish();
      start = {s.v[0], s.v[1]};
      open = true;
      continue;
    }
    if (!open) continue;
    const int points = s.tag == SegTag::LineTo ? 1 : s.tag == SegTag::QuadTo ? 2 : s.tag == SegTag::CubicTo ? 3 : 0;
    // Control points count too, so a curve that leaves its start and returns to it is not taken
    // for a dot.
    for (int k = 0; k < points; ++k) moved = moved || !near(start, Point{s.v[2 * k], s.v[2 * k + 1]}, 1e-6f);
    draws = true;
  }
  finish();
}

}  // namespace

PolygonList stroke_outline(std::span<const RasterPathSeg> segs, const StrokeStyle& style, const RasterTransform& t) {
  PolygonList out;
  if (!std::isfinite(style.width) || !(style.width > 0)) return out;
  const float hw = style.width * 0.5f;
  if (style.line_cap == 1 && !style.dash) add_degenerate_dots(out, segs, t, hw);
  // Flattened in drawing space, where the stroke is built, but to a tolerance
  // of 0.18 device pixels: under a large scale a drawing-space tolerance
  // would show as facets on curved strokes.
  for (Polyline& line : flatten_path(segs, RasterTransform{}, device_flatness(t))) {
    // Dash pieces are outlined as open, so each gets its own caps. A dash list that is present but
    // empty yields no pieces and draws nothing.
    if (style.dash) {
      for (const StrokePiece& piece : dash_polyline(line, *style.dash, style.dash_phase))
        outline_piece(out, t, style, piece.points, false, hw);
      continue;
    }
    bool closed = line.closed;
    if (line.points.size() >= 2 && near(line.points.front(), line.points.back(), 1e-5f)) {
      line.points.pop_back();
      closed = true;
    }
    outline_piece(out, t, style, line.points, closed, hw);
  }
  return out;
}

}  // namespace miraloten::raster
