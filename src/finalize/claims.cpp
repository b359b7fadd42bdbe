/*
 * Works out which conformance profiles a PDF claims and what visibly stands against them, and
 * returns both with presence flags in one result. One scan over the undecoded bytes gathers the
 * raw facts; these become claim codes, and the claims are then tested against the flags to add
 * blockers. The checks on the parsed document are separate: the part check fills fields of the
 * same result that later steps read, so it runs first, while the print contract, the reuse hints
 * and the date comparison run only for the claims that need them.
 */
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

// The result counts from the start of `haystack`, not from `from`, so a caller can pass the last
// hit plus one to go on.
size_t find_bytes(std::string_view haystack, std::string_view needle, size_t from = 0) {
  // The first test keeps the subtraction in the second from wrapping when `from` lies past the
  // end.
  if (from > haystack.size() || haystack.size() - from < needle.size()) return std::string_view::npos;
  // The C library's search is vectorised; the texts searched are short.
  const void* hit = memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
  return hit ? static_cast<size_t>(static_cast<const char*>(hit) - haystack.data()) : std::string_view::npos;
}

// The texts of the identification in the raw bytes. Each is a plain byte
// search; they are found in two passes, one over "/" for the presence names
// and one over "pdf" for the claim texts, which all hold it at a fixed
// offset, with the very results of one search per text.
struct RawTexts {
  bool metadata = false, output_intents = false, struct_tree_root = false, mark_info = false, lang = false,
       embedded_files = false, declarations = false;
  // Counts places where the name stands in the bytes, not distinct fonts: two descriptors that
  // refer to one font file count as two.
  uint64_t font_files = 0;
  // The index is the part less one, so part 3 sets slot 2; more than one slot may be set.
  std::array<bool, 4> pdfa_part{};   // pdfaid:part="1" to "4"
  // The slots follow the order of `kLevels`, and the columns of `kPdfaCodes` must keep that order
  // too.
  std::array<bool, 5> pdfa_level{};  // pdfaid:conformance="A", "B", "U", "E", "F"
  // Kept apart from the levels because a value that is no known level still rules out the plain
  // "pdfa4" claim.
  bool pdfa_conformance = false;     // pdfaid:conformance= with any value
  bool pdfa_rev_2020 = false;
  std::array<bool, 2> pdfua_part{};
  bool pdfx4 = false, pdfvt1 = false, wtpdf_reuse = false, wtpdf_accessibility = false;
};

