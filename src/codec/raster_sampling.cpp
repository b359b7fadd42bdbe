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

namespace {

using WeightList = std::vector<std::pair<uint32_t, double>>;

// The tent-filter weights of target index i, in ascending source order.
void tent_weights(uint32_t source_size, uint32_t target_size, uint32_t i, WeightList& list) {
  list.clear();
  const double scale = double(source_size) / double(target_size);
  const double support = scale > 1.0 ? scale : 1.0;
  const int64_t last = int64_t(source_size) - 1;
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

// An output row whose source rows are being summed: its weights and the
// next one to apply.
struct OpenRow {
  uint32_t y;
  WeightList weights;
  size_t next = 0;
};

}  // namespace

std::vector<std::vector<std::pair<uint32_t, double>>> resample_weights(uint32_t source_size, uint32_t target_size) {
  std::vector<std::vector<std::pair<uint32_t, double>>> all(target_size);
  if (source_size == 0) return all;
  for (uint32_t i = 0; i < target_size; ++i) tent_weights(source_size, target_size, i, all[i]);
  return all;
}

// Separable: each source row is resampled to 240 columns once, then added,
// weighted, into the output rows that use it, in ascending source order. The
// memory is the output's sums and the weights of the few output rows open at
// a time, whatever the image's shape; the column weights are kept for the
// whole image only when they are no larger than it (8 rows or more), else
// rebuilt per row.
GrayImage sample_page_thumbnail(const GrayImage& image) {
  GrayImage out;
  out.width = kThumbnailWidth;
  out.height = kThumbnailHeight;
  if (!has_pixels(image)) return out;
  if (image.width == kThumbnailWidth && image.height == kThumbnailHeight) {
    out.pixels.assign(image.pixels.begin(), image.pixels.begin() + size_t(kThumbnailWidth) * kThumbnailHeight);
    return out;
  }
  const size_t w = image.width, h = image.height;
  const bool keep_columns = h >= 8;
  // Kept column weights, tap-major: tap k of column x at k * 240 + x, its
  // source index beside it; a column with fewer taps ends in zero weights,
  // which leave its sum unchanged. The columns are then summed side by side.
  size_t tap_count = 0;
  std::vector<double> tap_weight;
  std::vector<uint32_t> tap_source;
  if (keep_columns) {
    const auto columns = resample_weights(image.width, kThumbnailWidth);
    for (const WeightList& c : columns) tap_count = std::max(tap_count, c.size());
    tap_weight.assign(tap_count * kThumbnailWidth, 0.0);
    tap_source.assign(tap_count * kThumbnailWidth, 0);
    for (size_t x = 0; x < kThumbnailWidth; ++x)
      for (size_t k = 0; k < columns[x].size(); ++k) {
        tap_source[k * kThumbnailWidth + x] = columns[x][k].first;
        tap_weight[k * kThumbnailWidth + x] = columns[x][k].second;
      }
  }
  WeightList column;
  std::vector<double> sums(size_t(kThumbnailWidth) * kThumbnailHeight, 0.0);
  double horiz[kThumbnailWidth];
  std::vector<OpenRow> open;
  OpenRow pending;
  bool have_pending = false;
  uint32_t next_y = 0;
  for (size_t s = 0; s < h; ++s) {
    while (next_y < kThumbnailHeight || have_pending) {
      if (!have_pending) {
        pending.y = next_y++;
        pending.next = 0;
        tent_weights(image.height, kThumbnailHeight, pending.y, pending.weights);
        have_pending = true;
      }
      if (pending.weights.front().first > s) break;
      open.push_back(std::move(pending));
      pending = OpenRow{};
      have_pending = false;
    }
    bool used = false;
    for (const OpenRow& row : open) used |= row.weights[row.next].first == s;
    if (!used) continue;
    const uint8_t* src = image.pixels.data() + s * w;
    if (keep_columns) {
      std::fill(std::begin(horiz), std::end(horiz), 0.0);
      for (size_t k = 0; k < tap_count; ++k) {
        const double* weight = tap_weight.data() + k * kThumbnailWidth;
        const uint32_t* source = tap_source.data() + k * kThumbnailWidth;
        for (size_t x = 0; x < kThumbnailWidth; ++x) horiz[x] += weight[x] * src[source[x]];
      }
    } else {
      for (size_t x = 0; x < kThumbnailWidth; ++x) {
        tent_weights(image.width, kThumbnailWidth, uint32_t(x), column);
        double acc = 0;
        for (const auto& [i, wt] : column) acc += wt * src[i];
        horiz[x] = acc;
      }
    }
    for (OpenRow& row : open) {
      if (row.weights[row.next].first != s) continue;
      const double wt = row.weights[row.next++].second;
      double* line = sums.data() + size_t(row.y) * kThumbnailWidth;
      for (size_t x = 0; x < kThumbnailWidth; ++x) line[x] += wt * horiz[x];
    }
    std::erase_if(open, [](const OpenRow& row) { return row.next == row.weights.size(); });
  }
  out.pixels.resize(size_t(kThumbnailWidth) * kThumbnailHeight);
  for (size_t i = 0; i < sums.size(); ++i) {
    double v = std::round(sums[i]);
    out.pixels[i] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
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
