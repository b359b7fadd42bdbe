// Tables as flowables: column widths, wrap with the shared layout, split
// with repeated rows and fragment surfaces, draw with tags and artifacts.
#include <gtest/gtest.h>

#include <thread>

#include "canvas/canvas.h"
#include "layout/core/last_resort.h"
#include "layout/core/fragment_surface.h"
#include "layout/tables/table_borders.h"
#include "layout/tables/table_flowable.h"
#include "layout/tables/table_rows.h"
#include "paint/borders.h"
#include "layout/table_test_support.h"

namespace miraloten::layout {
namespace {

using css::LengthValue;

using table_testing::cell;
using table_testing::len;
using table_testing::sides;
using table_testing::tall;
using test_points::pt;

TableCell wide(double w, uint64_t colspan = 1) {
  TableCell c = cell("", colspan);
  c.edit_look().width = len(w);
  return c;
}
std::vector<TableRow> rows_of(size_t n, double h) { return std::vector<TableRow>(n, TableRow{tall(h)}); }
std::vector<Pt> pt_list(std::initializer_list<double> v) {
  std::vector<Pt> out;
  for (double x : v) out.push_back(pt(x));
  return out;
}

const TableFlowable& as_table(const FlowableBox& f) { return dynamic_cast<const TableFlowable&>(*f); }

TEST(TableColumnWidths, FixedLayout) {
  struct Case {
    const char* name;
    std::vector<TableRow> rows;
    std::vector<ColumnWidthSpec> specs;
    double avail;
    std::vector<Pt> expect;
  };
  std::vector<Case> cases;
  cases.push_back({"span over two unhinted", {{wide(100, 2), cell()}}, {}, 300, pt_list({50, 50, 200})});
  cases.push_back({"hints wider than the table", {{wide(200), wide(150), cell()}}, {}, 300, pt_list({200, 150, 0})});
  // 100 milli-points short over 30 and 60: 33 and 66 proportionally, the rest from the first.
  cases.push_back({"hinted only, proportional", {{wide(0.03), wide(0.06)}}, {}, 0.19, pt_list({0.064, 0.126})});
  cases.push_back({"no hints", {{cell(), cell(), cell()}}, {}, 0.1, pt_list({0.034, 0.033, 0.033})});
  cases.push_back({"spec wins over the row", {{wide(10), cell()}}, {{len(40), pt(12), pt(12)}}, 100, pt_list({40, 60})});
  for (Case& c : cases) {
    TableFlowable t = TableFlowable::new_table(c.rows);
    t = TableFlowable::set_column_widths(std::move(t), c.specs);
    EXPECT_EQ(compute_table_column_widths(*t.data, pt(c.avail), t.data->column_count(), true, true), c.expect)
        << c.name;
  }
}

TEST(TableColumnWidths, AutomaticLayoutAndCollapsedColumns) {
  // Explicit widths act as minimum and maximum: 10 and 30 grow in proportion to 100.
  TableFlowable t = TableFlowable::new_table({{wide(10), wide(30)}});
  EXPECT_EQ(compute_table_column_widths(*t.data, pt(100), 2, false, true), pt_list({25, 75}));
  // Minima wider than the table are kept.
  EXPECT_EQ(compute_table_column_widths(*t.data, pt(20), 2, false, true), pt_list({10, 30}));
  // Nothing to measure: equal shares, the first column one milli-point wider.
  TableFlowable empty = TableFlowable::new_table({{cell(), cell()}});
  EXPECT_EQ(compute_table_column_widths(*empty.data, pt(0.101), 2, false, true), pt_list({0.051, 0.05}));
  // A collapsed column ends at 0 in both layouts, even with a spec.
  t = TableFlowable::set_column_widths(std::move(t), {{len(50), pt(12), pt(12)}});
  t = TableFlowable::set_collapsed_columns(std::move(t), {true});
  for (bool fixed : {false, true})
    EXPECT_EQ(compute_table_column_widths(*t.data, pt(100), 2, fixed, true)[0], Pt()) << fixed;
}

TEST(TableWrap, HeightsSpacingAndForcedBreaks) {
  TableFlowable t = TableFlowable::new_table(rows_of(2, 10));
  EXPECT_EQ(t.wrap(pt(200), pt(500)), (Size{pt(200), pt(20)}));
  t.border_spacing_v = len(2);
  // Two rows: one spacing between them and two around.
  EXPECT_EQ(t.wrap(pt(200), pt(500)).height, pt(26));
  TableFlowable one = TableFlowable::new_table(rows_of(1, 10));
  one.border_spacing_v = len(2);
  EXPECT_EQ(one.wrap(pt(200), pt(500)).height, pt(14));
  TableFlowable none = TableFlowable::new_table({});
  none.border_spacing_v = len(2);
  EXPECT_EQ(none.wrap(pt(200), pt(500)).height, Pt());

  struct Case {
    uint8_t before;
    Pt avail;
    Pt expect;
  };
  const Case cases[] = {{5, pt(500), pt(520)},      // Page: one frame more
                        {5, Pt::UNBOUNDED, pt(812)},  // unbounded: 792 pt
                        {4, pt(500), pt(20)},       // AvoidPage
                        {11, pt(500), pt(20)}};     // Column
  for (const Case& c : cases) {
    TableFlowable b = TableFlowable::new_table(rows_of(2, 10));
    std::vector<FragmentationProps> props(2);
    props[1].break_before = c.before;
    b = TableFlowable::set_row_fragmentation(std::move(b), props);
    EXPECT_EQ(b.wrap(pt(200), c.avail).height, c.expect) << int(c.before);
  }
}

TEST(TableWrap, SharedLayoutOnlyForSimpleTablesAtItsOwnWidth) {
  TableFlowable t = TableFlowable::new_table({{cell("alpha beta gamma")}});
  const Size narrow = t.wrap(pt(40), pt(500));
  const Size broad = t.wrap(pt(400), pt(500));
  EXPECT_GT(narrow.height, broad.height);  // the second width computed its own layout
  const TableLayoutPass pass = table_layout_pass(t, pt(40));
  ASSERT_TRUE(pass.shared);
  EXPECT_EQ(pass.shared->key_width, 40000);
  EXPECT_FALSE(table_layout_pass(t, pt(400)).shared);

  TableFlowable spans = TableFlowable::new_table({{tall(5, 2)}, {TableCell::clone_fresh(cell())}});
  EXPECT_TRUE(table_layout_pass(spans, pt(100)).shared);
  // A header span that reaches past the header rows: laid out per fragment.
  TableFlowable long_header = TableFlowable::set_header_rows(TableFlowable::new_table(rows_of(2, 5)),
                                                             {TableRow{tall(5, 3)}});
  TableFlowable collapsed = TableFlowable::new_table(rows_of(1, 5));
  collapsed.border_collapse = BorderCollapse::Collapse;
  TableFlowable sized = TableFlowable::new_table(rows_of(1, 5));
  sized.min_height = pt(50);
  for (const TableFlowable* x : {&long_header, &collapsed, &sized})
    EXPECT_FALSE(table_layout_pass(*x, pt(100)).shared);
  EXPECT_EQ(sized.wrap(pt(100), pt(500)).height, pt(50));
}

TEST(TableSplit, CutsBetweenRows) {
  // Everything fits.
  TableFlowable t = TableFlowable::new_table(rows_of(10, 10));
  EXPECT_FALSE(t.split(pt(100), pt(200)));

  // A forced break before row 5.
  std::vector<FragmentationProps> props(10);
  props[5].break_before = 5;
  TableFlowable forced = TableFlowable::set_row_fragmentation(t, props);
  forced.fragmentation.break_after = 5;
  auto parts = forced.split(pt(100), pt(500));
  ASSERT_TRUE(parts);
  EXPECT_EQ(as_table(parts->first).body_range, (std::pair<size_t, size_t>{0, 5}));
  EXPECT_EQ(as_table(parts->first).break_hints().break_after, BreakBetween::Auto);
  EXPECT_EQ(as_table(parts->rest).body_range, (std::pair<size_t, size_t>{5, 10}));
  EXPECT_EQ(as_table(parts->rest).break_hints().break_before, BreakBetween::Auto);
  EXPECT_EQ(as_table(parts->rest).break_hints().break_after, BreakBetween::Page);

  // Rows 3 and 4 bound by a span: the frame full after row 3 cuts at 3.
  std::vector<TableRow> rows = rows_of(6, 10);
  rows[3][0] = tall(20, 2);  // rows 3 and 4 stay 10 pt each
  rows[4][0] = TableCell::clone_fresh(rows[4][0]);
  TableFlowable spanned = TableFlowable::new_table(rows);
  spanned = TableFlowable::set_keep_together(std::move(spanned), keep_together_ranges(rows, {}));
  parts = spanned.split(pt(100), pt(45));
  ASSERT_TRUE(parts);
  EXPECT_EQ(as_table(parts->first).body_range.second, 3u);
}

TEST(TableSplit, RepeatedHeadersAndFooters) {
  TableFlowable t = TableFlowable::new_table(rows_of(7, 10));  // 6 body rows, 1 footer
  t = TableFlowable::set_header_rows(std::move(t), rows_of(1, 10));
  t.body_range = {0, 6};
  t.footer_range = {6, 7};
  t.repeat_header = true;
  t.repeat_footer = true;
  auto parts = t.split(pt(100), pt(45));  // header + footer + 2 rows
  ASSERT_TRUE(parts);
  const TableFlowable& first = as_table(parts->first);
  const TableFlowable& rest = as_table(parts->rest);
  EXPECT_EQ(first.body_range, (std::pair<size_t, size_t>{0, 2}));
  EXPECT_TRUE(first.show_footer);
  EXPECT_FALSE(first.is_last_fragment);
  EXPECT_TRUE(rest.show_header);
  EXPECT_FALSE(rest.is_first_fragment);
  EXPECT_EQ(first.wrap(pt(100), pt(45)).height, pt(40));

  // Without repeat_footer the first part drops the footer, though the cut
  // still leaves room for it.
  t.repeat_footer = false;
  parts = t.split(pt(100), pt(45));
  ASSERT_TRUE(parts);
  EXPECT_FALSE(as_table(parts->first).show_footer);
  EXPECT_TRUE(as_table(parts->rest).show_footer);
  EXPECT_EQ(as_table(parts->first).body_range.second, 2u);

  // The first body row does not fit below the header: a header-only part.
  parts = t.split(pt(100), pt(25));
  ASSERT_TRUE(parts);
  EXPECT_EQ(as_table(parts->first).body_range, (std::pair<size_t, size_t>{0, 0}));
  // A continuation in the same spot would repeat that for ever: it declines.
  TableFlowable cont = as_table(parts->rest);
  EXPECT_FALSE(cont.split(pt(100), pt(15)));
}

TEST(TableSplit, SingleTallRowBecomesAFragmentSurface) {
  TableFlowable t = TableFlowable::new_table({{tall(1200)}});
  t.id = 7;
  t = TableFlowable::set_table_role(std::move(t));
  // Outside an empty frame's last resort the lone row moves whole.
  EXPECT_FALSE(t.split(pt(451.275), pt(700)));
  const LastResortSplit last_resort;
  auto parts = t.split(pt(451.275), pt(700));
  ASSERT_TRUE(parts);
  const auto& first = dynamic_cast<const CompiledFragmentSurfaceFlowable&>(*parts->first);
  const auto& rest = dynamic_cast<const CompiledFragmentSurfaceFlowable&>(*parts->rest);
  EXPECT_EQ(first.key(), "table-row-fragment:7:451275:1200000");
  EXPECT_EQ(first.visible_height(), pt(700));
  EXPECT_EQ(rest.offset(), pt(700));
  EXPECT_EQ(rest.visible_height(), pt(500));
  EXPECT_FALSE(dynamic_cast<const TableFlowable&>(first.inner()).role);
  EXPECT_FALSE(t.split(pt(451.275), pt(0.5)));
  // A continuation whose only row does not fit below its repeated header
  // takes the same road instead of giving a header-only part.
  TableFlowable cont = TableFlowable::set_header_rows(TableFlowable::new_table({{tall(1200)}}), rows_of(1, 10));
  cont.is_first_fragment = false;
  parts = cont.split(pt(300), pt(5));
  ASSERT_TRUE(parts);
  EXPECT_TRUE(dynamic_cast<const CompiledFragmentSurfaceFlowable*>(parts->first.get()));
}

TEST(FragmentSurface, BandsShareOneRecording) {
  CompiledFragmentSurfaceFlowable s(BreakHints{}, std::make_unique<TableFlowable>(TableFlowable::new_table(rows_of(1, 100))),
                                    pt(50), pt(100), "k", nullptr);
  EXPECT_FALSE(s.split(pt(50), pt(0)));
  EXPECT_FALSE(s.split(pt(50), pt(-1)));
  EXPECT_FALSE(s.split(pt(50), pt(100)));
  auto a = s.split(pt(50), pt(40));
  ASSERT_TRUE(a);
  auto b = a->rest->split(pt(50), pt(30));
  ASSERT_TRUE(b);
  const auto& second = dynamic_cast<const CompiledFragmentSurfaceFlowable&>(*a->rest);
  EXPECT_EQ(second.offset(), pt(40));
  EXPECT_EQ(dynamic_cast<const CompiledFragmentSurfaceFlowable&>(*b->rest).offset(), pt(70));
  EXPECT_EQ(b->rest->wrap(pt(1), pt(1)), (Size{pt(50), pt(30)}));

  canvas::Canvas c(pt(200), pt(200));
  second.draw(c, pt(10), pt(100), pt(50), pt(60));
  a->first->draw(c, pt(10), pt(0), pt(50), pt(40));
  std::vector<const canvas::cmd::DrawForm*> draws;
  std::vector<const canvas::cmd::DefineForm*> defs;
  for (const canvas::Command& cmd : c.commands) {
    if (auto* d = cmd.get_if<canvas::cmd::DrawForm>()) draws.push_back(d);
    if (auto* d = cmd.get_if<canvas::cmd::DefineForm>()) defs.push_back(d);
  }
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0]->y, pt(60));
  EXPECT_EQ(draws[0]->height, pt(100));
  ASSERT_EQ(defs.size(), 2u);
  EXPECT_EQ(defs[0]->commands, defs[1]->commands);  // one recording, defined per band
}

