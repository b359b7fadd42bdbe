// The table model, cell measurement, column width bounds, collapsed borders
// and row heights, over hand-built cells.
#include <gtest/gtest.h>

#include <thread>

#include "layout/tables/table_borders.h"
#include "layout/tables/table_cells.h"
#include "layout/tables/table_model.h"
#include "layout/tables/table_rows.h"
#include "layout/tables/table_widths.h"
#include "parallel/parallel.h"
#include "layout/table_test_support.h"

namespace miraloten::layout {
namespace {

using css::LengthValue;

using table_testing::cell;
using table_testing::len;
using table_testing::sides;
using table_testing::tall;
using test_points::pt;

// A fresh clone is what fills the slots a row span covers. It loses text, spans, minimum height
// and background and turns invisible, but keeps its border styles, because border resolution still
// reads the look of covered slots.
TEST(TableModel, CellsAndPlaceholders) {
  // A span of 0 reads back as 1, so later code can count on each cell taking at least one column
  // and one row.
  TableCell c = cell("x", 0);
  EXPECT_EQ(c.colspan, 1u);
  EXPECT_EQ(c.rowspan, 1u);
  EXPECT_EQ(c.look->line_height, pt(12));
  c.colspan = 3;
  c.rowspan = 4;
  c.min_height = pt(5);
  c.edit_look().background = RgbColor{1, 0, 0};
  c.edit_look().border_styles = {3, 3, 3, 3};
  const TableCell p = TableCell::clone_fresh(c);
  EXPECT_TRUE(p.text.empty());
  EXPECT_EQ(p.colspan, 1u);
  EXPECT_EQ(p.rowspan, 1u);
  EXPECT_EQ(p.min_height, Pt());
  EXPECT_FALSE(p.look->background);
  EXPECT_TRUE(p.placeholder);
  EXPECT_FALSE(p.look->visible);
  EXPECT_EQ(p.look->border_styles, c.look->border_styles);
  EXPECT_EQ(p.line_cache, c.line_cache);  // measurements survive the copy
}

// A cell's structure keys: compact when they fit, the whole node when it
// holds more; either way the node made back equals the one given.
TEST(TableModel, CellSemanticsKeepTheNode) {
  using Node = canvas::TableSemanticNode;
  // Builds a node with the four keys set to 5, 6, 7 and 8, then lets the caller change it, so each
  // case below differs from the plain one only in what it names.
  auto node = [](auto edit) {
    Node n;
    n.table_key = 5;
    n.group_key = 6;
    n.row_key = 7;
    n.cell_key = 8;
    edit(n);
    return n;
  };
  // The cases sit on the borders where a compact form could lose something: an absent key against
  // a key of 0, the largest 32-bit value against one past it, and an empty header list that is
  // present against no list at all.
  const Node cases[] = {
      node([](Node&) {}),
      node([](Node& n) { n.group_key.reset(); n.cell_key.reset(); }),
      node([](Node& n) { n.table_key = 0; }),
      node([](Node& n) { n.cell_key = 0; }),                      // a present zero key
      node([](Node& n) { n.row_key = uint64_t(UINT32_MAX) + 1; }),  // past 32 bits
      node([](Node& n) { n.table_key = UINT32_MAX; }),
      node([](Node& n) { n.header_cells = std::vector<uint64_t>{}; }),
      node([](Node& n) { n.header_issues = {"missing_header_target"}; }),
      node([](Node& n) { n.row_span_end = 9; }),
  };
  for (const Node& n : cases) {
    // Both ways of making a record are tried, from a shared node and from a node by value, and
    // they must give back the same content.
    for (const CellSemantics& s : {CellSemantics::of(std::make_shared<const Node>(n)), CellSemantics::of(Node(n))}) {
      ASSERT_TRUE(s);
      // Compared by value, not by pointer: a record that kept only the keys has to build a node to
      // answer this.
      EXPECT_EQ(*s.node(), n);
      EXPECT_EQ(s.table_key(), n.table_key);
      EXPECT_EQ(s.row_key(), n.row_key);
      // With true the row key stays and only what belongs to the cell goes; with false the row key
      // goes too. The node above has a row key in every case, so the last check below really shows
      // it being dropped.
      const auto row = s.without_cell_fields(true);
      EXPECT_EQ(row->table_key, n.table_key);
      EXPECT_EQ(row->group_key, n.group_key);
      EXPECT_EQ(row->row_key, n.row_key);
      EXPECT_FALSE(row->cell_key || row->header_cells || s.without_cell_fields(false)->row_key);
    }
  }
  EXPECT_FALSE(CellSemantics::of(nullptr));
  EXPECT_FALSE(CellSemantics().node());

  // Copies share a kept node, moves take it, assignments let the old go.
  const CellSemantics whole = CellSemantics::of(node([](Node& n) { n.row_span_end = 9; }));
  // Four plain small keys fit the compact form, while the row span end in the record above needs
  // the whole node. Assigning between the two therefore crosses from one form to the other.
  const CellSemantics keys = CellSemantics::of(node([](Node&) {}));
  CellSemantics copy = whole;
  EXPECT_EQ(copy, whole);
  // Pointer equality here: the copy hands out the very node that the first record keeps, not an
  // equal one.
  EXPECT_EQ(copy.node(), whole.node());
  CellSemantics moved = std::move(copy);
  EXPECT_FALSE(copy);  // NOLINT: a moved-from record is absent
  EXPECT_EQ(moved, whole);
  EXPECT_NE(moved, keys);
  moved = keys;
  EXPECT_EQ(moved, keys);
  EXPECT_EQ(*moved.node(), node([](Node&) {}));
  copy = whole;
  // Source and target are one object, so an assignment that let its node go before reading the
  // source would lose it.
  copy = static_cast<const CellSemantics&>(copy);  // self-assignment
  EXPECT_EQ(copy.node(), whole.node());
  EXPECT_EQ(whole.node()->row_span_end, 9u);
}

TEST(TableModel, CopyOnWriteAndIds) {
  TableFlowable a = TableFlowable::new_table({{cell("a"), cell("b")}, {cell("c")}});
  const TableFlowable b = TableFlowable::new_table({});
  EXPECT_NE(a.id, b.id);
  // Ids go up by one with each new table, so this holds only as long as nothing else makes a table
  // between the two calls above.
  EXPECT_EQ(b.id, a.id + 1);
  // Ranges are half open. With two body rows and no footer, the footer is the empty range that
  // starts and ends at 2.
  EXPECT_EQ(a.body_range, (std::pair<size_t, size_t>{0, 2}));
  EXPECT_EQ(a.footer_range, (std::pair<size_t, size_t>{2, 2}));
  EXPECT_TRUE(a.data->row_metadata.empty());  // no row has any: none kept
  EXPECT_TRUE(a.data->row_fragmentation.empty());
  EXPECT_EQ(a.data->column_count(), 2u);
  // A table without rows still reports one column, so code that divides by the column count never
  // meets zero here.
  EXPECT_EQ(b.data->column_count(), 1u);

  // What the cache holds does not matter to this test, only whether the pointer is null after a
  // change.
  a.data->layout_cache = std::make_shared<int>(1);
  const TableFlowable fragment = a;  // a split shares the content
  // Although a is moved in, the fragment still owns the same content, so the setter must copy
  // before it writes. The fragment keeps its empty header and its cache; the copy starts with no
  // cache, since a layout made without the header would be stale.
  a = TableFlowable::set_header_rows(std::move(a), {{cell("h", 5)}});
  EXPECT_NE(a.data, fragment.data);
  EXPECT_TRUE(fragment.data->header_rows.empty());
  EXPECT_NE(fragment.data->layout_cache, nullptr);
  EXPECT_EQ(a.data->layout_cache, nullptr);
  // The header cell spans 5 columns and the widest body row has 2, so the header decides the
  // count.
  EXPECT_EQ(a.data->column_count(), 5u);

  // Sole owner: changed in place, cache emptied.
  const TableData* before = a.data.get();
  a.data->layout_cache = std::make_shared<int>(2);
  // The move matters: passing a copy would leave two owners during the call, the content would be
  // duplicated and the pointer check below would fail. The third entry has no body row to go with
  // and is cut off, leaving two.
  a = TableFlowable::set_row_metadata(std::move(a), {{{"k", "v"}}, {}, {{"dropped", ""}}});
  EXPECT_EQ(a.data.get(), before);
  EXPECT_EQ(a.data->layout_cache, nullptr);
  ASSERT_EQ(a.data->row_metadata.size(), 2u);
  EXPECT_EQ(a.data->row_metadata[0][0].first, "k");
  a = TableFlowable::set_row_metadata(std::move(a), {});
  EXPECT_TRUE(a.data->row_metadata.empty());
  // Entries that are all empty are stored as no entries, the same as passing an empty list.
  a = TableFlowable::set_row_metadata(std::move(a), {{}, {}, {}});
  EXPECT_TRUE(a.data->row_metadata.empty());
  // The flags also count towards the number of columns: seven of them raise it from 5 to 7, even
  // though none is set.
  a = TableFlowable::set_collapsed_columns(std::move(a), std::vector<bool>(7));
  EXPECT_EQ(a.data->column_count(), 7u);
  a = TableFlowable::set_table_role(std::move(a));
  EXPECT_EQ(*a.role, "Table");
}

// The result has one entry per row, the half-open block that the row must stay in. Overlapping
// blocks join, so 0..2 and 1..3 become 0..3, but blocks that merely share an end stay apart: 0..3,
// 3..4 and 4..6 come out as three.
TEST(TableModel, KeepTogetherMergesSpansAndGroups) {
  std::vector<TableRow> rows(6, TableRow{cell()});
  rows[0][0].rowspan = 2;   // binds 0..2
  rows[1][0].rowspan = 2;   // binds 1..3, overlaps
  rows[4][0].rowspan = 99;  // cut to the body rows: 4..6
  std::vector<std::optional<KeepTogetherBlock>> groups(6);
  groups[3] = KeepTogetherBlock{3, 4};  // touches 1..3 without overlapping
  const auto out = keep_together_ranges(rows, groups);
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0], (KeepTogetherBlock{0, 3}));
  EXPECT_EQ(out[2], (KeepTogetherBlock{0, 3}));
  EXPECT_EQ(out[3], (KeepTogetherBlock{3, 4}));
  EXPECT_EQ(out[5], (KeepTogetherBlock{4, 6}));
}

