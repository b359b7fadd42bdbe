/*
 * Grades rendered page images in two independent ways and turns each result into a dict with a
 * fixed key order. The contrast path decodes a preview to RGBA, takes a high luminance percentile
 * as background, counts the pixels clearly darker than it as ink, and compares a low percentile of
 * that ink with the background. The sparse-page path turns two previews into gray, brings both to
 * thumbnail size, and compares ink shares and occupied header cells. Read and decode failures come
 * back as errors, while an image that gives too little to judge still gets a verdict.
 */
#include "a11y/visual_audits.h"
#include "core/os_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "codec/sniff.h"
#include "core/read_file.h"

namespace miraloten::a11y {

using core::OpValue;

namespace {

// The errno of a failure, for the caller's message.
Result<std::vector<uint8_t>, int> read_preview_file(const std::string& path) {
  auto read = core::read_whole_file<std::vector<uint8_t>>(path);
  if (!read.ok()) return err(read.error().code);
  return std::move(read).value();
}

// ---- contrast seed ----

struct LinearTable {
  // Linear value of each 8-bit sRGB channel value, so the power function runs 256 times and not
  // per pixel. The straight segment covers 0 to 10 (10 / 255 = 0.0392); 11 (0.0431) is the first
  // value on the power curve.
  std::array<double, 256> lin;
  LinearTable() {
    for (int c = 0; c < 256; ++c) {
      double v = double(c) / 255.0;
      lin[size_t(c)] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    }
  }
  // The weights add up to 1, so black gives 0 and white about 1. The result is never negative,
  // which LuminanceSelect needs for ordering by bit pattern.
  double luminance(const uint8_t* p) const { return 0.2126 * lin[p[0]] + 0.7152 * lin[p[1]] + 0.0722 * lin[p[2]]; }
};

const LinearTable& linear_table() {
  // Built on the first call; the language makes this initialization happen once even with several
  // threads.
  static const LinearTable table;
  return table;
}

// Index of a percentile in an ascending list of n values: the value at
// min(n - 1, round((n - 1) * fraction)), rounding half away from zero.
uint64_t percentile_index(uint64_t n, double fraction) {
  // Needs n of at least 1, as n - 1 would wrap on 0; the callers return early without opaque
  // pixels or with fewer than 32 ink pixels. For n = 32 and 0.05, 1.55 rounds to index 2.
  double at = std::round(double(n - 1) * fraction);
  uint64_t index = uint64_t(at);
  return std::min(n - 1, index);
}

// The k-th smallest (0-based) luminance among the pixels `accept` takes,
// found without a list of all of them: luminances are non-negative, so their
// bit patterns order like the values; each pass counts one 16-bit digit of
// the pattern among the pixels that match the digits found so far. Once the
// chosen bucket is small its values are gathered and selected directly.
class LuminanceSelect {
 public:
  // The image is held by reference and must outlive this object. The three tables of 65536 entries
  // are allocated once and refilled for each pass.
  explicit LuminanceSelect(const codec::DecodedImage& image)
      : image_(image), counts_(1u << 16), lowest_(1u << 16), highest_(1u << 16) {}

