#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "codec/blur.h"

using namespace miraloten::codec;

namespace {

// Reference: the full convolution of the line with the three boxes, rounded
// with the plan's reciprocal.
std::vector<uint8_t> reference_pass(const std::vector<uint8_t>& x, const BoxBlurPlan& plan) {
  std::vector<uint64_t> kernel = {1};
  for (uint32_t r : {plan.r1, plan.r2, plan.r3}) {
    std::vector<uint64_t> next(kernel.size() + r, 0);
    for (size_t i = 0; i < kernel.size(); ++i)
      for (uint32_t j = 0; j <= r; ++j) next[i + j] += kernel[i];
    kernel = next;
  }
  std::vector<uint8_t> y(x.size() + kernel.size() - 1);
  for (size_t k = 0; k < y.size(); ++k) {
    uint64_t s = 0;
    for (size_t t = 0; t < kernel.size(); ++t)
      if (k >= t && k - t < x.size()) s += kernel[t] * x[k - t];
    y[k] = uint8_t((plan.reciprocal * s + (uint64_t(1) << 31)) >> 32);
  }
  return y;
}

RgbaImage solid(uint32_t w, uint32_t h, std::array<uint8_t, 4> px) {
  RgbaImage img{std::vector<uint8_t>(size_t(w) * h * 4), w, h};
  for (size_t i = 0; i < size_t(w) * h; ++i)
    for (int c = 0; c < 4; ++c) img.pixels[i * 4 + c] = px[c];
  return img;
}

}  // namespace

TEST(BoxBlur, SizesAndPlans) {
  EXPECT_EQ(box_blur_size(0.5), 1u);
  EXPECT_EQ(box_blur_size(1), 2u);
  EXPECT_EQ(box_blur_size(2), 4u);
  EXPECT_EQ(box_blur_size(3), 6u);
  EXPECT_EQ(box_blur_size(-3), 0u);
  auto p = box_blur_plan(2);
  EXPECT_EQ(p.r1, 1u);
  EXPECT_EQ(p.r2, 1u);
  EXPECT_EQ(p.r3, 2u);
  EXPECT_EQ(p.pad, 2u);
  EXPECT_EQ(p.reciprocal, ((12u / 2) + (uint64_t(1) << 32)) / 12);
  auto q = box_blur_plan(5);
  EXPECT_EQ(q.r3, 4u);
  EXPECT_EQ(q.pad, 4u + 2u);
}

TEST(BoxBlur, PassIsTheFullConvolution) {
  std::mt19937 rng(3);
  std::vector<uint8_t> out;
  std::vector<uint64_t> ring;
  for (uint64_t d : {2, 3, 4, 5, 8, 256}) {
    BoxBlurPlan plan = box_blur_plan(d);
    for (size_t n : {1u, 2u, 7u, 40u, 600u}) {
      std::vector<uint8_t> line(n);
      for (auto& v : line) v = uint8_t(rng() % 2 ? 255 : rng());
      box_blur_pass(line, plan, out, ring);
      ASSERT_EQ(out, reference_pass(line, plan)) << d << " " << n;
    }
  }
}

TEST(BoxBlur, GaussianRgba) {
  RgbaImage img = solid(21, 21, {0, 0, 0, 0});
  for (int c = 0; c < 4; ++c) img.pixels[(10 * 21 + 10) * 4 + c] = 255;
  RgbaImage out = gaussian_blur_rgba(img, 2);
  for (uint32_t y = 0; y < 21; ++y)
    for (uint32_t x = 0; x < 21; ++x)
      for (int c = 0; c < 4; ++c) {
        uint8_t v = out.pixels[(y * 21 + x) * 4 + c];
        ASSERT_EQ(v, out.pixels[(y * 21 + (20 - x)) * 4 + c]);
        ASSERT_EQ(v, out.pixels[((20 - y) * 21 + x) * 4 + c]);
      }
  EXPECT_GT(out.pixels[(10 * 21 + 10) * 4 + 3], 0);
  EXPECT_LT(out.pixels[(10 * 21 + 10) * 4 + 3], 255);

  // Unchanged: d <= 1, bad sigma, empty image.
  EXPECT_EQ(gaussian_blur_rgba(img, 0.5).pixels, img.pixels);
  for (double bad : {0.0, -1.0, double(NAN), double(INFINITY)}) EXPECT_EQ(gaussian_blur_rgba(img, bad).pixels, img.pixels);
  RgbaImage empty{{}, 0, 5};
  EXPECT_TRUE(gaussian_blur_rgba(empty, 3).pixels.empty());
}

TEST(BoxBlur, HugeSigmaStaysBoundedAndInRange) {
  // Sigma 1e6 pads far beyond 2^28 pixels: the input comes back.
  RgbaImage small = solid(8, 8, {255, 255, 255, 255});
  EXPECT_EQ(gaussian_blur_rgba(small, 1e6).pixels, small.pixels);
  EXPECT_EQ(gaussian_blur_rgba(small, 1e300).pixels, small.pixels);
  // Sigma 200 (box size 376) fits the padding rule; it blurs as box size 256
  // would, and an opaque white interior never wraps around to dark values.
  RgbaImage big = solid(600, 3, {255, 255, 255, 255});
  RgbaImage a = gaussian_blur_rgba(big, 200), b = gaussian_blur_rgba(big, 136.2);
  EXPECT_EQ(a.pixels, b.pixels);
  RgbaImage column = solid(1, 600, {255, 255, 255, 255});
  RgbaImage c = gaussian_blur_alpha(column, 1e12);
  for (size_t y = 200; y < 400; ++y) EXPECT_GT(c.pixels[y * 4 + 3], 0);
  // The shadow blur has no padding guard: a 1e12 sigma must not allocate with it.
  EXPECT_EQ(c.width, 1u);
}

