/*
 * Holds one constant table of conformance profiles and answers lookups on it: by enum value, by
 * user text, and for the version a file is written with. Text goes through match_pdf_profile,
 * which yields a PdfProfile or an error that prints the accepted names; the enum value then
 * indexes the table directly. The table and its alias arrays are compile-time constants, so there
 * is no setup step, and the spans and references handed out stay valid for the whole run.
 */
#include "core/pdf_profiles.h"

#include "core/text_tools.h"

namespace miraloten::core {
namespace {

using sv = std::string_view;

constexpr sv kNone[] = {"none"};
constexpr sv kPdfa1a[] = {"pdfa1a", "pdfa-1a", "pdfa_1a", "pdf/a-1a", "pdf/a1a"};
constexpr sv kPdfa1b[] = {"pdfa1b", "pdfa-1b", "pdfa_1b", "pdf/a-1b", "pdf/a1b"};
constexpr sv kPdfa2a[] = {"pdfa2a", "pdfa-2a", "pdfa_2a", "pdf/a-2a", "pdf/a2a"};
// The bare family names "a", "pdfa" and "pdf/a" select this profile. Aliases must be lower case,
// because input is folded before an exact comparison.
constexpr sv kPdfa2b[] = {"pdfa2b", "pdfa-2b", "pdfa_2b", "pdf/a-2b", "pdf/a2b", "a", "pdfa", "pdf/a"};
constexpr sv kPdfa2u[] = {"pdfa2u", "pdfa-2u", "pdfa_2u", "pdf/a-2u", "pdf/a2u"};
constexpr sv kPdfa3a[] = {"pdfa3a", "pdfa-3a", "pdfa_3a", "pdf/a-3a", "pdf/a3a"};
constexpr sv kPdfa3b[] = {"pdfa3b", "pdfa-3b", "pdfa_3b", "pdf/a-3b", "pdf/a3b"};
constexpr sv kPdfa3u[] = {"pdfa3u", "pdfa-3u", "pdfa_3u", "pdf/a-3u", "pdf/a3u"};
constexpr sv kPdfa4[] = {"pdfa4", "pdfa-4", "pdfa_4", "pdf/a-4", "pdf/a4"};
constexpr sv kPdfa4e[] = {"pdfa4e", "pdfa-4e", "pdfa_4e", "pdf/a-4e", "pdf/a4e"};
constexpr sv kPdfa4f[] = {"pdfa4f", "pdfa-4f", "pdfa_4f", "pdf/a-4f", "pdf/a4f"};
constexpr sv kPdfx4[] = {"pdfx4", "pdfx-4", "pdfx_4", "pdf/x-4", "pdf/x4"};
constexpr sv kPdfua1[] = {"pdfua1", "pdfua-1", "pdf/ua-1", "ua", "pdfua", "pdf/ua"};
constexpr sv kPdfua2[] = {"pdfua2", "pdfua-2", "pdf/ua-2"};
constexpr sv kPdfvt1[] = {"pdfvt1", "pdfvt-1", "pdf/vt-1", "vt", "pdfvt", "pdf/vt"};
constexpr sv kWtpdf1r[] = {"wtpdf1r", "wtpdf-1r", "wtpdf_1r", "wt1r", "wt-1r"};
constexpr sv kWtpdf1a[] = {"wtpdf1a", "wtpdf-1a", "wtpdf_1a", "wt1a", "wt-1a"};
constexpr sv kTagged[] = {"tagged"};

constexpr bool Y = true;
constexpr bool N = false;
constexpr std::optional<PdfVersion> K = std::nullopt;  // keeps the configured version
constexpr std::optional<PdfVersion> V16 = PdfVersion::V1_6;
constexpr std::optional<PdfVersion> V20 = PdfVersion::V2_0;

// Rows must follow the order of the PdfProfile enumerators, since pdf_profile_info uses the enum
// value as the index. The four flags are tagged structure, output intent, embedded fonts and PDF/X
// page boxes; the one after the version text is fixed bindings, which in every row is the opposite
// of tagged structure. Where a version is forced, the version text names the same one.
constexpr PdfProfileInfo kTable[] = {
    {PdfProfile::None, "none", kNone, N, N, N, N, "1.7", Y, K},
    {PdfProfile::Pdfa1a, "pdfa1a", kPdfa1a, Y, Y, Y, N, "1.7", N, K},
    {PdfProfile::Pdfa1b, "pdfa1b", kPdfa1b, N, Y, Y, N, "1.7", Y, K},
    {PdfProfile::Pdfa2a, "pdfa2a", kPdfa2a, Y, Y, Y, N, "1.7", N, K},
    {PdfProfile::Pdfa2b, "pdfa2b", kPdfa2b, N, Y, Y, N, "1.7", Y, K},
    {PdfProfile::Pdfa2u, "pdfa2u", kPdfa2u, N, Y, Y, N, "1.7", Y, K},
    {PdfProfile::Pdfa3a, "pdfa3a", kPdfa3a, Y, Y, Y, N, "1.7", N, K},
    {PdfProfile::Pdfa3b, "pdfa3b", kPdfa3b, N, Y, Y, N, "1.7", Y, K},
    {PdfProfile::Pdfa3u, "pdfa3u", kPdfa3u, N, Y, Y, N, "1.7", Y, K},
    {PdfProfile::Pdfa4, "pdfa4", kPdfa4, N, Y, Y, N, "2.0", Y, V20},
    {PdfProfile::Pdfa4e, "pdfa4e", kPdfa4e, N, Y, Y, N, "2.0", Y, V20},
    {PdfProfile::Pdfa4f, "pdfa4f", kPdfa4f, N, Y, Y, N, "2.0", Y, V20},
    {PdfProfile::Pdfx4, "pdfx4", kPdfx4, N, Y, Y, Y, "1.6", Y, V16},
    {PdfProfile::Pdfua1, "pdfua1", kPdfua1, Y, N, Y, N, "1.7", N, K},
    {PdfProfile::Pdfua2, "pdfua2", kPdfua2, Y, N, Y, N, "2.0", N, V20},
    {PdfProfile::Pdfvt1, "pdfvt1", kPdfvt1, N, Y, Y, Y, "1.6", Y, V16},
    {PdfProfile::Wtpdf1r, "wtpdf1r", kWtpdf1r, Y, N, Y, N, "2.0", N, V20},
    {PdfProfile::Wtpdf1a, "wtpdf1a", kWtpdf1a, Y, N, Y, N, "2.0", N, V20},
    {PdfProfile::Tagged, "tagged", kTagged, Y, N, N, N, "1.7", N, K},
};

// Checks the number of rows, not their order.
static_assert(std::size(kTable) == 19);

}  // namespace

std::span<const PdfProfileInfo> pdf_profile_table() { return kTable; }

const PdfProfileInfo& pdf_profile_info(PdfProfile profile) { return kTable[static_cast<size_t>(profile)]; }

std::string_view pdf_version_text(PdfVersion version) {
  switch (version) {
    case PdfVersion::V1_6: return "1.6";
    case PdfVersion::V1_7: return "1.7";
    case PdfVersion::V2_0: return "2.0";
  }
  // Reached only by a value that is none of the enumerators.
  return "1.7";
}

PdfVersion output_pdf_version(PdfProfile profile, PdfVersion configured) {
  const PdfProfileInfo& info = pdf_profile_info(profile);
  // A forced version wins over the configured one even when it is lower: Pdfx4 with 2.0 configured
  // gives 1.6.
  if (info.forced_version) return *info.forced_version;
  // The range test relies on Pdfa1a to Pdfa3u standing together in the enum. Only 2.0 is lowered:
  // Pdfa2b turns 2.0 into 1.7 but leaves 1.6 alone.
  bool pdfa_1_to_3 = profile >= PdfProfile::Pdfa1a && profile <= PdfProfile::Pdfa3u;
  if (pdfa_1_to_3 && configured == PdfVersion::V2_0) return PdfVersion::V1_7;
  return configured;
}

std::string PdfProfileError::to_string() const { return pdf_profile_keywords(text); }

Result<PdfProfile, PdfProfileError> match_pdf_profile(std::string_view text) {
  std::string_view trimmed = trim_unicode_whitespace(text);
  // Text of white space alone also ends here and counts as no profile, not as an error.
  if (trimmed.empty()) return PdfProfile::None;
  // For example, " PDF/A-2B " becomes "pdf/a-2b" and matches Pdfa2b.
  std::string folded = fold_ascii_lower(trimmed);
  for (const auto& row : kTable)
    for (std::string_view alias : row.aliases)
      if (alias == folded) return row.profile;
  // The error carries the text untrimmed and unfolded, so the message shows what was passed in.
  return err(PdfProfileError{std::string(text)});
}

std::string pdf_profile_keywords(std::string_view text) {
  std::string out = "Invalid pdf_profile: ";
  out.append(text);
  out += ". Expected one of: ";
  // Lists the code names only, not the aliases, and takes them from the table, so a new row shows
  // up here by itself.
  for (size_t i = 0; i < std::size(kTable); ++i) {
    if (i) out += ", ";
    out.append(kTable[i].name);
  }
  return out;
}

}  // namespace miraloten::core
