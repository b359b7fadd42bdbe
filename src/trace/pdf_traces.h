// The two seed traces of an existing PDF file: the structure trace
// "miraloten.pdf.structure_trace.v1" (twelve tagging tokens counted in the raw
// bytes, five answers about the catalog and the information dictionary) and
// the reading-order trace "miraloten.pdf.reading_order_trace.v1" (each page's
// text chunks in content order). Both are built as records first, so that the
// PDF/UA seed check judges them without a round trip through dicts, then
// turned into result trees.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/op_value.h"
#include "core/result.h"
#include "pdfread/object.h"

namespace miraloten::trace {

// The tokens searched, each with its leading slash; the counts' keys are the
// same texts without it, in this order.
inline constexpr std::array<std::string_view, 12> kStructureTokens = {
    "/StructTreeRoot", "/StructElem", "/MarkInfo", "/Marked", "/MCID", "/Alt",
    "/ActualText",     "/Figure",     "/Table",    "/TH",     "/TD",   "/TR"};
using StructureTokenCounts = std::array<uint64_t, kStructureTokens.size()>;

// Every offset at which the bytes continue with a token, for each token, in
// one pass. Compressed streams are not decoded.
StructureTokenCounts count_structure_tokens(pdfread::ByteView bytes);

struct StructureRootFlags {
  bool struct_tree_root_present = false;
  bool mark_info_present = false;
  bool marked_true_present = false;
  bool lang_token_present = false;
  bool title_token_present = false;
  bool operator==(const StructureRootFlags&) const = default;
};

// The first object of the chain from `value` that is not a reference; a
// chain that points nowhere is "missing PDF object {} {}", one that loops a
// parse error.
pdfread::PdfResult<const pdfread::PdfObject*> resolve_pdf_reference(const pdfread::ObjectTable& objects,
                                                                    const pdfread::PdfObject& value);

// The five answers from the trailer's own Root and Info (no recovery of a
// catalog the trailer does not name).
pdfread::PdfResult<StructureRootFlags> check_structure_roots(const pdfread::PdfDocument& document);

struct PdfTraceWarning {
  std::string_view code;
  std::string message;
};

struct PdfStructureTrace {
  std::string pdf_path;
  int64_t generated_at_unix_ms = 0;
  bool ok = false;  // the structure checks ran
  uint64_t bytes_len = 0;
  StructureRootFlags flags;  // all false when the checks failed
  StructureTokenCounts token_counts{};
  std::vector<PdfTraceWarning> warnings;
};

struct PdfReadingBlock {
  uint64_t index = 0;  // position among all chunks of its page
  std::string text;    // trimmed, never empty
};

struct PdfReadingPage {
  uint32_t number = 0;  // 1-based
  std::vector<PdfReadingBlock> blocks;
};

struct PdfReadingOrderTrace {
  std::string pdf_path;
  int64_t generated_at_unix_ms = 0;
  bool ok = false;  // the file was opened as a PDF
  std::vector<PdfReadingPage> pages;
  uint64_t page_count = 0;
  uint64_t total_blocks = 0;
  uint64_t non_empty_pages = 0;
  std::vector<PdfTraceWarning> warnings;
};

// The file's bytes, or the error "failed to read pdf: {}" with the system's text.
Result<pdfread::Bytes, Error> read_traced_pdf(const std::string& path);

// Both traces over bytes read once: the counts, the answers and the page
// walk all describe the same file. `opened` is open_pdf_document of `bytes`.
PdfStructureTrace build_pdf_structure_trace(std::string path, int64_t started_ms, pdfread::ByteView bytes,
                                            const pdfread::PdfResult<pdfread::PdfDocument>& opened);
PdfReadingOrderTrace build_pdf_reading_order_trace(std::string path, int64_t started_ms,
                                                   const pdfread::PdfResult<pdfread::PdfDocument>& opened);

core::OpValue pdf_trace_warnings_value(std::vector<PdfTraceWarning> warnings);
core::OpValue pdf_structure_trace_value(PdfStructureTrace trace);
core::OpValue pdf_reading_order_trace_value(PdfReadingOrderTrace trace);

// The operations: a file that cannot be read fails the structure trace with
// "failed to read pdf: {}"; the reading-order trace reports it as a warning.
Result<core::OpValue, Error> export_pdf_structure_trace(const std::string& path);
core::OpValue export_pdf_reading_order_trace(const std::string& path);

}  // namespace miraloten::trace