TEST(BoxBlur, AlphaShadow) {
  RgbaImage img = solid(12, 12, {0, 0, 0, 0});
  for (uint32_t y = 3; y < 9; ++y)
    for (uint32_t x = 3; x < 9; ++x) {
      uint8_t* p = &img.pixels[(y * 12 + x) * 4];
      p[0] = 128;
      p[3] = 128;
    }
  RgbaImage out = gaussian_blur_alpha(img, 1.5);
  bool any_partial = false;
  for (size_t i = 0; i < 144; ++i) {
    uint8_t s = out.pixels[i * 4 + 3];
    EXPECT_EQ(out.pixels[i * 4], s);  // straight red 255, re-premultiplied
    EXPECT_EQ(out.pixels[i * 4 + 1], 0);
    EXPECT_EQ(out.pixels[i * 4 + 2], 0);
    any_partial = any_partial || (s > 0 && s < 128);
  }
  EXPECT_TRUE(any_partial);
  RgbaImage clear = solid(5, 5, {9, 9, 9, 0});
  EXPECT_EQ(gaussian_blur_alpha(clear, 3).pixels, clear.pixels);
}

TEST(SampledGaussian, UniformAndEdges) {
  RgbaImage u = solid(9, 7, {10, 120, 230, 77});
  EXPECT_EQ(gaussian_blur_rgba_clamped(u, 2.5).pixels, u.pixels);
  EXPECT_EQ(gaussian_blur_rgba_clamped(u, 5000).pixels, u.pixels);
  // A sigma so small that 2 sigma^2 underflows to zero is the identity, like
  // every other tiny sigma, not a division of zero by zero.
  RgbaImage v = solid(3, 2, {10, 120, 230, 77});
  v.pixels[0] = 250;
  EXPECT_EQ(gaussian_blur_rgba_clamped(v, 1e-100).pixels, v.pixels);
  EXPECT_EQ(gaussian_blur_rgba_clamped(v, 1e-200).pixels, v.pixels);
  // A vertical edge: the result is monotone and keeps the far columns.
  RgbaImage e = solid(10, 2, {0, 0, 0, 255});
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 5; x < 10; ++x) e.pixels[(y * 10 + x) * 4] = 200;
  RgbaImage out = gaussian_blur_rgba_clamped(e, 1);
  for (uint32_t x = 1; x < 10; ++x) EXPECT_LE(out.pixels[(x - 1) * 4], out.pixels[x * 4]);
  EXPECT_EQ(out.pixels[0], 0);
  EXPECT_EQ(out.pixels[9 * 4], 200);
  EXPECT_EQ(gaussian_blur_rgba_clamped(e, -1).pixels, e.pixels);
}

namespace {

// Reference: every tap of the sampled Gaussian, in order, reading the edge
// sample for taps past either end (the radius capped at 4096 as the blur does).
RgbaImage reference_clamped(const RgbaImage& image, double sigma) {
  const double rf = std::ceil(double(float(sigma) * 2.0f));
  const int64_t r = std::max<int64_t>(1, rf > 4096 ? 4096 : int64_t(rf));
  const double g = (sigma * 2.0) * sigma;
  std::vector<double> w(size_t(2 * r + 1));
  double sum = 0;
  for (int64_t i = -r; i <= r; ++i) sum += w[size_t(i + r)] = std::exp(-double(i * i) / g);
  for (double& v : w) v /= sum;
  const int64_t W = image.width, H = image.height;
  std::vector<double> horiz(size_t(W * H) * 4);
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x)
      for (int c = 0; c < 4; ++c) {
        double acc = 0;
        for (int64_t i = -r; i <= r; ++i)
          acc += w[size_t(i + r)] * image.pixels[size_t((y * W + std::clamp<int64_t>(x + i, 0, W - 1)) * 4 + c)];
        horiz[size_t(y * W + x) * 4 + c] = acc;
      }
  RgbaImage out = image;
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x)
      for (int c = 0; c < 4; ++c) {
        double acc = 0;
        for (int64_t i = -r; i <= r; ++i)
          acc += w[size_t(i + r)] * horiz[size_t((std::clamp<int64_t>(y + i, 0, H - 1) * W + x)) * 4 + c];
        const double v = std::round(acc);
        out.pixels[size_t(y * W + x) * 4 + c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
      }
  return out;
}

}  // namespace

// Taps past the edges are folded into one weight, so a radius beyond the
// image costs no more than the image's extent; the bytes stay the reference's.
TEST(SampledGaussian, FoldedEdgesMatchEveryTap) {
  std::mt19937 rng(7);
  for (auto [w, h] : {std::pair{13u, 9u}, std::pair{1u, 20u}, std::pair{31u, 2u}}) {
    RgbaImage img;
    img.width = w;
    img.height = h;
    img.pixels.resize(size_t(w) * h * 4);
    for (uint8_t& b : img.pixels) b = uint8_t(rng());
    for (double sigma : {0.6, 1.0, 3.3, 12.0, 40.0, 2047.0, 3000.0, 1e6, 1e9, 1e30})
      EXPECT_EQ(gaussian_blur_rgba_clamped(img, sigma).pixels, reference_clamped(img, sigma).pixels)
          << w << "x" << h << " sigma " << sigma;
  }
}
