#include "raster/shadow_blur.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/blur.h"

namespace miraloten::raster {

namespace {

// The three boxes over one line of n samples, the centred n outputs kept, in
// 32-bit sums (the caller has checked that 255 times the kernel's weight
// stays below 2^32, so every sum does).
class LineBlur {
 public:
  explicit LineBlur(const codec::BoxBlurPlan& p)
      : w1_(p.r1 + 1), w2_(p.r2 + 1), w3_(p.r3 + 1), pad_(p.pad), reciprocal_(p.reciprocal),
        ring_(size_t(w1_) + w2_ + w3_) {}

  void run(const uint8_t* in, uint8_t* out, size_t n) {
    std::fill(ring_.begin(), ring_.end(), 0u);
    uint32_t* h1 = ring_.data();
    uint32_t* h2 = h1 + w1_;
    uint32_t* h3 = h2 + w2_;
    uint32_t i1 = 0, i2 = 0, i3 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (size_t k = 0, total = n + pad_; k < total; ++k) {
      const uint32_t x = k < n ? in[k] : 0;
      s1 += x - h1[i1];
      h1[i1] = x;
      i1 = i1 + 1 == w1_ ? 0 : i1 + 1;
      s2 += s1 - h2[i2];
      h2[i2] = s1;
      i2 = i2 + 1 == w2_ ? 0 : i2 + 1;
      s3 += s2 - h3[i3];
      h3[i3] = s2;
      i3 = i3 + 1 == w3_ ? 0 : i3 + 1;
      if (k >= pad_) {
        const uint64_t v = (reciprocal_ * s3 + (uint64_t(1) << 31)) >> 32;
        out[k - pad_] = uint8_t(v > 255 ? 255 : v);
      }
    }
  }

 private:
  uint32_t w1_, w2_, w3_, pad_;
  uint64_t reciprocal_;
  std::vector<uint32_t> ring_;
};

bool all_zero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// Blurs `count` lines of `len` samples in place, sample k of line i at
// plane[i * line_step + k * sample_step]. A shadow's lines repeat (every
// row through the straight part of a box is the same), so a line equal to
// the last one computed takes its result; empty lines stay empty.
void blur_lines(uint8_t* plane, size_t count, size_t len, size_t line_step, size_t sample_step, LineBlur& blur) {
  std::vector<uint8_t> in(len), last_in(len), last_out(len);
  bool have_last = false;
  for (size_t i = 0; i < count; ++i) {
    uint8_t* p = plane + i * line_step;
    if (sample_step == 1) {
      std::memcpy(in.data(), p, len);
    } else {
      for (size_t k = 0; k < len; ++k) in[k] = p[k * sample_step];
    }
    if (all_zero(in.data(), len)) continue;
    if (!have_last || std::memcmp(in.data(), last_in.data(), len) != 0) {
      blur.run(in.data(), last_out.data(), len);
      last_in.swap(in);
      have_last = true;
    }
    if (sample_step == 1) {
      std::memcpy(p, last_out.data(), len);
    } else {
      for (size_t k = 0; k < len; ++k) p[k * sample_step] = last_out[k];
    }
  }
}

}  // namespace

std::optional<ShadowAlpha> blur_shadow_alpha(const RasterSurface& layer, double sigma) {
  const size_t w = layer.width, h = layer.height, count = w * h;
  if (!std::isfinite(sigma) || !(sigma > 0) || w == 0 || h == 0 || layer.pixels.size() != count * 4) return std::nullopt;
  const uint64_t d = codec::box_blur_size(sigma);
  if (d <= 1) return std::nullopt;
  const codec::BoxBlurPlan plan = codec::box_blur_plan(d);
  const uint64_t weight = uint64_t(plan.r1 + 1) * (plan.r2 + 1) * (plan.r3 + 1);
  if (weight * 255 >= (uint64_t(1) << 32)) return std::nullopt;
  ShadowAlpha out;
  out.alpha.resize(count);
  const uint8_t* px = layer.pixels.data();
  uint8_t* a = out.alpha.data();
  uint8_t top = 0;
  for (size_t i = 0; i < count; ++i) {
    a[i] = px[i * 4 + 3];
    top = std::max(top, a[i]);
  }
  if (top == 0) return std::nullopt;
  // The first pixel of the highest alpha gives the colour.
  const size_t best = size_t(std::find(a, a + count, top) - a);
  const uint32_t v = top;
  for (int c = 0; c < 3; ++c) {
    const uint32_t straight = uint16_t(layer.pixels[best * 4 + c] * 255u + v / 2) / v;
    out.colour[c] = straight > 255 ? 255 : straight;
  }
  LineBlur blur(plan);
  blur_lines(out.alpha.data(), h, w, w, 1, blur);
  blur_lines(out.alpha.data(), w, h, 1, w, blur);
  return out;
}

void blur_shadow_layer(RasterSurface& layer, double sigma) {
  if (std::optional<ShadowAlpha> blurred = blur_shadow_alpha(layer, sigma)) {
    for (size_t i = 0, n = blurred->alpha.size(); i < n; ++i) {
      const uint32_t s = blurred->alpha[i];
      uint8_t* p = &layer.pixels[i * 4];
      for (int c = 0; c < 3; ++c) p[c] = uint8_t((blurred->colour[c] * s + 127) / 255);
      p[3] = uint8_t(s);
    }
    return;
  }
  // Left as it is, unless the sums are too wide for the lines above.
  codec::RgbaImage img{std::move(layer.pixels), layer.width, layer.height};
  layer.pixels = codec::gaussian_blur_alpha(img, sigma).pixels;
}

}  // namespace miraloten::raster
