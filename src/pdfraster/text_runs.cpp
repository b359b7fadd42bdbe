/*
 * Turns a page's content stream into text by replaying only its text operators. The page is looked
 * up by number, its fonts and content are loaded, and shown strings are decoded with the current
 * font into one buffer. A font operator flushes that buffer as a finished run, and whatever is
 * left at the end becomes the last run.
 */
#include "pdfraster/text_runs.h"

#include "pdfraster/resources.h"
#include "pdfraster/text.h"
#include "pdfread/pages.h"

namespace miraloten::pdfraster {

std::vector<TextRunItem> extract_page_text_runs(const PdfDocument& document, uint32_t page_number) {
  const pdfread::PageMap pages = pdfread::collect_pdf_pages(document);
  auto page = pages.find(page_number);
  if (page == pages.end()) return {PdfReadError::parse("page " + std::to_string(page_number) + " not found")};
  FontProgramMap fonts;
  return extract_text_runs_of_page(document, page->second, fonts);
}

namespace {

// Shown codes of a simple font without ToUnicode whose glyph name has no text.
uint64_t unmapped_codes_shown(const PdfObject& operand, const RasterFont* font) {
  // Numbers inside a TJ array match neither branch below and so count as 0.
  if (!font || font->two_byte_codes || font->has_to_unicode() || font->unmapped_codes.none()) return 0;
  uint64_t n = 0;
  if (const pdfread::PdfString* s = operand.as_string()) {
    for (unsigned char byte : s->bytes) n += font->unmapped_codes[byte] ? 1 : 0;
  } else if (const PdfArray* a = operand.as_array()) {
    for (const PdfObject& e : *a) n += unmapped_codes_shown(e, font);
  }
  return n;
}

}  // namespace

// The font, content and tokenizing steps each return early with a single error item, so no partial
// runs are mixed with an error. The counter is added to, not reset, so a caller can sum it over
// pages.
std::vector<TextRunItem> extract_text_runs_of_page(const PdfDocument& document, ObjectId page, FontProgramMap& fonts,
                                                   uint64_t* unmapped) {
  auto resources = page_resources(document, page, fonts);
  if (!resources.ok()) return {PdfReadError::parse("text extraction failed: " + resources.error().to_string())};
  auto content = pdfread::page_content_bytes(document, page);
  if (!content.ok()) return {content.error()};
  auto ops = pdfread::tokenize_content_without_inline_images(*content);
  if (!ops.ok())
    return {PdfReadError::parse("text extraction failed: invalid configuration: pdf raster error: " +
                                ops.error().to_string())};
  std::vector<TextRunItem> runs;
  std::string buffer;
  const RasterFont* font = nullptr;
  auto show = [&](const PdfObject& operand) {
    append_shown_text(buffer, operand, font);
    if (unmapped) *unmapped += unmapped_codes_shown(operand, font);
  };
  auto end_line = [&] {
    if (!buffer.empty() && buffer.back() != '\n') buffer.push_back('\n');
  };
  for (const pdfread::ContentOperation& op : *ops) {
    const std::string& o = op.operator_;
    if (o == "Tf") {
      // Every Tf cuts a run, even one that selects the same font again.
      if (!buffer.empty()) runs.emplace_back(std::exchange(buffer, std::string()));
      // Cleared first, so that an unknown font name does not leave the previous font decoding the
      // text that follows.
      font = nullptr;
      if (!op.operands.empty())
        if (const auto* name = op.operands[0].as_name()) {
          auto it = resources->fonts.find(lossy_utf8_string(name->bytes));
          if (it != resources->fonts.end()) font = it->second.get();
        }
    } else if (o == "Tj") {
      if (!op.operands.empty()) show(op.operands[0]);
    } else if (o == "TJ") {
      if (!op.operands.empty()) {
        show(op.operands[0]);
        if (buffer.empty() || buffer.back() != ' ') buffer.push_back(' ');
      }
    } else if (o == "'" || o == "\"") {
      end_line();
      // The double-quote operator takes word and character spacing before its string, so the text
      // is the last operand.
      if (!op.operands.empty()) show(op.operands.back());
    } else if (o == "ET") {
      end_line();
    }
  }
  if (!buffer.empty()) runs.emplace_back(std::move(buffer));
  return runs;
}

}  // namespace miraloten::pdfraster
