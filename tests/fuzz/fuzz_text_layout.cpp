// Hostile text, widths and flags for paragraph line breaking: every text lays
// out, and without clamp, ellipsis or soft hyphens the lines joined by their
// separators give the text back (white space collapsed on the word path).
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text_tools.h"
#include "layout/text/paragraph.h"
#include "fuzz_target.h"

namespace fuzz_text_layout {

using namespace miraloten;
using namespace miraloten::layout;

namespace {

std::string collapsed(std::string_view text) {
  std::string out;
  for (size_t start = 0;;) {
    const size_t nl = text.find('\n', start);
    const std::string_view seg = text.substr(start, nl == std::string_view::npos ? text.npos : nl - start);
    bool first = true;
    for (auto w : core::split_unicode_words(seg)) {
      if (!first) out.push_back(' ');
      out.append(w);
      first = false;
    }
    if (nl == std::string_view::npos) break;
    out.push_back('\n');
    start = nl + 1;
  }
  return out;
}

}  // namespace

MIRALOTEN_FUZZ_TARGET(text_layout, data, size) {
  if (size < 3) return 0;
  const uint8_t flags = data[0], width = data[1], extra = data[2];
  const std::string text(reinterpret_cast<const char*>(data) + 3, size - 3);
  Paragraph p = Paragraph::new_plain(text);
  style::TextStyle& style = p.style.edit();
  style.font_size = Pt::from_points(10);
  p.preserve_spaces = flags & 1;
  p.no_wrap = (flags & 2) && !(flags & 1);
  p.break_spaces = flags & 4;
  style.word_break = (flags >> 3) % 5;
  style.line_break = extra % 5;
  style.overflow_wrap = (extra >> 3) % 3;
  style.hyphens = 0;
  const bool clamp = flags & 0x80;
  if (clamp) style.line_clamp = extra % 4;
  if (flags & 0x40) style.text_indent = css::LengthValue::absolute(Pt::from_points(int32_t(extra % 40) - 20));
  const Pt w = Pt::from_points(width);
  const SharedLineLayout layout = layout_text(p, w);
  if (layout->empty()) __builtin_trap();
  p.wrap(w, Pt::UNBOUNDED);
  p.split(w, Pt::from_points(extra % 60));
  if (clamp || text.find("\xC2\xAD") != std::string::npos) return 0;
  // The unwrapped path shortens nothing without an ellipsis.
  std::string joined;
  for (size_t k = 0; k < layout->size(); ++k) {
    const LayoutLine& line = (*layout)[k];
    if (k) joined.append(line.separator == 2 ? "\n" : line.separator == 1 ? " " : "");
    joined.append(line.text);
  }
  const bool word_path = !p.preserve_spaces && !p.no_wrap;
  if (joined != (word_path ? collapsed(text) : text)) __builtin_trap();
  return 0;
}

}  // namespace fuzz_text_layout