TEST(TableCells, MeasureWithoutRegistry) {
  const TableCell c = cell();
  // Without a font registry the width is a fixed estimate per character, 6 pt for this cell, so
  // three characters give 18 pt. The other widths in these tests build on that figure.
  EXPECT_EQ(measure_table_cell(c, "abc"), pt(18));
  EXPECT_EQ(measure_table_cell(cell("", 1, 1), "abc"), pt(3));  // at least 1 pt per character
  EXPECT_EQ(measure_table_cell(c, "a\tb"), pt(6 * 8 + 6));  // tab stop at 8 spaces
  EXPECT_EQ(measure_table_cell(c, "\t"), pt(48));
  EXPECT_EQ(measure_table_cell(c, "abcdefgh\tb"), pt(96 + 6));  // exactly on a stop: a whole tab
  // The widest line counts, not the whole text: "abcd" gives 4 × 6 = 24 pt, and the empty line
  // after the last break adds nothing.
  EXPECT_EQ(max_content_width(cell("ab\nabcd\n")), pt(24));
  EXPECT_EQ(max_content_width(cell("")), Pt());
}

std::vector<std::string> lines_of(const TableCell& c, double width) {
  std::vector<std::string> out;
  for (const CellLine& l : *cell_line_layout(c, pt(width))) out.push_back(l.text);
  return out;
}

