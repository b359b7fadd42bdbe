// Traces and reports of existing PDF files: the page walk shared by the
// page-text tools (open, pages in order, each page's text chunks) and the
// page text extraction "miraloten.pdf.page_text_extract.v1".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/op_value.h"
#include "pdfraster/text_runs.h"
#include "pdfread/pages.h"

namespace miraloten::trace {

// The reader named in the PDF-derived traces.
inline constexpr std::string_view kPdfExtractor = "miraloten-pdfread";

// Wall-clock milliseconds since 1970; 0 before the epoch.
int64_t unix_time_ms();

struct PdfPageWalk {
  bool ok = false;         // the file was opened as a PDF
  std::string open_error;  // the reader's display text when it was not
  uint64_t page_count = 0;
};

// Opens the file and hands each page (number, chunks in content order) to
// `visit`, in ascending page number (with the page's count of shown codes
// whose text is lost, when `visit` takes it). Text chunks come trimmed of Unicode
// white space at both ends (possibly empty); each font object is read once.
template <class Visit>
PdfPageWalk walk_pdf_pages(const std::string& path, Visit&& visit);
// The same over a document already open; returns its page count.
template <class Visit>
uint64_t walk_pdf_document_pages(const pdfread::PdfDocument& document, Visit&& visit);

core::OpValue extract_pdf_page_texts(const std::string& path);

// ---- definition ----

PdfPageWalk open_pdf_page_walk(const std::string& path, pdfread::PdfDocument& document);
void trim_text_chunks(std::vector<pdfraster::TextRunItem>& chunks);

template <class Visit>
uint64_t walk_pdf_document_pages(const pdfread::PdfDocument& document, Visit&& visit) {
  const pdfread::PageMap pages = pdfread::collect_pdf_pages(document);
  pdfraster::FontProgramMap fonts;
  for (const auto& [number, page] : pages) {
    // A visitor that takes a third argument is told how many shown codes
    // had no text to give.
    constexpr bool counts = std::is_invocable_v<Visit&, uint32_t, std::vector<pdfraster::TextRunItem>&, uint64_t>;
    uint64_t unmapped = 0;
    std::vector<pdfraster::TextRunItem> chunks =
        pdfraster::extract_text_runs_of_page(document, page, fonts, counts ? &unmapped : nullptr);
    trim_text_chunks(chunks);
    if constexpr (counts) visit(number, chunks, unmapped);
    else visit(number, chunks);
  }
  return pages.size();
}

template <class Visit>
PdfPageWalk walk_pdf_pages(const std::string& path, Visit&& visit) {
  pdfread::PdfDocument document;
  PdfPageWalk walk = open_pdf_page_walk(path, document);
  if (!walk.ok) return walk;
  walk.page_count = walk_pdf_document_pages(document, visit);
  return walk;
}

}  // namespace miraloten::trace
