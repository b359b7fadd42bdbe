// Blurs of 8-bit RGBA images for filters and shadows: a three-box
// approximation of a Gaussian, the same for one-colour shapes, and a sampled
// Gaussian with edge clamping.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace miraloten::codec {

struct RgbaImage {
  std::vector<uint8_t> pixels;  // R, G, B, A per pixel, rows top to bottom
  uint32_t width = 0;
  uint32_t height = 0;
};

// Parameters of one line pass of the three cascaded boxes.
struct BoxBlurPlan {
  uint32_t r1 = 0, r2 = 0, r3 = 0;  // box widths minus one
  uint32_t pad = 0;                 // centre index p of the combined kernel
  uint32_t forward = 0;             // outputs of the forward run (informative)
  uint64_t reciprocal = 0;          // floor((floor(N / 2) + 2^32) / N), N the product of the widths
};

// Box size d for sigma: floor(sigma * 3 * sqrt(2 pi) / 4 + 0.5), saturating.
uint64_t box_blur_size(double sigma);
// The plan for box size d. Sizes above 256 are planned as 256: beyond it
// 255 * N passes 2^32, where the reciprocal rounding stops being exact, and
// ring buffers would grow with sigma.
BoxBlurPlan box_blur_plan(uint64_t d);

// Full convolution of line (n bytes) with the combined kernel: n + 2 pad
// outputs written to out (resized); `ring` is caller-owned scratch.
void box_blur_pass(std::span<const uint8_t> line, const BoxBlurPlan& plan, std::vector<uint8_t>& out,
                   std::vector<uint64_t>& ring);

RgbaImage gaussian_blur_rgba(const RgbaImage& image, double sigma);
RgbaImage gaussian_blur_alpha(const RgbaImage& image, double sigma);
RgbaImage gaussian_blur_rgba_clamped(const RgbaImage& image, double sigma);

}  // namespace miraloten::codec