std::vector<std::string> tag_trace(const canvas::Canvas& c) {
  std::vector<std::string> out;
  for (const canvas::Command& cmd : c.commands) {
    if (auto* t = cmd.get_if<canvas::cmd::BeginTag>()) out.push_back(t->role);
    if (cmd.is<canvas::cmd::EndTag>()) out.push_back("/");
    if (cmd.is<canvas::cmd::BeginArtifact>()) out.push_back("artifact");
    if (cmd.is<canvas::cmd::EndMarkedContent>()) out.push_back("/artifact");
  }
  return out;
}

TEST(TableDraw, TagsAndRepeatedHeaderArtifacts) {
  auto tagged = [](std::string text, const char* role) {
    TableCell c = cell(std::move(text));
    c.edit_look().role = std::make_shared<const std::string>(role);
    auto sem = std::make_shared<canvas::TableSemanticNode>();
    sem->table_key = 1;
    sem->group_key = 2;
    sem->row_key = 3;
    sem->cell_key = 4;
    c.semantics = CellSemantics::of(sem);
    return c;
  };
  TableFlowable t = TableFlowable::new_table({{tagged("a", "TD")}, {tagged("b", "TD")}});
  t = TableFlowable::set_header_rows(std::move(t), {{tagged("h", "TH")}});
  t = TableFlowable::set_table_role(std::move(t));
  t.semantics = std::make_shared<canvas::TableSemanticNode>();
  t.repeat_header = true;

  auto parts = t.split(pt(100), pt(30));  // header and one body row
  ASSERT_TRUE(parts);
  canvas::Canvas first(pt(100), pt(100)), second(pt(100), pt(100));
  parts->first->draw(first, Pt(), Pt(), pt(100), pt(30));
  parts->rest->draw(second, Pt(), Pt(), pt(100), pt(30));
  const std::vector<std::string> head = {"Table", "THead", "TR", "TH", "/", "/", "/"};
  std::vector<std::string> f = tag_trace(first);
  EXPECT_EQ(std::vector<std::string>(f.begin(), f.begin() + 7), head);
  EXPECT_EQ(std::count(f.begin(), f.end(), "artifact"), 0);
  const std::vector<std::string> s = tag_trace(second);
  const std::vector<std::string> expect = {"Table", "artifact", "THead", "TR", "TH", "/", "/", "/", "/artifact",
                                           "TBody", "TR", "TD", "/", "/", "/", "/"};
  EXPECT_EQ(s, expect);
  // Group tags keep the table and group keys, not the row or cell keys.
  for (const canvas::Command& cmd : second.commands) {
    auto* tag = cmd.get_if<canvas::cmd::BeginTag>();
    if (!tag || tag->role != "TBody") continue;
    ASSERT_TRUE(tag->table_semantics);
    EXPECT_EQ(tag->table_semantics->group_key, 2u);
    EXPECT_FALSE(tag->table_semantics->row_key);
    EXPECT_FALSE(tag->table_semantics->cell_key);
    EXPECT_EQ(tag->table_id, t.id);
  }
}