RawTexts scan_raw_texts(std::string_view text) {
  RawTexts t;
  for (size_t pos = text.find('/'); pos != std::string_view::npos; pos = text.find('/', pos + 1)) {
    std::string_view rest = text.substr(pos);
    // A slash in the last byte has no second character to switch on, and no further slash can
    // follow it.
    if (rest.size() < 2) break;
    switch (rest[1]) {
      case 'M':
        t.metadata = t.metadata || rest.starts_with("/Metadata");
        t.mark_info = t.mark_info || rest.starts_with("/MarkInfo");
        break;
      case 'O': t.output_intents = t.output_intents || rest.starts_with("/OutputIntents"); break;
      case 'S': t.struct_tree_root = t.struct_tree_root || rest.starts_with("/StructTreeRoot"); break;
      case 'L': t.lang = t.lang || rest.starts_with("/Lang"); break;
      case 'E': t.embedded_files = t.embedded_files || rest.starts_with("/EmbeddedFiles"); break;
      // The prefix also takes in /FontFile2 and /FontFile3, so each kind of embedded font program
      // is counted.
      case 'F': t.font_files += rest.starts_with("/FontFile"); break;
      default: break;
    }
  }
  // A character's place in `kLevels` is its slot in `pdfa_level`: U is at 2, F at 4.
  constexpr std::string_view kPart = "pdfaid:part=\"", kConformance = "pdfaid:conformance=",
                             kUaPart = "pdfuaid:part=\"", kLevels = "ABUEF";
  // The two declarations share the stem and differ only in what follows it, so the tails alone are
  // compared once the stem has matched.
  const size_t stem = kWtpdfDeclarationStem.size();
  const std::string_view reuse = kWtpdfReuseDeclaration.substr(stem);
  const std::string_view accessibility = kWtpdfAccessibilityDeclaration.substr(stem);
  // The character between two double quotes after `prefix`, or 0.
  auto quoted_char = [](std::string_view rest, size_t at) -> char {
    // The closing quote must come right after the one character. For part="12" the byte after 1 is
    // 2, so the result is 0 and no part is set.
    return rest.size() > at + 1 && rest[at + 1] == '"' ? rest[at] : 0;
  };
  for (size_t pos = find_bytes(text, "pdf"); pos != std::string_view::npos; pos = find_bytes(text, "pdf", pos + 1)) {
    std::string_view rest = text.substr(pos);
    // The texts in this chain begin with the "pdf" just found and none is a prefix of another, so
    // one hit can match at most one of them.
    if (rest.starts_with(kPart)) {
      char digit = quoted_char(rest, kPart.size());
      if (digit >= '1' && digit <= '4') t.pdfa_part[size_t(digit - '1')] = true;
    } else if (rest.starts_with(kConformance)) {
      // Set before the value is looked at: a value in single quotes or with an unknown letter
      // counts here but sets no level.
      t.pdfa_conformance = true;
      std::string_view value = rest.substr(kConformance.size());
      // For conformance="B" the value starts at its quote, the character at offset 1 is B, and
      // `kLevels` gives slot 1.
      if (value.starts_with('"')) {
        size_t level = kLevels.find(quoted_char(value, 1));
        if (quoted_char(value, 1) != 0 && level != kLevels.npos) t.pdfa_level[level] = true;
      }
    } else if (rest.starts_with("pdfaid:rev=\"2020\"")) {
      t.pdfa_rev_2020 = true;
    } else if (rest.starts_with(kUaPart)) {
      char digit = quoted_char(rest, kUaPart.size());
      if (digit == '1' || digit == '2') t.pdfua_part[size_t(digit - '1')] = true;
    } else if (rest.starts_with("pdfvtid:GTS_PDFVTVersion=\"PDF/VT-1\"")) {
      t.pdfvt1 = true;
    }
    // Both tags have "<" before their "pdf", so the comparison starts one byte back; a hit at
    // offset 0 has no such byte.
    if (pos >= 1) {
      std::string_view tag = text.substr(pos - 1);
      t.declarations = t.declarations || tag.starts_with("<pdfd:declarations>");
      // The closing tag is part of the match, so a longer version such as PDF/X-4p is not taken
      // for PDF/X-4.
      t.pdfx4 = t.pdfx4 || tag.starts_with("<pdfxid:GTS_PDFXVersion>PDF/X-4</pdfxid:GTS_PDFXVersion>");
    }
    // In the stem the first "pdf" stands at offset 7. The stem holds a second one, in "wtpdf", but
    // 7 bytes before that the text does not begin the stem, so a declaration is matched once.
    if (pos >= 7 && text.substr(pos - 7).starts_with(kWtpdfDeclarationStem)) {
      std::string_view fragment = text.substr(pos - 7 + stem);
      t.wtpdf_reuse = t.wtpdf_reuse || fragment.starts_with(reuse);
      t.wtpdf_accessibility = t.wtpdf_accessibility || fragment.starts_with(accessibility);
    }
  }
  return t;
}

