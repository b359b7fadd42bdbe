// Flex and grid containers as flowables: wrap and its memo, forced breaks,
// intrinsic widths, the three split modes, grid-row division, and the draw's
// placement and paint order, over fixed-size fake children.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "canvas/canvas.h"
#include "layout/flex/flex.h"
#include "layout/points.h"

namespace miraloten::layout {
namespace {

using canvas::Canvas;

using test_points::pt;
double num(Pt v) { return v.to_milli() / 1000.0; }

// A box of fixed width and height, splitting into whole lines of `line`
// when set; drawing records "label:x,y,w,h".
struct LabelledItem final : Flowable {
  std::string label;
  // A zero width fills whatever is offered, and a zero line makes the box impossible to split.
  Pt width, height, line;
  BreakHints hints;
  int32_t z = 0;
  bool positioned = false, out_of_flow = false, spacer = false;
  uint64_t row_span = 1, column_span = 1;
  std::optional<Pt> spanned, min_limit;
  std::optional<MarginSet> margin;
  std::optional<Pt> baseline;
  // Copies share this counter, so wraps of clones and of the original add up in one place, and the
  // const wrap can still raise it. That is how a test sees whether a layout came from the memo.
  std::shared_ptr<std::atomic<int>> wraps = std::make_shared<std::atomic<int>>(0);