TEST(TableCells, LineBreakingModes) {
  using V = std::vector<std::string>;
  // An empty line between two breaks is kept, while in the next check a line of spaces only
  // disappears. The two look alike on the page but take different paths.
  EXPECT_EQ(lines_of(cell("a\n\nb"), 100), (V{"a", "", "b"}));
  EXPECT_EQ(lines_of(cell("a\n   \nb"), 100), (V{"a", "b"}));
  // Spaces alone still give one empty line, unlike an empty text, which gives no lines at all.
  EXPECT_EQ(lines_of(cell("   "), 100), (V{""}));
  EXPECT_EQ(lines_of(cell("a\n"), 100), (V{"a", ""}));
  // 36 pt holds six characters. The double space shrinks to one, "aa bb" takes 30 pt, and adding "
  // cc" would need 48 pt, so the line breaks there.
  EXPECT_EQ(lines_of(cell("aa  bb cc"), 36), (V{"aa bb", "cc"}));
  EXPECT_EQ(lines_of(cell("abcd ef"), 12), (V{"ab", "cd", "ef"}));  // an overlong word is cut
  EXPECT_TRUE(cell_line_layout(cell(""), pt(10))->empty());
  TableCell pre = cell(" abc");
  // With whitespace preserved the leading space takes up room like a letter: at two characters per
  // line the text is cut into " a" and "bc".
  pre.edit_look().preserve_whitespace = true;
  EXPECT_EQ(lines_of(pre, 12), (V{" a", "bc"}));
  TableCell nowrap = cell("aaaa bbbb\ncc");
  // The width of 1 pt is ignored when wrapping is off, but a written line break still ends the
  // line.
  nowrap.edit_look().no_wrap = true;
  EXPECT_EQ(lines_of(nowrap, 1), (V{"aaaa bbbb", "cc"}));
  // A line records its own width, 4 × 6 = 24 pt, not the 100 pt it was given.
  EXPECT_EQ((*cell_line_layout(cell("ab c"), pt(100)))[0].width, pt(24));
}

