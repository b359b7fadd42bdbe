#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "raster/geometry.h"
#include "raster_test_util.h"

using namespace miraloten::raster;

namespace {
using S = RasterPathSeg;
const float kInf = std::numeric_limits<float>::infinity();
using rt::kNaN;

std::vector<Point> pts(std::initializer_list<Point> l) { return l; }
}  // namespace

TEST(Flatten, PathBuilderRules) {
  EXPECT_TRUE(flatten_path(std::vector<S>{S::line_to(1, 1), S::close(), S::line_to(2, 2)}, {}).empty());
  EXPECT_TRUE(flatten_path(std::vector<S>{S::move_to(3, 3), S::line_to(3, 3)}, {}).empty());
  // An infinite LineTo is dropped; the next line starts from the earlier point.
  auto p = flatten_path(std::vector<S>{S::move_to(0, 0), S::line_to(kInf, 1), S::line_to(5, 0)}, {});
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].points, pts({{0, 0}, {5, 0}}));
  // Close keeps the polyline open for later elements: a, b, c, a, d.
  p = flatten_path(std::vector<S>{S::move_to(0, 0), S::line_to(4, 0), S::line_to(4, 4), S::close(),
                                  S::line_to(0, 9)},
                   {});
  ASSERT_EQ(p.size(), 1u);
  EXPECT_TRUE(p[0].closed);
  EXPECT_EQ(p[0].points, pts({{0, 0}, {4, 0}, {4, 4}, {0, 0}, {0, 9}}));
  // A MoveTo ends the polyline; the transform applies before flattening.
  p = flatten_path(std::vector<S>{S::move_to(0, 0), S::line_to(1, 0), S::move_to(5, 5), S::line_to(5, 6)},
                   RasterTransform{2, 0, 0, 2, 1, 0});
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[1].points, pts({{11, 10}, {11, 12}}));
}

TEST(Flatten, Curves) {
  std::vector<Point> out;
  flatten_quad(0, out, {1, 1}, {1, 1}, {1, 1});
  EXPECT_EQ(out.size(), 1u);  // the end point only; the caller's start is its duplicate
  std::vector<Point> line{{1, 1}};
  flatten_quad(0, line, {1, 1}, {1, 1}, {1, 1});
  EXPECT_EQ(line.size(), 1u);
  // A quarter circle of radius 100: subdivided until within 0.18, never past depth 12.
  const float k = 55.228475f;
  out.clear();
  flatten_cubic(0, out, {100, 0}, {100, k}, {k, 100}, {0, 100});
  EXPECT_GT(out.size(), 8u);
  EXPECT_LT(out.size(), 64u);
  for (Point q : out) EXPECT_NEAR(std::hypot(q.x, q.y), 100.0, 0.2);
  // A NaN control point cannot be judged flat: the depth limit ends it (4096 segments at most).
  out.clear();
  flatten_cubic(0, out, {0, 0}, {kNaN, 0}, {1, 1}, {2, 0});
  EXPECT_LE(out.size(), 4096u);
}

TEST(Flatten, RectPath) {
  auto r = rect_path(1, 2, 3, 4);
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[2].v[0], 4);
  EXPECT_EQ(r[2].v[1], 6);
  EXPECT_EQ(r[4].tag, SegTag::Close);
  EXPECT_EQ(rect_path(1, 2, kInf, 4).size(), 3u);  // the infinite corners are left out
}

TEST(Stroke, CirclePolygonSizes) {
  struct Case {
    float radius;
    RasterTransform t;
    size_t n;
  } cases[] = {{0.1f, {}, 16}, {100, {}, 96}, {5, {}, 21}, {5, {2, 0, 0, 2, 0, 0}, 42}, {-3, {}, 16}};
  for (const auto& c : cases) {
    PolygonList l;
    circle_polygon(l, c.t, 0, 0, c.radius);
    EXPECT_EQ(l.polygon(0).size(), c.n) << c.radius;
  }
}

namespace {
PolygonList outline(std::vector<S> segs, StrokeStyle style) { return stroke_outline(segs, style, {}); }
std::vector<size_t> sizes(const PolygonList& l) {
  std::vector<size_t> s;
  for (size_t i = 0; i < l.size(); ++i) s.push_back(l.polygon(i).size());
  return s;
}
std::vector<S> square() {
  return {S::move_to(0, 0), S::line_to(10, 0), S::line_to(10, 10), S::line_to(0, 10), S::close()};
}
}  // namespace

TEST(Stroke, BodiesJoinsCaps) {
  StrokeStyle st;
  st.width = 2;
  // Closed square, miter joins: four bodies, four four-point joins.
  EXPECT_EQ(sizes(outline(square(), st)), (std::vector<size_t>{4, 4, 4, 4, 4, 4, 4, 4}));
  st.miter_limit = 1;  // every miter rejected: bevels
  EXPECT_EQ(sizes(outline(square(), st)), (std::vector<size_t>{4, 4, 4, 4, 3, 3, 3, 3}));
  // Open line, square caps: one body extended by hw at both ends.
  st.line_cap = 2;
  auto l = outline({S::move_to(0, 0), S::line_to(10, 0)}, st);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l.polygon(0)[0], (Point{-1, 1}));
  EXPECT_EQ(l.polygon(0)[1], (Point{11, 1}));
  st.line_cap = 1;  // round caps: one body and two circles
  EXPECT_EQ(sizes(outline({S::move_to(0, 0), S::line_to(10, 0)}, st)), (std::vector<size_t>{4, 16, 16}));
  for (float w : {0.0f, -1.0f, kInf, kNaN}) {
    st.width = w;
    EXPECT_TRUE(outline(square(), st).empty()) << w;
  }
}

