#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "parallel/parallel.h"
#include "raster/coverage.h"
#include "raster/paint.h"
#include "raster/surface.h"

using namespace miraloten::raster;

namespace {
using S = RasterPathSeg;
Polyline box(float x0, float y0, float x1, float y1) { return Polyline{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, true}; }
uint8_t at(const CoverageMask& m, uint32_t x, uint32_t y) {
  if (x < m.x || y < m.y || x >= m.x + m.width || y >= m.y + m.height) return 0;
  return m.data[(y - m.y) * m.width + (x - m.x)];
}
}  // namespace

TEST(Coverage, AxisAlignedRectangles) {
  auto m = rasterize_fill(std::vector<Polyline>{box(10, 10, 20, 20)}, false, 40, 40, true);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->x, 9u);
  EXPECT_EQ(m->y, 9u);
  EXPECT_EQ(m->width, 12u);
  EXPECT_EQ(m->height, 12u);
  for (uint32_t y = 8; y < 22; ++y)
    for (uint32_t x = 8; x < 22; ++x) EXPECT_EQ(at(*m, x, y), x >= 10 && x < 20 && y >= 10 && y < 20 ? 255 : 0);
  // Vertical edges on pixel centres: half of each edge column's samples.
  m = rasterize_fill(std::vector<Polyline>{box(10.5f, 10, 20.5f, 20)}, false, 40, 40, true);
  EXPECT_EQ(at(*m, 10, 15), 128);
  EXPECT_EQ(at(*m, 20, 15), 128);
  EXPECT_EQ(at(*m, 15, 15), 255);
  // Without anti-aliasing a centre on the left or upper edge is inside, on the right or lower edge outside.
  m = rasterize_fill(std::vector<Polyline>{box(10.5f, 10.5f, 20.5f, 20.5f)}, false, 40, 40, false);
  EXPECT_EQ(at(*m, 10, 10), 255);
  EXPECT_EQ(at(*m, 20, 15), 0);
  EXPECT_EQ(at(*m, 15, 20), 0);
  EXPECT_EQ(at(*m, 19, 19), 255);
}

TEST(Coverage, FillRulesAndSampleFactor) {
  std::vector<Polyline> two{box(0, 0, 10, 10), box(5, 5, 15, 15)};
  EXPECT_EQ(at(*rasterize_fill(two, false, 20, 20, true), 7, 7), 255);
  EXPECT_EQ(at(*rasterize_fill(two, true, 20, 20, true), 7, 7), 0);
  EXPECT_EQ(at(*rasterize_fill(two, true, 20, 20, true), 2, 2), 255);
  // A triangle's diagonal: with L = 8 there are 64 samples a pixel.
  std::vector<Polyline> tri{Polyline{{{0, 0}, {8, 0}, {0, 8}}, true}};
  sample_factor() = 8;
  uint8_t c8 = at(*rasterize_fill(tri, false, 10, 10, true), 3, 4);
  sample_factor() = 4;
  uint8_t c4 = at(*rasterize_fill(tri, false, 10, 10, true), 3, 4);
  EXPECT_EQ(c8, (32 + 28 * 255) / 64);  // samples below the diagonal of the pixel: 28 of 64
  EXPECT_EQ(c4, (8 + 6 * 255) / 16);
  // Nothing to cover.
  EXPECT_FALSE(rasterize_fill(std::vector<Polyline>{Polyline{{{0, 5}, {9, 5}}, false}}, false, 20, 20, true));
  EXPECT_FALSE(rasterize_fill(two, false, 0, 20, true));
  EXPECT_FALSE(rasterize_fill(std::vector<Polyline>{box(30, 30, 40, 40)}, false, 20, 20, true));
}

TEST(Coverage, StrokeUnionIsNotDarkerWhereOverlapping) {
  RasterSurface s = RasterSurface::filled(30, 30, 255);
  StrokeStyle st;
  st.width = 6;
  st.line_join = 1;  // round joins overlap the bodies
  RasterPaint paint{PaintSource::solid(0, 0, 0, 0.5f), true, 0};
  std::vector<S> path{S::move_to(5, 5), S::line_to(25, 5), S::line_to(25, 25)};
  stroke_path(s, path, paint, st, {}, nullptr);
  EXPECT_EQ(s.pixel(15, 5)[0], 128);  // inside a body
  EXPECT_EQ(s.pixel(25, 5)[0], 128);  // body, body and join overlap
}