// A linear search, so it also works before the claims are sorted, which the test for "tagged"
// relies on.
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
  // One bad hint settles the result, but the loop goes on because the counts in `out` cover all
  // the objects.
  bool valid = true;
  for (const auto& [id, object] : document.objects) {
    const pdfread::PdfStream* stream = object.as_stream();
    if (!stream) continue;
    const Dictionary& dict = stream->dict;
    const PdfObject* type = dict.get("Type");
    if (!type || !type->is_name("XObject")) continue;
    if (const PdfObject* scope = dict.get("GTS_Scope")) {
      // Counted before it is judged, so invalid hints are in the number too.
      ++out.pdfvt_reuse_hint_count;
      const pdfread::PdfName* name = scope->as_name();
      bool ok = name && std::find(std::begin(kScopes), std::end(kScopes), name->bytes) != std::end(kScopes);
      // These two scopes hold only with a nonempty GTS_Env string in the same dictionary; the
      // others do not look at that key.
      if (ok && (name->bytes == "Global" || name->bytes == "Stream")) ok = is_nonempty_string_entry(dict, "GTS_Env");
      // Reads a field that is not set in this function, so the part check must have run on `out`
      // before.
      if (ok && name->bytes == "Record") ok = out.pdfvt_record_level.has_value();
      if (!ok) valid = false;
    }
    if (const PdfObject* encapsulated = dict.get("GTS_Encapsulated")) {
      // A value that is not a boolean makes the hints invalid, while a plain false is accepted and
      // not counted.
      if (!encapsulated->as_bool()) {
        valid = false;
      } else if (*encapsulated->as_bool()) {
        ++out.pdfvt_encapsulated_xobject_count;
        const PdfObject* subtype = dict.get("Subtype");
        // An encapsulated image needs either one of the four known rendering intents or ImageMask
        // set to true. Other subtypes are counted without this test.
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
  // The key may be the last thing in the text, and `open` would then index past the end.
  if (open >= text.size()) return std::nullopt;
  char quote = text[open];
  if (quote != '"' && quote != '\'') return std::nullopt;
  // Only the kind of quote that opened the value closes it, so an apostrophe inside double quotes
  // stays part of the value.
  size_t close = text.find(quote, open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  // Leaves out both quotes: for a="xy" and the key a= the quotes are at 2 and 5, so 5 - 2 - 1 = 2
  // characters are taken from 3 on.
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
  // Runs whether or not PDF/VT is claimed; its flags become blockers only at the end, once the
  // claim is known.
  check_pdf_vt_parts(document, pages, out);

  const RawTexts t = scan_raw_texts(pdfread::as_chars(raw));
  out.metadata_present = t.metadata;
  out.output_intent_present = t.output_intents;
  out.struct_tree_root_present = t.struct_tree_root;
  out.mark_info_present = t.mark_info;
  out.lang_present = t.lang;
  out.embedded_font_count = t.font_files;
  out.embedded_files_present = t.embedded_files;
  out.pdf_declaration_present = t.declarations;

  // PDF/A: the part and the conformance (or revision) attribute, both
  // anywhere in the file; "pdfa4" only without any conformance attribute.
  std::vector<std::string>& claims = out.claims;
  // Rows are parts 1 to 4, columns the levels A, B, U, E, F. An empty cell is a pair without a
  // claim, such as part 1 with U; part 2 with U is row 1, column 2, "pdfa2u".
  static constexpr std::string_view kPdfaCodes[4][5] = {{"pdfa1a", "pdfa1b", "", "", ""},
                                                       {"pdfa2a", "pdfa2b", "pdfa2u", "", ""},
                                                       {"pdfa3a", "pdfa3b", "pdfa3u", "", ""},
                                                       {"", "", "", "pdfa4e", "pdfa4f"}};
  for (size_t p = 0; p < 4; ++p) {
    if (!t.pdfa_part[p]) continue;
    // The scan does not keep which level stood beside which part, so each part found is paired
    // with each level found: parts 1 and 2 with levels A and B give four claims.
    for (size_t l = 0; l < 5; ++l)
      if (t.pdfa_level[l] && !kPdfaCodes[p][l].empty()) claims.emplace_back(kPdfaCodes[p][l]);
  }
  if (t.pdfa_part[3] && t.pdfa_rev_2020 && !t.pdfa_conformance) claims.emplace_back("pdfa4");
  if (t.pdfua_part[0]) claims.emplace_back("pdfua1");
  if (t.pdfua_part[1]) claims.emplace_back("pdfua2");
  if (t.pdfx4) claims.emplace_back("pdfx4");
  if (t.pdfvt1) claims.emplace_back("pdfvt1");
  if (t.wtpdf_reuse) claims.emplace_back("wtpdf1r");
  if (t.wtpdf_accessibility) claims.emplace_back("wtpdf1a");
  // Has to follow the two PDF/UA lines, because either of those claims takes the place of
  // "tagged".
  if (out.struct_tree_root_present && out.mark_info_present && !any_claimed(claims, {"pdfua1", "pdfua2"}))
    claims.emplace_back("tagged");
  // std::unique drops only equal neighbours, so the sort must come first; it also gives the claims
  // an order that does not depend on how they were added.
  std::sort(claims.begin(), claims.end());
  claims.erase(std::unique(claims.begin(), claims.end()), claims.end());

  std::vector<std::string>& blockers = out.seed_blockers;
  // The prefix covers "pdfa1a" to "pdfa4f" but not "pdfua1", so PDF/UA alone asks for no output
  // intent.
  const bool pdfa = std::any_of(claims.begin(), claims.end(), [](const std::string& c) { return c.starts_with("pdfa"); });
  const bool pdfx4 = claimed(claims, "pdfx4");
  const bool pdfvt1 = claimed(claims, "pdfvt1");
  if ((pdfa || pdfx4 || pdfvt1) && !out.output_intent_present) blockers.emplace_back("profile_requires_output_intent");
  if (claimed(claims, "pdfa4f") && !out.embedded_files_present) blockers.emplace_back("pdfa4f_missing_embedded_files");
  // Of the PDF/A claims only the A levels ask for structure, marking and language here.
  if (any_claimed(claims, {"pdfa1a", "pdfa2a", "pdfa3a"})) {
    if (!out.struct_tree_root_present) blockers.emplace_back("pdfa_missing_struct_tree_root");
    if (!out.mark_info_present) blockers.emplace_back("pdfa_missing_mark_info");
    if (!out.lang_present) blockers.emplace_back("pdfa_missing_lang");
  }
  const bool wtpdf = any_claimed(claims, {"wtpdf1r", "wtpdf1a"});
  // WTPDF claims share the PDF/UA requirements and their codes. The two groups are independent: a
  // file claiming "pdfa2a" and "pdfua1" without /Lang gets both "pdfa_missing_lang" and
  // "pdfua_missing_lang".
  if (wtpdf || any_claimed(claims, {"pdfua1", "pdfua2"})) {
    if (!out.struct_tree_root_present) blockers.emplace_back("pdfua_missing_struct_tree_root");
    if (!out.mark_info_present) blockers.emplace_back("pdfua_missing_mark_info");
    if (!out.lang_present) blockers.emplace_back("pdfua_missing_lang");
  }
  if (wtpdf && !out.pdf_declaration_present) blockers.emplace_back("wtpdf_missing_pdf_declaration");

  if (pdfx4 || pdfvt1) {
    PrintContractFindings contract = inspect_pdf_conformance(document, pages, pdfvt1);
    // Valid means no finding at all. For a file that claims neither profile the field is not
    // touched here.
    out.pdfx_contract_valid = contract.findings.empty();
    // The findings are blocker codes already and are passed on unchanged.
    for (std::string& code : contract.findings) blockers.push_back(std::move(code));
    out.document_timestamp = std::move(contract.xmp_modify_date);
  }
  if (pdfvt1) {
    const bool hints_valid = reuse_hints_valid(document, out);
    out.pdfvt_reuse_hints_valid = hints_valid;
    if (!hints_valid) blockers.emplace_back("pdfvt_invalid_reuse_hint");

    // The dates come from the metadata stream, not from the raw bytes. Without one the packet is
    // empty, neither date is found, and the mismatch blocker is added.
    std::optional<pdfread::Bytes> metadata = read_metadata_stream(document);
    ByteView packet = metadata ? ByteView(*metadata) : ByteView();
    std::optional<std::string> vt_date = extract_quoted_attribute(packet, "pdfvtid:GTS_PDFVTModDate=");
    std::optional<std::string> xmp_date = extract_quoted_attribute(packet, "xmp:ModifyDate=");
    // Both dates must be there and equal as text: one moment written with Z and with +00:00 does
    // not match.
    const bool dates_match = vt_date && xmp_date && *vt_date == *xmp_date;
    out.pdfvt_mod_date_matches_xmp = dates_match;
    if (!dates_match) blockers.emplace_back("pdfvt_mod_date_mismatch");

    // The flags are copied when the table is built, so they must be final by now. Each false one
    // adds its own code, in table order.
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