TEST(Stroke, DegenerateSubpathsAreDotsUnderRoundCaps) {
  struct Case {
    std::vector<S> segs;
    uint8_t cap;
    std::vector<size_t> want;
  };
  const Case cases[] = {
      {{S::move_to(5, 5), S::line_to(5, 5)}, 1, {16}},
      {{S::move_to(5, 5), S::close()}, 1, {16}},
      {{S::move_to(1, 1), S::line_to(1, 1), S::move_to(8, 8), S::line_to(8, 8)}, 1, {16, 16}},
      {{S::move_to(5, 5), S::line_to(5, 5)}, 0, {}},
      {{S::move_to(5, 5), S::line_to(5, 5)}, 2, {}},
      {{S::move_to(5, 5)}, 1, {}},  // a lone move draws nothing
      {{S::move_to(0, 0), S::line_to(10, 0), S::line_to(0, 0)}, 1, {4, 4}},  // goes somewhere: no dot
  };
  for (const Case& c : cases) {
    StrokeStyle st;
    st.width = 2;
    st.line_cap = c.cap;
    st.line_join = 1;
    EXPECT_EQ(sizes(outline(c.segs, st)), c.want) << c.segs.size() << " " << int(c.cap);
  }
}

namespace {
std::vector<std::pair<float, float>> dash_spans(std::vector<float> dash, float phase, Polyline line) {
  std::vector<std::pair<float, float>> out;
  for (auto& piece : dash_polyline(line, dash, phase)) out.push_back({piece.points.front().x, piece.points.back().x});
  return out;
}
Polyline straight(float len) { return Polyline{{{0, 0}, {len, 0}}, false}; }
}  // namespace

TEST(Stroke, DashWalk) {
  using Spans = std::vector<std::pair<float, float>>;
  EXPECT_EQ(dash_spans({3, 2}, 1, straight(10)), (Spans{{0, 2}, {4, 7}, {9, 10}}));
  EXPECT_EQ(dash_spans({3, 2}, -1, straight(10)), dash_spans({3, 2}, 4, straight(10)));
  EXPECT_EQ(dash_spans({3, 2}, 4, straight(10)), (Spans{{1, 4}, {6, 9}}));
  // Zero-length on entries are dots: slivers along the line, which round
  // and square caps draw; the dot on the end point of an open line counts.
  EXPECT_EQ(dash_spans({0, 2}, 0, straight(9)),
            (Spans{{0, 0.001f}, {2, 2.001f}, {4, 4.001f}, {6, 6.001f}, {8, 8.001f}}));
  EXPECT_EQ(dash_spans({0, 2}, 0, straight(10)).back(), (std::pair<float, float>{10, 10.001f}));
  // Every entry at most 1e-7 (sum above the threshold) draws nothing instead of cycling forever.
  std::vector<float> tiny(4, 1e-7f);
  EXPECT_TRUE(dash_polyline(straight(10), tiny, 0).empty());
}

TEST(Stroke, DashMergesAcrossClosedStart) {
  // Perimeter 40; dash 6 on, 4 off, phase 3: the walk starts 3 into an on entry and ends with the
  // stretch 37..40, which continues 0..3 across the start corner.
  Polyline sq{{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, true};
  auto pieces = dash_polyline(sq, std::vector<float>{6, 4}, 3);
  ASSERT_EQ(pieces.size(), 4u);
  const auto& merged = pieces.front().points;
  EXPECT_EQ(merged.front(), (Point{0, 3}));
  EXPECT_EQ(merged.back(), (Point{3, 0}));
  EXPECT_EQ(merged.size(), 3u);  // (0, 3), the corner, (3, 0)
}

TEST(Stroke, CurvesAreFlatToADevicePixelTolerance) {
  // A circle of radius 10 (four cubics) stroked 1 wide under scales 1, 4.17
  // (300 dpi) and 8: every segment body's outer edge stays within a fraction
  // of a device pixel of the true outline. Flattened at 0.18 drawing units,
  // facets sank 0.75 px at 300 dpi and 1.44 px at scale 8.
  const float k = 0.5522848f * 10;
  const std::vector<S> circle = {S::move_to(10, 0),          S::cubic_to(10, k, k, 10, 0, 10),
                                 S::cubic_to(-k, 10, -10, k, -10, 0), S::cubic_to(-10, -k, -k, -10, 0, -10),
                                 S::cubic_to(k, -10, 10, -k, 10, 0),  S::close()};
  StrokeStyle style;
  style.line_join = 2;  // bevel joins have three points, bodies four
  for (float scale : {1.0f, 300.0f / 72.0f, 8.0f}) {
    SCOPED_TRACE(scale);
    const RasterTransform t{scale, 0, 0, scale, 100, 100};
    PolygonList polygons = stroke_outline(circle, style, t);
    const float outer = 10.5f * scale;
    float worst = 0;
    size_t bodies = 0;
    for (size_t i = 0; i < polygons.size(); ++i) {
      auto p = polygons.polygon(i);
      if (p.size() != 4) continue;
      ++bodies;
      float best = 0;  // the outer edge's midpoint lies farthest out
      for (size_t e = 0; e < 4; ++e) {
        const Point a = p[e], b = p[(e + 1) % 4];
        best = std::max(best, std::hypot((a.x + b.x) / 2 - 100, (a.y + b.y) / 2 - 100));
      }
      worst = std::max(worst, outer - best);
    }
    EXPECT_GT(bodies, 8u);
    EXPECT_LT(worst, 0.25f);
  }
}
