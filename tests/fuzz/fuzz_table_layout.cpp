// Fuzz target: tables built from the input's bytes (row groups, rows, cells
// with random column and row spans, col and colgroup spans, border models)
// go through the story compile and pagination onto small pages. Every input
// gives a document or a clean layout error, never a crash or a hang.
#include <cstdint>
#include <string>
#include <string_view>

#include "css/rules/stylesheet_walk.h"
#include "css/syntax/syntax.h"
#include "html/walk/story.h"
#include "layout/core/paginate.h"
#include "layout/core/pages.h"
#include "style/computed/style_context.h"
#include "fuzz_target.h"

namespace fuzz_table_layout {

using namespace miraloten;

namespace {

// A cursor over the fuzz input that does not own the bytes. Once n is 0, next() keeps returning 0
// and leaves p alone, so callers may draw more choices than the input holds.
struct Bytes {
  const uint8_t* p;
  size_t n;
  uint8_t next() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
};

// Turns bytes into one table's markup. The cursor is taken by reference, so the next table goes on
// where this one stopped.
std::string build_table(Bytes& in) {
  // Span texts cover plain, zero, negative, non-numeric and padded signed values; 4000000000 is
  // above the signed 32-bit maximum but still fits in unsigned 32 bits.
  static const char* const kSpans[] = {"1", "2", "3", "0", "-1", "x", "1000", "4000000000", "65535", " +2 "};
  static const char* const kGroups[] = {"thead", "tbody", "tfoot"};
  std::string html = "<table";
  if (in.next() & 1) html += " border=\"1\"";
  if (in.next() & 1) html += " cellpadding=\"3\"";
  html += ">";
  if (in.next() & 1) html += "<caption>c</caption>";
  const uint8_t cols = in.next() % 4;
  for (uint8_t i = 0; i < cols; ++i)
    html += std::string(in.next() & 1 ? "<colgroup span=\"" : "<col span=\"") + kSpans[in.next() % 10] + "\">";
  const uint8_t groups = in.next() % 5;
  // Stops adding groups when the input runs out. The inner loops need no such check: a drained
  // cursor draws counts of 0, and a drawn count is at most 7 rows, 5 cells or 11 words.
  for (uint8_t g = 0; g < groups && in.n > 0; ++g) {
    const bool group = in.next() & 1;
    // Drawn even when no group tag is written, so the bytes after it keep their roles either way.
    const char* tag = kGroups[in.next() % 3];
    if (group) html += std::string("<") + tag + ">";
    const uint8_t rows = in.next() % 8;
    for (uint8_t r = 0; r < rows; ++r) {
      html += "<tr>";
      const uint8_t cells = in.next() % 6;
      for (uint8_t c = 0; c < cells; ++c) {
        html += in.next() & 1 ? "<th" : "<td";
        if (in.next() & 1) html += std::string(" colspan=\"") + kSpans[in.next() % 10] + "\"";
        if (in.next() & 1) html += std::string(" rowspan=\"") + kSpans[in.next() % 10] + "\"";
        html += ">";
        const uint8_t words = in.next() % 12;
        for (uint8_t w = 0; w < words; ++w) html += "word ";
        // Holds for one byte value in eight, and also for the 0 of a drained cursor.
        if (in.next() % 8 == 0) html += "<span>nested</span>";
        html += "</td>";
      }
      html += "</tr>";
    }
    if (group) html += std::string("</") + tag + ">";
  }
  return html + "</table>";
}

}  // namespace

MIRALOTEN_FUZZ_TARGET(table_layout, data, size) {
  Bytes in{data, size};
  static const char* const kCss[] = {
      "",
      "table { border-collapse: collapse } td { border: 1px solid }",
      "table { table-layout: fixed; width: 200px; border-spacing: 3px } td { padding: 2px }",
      "tr { break-inside: avoid } tbody { break-inside: avoid } td:nth-child(2) { width: 40% }",
  };
  // An empty input draws 0 here and below, which gives the first sheet and a single bare table.
  const std::string css_text = kCss[in.next() % 4];
  std::string html;
  const uint8_t tables = 1 + in.next() % 3;
  for (uint8_t t = 0; t < tables; ++t) html += build_table(in);
  css::StyleCollection collection;
  // The 300 by 200 point size is repeated in both walks, the style context and the page template;
  // change them together.
  css::walk_user_agent_stylesheet(collection, nullptr, Pt::from_points(300), Pt::from_points(200), true);
  if (auto rules = css::parse_stylesheet(css_text); rules.ok())
    css::walk_stylesheet(*rules, collection, css::WalkContext{}, nullptr, Pt::from_points(300),
                         Pt::from_points(200), true);
  // The collection is moved from here, so both walks must come before it.
  const style::StyleContext styles =
      style::make_style_context(std::move(collection), Pt::from_points(300), Pt::from_points(200));
  layout::PaginationInput input;
  input.story = html::compile_story(html, styles, nullptr, nullptr, {});
  layout::PageTemplate page;
  page.page_width = Pt::from_points(300);
  page.page_height = Pt::from_points(200);
  // The input length, not a byte, sets the frame height between 120 and 179 points, which shifts
  // where tables break: 130 bytes give 120 + 10 = 130. From an offset of 10 it ends at 189 at
  // most, inside the 200 point page.
  page.frames.push_back(layout::Rect{Pt::from_points(10), Pt::from_points(10), Pt::from_points(280),
                                     Pt::from_points(120 + (size % 60))});
  input.templates.push_back(page);
  (void)layout::paginate_frames(std::move(input));
  return 0;
}

}  // namespace fuzz_table_layout
