// The PDF settings of the engine configuration, copied into every writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/pdf_profiles.h"
#include "pdf/writer/dpm.h"

namespace miraloten::pdf {

using core::PdfProfile;
using core::PdfVersion;

// The output intent of print and archive profiles.
struct OutputIntentSettings {
  std::vector<uint8_t> icc_profile;
  std::string identifier;
  std::optional<std::string> info;
  uint8_t n_components = 0;  // 1, 3 or 4
};

// A PDF/VT job: records in order, each holding its documents in order.
struct PdfVtDocument {
  std::string id;
  DpmDictionary metadata;
};
struct PdfVtRecord {
  std::string id;
  std::vector<PdfVtDocument> documents;
  DpmDictionary metadata;
};
struct PdfVtJob {
  std::string id;
  std::vector<PdfVtRecord> records;
  DpmDictionary metadata;
};

enum class OutputColorSpace : uint8_t { Srgb, Cmyk };

struct PdfWriterOptions {
  std::optional<OutputIntentSettings> output_intent;
  std::optional<std::string> lang;
  std::optional<std::string> title;
  // Already normalised "YYYY-MM-DDTHH:MM:SSZ"; absent means the epoch.
  std::optional<std::string> document_timestamp;
  std::optional<PdfVtJob> pdf_vt_job;
  bool compress_streams = true;
  uint64_t compress_threshold = 0;  // shorter streams are never deflated
  bool compact_compression = false;
  bool glyph_fonts = false;
  bool text_shaping = true;               // shaped TJ arrays for glyph-encoded fonts
  bool share_identical_resources = false;  // images and forms of equal content share one object
  OutputColorSpace color_space = OutputColorSpace::Srgb;
  PdfVersion version = PdfVersion::V1_7;
  PdfProfile profile = PdfProfile::None;
};

}  // namespace miraloten::pdf