TEST(TableCells, CachesShareAndEvict) {
  const TableCell c = cell("a b c");
  // Holding this pointer to the end also keeps the old lines alive, so their address cannot be
  // reused and the later inequality truly means a new layout.
  const SharedCellLines at_zero = cell_line_layout(c, Pt());
  EXPECT_EQ(cell_line_layout(c, pt(1)), at_zero);  // below 1 pt counts as 1 pt
  for (int w = 2; w <= 5; ++w) cell_line_layout(c, pt(w));
  EXPECT_NE(cell_line_layout(c, pt(1)), at_zero);  // the fifth width evicted the first
  EXPECT_LE(c.line_cache->entries.size(), CellLineCache::kCapacity);
  release_cell_lines(c);
  EXPECT_FALSE(c.line_cache);  // the cache goes with its lines
  // Releasing leaves the cell usable: the next request creates a cache again instead of relying on
  // one being there.
  EXPECT_EQ(cell_line_layout(c, pt(100))->size(), 1u);  // made anew
}

// Widths are kept by look: cells of one look share them, and a changed look
// measures afresh.
TEST(TableCells, WidthsFollowTheLook) {
  // The text of b changes below while its look stays shared with a, which shows that the text is
  // no part of the look.
  TableCell a = cell("abc");
  TableCell b = a;
  b.text = "abcd";
  EXPECT_EQ(measure_table_cell(a, "abc"), pt(18));
  EXPECT_EQ(measure_table_cell(b, "abc"), pt(18));
  b.edit_look().style.font_size = pt(20);  // b's own copy now
  EXPECT_EQ(measure_table_cell(b, "abc"), pt(36));
  EXPECT_EQ(measure_table_cell(a, "abc"), pt(18));
  a.edit_look().style.font_size = pt(20);  // a alone holds its look: changed in place
  EXPECT_EQ(measure_table_cell(a, "abc"), pt(36));
  TableCell copy = a;  // keeps a's width of its whole text, which is not the new text's
  copy.text = "abcd";
  // Four characters at 12 pt each make 48 pt. A width remembered for the whole text of a and taken
  // over unchecked would give 36 pt instead.
  EXPECT_EQ(measure_table_cell(copy, "abcd"), pt(48));
  EXPECT_EQ(measure_table_cell(copy, "abc"), pt(36));
  const std::string long_text(1000, 'x');  // measured each time, kept nowhere
  EXPECT_EQ(measure_table_cell(b, long_text), pt(12000));
}

// Threads measure one cell and its copies at once; the caches are the only
// shared state (run under TSan to check the locking).
TEST(TableCells, SharedCellsAcrossThreads) {
  const TableCell c = cell("alpha beta gamma delta epsilon");
  // The clone carries the line cache of its source, so work on the two cells meets in the same
  // shared state.
  const TableCell copy = TableCell::clone_fresh(c);
  std::vector<std::thread> threads;
  // Sized before the threads start and written by each thread only at its own index, so the
  // counters need no lock.
  std::vector<size_t> counts(8);
  for (size_t t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // The widths run over 30, 40 and so on up to 90 pt. Seven widths are more than the cache
        // keeps, so threads go on evicting entries that others may still be reading.
        counts[t] += cell_line_layout(c, pt(30 + (i % 7) * 10))->size();
        measure_table_cell(copy, std::to_string(i % 80));
      }
    });
  }
  // The counters may be read only after every thread has been joined. As all threads ask for the
  // same 200 widths, their sums must agree.
  for (auto& th : threads) th.join();
  for (size_t t = 1; t < 8; ++t) EXPECT_EQ(counts[t], counts[0]);
}

TEST(TableWidths, Distribution) {
  struct Case {
    std::vector<int64_t> before;
    int64_t value;
    std::vector<int64_t> after;
  };
  // Columns are raised until they add up to the value. All zero: shared evenly, with the remainder
  // going to the first ones, so 7 gives 3, 2, 2. Otherwise in proportion: 2000 and 6000 hold 8000,
  // so the first gets 10000 × 2000 / 8000 = 2500. Columns that already reach the value stay as
  // they are.
  const Case cases[] = {
      {{0, 0}, 10000, {5000, 5000}},
      {{2000, 6000}, 10000, {2500, 7500}},
      {{4000, 6000}, 10000, {4000, 6000}},
      {{0, 0, 0}, 7, {3, 2, 2}},
      {{1, 1, 1}, 4, {1, 1, 2}},  // shares truncate, the last column takes the rest
  };
  for (const Case& c : cases) {
    std::vector<int64_t> v = c.before;
    distribute_column_width(v, 0, v.size(), c.value);
    EXPECT_EQ(v, c.after);
  }
  std::vector<int64_t> v{5, 0};
  // The column already holds 5, more than the 3 asked for, and is not made smaller: distribution
  // only widens.
  distribute_column_width(v, 0, 1, 3);
  EXPECT_EQ(v, (std::vector<int64_t>{5, 0}));
  distribute_column_width(v, 2, 1, 9);  // past the end: nothing
  distribute_column_width(v, 1, 5, 4);  // clamped to the array
  EXPECT_EQ(v, (std::vector<int64_t>{5, 4}));
}