  FlowableBox clone_box() const override { return std::make_unique<LabelledItem>(*this); }
  Size wrap(Pt w, Pt) const override {
    ++*wraps;
    return {width == Pt() ? w : std::min(width, w), height};
  }
  std::optional<Pt> intrinsic_width() const override { return width; }
  std::optional<Pt> min_content_width(Pt) const override { return width; }
  std::optional<Pt> max_content_width(Pt) const override { return width; }
  // Rounds the room down to whole lines: 45 pt over the 10 pt lines of a 100 pt box gives parts of
  // 40 and 60. The zero test comes first because line is the divisor.
  SplitPair split(Pt, Pt h) const override {
    if (line <= Pt()) return std::nullopt;
    const int64_t lines = h.to_milli() / line.to_milli();
    // Both parts must have some height, so it refuses when no line fits and when the lines would
    // cover the whole box.
    if (lines <= 0 || Pt::from_milli(lines * line.to_milli()) >= height) return std::nullopt;
    auto a = std::make_unique<LabelledItem>(*this), b = std::make_unique<LabelledItem>(*this);
    a->height = Pt::from_milli(lines * line.to_milli());
    b->height = height - a->height;
    a->label += "a";
    b->label += "b";
    return FlowablePair{std::move(a), std::move(b)};
  }
  SplitPair split_spanning(Pt w, Pt h) const override { return split(w, h); }
  void draw(Canvas& c, Pt x, Pt y, Pt w, Pt h) const override {
    char buf[128];
    // The size recorded is the one the container passes in, not the box's own. %g keeps six
    // digits, enough for 213.333 but not for thousandths on a value past 1000.
    std::snprintf(buf, sizeof buf, "%s:%g,%g,%g,%g", label.c_str(), num(x), num(y), num(w), num(h));
    c.meta("item", buf);
  }
  std::optional<MarginSet> margins(Pt) const override { return margin; }
  std::optional<Pt> first_baseline(Pt) const override { return baseline; }
  BreakHints break_hints() const override { return hints; }
  int32_t z_index() const override { return z; }
  bool is_positioned() const override { return positioned; }
  bool is_out_of_flow() const override { return out_of_flow; }
  bool is_spacer() const override { return spacer; }
  uint64_t grid_row_span() const override { return row_span; }
  uint64_t grid_column_span() const override { return column_span; }
  std::optional<Pt> spanning_max_content_width(Pt, Pt) const override { return spanned; }
  std::optional<Pt> outer_min_content_width(Pt) const override { return min_limit; }
  std::string_view type_name() const override { return "Item"; }
};

std::unique_ptr<LabelledItem> item(std::string label, double w, double h, double line = 0) {
  auto i = std::make_unique<LabelledItem>();
  i->label = std::move(label);
  i->width = pt(w);
  i->height = pt(h);
  i->line = pt(line);
  return i;
}

FlexFlowable container(std::vector<std::unique_ptr<LabelledItem>> kids, double gap = 0, bool column = false,
                       uint8_t justify = 0, uint8_t align = 3) {
  std::vector<CompiledFlexItem> items;
  for (auto& k : kids) {
    CompiledFlexItem c;
    c.child = std::move(k);
    items.push_back(std::move(c));
  }
  return FlexFlowable::make(std::move(items), column, justify, align, 3, css::LengthValue::absolute(pt(gap)), false,
                            pt(12), pt(12));
}

// Min and max are the same length, so the row keeps this height whatever its content: 50 pt of
// content in fixed(30) still counts 30.
GridTrack fixed(double h) {
  GridTrack t;
  t.min.kind = t.max.kind = css::TrackBreadthKind::Length;
  t.min.length = t.max.length = css::LengthValue::absolute(pt(h));
  return t;
}

// A grid of `columns` equal auto columns over the items (no gap between columns).
FlexFlowable grid(std::vector<std::unique_ptr<LabelledItem>> kids, uint64_t columns, double gap = 0) {
  FlexFlowable g = container(std::move(kids), gap);
  g.flex_wrap = true;
  g.grid_columns = columns;
  g.column_tracks.assign(columns, GridTrack{});
  for (auto& it : g.items) {
    // Without shrinking, the percentage alone sets each width; percent takes a fraction, 0.5 for
    // two columns.
    it.shrink = 0;
    it.basis = css::LengthValue::percent(1.0f / static_cast<float>(columns));
  }
  return g;
}

// Returns the records in paint order, which differs from item order once z-index or positioning
// comes in. A height of 1e9 or more becomes Pt::UNBOUNDED.
std::vector<std::string> drawn(const FlexFlowable& f, double w, double h = 1e9) {
  Canvas canvas(pt(1000), pt(1000));
  f.draw(canvas, Pt(), Pt(), pt(w), h >= 1e9 ? Pt::UNBOUNDED : pt(h));
  std::vector<std::string> out;
  for (const auto& c : canvas.commands)
    if (const auto* m = std::get_if<canvas::cmd::Meta>(static_cast<const canvas::CommandVariant*>(&c)))
      out.push_back(m->value);
  return out;
}

// Throws std::bad_cast when the box is not a FlexFlowable. The reference points into the box, so
// the box must outlive it.
const FlexFlowable& as_flex(const FlowableBox& b) { return dynamic_cast<const FlexFlowable&>(*b); }
std::vector<std::string> labels(const FlowableBox& b) {
  std::vector<std::string> out;
  // An item left empty in a fragment answers "".
  for (const auto& it : as_flex(b).items) {
    const auto* l = dynamic_cast<const LabelledItem*>(it.child.get());
    out.push_back(l ? l->label : "");
  }
  return out;
}

// 180 pt of items; with two 10 pt gaps in 300 pt that leaves 100 pt free, the figure behind many
// of the expected positions.
std::vector<std::unique_ptr<LabelledItem>> row_50_60_70() {
  std::vector<std::unique_ptr<LabelledItem>> v;
  v.push_back(item("a", 50, 10));
  v.push_back(item("b", 60, 10));
  v.push_back(item("c", 70, 10));
  return v;
}

// Reversal places items from the right edge: a ends at 300 and starts at 250, and b starts at 250
// - 10 - 60 = 180. They are still recorded in item order.
TEST(FlexDraw, RowJustificationReversalAndAutoMargins) {
  struct Case {
    uint8_t justify;
    bool reverse;
    std::vector<std::string> want;
  } cases[] = {
      {6, false, {"a:25,0,50,10", "b:110,0,60,10", "c:205,0,70,10"}},
      {1, false, {"a:100,0,50,10", "b:160,0,60,10", "c:230,0,70,10"}},
      {5, false, {"a:16.667,0,50,10", "b:110,0,60,10", "c:213.333,0,70,10"}},
      {0, true, {"a:250,0,50,10", "b:180,0,60,10", "c:100,0,70,10"}},
  };
  for (const auto& c : cases) {
    FlexFlowable f = container(row_50_60_70(), 10, false, c.justify);
    f.main_reverse = c.reverse;
    EXPECT_EQ(drawn(f, 300), c.want) << int(c.justify);
  }
  // Growing items turn space-between into flex-start on a single row.
  FlexFlowable grown = container(row_50_60_70(), 10, false, 4);
  // a takes all 100 pt and becomes 150 wide, which leaves nothing to justify, so b starts at 150 +
  // 10.
  grown.items[0].grow = 1;
  EXPECT_EQ(drawn(grown, 300)[1].substr(0, 6), "b:160,");
  // Two auto left margins share the free space; justification is ignored.
  std::vector<std::unique_ptr<LabelledItem>> two;
  two.push_back(item("a", 50, 10));
  two.push_back(item("b", 60, 10));
  // 300 less 110 of items and a 10 pt gap leaves 180, so 90 goes before each item: b starts at 90
  // + 50 + 10 + 90 = 240.
  for (auto& k : two) k->margin = MarginSet{Pt(), Pt(), Pt(), std::nullopt};
  EXPECT_EQ(drawn(container(std::move(two), 10, false, 1), 300),
            (std::vector<std::string>{"a:90,0,50,10", "b:240,0,60,10"}));
}

TEST(FlexDraw, BaselinesAutoMarginsAndCrossReverse) {
  std::vector<std::unique_ptr<LabelledItem>> kids;
  kids.push_back(item("a", 20, 20));
  kids.push_back(item("b", 20, 40));
  kids.push_back(item("c", 20, 10));
  kids[0]->baseline = pt(15);
  kids[1]->baseline = pt(30);
  kids[2]->margin = MarginSet{std::nullopt, Pt(), Pt(), Pt()};  // auto top: pushed down
  // Align code 4 lines up baselines: a has its at 15 and moves down 15 to meet b's at 30. The auto
  // top margin of c takes the 40 - 10 = 30 pt above it instead. Each draw gets the line's height
  // of 40, not the item's own.
  FlexFlowable f = container(std::move(kids), 0, false, 0, 4);
  EXPECT_EQ(drawn(f, 300), (std::vector<std::string>{"a:0,15,20,40", "b:20,0,20,40", "c:40,30,20,40"}));

  std::vector<std::unique_ptr<LabelledItem>> two;
  two.push_back(item("a", 20, 20));
  two.push_back(item("b", 20, 40));
  FlexFlowable reversed = container(std::move(two), 0, false, 0, 0);
  // The start edge moves to the bottom of the line, so the 20 pt item sits 20 pt down in the 40 pt
  // line.
  reversed.cross_reverse = true;
  EXPECT_EQ(drawn(reversed, 300), (std::vector<std::string>{"a:0,20,20,40", "b:20,0,20,40"}));
}

TEST(FlexDraw, ColumnsCentreMirrorAndWrapReverse) {
  std::vector<std::unique_ptr<LabelledItem>> kids;
  kids.push_back(item("a", 20, 10));
  kids.push_back(item("b", 30, 20));
  // Code 2 centres across the column: (100 - 20) / 2 = 40 and (100 - 30) / 2 = 35. Reversing then
  // mirrors the items within the 30 pt their heights add up to.
  FlexFlowable col = container(std::move(kids), 0, true, 0, 2);
  EXPECT_EQ(drawn(col, 100), (std::vector<std::string>{"a:40,0,20,10", "b:35,10,30,20"}));
  col.main_reverse = true;
  EXPECT_EQ(drawn(col, 100), (std::vector<std::string>{"a:40,20,20,10", "b:35,0,30,20"}));

  // Wrapped columns of 25 pt: two lines; wrap-reverse mirrors them.
  std::vector<std::unique_ptr<LabelledItem>> three;
  for (const char* l : {"a", "b", "c"}) three.push_back(item(l, 20, 10));
  FlexFlowable cols = container(std::move(three), 0, true, 0, 0);
  // Two 10 pt items fit in 25 pt and the third starts a second column. With align_content 0 the
  // columns stay packed at the start edge; wrap_reverse packs them from the right, at 100 - 20 and
  // 100 - 40.
  cols.flex_wrap = true;
  cols.align_content = 0;
  EXPECT_EQ(drawn(cols, 100, 25), (std::vector<std::string>{"a:0,0,20,10", "b:0,10,20,10", "c:20,0,20,10"}));
  cols.wrap_reverse = true;
  // The container has been laid out once already, so the memo is dropped to have the change go
  // through a new layout.
  cols.reset_memo();
  EXPECT_EQ(drawn(cols, 100, 25), (std::vector<std::string>{"a:80,0,20,10", "b:80,10,20,10", "c:60,0,20,10"}));
}

TEST(FlexDraw, PaintOrderFollowsZThenPositionedThenIndex) {
  std::vector<std::unique_ptr<LabelledItem>> kids;
  for (const char* l : {"a", "b", "c", "d", "e"}) kids.push_back(item(l, 10, 10));
  kids[0]->z = 2;
  kids[1]->z = -1;
  kids[3]->positioned = true;  // d, e share z 0 with c: c, e, then d
  FlexFlowable f = container(std::move(kids));
  // The item has a z_index beside the child's own, and container does not copy it over, so both
  // are set to the same value.
  f.items[0].z_index = 2;
  f.items[1].z_index = -1;
  std::vector<std::string> order;
  for (const auto& s : drawn(f, 300)) order.push_back(s.substr(0, 1));
  EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "e", "d", "a"}));
}

