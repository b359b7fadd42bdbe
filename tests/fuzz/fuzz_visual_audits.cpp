// Hostile PNG and JPEG bytes through both visual audits: the contrast seed
// and the sparse-page pair give a result or a decode error, never a crash,
// and their figures stay within their ranges.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "a11y/visual_audits.h"
#include "codec/checksum.h"
#include "codec/sniff.h"
#include "fuzz_target.h"

namespace fuzz_visual_audits {

using namespace miraloten;

namespace {

// A copy with every whole PNG chunk's CRC recomputed, so that mutations
// reach the decoder's later checks.
std::vector<uint8_t> with_crcs_repaired(const uint8_t* data, size_t size) {
  std::vector<uint8_t> d(data, data + size);
  size_t p = 8;
  while (p + 12 <= d.size()) {
    uint64_t len = uint64_t(d[p]) << 24 | d[p + 1] << 16 | d[p + 2] << 8 | d[p + 3];
    if (p + 12 + len > d.size()) break;
    uint32_t crc = codec::crc32(std::span<const uint8_t>(d.data() + p + 4, len + 4));
    for (int i = 0; i < 4; ++i) d[p + 8 + len + i] = uint8_t(crc >> (24 - 8 * i));
    p += 12 + len;
  }
  return d;
}

void check(std::span<const uint8_t> in) {
  // Keep runs fast: the decoders allocate the full image once the headers check out.
  auto size = codec::probe_image_size(in);
  if (size.ok() && uint64_t(size->first) * size->second > (uint64_t(1) << 22)) return;

  auto seed = a11y::contrast_seed_from_image_bytes(in);
  if (seed.ok()) {
    const a11y::ContrastSeed& s = *seed;
    if (s.opaque_pixel_count > uint64_t(s.width) * s.height || s.ink_pixel_count > s.opaque_pixel_count) std::abort();
    if (!(s.background_luminance >= 0.0 && s.background_luminance <= 1.0)) std::abort();
    if (s.estimated_contrast_ratio.has_value() != s.foreground_luminance.has_value()) std::abort();
    if (s.estimated_contrast_ratio && !(*s.estimated_contrast_ratio >= 1.0 && *s.estimated_contrast_ratio <= 21.0 + 1e-9))
      std::abort();
  }

  auto gray = a11y::decode_preview_gray_bytes(in);
  if (gray.ok() != seed.ok()) std::abort();
  if (!gray.ok()) return;
  codec::GrayImage blank{std::vector<uint8_t>(size_t(codec::kThumbnailWidth) * codec::kThumbnailHeight, 255),
                         codec::kThumbnailWidth, codec::kThumbnailHeight};
  for (const auto& pair : {a11y::compare_sparse_page_pair(*gray, blank), a11y::compare_sparse_page_pair(*gray, *gray)}) {
    if (pair.source_header_occupied_cells > 36 || pair.missing_header_cell_count > pair.source_header_occupied_cells)
      std::abort();
    if (!(pair.source_ink_ratio >= 0.0 && pair.source_ink_ratio <= 1.0)) std::abort();
    if (pair.header_omission_ratio < 0.0 || pair.header_omission_ratio > 1.0) std::abort();
  }
  if (a11y::compare_sparse_page_pair(*gray, *gray).missing_header_cell_count != 0) std::abort();
}

}  // namespace

MIRALOTEN_FUZZ_TARGET(visual_audits, data, size) {
  check(std::span<const uint8_t>(data, size));
  if (size >= 8 && data[0] == 0x89) {
    std::vector<uint8_t> repaired = with_crcs_repaired(data, size);
    check(repaired);
  }
  return 0;
}

}  // namespace fuzz_visual_audits
