// Raster tools of the visual-pair audit: a fixed-size grey thumbnail and a
// coarse grid of ink flags.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace miraloten::codec {

struct GrayImage {
  std::vector<uint8_t> pixels;  // one byte per pixel, 0 black to 255 white
  uint32_t width = 0;
  uint32_t height = 0;
};

inline constexpr uint32_t kThumbnailWidth = 240;
inline constexpr uint32_t kThumbnailHeight = 320;
inline constexpr uint32_t kInkGridRows = 16;
inline constexpr uint32_t kInkGridColumns = 12;

// Tent-filter weights: for each target index, (source index, weight) pairs
// summing to 1. source_size must be at least 1.
std::vector<std::vector<std::pair<uint32_t, double>>> resample_weights(uint32_t source_size, uint32_t target_size);

// The image resampled to 240 x 320; an image with no pixels gives a record
// of that size with no pixel bytes.
GrayImage sample_page_thumbnail(const GrayImage& image);

// 192 flags (16 row bands of 12 column bands): 1 where at least 1 % of a
// cell's pixels are below 245. Empty for an image with no pixels.
std::vector<uint8_t> page_ink_grid(const GrayImage& image);

}  // namespace miraloten::codec