TEST(FlexDraw, AutoGridRowsLandOnCssPixels) {
  std::vector<std::unique_ptr<LabelledItem>> kids;
  // Two columns make three rows of 10.1 pt, 30.3 in all. That is 40.4 CSS pixels of 0.75 pt, so
  // the container ends at 40 pixels or 30 pt.
  for (int i = 0; i < 6; ++i) kids.push_back(item(std::string(1, char('a' + i)), 0, 10.1));
  const FlexFlowable g = grid(std::move(kids), 2);
  const auto lines = drawn(g, 200);
  ASSERT_EQ(lines.size(), 6u);
  for (const auto& s : lines) {
    double x, y, w, h;
    ASSERT_EQ(std::sscanf(s.c_str() + 2, "%lf,%lf,%lf,%lf", &x, &y, &w, &h), 4);
    // A CSS pixel is 750 milli-points; going back to whole milli-points first keeps floating-point
    // noise out of the remainder.
    EXPECT_EQ(std::llround(y * 1000) % 750, 0) << s;
    EXPECT_EQ(std::llround(h * 1000) % 750, 0) << s;
    EXPECT_EQ(w, 100) << s;
  }
  EXPECT_EQ(g.wrap(pt(200), Pt::UNBOUNDED).height, pt(30));  // 30.3 snapped
}

