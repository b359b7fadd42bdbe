/*
 * Checks the arithmetic beneath the rasteriser: conversion of lengths to pixel counts, and
 * blending of single pixels and whole layers. Destinations are premultiplied RGBA bytes changed in
 * place, while sources are premultiplied floats with a separate coverage. Known pixels pin down
 * the blend modes, and a long pseudo-random run compares normal mode with a plain formula byte for
 * byte.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "raster/composite.h"
#include "raster/surface.h"

using namespace miraloten::raster;

// The count is milli * dpi / 72000, rounded: 595276 at 150 DPI is 1240.2, giving 1240. Half a
// pixel rounds up to 1, whereas 499 at 72 DPI rounds to 0 and is refused. The last two cases
// differ: 2^43 converts but exceeds 32 bits, while the largest inputs already overflow in the
// multiplication, so that message has no pixel value.
TEST(PixelSizes, FromMilliPoints) {
  struct Case {
    int64_t milli;
    uint32_t dpi;
    int64_t pixels;  // -1: error
    const char* message;
  } cases[] = {
      {1000, 72, 1, nullptr},
      {595276, 150, 1240, nullptr},
      {500, 72, 1, nullptr},
      {499, 72, -1, "invalid non-positive pixel dimension 0 for pt_milli=499 dpi=72"},
      {0, 150, -1, "invalid non-positive pixel dimension 0 for pt_milli=0 dpi=150"},
      {-1000, 72, -1, "invalid non-positive pixel dimension -1 for pt_milli=-1000 dpi=72"},
      {1000, 0, -1, "dpi must be > 0"},
      {int64_t(1) << 43, 72, -1, "pixel dimension out of range: 8796093022 for pt_milli=8796093022208 dpi=72"},
      {INT64_MAX, UINT32_MAX, -1, "pixel conversion overflow: pt_milli=9223372036854775807 dpi=4294967295"},
  };
  for (const auto& c : cases) {
    auto r = pixels_from_milli_points(c.milli, c.dpi);
    if (c.pixels >= 0) {
      ASSERT_TRUE(r.ok()) << c.milli;
      EXPECT_EQ(*r, uint32_t(c.pixels));
    } else {
      ASSERT_FALSE(r.ok()) << c.milli;
      EXPECT_EQ(r.error().message, c.message);
    }
  }
}

namespace {
using Px = std::array<int, 4>;
// Works on a byte copy, so the case tables keep their own destination; values must lie within 0 to
// 255 to survive the cast.
Px blend(Px dst, std::array<float, 4> src, uint8_t mode, float coverage = 1) {
  uint8_t d[4] = {uint8_t(dst[0]), uint8_t(dst[1]), uint8_t(dst[2]), uint8_t(dst[3])};
  composite_pixel(d, src, mode, coverage);
  return {d[0], d[1], d[2], d[3]};
}
}  // namespace

TEST(Composite, ModesOnKnownPixels) {
  // Half coverage of white over black gives 127.5, rounded to 128. Over a transparent destination
  // there is nothing to blend with, so the source comes through unchanged. A source alpha of 1e-9
  // is too small to divide by, so its colour counts as black; coverage 1e9 then lifts the
  // effective alpha to 1 and black is painted.
  struct Case {
    const char* name;
    Px dst;
    std::array<float, 4> src;
    uint8_t mode;
    float coverage;
    Px want;
  } cases[] = {
      {"normal opaque", {10, 20, 30, 255}, {0.2f, 0.4f, 0.6f, 1}, 0, 1, {51, 102, 153, 255}},
      {"normal half white over black", {0, 0, 0, 255}, {1, 1, 1, 1}, 0, 0.5f, {128, 128, 128, 255}},
      {"multiply red over white", {255, 255, 255, 255}, {1, 0, 0, 1}, 1, 1, {255, 0, 0, 255}},
      {"multiply red over grey", {128, 128, 128, 255}, {1, 0, 0, 1}, 1, 1, {128, 0, 0, 255}},
      {"screen", {128, 0, 0, 255}, {0, 0, 1, 1}, 2, 1, {128, 0, 255, 255}},
      {"color burn source 0 over white", {255, 255, 255, 255}, {0, 0, 0, 1}, 7, 1, {0, 0, 0, 255}},
      {"color dodge source 1 over black", {0, 0, 0, 255}, {1, 1, 1, 1}, 6, 1, {255, 255, 255, 255}},
      {"difference", {255, 0, 128, 255}, {1, 1, 0, 1}, 10, 1, {0, 255, 128, 255}},
      {"any mode over transparent", {0, 0, 0, 0}, {0.5f, 0, 0, 0.5f}, 1, 1, {128, 0, 0, 128}},
      {"plus lighter clamps", {153, 153, 153, 153}, {0.6f, 0.6f, 0.6f, 0.6f}, 16, 1, {255, 255, 255, 255}},
      {"hue grey on grey", {100, 100, 100, 255}, {0.8f, 0.8f, 0.8f, 1}, 12, 1, {100, 100, 100, 255}},
      {"saturation grey on grey", {100, 100, 100, 255}, {0.8f, 0.8f, 0.8f, 1}, 13, 1, {100, 100, 100, 255}},
      {"color grey on grey", {100, 100, 100, 255}, {0.8f, 0.8f, 0.8f, 1}, 14, 1, {100, 100, 100, 255}},
      {"luminosity grey on grey", {100, 100, 100, 255}, {0.8f, 0.8f, 0.8f, 1}, 15, 1, {204, 204, 204, 255}},
      {"colourless tiny alpha", {200, 100, 0, 255}, {0.5f, 0.5f, 0.5f, 1e-9f}, 0, 1, {200, 100, 0, 255}},
      {"colourless alpha with coverage", {200, 100, 50, 255}, {0.5f, 0.5f, 0.5f, 1e-9f}, 0, 1e9f,
       {0, 0, 0, 255}},
  };
  for (const auto& c : cases) EXPECT_EQ(blend(c.dst, c.src, c.mode, c.coverage), c.want) << c.name;
}

TEST(Composite, SetLumAndSat) {
  // The smallest channel goes to 0 and the largest to the new saturation; the middle one keeps its
  // relative place: (0.5 - 0.2) / (0.8 - 0.2) * 0.3 = 0.15.
  Rgb c = set_sat({0.2f, 0.8f, 0.5f}, 0.3f);
  EXPECT_FLOAT_EQ(c[0], 0);
  EXPECT_FLOAT_EQ(c[1], 0.3f);
  EXPECT_NEAR(c[2], 0.15f, 1e-6);
  c = set_sat({0.4f, 0.4f, 0.4f}, 0.7f);  // no spread: all zero
  EXPECT_EQ(c, (Rgb{0, 0, 0}));
  // Red has luminosity 0.3, so reaching 0.9 adds 0.6 to each channel and red would be 1.6. The
  // pull back must keep the weighted sum at 0.9, which the last check confirms.
  c = set_lum({1, 0, 0}, 0.9f);  // pushed above 1, pulled back towards the luminosity
  EXPECT_LE(c[0], 1.0f);
  EXPECT_NEAR(0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2], 0.9f, 1e-5);
}

TEST(Composite, PlusDarkerLayer) {
  RasterSurface target = RasterSurface::filled(2, 1, 0);
  target.pixels = {200, 100, 50, 255, 10, 20, 30, 255};
  RasterSurface layer = RasterSurface::filled(2, 1, 0);
  // Black over an opaque pixel drives the colours to 0, and the transparent pixel must leave its
  // target untouched.
  layer.pixels = {0, 0, 0, 255, 0, 0, 0, 0};  // opaque black, then transparent
  composite_plus_darker(target, layer);
  EXPECT_EQ(target.pixels, (std::vector<uint8_t>{0, 0, 0, 255, 10, 20, 30, 255}));
  // Sizes differ: nothing.
  RasterSurface other = RasterSurface::filled(1, 1, 255);
  composite_plus_darker(target, other);
  EXPECT_EQ(target.pixels[4], 10);
}

TEST(Composite, HueRotate) {
  float r = 200, g = 10, b = 30;
  // The comparison is exact: an angle this small must not disturb the value even by rounding.
  // Channels here run from 0 to 255, not 0 to 1.
  hue_rotate_pixel(r, g, b, 1e-7f);
  EXPECT_EQ(r, 200);
  hue_rotate_pixel(r, g, b, float(M_PI));
  EXPECT_GE(r, 0);
  EXPECT_LE(r, 255);
  EXPECT_LT(r, 200);  // red turns towards cyan
  EXPECT_GT(g, 10);
}

TEST(Composite, NormalModeMatchesTheFloatFormulaBitForBit) {
  // The plain float32 formula, written out once more, against the (vectorised) compositor.
  auto to_byte = [](float v) -> int {
    // Written as !(v > 0) so that NaN also becomes 0 and never reaches the cast to int.
    v = !(v > 0) ? 0 : v > 1 ? 1 : v;
    return int(std::round(v * 255.0f));
  };
  auto clamp01 = [](float v) { return v < 0 ? 0 : v > 1 ? 1 : v; };
  // The fixed seed repeats the same engine output on each run.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> unit(0, 1);
  for (int i = 0; i < 300000; ++i) {
    uint8_t d[4];
    for (auto& b : d) b = uint8_t(rng());
    // Every seventh alpha is below 1e-8, which exercises the branch that treats the source as
    // colourless.
    const float a = i % 7 == 0 ? unit(rng) * 1e-8f : unit(rng);
    // Multiplying by a keeps the source premultiplied: no colour exceeds its alpha.
    std::array<float, 4> src{unit(rng) * a, unit(rng) * a, unit(rng) * a, a};
    // Coverage can reach 1.2, so the clamp of the effective alpha is tested too.
    const float coverage = i % 5 == 0 ? 1.0f : unit(rng) * 1.2f;
    const float sa = clamp01(coverage * src[3]);
    // Starts as the destination, so an effective alpha of 0 expects no change at all.
    std::array<int, 4> want{d[0], d[1], d[2], d[3]};
    if (sa > 0) {
      const float k = 1.0f / 255.0f, da = float(d[3]) * k;
      for (int c = 0; c < 3; ++c) {
        const float cs = src[3] > 1e-8f ? clamp01(src[c] / src[3]) : 0.0f;
        // The first two terms add up to sa * cs on paper, but float rounding can differ, so
        // simplifying or reordering them could break the exact match. The same goes for
        // multiplying by k instead of dividing by 255.
        want[c] = to_byte(sa * da * cs + sa * (1 - da) * cs + (1 - sa) * (float(d[c]) * k));
      }
      want[3] = to_byte(sa + da * (1 - sa));
    }
    composite_pixel(d, src, 0, coverage);
    ASSERT_EQ((std::array<int, 4>{d[0], d[1], d[2], d[3]}), want) << i;
  }
}