TEST(TableDraw, StripesAndRightToLeftCells) {
  TableFlowable t = TableFlowable::new_table(rows_of(3, 10));
  t.shade_header = true;
  canvas::Canvas c(pt(100), pt(100));
  t.draw(c, Pt(), Pt(), pt(100), pt(100));
  std::vector<float> greys;
  std::vector<Pt> stripes;
  for (const canvas::Command& cmd : c.commands) {
    if (auto* f = cmd.get_if<canvas::cmd::SetFillColor>(); f && f->color.r > 0.5f) greys.push_back(f->color.r);
    if (auto* r = cmd.get_if<canvas::cmd::DrawRect>()) {
      EXPECT_EQ(r->width, pt(100));
      stripes.push_back(r->y);
    }
  }
  EXPECT_EQ(greys, (std::vector<float>{0.95f, 0.95f}));
  EXPECT_EQ(stripes, (std::vector<Pt>{Pt(), pt(20)}));  // rows 0 and 2 of the fragment

  TableCell bg = cell("x");
  bg.edit_look().background = RgbColor{1, 0, 0};
  TableFlowable rtl = TableFlowable::new_table({{bg, wide(60)}});
  rtl.rtl = true;
  rtl.fixed_layout = true;
  canvas::Canvas r(pt(100), pt(100));
  rtl.draw(r, Pt(), Pt(), pt(100), pt(100));
  for (const canvas::Command& cmd : r.commands)
    if (auto* rect = cmd.get_if<canvas::cmd::DrawRect>()) EXPECT_EQ(rect->x, pt(60));  // first cell at the right
}

