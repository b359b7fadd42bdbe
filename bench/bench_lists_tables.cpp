// Benchmark (not a test): list marker formatting (decimal and additive),
// cell line layout cache hits, and the column-width pass of a warm
// 10,000 x 6 table; the story compile of 5,000 list items, flat and nested.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "css/rules/stylesheet_walk.h"
#include "css/syntax/syntax.h"
#include "html/counters/counter_style.h"
#include "html/walk/story.h"
#include "layout/tables/table_cells.h"
#include "layout/tables/table_model.h"
#include "layout/tables/table_widths.h"

using namespace miraloten;

namespace {

// Times four parts of list and table layout in separate blocks: compiling list markup into a
// story, formatting counters, looking up a cell's lines and computing column widths. Styles,
// markup and cells are made before each clock starts, and the two cache measurements make one
// untimed call first so that the timed ones find the results ready. Results feed a shared sum,
// printed at the end, which keeps the measured work from being optimised away.
double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Builds cells that differ in their text alone: style, zero sides and the other arguments are the
// same for each, so the table's cells vary only in content.
layout::TableCell make_cell(std::string text) {
  style::TextStyle st = style::default_text_style();
  st.normal_line_height = false;
  const layout::Sides zero{css::LengthValue::absolute(Pt()), css::LengthValue::absolute(Pt()),
                           css::LengthValue::absolute(Pt()), css::LengthValue::absolute(Pt())};
  return layout::TableCell::new_cell(std::move(text), st, 0, {}, zero, std::nullopt, zero, {}, std::nullopt, nullptr,
                                     std::nullopt, 1, Pt::from_points(12), nullptr, false, false);
}

}  // namespace

int main() {
  size_t sink = 0;
  {
    css::StyleCollection collection;
    css::walk_user_agent_stylesheet(collection, nullptr, Pt::from_points(612), Pt::from_points(792), true);
    // The collection is moved into the context, which both list shapes then share, so its cost is
    // in neither time.
    const style::StyleContext styles =
        style::make_style_context(std::move(collection), Pt::from_points(612), Pt::from_points(792));
    // 5,000 items: one flat list, then 1,000 lists of five levels.
    std::string flat = "<ol>", nested;
    for (int i = 0; i < 5000; ++i) flat += "<li>item " + std::to_string(i) + "</li>";
    flat += "</ol>";
    // 1,000 lists of 5 levels make the same 5,000 items as the flat list, so the two times compare
    // directly. Each level opens inside the item before it, and the second loop closes them all.
    for (int i = 0; i < 1000; ++i) {
      for (int d = 0; d < 5; ++d) nested += "<ul><li>level " + std::to_string(d);
      for (int d = 0; d < 5; ++d) nested += "</li></ul>";
    }
    // Pairs hold pointers so that the long texts are not copied.
    for (const auto& [name, html] : {std::pair{"flat", &flat}, std::pair{"nested", &nested}}) {
      const int runs = 5;
      auto t0 = std::chrono::steady_clock::now();
      for (int r = 0; r < runs; ++r) sink += html::compile_story(*html, styles, nullptr, nullptr, {}).size();
      std::printf("compile_story 5,000 list items (%s): %.2f ms\n", name, seconds_since(t0) * 1e3 / runs);
    }
  }
  {
    const int n = 2000000;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 1; i <= n; ++i) sink += html::format_counter(css::ListStyleType::Decimal, std::nullopt, std::nullopt, true, i)->size();
    std::printf("format_counter decimal: %.1f ns\n", seconds_since(t0) * 1e9 / n);
    t0 = std::chrono::steady_clock::now();
    // The remainder keeps the value between 1 and 10,999: i = 10,998 gives 10,999 and i = 10,999
    // gives 1 again.
    for (int i = 1; i <= n; ++i) sink += html::format_counter(css::ListStyleType::Hebrew, std::nullopt, std::nullopt, true, i % 10999 + 1)->size();
    std::printf("format_counter additive (hebrew): %.1f ns\n", seconds_since(t0) * 1e9 / n);
  }
  {
    const layout::TableCell cell = make_cell("a few words of cell text to wrap");
    // Fills the cache for this width. The loop must ask for the same 60 points, or it would not
    // measure hits.
    layout::cell_line_layout(cell, Pt::from_points(60));
    const int n = 2000000;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) sink += layout::cell_line_layout(cell, Pt::from_points(60))->size();
    std::printf("cell_line_layout hit: %.1f ns\n", seconds_since(t0) * 1e9 / n);
  }
  {
    std::vector<layout::TableRow> rows;
    rows.reserve(10000);
    for (int r = 0; r < 10000; ++r) {
      layout::TableRow row;
      // The number runs on across rows, so no two cells share a text: row 2, column 3 gets 15, and
      // the last cell gets 59,999.
      for (int c = 0; c < 6; ++c) row.push_back(make_cell("cell " + std::to_string(r * 6 + c) + " text"));
      rows.push_back(std::move(row));
    }
    layout::ColumnWidthContext ctx;
    ctx.column_count = 6;
    ctx.column_basis = Pt::from_points(80);
    // Six columns of 80 points make up the 480.
    ctx.width_basis = Pt::from_points(480);
    layout::table_column_width_bounds(ctx, {}, rows);  // warm the caches
    auto t0 = std::chrono::steady_clock::now();
    const int rounds = 5;
    for (int i = 0; i < rounds; ++i) sink += layout::table_column_width_bounds(ctx, {}, rows).max[0];
    // 60,000 is 10,000 rows of 6 cells; over 5 rounds the time is divided by 300,000.
    std::printf("width pass, warm 10,000 x 6: %.3f us a cell\n", seconds_since(t0) * 1e6 / (rounds * 60000.0));
  }
  std::printf("(%zu)\n", sink);
  return 0;
}
