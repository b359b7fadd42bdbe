#include "codec/raster_sampling.h"

#include <algorithm>
#include <cmath>

namespace miraloten::codec {

namespace {

bool has_pixels(const GrayImage& image) {
  return image.width != 0 && image.height != 0 &&
         image.pixels.size() >= uint64_t(image.width) * image.height;
}

}  // namespace

std::vector<std::vector<std::pair<uint32_t, double>>> resample_weights(uint32_t source_size, uint32_t target_size) {
  std::vector<std::vector<std::pair<uint32_t, double>>> all(target_size);
  if (source_size == 0) return all;
  const double scale = double(source_size) / double(target_size);
  const double support = scale > 1.0 ? scale : 1.0;
  const int64_t last = int64_t(source_size) - 1;
  for (uint32_t i = 0; i < target_size; ++i) {
    auto& list = all[i];
    const double center = (double(i) + 0.5) * scale - 0.5;
    const int64_t lo = int64_t(std::ceil(center - support)), hi = int64_t(std::floor(center + support));
    double sum = 0;
    for (int64_t j = lo; j <= hi; ++j) {
      double w = 1.0 - std::fabs(center - double(j)) / support;
      if (!(w > 0)) continue;
      uint32_t src = uint32_t(j < 0 ? 0 : (j > last ? last : j));
      if (!list.empty() && list.back().first == src) list.back().second += w;
      else list.emplace_back(src, w);
      sum += w;
    }
    if (sum == 0) {
      double r = std::round(center);
      int64_t src = r < 0 ? 0 : (r > double(last) ? last : int64_t(r));
      list.assign(1, {uint32_t(src), 1.0});
    } else {
      for (auto& p : list) p.second /= sum;
    }
  }
  return all;
}

GrayImage sample_page_thumbnail(const GrayImage& image) {
  GrayImage out;
  out.width = kThumbnailWidth;
  out.height = kThumbnailHeight;
  if (!has_pixels(image)) return out;
  if (image.width == kThumbnailWidth && image.height == kThumbnailHeight) {
    out.pixels.assign(image.pixels.begin(), image.pixels.begin() + size_t(kThumbnailWidth) * kThumbnailHeight);
    return out;
  }
  const auto cols = resample_weights(image.width, kThumbnailWidth);
  const auto rows = resample_weights(image.height, kThumbnailHeight);
  const size_t w = image.width, h = image.height;
  std::vector<double> horiz(h * kThumbnailWidth);
  for (size_t y = 0; y < h; ++y) {
    const uint8_t* src = image.pixels.data() + y * w;
    for (size_t x = 0; x < kThumbnailWidth; ++x) {
      double acc = 0;
      for (const auto& [s, wt] : cols[x]) acc += wt * src[s];
      horiz[y * kThumbnailWidth + x] = acc;
    }
  }
  out.pixels.resize(size_t(kThumbnailWidth) * kThumbnailHeight);
  for (size_t y = 0; y < kThumbnailHeight; ++y)
    for (size_t x = 0; x < kThumbnailWidth; ++x) {
      double acc = 0;
      for (const auto& [s, wt] : rows[y]) acc += wt * horiz[size_t(s) * kThumbnailWidth + x];
      double v = std::round(acc);
      out.pixels[y * kThumbnailWidth + x] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  return out;
}

std::vector<uint8_t> page_ink_grid(const GrayImage& image) {
  std::vector<uint8_t> flags;
  if (!has_pixels(image)) return flags;
  const uint64_t W = image.width, H = image.height;
  flags.reserve(kInkGridRows * kInkGridColumns);
  for (uint64_t r = 0; r < kInkGridRows; ++r) {
    uint64_t y0 = r * H / kInkGridRows;
    uint64_t y1 = std::min<uint64_t>(H, std::max<uint64_t>(y0 + 1, (r + 1) * H / kInkGridRows));
    for (uint64_t c = 0; c < kInkGridColumns; ++c) {
      uint64_t x0 = c * W / kInkGridColumns;
      uint64_t x1 = std::min<uint64_t>(W, std::max<uint64_t>(x0 + 1, (c + 1) * W / kInkGridColumns));
      uint64_t all = 0, dark = 0;
      for (uint64_t y = y0; y < y1; ++y) {
        const uint8_t* row = image.pixels.data() + y * W;
        for (uint64_t x = x0; x < x1; ++x) dark += row[x] < 245;
        all += x1 - x0;
      }
      flags.push_back(all > 0 && double(dark) / double(all) >= 0.01 ? 1 : 0);
    }
  }
  return flags;
}

}  // namespace miraloten::codec
