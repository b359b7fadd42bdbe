// Gradients are composited four pixels at a time (linear ones also coloured
// four at a time) and rectangles on pixel boundaries clip without a scan;
// both must give the bytes of the one-pixel arithmetic exactly.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

#include "raster/composite.h"
#include "raster/coverage.h"
#include "raster/gradient_row.h"

using namespace miraloten::raster;

namespace {

// A rectangle path with a needless point on its left side: the same shape,
// but three edges, so it is always scanned.
std::vector<RasterPathSeg> scanned_rect(float x, float y, float w, float h) {
  return {RasterPathSeg::move_to(x, y), RasterPathSeg::line_to(x + w, y), RasterPathSeg::line_to(x + w, y + h),
          RasterPathSeg::line_to(x, y + h), RasterPathSeg::line_to(x, y + h / 2), RasterPathSeg::close()};
}

// The one-pixel path: colour at the pixel centre, coverage times clip,
// MaskPainter's composite.
void reference_fill(RasterSurface& s, const std::vector<RasterPathSeg>& path, const PaintSource& src,
                    const RasterTransform& t, const ClipMask* clip) {
  std::vector<Polyline> lines = flatten_path(path, t);
  const auto cov = rasterize_fill(lines, false, s.width, s.height, true);
  ASSERT_TRUE(cov.has_value());
  const InverseTransform inverse = invert(t);
  const PaintEvaluator paint(src);  // paint_color_at's arithmetic, prepared once for the shape
  for (uint32_t y = cov->y; y < cov->y + cov->height; ++y)
    for (uint32_t x = cov->x; x < cov->x + cov->width; ++x) {
      const uint32_t h = cov->data[size_t(y - cov->y) * cov->width + (x - cov->x)];
      const uint32_t j = mul255(clip ? clip->at(x, y) : 255, h);
      if (j == 0) continue;
      const Point p = inverse.apply(float(x) + 0.5f, float(y) + 0.5f);
      const Rgba c = paint.at(p.x, p.y);
      float a = float(j) / 255.0f * c[3];
      a = a < 0 ? 0 : a > 1 ? 1 : a;
      if (a > 0) composite_pixel(s.pixel(x, y), {c[0] * a, c[1] * a, c[2] * a, a}, kBlendNormal, 1.0f);
    }
}

}  // namespace

TEST(GradientRows, FourPixelPathMatchesThePerPixelArithmetic) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  struct Case {
    std::vector<GradientStop> stops;
    RasterTransform fill, gradient;
    float clip[4];  // x, y, w, h; w 0 for no clip
    PaintSource::Kind kind = PaintSource::Kind::LinearGradient;
  };
  const RasterTransform identity{};
  const RasterTransform turned{0.8f, 0.6f, -0.6f, 0.8f, 7.25f, -3.5f};
  const std::vector<GradientStop> plain{{1, 0, 0, 1, 0}, {1, 1, 0, 1, 0.4f}, {0, 0, 1, 1, 1}};
  const std::vector<GradientStop> translucent{{1, 0, 0, 0.5f, 0.1f}, {0, 1, 0, 0, 0.5f}, {0, 0, 1, 0.8f, 0.9f}};
  const std::vector<GradientStop> hard{{1, 0, 0, 1, 0.3f}, {0, 0, 1, 1, 0.3f}, {0, 1, 0, 1, 0.3f}, {1, 1, 1, 1, 0.7f}};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Hostile stops: a NaN alpha, a NaN offset, an offset out of order.
  const std::vector<GradientStop> broken{{1, 0, 0, nan, 0}, {0, 1, 0, 1, nan}, {0, 0, 1, 0.5f, 0.2f}, {1, 1, 0, 1, 0.1f}};
  std::vector<GradientStop> many;
  for (int i = 0; i < 40; ++i) many.push_back({float(i % 3 == 0), float(i % 2), 0.5f, i % 5 ? 1.0f : 0.25f, i / 39.0f});
  const Case cases[] = {
      {plain, identity, identity, {0, 0, 0, 0}},
      {plain, identity, identity, {13, 9, 40, 30}},          // clip on pixel boundaries
      {translucent, identity, identity, {12.3f, 8.6f, 41.5f, 30.2f}},
      {hard, turned, identity, {0, 0, 0, 0}},
      {many, identity, turned, {10, 10, 33.7f, 29}},
      {{{0.2f, 0.4f, 0.6f, 1, 0.5f}}, identity, identity, {0, 0, 0, 0}},  // one stop
      {broken, identity, identity, {0, 0, 0, 0}},
      {broken, turned, identity, {5, 3, 50, 40}, PaintSource::Kind::RadialGradient},
      {translucent, turned, identity, {5, 3, 50, 40}, PaintSource::Kind::RadialGradient},
      {plain, identity, turned, {0, 0, 0, 0}, PaintSource::Kind::RadialGradient},
      {hard, identity, identity, {12.3f, 8.6f, 41.5f, 30.2f}, PaintSource::Kind::FocalRadialGradient},
      {many, turned, identity, {0, 0, 0, 0}, PaintSource::Kind::ConicGradient},
  };
  for (const Case& c : cases) {
    RasterSurface ours = RasterSurface::filled(70, 50);
    for (size_t i = 0; i < ours.pixels.size(); ++i) ours.pixels[i] = uint8_t(byte(rng));
    for (size_t i = 3; i < ours.pixels.size(); i += 16) ours.pixels[i] = i % 32 == 3 ? 0 : 255;
    RasterSurface want = ours;
    std::shared_ptr<ClipMask> clip;
    if (c.clip[2] > 0) intersect_clip_path(clip, rect_path(c.clip[0], c.clip[1], c.clip[2], c.clip[3]), false, {}, 70, 50);
    PaintSource src;
    switch (c.kind) {
      case PaintSource::Kind::RadialGradient:  // the start circle partly outside the end one: some pixels get no colour
        src = PaintSource::radial(4, 30, 20.5f, 20, 38, 27.25f, c.gradient, c.stops);
        break;
      case PaintSource::Kind::FocalRadialGradient: src = PaintSource::focal_radial(28, 30, 20, 36, 26, c.gradient, c.stops); break;
      case PaintSource::Kind::ConicGradient: src = PaintSource::conic(33, 35.5f, 24.25f, c.gradient, c.stops); break;
      default: src = PaintSource::linear(3.5f, 48, 61, 2.25f, c.gradient, c.stops);
    }
    const auto path = rect_path(2.4f, 1.7f, 63.1f, 45.55f);
    fill_path(ours, path, RasterPaint{src, true, kBlendNormal}, false, c.fill, clip.get());
    reference_fill(want, path, src, c.fill, clip.get());
    EXPECT_EQ(ours.pixels, want.pixels);
  }
}

