// The PDF conformance profiles the system knows: their code names, the texts
// that name them and the properties a caller needs before choosing one. The
// table order is the catalog order and decides matching.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace miraloten::core {

enum class PdfProfile : uint8_t {
  None,
  Pdfa1a,
  Pdfa1b,
  Pdfa2a,
  Pdfa2b,
  Pdfa2u,
  Pdfa3a,
  Pdfa3b,
  Pdfa3u,
  Pdfa4,
  Pdfa4e,
  Pdfa4f,
  Pdfx4,
  Pdfua1,
  Pdfua2,
  Pdfvt1,
  Wtpdf1r,
  Wtpdf1a,
  Tagged,
};

// The output version: "1.6", "1.7" (the engine's default) or "2.0".
enum class PdfVersion : uint8_t { V1_6, V1_7, V2_0 };

// "1.6", "1.7" or "2.0".
std::string_view pdf_version_text(PdfVersion version);

struct PdfProfileInfo {
  PdfProfile profile;
  std::string_view name;
  std::span<const std::string_view> aliases;  // the code name first
  bool emits_tagged_structure;
  bool requires_output_intent;
  bool requires_embedded_fonts;
  bool uses_pdfx_page_boxes;  // also: document title and timestamp required
  std::string_view default_pdf_version;
  bool fixed_bindings_supported;
  // The version every output of the profile is written with, whatever the
  // configured one; none keeps the configured version.
  std::optional<PdfVersion> forced_version;
};

// All nineteen profiles in catalog order.
std::span<const PdfProfileInfo> pdf_profile_table();
const PdfProfileInfo& pdf_profile_info(PdfProfile profile);

// The version an output under `profile` is written with: the forced one
// when the profile has it; PDF/A-1 to PDF/A-3 (which cannot claim a 2.0
// file) cap a configured 2.0 at 1.7; else the configured version.
PdfVersion output_pdf_version(PdfProfile profile, PdfVersion configured);

struct PdfProfileError {
  std::string text;  // as the caller gave it
  std::string to_string() const;
};

// Trimmed, ASCII-folded, then matched against the accepted names in table
// order; an empty text selects none.
Result<PdfProfile, PdfProfileError> match_pdf_profile(std::string_view text);

// "Invalid pdf_profile: {}. Expected one of: none, pdfa1a, ..."
std::string pdf_profile_keywords(std::string_view text);

}  // namespace miraloten::core
