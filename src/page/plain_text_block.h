// The text of a margin box: one block of plain text with a text style and a
// horizontal alignment, wrapped to a size and drawn. It is a paragraph of
// the text in the style: lines broken at the box's width, aligned, and
// drawn with the paragraph's runs, fonts, decorations and shadows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "canvas/canvas.h"
#include "core/pt.h"
#include "layout/text/paragraph.h"
#include "style/computed/text_style.h"

namespace miraloten::font {
class FontRegistry;
}

namespace miraloten::page {

class PlainTextBlock {
 public:
  // alignment: 0 left, 1 centre, 2 right.
  PlainTextBlock(std::string text, const style::TextStyle& style, uint8_t alignment,
                 std::shared_ptr<const font::FontRegistry> fonts);

  // The used width and height within the available size.
  canvas::Size wrap(Pt available_width, Pt available_height);
  void draw(canvas::Canvas& canvas, Pt x, Pt y, Pt available_width, Pt available_height) const;

 private:
  layout::Paragraph paragraph_;
};

}  // namespace miraloten::page