TEST(GradientRows, PixelAlignedRectangleClipsAsTheScanDoes) {
  const float rects[][4] = {{3, 4, 40, 30}, {0, 0, 70, 50}, {-5, 45, 20, 20}, {60, -3, 30, 10}};
  const uint32_t saved = sample_factor();
  for (uint32_t factor : {1u, 4u, 8u})
  for (const auto& r : rects) {
    sample_factor() = factor;
    for (bool nested : {false, true}) {
      std::shared_ptr<ClipMask> direct, scanned;
      if (nested) {
        intersect_clip_path(direct, scanned_rect(2.5f, 1.25f, 50, 40), false, {}, 70, 50);
        scanned = direct;
      }
      intersect_clip_path(direct, rect_path(r[0], r[1], r[2], r[3]), false, {}, 70, 50);
      intersect_clip_path(scanned, scanned_rect(r[0], r[1], r[2], r[3]), false, {}, 70, 50);
      ASSERT_TRUE(direct && scanned);
      for (uint32_t y = 0; y < 50; ++y)
        for (uint32_t x = 0; x < 70; ++x) ASSERT_EQ(direct->at(x, y), scanned->at(x, y)) << x << "," << y;
    }
  }
  sample_factor() = saved;
  gradient_rows_wide() = true;
}