TEST(Coverage, ClipMasks) {
  std::shared_ptr<ClipMask> clip;
  intersect_clip_path(clip, rect_path(2.5f, 0, 10, 10), false, {}, 20, 20);
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->at(2, 5), 128);
  EXPECT_EQ(clip->at(5, 5), 255);
  // The mask keeps the path's box (one pixel of margin), not the surface.
  EXPECT_EQ((std::array<uint32_t, 4>{clip->x0, clip->y0, clip->x1, clip->y1}), (std::array<uint32_t, 4>{1, 0, 14, 11}));
  EXPECT_EQ(clip->box.size(), 13u * 11u);
  EXPECT_EQ(clip->at(15, 5), 0);
  EXPECT_EQ(clip->at(5, 12), 0);
  // A saved state shares the mask: narrowing makes a new one over the common
  // box and leaves the saved one alone.
  std::shared_ptr<ClipMask> saved = clip;
  intersect_clip_path(clip, rect_path(0, 0, 2.5f, 20), false, {}, 20, 20);
  EXPECT_NE(clip.get(), saved.get());
  EXPECT_EQ(saved->at(5, 5), 255);
  EXPECT_EQ(clip->at(2, 5), (128 * 128 + 127 + ((128 * 128 + 127) >> 8)) >> 8);  // mul255 of both
  EXPECT_EQ(clip->at(5, 5), 0);
  EXPECT_EQ(clip->x1, 4u);
  // A path that changes no byte keeps the clip as it is, shared.
  saved = clip;
  intersect_clip_path(clip, rect_path(-5, -5, 30, 30), false, {}, 20, 20);
  EXPECT_EQ(clip.get(), saved.get());
  // An empty path clips everything.
  intersect_clip_path(clip, std::vector<S>{}, false, {}, 20, 20);
  EXPECT_TRUE(clip->empty());
  for (uint32_t y = 0; y < 20; ++y)
    for (uint32_t x = 0; x < 20; ++x) ASSERT_EQ(clip->at(x, y), 0);
  // A clip on a zero-sized surface is not created.
  std::shared_ptr<ClipMask> none;
  intersect_clip_path(none, rect_path(0, 0, 5, 5), false, {}, 0, 10);
  EXPECT_FALSE(none);
}

// Narrowing by a rectangle that holds whole every pixel the clip lets
// through skips the scan; the clip must come out as a scan gives it. The scan
// is forced by the same rectangle with its left side split in two (three
// edges, the same samples covered).
TEST(Coverage, ClipNarrowedByAHoldingRectangleMatchesTheScan) {
  auto split_rect = [](float x, float y, float w, float h) {
    return std::vector<S>{S::move_to(x, y),         S::line_to(x + w, y), S::line_to(x + w, y + h),
                          S::line_to(x, y + h),     S::line_to(x, y + h / 3), S::close()};
  };
  struct Case {
    std::array<float, 4> first, next;
  } cases[] = {
      {{0, 2.3f, 30, 20}, {0, 2.3f, 30, 20}},         // a partial top row fades on each repeat
      {{0, 0, 30, 29.99996f}, {-1, -1, 40, 30.99996f}},  // sides a hair off whole pixels
      {{3.5f, 3.5f, 10, 10}, {2, 2, 13, 13}},         // partial edges inside whole pixels
      {{3.5f, 3.5f, 10, 10}, {3.9f, 3, 13, 13}},      // a side cutting a partial column
      {{5, 5, 10, 10}, {5.00001f, 5, 10, 10}},        // a side a hair inside
  };
  for (const Case& c : cases) {
    std::shared_ptr<ClipMask> fast, scanned;
    for (auto* clip : {&fast, &scanned})
      intersect_clip_path(*clip, rect_path(c.first[0], c.first[1], c.first[2], c.first[3]), false, {}, 40, 40);
    for (int repeat = 0; repeat < 6; ++repeat) {
      intersect_clip_path(fast, rect_path(c.next[0], c.next[1], c.next[2], c.next[3]), false, {}, 40, 40);
      intersect_clip_path(scanned, split_rect(c.next[0], c.next[1], c.next[2], c.next[3]), false, {}, 40, 40);
      for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 0; x < 40; ++x)
          ASSERT_EQ(fast->at(x, y), scanned->at(x, y)) << c.next[0] << " " << c.next[1] << " at " << x << "," << y;
    }
  }
}