GridTrack track(css::TrackBreadthKind min, css::TrackBreadthKind max, double length = 0, float fr = 0) {
  GridTrack t;
  t.min.kind = min;
  t.max.kind = max;
  t.min.length = t.max.length = css::LengthValue::absolute(pt(length));
  t.min.fr = t.max.fr = fr;
  return t;
}

std::vector<double> widths_of(const FlexLineSizes& s, bool inner = false) {
  std::vector<double> out;
  for (Pt v : inner ? s.inner_widths : s.outer_widths) out.push_back(num(v));
  return out;
}

TEST(GridColumns, FrFitContentAutoSpansAndFrozenWidths) {
  using K = css::TrackBreadthKind;
  auto line_of = [](FlexFlowable& g, double w) {
    // The first grid line is one index per column, so the grid must have grid_columns set and at
    // least that many items.
    std::vector<size_t> first(static_cast<size_t>(*g.grid_columns));
    for (size_t i = 0; i < first.size(); ++i) first[i] = i;
    return layout_flex_row_line(g, first, pt(w), Pt::UNBOUNDED);
  };
  {  // Fr shares: 1 and 2 of 300; a base above its share keeps the base.
    std::vector<std::unique_ptr<LabelledItem>> kids;
    kids.push_back(item("a", 0, 10));
    kids.push_back(item("b", 0, 10));
    FlexFlowable g = grid(std::move(kids), 2);
    g.column_tracks = {track(K::Auto, K::Fr, 0, 1), track(K::Auto, K::Fr, 0, 2)};
    g.items[0].grow = 1;
    g.items[1].grow = 2;
    // The grid helper gave each item a 50% basis, which would count as a base of 150 here and hide
    // the plain fr shares of 100 and 200.
    for (auto& it : g.items) it.basis.reset();
    EXPECT_EQ(widths_of(line_of(g, 300)), (std::vector<double>{100, 200}));
    // 150 is more than the 100 pt share, so the column keeps it and the other gets the remaining
    // 150 in place of 200.
    g.items[0].basis = css::LengthValue::absolute(pt(150));
    EXPECT_EQ(widths_of(line_of(g, 300)), (std::vector<double>{150, 150}));
  }
  {  // fit-content(100pt) around max-content 60, 300 (min limit 20) and 300 (min limit 140).
    // The width is the max-content, capped at the larger of 100 and the min limit: 60 stays, 300
    // becomes 100, and a limit of 140 raises the cap to 140.
    struct Case {
      double max_content;
      std::optional<double> min_limit;
      double want;
    } cases[] = {{60, std::nullopt, 60}, {300, 20, 100}, {300, 140, 140}};
    for (const auto& c : cases) {
      std::vector<std::unique_ptr<LabelledItem>> kids;
      kids.push_back(item("a", c.max_content, 10));
      if (c.min_limit) kids[0]->min_limit = pt(*c.min_limit);
      FlexFlowable g = grid(std::move(kids), 1);
      g.column_tracks = {track(K::Auto, K::FitContent, 100)};
      g.items[0].basis.reset();
      EXPECT_EQ(widths_of(line_of(g, 500)), (std::vector<double>{c.want})) << c.max_content;
    }
  }
  {  // Three auto columns and an item spanning the first two: leftover shared
     // in milli-points, the spanning item measured across its columns.
    std::vector<std::unique_ptr<LabelledItem>> kids;
    kids.push_back(item("s", 0, 10));
    kids[0]->column_span = 2;
    kids[0]->spanned = pt(0);
    // A filler in the slot the span covers, so that c keeps index 2 and with it the third column.
    kids.push_back(item("_", 0, 10));
    kids.push_back(item("c", 0, 10));
    FlexFlowable g = grid(std::move(kids), 3);
    const auto sizes = line_of(g, 100);
    // 100,000 milli-points over three columns leave 1 over, which the last column takes, so the
    // widths add up to exactly 100 pt.
    EXPECT_EQ(widths_of(sizes), (std::vector<double>{33.333, 33.333, 33.334}));
    EXPECT_EQ(widths_of(sizes, true)[0], 33.333);
    g.horizontal_gap = css::LengthValue::absolute(pt(10));
    g.column_tracks = {GridTrack{}, GridTrack{}, GridTrack{}};
    // Given column widths are used as they stand: with gaps they fill 230 pt of the 400 pt line,
    // and the rest is not shared out.
    g.column_widths = std::vector<Pt>{pt(100), pt(60), pt(50)};
    const auto frozen = line_of(g, 400);
    EXPECT_EQ(widths_of(frozen), (std::vector<double>{100, 60, 50}));
    EXPECT_EQ(widths_of(frozen, true)[0], 85);  // (100 + 60 + 10) / 2
  }
}

