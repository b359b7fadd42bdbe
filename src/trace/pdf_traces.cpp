/*
 * Turns an existing PDF into two plain records, one of tagging evidence and one of page text, and
 * those records into result trees. The tagging evidence has two independent sources: a scan of the
 * raw bytes and a look at what the trailer's Root and Info lead to. The build functions take the
 * result of an attempted open and record its failure as a warning with ok left false, so a caller
 * still gets a trace. The value functions take a record by value and move its strings out. The
 * export functions chain the steps: take the time, read and open, build, convert.
 */
#include "trace/pdf_traces.h"

#include <cstring>

#include "pdfread/reader.h"
#include "pdfread/references.h"
#include "trace/pdf_text.h"

namespace miraloten::trace {

using core::OpValue;
using pdfread::ByteView;
using pdfread::Dictionary;
using pdfread::PdfDocument;
using pdfread::PdfObject;
using pdfread::PdfResult;

// Jumps from slash to slash with memchr and compares what follows with the token tails. The byte
// after a token is not looked at, so "/THead" adds one to "/TH". The search resumes right behind
// the slash, whether or not a token matched.
StructureTokenCounts count_structure_tokens(ByteView bytes) {
  StructureTokenCounts counts{};
  const uint8_t* at = bytes.data();
  const uint8_t* const end = at + bytes.size();
  // Every token begins with a slash and no token is a prefix of another, so
  // at most one token matches at each slash.
  while (at < end) {
    const void* slash = std::memchr(at, '/', size_t(end - at));
    if (!slash) break;
    at = static_cast<const uint8_t*>(slash) + 1;
    // A slash that is the last byte has nothing after it, and the comparison below reads *at.
    if (at == end) break;
    const size_t left = size_t(end - at);
    for (size_t i = 0; i < kStructureTokens.size(); ++i) {
      const std::string_view tail = kStructureTokens[i].substr(1);
      // The length test has to come before memcmp, which could otherwise read past the end: with
      // "/T" as the last bytes, left is 1 and the two-byte tail "TR" is skipped.
      if (uint8_t(tail[0]) == *at && left >= tail.size() && std::memcmp(at, tail.data(), tail.size()) == 0) {
        ++counts[i];
        break;
      }
    }
  }
  return counts;
}

// follow_references reports its own kind of error, which is converted here so that
// check_structure_roots can hand it on through MQ_TRY. The result is a borrowed pointer, not a
// copy of the object.
PdfResult<const PdfObject*> resolve_pdf_reference(const pdfread::ObjectTable& objects, const PdfObject& value) {
  auto followed = pdfread::follow_references(objects, value, pdfread::kFollowUnbounded);
  if (!followed.ok()) return err(followed.error().to_read_error());
  return *followed;
}

namespace {

// A null pointer, a value that is not a boolean and a boolean false all give false, so the result
// of get() can be passed in unchecked.
bool boolean_true(const PdfObject* value) {
  const bool* b = value ? value->as_bool() : nullptr;
  return b && *b;
}

}  // namespace

// A missing Root or Info, or one that is not a dictionary, leaves its flags false and is no error.
// A reference that cannot be followed returns an error instead, and flags already found are lost
// with it.
PdfResult<StructureRootFlags> check_structure_roots(const PdfDocument& document) {
  StructureRootFlags flags;
  if (const PdfObject* root = document.trailer.get("Root")) {
    MQ_TRY(const PdfObject* catalog_object, resolve_pdf_reference(document.objects, *root));
    if (const Dictionary* catalog = catalog_object->as_dict()) {
      // Presence only: these values are not resolved.
      flags.struct_tree_root_present = catalog->contains("StructTreeRoot");
      flags.lang_token_present = catalog->contains("Lang");
      if (const PdfObject* mark_info = catalog->get("MarkInfo")) {
        MQ_TRY(const PdfObject* resolved, resolve_pdf_reference(document.objects, *mark_info));
        // Set after the reference has been followed, so the flag means that MarkInfo leads to an
        // object, even one that is not a dictionary.
        flags.mark_info_present = true;
        // A Marked entry that is a reference, a number or a name is not true.
        if (const Dictionary* d = resolved->as_dict()) flags.marked_true_present = boolean_true(d->get("Marked"));
      }
    }
  }
  // Looked at whether or not Root was there; the title answer comes from this dictionary and not
  // from the catalog.
  if (const PdfObject* info = document.trailer.get("Info")) {
    MQ_TRY(const PdfObject* resolved, resolve_pdf_reference(document.objects, *info));
    if (const Dictionary* d = resolved->as_dict()) flags.title_token_present = d->contains("Title");
  }
  return flags;
}

Result<pdfread::Bytes, Error> read_traced_pdf(const std::string& path) {
  auto bytes = pdfread::read_pdf_file_bytes(path);
  if (!bytes.ok()) return err(Error{"failed to read pdf: " + bytes.error().message});
  return std::move(bytes).value();
}

PdfStructureTrace build_pdf_structure_trace(std::string path, int64_t started_ms, ByteView bytes,
                                            const PdfResult<PdfDocument>& opened) {
  PdfStructureTrace trace;
  trace.pdf_path = std::move(path);
  trace.generated_at_unix_ms = started_ms;
  trace.bytes_len = bytes.size();
  // Needs the bytes and not the parsed document, so a file that fails to open still gets its
  // counts.
  trace.token_counts = count_structure_tokens(bytes);
  // A failed open is put into the same result type as failed checks, so both end in the one
  // PDF_PARSE_ERROR branch below.
  PdfResult<StructureRootFlags> flags =
      opened.ok() ? check_structure_roots(*opened) : PdfResult<StructureRootFlags>(err(opened.error()));
  if (flags.ok()) {
    trace.ok = true;
    trace.flags = *flags;
  } else {
    trace.warnings.push_back({"PDF_PARSE_ERROR", flags.error().to_string()});
  }
  return trace;
}

PdfReadingOrderTrace build_pdf_reading_order_trace(std::string path, int64_t started_ms,
                                                   const PdfResult<PdfDocument>& opened) {
  PdfReadingOrderTrace trace;
  trace.pdf_path = std::move(path);
  trace.generated_at_unix_ms = started_ms;
  if (!opened.ok()) {
    trace.warnings.push_back({"PDF_PARSE_ERROR", opened.error().to_string()});
    return trace;
  }
  trace.ok = true;
  // The lambda fills the pages and totals while the walk runs; the walk's own return value becomes
  // the page count.
  trace.page_count =
      walk_pdf_document_pages(*opened, [&](uint32_t number, std::vector<pdfraster::TextRunItem>& chunks) {
        // Added before the chunks are looked at, so a page without text still appears, with an
        // empty block list.
        PdfReadingPage& page = trace.pages.emplace_back();
        page.number = number;
        // With the chunks "A", "", an error and "B", the page gets blocks with index 0 and 3 and
        // the trace gets one warning, while ok stays true.
        for (size_t i = 0; i < chunks.size(); ++i) {
          if (auto* text = std::get_if<std::string>(&chunks[i])) {
            // An empty chunk keeps its position: indices can have gaps.
            if (!text->empty()) page.blocks.push_back({uint64_t(i), std::move(*text)});
          } else {
            trace.warnings.push_back({"READING_TRACE_CHUNK_ERROR",
                                      "page " + std::to_string(number) + ": " +
                                          std::get<pdfread::PdfReadError>(chunks[i]).to_string()});
          }
        }
        trace.total_blocks += page.blocks.size();
        if (!page.blocks.empty()) ++trace.non_empty_pages;
      });
  return trace;
}

// A warning's code is a view, so it must point to text that outlives the record; the builders
// above set it from string literals.
OpValue pdf_trace_warnings_value(std::vector<PdfTraceWarning> warnings) {
  OpValue::List list;
  list.reserve(warnings.size());
  for (PdfTraceWarning& warning : warnings) {
    OpValue::Dict d;
    d.reserve(2);
    d.push_back({"code", warning.code});
    d.push_back({"message", std::move(warning.message)});
    list.emplace_back(std::move(d));
  }
  return list;
}

OpValue pdf_structure_trace_value(PdfStructureTrace trace) {
  OpValue::Dict result;
  result.reserve(10);
  result.push_back({"schema", "miraloten.pdf.structure_trace.v1"});
  result.push_back({"schema_version", int64_t(1)});
  result.push_back({"seed_only", true});
  result.push_back({"pdf_path", std::move(trace.pdf_path)});
  result.push_back({"extractor", kPdfExtractor});
  result.push_back({"generated_at_unix_ms", trace.generated_at_unix_ms});
  result.push_back({"ok", trace.ok});
  const StructureRootFlags& f = trace.flags;
  OpValue::Dict summary;
  summary.reserve(6);
  summary.push_back({"bytes_len", trace.bytes_len});
  summary.push_back({"struct_tree_root_present", f.struct_tree_root_present});
  summary.push_back({"mark_info_present", f.mark_info_present});
  summary.push_back({"marked_true_present", f.marked_true_present});
  summary.push_back({"lang_token_present", f.lang_token_present});
  summary.push_back({"title_token_present", f.title_token_present});
  result.push_back({"summary", std::move(summary)});
  OpValue::Dict counts;
  counts.reserve(kStructureTokens.size());
  // Position i stands for the same token here as in count_structure_tokens, so both loops depend
  // on the order of the one array.
  for (size_t i = 0; i < kStructureTokens.size(); ++i)
    counts.push_back({core::DictKey(kStructureTokens[i].substr(1)), trace.token_counts[i]});
  result.push_back({"token_counts", std::move(counts)});
  result.push_back({"warnings", pdf_trace_warnings_value(std::move(trace.warnings))});
  return result;
}

OpValue pdf_reading_order_trace_value(PdfReadingOrderTrace trace) {
  OpValue::Dict result;
  result.reserve(10);
  result.push_back({"schema", "miraloten.pdf.reading_order_trace.v1"});
  result.push_back({"schema_version", int64_t(1)});
  result.push_back({"seed_only", true});
  result.push_back({"pdf_path", std::move(trace.pdf_path)});
  result.push_back({"generated_at_unix_ms", trace.generated_at_unix_ms});
  result.push_back({"extractor", kPdfExtractor});
  result.push_back({"ok", trace.ok});
  OpValue::List pages;
  pages.reserve(trace.pages.size());
  for (PdfReadingPage& page : trace.pages) {
    OpValue::List blocks;
    blocks.reserve(page.blocks.size());
    for (PdfReadingBlock& block : page.blocks) {
      OpValue::Dict b;
      b.reserve(2);
      b.push_back({"index", block.index});
      b.push_back({"text", std::move(block.text)});
      blocks.emplace_back(std::move(b));
    }
    OpValue::Dict p;
    p.reserve(6);
    // Widened to a signed 64-bit value before the subtraction, so page 1 gives 0 and unsigned
    // wrap-around cannot occur.
    p.push_back({"page_index", int64_t(page.number) - 1});
    p.push_back({"page", int64_t(page.number)});
    // PdfReadingPage holds no page size, so both keys are written with an empty value.
    p.push_back({"width", OpValue()});
    p.push_back({"height", OpValue()});
    // The count has to be taken before the next line moves the list away.
    p.push_back({"block_count", uint64_t(blocks.size())});
    p.push_back({"blocks", std::move(blocks)});
    pages.emplace_back(std::move(p));
  }
  result.push_back({"pages", std::move(pages)});
  OpValue::Dict summary;
  summary.reserve(3);
  summary.push_back({"page_count", trace.page_count});
  summary.push_back({"total_blocks", trace.total_blocks});
  summary.push_back({"non_empty_pages", trace.non_empty_pages});
  result.push_back({"summary", std::move(summary)});
  result.push_back({"warnings", pdf_trace_warnings_value(std::move(trace.warnings))});
  return result;
}

Result<OpValue, Error> export_pdf_structure_trace(const std::string& path) {
  // Taken before the read, so the stamp marks the start of the work and not its end.
  const int64_t started = unix_time_ms();
  MQ_TRY(pdfread::Bytes bytes, read_traced_pdf(path));
  const PdfResult<PdfDocument> opened = pdfread::open_pdf_document(bytes);
  return pdf_structure_trace_value(build_pdf_structure_trace(path, started, bytes, opened));
}

// There is no separate read step: an error from open_pdf_file goes straight to the builder, which
// turns it into a warning, so this operation needs no error result.
OpValue export_pdf_reading_order_trace(const std::string& path) {
  const int64_t started = unix_time_ms();
  return pdf_reading_order_trace_value(build_pdf_reading_order_trace(path, started, pdfread::open_pdf_file(path)));
}

}  // namespace miraloten::trace