// Any narrowing path gives the old clip times the path's own coverage, also
// where a path holding the whole clip skips the scan.
TEST(Coverage, ClipNarrowedByAnyPathIsTheProductOfCoverages) {
  auto poly = [](std::vector<std::pair<float, float>> pts) {
    std::vector<S> segs;
    for (size_t i = 0; i < pts.size(); ++i)
      segs.push_back(i ? S::line_to(pts[i].first, pts[i].second) : S::move_to(pts[i].first, pts[i].second));
    segs.push_back(S::close());
    return segs;
  };
  auto ring = [](float o, float i, bool same_turn) {  // a square around a square, both ways or one
    std::vector<S> segs{S::move_to(-o, -o), S::line_to(40 + o, -o), S::line_to(40 + o, 40 + o),
                        S::line_to(-o, 40 + o), S::close()};
    if (same_turn) {
      for (S s : {S::move_to(i, i), S::line_to(40 - i, i), S::line_to(40 - i, 40 - i), S::line_to(i, 40 - i)})
        segs.push_back(s);
    } else {
      for (S s : {S::move_to(i, i), S::line_to(i, 40 - i), S::line_to(40 - i, 40 - i), S::line_to(40 - i, i)})
        segs.push_back(s);
    }
    segs.push_back(S::close());
    return segs;
  };
  struct Case {
    const char* what;
    std::vector<S> path;
    bool even_odd;
  } cases[] = {
      {"triangle along the surface's edges", poly({{0, 0}, {400, 0}, {0, 400}}), false},
      {"triangle holding the box", poly({{-5, -5}, {200, -5}, {-5, 200}}), false},
      {"triangle cutting a corner", poly({{-5, -5}, {45, -5}, {-5, 45}}), false},
      {"wound twice, nonzero", ring(5, 0, true), false},
      {"wound twice, even-odd", ring(5, 0, true), true},
      {"box in the hole", ring(5, 2, false), false},
      {"rectangle a hair short", rect_path(0, 0, 40, 39.99f), false},
  };
  for (const Case& c : cases) {
    std::shared_ptr<ClipMask> clip;
    for (int step = 0; step < 2; ++step) {
      // First over no clip (the surface), then over a clip with partial edges.
      if (step == 1) {
        clip.reset();
        intersect_clip_path(clip, rect_path(3.5f, 2.25f, 20, 15), false, {}, 40, 40);
      }
      const std::shared_ptr<ClipMask> before = clip;
      auto cov = rasterize_fill(flatten_path(c.path, {}), c.even_odd, 40, 40, true);
      intersect_clip_path(clip, c.path, c.even_odd, {}, 40, 40);
      ASSERT_TRUE(clip) << c.what;
      for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 0; x < 40; ++x) {
          const uint32_t old = before ? before->at(x, y) : 255, path = cov ? at(*cov, x, y) : 0;
          ASSERT_EQ(clip->at(x, y), mul255(old, path)) << c.what << " step " << step << " at " << x << "," << y;
        }
    }
  }
}

TEST(Coverage, PaintUnderClipAndPlusDarkerOnEmptySurface) {
  RasterSurface s = RasterSurface::filled(10, 10, 0);
  auto clip = std::make_shared<ClipMask>();
  clip->width = 10;  // its box is smaller than the surface: outside it nothing is visible
  clip->height = 10;
  clip->x1 = 5;
  clip->y1 = 10;
  clip->box.assign(50, 255);
  RasterPaint red{PaintSource::solid(1, 0, 0, 1), true, 0};
  fill_path(s, rect_path(0, 0, 10, 10), red, false, {}, clip.get());
  EXPECT_EQ(s.pixel(4, 4)[3], 255);
  EXPECT_EQ(s.pixel(5, 4)[3], 0);
  RasterSurface empty;
  fill_path_blended(empty, rect_path(0, 0, 10, 10), red, false, {}, nullptr, 17);
  EXPECT_TRUE(empty.pixels.empty());
}