TEST(TableIntrinsicWidth, NeedsSpansAndSpacing) {
  TableCell percent = cell("");
  percent.edit_look().width = LengthValue::percent(0.5f);
  TableFlowable t = TableFlowable::new_table({{wide(30), wide(50)}, {wide(100, 2)}, {percent, cell()}});
  EXPECT_EQ(t.intrinsic_width(), pt(100));  // the shortfall of 20 goes to the 50 pt column only
  t.border_spacing_h = len(2);
  t = TableFlowable::set_collapsed_columns(std::move(t), {false, false, true});
  EXPECT_EQ(t.intrinsic_width(), pt(106));  // two visible columns, three spacings
  TableFlowable header_only = TableFlowable::set_header_rows(TableFlowable::new_table({}), rows_of(1, 5));
  EXPECT_TRUE(header_only.is_indivisible());
}

TEST(TableWrap, ConcurrentFragmentsShareOneLayout) {
  TableFlowable t = TableFlowable::new_table(std::vector<TableRow>(200, TableRow{cell("a b c"), cell("d")}));
  auto parts = t.split(pt(100), pt(300));
  ASSERT_TRUE(parts);
  std::vector<Size> sizes(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < sizes.size(); ++i)
    threads.emplace_back([&, i] { sizes[i] = (i % 2 ? parts->rest : parts->first)->wrap(pt(100), pt(300)); });
  for (auto& th : threads) th.join();
  for (size_t i = 2; i < sizes.size(); ++i) EXPECT_EQ(sizes[i], sizes[i % 2]);
  const TableLayoutPass a = table_layout_pass(as_table(parts->first), pt(100));
  const TableLayoutPass b = table_layout_pass(as_table(parts->rest), pt(100));
  ASSERT_TRUE(a.shared);
  EXPECT_EQ(a.shared, b.shared);  // one layout for both fragments
}

