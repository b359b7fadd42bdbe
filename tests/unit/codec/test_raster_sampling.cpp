/*
 * Checks the scaler that turns a page image into a 240 by 320 thumbnail, and the detector that
 * flags inked cells on a grid 12 wide and 16 high. Images hold one byte per pixel, row after row,
 * so a pixel sits at y * width + x. Expected values are worked out here from the filter weights or
 * the cell index.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "codec/raster_sampling.h"

using namespace miraloten::codec;

namespace {
GrayImage filled(uint32_t w, uint32_t h, uint8_t v) { return GrayImage{std::vector<uint8_t>(size_t(w) * h, v), w, h}; }
}  // namespace

TEST(Thumbnail, ExactSizeCopiedAndHalving) {
  std::mt19937 rng(2);
  GrayImage same = filled(240, 320, 0);
  for (auto& v : same.pixels) v = uint8_t(rng());
  EXPECT_EQ(sample_page_thumbnail(same).pixels, same.pixels);

  GrayImage big = filled(480, 640, 0);
  for (auto& v : big.pixels) v = uint8_t(rng());
  GrayImage t = sample_page_thumbnail(big);
  ASSERT_EQ(t.pixels.size(), 240u * 320u);
  // Halving puts the centre of output 10 at source position 21, between pixels 20 and 21. A
  // triangle reaching two pixels each way gives 0.25, 0.75, 0.75, 0.25, and dividing by their sum
  // of 2 gives these weights.
  const double w[4] = {1.0 / 8, 3.0 / 8, 3.0 / 8, 1.0 / 8};
  for (uint32_t ty : {5u, 100u, 200u})
    for (uint32_t tx : {7u, 50u, 120u}) {
      double acc = 0;
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) acc += w[j] * w[i] * big.pixels[(2 * ty - 1 + j) * 480 + 2 * tx - 1 + i];
      EXPECT_NEAR(t.pixels[ty * 240 + tx], std::round(acc), 1.0);
      EXPECT_EQ(t.pixels[ty * 240 + tx], uint8_t(std::round(acc))) << tx << "," << ty;
    }
  auto wts = resample_weights(480, 240);
  ASSERT_EQ(wts[10].size(), 4u);
  EXPECT_DOUBLE_EQ(wts[10][0].second, 1.0 / 8);
  EXPECT_DOUBLE_EQ(wts[10][1].second, 3.0 / 8);
  EXPECT_EQ(wts[10][0].first, 19u);
}

TEST(Thumbnail, TinyAndEmpty) {
  GrayImage one = filled(1, 1, 93);
  GrayImage t = sample_page_thumbnail(one);
  ASSERT_EQ(t.pixels.size(), 240u * 320u);
  for (uint8_t v : t.pixels) ASSERT_EQ(v, 93);
  GrayImage e = sample_page_thumbnail(GrayImage{{}, 0, 10});
  EXPECT_EQ(e.width, 240u);
  EXPECT_EQ(e.height, 320u);
  EXPECT_TRUE(e.pixels.empty());
}

TEST(InkGrid, Thresholds) {
  EXPECT_EQ(page_ink_grid(filled(1200, 1600, 255)), std::vector<uint8_t>(192, 0));
  GrayImage dot = filled(1200, 1600, 255);
  // One black pixel among the 100 x 100 of its cell is too little ink to set the flag.
  dot.pixels[800 * 1200 + 600] = 0;
  EXPECT_EQ(page_ink_grid(dot), std::vector<uint8_t>(192, 0));
  GrayImage block = filled(1200, 1600, 255);
  // 100 dark pixels out of 10000 do set it: row 210 / 100 = 2 and column 310 / 100 = 3 give flag
  // 27.
  for (int y = 210; y < 220; ++y)
    for (int x = 310; x < 320; ++x) block.pixels[y * 1200 + x] = 0;
  auto flags = page_ink_grid(block);
  for (size_t i = 0; i < 192; ++i) EXPECT_EQ(flags[i], i == 2 * 12 + 3 ? 1 : 0) << i;

  // 12 x 16: one pixel per cell; 244 is dark, 245 is not.
  GrayImage cells = filled(12, 16, 245);
  cells.pixels[5 * 12 + 7] = 244;
  auto f = page_ink_grid(cells);
  for (size_t i = 0; i < 192; ++i) EXPECT_EQ(f[i], i == 5 * 12 + 7 ? 1 : 0);
  // 6 x 8: each pixel lies in two column bands and two row bands.
  GrayImage small = filled(6, 8, 255);
  small.pixels[0] = 0;
  auto g = page_ink_grid(small);
  int set = 0;
  for (uint8_t v : g) set += v;
  EXPECT_EQ(set, 4);
  // Pixel 0 covers columns 0 and 1 of rows 0 and 1.
  EXPECT_EQ(g[0] + g[1] + g[12] + g[13], 4);
  EXPECT_TRUE(page_ink_grid(GrayImage{{}, 0, 0}).empty());
}