  template <class Accept>
  double kth(uint64_t k, Accept accept) {
    // k must be below the number of non-transparent pixels that accept takes, or the bucket walk
    // runs off the end of counts_. accept must also answer the same for a luminance in each pass,
    // because the pixels are scanned again every time.
    const LinearTable& table = linear_table();
    const uint8_t* pixels = image_.pixels.data();
    const size_t count = size_t(image_.width) * image_.height;
    uint64_t prefix = 0;
    for (int shift = 48; shift >= 0; shift -= 16) {
      // The first pass has no digits fixed yet and needs a mask of 0; the general formula would
      // shift by 64, which is undefined. At shift 32 the mask keeps the top 16 bits.
      const uint64_t high_mask = shift == 48 ? 0 : ~uint64_t(0) << (shift + 16);
      std::fill(counts_.begin(), counts_.end(), 0);
      std::fill(lowest_.begin(), lowest_.end(), UINT64_MAX);
      std::fill(highest_.begin(), highest_.end(), 0);
      for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = pixels + 4 * i;
        if (p[3] == 0) continue;
        double lum = table.luminance(p);
        if (!accept(lum)) continue;
        uint64_t key = std::bit_cast<uint64_t>(lum);
        if ((key & high_mask) != prefix) continue;
        const size_t bucket = (key >> shift) & 0xFFFF;
        ++counts_[bucket];
        lowest_[bucket] = std::min(lowest_[bucket], key);
        highest_[bucket] = std::max(highest_[bucket], key);
      }
      // Skips whole buckets and lowers k by their sizes, so k ends as the rank inside the chosen
      // bucket. With counts 3, 0, 5 and k = 4, it stops at digit 2 with k = 1.
      uint64_t digit = 0;
      while (k >= counts_[digit]) k -= counts_[digit++];
      // A bucket of one value (the white of a page) is the answer at once.
      if (lowest_[digit] == highest_[digit]) return std::bit_cast<double>(lowest_[digit]);
      prefix |= digit << shift;
      if (shift > 0 && counts_[digit] <= kGatherLimit) {
        // Same selection as the counting pass, now including the digit just found, so exactly
        // counts_[digit] values are gathered.
        const uint64_t mask = ~uint64_t(0) << shift;
        std::vector<double> values;
        values.reserve(counts_[digit]);
        for (size_t i = 0; i < count; ++i) {
          const uint8_t* p = pixels + 4 * i;
          if (p[3] == 0) continue;
          double lum = table.luminance(p);
          if (accept(lum) && (std::bit_cast<uint64_t>(lum) & mask) == prefix) values.push_back(lum);
        }
        // k is already relative to this bucket, and nth_element puts that rank in place without
        // sorting the rest.
        std::nth_element(values.begin(), values.begin() + k, values.end());
        return values[k];
      }
    }
    return std::bit_cast<double>(prefix);
  }

 private:
  // Caps the gathered list at 65536 doubles, 512 KiB, whatever the image size.
  static constexpr uint64_t kGatherLimit = 1u << 16;
  const codec::DecodedImage& image_;
  std::vector<uint64_t> counts_;
  std::vector<uint64_t> lowest_, highest_;  // least and greatest key per bucket
};

std::string format_ratio(double ratio) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", ratio);
  return text;
}

// ---- sparse-page pair ----

constexpr uint32_t kHeaderBandRows = 58;
// The leading entries of the ink grid that count as header.
constexpr size_t kHeaderCells = 36;
// Strict limit: gray 244 is ink, 245 is paper.
constexpr uint8_t kInkBelow = 245;

struct InkCounts {
  uint64_t all = 0, header = 0;
  uint32_t header_cells = 0;
  std::vector<uint8_t> grid;
};

InkCounts count_ink(const codec::GrayImage& thumb) {
  InkCounts c;
  // Pixels are stored row by row, so the header band is simply the first 58 * width of them, 13920
  // at a width of 240.
  const size_t band_end = size_t(kHeaderBandRows) * thumb.width;
  for (size_t i = 0; i < thumb.pixels.size(); ++i) {
    bool ink = thumb.pixels[i] < kInkBelow;
    c.all += ink;
    if (i < band_end) c.header += ink;
  }
  c.grid = codec::page_ink_grid(thumb);
  // Adding the entries gives a number of cells only while the grid marks an occupied cell with 1
  // and an empty one with 0.
  for (size_t i = 0; i < kHeaderCells && i < c.grid.size(); ++i) c.header_cells += c.grid[i];
  return c;
}

codec::GrayImage working_image(const codec::GrayImage& gray) {
  // An image already at thumbnail size passes through unchanged, so reducing a preview early and
  // handing it to compare_sparse_page_pair does not sample it twice.
  if (gray.width == codec::kThumbnailWidth && gray.height == codec::kThumbnailHeight) return gray;
  return codec::sample_page_thumbnail(gray);
}

}  // namespace

