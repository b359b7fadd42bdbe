// The two visual audits of rendered page images: the render-based contrast
// seed (background and dark-ink luminance of one preview, graded against
// 4.5:1) and the sparse-page visual pair (is the header cluster of a sparse
// source page still in the render). Both read PNG or JPEG files and keep no
// state; memory stays near that of the decoded image.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "codec/image.h"
#include "codec/raster_sampling.h"
#include "core/op_value.h"
#include "core/result.h"

namespace miraloten::a11y {

struct ContrastSeed {
  std::optional<double> foreground_luminance;      // only with an estimate
  std::optional<double> estimated_contrast_ratio;  // only with an estimate
  std::string message;
  std::string verdict;     // "pass", "warn" or "manual_needed"
  std::string confidence;  // "medium" with an estimate, "low" without
  uint64_t opaque_pixel_count = 0;
  uint64_t ink_pixel_count = 0;
  double background_luminance = 0.0;
  uint32_t width = 0;
  uint32_t height = 0;
};
using ContrastRenderSeed = ContrastSeed;

// Relative luminance of an 8-bit sRGB colour.
double relative_luminance(uint8_t r, uint8_t g, uint8_t b);

// Errors: "failed to open render preview PNG: {os text}",
// "failed to decode render preview image: {decoder text}".
Result<ContrastSeed> contrast_seed_from_png(const std::string& path);
Result<ContrastSeed> contrast_seed_from_image_bytes(std::span<const uint8_t> bytes);
ContrastSeed contrast_seed_from_image(const codec::DecodedImage& image);

// "audit_contrast_render_png": the "miraloten.contrast.render_seed.v1" dict.
core::OpValue contrast_seed_to_dict(const ContrastSeed& seed);
Result<core::OpValue> audit_contrast_render_png(const std::string& path);

struct SparsePagePair {
  bool sparse_source_page = false;
  bool header_omission_detected = false;
  double source_ink_ratio = 0, render_ink_ratio = 0;
  double source_header_ink_ratio = 0, render_header_ink_ratio = 0;
  uint32_t source_header_occupied_cells = 0, render_header_occupied_cells = 0;
  uint32_t missing_header_cell_count = 0;
  double header_omission_ratio = 0;
  std::string verdict, confidence, message;
};

// The preview as 8-bit gray ((299 R + 587 G + 114 B + 500) / 1000, alpha
// ignored). Errors: "failed to open preview PNG: {}", "failed to decode
// preview image: {}".
Result<codec::GrayImage> decode_preview_gray(const std::string& path);
Result<codec::GrayImage> decode_preview_gray_bytes(std::span<const uint8_t> bytes);
// Compares two gray previews of any size (each brought to 240 x 320).
SparsePagePair compare_sparse_page_pair(const codec::GrayImage& source, const codec::GrayImage& render);
// "audit_sparse_page_visual_pair": the "miraloten.visual.sparse_page_pair.v1" dict.
Result<core::OpValue> audit_sparse_page_visual_pair(const std::string& source_path, const std::string& render_path);

}  // namespace miraloten::a11y
