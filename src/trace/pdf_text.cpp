/*
 * Opens PDF files for the page walk declared in the header and builds the page text report on top
 * of it. The report passes a callback to the walk, which opens the file, trims each page's chunks
 * and hands them over; the callback joins the text and gathers page records, warnings and totals.
 * Problems with a page become warnings and the walk goes on, while a file that cannot be opened
 * yields a report with no pages and ok set to false.
 */
#include "trace/pdf_text.h"

#include <chrono>

#include "core/text_tools.h"
#include "pdfread/pages.h"
#include "pdfread/reader.h"

namespace miraloten::trace {

using core::OpValue;

int64_t unix_time_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? ms : 0;
}

// On failure the caller's document is left untouched and the reader's message is kept. The page
// count stays 0 here; the walk fills it in afterwards.
PdfPageWalk open_pdf_page_walk(const std::string& path, pdfread::PdfDocument& document) {
  PdfPageWalk walk;
  auto opened = pdfread::open_pdf_file(path);
  if (!opened.ok()) {
    walk.open_error = opened.error().to_string();
    return walk;
  }
  document = std::move(opened).value();
  walk.ok = true;
  return walk;
}

// Trims in place and leaves error items alone. A chunk of nothing but white space becomes empty
// but is not removed, so the chunk count stays the same.
void trim_text_chunks(std::vector<pdfraster::TextRunItem>& chunks) {
  for (auto& chunk : chunks)
    if (auto* text = std::get_if<std::string>(&chunk)) {
      const std::string_view trimmed = core::trim_unicode_whitespace(*text);
      // The trimmed view points into the string being replaced, so it is copied into a new string
      // before the assignment.
      if (trimmed.size() != text->size()) *text = std::string(trimmed);
    }
}

OpValue extract_pdf_page_texts(const std::string& path) {
  OpValue::Dict result;
  result.reserve(9);
  result.push_back({"schema", "miraloten.pdf.page_text_extract.v1"});
  result.push_back({"schema_version", int64_t(1)});
  result.push_back({"pdf_path", path});
  result.push_back({"extractor", kPdfExtractor});
  result.push_back({"generated_at_unix_ms", unix_time_ms()});
  OpValue::List warnings, pages;
  uint64_t non_empty_pages = 0, total_chars = 0;
  // The callback takes a third argument, which makes the walk count the unmapped codes for it.
  const PdfPageWalk walk =
      walk_pdf_pages(path, [&](uint32_t number, const std::vector<pdfraster::TextRunItem>& chunks, uint64_t unmapped) {
        std::string text;
        uint64_t non_empty = 0;
        for (const auto& chunk : chunks) {
          if (const auto* t = std::get_if<std::string>(&chunk)) {
            // Empty chunks still count in chunk_count but add no line: "A", "" and "B" give
            // "A\nB", with 3 chunks of which 2 are non-empty.
            if (t->empty()) continue;
            if (!text.empty()) text.push_back('\n');
            text += *t;
            ++non_empty;
          } else {
            // A chunk that failed to read becomes a warning, and the rest of the page's text is
            // still collected.
            OpValue::Dict w;
            w.push_back({"code", "PAGE_TEXT_CHUNK_ERROR"});
            w.push_back({"page", int64_t(number)});
            w.push_back({"message", std::get<pdfread::PdfReadError>(chunk).to_string()});
            warnings.emplace_back(std::move(w));
          }
        }
        if (unmapped > 0) {
          // Said, not hidden: the page shows glyphs whose names tell no text.
          OpValue::Dict w;
          w.push_back({"code", "PAGE_TEXT_UNMAPPED"});
          w.push_back({"page", int64_t(number)});
          w.push_back({"message", std::to_string(unmapped) + " shown character codes have no Unicode mapping "
                                  "(no ToUnicode, and a glyph name no glyph list knows): their text is missing or guessed"});
          warnings.emplace_back(std::move(w));
        }
        if (!text.empty()) {
          ++non_empty_pages;
          // Adds the string's size, so the total is in UTF-8 bytes, with the joining newlines
          // included: "é" adds 2.
          total_chars += text.size();
        }
        OpValue::Dict page;
        page.reserve(6);
        page.push_back({"page_index", int64_t(number) - 1});
        page.push_back({"page", int64_t(number)});
        // The size is taken before the next line moves the text away.
        const int64_t chars = int64_t(text.size());
        page.push_back({"text", std::move(text)});
        page.push_back({"char_count", chars});
        page.push_back({"chunk_count", int64_t(chunks.size())});
        page.push_back({"non_empty_chunk_count", int64_t(non_empty)});
        pages.emplace_back(std::move(page));
      });
  if (!walk.ok) {
    OpValue::Dict w;
    w.push_back({"code", "PDF_PARSE_ERROR"});
    w.push_back({"message", walk.open_error});
    warnings.emplace_back(std::move(w));
  }
  OpValue::Dict summary;
  summary.push_back({"page_count", int64_t(walk.page_count)});
  summary.push_back({"non_empty_pages", int64_t(non_empty_pages)});
  summary.push_back({"total_chars", int64_t(total_chars)});
  // Reflects only whether the file opened; warnings about single pages do not clear it.
  result.push_back({"ok", walk.ok});
  result.push_back({"pages", std::move(pages)});
  result.push_back({"summary", std::move(summary)});
  result.push_back({"warnings", std::move(warnings)});
  return OpValue(std::move(result));
}

}  // namespace miraloten::trace
