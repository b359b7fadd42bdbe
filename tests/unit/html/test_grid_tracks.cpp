// Grid column and row counts, track bases, span extents and inline widths.
#include <gtest/gtest.h>

#include "html/grid/grid_tracks.h"

namespace miraloten::html {
namespace {

using css::LengthValue;

// Points to milli-points, truncated.
Pt pt_truncated(double v) { return Pt::from_milli(static_cast<int64_t>(v * 1000)); }
css::TrackSize fixed(double v) {
  css::TrackBreadth b{css::TrackBreadthKind::Length, LengthValue::absolute(pt_truncated(v)), 0};
  return {b, b};
}
css::TrackSize fr(float v) { return {{}, {css::TrackBreadthKind::Fr, {}, v}}; }
css::TrackSize auto_track() { return {}; }

TEST(GridTracks, RepeatCount) {
  ComputedStyle s;
  s.box.edit().width = LengthValue::absolute(pt_truncated(350));
  s.layout.edit().gap = LengthValue::absolute(pt_truncated(10));
  s.layout.edit().grid_column_auto_repeat = css::AutoRepeat{{fixed(100)}, false};
  EXPECT_EQ(grid_repeat_count(s, 2), 3u);
  EXPECT_EQ(resolved_column_tracks(s, 2).size(), 3u);
  s.layout.edit().grid_column_auto_repeat->fit = true;
  EXPECT_EQ(grid_repeat_count(s, 2), 2u);
  // A percentage width gives no count: the column template stays.
  s.box.edit().width = LengthValue::percent(0.5f);
  EXPECT_EQ(grid_repeat_count(s, 2), std::nullopt);
  EXPECT_TRUE(resolved_column_tracks(s, 2).empty());
}

TEST(GridTracks, ColumnAndRowCounts) {
  // 100pt 1fr with auto columns 50pt and an item at grid-column: 4.
  ComputedStyle s;
  s.layout.edit().grid_template_columns = {fixed(100), fr(1)};
  s.layout.edit().grid_auto_columns = {fixed(50)};
  ComputedStyle child;
  child.layout.edit().grid_column_start_line = css::GridLine{css::GridLineKind::Line, 4, 0, {}};
  const ComputedStyle* children[] = {&child};
  auto resolved = resolved_column_tracks(s, 1);
  const uint64_t c = grid_column_count(s, resolved, children);
  EXPECT_EQ(c, 4u);
  append_implicit_columns(resolved, s.layout->grid_auto_columns, c);
  EXPECT_EQ(resolved, (css::TrackList{fixed(100), fr(1), fixed(50), fixed(50)}));
  EXPECT_EQ(grid_row_count(s, c, 9), 3u);

  // Column flow: R = 2 and five auto children widen the grid to 3 columns.
  ComputedStyle flow;
  flow.layout.edit().grid_auto_flow = css::GridAutoFlow::Column;
  flow.layout.edit().grid_rows = 2;
  std::vector<ComputedStyle> kids(5);
  std::vector<const ComputedStyle*> ptrs;
  for (auto& k : kids) {
    k.display = css::DisplayValue::Block;
    ptrs.push_back(&k);
  }
  EXPECT_EQ(grid_column_flow_count(flow, 1, grid_row_count(flow, 1, 5), ptrs, 5), 3u);
  // Hostile counts stay within the track limit.
  flow.layout.edit().grid_rows = uint64_t(1) << 62;
  EXPECT_EQ(grid_row_count(flow, 1, 5), css::kMaxGridTracks);
}

TEST(GridTracks, EqualColumnBasisAndTrackBases) {
  const LengthValue basis = equal_column_basis(3, LengthValue::absolute(pt_truncated(12)));
  ASSERT_EQ(basis.kind(), css::LengthKind::Calc);
  EXPECT_FLOAT_EQ(basis.calc_length().percent, 1.0f / 3.0f);
  EXPECT_EQ(basis.calc_length().abs, pt_truncated(-8));
  EXPECT_EQ(css::resolve_length(basis, pt_truncated(300), pt_truncated(12), pt_truncated(12)), pt_truncated(92));
  EXPECT_EQ(equal_column_basis(1, LengthValue::absolute(pt_truncated(12))), LengthValue::percent(1.0f));

  const css::TrackList tracks{fr(2), fixed(40), auto_track(), {{css::TrackBreadthKind::MinContent}, {css::TrackBreadthKind::MinContent}}};
  const auto item = std::optional<LengthValue>(LengthValue::absolute(pt_truncated(30)));
  const auto equal = std::optional<LengthValue>(basis);
  struct Case {
    uint64_t column;
    TrackFlexBasis want;
  } cases[] = {
      {0, {2.0f, item}},
      {1, {0, LengthValue::absolute(pt_truncated(40))}},
      {2, {1.0f, item}},
      {3, {0, LengthValue::keyword(css::LengthKind::MinContent)}},
      {4, {0, equal}},
  };
  for (const auto& c : cases) EXPECT_EQ(track_flex_basis(tracks, c.column, item, equal), c.want) << c.column;
}

TEST(GridTracks, SpanWrappersAndInlineWidth) {
  ComputedStyle s;
  s.layout.edit().gap = LengthValue::absolute(pt_truncated(10));
  // Two auto columns: the flex row sizes the span itself.
  css::TrackList autos{auto_track(), auto_track(), auto_track()};
  auto wrapper = grid_span_wrapper(s, autos, 3, 0, 2, 1);
  ASSERT_TRUE(wrapper);
  EXPECT_EQ(wrapper->track_span, 2u);
  EXPECT_EQ(wrapper->extra_width, Pt());
  // Two fixed 50pt columns with a 10pt gap: 60pt beyond the first.
  s.layout.edit().grid_template_columns = {fixed(50), fixed(50)};
  css::TrackList fixeds{fixed(50), fixed(50)};
  wrapper = grid_span_wrapper(s, fixeds, 2, 0, 2, 1);
  ASSERT_TRUE(wrapper);
  EXPECT_EQ(wrapper->extra_width, pt_truncated(60));
  EXPECT_EQ(wrapper->track_span, 1u);
  // A percentage gap gives no extent and so no wrapper.
  s.layout.edit().gap = LengthValue::percent(0.1f);
  EXPECT_FALSE(grid_span_wrapper(s, fixeds, 2, 0, 2, 1));

  ComputedStyle inline_grid;
  inline_grid.display = css::DisplayValue::InlineGrid;
  inline_grid.layout.edit().gap = LengthValue::absolute(pt_truncated(10));
  EXPECT_EQ(inline_grid_width(inline_grid, {fixed(100), fixed(200)}, 2), LengthValue::absolute(pt_truncated(310)));
  EXPECT_EQ(inline_grid_width(inline_grid, {fixed(100), fr(1)}, 2), std::nullopt);

  // Row tracks: the template, then auto rows in turn up to the cells' rows.
  ComputedStyle rows;
  rows.layout.edit().grid_template_rows = {fixed(20)};
  rows.layout.edit().grid_auto_rows = {fixed(5), fixed(6)};
  EXPECT_EQ(grid_row_tracks(rows, 12, 3, 1), (css::TrackList{fixed(20), fixed(5), fixed(6), fixed(5)}));
}

}  // namespace
}  // namespace miraloten::html