double relative_luminance(uint8_t r, uint8_t g, uint8_t b) {
  const uint8_t p[3] = {r, g, b};
  return linear_table().luminance(p);
}

ContrastSeed contrast_seed_from_image(const codec::DecodedImage& image) {
  ContrastSeed seed;
  seed.width = image.width;
  seed.height = image.height;
  const size_t count = std::min(size_t(image.width) * image.height, image.pixels.size() / 4);
  uint64_t opaque = 0;
  for (size_t i = 0; i < count; ++i) opaque += image.pixels[4 * i + 3] != 0;
  seed.opaque_pixel_count = opaque;
  // Ends the estimate without a ratio: foreground and ratio stay unset, while counts and
  // background found so far are kept in the returned copy.
  auto manual = [&](const char* message) {
    seed.verdict = "manual_needed";
    seed.confidence = "low";
    seed.message = message;
    return seed;
  };
  if (opaque == 0) return manual("Render preview PNG has no opaque pixels; contrast could not be estimated.");

  LuminanceSelect select(image);
  // A high percentile instead of the maximum keeps a few brighter pixels from setting the
  // background. With 1000 opaque pixels the index is 979, so 20 values may lie above it.
  const double background = select.kth(percentile_index(opaque, 0.98), [](double) { return true; });
  seed.background_luminance = background;
  // Ink must be clearly darker than the background: below 0.98 on a white page, below 0.45 on a
  // background of 0.5. On a background of 0.05 or less the bound is not above 0, no pixel
  // qualifies, and the verdict becomes manual_needed.
  const double bound = background > 0.9 ? background - 0.02 : background - 0.05;
  uint64_t ink = 0;
  const LinearTable& table = linear_table();
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = image.pixels.data() + 4 * i;
    // This test must match the one used for the foreground below, since ink serves there as the
    // size of the ranked set.
    if (p[3] != 0 && table.luminance(p) < bound) ++ink;
  }
  seed.ink_pixel_count = ink;
  // Up to 320000 opaque pixels the floor of 32 decides; above that the share does, so a million
  // opaque pixels need 100 ink pixels.
  if (ink < 32 || double(ink) / double(opaque) < 0.0001)
    return manual("Insufficient foreground signal in render preview PNG for contrast estimation.");

  // The dark end of the ink stands for the text colour, so lighter pixels such as smoothed glyph
  // edges weigh little.
  const double foreground = select.kth(percentile_index(ink, 0.05), [bound](double lum) { return lum < bound; });
  // The 0.05 terms keep the divisor above zero; black on white gives 1.05 / 0.05 = 21.
  const double ratio = (std::max(foreground, background) + 0.05) / (std::min(foreground, background) + 0.05);
  seed.foreground_luminance = foreground;
  seed.estimated_contrast_ratio = ratio;
  seed.confidence = "medium";
  // The unrounded ratio is graded, so 4.496 is a warn although the message prints 4.50.
  if (ratio >= 4.5) {
    seed.verdict = "pass";
    seed.message = "Render-based contrast seed estimate is " + format_ratio(ratio) + ":1 (>= 4.5:1).";
  } else {
    seed.verdict = "warn";
    seed.message = "Render-based contrast seed estimate is " + format_ratio(ratio) +
                   ":1 (< 4.5:1); manual confirmation required.";
  }
  return seed;
}

Result<ContrastSeed> contrast_seed_from_image_bytes(std::span<const uint8_t> bytes) {
  auto image = codec::sniff_image(bytes);
  if (!image.ok()) return err(Error{"failed to decode render preview image: " + image.error().message});
  return contrast_seed_from_image(*image);
}

Result<ContrastSeed> contrast_seed_from_png(const std::string& path) {
  auto bytes = read_preview_file(path);
  if (!bytes.ok()) return err(Error{"failed to open render preview PNG: " + core::os_error_text(bytes.error())});
  return contrast_seed_from_image_bytes(*bytes);
}