TEST(TableWidths, CellsOfARow) {
  ColumnWidthContext ctx;
  ctx.column_count = 3;
  ctx.column_basis = pt(100);
  ctx.width_basis = pt(300);
  TableCell bordered = cell("ab cde");
  bordered.edit_look().border_widths = sides(2);
  // The bounds are in thousandths of a point. The single 6 pt letter is spread over two columns,
  // which gives 3000 each, and the set width of 50 pt gives a preferred 25000 each.
  TableCell wide = cell("x", 5);  // clamped to the two remaining columns
  wide.edit_look().width = LengthValue::absolute(pt(50));
  TableCell placeholder = TableCell::clone_fresh(cell("ignored"));
  // The first two cells use up all three columns, so the last one has no column to start in and
  // adds nothing.
  TableRow row{bordered, wide, cell("extra")};
  ColumnWidthBounds separate(3);
  table_cell_widths(ctx, "body", 0, row, separate);
  EXPECT_EQ(separate.min, (std::vector<int64_t>{22000, 3000, 3000}));  // "cde" 18 pt + 2 + 2
  // The maximum takes the text unbroken: 6 × 6 = 36 pt plus 2 pt of border on each side makes
  // 40000.
  EXPECT_EQ(separate.max, (std::vector<int64_t>{40000, 3000, 3000}));
  EXPECT_EQ(separate.pref, (std::vector<int64_t>{0, 25000, 25000}));
  // Without full borders only half of each side counts: 18 + 1 + 1 = 20 pt, as neighbours share a
  // collapsed border.
  ctx.full_borders = false;
  ColumnWidthBounds collapsed(3);
  table_cell_widths(ctx, "body", 0, TableRow{bordered}, collapsed);
  EXPECT_EQ(collapsed.min[0], 20000);
  ColumnWidthBounds skipped(3);
  table_cell_widths(ctx, "body", 0, TableRow{placeholder, cell("a")}, skipped);
  // The placeholder adds no width but still uses up its column, so the letter after it lands in
  // the second one.
  EXPECT_EQ(skipped.min, (std::vector<int64_t>{0, 6000, 0}));
  TableCell blank = cell("   ");
  ColumnWidthBounds spaces(3);
  table_cell_widths(ctx, "body", 0, TableRow{blank}, spaces);
  EXPECT_EQ(spaces.min[0], 18000);  // no words: the whole text
}

// Spanning cells fold in row order whatever the worker count.
TEST(TableWidths, SameBoundsForAnyThreadCount) {
  std::vector<TableRow> rows;
  for (int r = 0; r < 300; ++r) {
    TableRow row;
    // Every third row has a cell over two columns. Such a cell is shared out in proportion to what
    // its columns already hold, so the result depends on the rows folded before it. The changing
    // text lengths let a wrong order show up.
    if (r % 3 == 0) {
      row.push_back(cell(std::string(static_cast<size_t>(r % 17 + 1), 'w'), 2));
      row.push_back(cell("z"));
    } else {
      row.push_back(cell(std::string(static_cast<size_t>(r % 5 + 1), 'a')));
      row.push_back(cell(std::string(static_cast<size_t>(r % 11 + 1), 'b') + " c"));
      row.push_back(cell("q"));
    }
    rows.push_back(std::move(row));
  }
  ColumnWidthContext ctx;
  ctx.column_count = 3;
  ctx.column_basis = pt(100);
  ctx.width_basis = pt(300);
  ColumnWidthBounds sequential(3);
  // Row by row on one thread gives the reference that the parallel results must match exactly.
  for (size_t r = 0; r < rows.size(); ++r) table_cell_widths(ctx, "body", r, rows[r], sequential);
  for (size_t threads : {1, 2, 8}) {
    parallel::detail::Restore<size_t> budget(parallel::detail::parallel_thread_budget(), threads);
    EXPECT_EQ(table_column_width_bounds(ctx, {}, rows), sequential) << threads;
  }
  EXPECT_EQ(parallel_chunk_run(rows, 0, rows.size(), ctx, "body"), sequential);
  // Merging takes the larger value per column and grows the target when the chunk knows more
  // columns: 1, 5 with 3, 2, 4 becomes 3, 5, 4.
  ColumnWidthBounds merged(2), chunk(3);
  merged.min = {1, 5};
  chunk.min = {3, 2, 4};
  merge_column_width_bounds(merged, chunk);
  EXPECT_EQ(merged.min, (std::vector<int64_t>{3, 5, 4}));
}

std::vector<Pt> column_widths(std::initializer_list<double> v) {
  std::vector<Pt> out;
  for (double d : v) out.push_back(pt(d));
  return out;
}

