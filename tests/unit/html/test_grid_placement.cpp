// Grid line resolution and item placement.
#include <gtest/gtest.h>

#include <chrono>

#include "html/grid/grid_placement.h"

namespace miraloten::html {
using style::ComputedStyle;
namespace {

using css::GridLine;
using css::GridLineKind;

GridLine line(int32_t n) { return GridLine{GridLineKind::Line, n, 0, {}}; }
GridLine name(std::string s) { return GridLine{GridLineKind::Name, 0, 0, std::move(s)}; }
GridLine named(std::string s, int32_t n) { return GridLine{GridLineKind::NamedLine, n, 0, std::move(s)}; }
GridLine span(uint64_t n) { return GridLine{GridLineKind::Span, 0, n, {}}; }
GridLine span_name(uint64_t n, std::string s) { return GridLine{GridLineKind::SpanName, 0, n, std::move(s)}; }

ComputedStyle grid(size_t explicit_columns, css::GridAutoFlow flow = css::GridAutoFlow::Row) {
  ComputedStyle s;
  auto& g = s.layout.edit();
  g.grid_template_columns.resize(explicit_columns);
  g.grid_auto_flow = flow;
  return s;
}

ComputedStyle item(std::optional<GridLine> cs, std::optional<GridLine> ce = {}, std::optional<GridLine> rs = {},
                   std::optional<GridLine> re = {}) {
  ComputedStyle s;
  auto& g = s.layout.edit();
  g.grid_column_start_line = cs;
  g.grid_column_end_line = ce;
  g.grid_row_start_line = rs;
  g.grid_row_end_line = re;
  return s;
}

TEST(GridLines, ResolveLinesAndAxes) {
  GridLineNameMap names{{"foo", {1, 3}}, {"bar", {0}}, {"empty", {}}};
  EXPECT_EQ(resolve_grid_line(line(3), 3, names), 2u);
  EXPECT_EQ(resolve_grid_line(line(-1), 3, names), 3u);  // after the last explicit column
  EXPECT_EQ(resolve_grid_line(line(-9), 3, names), 0u);
  EXPECT_EQ(resolve_grid_line(line(0), 3, names), std::nullopt);
  EXPECT_EQ(resolve_grid_line(name("foo"), 3, names), 1u);
  EXPECT_EQ(resolve_grid_line(name("empty"), 3, names), std::nullopt);
  EXPECT_EQ(resolve_grid_line(named("foo", -1), 3, names), 3u);
  EXPECT_EQ(resolve_grid_line(named("foo", 3), 3, names), std::nullopt);
  EXPECT_EQ(resolve_grid_line(named("foo", 0), 3, names), std::nullopt);
  // Huge line numbers stay within the track limit.
  EXPECT_EQ(resolve_grid_line(line(700000000), 3, names), css::kMaxGridTracks);

  struct Case {
    GridLine start, end;
    std::optional<GridAxisPlacement> want;
  } cases[] = {
      {line(2), line(4), GridAxisPlacement{1, 2}},
      {line(4), line(2), GridAxisPlacement{1, 2}},
      {line(3), line(3), GridAxisPlacement{2, 1}},
      {line(2), span_name(1, "foo"), GridAxisPlacement{1, 2}},   // first foo after line 1 is 3
      {line(2), span_name(1, "none"), GridAxisPlacement{1, 1}},
      {line(1), span_name(3, "foo"), GridAxisPlacement{0, 3}},   // only two foo lines: span 3
      {span_name(1, "foo"), line(4), GridAxisPlacement{1, 2}},   // last foo before 3 is 1
      {span(5), line(3), GridAxisPlacement{0, 5}},
      {line(0), GridLine{}, std::nullopt},
      {line(1), span(uint64_t(1) << 63), GridAxisPlacement{0, css::kMaxGridTracks}},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_grid_axis(c.start, c.end, 3, names), c.want);
}

TEST(GridLines, NameMapFromLinesAndAreas) {
  css::LineNames lines{{"a"}, {"a", "b"}, {}, {"a"}};
  css::GridAreas areas{{"hd", "hd", ""}, {"", "main", "main"}, {"", "main", "main"}};
  auto columns = expand_grid_area_line_names(lines, areas, false);
  EXPECT_EQ(columns["a"], (std::vector<uint64_t>{0, 1, 3}));
  EXPECT_EQ(columns["hd-start"], (std::vector<uint64_t>{0}));
  EXPECT_EQ(columns["hd-end"], (std::vector<uint64_t>{2}));
  EXPECT_EQ(columns["main-end"], (std::vector<uint64_t>{3}));
  auto rows = expand_grid_area_line_names({}, areas, true);
  EXPECT_EQ(rows["main-start"], (std::vector<uint64_t>{1}));
  EXPECT_EQ(rows["main-end"], (std::vector<uint64_t>{3}));
}

// Cells of items placed one after another.
std::vector<int32_t> cells(uint64_t c, uint64_t r, const ComputedStyle& container,
                           const std::vector<const ComputedStyle*>& items, GridPlacementState& state) {
  std::vector<int32_t> out;
  for (const auto* it : items) out.push_back(place_grid_item(c, r, container, it, state).cell_index);
  return out;
}

TEST(GridPlacement, AutoFlowSparseDenseAndColumn) {
  // Row flow: an item spanning two columns skips the hole sparse flow leaves
  // behind, and dense flow fills it with a later small item.
  const auto wide = item(span(2));
  for (auto [flow, want] : {std::pair{css::GridAutoFlow::Row, std::vector<int32_t>{0, 1, 3, 5}},
                            std::pair{css::GridAutoFlow::RowDense, std::vector<int32_t>{0, 1, 3, 2}}}) {
    const auto container = grid(3, flow);
    GridPlacementState state;
    EXPECT_EQ(cells(3, 1, container, {nullptr, nullptr, &wide, nullptr}, state), want);
  }
  // Column flow, R = 2: cells 0, C, 1.
  const auto container = grid(3, css::GridAutoFlow::Column);
  GridPlacementState state;
  EXPECT_EQ(cells(3, 2, container, {nullptr, nullptr, nullptr}, state), (std::vector<int32_t>{0, 3, 1}));
}

TEST(GridPlacement, FixedLinesAreasAndWritingMode) {
  auto container = grid(3);
  container.layout.edit().grid_template_areas = {{"a", "a", "b"}, {"a", "a", "c"}};
  GridPlacementState state;
  const auto backwards = item(line(4), line(2));
  EXPECT_EQ(place_grid_item(3, 2, container, &backwards, state), (GridPlacement{2, 1, 1}));
  // Two items naming one area share its cells; an unknown area lands on the
  // first implicit line after the explicit grid (3 columns, 0 explicit rows).
  auto in_area = [](std::string n) {
    ComputedStyle s;
    s.layout.edit().grid_area_name = std::move(n);
    return s;
  };
  const auto a = in_area("a");
  const auto x = in_area("x");
  EXPECT_EQ(place_grid_item(3, 2, container, &a, state), (GridPlacement{2, 2, 0}));
  EXPECT_EQ(place_grid_item(3, 2, container, &a, state), (GridPlacement{2, 2, 0}));
  EXPECT_EQ(place_grid_item(3, 2, container, &x, state), (GridPlacement{1, 1, 3}));
  // Only the column fixed: the first row from the cursor's where it is free.
  const auto third = item(line(3));
  EXPECT_EQ(place_grid_item(3, 2, container, &third, state).cell_index, 5);

  // A vertical writing mode transposes the spans and the cell index.
  auto vertical = grid(3);
  vertical.writing_mode = 1;
  GridPlacementState vstate;
  const auto spot = item(line(2), span(2), line(2));
  EXPECT_EQ(place_grid_item(3, 4, vertical, &spot, vstate), (GridPlacement{1, 2, 1 * 4 + 1}));
}

TEST(GridPlacement, SearchAlwaysEnds) {
  // A free span wider than the grid is clamped to it.
  const auto container = grid(3);
  GridPlacementState state;
  const auto wide = item(span(4));
  EXPECT_EQ(place_grid_item(3, 1, container, &wide, state), (GridPlacement{3, 1, 0}));
  // A fixed row whose columns are all taken: after the last column.
  const auto in_row_1 = item({}, {}, line(1));
  EXPECT_EQ(place_grid_item(3, 1, container, &in_row_1, state).cell_index, 3);
  // Column flow: a full grid sends a free item, or one with a fixed column,
  // to the row after the last occupied one.
  const auto by_column = grid(2, css::GridAutoFlow::Column);
  GridPlacementState cstate;
  EXPECT_EQ(cells(2, 2, by_column, {nullptr, nullptr, nullptr, nullptr, nullptr}, cstate),
            (std::vector<int32_t>{0, 2, 1, 3, 2 * 2}));
  const auto in_column_1 = item(line(1));
  EXPECT_EQ(place_grid_item(2, 2, by_column, &in_column_1, cstate).cell_index, 3 * 2);
  const auto tall = item({}, {}, span(9));
  EXPECT_EQ(place_grid_item(2, 2, by_column, &tall, cstate).first_span, 1u);
  EXPECT_EQ(place_grid_item(2, 2, by_column, &tall, cstate).second_span, 2u);
  // Huge line numbers are clamped to the track limit.
  GridPlacementState far;
  const auto far_row = item({}, {}, line(700000000), span(uint64_t(1) << 40));
  const auto p = place_grid_item(3, 1, container, &far_row, far);
  EXPECT_EQ(p.cell_index, int32_t(css::kMaxGridTracks * 3));
  EXPECT_EQ(p.second_span, css::kMaxGridTracks);
}

TEST(GridPlacement, TallItemsBelowAFarItem) {
  // One item in the first column on row 10000; auto items 10,000 rows tall
  // fill the other columns from row 0, and the next one can only start on
  // row 10000 (every earlier start reaches a taken cell). Each row of a
  // column is tested about once, however many candidates reach it.
  for (auto flow : {css::GridAutoFlow::Row, css::GridAutoFlow::RowDense}) {
    SCOPED_TRACE(static_cast<int>(flow));
    const auto container = grid(8, flow);
    GridPlacementState state;
    const auto far = item(line(1), {}, line(10000));
    EXPECT_EQ(place_grid_item(8, 1, container, &far, state), (GridPlacement{1, 1, 9999 * 8}));
    const auto tall = item({}, {}, span(10000));
    std::vector<const ComputedStyle*> items(9, &tall);
    EXPECT_EQ(cells(8, 1, container, items, state),
              (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 10000 * 8, 10000 * 8 + 1}));
    EXPECT_EQ(place_grid_item(8, 1, container, &tall, state), (GridPlacement{1, 10000, 10000 * 8 + 2}));
  }
}

TEST(GridPlacement, ManyAutoItemsStayLinear) {
  // 10,000 auto items in three columns: the cursor keeps each search short.
  const auto container = grid(3);
  GridPlacementState state;
  const auto wide = item(span(2));
  int32_t last = 0;
  for (int i = 0; i < 10000; ++i) last = place_grid_item(3, 1, container, i % 3 ? nullptr : &wide, state).cell_index;
  EXPECT_GT(last, 10000);
  EXPECT_LT(last, 3 * 10000);
}

}  // namespace
}  // namespace miraloten::html