TEST(TableSplit, HundredThousandRowsSplitLinearly) {
  TableFlowable t = TableFlowable::new_table(rows_of(100000, 10));
  t = TableFlowable::set_header_rows(std::move(t), rows_of(1, 10));
  t.repeat_header = true;
  FlowableBox rest = t.clone_box();
  size_t pages = 0;
  while (auto parts = rest->split(pt(400), pt(700))) {
    EXPECT_EQ(parts->first->wrap(pt(400), pt(700)).height, pt(700));
    rest = std::move(parts->rest);
    ++pages;
  }
  EXPECT_EQ(pages, 100000u / 69);
}

// The height of a collapsed-border fragment as every row laid out again
// gives it: the path the shared collapsed layout stands in for.
Pt collapsed_height_row_by_row(const TableFlowable& t, Pt width) {
  const size_t n = t.data->column_count();
  const std::vector<Pt> widths =
      compute_table_column_widths(*t.data, table_column_space(t, width, n), n, t.fixed_layout, false);
  Pt h;
  for (Pt r : layout_table_rows(t, widths, Pt())) h = h + r;
  if (t.fixed_layout) return h + last_row_bottom_border(t, widths);
  const std::array<Pt, 4> outer = collapsed_outer_borders(t, widths);
  return h + (half_border(outer[0]) + half_border(outer[2]));
}