TEST(Paint, GradientStops) {
  std::vector<GradientStop> rb{{1, 0, 0, 1, 0}, {0, 0, 1, 1, 1}};
  EXPECT_EQ(gradient_color_at({}, 0.3f), (Rgba{0, 0, 0, 1}));
  EXPECT_EQ(gradient_color_at(rb, -1), (Rgba{1, 0, 0, 1}));
  EXPECT_EQ(gradient_color_at(rb, 2), (Rgba{0, 0, 1, 1}));
  EXPECT_EQ(gradient_color_at(rb, NAN), (Rgba{0, 0, 1, 1}));
  // Premultiplied interpolation: transparent white to red is pure red at half alpha.
  std::vector<GradientStop> tw{{1, 1, 1, 0, 0}, {1, 0, 0, 1, 1}};
  EXPECT_EQ(gradient_color_at(tw, 0.5f), (Rgba{1, 0, 0, 0.5f}));
  // Hard edge: at the shared offset the earlier stop, just above it the later one.
  std::vector<GradientStop> hard{{1, 0, 0, 1, 0}, {0, 1, 0, 1, 0.5f}, {0, 0, 1, 1, 0.5f}, {0, 0, 0, 1, 1}};
  EXPECT_EQ(gradient_color_at(hard, 0.5f), (Rgba{0, 1, 0, 1}));
  EXPECT_NEAR(gradient_color_at(hard, 0.5001f)[2], 1.0f, 1e-3);
  std::vector<GradientStop> clear{{1, 1, 1, 0, 0}, {1, 1, 1, 0, 1}};
  EXPECT_EQ(gradient_color_at(clear, 0.5f), (Rgba{0, 0, 0, 0}));
}

TEST(Paint, GradientKinds) {
  std::vector<GradientStop> bw{{0, 0, 0, 1, 0}, {1, 1, 1, 1, 1}};
  auto grey = [](const Rgba& c) { return c[0]; };
  // Linear: t along the axis, ends extended; coincident points give t = 1.
  PaintSource lin = PaintSource::linear(0, 0, 10, 0, {}, bw);
  EXPECT_FLOAT_EQ(grey(paint_color_at(lin, 5, 7)), 0.5f);
  EXPECT_FLOAT_EQ(grey(paint_color_at(lin, -5, 0)), 0.0f);
  EXPECT_FLOAT_EQ(grey(paint_color_at(lin, 15, 0)), 1.0f);
  EXPECT_FLOAT_EQ(grey(paint_color_at(PaintSource::linear(3, 3, 3, 3, {}, bw), 0, 0)), 1.0f);
  // The gradient's transform maps gradient space to drawing space; a singular one is ignored.
  PaintSource moved = PaintSource::linear(0, 0, 10, 0, RasterTransform{1, 0, 0, 1, 100, 0}, bw);
  EXPECT_FLOAT_EQ(grey(paint_color_at(moved, 105, 0)), 0.5f);
  PaintSource singular = PaintSource::linear(0, 0, 10, 0, RasterTransform{0, 0, 0, 1, 100, 0}, bw);
  EXPECT_FLOAT_EQ(grey(paint_color_at(singular, 5, 0)), 0.5f);
  // Focal radial with the focus at the centre: t = distance / radius.
  PaintSource focal = PaintSource::focal_radial(10, 0, 0, 0, 0, {}, bw);
  EXPECT_NEAR(grey(paint_color_at(focal, 3, 4)), 0.5f, 1e-6);
  EXPECT_FLOAT_EQ(grey(paint_color_at(focal, 30, 0)), 1.0f);
  // Two circles: concentric radii 0..10 is the same; identical circles are transparent.
  PaintSource radial = PaintSource::radial(0, 10, 0, 0, 0, 0, {}, bw);
  EXPECT_NEAR(grey(paint_color_at(radial, 3, 4)), 0.5f, 1e-6);
  EXPECT_EQ(paint_color_at(PaintSource::radial(5, 5, 1, 1, 1, 1, {}, bw), 0, 0), (Rgba{0, 0, 0, 0}));
  // Conic: t = 0 on the +y axis, 0.25 on +x.
  PaintSource conic = PaintSource::conic(0, 0, 0, {}, bw);
  EXPECT_FLOAT_EQ(grey(paint_color_at(conic, 0, 10)), 0.0f);
  EXPECT_FLOAT_EQ(grey(paint_color_at(conic, 10, 0)), 0.25f);
  EXPECT_FLOAT_EQ(grey(paint_color_at(PaintSource::conic(90, 0, 0, {}, bw), 0, -10)), 0.25f);
}