TEST(TableRows, SpansAndMinimumHeight) {
  {
    // The two rows of 10 pt and the 2 pt gap give the spanning cell 22 pt of its 25.001. The
    // missing 3.001 pt is split in thousandths, and the odd one goes to the first row: 1.501 and
    // 1.5.
    TableFlowable t = TableFlowable::new_table({{tall(25.001, 2), tall(10)}, {TableCell::clone_fresh(cell()), tall(10)}});
    EXPECT_EQ(layout_table_rows(t, column_widths({50, 50}), pt(2)), (std::vector<Pt>{pt(11.501), pt(11.5)}));
  }
  {
    // Rows without cells take their share too: 7 thousandths over three rows give 3, 2 and 2.
    TableFlowable t = TableFlowable::new_table({{tall(0.007, 3)}, {}, {}});
    EXPECT_EQ(layout_table_rows(t, column_widths({50}), Pt()), (std::vector<Pt>{pt(0.003), pt(0.002), pt(0.002)}));
  }
  {
    TableFlowable t = TableFlowable::new_table({{tall(20)}, {tall(20)}});
    t.min_height = pt(100);
    // The gap counts above, between and below the rows, so 100 - 3 × 5 = 85 pt is left for two
    // equal rows.
    EXPECT_EQ(layout_table_rows(t, column_widths({50}), pt(5)), (std::vector<Pt>{pt(42.5), pt(42.5)}));
  }
  {
    // A span from the last shown row still raises that row.
    TableFlowable t = TableFlowable::new_table({{tall(5)}, {tall(30, 9)}});
    EXPECT_EQ(layout_table_rows(t, column_widths({50}), Pt()), (std::vector<Pt>{pt(5), pt(30)}));
  }
  {
    TableCell c = cell("one two six four");  // four 18-24 pt words in a 28 pt content box
    c.edit_look().padding = sides(1);
    TableFlowable t = TableFlowable::new_table({{c}});
    EXPECT_EQ(layout_table_rows(t, column_widths({30}), Pt()), (std::vector<Pt>{pt(4 * 12 + 2)}));
  }
}

TEST(TableRows, CollapsedRows) {
  TableCell c = cell();
  c.edit_look().border_widths = {len(1), len(0), len(3), len(0)};
  // The mark sits on the cell but collapses the row. The row keeps its entry in the result and is
  // not zero high, but it does not count as content, so a table with no other row has none.
  c.row_collapsed = true;
  TableFlowable t = TableFlowable::new_table({{c}, {tall(10)}});
  EXPECT_EQ(layout_table_rows(t, column_widths({50}), Pt())[0], pt(7));
  t.border_collapse = BorderCollapse::Collapse;
  EXPECT_EQ(layout_table_rows(t, column_widths({50}), Pt())[0], pt(4));
  EXPECT_TRUE(table_has_content_rows(t));
  TableFlowable only = TableFlowable::new_table({{c}});
  EXPECT_FALSE(table_has_content_rows(only));
  EXPECT_TRUE(layout_table_rows(TableFlowable::new_table({}), column_widths({50}), Pt()).empty());
}