// Rows whose borders differ from their neighbours', a header and a repeated
// footer: each fragment's height is the row-by-row one, and all fragments
// share one layout.
TEST(TableSplit, CollapsedBordersShareOneLayoutAcrossFragments) {
  const char* texts[] = {"a", "alpha beta gamma delta", "b c", "one two three four five six seven", ""};
  auto row = [&](size_t r) {
    TableRow out;
    for (size_t c = 0; c < 3; ++c) {
      TableCell x = cell(texts[(r + c) % 5]);
      // The outer left and right sides alike in every row: one content width.
      x.edit_look().border_widths = {len(double(r % 3)), len(c == 2 ? 1.0 : double((r + c) % 4) * 0.5),
                         len(double(r % 4) * 0.75), len(c == 0 ? 1.0 : double((r * 7 + c) % 5) * 0.5)};
      x.edit_look().border_styles = {kBorderSolid, kBorderSolid, kBorderDouble, kBorderSolid};
      x.edit_look().padding = sides(double(r % 2));
      out.push_back(std::move(x));
    }
    if (r % 11 == 5) out[0].row_collapsed = true;
    return out;
  };
  for (bool fixed : {false, true}) {
    std::vector<TableRow> rows;
    for (size_t r = 0; r < 62; ++r) rows.push_back(row(r));
    TableFlowable t = TableFlowable::new_table(std::move(rows));
    t = TableFlowable::set_header_rows(std::move(t), {row(100), row(101)});
    t.border_collapse = BorderCollapse::Collapse;
    t.fixed_layout = fixed;
    t.border_widths = sides(1.5);
    t.border_styles = {kBorderSolid, kBorderSolid, kBorderSolid, kBorderSolid};
    t.repeat_header = true;
    t.body_range = {0, 60};
    t.footer_range = {60, 62};
    t.repeat_footer = true;
    EXPECT_EQ(t.wrap(pt(300), pt(100)).height, collapsed_height_row_by_row(t, pt(300)));
    const auto shared = table_layout_pass(t, pt(300)).collapsed;
    ASSERT_TRUE(shared);
    FlowableBox rest = t.clone_box();
    size_t parts_seen = 0;
    while (auto parts = rest->split(pt(300), pt(250))) {
      const TableFlowable& first = as_table(parts->first);
      EXPECT_EQ(first.wrap(pt(300), pt(250)).height, collapsed_height_row_by_row(first, pt(300)));
      EXPECT_LE(first.wrap(pt(300), pt(250)).height, pt(250));
      EXPECT_EQ(table_layout_pass(first, pt(300)).collapsed, shared);
      rest = std::move(parts->rest);
      const TableFlowable& next = as_table(rest);
      EXPECT_EQ(next.wrap(pt(300), pt(250)).height, collapsed_height_row_by_row(next, pt(300)));
      ++parts_seen;
    }
    EXPECT_GT(parts_seen, 5u) << fixed;
  }
}