TEST(Coverage, CountedFillAndPolygonUnionAgree) {
  // A fill counts its samples, the stroke union sets bits: one convex polygon must give the same
  // coverage both ways, at every sample factor.
  PolygonList poly;
  poly.begin();
  for (Point p : {Point{3.3f, 1.1f}, Point{17.8f, 4.6f}, Point{15.2f, 16.9f}, Point{2.05f, 12.5f}}) poly.add(p);
  std::vector<Polyline> line{Polyline{std::vector<Point>(poly.points), true}};
  for (uint32_t l : {1u, 2u, 4u, 8u}) {
    sample_factor() = l;
    auto a = rasterize_fill(line, false, 20, 20, true);
    auto b = rasterize_polygon_union(poly, 20, 20, true);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->data, b->data) << l;
  }
  sample_factor() = 4;
}

TEST(Coverage, FillsUnderASmallClipScanOnlyItsBoxWithTheSamePixels) {
  // The same gradient fill under a clip kept to its box and under the same
  // clip spread over the whole surface: identical pixels. The fill's
  // rectangle holds the small box whole (its coverage is known without a
  // scan) but not the whole surface (scanned, with partly covered borders).
  const uint32_t w = 300, h = 200;
  const std::vector<S> clip_path = {S::move_to(40.3f, 50.7f), S::line_to(90.2f, 60.1f), S::line_to(70.5f, 120.9f),
                                    S::close()};
  std::shared_ptr<ClipMask> boxed;
  intersect_clip_path(boxed, clip_path, false, {}, w, h);
  ASSERT_TRUE(boxed);
  EXPECT_LT(boxed->box.size(), size_t(w) * h / 10);
  ClipMask whole;
  whole.width = w;
  whole.height = h;
  whole.x1 = w;
  whole.y1 = h;
  whole.box.resize(size_t(w) * h);
  rasterize_clip_mask(whole.box, w, h, clip_path, false, {});
  std::vector<GradientStop> stops{{1, 0, 0, 1, 0}, {0, 1, 0, 0.5f, 0.5f}, {0, 0, 1, 1, 1}};
  RasterPaint paint{PaintSource::radial(5, 150, 60, 80, 100, 100, {}, stops), true, 0};
  RasterSurface a = RasterSurface::filled(w, h, 0), b = RasterSurface::filled(w, h, 0);
  const auto inner = rect_path(0.5f, 0.25f, float(w) - 1, float(h) - 0.75f);
  fill_path(a, inner, paint, false, {}, boxed.get());
  fill_path(b, inner, paint, false, {}, &whole);
  EXPECT_EQ(a.pixels, b.pixels);
  uint64_t painted = 0;
  for (size_t i = 3; i < a.pixels.size(); i += 4) painted += a.pixels[i] != 0;
  EXPECT_GT(painted, 1000u);
}