TEST(TableBorders, SideContest) {
  TableCell left = cell();
  // The four sides run top, right, bottom, left. Index 1 of the left cell and index 3 of the right
  // cell are therefore the same edge.
  left.edit_look().border_widths = {len(0), len(1), len(0), len(0)};
  left.edit_look().border_styles = {0, kBorderSolid, 0, 0};
  left.edit_look().border_colors[1] = {1, 0, 0};
  TableCell right = cell();
  right.edit_look().border_widths = {len(0), len(0), len(0), len(2)};
  right.edit_look().border_styles = {0, 0, 0, kBorderDotted};
  right.edit_look().border_colors[3] = {0, 0, 1};
  TableFlowable t = TableFlowable::new_table({{left, right}});
  t.border_collapse = BorderCollapse::Collapse;
  const auto widths = column_widths({50, 50});
  const CollapsedBorder a = resolve_collapsed_cell_border(t, 0, 0, 1, widths, t.data->body_rows[0][0]);
  EXPECT_EQ(a.widths[1], pt(2));
  EXPECT_EQ(a.styles[1], kBorderDotted);
  EXPECT_EQ(a.colors[1], (RgbColor{0, 0, 1}));
  const CollapsedBorder b = resolve_collapsed_cell_border(t, 0, 1, 1, widths, t.data->body_rows[0][1]);
  // The left cell has already reported the shared edge, so the right cell reports nothing there
  // and the border is not counted twice.
  EXPECT_EQ(b.widths[3], Pt());

  // Equal widths: double beats solid; hidden beats everything; inset is reported as ridge.
  TableCell d = cell();
  d.edit_look().border_widths = sides(1);
  d.edit_look().border_styles = {kBorderInset, kBorderSolid, kBorderSolid, kBorderSolid};
  d.edit_look().row_border.widths = {len(0.5), len(1), len(1), len(1)};
  d.edit_look().row_border.styles = {kBorderSolid, kBorderDouble, kBorderSolid, kBorderSolid};
  d.edit_look().row_border.hidden = {false, false, true, false};
  d.edit_look().row_border.colors = {RgbColor{0, 1, 0}, RgbColor{0, 1, 0}, RgbColor{0, 1, 0}, RgbColor{0, 1, 0}};
  // In a table of one cell every side is an outer edge, so the cell, its row and the table all
  // compete on each.
  TableFlowable t2 = TableFlowable::new_table({{d}});
  t2.border_collapse = BorderCollapse::Collapse;
  t2.border_widths = sides(5);
  const CollapsedBorder r = resolve_collapsed_cell_border(t2, 0, 0, 1, column_widths({50}), t2.data->body_rows[0][0]);
  EXPECT_EQ(r.styles[1], kBorderSolid);  // table's 5 pt solid is wider than the row's double
  EXPECT_EQ(r.widths[1], pt(5));
  EXPECT_EQ(r.widths[2], Pt());  // the row hides the bottom
  EXPECT_EQ(r.widths[0], pt(5));
  // With the table border gone, only the cell and its row compete. At the top the cell's 1 pt
  // inset beats the row's 0.5 pt solid.
  t2.border_widths = sides(0);
  const CollapsedBorder r2 = resolve_collapsed_cell_border(t2, 0, 0, 1, column_widths({50}), t2.data->body_rows[0][0]);
  EXPECT_EQ(r2.styles[1], kBorderDouble);
  EXPECT_EQ(r2.styles[0], kBorderRidge);  // inset reported as ridge
  EXPECT_EQ(r2.colors[3], (RgbColor{0, 0, 0}));  // equal width and style: the cell's own colour wins
}

TEST(TableBorders, TableLevelExtents) {
  TableCell a = cell();
  a.edit_look().border_widths = {len(1), len(0), len(1), len(3)};
  TableCell b = cell();
  b.edit_look().border_widths = {len(1), len(2), len(4), len(0)};
  TableFlowable t = TableFlowable::new_table({{a, b}});
  EXPECT_EQ(table_column_space(t, pt(100), 2), pt(100));
  EXPECT_EQ(table_column_space(t, pt(-5), 2), Pt());
  EXPECT_EQ(right_border_allowance(t, pt(100)), Pt());
  t.border_collapse = BorderCollapse::Collapse;
  // Half of the outer left and right borders comes off the space: 100 - (3 + 2) / 2 = 97.5 pt.
  EXPECT_EQ(table_column_space(t, pt(100), 2), pt(97.5));
  const auto outer = collapsed_outer_borders(t, column_widths({50, 50}));
  // Each outer side takes the widest border along it; the bottom is 4 pt because the second cell's
  // beats the first one's 1 pt.
  EXPECT_EQ(outer, (std::array<Pt, 4>{pt(1), pt(2), pt(4), pt(3)}));
  EXPECT_EQ(last_row_bottom_border(t, column_widths({50, 50})), pt(4));
  t.fixed_layout = true;
  EXPECT_EQ(right_border_allowance(t, pt(100)), pt(2));
  // With fixed layout the right allowance of 2 pt comes off instead of the two halves, leaving 98
  // pt.
  EXPECT_EQ(table_column_space(t, pt(100), 2), pt(98));
}