// Stacking lazily, a long collapsed-border table lays out its body rows only
// a little ahead of the page in hand, splits into the parts the whole layout
// gives, and its drawn rows keep no line layouts.
TEST(TableSplit, CollapsedRowsLaidOutAsPagesReadThem) {
  auto make = [] {
    std::vector<TableRow> rows;
    for (size_t r = 0; r < 1500; ++r)
      rows.push_back(TableRow{cell("alpha beta gamma delta"), cell(r % 3 ? "b" : "one two three four five")});
    TableFlowable t = TableFlowable::new_table(std::move(rows));
    t = TableFlowable::set_header_rows(std::move(t), {TableRow{cell("head"), cell("er")}});
    t.repeat_header = true;
    t.border_collapse = BorderCollapse::Collapse;
    t.border_widths = sides(1);
    return t;
  };
  // (end of each part's body rows, its height) page by page.
  auto paginate = [&](bool lazily) {
    const ScopedLazyStacking scope(lazily);
    const TableFlowable t = make();
    std::vector<std::pair<size_t, Pt>> parts_seen;
    FlowableBox rest = t.clone_box();
    const auto layout = table_layout_pass(t, pt(120)).collapsed;
    EXPECT_TRUE(layout);
    if (!layout) return parts_seen;
    while (true) {
      // A height only when it is within the limit (or not stacking lazily).
      if (const auto within = rest->wrap_within(pt(120), pt(300), pt(300))) {
        EXPECT_EQ(*within, rest->wrap(pt(120), pt(300)));
        if (within->height <= pt(300)) break;
        EXPECT_FALSE(lazily);
      }
      auto parts = rest->split(pt(120), pt(300));
      if (!parts) {
        ADD_FAILURE() << "no split";
        break;
      }
      const TableFlowable& first = as_table(parts->first);
      parts_seen.emplace_back(first.body_range.second, first.wrap(pt(120), pt(300)).height);
      // The rows read: this part's, and at most two steps past them.
      if (lazily) EXPECT_LE(layout->ready.load(), first.body_range.second + 64);
      canvas::Canvas c(pt(200), pt(400));
      first.draw(c, Pt(), Pt(), pt(120), pt(300));
      for (size_t k = first.body_range.first; k < first.body_range.second; ++k)
        for (const TableCell& x : t.data->body_rows[k]) EXPECT_FALSE(x.line_cache) << k;
      rest = std::move(parts->rest);
    }
    EXPECT_EQ(as_table(rest).body_range.second, 1500u);
    return parts_seen;
  };
  const auto eager = paginate(false);
  EXPECT_GT(eager.size(), 20u);
  EXPECT_EQ(paginate(true), eager);
}

}  // namespace
}  // namespace miraloten::layout

