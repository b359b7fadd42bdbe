// Benchmark (not a test): the table compile per plain cell, wraps of table
// fragments with the shared layout against the row count, and the page
// splits of a long table with a repeated header.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "css/rules/stylesheet_walk.h"
#include "css/syntax/syntax.h"
#include "html/walk/story.h"
#include "layout/tables/table_flowable.h"
#include "style/computed/style_context.h"

using namespace miraloten;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The body cells are numbered row by row across the table, so their texts differ: with 6 columns,
// row 2 starts at "cell 12". The header cells all read "Head".
std::string table_html(size_t rows, size_t cols) {
  std::string html = "<table><thead><tr>";
  for (size_t c = 0; c < cols; ++c) html += "<th>Head</th>";
  html += "</tr></thead><tbody>";
  for (size_t r = 0; r < rows; ++r) {
    html += "<tr>";
    for (size_t c = 0; c < cols; ++c) html += "<td>cell " + std::to_string(r * cols + c) + "</td>";
    html += "</tr>";
  }
  return html + "</tbody></table>";
}


}  // namespace

int main() {
  css::StyleCollection collection;
  css::walk_user_agent_stylesheet(collection, nullptr, Pt::from_points(612), Pt::from_points(792), true);
  const style::StyleContext styles =
      style::make_style_context(std::move(collection), Pt::from_points(612), Pt::from_points(792));
  for (size_t rows : {200u, 2000u}) {
    const std::string html = table_html(rows, 6);
    // The clock starts after the HTML has been built, so building the string is not counted. The
    // printed cost a cell divides by the body cells alone: 200 rows give 1200, and the 6 header
    // cells are timed but left out of the divisor.
    auto t0 = std::chrono::steady_clock::now();
    const auto story = html::compile_story(html, styles, nullptr, nullptr, {});
    const double s = seconds_since(t0);
    std::printf("compile %zu x 6: %.3f ms, %.2f us a cell (%zu items)\n", rows, s * 1e3, s * 1e6 / (rows * 6.0),
                story.size());
  }
  for (size_t rows : {1000u, 100000u}) {
    std::vector<layout::TableRow> body;
    body.reserve(rows);
    for (size_t r = 0; r < rows; ++r) {
      layout::TableRow row;
      for (int c = 0; c < 6; ++c) {
        style::TextStyle st = style::default_text_style();
        st.normal_line_height = false;
        const layout::Sides zero{css::LengthValue::absolute(Pt()), css::LengthValue::absolute(Pt()),
                                 css::LengthValue::absolute(Pt()), css::LengthValue::absolute(Pt())};
        row.push_back(layout::TableCell::new_cell("cell", st, 0, {}, zero, std::nullopt, zero, {}, std::nullopt,
                                                  nullptr, std::nullopt, 1, Pt::from_points(12), nullptr, false,
                                                  false));
      }
      body.push_back(std::move(row));
    }
    layout::TableFlowable t = layout::TableFlowable::new_table(std::move(body));
    t = layout::TableFlowable::set_header_rows(std::move(t), {t.data->body_rows[0]});
    t.repeat_header = true;
    (void)t.wrap(Pt::from_points(500), Pt::from_points(700));  // fills the shared layout
    // The wrap above has already run once at this size, so these 2000 calls measure the repeated
    // case. A total of 0.01 s would print as 0.01 * 1e6 / 2000 = 5 us a wrap.
    const int n = 2000;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) (void)t.wrap(Pt::from_points(500), Pt::from_points(700));
    std::printf("wrap, %zu rows, shared layout: %.2f us\n", rows, seconds_since(t0) * 1e6 / n);
    t0 = std::chrono::steady_clock::now();
    // Splitting works on a clone, so `t` keeps its rows; the clone is made after the clock starts
    // and counts in the printed time.
    layout::FlowableBox rest = t.clone_box();
    size_t pages = 0;
    // A split that succeeds leaves the remainder in `rest` for the next turn, and the other part
    // is dropped. The loop ends when split returns nothing; what `rest` then holds is the last
    // page, hence pages + 1 below: 3 splits make 4 pages.
    while (auto parts = rest->split(Pt::from_points(500), Pt::from_points(700))) {
      rest = std::move(parts->rest);
      ++pages;
    }
    std::printf("split %zu rows into %zu pages: %.3f ms\n", rows, pages + 1, seconds_since(t0) * 1e3);
  }
  return 0;
}