OpValue contrast_seed_to_dict(const ContrastSeed& seed) {
  OpValue::Dict dict;
  dict.push_back({"schema", "miraloten.contrast.render_seed.v1"});
  dict.push_back({"width", seed.width});
  dict.push_back({"height", seed.height});
  dict.push_back({"opaque_pixel_count", seed.opaque_pixel_count});
  dict.push_back({"ink_pixel_count", seed.ink_pixel_count});
  dict.push_back({"background_luminance", seed.background_luminance});
  dict.push_back({"foreground_luminance", seed.foreground_luminance});
  dict.push_back({"estimated_contrast_ratio", seed.estimated_contrast_ratio});
  dict.push_back({"verdict", seed.verdict});
  dict.push_back({"confidence", seed.confidence});
  dict.push_back({"message", seed.message});
  return dict;
}

Result<OpValue> audit_contrast_render_png(const std::string& path) {
  // Only read and decode failures are errors here; an image without enough signal is a normal dict
  // with verdict manual_needed.
  MQ_TRY(ContrastSeed seed, contrast_seed_from_png(path));
  return contrast_seed_to_dict(seed);
}

Result<codec::GrayImage> decode_preview_gray_bytes(std::span<const uint8_t> bytes) {
  auto decoded = codec::sniff_image(bytes);
  if (!decoded.ok()) return err(Error{"failed to decode preview image: " + decoded.error().message});
  codec::GrayImage gray;
  gray.width = decoded->width;
  gray.height = decoded->height;
  const std::vector<uint8_t>& rgba = decoded->pixels;
  // Capped by the decoded data so that the loop does not read past it.
  const size_t count = std::min(size_t(gray.width) * gray.height, rgba.size() / 4);
  gray.pixels.resize(count);
  const uint8_t* __restrict in = rgba.data();
  uint8_t* __restrict out = gray.pixels.data();
  // The weights add up to 1000, so white gives 255 and the result always fits a byte; the added
  // 500 rounds to nearest. Pure red gives 76745 / 1000 = 76.
  for (size_t i = 0; i < count; ++i)
    out[i] = uint8_t((299u * in[4 * i] + 587u * in[4 * i + 1] + 114u * in[4 * i + 2] + 500u) / 1000u);
  return gray;
}

Result<codec::GrayImage> decode_preview_gray(const std::string& path) {
  auto bytes = read_preview_file(path);
  if (!bytes.ok()) return err(Error{"failed to open preview PNG: " + core::os_error_text(bytes.error())});
  return decode_preview_gray_bytes(*bytes);
}