namespace miraloten::layout {
namespace {

size_t count_saves(const canvas::Canvas& c) {
  return static_cast<size_t>(std::count_if(c.commands.begin(), c.commands.end(),
                                           [](const canvas::Command& x) { return x.is<canvas::cmd::SaveState>(); }));
}

TEST(TableDraw, CellBordersPaintUniformSetsOnceAndMixedSidesOneByOne) {
  CellBorderSet uniform;
  uniform.widths = {pt(1), pt(1), pt(1), pt(1)};
  canvas::Canvas a(pt(100), pt(100));
  paint_cell_borders(a, Pt(), Pt(), pt(50), pt(20), uniform, false);
  const size_t uniform_saves = count_saves(a);

  CellBorderSet mixed = uniform;
  mixed.colors[0] = canvas::Color{1, 0, 0};
  mixed.widths[1] = Pt();                      // no width: skipped
  mixed.colors[2] = canvas::Color{-1, -1, -1};  // no colour: skipped
  canvas::Canvas b(pt(100), pt(100));
  paint_cell_borders(b, Pt(), Pt(), pt(50), pt(20), mixed, false);
  EXPECT_EQ(count_saves(b), 2u);  // top and left, each in its own state
  // The separate model always paints the set whole.
  canvas::Canvas c(pt(100), pt(100)), whole(pt(100), pt(100));
  paint_cell_borders(c, Pt(), Pt(), pt(50), pt(20), mixed, true);
  paint::BorderSides sides;
  sides.widths.w = mixed.widths;
  sides.colors = mixed.colors;
  paint::paint_borders_with_alpha(whole, Pt(), Pt(), pt(50), pt(20), sides);
  EXPECT_EQ(c.commands, whole.commands);
  EXPECT_EQ(uniform_saves, 0u);
}

TEST(TableDraw, CellTextTabStops) {
  TableCell c = cell();
  canvas::Canvas canvas(pt(200), pt(100));
  draw_cell_text(c, canvas, pt(10), pt(20), "a\tb");
  draw_cell_text(c, canvas, pt(10), pt(40), "\tc");
  std::vector<std::pair<std::string, Pt>> drawn;
  for (const canvas::Command& cmd : canvas.commands)
    if (auto* s = cmd.get_if<canvas::cmd::DrawString>()) drawn.emplace_back(s->text, s->x);
  ASSERT_EQ(drawn.size(), 3u);
  const Pt tab = drawn[1].second - pt(10);
  EXPECT_GT(tab, pt(10));
  EXPECT_EQ(drawn[0], (std::pair<std::string, Pt>{"a", pt(10)}));
  EXPECT_EQ(drawn[2], (std::pair<std::string, Pt>{"c", pt(10) + tab}));  // a leading tab moves a full stop
}

// Separate-border tables, with and without row spans, lay out their body
// rows only a little ahead of the page in hand: each part's rows are those
// the part's own whole layout gives (row spans, footer rows, groups cut by a
// forced break included), and drawn rows keep no line layouts.
TEST(TableSplit, SeparateRowsLaidOutAsPagesReadThem) {
  constexpr size_t kBody = 1500;
  auto make = [&](bool spans) {
    std::vector<TableRow> rows;
    for (size_t r = 0; r < kBody + 1; ++r) {
      TableRow row{cell("alpha beta gamma delta"), cell(r % 3 ? "b" : "one two three four five")};
      // Every tenth row starts a cell over three rows (taller than them),
      // every hundredth from the 50th one over eight.
      const size_t m = r % 100;
      if (spans && r + 8 <= kBody && m == 50) row[0] = tall(200, 8);
      else if (spans && r + 8 <= kBody && m > 50 && m < 58) row[0] = TableCell::clone_fresh(row[0]);
      else if (spans && r + 3 <= kBody && r % 10 == 0) row[0] = tall(40, 3);
      else if (spans && r % 10 > 0 && r % 10 < 3) row[0] = TableCell::clone_fresh(row[0]);
      // The last body rows' span reaches the footer row.
      if (spans && r == kBody - 2) row[0] = tall(80, 3);
      if (spans && r >= kBody - 1) row[0] = TableCell::clone_fresh(row[0]);
      rows.push_back(std::move(row));
    }
    // Forced breaks inside groups now and then: parts start and end in them.
    std::vector<FragmentationProps> props(rows.size());
    for (size_t r = 101; r < kBody; r += 210) props[r].break_before = 5;
    TableFlowable t = TableFlowable::new_table(rows);
    t = TableFlowable::set_keep_together(std::move(t), keep_together_ranges(rows, {}));
    t = TableFlowable::set_row_fragmentation(std::move(t), std::move(props));
    t = TableFlowable::set_header_rows(std::move(t), {TableRow{cell("head"), cell("er")}});
    t.body_range = {0, kBody};
    t.footer_range = {kBody, kBody + 1};
    t.repeat_header = t.repeat_footer = true;
    t.border_spacing_h = t.border_spacing_v = len(2);
    return t;
  };
  for (const bool spans : {false, true}) {
    SCOPED_TRACE(spans ? "row spans" : "no row spans");
    const ScopedLazyStacking scope(true);
    const TableFlowable t = make(spans);
    const auto layout = table_layout_pass(t, pt(120)).shared;
    ASSERT_TRUE(layout);
    // The part's rows as its own whole layout gives them.
    auto check = [](const TableFlowable& part) {
      const auto pass = held_table_layout_pass(part, pt(120));
      ASSERT_TRUE(pass->shared);
      const std::vector<Pt> whole = layout_table_rows(part, pass->column_widths, pass->spacing_v);
      const size_t x = part.body_range.first, z = part.body_range.second;
      ASSERT_EQ(whole.size(), 1 + (z - x) + (part.show_footer ? 1 : 0));
      ASSERT_EQ(pass->row_heights.size(), 1 + (part.show_footer ? 1 : 0));
      EXPECT_EQ(pass->row_heights.front(), whole.front());
      EXPECT_EQ(pass->row_heights.back(), whole.back());
      for (size_t k = x; k < z; ++k) EXPECT_EQ(pass->body_row_height(part, k), whole[1 + k - x]) << k;
    };
    FlowableBox rest = t.clone_box();
    size_t parts_seen = 0;
    const Pt frame = pt(300);
    while (true) {
      if (const auto within = rest->wrap_within(pt(120), frame, frame)) {
        EXPECT_EQ(*within, rest->wrap(pt(120), frame));
        if (within->height <= frame) break;
      }
      auto parts = rest->split(pt(120), frame);
      ASSERT_TRUE(parts);
      const TableFlowable& first = as_table(parts->first);
      ++parts_seen;
      check(first);
      const size_t x = first.body_range.first, z = first.body_range.second;
      // The rows read: this part's, two steps past them and a group's rest.
      EXPECT_LE(layout->ready.load(), z + 64 + 8);
      canvas::Canvas c(pt(200), pt(400));
      first.draw(c, Pt(), Pt(), pt(120), frame);
      for (size_t k = x; k < z; ++k)
        for (const TableCell& x_cell : t.data->body_rows[k]) EXPECT_FALSE(x_cell.line_cache) << k;
      rest = std::move(parts->rest);
    }
    EXPECT_GT(parts_seen, 20u);
    EXPECT_EQ(as_table(rest).body_range.second, kBody);
    check(as_table(rest));
  }
}

}  // namespace
}  // namespace miraloten::layout