TEST(FlexWrap, MemoReportedWidthAndForcedBreaks) {
  EXPECT_EQ(container({}).wrap(pt(100), pt(100)), (Size{Pt(), Pt()}));

  auto kids = row_50_60_70();
  const auto counter = kids[0]->wraps;
  const FlexFlowable f = container(std::move(kids));
  EXPECT_FALSE(f.layout_memo.made());  // made on the first layout, not with the box
  EXPECT_EQ(f.wrap(pt(400), Pt::UNBOUNDED), (Size{pt(400), pt(10)}));  // the whole width, whatever the items
  EXPECT_EQ(f.wrap(pt(400), pt(500)), (Size{pt(400), pt(500)}));      // and a definite height
  const int once = *counter;
  f.clone_box()->wrap(pt(400.0004), pt(500));  // a copy shares the memo; same milli-point
  EXPECT_EQ(*counter, once);
  f.wrap(pt(400.001), pt(500));
  EXPECT_GT(*counter, once);
  const int after = *counter;
  const FlowableBox detached = f.clone_detached();  // a memo of its own
  EXPECT_FALSE(as_flex(detached).layout_memo.made());
  // The same width as the last wrap, which the shared memo has seen, yet the item is measured
  // again.
  detached->wrap(pt(400.001), pt(500));
  EXPECT_GT(*counter, after);

  // Three lines of one 100 pt item in 150 pt; breaks between lines add pages.
  struct Case {
    // A break counts from either side, after one line or before the next. The height added is the
    // available height, 792 pt if that is unbounded, and at least 1 pt: 0.5 adds 1. A column break
    // adds nothing.
    BreakBetween before_second, after_first;
    double avail, extra;
  } cases[] = {
      {BreakBetween::Page, BreakBetween::Auto, 200, 200},
      {BreakBetween::Auto, BreakBetween::Left, 1e9, 792},
      {BreakBetween::Auto, BreakBetween::Column, 200, 0},
      {BreakBetween::Page, BreakBetween::Auto, 0.5, 1},
  };
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<LabelledItem>> lines;
    for (int i = 0; i < 3; ++i) lines.push_back(item("x", 100, 20));
    lines[0]->hints.break_after = c.after_first;
    lines[1]->hints.break_before = c.before_second;
    FlexFlowable w = container(std::move(lines));
    w.flex_wrap = true;
    const Pt avail = c.avail >= 1e9 ? Pt::UNBOUNDED : pt(c.avail);
    const Pt base = layout_flex_lines(w, pt(150), avail, false).height();
    EXPECT_EQ(w.wrap(pt(150), avail).height, base + pt(c.extra)) << c.avail;
  }
  // Column container: an out-of-flow item between is skipped when pairing.
  std::vector<std::unique_ptr<LabelledItem>> stack;
  for (int i = 0; i < 3; ++i) stack.push_back(item("x", 100, 20));
  stack[1]->out_of_flow = true;
  stack[1]->hints.break_after = BreakBetween::Page;
  // The pair looked at is items 0 and 2, so this break adds one 792 pt and the hint on item 1 adds
  // nothing.
  stack[2]->hints.break_before = BreakBetween::Always;
  const FlexFlowable col = container(std::move(stack), 0, true);
  EXPECT_EQ(col.wrap(pt(150), Pt::UNBOUNDED).height, pt(60 + 792));
}

