/*
 * Wraps one paragraph of plain text and forwards measuring and drawing to it.
 */
#include "page/plain_text_block.h"

#include "font/faces/registry.h"

namespace miraloten::page {

PlainTextBlock::PlainTextBlock(std::string text, const style::TextStyle& style, uint8_t alignment,
                               std::shared_ptr<const font::FontRegistry> fonts)
    : paragraph_(layout::Paragraph::new_plain(std::move(text))) {
  paragraph_.style = style;
  paragraph_.fonts = std::move(fonts);
  paragraph_.align = alignment;
}

canvas::Size PlainTextBlock::wrap(Pt available_width, Pt available_height) {
  // A negative width is raised to zero here and in draw, so that both lay the text out at the same
  // width.
  return paragraph_.wrap(std::max(available_width, Pt::ZERO), available_height);
}

void PlainTextBlock::draw(canvas::Canvas& canvas, Pt x, Pt y, Pt available_width, Pt available_height) const {
  paragraph_.draw(canvas, x, y, std::max(available_width, Pt::ZERO), available_height);
}

}  // namespace miraloten::page