TEST(Paint, StopTableGivesTheStopListsColours) {
  // The table (bisection past eight ascending stops) against the plain walk,
  // bit for bit, over hard edges, transparent stops, unsorted lists and t
  // outside [0, 1] or not a number.
  std::vector<std::vector<GradientStop>> lists;
  lists.push_back({{1, 0, 0, 1, 0}, {0, 1, 0, 0.5f, 0.5f}, {0, 1, 0, 0, 0.5f}, {0, 0, 1, 1, 1}});
  std::vector<GradientStop> many;
  for (int i = 0; i < 1000; ++i)
    many.push_back({float(i % 7) / 6, float(i % 5) / 4, float(i % 3) / 2, float(i % 4) / 3, float(i / 2) / 499.0f});
  lists.push_back(many);                       // pairs of equal offsets: hard edges
  std::vector<GradientStop> unsorted = many;   // a walk, not a bisection
  std::swap(unsorted[10], unsorted[900]);
  lists.push_back(unsorted);
  for (const auto& stops : lists) {
    GradientStopTable table(stops);
    for (int k = -200; k <= 1200; ++k) {
      const float t = float(k) / 1000.0f + 0.0003f * float(k % 3);
      const Rgba a = table.at(t), b = gradient_color_at(stops, t);
      ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << t;
    }
    for (float t : {NAN, -INFINITY, INFINITY, 0.0f, 1.0f, many[501].offset}) {
      const Rgba a = table.at(t), b = gradient_color_at(stops, t);
      ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << t;
    }
  }
}

TEST(Coverage, LargeFillsPaintedInBandsGiveTheSameBytes) {
  // A page-sized radial gradient and an even-odd star, painted on the
  // workers in bands and on this thread alone: the same bytes.
  const uint32_t w = 700, h = 900;
  std::vector<GradientStop> stops{{1, 0, 0, 1, 0}, {0, 1, 0, 0.6f, 0.3f}, {0, 0, 1, 1, 1}};
  std::vector<S> star{S::move_to(350, 20)};
  for (int k = 1; k < 5; ++k) {
    const float a = float(k) * 4 * 3.14159265f / 5;
    star.push_back(S::line_to(350 + 330 * std::sin(a), 450 - 430 * std::cos(a)));
  }
  star.push_back(S::close());
  auto paint = [&] {
    RasterSurface s = RasterSurface::filled(w, h, 0);
    fill_path(s, rect_path(0, 0, float(w), float(h)),
              RasterPaint{PaintSource::radial(10, 400, 300, 400, 350, 450, {}, stops), true, 0}, false, {}, nullptr);
    fill_path(s, star, RasterPaint{PaintSource::solid(0.2f, 0.3f, 0.9f, 0.7f), true, 3}, true, {}, nullptr);
    return s.pixels;
  };
  const auto banded = paint();
  std::vector<uint8_t> alone;
  {
    namespace pd = miraloten::parallel::detail;
    pd::Restore<size_t> one(pd::parallel_thread_budget(), 1);
    alone = paint();
  }
  EXPECT_EQ(banded, alone);
}

TEST(Coverage, LongStrokesKeepNoEdgeRecords) {
  // A stroke of 200,000 short segments: the union is scanned from the
  // polygon list itself. The coverage is the polygons' union whichever way
  // it is held; here it is checked against the same polygons filled one by
  // one, each OR-ed in as its own mask.
  std::vector<S> walk{S::move_to(50, 50)};
  uint32_t seed = 1;
  float x = 50, y = 50;
  for (int i = 0; i < 200000; ++i) {
    seed = seed * 1664525u + 1013904223u;
    x = std::clamp(x + float(int(seed >> 29) - 3), 5.0f, 95.0f);
    y = std::clamp(y + float(int((seed >> 26) & 7) - 3), 5.0f, 95.0f);
    walk.push_back(S::line_to(x, y));
  }
  StrokeStyle style;
  style.width = 0.5f;
  const PolygonList polygons = stroke_outline(walk, style, {});
  auto mask = rasterize_polygon_union(polygons, 100, 100, true);
  ASSERT_TRUE(mask);
  // Spot check against single polygons: wherever one polygon alone covers a
  // pixel fully, so does the union.
  for (size_t i = 0; i < polygons.size(); i += 997) {
    PolygonList one;
    one.begin();
    for (Point p : polygons.polygon(i)) one.add(p);
    auto m = rasterize_polygon_union(one, 100, 100, true);
    if (!m) continue;
    for (uint32_t r = 0; r < m->height; ++r)
      for (uint32_t c = 0; c < m->width; ++c)
        if (m->data[size_t(r) * m->width + c] == 255)
          ASSERT_EQ(mask->data[size_t(m->y + r - mask->y) * mask->width + (m->x + c - mask->x)], 255);
  }
}
