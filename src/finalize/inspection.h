// The records of an inspection of an existing PDF file: its issue codes and
// error, the conformance identification and the document-part records.
// Fields are in the order in which callers expose them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf/writer/dpm.h"

namespace miraloten::finalize {

using pdf::DpmDictionary;
using pdf::DpmValue;

// The numeric code is the enumerator's value.
enum class PdfIssueKind : uint8_t {
  ParseFailed = 0,
  EncryptedUnsupported = 1,
  EmptyOrNoPages = 2,
  IoError = 3,
};

// "PDF_PARSE_FAILED", "PDF_ENCRYPTED_UNSUPPORTED", "PDF_EMPTY_OR_NO_PAGES", "PDF_IO_ERROR".
std::string_view pdf_issue_code(PdfIssueKind kind);

struct PdfInspectError {
  PdfIssueKind kind = PdfIssueKind::ParseFailed;
  std::string message;
  // "{code}: {message}".
  std::string to_string() const;
};

// One visited node of the document-part tree.
struct PdfVtPart {
  uint32_t object_id = 0;
  uint64_t depth = 0;
  std::string name;
  std::optional<std::string> id;
  std::optional<uint64_t> first_page;  // 1-based
  std::optional<uint64_t> last_page;
  DpmDictionary metadata;
};

struct PdfProfileIdentification {
  std::vector<std::string> claims;
  bool metadata_present = false;
  bool output_intent_present = false;
  bool struct_tree_root_present = false;
  bool mark_info_present = false;
  bool lang_present = false;
  uint64_t embedded_font_count = 0;
  bool embedded_files_present = false;
  bool pdf_declaration_present = false;
  bool dpart_root_present = false;
  bool dpart_present = false;
  bool page_dpart_present = false;
  bool pdfvt_dpart_root_node_valid = false;
  bool pdfvt_dpart_parent_valid = false;
  bool pdfvt_dpart_node_name_list_valid = false;
  bool pdfvt_dpart_leaf_valid = false;
  bool pdfvt_dpart_page_range_valid = false;
  bool pdfvt_dpart_graph_valid = false;
  std::optional<bool> pdfvt_mod_date_matches_xmp;
  std::vector<std::string> seed_blockers;
  std::optional<bool> pdfx_contract_valid;
  std::optional<uint64_t> pdfvt_record_level;
  uint64_t pdfvt_record_count = 0;
  uint64_t pdfvt_document_count = 0;
  uint64_t pdfvt_dpm_node_count = 0;
  bool pdfvt_dpm_valid = false;
  uint64_t pdfvt_reuse_hint_count = 0;
  uint64_t pdfvt_encapsulated_xobject_count = 0;
  std::optional<bool> pdfvt_reuse_hints_valid;
  std::vector<PdfVtPart> pdfvt_parts;
  std::optional<std::string> document_timestamp;
};

struct PdfInspection {
  std::string pdf_version;
  uint64_t page_count = 0;
  bool encrypted = false;
  uint64_t file_size_bytes = 0;
  // Reserved: (code, message) pairs; no inspection adds one.
  std::vector<std::pair<std::string, std::string>> warnings;
  PdfProfileIdentification profile;
};

}  // namespace miraloten::finalize