// The row kernels (four and, where the processor has them, eight pixels
// wide) against the one-pixel arithmetic over every combination of gradient
// kind and geometry, stops (opaque, translucent, hard, many, out of order),
// transforms, clips, sample factors and backdrops (transparent, opaque,
// random, and blocks of each, which pick different shortcuts).
TEST(GradientRows, RowKernelsMatchThePerPixelArithmeticOverAllCombinations) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<std::vector<GradientStop>> stop_sets = {
      {{1, 0, 0, 1, 0}, {1, 1, 0, 1, 0.4f}, {0, 0, 1, 1, 1}},
      {{1, 0, 0, 0.5f, 0.1f}, {0, 1, 0, 0, 0.5f}, {0, 0, 1, 0.8f, 0.9f}},
      {{1, 0, 0, 1, 0.3f}, {0, 0, 1, 1, 0.3f}, {0, 1, 0, 1, 0.3f}, {1, 1, 1, 1, 0.7f}},
      {{0.2f, 0.4f, 0.6f, 1, 0.5f}},
      {{1, 0, 0, nan, 0}, {0, 1, 0, 1, nan}, {0, 0, 1, 0.5f, 0.2f}, {1, 1, 0, 1, 0.1f}},
      {{0.1f, 0.9f, 0.3f, 1, 0.6f}, {0.9f, 0.2f, 0.7f, 1, 0.2f}},  // descending
  };
  std::vector<GradientStop> many;
  for (int i = 0; i < 40; ++i) many.push_back({float(i % 3 == 0), float(i % 2), 0.5f, i % 7 ? 1.0f : 0.25f, i / 39.0f});
  stop_sets.push_back(many);
  const RasterTransform identity{};
  const RasterTransform transforms[] = {identity, RasterTransform{0.8f, 0.6f, -0.6f, 0.8f, 7.25f, -3.5f},
                                        RasterTransform{1.5f, 0, 0, -1.25f, -2, 40}};
  struct Geometry {
    PaintSource::Kind kind;
    float g[6];
  };
  const Geometry geometries[] = {
      {PaintSource::Kind::LinearGradient, {3.5f, 28, 37, 2.25f}},
      {PaintSource::Kind::LinearGradient, {10, 0, 10, 30}},     // vertical: one t along a row
      {PaintSource::Kind::LinearGradient, {-50, 5, 90, 5.5f}},  // wide: most pixels between two stops
      {PaintSource::Kind::LinearGradient, {5, 5, 5, 5}},        // degenerate
      {PaintSource::Kind::RadialGradient, {4, 30, 20.5f, 20, 28, 17.25f}},
      {PaintSource::Kind::RadialGradient, {0, 10, 10, 10, 16, 18}},  // the end circle touches the start point
      {PaintSource::Kind::RadialGradient, {2, 45, 20, 15, 21, 14}},   // every pixel reached
      {PaintSource::Kind::RadialGradient, {5, 8, 10, 15, 30, 15}},    // apart: a cone, two usable roots
      {PaintSource::Kind::FocalRadialGradient, {18, 20, 14, 24, 16}},
      {PaintSource::Kind::FocalRadialGradient, {5, 20, 14, 23, 18}},  // the focus on the circle
      {PaintSource::Kind::FocalRadialGradient, {3, 5, 5, 20, 15}},    // the focus outside it
      {PaintSource::Kind::ConicGradient, {33, 19.5f, 14.25f}},
  };
  auto source = [](const Geometry& g, const RasterTransform& t, const std::vector<GradientStop>& stops) {
    switch (g.kind) {
      case PaintSource::Kind::RadialGradient: return PaintSource::radial(g.g[0], g.g[1], g.g[2], g.g[3], g.g[4], g.g[5], t, stops);
      case PaintSource::Kind::FocalRadialGradient: return PaintSource::focal_radial(g.g[0], g.g[1], g.g[2], g.g[3], g.g[4], t, stops);
      case PaintSource::Kind::ConicGradient: return PaintSource::conic(g.g[0], g.g[1], g.g[2], t, stops);
      default: return PaintSource::linear(g.g[0], g.g[1], g.g[2], g.g[3], t, stops);
    }
  };
  const float clips[][4] = {{0, 0, 0, 0}, {7, 5, 21, 17}, {6.3f, 4.6f, 22.5f, 15.2f}};
  const std::vector<RasterPathSeg> paths[] = {rect_path(0, 0, 40, 30), rect_path(2.4f, 1.7f, 33.1f, 25.55f)};
  const uint32_t w = 40, h = 30;
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> byte(0, 255);
  RasterSurface backdrops[4] = {RasterSurface::filled(w, h), RasterSurface::filled(w, h, 255),
                                RasterSurface::filled(w, h), RasterSurface::filled(w, h)};
  for (auto& b : backdrops[2].pixels) b = uint8_t(byte(rng));
  for (uint32_t y = 0; y < h; ++y)  // blocks of 4, 8 and 12 pixels: transparent, opaque, random
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t kind = ((x / 4 + y) * 7 + x / 8) % 3;
      uint8_t* p = backdrops[3].pixel(x, y);
      for (int k = 0; k < 4; ++k) p[k] = kind == 0 ? 0 : kind == 1 ? 255 : uint8_t(byte(rng));
    }
  const uint32_t saved = sample_factor();
  for (bool wide : {true, false})
  for (uint32_t factor : {1u, 4u, 8u}) {
    gradient_rows_wide() = wide;
    sample_factor() = factor;
    for (const auto& clip_box : clips) {
      std::shared_ptr<ClipMask> clip;
      if (clip_box[2] > 0) intersect_clip_path(clip, rect_path(clip_box[0], clip_box[1], clip_box[2], clip_box[3]), false, {}, w, h);
      for (const Geometry& g : geometries)
        for (const auto& gradient : transforms)
          for (const auto& stops : stop_sets)
            for (size_t pi = 0; pi < 2; ++pi)
              for (const auto& fill : {identity, transforms[1]}) {
                const PaintSource src = source(g, gradient, stops);
                for (const RasterSurface& backdrop : backdrops) {
                  RasterSurface ours = backdrop, want = backdrop;
                  fill_path(ours, paths[pi], RasterPaint{src, true, kBlendNormal}, false, fill, clip.get());
                  reference_fill(want, paths[pi], src, fill, clip.get());
                  ASSERT_EQ(ours.pixels, want.pixels)
                      << "wide " << wide << " factor " << factor << " clip " << clip_box[0] << " kind " << int(g.kind) << " stops "
                      << stops.size() << " path " << pi;
                }
              }
    }
  }
  sample_factor() = saved;
  gradient_rows_wide() = true;
}