// The memo gives what resolving afresh gives, for cells of one look in
// every place: first and last rows, a collapsed row above, group starts and
// ends, beside and above other looks, spans, percent widths, column borders.
TEST(TableBorders, MemoMatchesFreshResolution) {
  // The border widths of cell, row, column, group and table differ from one another on most sides,
  // so an entry remembered for the wrong place gives a visibly different winner.
  TableCell plain = cell();
  plain.edit_look().border_widths = sides(1);
  plain.edit_look().border_styles = {kBorderSolid, kBorderDashed, kBorderSolid, kBorderDotted};
  plain.edit_look().row_border.widths = {len(0.5), len(2), len(3), len(2)};
  plain.edit_look().group_border.widths = sides(3.25);
  plain.edit_look().group_border.styles = {kBorderDouble, kBorderDouble, kBorderDouble, kBorderDouble};
  TableCell wide = cell();
  // The percent width makes the result depend on the column widths, which is why entries made for
  // one set must not be used for another.
  wide.edit_look().border_widths = {css::LengthValue::percent(0.05f), len(4), len(0.25), len(3)};
  wide.edit_look().border_hidden = {false, false, false, true};
  // These copies share one look and differ only in fields outside it. A memo that went by the look
  // alone would mix them up.
  TableCell start = plain, end = plain, hidden_row = plain, spanning = wide;
  start.first_row_in_group = true;
  end.last_row_in_group = true;
  hidden_row.row_collapsed = true;
  spanning.rowspan = 2;
  TableCell two = wide;
  two.colspan = 2;
  TableCell under = TableCell::clone_fresh(spanning);
  const TableRow plains{plain, plain, plain, plain};
  // Rows 1, 3 and 4 differ only by the row above or the row below; the
  // last two rows with cells by being the last.
  TableFlowable t = TableFlowable::new_table({plains,
                                             plains,
                                             {hidden_row, plain, plain, plain},
                                             plains,
                                             plains,
                                             {plain, two, plain},
                                             {start, start, wide, start},
                                             {plain, plain, spanning, end},
                                             {plain, wide, under, plain},
                                             {end, end, plain, wide},
                                             {plain, plain},
                                             {},
                                             {plain, plain}});
  t = TableFlowable::set_header_rows(std::move(t), {{plain, plain, wide, wide}});
  ColumnBorderSpec column;
  column.widths = sides(1.5);
  t = TableFlowable::set_column_borders(std::move(t), {std::nullopt, column, std::nullopt, column});
  t.border_collapse = BorderCollapse::Collapse;
  t.border_widths = sides(3.5);
  const auto widths = column_widths({40, 60, 80, 100});
  const auto narrow = column_widths({10, 20, 30, 40});
  CollapsedBorderMemo memo;
  const size_t n = shown_row_count(t);
  for (const auto& w : {widths, narrow, widths}) {  // new widths empty the memo
    for (int round = 0; round < 2; ++round) {
      for (size_t k = 0; k < n; ++k) {
        // Walking backwards the second time means entries are met in another order than they were
        // made, so a result that leaned on the row visited just before would show.
        const size_t i = round == 0 ? k : n - 1 - k;  // the second round meets remembered entries
        for (const PlacedCell& p : place_row_cells(*shown_row(t, i), w.size())) {
          // Resolved without the memo, this is the reference for the next check.
          const CollapsedBorder fresh = resolve_collapsed_cell_border(t, i, p.first, p.span, w, *p.cell);
          EXPECT_EQ(resolve_collapsed_cell_border(t, i, p.first, p.span, w, *p.cell, &memo), fresh)
              << "row " << i << " column " << p.first;
        }
      }
    }
  }
  // Another table at the same widths does not see this one's entries.
  TableFlowable other = t;
  other.border_widths = sides(6);
  const TableCell& c = shown_row(other, 0)->at(0);
  // First makes sure that the two tables really differ here; otherwise the check after it would
  // pass even with a memo that mixed them up.
  EXPECT_NE(resolve_collapsed_cell_border(other, 0, 0, 1, widths, c), resolve_collapsed_cell_border(t, 0, 0, 1, widths, c));
  EXPECT_EQ(resolve_collapsed_cell_border(other, 0, 0, 1, widths, c, &memo),
            resolve_collapsed_cell_border(other, 0, 0, 1, widths, c));
}

// A row-spanning cell's bottom meets the row below its last covered row.
TEST(TableBorders, SpanningCellBottom) {
  TableCell span = cell();
  span.rowspan = 2;
  TableCell placeholder = TableCell::clone_fresh(span);
  placeholder.edit_look().row_border.widths = sides(2);  // the second row's own border
  TableCell below = cell();
  below.edit_look().border_widths = {len(3), len(0), len(0), len(0)};
  TableFlowable t = TableFlowable::new_table({{span}, {placeholder}, {below}});
  t.border_collapse = BorderCollapse::Collapse;
  // The span covers rows 0 and 1, so its bottom edge lies between rows 1 and 2. There the 3 pt top
  // of the cell below beats the 2 pt border of the second row.
  const CollapsedBorder b = resolve_collapsed_cell_border(t, 0, 0, 1, column_widths({50}), t.data->body_rows[0][0]);
  EXPECT_EQ(b.widths[2], pt(3));
  t.data->body_rows.pop_back();
  // The row was removed directly rather than through a setter, so the body range must be cut by
  // hand or it would still count three rows.
  t.body_range = {0, 2};
  const CollapsedBorder last = resolve_collapsed_cell_border(t, 0, 0, 1, column_widths({50}), t.data->body_rows[0][0]);
  // Now the span ends at the last row, and the 2 pt comes from the look of the placeholder: the
  // row border that counts is that of the last covered row, not of the row where the cell starts.
  EXPECT_EQ(last.widths[2], pt(2));
}

}  // namespace
}  // namespace miraloten::layout