TEST(FlexWidths, MinAndMaxContent) {
  FlexFlowable row = container(row_50_60_70(), 10);
  EXPECT_EQ(row.max_content_width(pt(500)), pt(200));
  EXPECT_EQ(row.min_content_width(pt(500)), pt(200));
  // Once wrapping is allowed each item can have a line of its own, so the widest item, 70, is the
  // minimum. Without wrapping it is the whole 180 plus 20 of gaps.
  row.flex_wrap = true;
  EXPECT_EQ(row.min_content_width(pt(500)), pt(70));
  EXPECT_EQ(container(row_50_60_70(), 10, true).max_content_width(pt(500)), pt(70));
  EXPECT_EQ(container({}, 10).max_content_width(pt(500)), Pt());
  FlexFlowable based = container(row_50_60_70());
  based.items[0].basis = css::LengthValue::absolute(pt(100));
  EXPECT_EQ(based.max_content_width(pt(500)), pt(230));
  struct Silent final : Flowable {
    FlowableBox clone_box() const override { return std::make_unique<Silent>(); }
    Size wrap(Pt w, Pt) const override { return {w, Pt()}; }
    std::string_view type_name() const override { return "Silent"; }
  };
  // Silent does not override the width queries, and one child without an answer leaves the whole
  // row without one.
  based.items[1].child = std::make_unique<Silent>();
  EXPECT_EQ(based.max_content_width(pt(500)), std::nullopt);
}