SparsePagePair compare_sparse_page_pair(const codec::GrayImage& source, const codec::GrayImage& render) {
  const InkCounts s = count_ink(working_image(source));
  const InkCounts r = count_ink(working_image(render));
  // Fixed divisors are valid because working_image brings both inputs to this size first.
  constexpr double kPixels = double(codec::kThumbnailWidth) * codec::kThumbnailHeight;
  constexpr double kBandPixels = double(kHeaderBandRows) * codec::kThumbnailWidth;
  SparsePagePair out;
  out.source_ink_ratio = double(s.all) / kPixels;
  out.render_ink_ratio = double(r.all) / kPixels;
  out.source_header_ink_ratio = double(s.header) / kBandPixels;
  out.render_header_ink_ratio = double(r.header) / kBandPixels;
  out.source_header_occupied_cells = s.header_cells;
  out.render_header_occupied_cells = r.header_cells;
  uint32_t missing = 0;
  // Counts cells occupied in the source and empty in the render; cells that only the render fills
  // are ignored.
  for (size_t i = 0; i < kHeaderCells && i < s.grid.size() && i < r.grid.size(); ++i)
    missing += s.grid[i] && !r.grid[i];
  out.missing_header_cell_count = missing;
  out.header_omission_ratio = s.header_cells > 0 ? double(missing) / double(s.header_cells) : 0.0;
  // At 240 x 320 this allows up to 9216 ink pixels.
  out.sparse_source_page = out.source_ink_ratio <= 0.12;

  const std::string counts = std::to_string(missing) + " of " + std::to_string(s.header_cells);
  const double L = out.header_omission_ratio;
  // Either enough occupied cells or enough ink will do, so a small dense header of fewer than 4
  // cells can still qualify with 140 ink pixels in the band.
  const bool prominent = s.header_cells >= 4 || out.source_header_ink_ratio >= 0.01;
  // Both parts are needed: 4 of 6 cells is largely gone, but 3 of 3 is not and can reach no more
  // than a warn.
  const bool largely_gone = missing >= 4 && L >= 0.5;
  if (!out.sparse_source_page) {
    out.verdict = "not_applicable";
    out.confidence = "medium";
    out.message = "Source page is not sparse enough for sparse-page header omission diagnostics.";
  } else if (prominent && largely_gone &&
             out.render_header_ink_ratio <= std::max(0.65 * out.source_header_ink_ratio, 0.0025)) {
    // Also requires that the header ink itself dropped: a source ratio of 0.02 allows at most
    // 0.013 in the render. A header that moved to other cells but kept its ink falls through to
    // the warn below. The 0.0025 floor takes over for very faint source headers.
    out.header_omission_detected = true;
    out.verdict = "fail";
    out.confidence = "high";
    out.message = "Sparse-page header omission detected: " + counts + " source header cells are missing in the render.";
  } else if (!prominent) {
    out.verdict = "not_applicable";
    out.confidence = "medium";
    out.message = "Sparse-page source does not contain a prominent header cluster to compare.";
  } else if (L >= 0.3) {
    // 3 of 10 missing cells warn, 2 of 10 pass.
    out.verdict = "warn";
    out.confidence = "medium";
    out.message = "Sparse-page header drift detected: " + counts + " source header cells are missing in the render.";
  } else {
    out.verdict = "pass";
    out.confidence = "medium";
    out.message = "Sparse-page header cluster is materially preserved in the render preview.";
  }
  return out;
}

Result<OpValue> audit_sparse_page_visual_pair(const std::string& source_path, const std::string& render_path) {
  SparsePagePair pair;
  {
    // Each preview is reduced to its working image before the next is read.
    MQ_TRY(codec::GrayImage source, decode_preview_gray(source_path));
    codec::GrayImage source_work = working_image(source);
    // Frees the full-size pixels now; otherwise they would stay in memory beside the decoded
    // render until the block ends.
    source = {};
    MQ_TRY(codec::GrayImage render, decode_preview_gray(render_path));
    pair = compare_sparse_page_pair(source_work, render);
  }
  OpValue::Dict dict;
  dict.push_back({"schema", "miraloten.visual.sparse_page_pair.v1"});
  dict.push_back({"source_preview_png_path", source_path});
  dict.push_back({"render_preview_png_path", render_path});
  // The size at which the pages were compared, not that of the input files.
  dict.push_back({"width", codec::kThumbnailWidth});
  dict.push_back({"height", codec::kThumbnailHeight});
  dict.push_back({"sparse_source_page", pair.sparse_source_page});
  dict.push_back({"header_omission_detected", pair.header_omission_detected});
  dict.push_back({"source_ink_ratio", pair.source_ink_ratio});
  dict.push_back({"render_ink_ratio", pair.render_ink_ratio});
  dict.push_back({"source_header_ink_ratio", pair.source_header_ink_ratio});
  dict.push_back({"render_header_ink_ratio", pair.render_header_ink_ratio});
  dict.push_back({"source_header_occupied_cells", pair.source_header_occupied_cells});
  dict.push_back({"render_header_occupied_cells", pair.render_header_occupied_cells});
  dict.push_back({"missing_header_cell_count", pair.missing_header_cell_count});
  dict.push_back({"header_omission_ratio", pair.header_omission_ratio});
  dict.push_back({"verdict", pair.verdict});
  dict.push_back({"confidence", pair.confidence});
  dict.push_back({"message", pair.message});
  return dict;
}

}  // namespace miraloten::a11y
