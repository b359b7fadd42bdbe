/*
 * Checks image decoding and drawing from bytes to pixels. The decode test encodes straight-alpha
 * RGBA as PNG in memory and reads it back as premultiplied pixels. The draw tests paint one small
 * image through a scaling transform onto fresh surfaces and probe single pixels, so texel borders,
 * opacity, clipping and blending each show up in exact channel values.
 */
#include <gtest/gtest.h>

#include "codec/png.h"
#include "raster/image.h"
#include "raster_test_util.h"

using namespace miraloten;
using namespace miraloten::raster;

namespace {
std::vector<uint8_t> png_of(std::vector<uint8_t> rgba, uint32_t w, uint32_t h) {
  return *codec::encode_png(rgba, w, h);
}
// Top row red, green; bottom row blue, white. Four distinct opaque colours let a single probe tell
// which texel was sampled.
RasterImage two_by_two() {
  RasterImage img;
  img.width = img.height = 2;
  img.pixels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  return img;
}
using rt::px;
}  // namespace

TEST(ImageDecode, MediaTypesAndPremultiplication) {
  auto png = png_of({200, 100, 0, 128, 9, 9, 9, 0, 1, 2, 3, 255}, 3, 1);
  struct Case {
    std::optional<std::string_view> hint;
    bool decodes;
  } cases[] = {{std::nullopt, true},     {"image/png", true}, {"image/PNG", true},  // signature decides
               {"application/octet-stream", true}, {"image/jpeg", false}};       // a wrong type is not corrected
  for (const auto& c : cases) {
    auto img = decode_raster_image_source(png, c.hint);
    EXPECT_EQ(img.has_value(), c.decodes) << (c.hint ? *c.hint : "none");
    if (img) {
      // Colour is scaled by alpha: 200 * 128 / 255 = 100.4 gives 100, and 100 gives 50. Alpha 0
      // clears the colour 9, 9, 9, while alpha 255 leaves 1, 2, 3 as they were.
      EXPECT_EQ(img->pixels, (std::vector<uint8_t>{100, 50, 0, 128, 0, 0, 0, 0, 1, 2, 3, 255}));
    }
  }
  std::vector<uint8_t> svg{'<', 's', 'v', 'g', '/', '>'};
  EXPECT_FALSE(decode_raster_image_source(svg, "image/svg+xml"));
  EXPECT_FALSE(decode_raster_image_source(svg, std::nullopt));
}

TEST(ImageDraw, NearestAndBilinear) {
  RasterSurface s = RasterSurface::filled(30, 30, 0);
  draw_image(s, two_by_two(), ImageDrawParams{1, 0, false}, RasterTransform{10, 0, 0, 10, 0, 0}, nullptr);
  EXPECT_EQ(px(s, 0, 0), (std::array<int, 4>{255, 0, 0, 255}));
  // Sampling is at the pixel centre: 19.5 / 10 = 1.95 falls in the second texel.
  EXPECT_EQ(px(s, 19, 0), (std::array<int, 4>{0, 255, 0, 255}));
  EXPECT_EQ(px(s, 19, 19), (std::array<int, 4>{255, 255, 255, 255}));
  EXPECT_EQ(px(s, 20, 5)[3], 0);  // u = 2.05 is outside
  RasterSurface b = RasterSurface::filled(30, 30, 0);
  draw_image(b, two_by_two(), ImageDrawParams{1, 0, true}, RasterTransform{10, 0, 0, 10, 0, 0}, nullptr);
  // The centre maps to u = 0.05, before the first texel's centre at 0.5, so the edge texel must be
  // repeated instead of fading to transparent.
  EXPECT_EQ(px(b, 0, 0), (std::array<int, 4>{255, 0, 0, 255}));
  // u = 0.95 lies 0.45 past the red centre: 0.55 * 255 = 140.25 and 0.45 * 255 = 114.75, rounded.
  EXPECT_EQ(px(b, 9, 0), (std::array<int, 4>{140, 115, 0, 255}));  // 55 % red, 45 % green
}

TEST(ImageDraw, SkipsAndLimits) {
  struct Case {
    const char* name;
    RasterTransform t;
    float opacity;
    int alpha_at_5_5;
  } cases[] = {{"zero x scale", {0, 0, 0, 10, 0, 0}, 1, 0},
               {"opacity 2 acts as 1", {10, 0, 0, 10, 0, 0}, 2, 255},
               {"opacity -1 draws nothing", {10, 0, 0, 10, 0, 0}, -1, 0},
               {"infinite", {INFINITY, 0, 0, 10, 0, 0}, 1, 0}};
  for (const auto& c : cases) {
    RasterSurface s = RasterSurface::filled(30, 30, 0);
    draw_image(s, two_by_two(), ImageDrawParams{c.opacity, 0, false}, c.t, nullptr);
    EXPECT_EQ(px(s, 5, 5)[3], c.alpha_at_5_5) << c.name;
  }
  // A transparent texel is skipped: no blend mode ever sees it.
  RasterImage clear = two_by_two();
  clear.pixels.assign(16, 0);
  // At scale 2 the image covers all 4 by 4 pixels, so white at (1, 1) comes from the skip and not
  // from missing the image.
  RasterSurface s = RasterSurface::filled(4, 4, 255);
  draw_image(s, clear, ImageDrawParams{1, 10, false}, RasterTransform{2, 0, 0, 2, 0, 0}, nullptr);
  EXPECT_EQ(px(s, 1, 1), (std::array<int, 4>{255, 255, 255, 255}));
  // A clip smaller than the surface hides what lies beyond it.
  ClipMask clip{std::vector<uint8_t>(10 * 30, 255), 30, 30, 0, 0, 10, 30};
  RasterSurface c = RasterSurface::filled(30, 30, 0);
  draw_image(c, two_by_two(), ImageDrawParams{1, 0, false}, RasterTransform{10, 0, 0, 10, 0, 0}, &clip);
  EXPECT_EQ(px(c, 9, 0)[3], 255);
  // The image reaches x = 20, so only the clip can leave this pixel empty.
  EXPECT_EQ(px(c, 10, 0)[3], 0);
  // PlusDarker goes through a layer: opaque black stays black over anything.
  RasterImage black = two_by_two();
  // Alpha stays 255.
  for (size_t i = 0; i < 16; i += 4) black.pixels[i] = black.pixels[i + 1] = black.pixels[i + 2] = 0;
  RasterSurface d = RasterSurface::filled(30, 30, 255);
  draw_image_blended(d, black, ImageDrawParams{1, 0, false}, RasterTransform{10, 0, 0, 10, 0, 0}, nullptr, 17);
  EXPECT_EQ(px(d, 5, 5), (std::array<int, 4>{0, 0, 0, 255}));
  // Outside the 20 by 20 image the backdrop must survive the layer.
  EXPECT_EQ(px(d, 25, 25), (std::array<int, 4>{255, 255, 255, 255}));
}