TEST(FlexSplit, ColumnStacksItemsAndHonoursForcedBreaks) {
  auto stack = [](double third_line, BreakBetween second_before) {
    std::vector<std::unique_ptr<LabelledItem>> kids;
    kids.push_back(item("a", 0, 40));
    kids.push_back(item("b", 0, 40));
    kids.push_back(item("c", 0, 40, third_line));
    kids[1]->hints.break_before = second_before;
    FlexFlowable f = container(std::move(kids), 10, true);
    // Set so the test can see which bases survive: a divided item loses its 40 pt, which no longer
    // matches its height, and whole items keep theirs.
    for (auto& it : f.items) it.basis = css::LengthValue::absolute(pt(40));
    return f;
  };
  EXPECT_FALSE(stack(0, BreakBetween::Auto).split(pt(100), Pt()));
  EXPECT_FALSE(stack(0, BreakBetween::Auto).split(pt(100), pt(200)));  // everything fits
  // a, a gap and b take 90, and the next gap uses up the last 5, so c has no room. With 115, 15 is
  // left, enough for one 10 pt line.
  auto cut = stack(0, BreakBetween::Auto).split(pt(100), pt(95));       // 0 left for c
  ASSERT_TRUE(cut);
  EXPECT_EQ(labels(cut->first), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(labels(cut->rest), (std::vector<std::string>{"c"}));
  auto parted = stack(10, BreakBetween::Auto).split(pt(100), pt(115));  // c gets 10 of 15
  ASSERT_TRUE(parted);
  EXPECT_EQ(labels(parted->first), (std::vector<std::string>{"a", "b", "ca"}));
  EXPECT_EQ(labels(parted->rest), (std::vector<std::string>{"cb"}));
  EXPECT_FALSE(as_flex(parted->first).items[2].basis);
  EXPECT_TRUE(as_flex(parted->first).items[0].basis);
  // All 140 pt would fit in 500, so only the forced break before b can cause this cut.
  auto forced = stack(0, BreakBetween::Page).split(pt(100), pt(500));
  ASSERT_TRUE(forced);
  EXPECT_EQ(labels(forced->first), (std::vector<std::string>{"a"}));
  // A first item that neither fits nor splits: nothing to place.
  EXPECT_FALSE(stack(0, BreakBetween::Auto).split(pt(100), pt(30)));
}

TEST(FlexSplit, SingleRowDividesEveryItem) {
  EXPECT_FALSE(container(row_50_60_70()).split(pt(300), pt(5)));  // nothing fits, nothing splits
  EXPECT_FALSE(container(row_50_60_70()).split(pt(300), pt(10)));  // the row fits
  // A row taller than the room: a splits, b fits whole and is empty after,
  // c cannot split nor fit and goes whole to the rest; all keep their widths.
  std::vector<std::unique_ptr<LabelledItem>> three;
  three.push_back(item("a", 50, 100, 10));
  three.push_back(item("b", 60, 30));
  three.push_back(item("c", 70, 80));
  auto row = container(std::move(three)).split(pt(300), pt(45));
  ASSERT_TRUE(row);
  EXPECT_EQ(labels(row->first), (std::vector<std::string>{"aa", "b", ""}));
  EXPECT_EQ(labels(row->rest), (std::vector<std::string>{"ab", "", "c"}));
  // An emptied slot keeps the width of the item it stood for as its basis. That holds the other
  // items in place: c is still drawn at 50 + 60 = 110 in the rest.
  EXPECT_EQ(as_flex(row->first).items[2].basis, css::LengthValue::absolute(pt(70)));
  EXPECT_EQ(as_flex(row->rest).items[1].basis, css::LengthValue::absolute(pt(60)));
  EXPECT_EQ(drawn(as_flex(row->rest), 300), (std::vector<std::string>{"ab:0,0,50,80", "c:110,0,70,80"}));
  EXPECT_EQ(row->first->wrap(pt(300), Pt::UNBOUNDED).height, pt(40));

  std::vector<std::unique_ptr<LabelledItem>> one;
  one.push_back(item("a", 50, 100, 10));
  FlexFlowable f = container(std::move(one));
  // These breaks belong outside the container. Kept on both pieces, they would also fall between
  // the two, so the first piece drops both and the rest keeps only the break after.
  f.break_hints_value.break_before = BreakBetween::Page;
  f.break_hints_value.break_after = BreakBetween::Page;
  f.items[0].basis = css::LengthValue::absolute(pt(50));
  auto parts = f.split(pt(300), pt(45));
  ASSERT_TRUE(parts);
  EXPECT_EQ(labels(parts->first), (std::vector<std::string>{"aa"}));
  // In a row the basis is a width, which dividing the height does not change, so it stays, unlike
  // in a column.
  EXPECT_TRUE(as_flex(parts->rest).items[0].basis);
  EXPECT_EQ(parts->first->break_hints().break_before, BreakBetween::Auto);
  EXPECT_EQ(parts->first->break_hints().break_after, BreakBetween::Auto);
  EXPECT_EQ(parts->rest->break_hints().break_before, BreakBetween::Auto);
  EXPECT_EQ(parts->rest->break_hints().break_after, BreakBetween::Page);
}

TEST(FlexSplit, LinesCarryColumnWidthsAndRowTracks) {
  std::vector<std::unique_ptr<LabelledItem>> kids;
  for (int i = 0; i < 8; ++i) kids.push_back(item(std::string(1, char('a' + i)), 0, 30));
  FlexFlowable g = grid(std::move(kids), 2);
  // Two rows of 30 fit in 75 and a third of 31 would reach 91. The differing heights 31 and 32
  // show that the rest takes up the tracks where the first part stops.
  g.row_tracks = {fixed(30), fixed(30), fixed(31), fixed(32)};
  auto parts = g.split(pt(200), pt(75));
  ASSERT_TRUE(parts);
  const auto& first = as_flex(parts->first);
  const auto& rest = as_flex(parts->rest);
  EXPECT_EQ(first.items.size(), 4u);
  EXPECT_EQ(rest.items.size(), 4u);
  EXPECT_EQ(first.row_tracks, (std::vector<GridTrack>{fixed(30), fixed(30)}));
  EXPECT_EQ(rest.row_tracks, (std::vector<GridTrack>{fixed(31), fixed(32)}));
  // Both parts carry the resolved column widths, so the columns line up although each part holds
  // only its own items.
  ASSERT_TRUE(first.column_widths && rest.column_widths);
  EXPECT_EQ(*rest.column_widths, (std::vector<Pt>{pt(100), pt(100)}));
  // A line exactly as tall as what is left fits; a row of one fixed 30 pt
  // track over 50 pt of content counts 30.
  std::vector<std::unique_ptr<LabelledItem>> tall;
  tall.push_back(item("a", 0, 50));
  tall.push_back(item("b", 0, 50));
  FlexFlowable t = grid(std::move(tall), 1);
  t.row_tracks = {fixed(30), fixed(30)};
  // 60 is exactly both tracks, so there is nothing to divide; at 59 the second row has to move.
  EXPECT_FALSE(t.split(pt(100), pt(60)));
  EXPECT_TRUE(t.split(pt(100), pt(59)));
}

TEST(GridRowSplit, SpanningItemAndRowOfSplittableItems) {
  // One column; the first item spans three fixed 100 pt rows with 10 pt gaps.
  std::vector<std::unique_ptr<LabelledItem>> kids;
  // 320 pt is exactly the span: three rows of 100 and two gaps of 10.
  kids.push_back(item("s", 0, 320, 10));
  kids[0]->row_span = 3;
  for (int i = 0; i < 2; ++i) {
    // Spacers fill the slots of rows two and three so that n stays in the fourth row; neither
    // fragment keeps them.
    kids.push_back(item("_", 0, 0));
    kids.back()->spacer = true;
  }
  kids.push_back(item("n", 0, 20));
  FlexFlowable g = grid(std::move(kids), 1, 10);
  g.row_tracks = {fixed(100), fixed(100), fixed(100), GridTrack{}};
  // 150 pt is fifteen whole lines, so the rest keeps 320 - 150 = 170. In each part the spanned
  // tracks become one fixed track of that height.
  auto parts = g.split(pt(100), pt(150));
  ASSERT_TRUE(parts);
  EXPECT_EQ(labels(parts->first), (std::vector<std::string>{"sa"}));
  EXPECT_EQ(labels(parts->rest), (std::vector<std::string>{"sb", "n"}));
  EXPECT_EQ(as_flex(parts->first).row_tracks, (std::vector<GridTrack>{fixed(150)}));
  EXPECT_EQ(as_flex(parts->rest).row_tracks, (std::vector<GridTrack>{fixed(170), GridTrack{}}));
  g.row_tracks[1] = GridTrack{};  // an auto spanned row: no division by span
  auto whole = g.split(pt(100), pt(150));
  EXPECT_TRUE(!whole || labels(whole->first) != std::vector<std::string>{"sa"});

  // Rows a, b fit; the auto row c of two splittable items divides.
  auto rows = [](double second_line) {
    std::vector<std::unique_ptr<LabelledItem>> v;
    for (const char* l : {"a", "b", "c", "d"}) v.push_back(item(l, 0, 20));
    v.push_back(item("e", 0, 100, 10));
    v.push_back(item("f", 0, 100, second_line));
    v.push_back(item("g", 0, 20));
    FlexFlowable r = grid(std::move(v), 2);
    r.row_tracks = {fixed(20), fixed(20), GridTrack{}, fixed(7)};
    return r;
  };
  auto divided = rows(10).split(pt(200), pt(95));
  ASSERT_TRUE(divided);
  EXPECT_EQ(labels(divided->first), (std::vector<std::string>{"a", "b", "c", "d", "ea", "fa"}));
  EXPECT_EQ(labels(divided->rest), (std::vector<std::string>{"eb", "fb", "g"}));
  // The rows of 20 and 20 leave 55 of the 95 pt. e and f get five lines each, 50 pt, but the
  // divided row is fixed at all 55; what remains of it goes on as an auto row.
  EXPECT_EQ(as_flex(divided->first).row_tracks, (std::vector<GridTrack>{fixed(20), fixed(20), fixed(55)}));
  EXPECT_EQ(as_flex(divided->rest).row_tracks, (std::vector<GridTrack>{GridTrack{}, fixed(7)}));
  // An item that cannot split nor fit moves whole to the rest; the other
  // goes on from its own split.
  auto moved = rows(0).split(pt(200), pt(95));
  ASSERT_TRUE(moved);
  EXPECT_EQ(labels(moved->first), (std::vector<std::string>{"a", "b", "c", "d", "ea", ""}));
  EXPECT_EQ(labels(moved->rest), (std::vector<std::string>{"eb", "f", "g"}));
}

TEST(FlexScale, TenThousandItemGridWrapsSplitsAndDraws) {
  std::vector<std::unique_ptr<LabelledItem>> kids;
  for (int i = 0; i < 10000; ++i) kids.push_back(item("x", 0, 10));
  const FlexFlowable g = grid(std::move(kids), 4);
  // 2500 rows of 10 make 25000 pt or 33333.3 pixels, which rounds to 33333 pixels of 0.75 pt.
  EXPECT_EQ(g.wrap(pt(400), Pt::UNBOUNDED).height, pt(24999.75));  // auto rows: the total on CSS pixels
  auto parts = g.split(pt(400), pt(700));
  ASSERT_TRUE(parts);
  // 70 rows of 10 pt fill the 700 pt exactly, with four items in each.
  EXPECT_EQ(as_flex(parts->first).items.size(), 280u);
  EXPECT_EQ(drawn(g, 400).size(), 10000u);
}

}  // namespace
}  // namespace miraloten::layout
