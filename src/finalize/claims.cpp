#include "finalize/claims.h"

#include <string.h>

#include <algorithm>
#include <array>

#include "core/text_tools.h"
#include "finalize/pdf_vt_parts.h"
#include "finalize/print_contract.h"

namespace miraloten::finalize {

using pdfread::ByteView;
using pdfread::Dictionary;
using pdfread::PdfObject;

namespace {

size_t find_bytes(std::string_view haystack, std::string_view needle, size_t from = 0) {
  if (from > haystack.size() || haystack.size() - from < needle.size()) return std::string_view::npos;
  // The C library's search is vectorised; the texts searched are short.
  const void* hit = memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
  return hit ? static_cast<size_t>(static_cast<const char*>(hit) - haystack.data()) : std::string_view::npos;
}

bool has_bytes(std::string_view haystack, std::string_view needle) {
  return find_bytes(haystack, needle) != std::string_view::npos;
}

uint64_t count_bytes(std::string_view haystack, std::string_view needle) {
  uint64_t count = 0;
  for (size_t at = find_bytes(haystack, needle); at != std::string_view::npos;
       at = find_bytes(haystack, needle, at + needle.size()))
    ++count;
  return count;
}

// Which of the texts `stem` + tail occur in the bytes, for all tails at
// once: one scan for the stem, each occurrence compared with every tail.
// Returns whether the stem occurs at all.
template <size_t N>
bool find_tails(std::string_view haystack, std::string_view stem, const std::array<std::string_view, N>& tails,
                std::array<bool, N>& found) {
  found.fill(false);
  bool any = false;
  for (size_t at = find_bytes(haystack, stem); at != std::string_view::npos; at = find_bytes(haystack, stem, at + 1)) {
    any = true;
    std::string_view rest = haystack.substr(at + stem.size());
    for (size_t k = 0; k < N; ++k) found[k] = found[k] || rest.starts_with(tails[k]);
  }
  return any;
}

bool claimed(const std::vector<std::string>& claims, std::string_view code) {
  return std::find(claims.begin(), claims.end(), code) != claims.end();
}

bool any_claimed(const std::vector<std::string>& claims, std::initializer_list<std::string_view> codes) {
  for (std::string_view code : codes)
    if (claimed(claims, code)) return true;
  return false;
}

bool is_nonempty_string_entry(const Dictionary& dict, std::string_view key) {
  return pdfread::pdf_result_is_nonempty_string(pdfread::pdf_dict_require(dict, key));
}

// The XObject reuse hints of a PDF/VT file, over every object in id order.
bool reuse_hints_valid(const pdfread::PdfDocument& document, PdfProfileIdentification& out) {
  static constexpr std::string_view kScopes[] = {"File", "Global", "Stream", "Record", "Unknown", "SingleUse"};
  static constexpr std::string_view kIntents[] = {"Saturation", "Perceptual", "RelativeColorimetric",
                                                  "AbsoluteColorimetric"};
  bool valid = true;
  for (const auto& [id, object] : document.objects) {
    const pdfread::PdfStream* stream = object.as_stream();
    if (!stream) continue;
    const Dictionary& dict = stream->dict;
    const PdfObject* type = dict.get("Type");
    if (!type || !type->is_name("XObject")) continue;
    if (const PdfObject* scope = dict.get("GTS_Scope")) {
      ++out.pdfvt_reuse_hint_count;
      const pdfread::PdfName* name = scope->as_name();
      bool ok = name && std::find(std::begin(kScopes), std::end(kScopes), name->bytes) != std::end(kScopes);
      if (ok && (name->bytes == "Global" || name->bytes == "Stream")) ok = is_nonempty_string_entry(dict, "GTS_Env");
      if (ok && name->bytes == "Record") ok = out.pdfvt_record_level.has_value();
      if (!ok) valid = false;
    }
    if (const PdfObject* encapsulated = dict.get("GTS_Encapsulated")) {
      if (!encapsulated->as_bool()) {
        valid = false;
      } else if (*encapsulated->as_bool()) {
        ++out.pdfvt_encapsulated_xobject_count;
        const PdfObject* subtype = dict.get("Subtype");
        if (subtype && subtype->is_name("Image")) {
          const PdfObject* intent = dict.get("Intent");
          const PdfObject* mask = dict.get("ImageMask");
          bool intent_ok = intent && intent->as_name() &&
                           std::find(std::begin(kIntents), std::end(kIntents), intent->as_name()->bytes) !=
                               std::end(kIntents);
          bool mask_ok = mask && mask->as_bool() && *mask->as_bool();
          if (!intent_ok && !mask_ok) valid = false;
        }
      }
    }
  }
  return valid;
}

}  // namespace

std::optional<std::string> extract_quoted_attribute(ByteView bytes, std::string_view key) {
  std::string_view text = pdfread::as_chars(bytes);
  size_t at = find_bytes(text, key);
  if (at == std::string_view::npos) return std::nullopt;
  size_t open = at + key.size();
  if (open >= text.size()) return std::nullopt;
  char quote = text[open];
  if (quote != '"' && quote != '\'') return std::nullopt;
  size_t close = text.find(quote, open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view value = text.substr(open + 1, close - open - 1);
  if (!core::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

PdfProfileIdentification identify_pdfa_pdfvt(ByteView raw, const pdfread::PdfDocument& document) {
  return identify_pdfa_pdfvt(raw, document, pdfread::collect_pdf_pages(document));
}

PdfProfileIdentification identify_pdfa_pdfvt(ByteView raw, const pdfread::PdfDocument& document,
                                             const pdfread::PageMap& pages) {
  PdfProfileIdentification out;
  check_pdf_vt_parts(document, pages, out);

  const std::string_view text = pdfread::as_chars(raw);
  out.metadata_present = has_bytes(text, "/Metadata");
  out.output_intent_present = has_bytes(text, "/OutputIntents");
  out.struct_tree_root_present = has_bytes(text, "/StructTreeRoot");
  out.mark_info_present = has_bytes(text, "/MarkInfo");
  out.lang_present = has_bytes(text, "/Lang");
  out.embedded_font_count = count_bytes(text, "/FontFile");
  out.embedded_files_present = has_bytes(text, "/EmbeddedFiles");
  out.pdf_declaration_present = has_bytes(text, "<pdfd:declarations>");

  // Claim texts: PDF/A part and conformance (or revision) attributes, both
  // anywhere; PDF/UA parts; the PDF/X-4 element; the PDF/VT attribute; the
  // two WTPDF declaration URIs.
  std::vector<std::string>& claims = out.claims;
  static constexpr std::array<std::string_view, 4> kParts = {"1\"", "2\"", "3\"", "4\""};
  static constexpr std::array<std::string_view, 5> kLevels = {"\"A\"", "\"B\"", "\"U\"", "\"E\"", "\"F\""};
  std::array<bool, 4> part;
  std::array<bool, 5> level;
  find_tails(text, "pdfaid:part=\"", kParts, part);
  const bool conformance_attribute = find_tails(text, "pdfaid:conformance=", kLevels, level);
  const bool revision_2020 = has_bytes(text, "pdfaid:rev=\"2020\"");
  static constexpr std::string_view kPdfaCodes[4][5] = {{"pdfa1a", "pdfa1b", "", "", ""},
                                                       {"pdfa2a", "pdfa2b", "pdfa2u", "", ""},
                                                       {"pdfa3a", "pdfa3b", "pdfa3u", "", ""},
                                                       {"", "", "", "pdfa4e", "pdfa4f"}};
  for (size_t p = 0; p < 4; ++p) {
    if (!part[p]) continue;
    for (size_t l = 0; l < 5; ++l)
      if (level[l] && !kPdfaCodes[p][l].empty()) claims.emplace_back(kPdfaCodes[p][l]);
  }
  if (part[3] && revision_2020 && !conformance_attribute) claims.emplace_back("pdfa4");
  std::array<bool, 2> ua;
  find_tails(text, "pdfuaid:part=\"", std::array<std::string_view, 2>{"1\"", "2\""}, ua);
  if (ua[0]) claims.emplace_back("pdfua1");
  if (ua[1]) claims.emplace_back("pdfua2");
  if (has_bytes(text, "<pdfxid:GTS_PDFXVersion>PDF/X-4</pdfxid:GTS_PDFXVersion>")) claims.emplace_back("pdfx4");
  if (has_bytes(text, "pdfvtid:GTS_PDFVTVersion=\"PDF/VT-1\"")) claims.emplace_back("pdfvt1");
  std::array<bool, 2> wtpdf_claim;
  find_tails(text, kWtpdfDeclarationStem,
             std::array<std::string_view, 2>{kWtpdfReuseDeclaration.substr(kWtpdfDeclarationStem.size()),
                                             kWtpdfAccessibilityDeclaration.substr(kWtpdfDeclarationStem.size())},
             wtpdf_claim);
  if (wtpdf_claim[0]) claims.emplace_back("wtpdf1r");
  if (wtpdf_claim[1]) claims.emplace_back("wtpdf1a");
  if (out.struct_tree_root_present && out.mark_info_present && !any_claimed(claims, {"pdfua1", "pdfua2"}))
    claims.emplace_back("tagged");
  std::sort(claims.begin(), claims.end());
  claims.erase(std::unique(claims.begin(), claims.end()), claims.end());

  std::vector<std::string>& blockers = out.seed_blockers;
  const bool pdfa = std::any_of(claims.begin(), claims.end(), [](const std::string& c) { return c.starts_with("pdfa"); });
  const bool pdfx4 = claimed(claims, "pdfx4");
  const bool pdfvt1 = claimed(claims, "pdfvt1");
  if ((pdfa || pdfx4 || pdfvt1) && !out.output_intent_present) blockers.emplace_back("profile_requires_output_intent");
  if (claimed(claims, "pdfa4f") && !out.embedded_files_present) blockers.emplace_back("pdfa4f_missing_embedded_files");
  if (any_claimed(claims, {"pdfa1a", "pdfa2a", "pdfa3a"})) {
    if (!out.struct_tree_root_present) blockers.emplace_back("pdfa_missing_struct_tree_root");
    if (!out.mark_info_present) blockers.emplace_back("pdfa_missing_mark_info");
    if (!out.lang_present) blockers.emplace_back("pdfa_missing_lang");
  }
  const bool wtpdf = any_claimed(claims, {"wtpdf1r", "wtpdf1a"});
  if (wtpdf || any_claimed(claims, {"pdfua1", "pdfua2"})) {
    if (!out.struct_tree_root_present) blockers.emplace_back("pdfua_missing_struct_tree_root");
    if (!out.mark_info_present) blockers.emplace_back("pdfua_missing_mark_info");
    if (!out.lang_present) blockers.emplace_back("pdfua_missing_lang");
  }
  if (wtpdf && !out.pdf_declaration_present) blockers.emplace_back("wtpdf_missing_pdf_declaration");

  if (pdfx4 || pdfvt1) {
    PrintContractFindings contract = inspect_pdf_conformance(document, pages, pdfvt1);
    out.pdfx_contract_valid = contract.findings.empty();
    for (std::string& code : contract.findings) blockers.push_back(std::move(code));
    out.document_timestamp = std::move(contract.xmp_modify_date);
  }
  if (pdfvt1) {
    const bool hints_valid = reuse_hints_valid(document, out);
    out.pdfvt_reuse_hints_valid = hints_valid;
    if (!hints_valid) blockers.emplace_back("pdfvt_invalid_reuse_hint");

    std::optional<pdfread::Bytes> metadata = read_metadata_stream(document);
    ByteView packet = metadata ? ByteView(*metadata) : ByteView();
    std::optional<std::string> vt_date = extract_quoted_attribute(packet, "pdfvtid:GTS_PDFVTModDate=");
    std::optional<std::string> xmp_date = extract_quoted_attribute(packet, "xmp:ModifyDate=");
    const bool dates_match = vt_date && xmp_date && *vt_date == *xmp_date;
    out.pdfvt_mod_date_matches_xmp = dates_match;
    if (!dates_match) blockers.emplace_back("pdfvt_mod_date_mismatch");

    const std::pair<bool, std::string_view> part_flags[] = {
        {out.dpart_root_present, "pdfvt_missing_dpart_root"},
        {out.dpart_present, "pdfvt_missing_dpart"},
        {out.page_dpart_present, "pdfvt_missing_page_dpart"},
        {out.pdfvt_dpart_root_node_valid, "pdfvt_invalid_dpart_root_node"},
        {out.pdfvt_dpart_parent_valid, "pdfvt_invalid_dpart_parent"},
        {out.pdfvt_dpart_node_name_list_valid, "pdfvt_invalid_dpart_node_name_list"},
        {out.pdfvt_dpart_leaf_valid, "pdfvt_invalid_dpart_leaf"},
        {out.pdfvt_dpart_page_range_valid, "pdfvt_invalid_dpart_page_range"},
        {out.pdfvt_dpart_graph_valid, "pdfvt_invalid_dpart_graph"},
    };
    for (const auto& [flag, code] : part_flags)
      if (!flag) blockers.emplace_back(code);
  }
  return out;
}

}  // namespace miraloten::finalize