// Rectangles off pixel boundaries clip without a scan too: the same bytes as
// the scanned shape, alone and inside another clip, at every sample factor,
// down to a rectangle within one pixel and sides a sample step apart.
TEST(GradientRows, FractionalRectangleClipsAsTheScanDoes) {
  const float rects[][4] = {{3.3f, 4.6f, 40.2f, 29.7f}, {-5.7f, 44.2f, 20.1f, 20.9f}, {60.4f, -3.2f, 30, 10.05f},
                            {10.126f, 10.874f, 0.3f, 0.2f}, {20.1f, 5, 0.125f, 30}, {0.5f, 0.5f, 69, 49},
                            {33.0625f, 17.9375f, 2.875f, 3.0625f}, {-100.25f, -80.75f, 300.5f, 200.5f}};
  const uint32_t saved = sample_factor();
  for (uint32_t factor : {1u, 3u, 4u, 8u})
    for (const auto& r : rects) {
      sample_factor() = factor;
      for (bool nested : {false, true}) {
        std::shared_ptr<ClipMask> direct, scanned;
        if (nested) {
          intersect_clip_path(direct, scanned_rect(2.5f, 1.25f, 50, 40), false, {}, 70, 50);
          scanned = direct;
        }
        intersect_clip_path(direct, rect_path(r[0], r[1], r[2], r[3]), false, {}, 70, 50);
        intersect_clip_path(scanned, scanned_rect(r[0], r[1], r[2], r[3]), false, {}, 70, 50);
        ASSERT_EQ(bool(direct), bool(scanned));
        if (!direct) continue;
        for (uint32_t y = 0; y < 50; ++y)
          for (uint32_t x = 0; x < 70; ++x)
            ASSERT_EQ(direct->at(x, y), scanned->at(x, y)) << factor << " " << r[0] << " at " << x << "," << y;
      }
    }
  sample_factor() = saved;
}

// The stop search from a hint finds the stops the plain lookup finds, for
// t values sweeping up, down and at random, at the offsets themselves and
// beyond both ends, among repeated offsets, from any starting hint.
TEST(GradientRows, StopSearchFromAHintFindsTheSameStops) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> unit(-0.1f, 1.1f);
  for (size_t count : {9u, 40u, 1000u}) {
    std::vector<GradientStop> stops;
    for (size_t i = 0; i < count; ++i) {
      const float offset = i % 7 == 3 ? stops.back().offset : float(i) / float(count - 1);  // some repeated
      stops.push_back({float(i % 3 == 0), float(i % 2), 0.25f, i % 5 ? 1.0f : 0.5f, offset});
    }
    const GradientStopTable table(stops);
    std::vector<float> ts;
    for (int k = 0; k <= 400; ++k) ts.push_back(float(k) / 400.0f);
    for (int k = 400; k >= 0; --k) ts.push_back(float(k) / 400.0f - 0.001f);
    for (int k = 0; k < 400; ++k) ts.push_back(unit(rng));
    for (const auto& s : stops) ts.push_back(s.offset);
    for (float t : {NAN, -INFINITY, INFINITY, 0.0f, 1.0f, -0.0f}) ts.push_back(t);
    while (ts.size() % 4) ts.push_back(0.5f);
    for (size_t start : {size_t(0), size_t(1), count / 2, count, count + 5, SIZE_MAX}) {
      size_t hint = start;
      for (size_t i = 0; i < ts.size(); i += 4) {
        Rgba4 got;
        table.at4(&ts[i], got, hint);
        for (int k = 0; k < 4; ++k) {
          const Rgba want = table.at(ts[i + k]);
          const float have[4] = {got.r[k], got.g[k], got.b[k], got.a[k]};
          ASSERT_EQ(std::memcmp(have, want.data(), sizeof have), 0) << count << " stops, t " << ts[i + k];
        }
      }
    }
  }
}
