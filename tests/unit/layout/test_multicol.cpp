// Column geometry, column assignment and column rules.
#include <gtest/gtest.h>

#include <cmath>

#include "css/properties/border_values.h"
#include "layout/flex/multicol.h"
#include "layout/points.h"

namespace miraloten::layout {
namespace {

namespace cmd = canvas::cmd;

using test_points::pt;
using test_points::pts;

MultiColumnFlowable columns(std::optional<double> width, uint64_t count, bool count_auto, double gap) {
  MultiColumnFlowable m;
  if (width) m.column_width = css::LengthValue::absolute(pt(*width));
  m.column_count = count;
  m.count_auto = count_auto;
  m.gap_normal = false;
  m.column_gap = css::LengthValue::absolute(pt(gap));
  m.em_base = m.rem_base = pt(12);
  return m;
}

TEST(ColumnGeometry, CountsAndWidths) {
  struct Case {
    const char* name;
    std::optional<double> width;
    uint64_t count;
    bool count_auto;
    double gap, available;
    ColumnGeometry want;
  } cases[] = {
      {"count 3", std::nullopt, 3, false, 10, 300, {3, pt(93.333), pt(10)}},
      {"width 100", 100, 1, true, 10, 300, {2, pt(145), pt(10)}},
      {"width 100 count 5", 100, 5, false, 10, 300, {2, pt(145), pt(10)}},
      {"width 0", 0, 1, true, 10, 300, {31, Pt(), pt(10)}},
      {"count 256", std::nullopt, 256, false, 0, 256, {256, pt(1), Pt()}},
      {"gap wider than all", std::nullopt, 3, false, 400, 300, {3, Pt(), pt(400)}},
      {"auto count, auto width", std::nullopt, 5, true, 10, 300, {1, pt(300), pt(10)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(column_geometry(columns(c.width, c.count, c.count_auto, c.gap), pt(c.available)), c.want) << c.name;
  }
  auto normal = columns(std::nullopt, 2, false, 0);
  normal.gap_normal = true;
  EXPECT_EQ(column_geometry(normal, pt(100)).gap, pt(12));
}

TEST(ColumnAssignment, WholeChildren) {
  auto sized = [](std::vector<double> hs) {
    std::vector<Size> out;
    for (double h : hs) out.push_back({pt(50), pt(h)});
    return out;
  };
  MultiColumnFlowable m;
  struct Case {
    std::vector<double> heights;
    uint64_t k;
    std::vector<uint64_t> want;
  } cases[] = {
      {{10, 10, 10, 10, 10, 10}, 3, {0, 0, 1, 1, 2, 2}},
      {{10, 10, 10, 10, 10, 30}, 3, {0, 0, 0, 1, 1, 1}},
      {{5, 5, 5, 5, 40}, 2, {0, 0, 0, 0, 0}},
      {{10, 20}, 3, {0, 1}},
      {{}, 2, {}},
      {{40, 40, 40, 40, 40}, 2, {0, 0, 0, 1, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(assign_columns(m, sized(c.heights), c.k), c.want);

  m.preset_columns = std::vector<uint64_t>{0, 5};
  EXPECT_EQ(assign_columns(m, sized({10, 10}), 2), (std::vector<uint64_t>{0, 1}));
  EXPECT_EQ(assign_columns(m, sized({10, 10, 10}), 3), (std::vector<uint64_t>{0, 1, 2}));  // length differs

  MultiColumnFlowable vertical;
  vertical.fill_auto = true;
  std::vector<Size> widths{{pt(40), Pt()}, {pt(70), Pt()}, {pt(40), Pt()}, {pt(80), Pt()}};
  EXPECT_EQ(assign_columns_vertical(vertical, widths, 2, pt(100)), (std::vector<uint64_t>{0, 1, 1, 1}));
}

std::vector<cmd::DrawRect> rects(const Canvas& canvas) {
  std::vector<cmd::DrawRect> out;
  for (const auto& c : canvas.commands) {
    if (const auto* r = c.get_if<cmd::DrawRect>()) out.push_back(*r);
  }
  return out;
}

TEST(ColumnRules, StylesAndSnapping) {
  auto ruled = [](double width, css::BorderStyle style) {
    MultiColumnFlowable m;
    m.rule_visible = true;
    m.rule_width = css::LengthValue::absolute(pt(width));
    m.rule_style = static_cast<uint8_t>(style);
    return m;
  };
  {  // Solid: left edges 103.5 and 213.5.
    Canvas canvas(pt(400), pt(400));
    draw_column_rules(ruled(3, css::BorderStyle::Solid), canvas, Pt(), pt(5), pt(200), 3, pt(100), pt(10));
    const auto r = rects(canvas);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], (cmd::DrawRect{pt(103.5), pt(5), pt(3), pt(200)}));
    EXPECT_EQ(r[1].x, pt(213.5));
  }
  {  // Double: stripes of a third.
    Canvas canvas(pt(400), pt(400));
    draw_column_rules(ruled(1, css::BorderStyle::Double), canvas, Pt(), Pt(), pt(200), 2, pt(100), pt(10));
    const auto r = rects(canvas);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].x, pt(104.5));
    EXPECT_EQ(r[0].width, pt(0.333));
    EXPECT_EQ(r[1].x, pt(105.166));
  }
  struct Dashed {
    double rule, height;
    size_t count;
    double x, width, length, second, last;
  } dashed[] = {
      {3, 200, 22, 103.5, 3, 6, 9.238, 194},
      {1, 200, 67, 104.25, 1.5, 2, 3.0, 198},
      {3, 13, 1, 103.5, 3, 6, 0, 0},
      {3, 5, 1, 103.5, 3, 5, 0, 0},
  };
  for (const auto& c : dashed) {
    Canvas canvas(pt(400), pt(400));
    draw_column_rules(ruled(c.rule, css::BorderStyle::Dashed), canvas, Pt(), Pt(), pt(c.height), 2, pt(100), pt(10));
    const auto r = rects(canvas);
    ASSERT_EQ(r.size(), c.count) << c.rule << " " << c.height;
    EXPECT_EQ(r[0], (cmd::DrawRect{pt(c.x), Pt(), pt(c.width), pt(c.length)}));
    if (c.count > 1) {
      EXPECT_EQ(pts(r[1].y), c.second);
      EXPECT_EQ(pts(r.back().y), c.last);
    }
  }
  {  // The second boundary of a dashed rule snaps to the pixel grid.
    Canvas canvas(pt(400), pt(400));
    draw_column_rules(ruled(3, css::BorderStyle::Dashed), canvas, Pt(), Pt(), pt(200), 3, pt(100), pt(10));
    EXPECT_EQ(rects(canvas).back().x, pt(213.75));
  }
  {  // Dotted: one round-capped stroke down the middle.
    Canvas canvas(pt(400), pt(400));
    draw_column_rules(ruled(3, css::BorderStyle::Dotted), canvas, Pt(), Pt(), pt(200), 2, pt(100), pt(10));
    bool dash = false, stroke = false;
    for (const auto& c : canvas.commands) {
      if (const auto* d = c.get_if<cmd::SetDash>()) dash = d->pattern == std::vector<Pt>{Pt(), pt(6)};
      if (const auto* m = c.get_if<cmd::MoveTo>()) EXPECT_EQ(m->x, pt(105));
      stroke |= c.get_if<cmd::Stroke>() != nullptr;
    }
    EXPECT_TRUE(dash && stroke);
  }
  {  // Nothing for one column, a hidden rule or preset columns all equal.
    auto m = ruled(3, css::BorderStyle::Solid);
    Canvas canvas(pt(400), pt(400));
    draw_column_rules(m, canvas, Pt(), Pt(), pt(200), 1, pt(100), pt(10));
    m.preset_columns = std::vector<uint64_t>{1, 1};
    draw_column_rules(m, canvas, Pt(), Pt(), pt(200), 2, pt(100), pt(10));
    m.preset_columns.reset();
    m.rule_visible = false;
    draw_column_rules(m, canvas, Pt(), Pt(), pt(200), 2, pt(100), pt(10));
    EXPECT_TRUE(rects(canvas).empty());
  }
}

// A block of whole 10 pt lines (or one piece), with break hints.
struct Lines final : Flowable {
  Pt height, trailing, bottom_margin;  // the margin is part of the height
  bool splits = false, single = false;
  BreakHints hints;
  FlowableBox clone_box() const override { return std::make_unique<Lines>(*this); }
  Size wrap(Pt w, Pt) const override { return {w, height}; }
  SplitPair split(Pt, Pt h) const override {
    if (!splits) return std::nullopt;
    const int64_t fit = h.to_milli() / 10000 * 10000;
    if (fit <= 0 || fit >= height.to_milli()) return std::nullopt;
    auto first = std::make_unique<Lines>(*this), rest = std::make_unique<Lines>(*this);
    first->height = Pt::from_milli(fit);
    rest->height = height - first->height;
    return FlowablePair{std::move(first), std::move(rest)};
  }
  std::optional<std::pair<Pt, Pt>> vertical_margins(Pt) const override {
    if (bottom_margin == Pt()) return std::nullopt;
    return std::pair{Pt(), bottom_margin};
  }
  bool is_indivisible() const override { return single; }
  BreakHints break_hints() const override { return hints; }
  std::optional<std::pair<Pt, Pt>> trailing_break_space(Pt) const override {
    if (trailing == Pt()) return std::nullopt;
    return std::pair{Pt(), trailing};
  }
  void draw(Canvas& c, Pt x, Pt y, Pt w, Pt h) const override {
    c.meta("at", std::to_string(x.to_milli()) + "," + std::to_string(y.to_milli()) + "," +
                     std::to_string(w.to_milli()) + "," + std::to_string(h.to_milli()));
  }
  std::string_view type_name() const override { return "Lines"; }
};

struct Child {
  double height;
  bool splits = false, single = false;
  BreakBetween before = BreakBetween::Auto, after = BreakBetween::Auto;
  BreakInside inside = BreakInside::Auto;
  double trailing = 0;
  double margin = 0;
};

std::vector<FlowableBox> blocks(const std::vector<Child>& spec) {
  std::vector<FlowableBox> out;
  for (const auto& c : spec) {
    auto b = std::make_unique<Lines>();
    b->height = pt(c.height);
    b->splits = c.splits;
    b->single = c.single;
    b->hints.break_before = c.before;
    b->hints.break_after = c.after;
    b->hints.break_inside = c.inside;
    b->trailing = pt(c.trailing);
    b->bottom_margin = pt(c.margin);
    out.push_back(std::move(b));
  }
  return out;
}

TEST(ColumnFill, PoursSplitsAndBreaks) {
  struct Case {
    const char* name;
    std::vector<Child> children;
    uint64_t k;
    double h;
    bool allow;
    std::optional<std::vector<uint64_t>> columns;  // none: the fill fails
    std::vector<double> placed, remaining;
  } cases[] = {
      {"three fit", {{30}, {30}, {30}}, 2, 60, false, {{0, 0, 1}}, {30, 30, 30}, {}},
      {"fifth remains", {{30}, {30}, {30}, {30}, {30}}, 2, 60, false, {{0, 0, 1, 1}}, {30, 30, 30, 30}, {30}},
      {"five of 40 in 100", {{40}, {40}, {40}, {40}, {40}}, 2, 100, true, {{0, 0, 1, 1}}, {40, 40, 40, 40}, {40}},
      {"split across", {{50}, {50, true}}, 2, 60, false, {{0, 0, 1}}, {50, 10, 40}, {}},
      {"monolithic moves", {{30}, {40, false, true}}, 2, 60, true, {{0, 1}}, {30, 40}, {}},
      {"monolithic too tall", {{70, false, true}}, 2, 60, true, std::nullopt, {}, {}},
      {"forced breaks",
       {{10, false, false, BreakBetween::Column}, {10, false, false, BreakBetween::Auto, BreakBetween::Column}, {10}},
       3, 60, false, {{0, 0, 1}}, {10, 10, 10}, {}},
      {"keep with previous", {{20}, {20}, {30, false, false, BreakBetween::Avoid}}, 2, 60, false, {{0, 1, 1}},
       {20, 20, 30}, {}},
      {"avoid inside moves", {{20}, {50, true, false, BreakBetween::Auto, BreakBetween::Auto, BreakInside::Avoid}}, 2,
       60, false, {{0, 1}}, {20, 50}, {}},
      {"avoid inside too tall splits",
       {{20}, {70, true, false, BreakBetween::Auto, BreakBetween::Auto, BreakInside::Avoid}}, 2, 60, false,
       {{0, 0, 1}}, {20, 40, 30}, {}},
      {"zero height into a full column", {{60}, {0}}, 1, 60, false, {{0, 0}}, {60, 0}, {}},
  };
  auto heights = [](const std::vector<FlowableBox>& v) {
    std::vector<double> out;
    for (const auto& f : v) out.push_back(pts(f->wrap(pt(100), pt(100)).height));
    return out;
  };
  for (const auto& c : cases) {
    auto fill = fill_columns(blocks(c.children), c.k, pt(100), pt(c.h), c.allow);
    ASSERT_EQ(fill.has_value(), c.columns.has_value()) << c.name;
    if (!fill) continue;
    EXPECT_EQ(fill->columns, *c.columns) << c.name;
    EXPECT_EQ(heights(fill->placed), c.placed) << c.name;
    EXPECT_EQ(heights(fill->remaining), c.remaining) << c.name;
  }
  // The probe succeeds only when everything fits, and leaves the children.
  const auto kids = blocks({{40}, {40}, {40}, {40}, {40}});
  EXPECT_FALSE(probe_column_height(kids, 2, pt(100), pt(100)));
  const auto probe = probe_column_height(kids, 2, pt(100), pt(120));
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->columns, (std::vector<uint64_t>{0, 0, 0, 1, 1}));
  EXPECT_EQ(probe->column_height, pt(120));
  EXPECT_EQ(kids.size(), 5u);
}

TEST(BalancedSplit, LowestHeightAndCache) {
  auto container = [](const std::vector<Child>& kids) {
    MultiColumnFlowable m;
    m.children = blocks(kids);
    return m;
  };
  {  // Whole children that cannot split: no balanced split, and that is remembered.
    auto m = container({{10}, {10}, {10}, {10}});
    EXPECT_EQ(balanced_column_split(m, 2, pt(100), pt(200)), nullptr);
    ASSERT_TRUE(m.split_cache->entry);
    EXPECT_EQ(m.split_cache->entry->column_count, 2u);
    EXPECT_EQ(m.split_cache->entry->width, 100000);
    EXPECT_EQ(m.split_cache->entry->height, 200000);
  }
  {  // A split child: 10 and 20 in column 0, 30 in column 1, at 30 pt.
    auto m = container({{10}, {50, true}});
    const auto split = balanced_column_split(m, 2, pt(100), pt(200));
    ASSERT_TRUE(split);
    EXPECT_EQ(split->column_height, pt(30));
    EXPECT_EQ(split->columns, (std::vector<uint64_t>{0, 0, 1}));
    EXPECT_EQ(split->sizes[1].height, pt(20));
    EXPECT_EQ(column_spread(*split, 2), Pt());
    // Asked again, or at a width rounding to the same milli-point: the cache.
    EXPECT_EQ(balanced_column_split(m, 2, pt(100), pt(200)), split);
    EXPECT_EQ(balanced_column_split(m, 2, Pt::from_raw(pt(100).raw() + 1000), pt(200)), split);
  }
  {  // A single child is balanced too: 50 pt of 10 pt lines as 30 and 20.
    auto m = container({{50, true}});
    const auto split = balanced_column_split(m, 2, pt(100), pt(200));
    ASSERT_TRUE(split);
    EXPECT_EQ(split->column_height, pt(30));
    EXPECT_EQ(split->columns, (std::vector<uint64_t>{0, 1}));
  }
  {  // Splitting the opener of column 1 (40 pt) would leave columns of 70 and
     // 30 pt, less even than the whole children's 60 and 40: refused, and
     // as the proportional assignment would pile all three into column 0,
     // the whole children's layout is the answer.
    auto m = container({{30}, {30}, {40, true}});
    const auto split = balanced_column_split(m, 2, pt(100), pt(200));
    ASSERT_TRUE(split);
    EXPECT_EQ(split->columns, (std::vector<uint64_t>{0, 0, 1}));
    EXPECT_EQ(split->column_height, pt(60));
    ASSERT_TRUE(m.split_cache->entry);
  }
  // Not applicable: the cache stays as it was.
  for (int variant = 0; variant < 5; ++variant) {
    auto m = container({{10}, {10}});
    uint64_t k = 2;
    if (variant == 0) m.children.clear();
    if (variant == 1) m.preset_columns = std::vector<uint64_t>{0, 1};
    if (variant == 2) m.fill_auto = true;
    if (variant == 3) m.writing_mode = 1;
    if (variant == 4) k = 1;
    EXPECT_EQ(balanced_column_split(m, k, pt(100), pt(200)), nullptr);
    EXPECT_FALSE(m.split_cache->entry) << variant;
  }
  auto empty = container({{0}, {0}});
  EXPECT_EQ(balanced_column_split(empty, 2, pt(100), pt(200)), nullptr);
}

MultiColumnFlowable two_columns(const std::vector<Child>& kids, uint64_t count = 2) {
  MultiColumnFlowable m = columns(std::nullopt, count, false, 10);
  m.children = blocks(kids);
  return m;
}

std::vector<uint64_t> presets(const Flowable& f) {
  return static_cast<const MultiColumnFlowable&>(f).preset_columns.value_or(std::vector<uint64_t>{99});
}

TEST(MultiColumn, WrapHeights) {
  struct Case {
    const char* name;
    std::vector<Child> kids;
    std::optional<std::vector<uint64_t>> preset;
    bool fill_auto;
    double want;
  } cases[] = {
      {"equal columns keep trailing space", {{10, false, false, {}, {}, {}, 2}, {10, false, false, {}, {}, {}, 3}},
       std::nullopt, false, 10},
      {"uneven columns drop it", {{10, false, false, {}, {}, {}, 2}, {20, false, false, {}, {}, {}, 5}},
       std::nullopt, false, 15},
      {"presets drop it", {{10, false, false, {}, {}, {}, 2}, {10, false, false, {}, {}, {}, 3}},
       std::vector<uint64_t>{0, 1}, false, 8},
      {"fill auto: proportional", {{10}, {10}, {10}}, std::nullopt, true, 30},
      {"balanced split", {{10}, {50, true}}, std::nullopt, false, 30},
  };
  for (const auto& c : cases) {
    auto m = two_columns(c.kids);
    m.preset_columns = c.preset;
    m.fill_auto = c.fill_auto;
    EXPECT_EQ(m.wrap(pt(210), pt(200)), (Size{pt(210), pt(c.want)})) << c.name;
  }
  EXPECT_EQ(two_columns({{10}}).wrap(pt(-5), pt(100)).width, Pt());

  // Vertical writing: bands of 47.5 pt, 52.5 pt apart.
  auto vertical = two_columns({{10}, {20}, {30}});
  vertical.column_gap = css::LengthValue::absolute(pt(5));
  vertical.writing_mode = 1;
  vertical.fill_auto = true;
  EXPECT_EQ(vertical.wrap(pt(200), pt(100)), (Size{pt(200), pt(82.5)}));
  vertical.rtl = true;
  EXPECT_EQ(vertical.wrap(pt(200), pt(100)), (Size{pt(200), pt(62.5)}));
  EXPECT_FALSE(vertical.split(pt(200), pt(10)));
}

TEST(MultiColumn, Split) {
  {  // A forced page break cuts even when everything fits.
    auto m = two_columns({{10}, {10}, {10, false, false, BreakBetween::Page}, {10}});
    auto parts = m.split(pt(210), pt(500));
    ASSERT_TRUE(parts);
    EXPECT_EQ(presets(*parts->first), (std::vector<uint64_t>{0, 0}));
    EXPECT_EQ(presets(*parts->rest), (std::vector<uint64_t>{1, 1}));
  }
  {  // Balanced: cut before the fifth of five 40 pt children.
    auto m = two_columns({{40}, {40}, {40}, {40}, {40}});
    auto parts = m.split(pt(210), pt(100));
    ASSERT_TRUE(parts);
    EXPECT_EQ(presets(*parts->first), (std::vector<uint64_t>{0, 0, 1, 1}));
    EXPECT_FALSE(static_cast<const MultiColumnFlowable&>(*parts->rest).preset_columns);
    EXPECT_EQ(static_cast<const MultiColumnFlowable&>(*parts->rest).children.size(), 1u);
    // Everything fits: no split; a first child taller than the page: none.
    EXPECT_FALSE(m.split(pt(210), pt(200)));
    EXPECT_FALSE(two_columns({{150}, {10}}).split(pt(210), pt(100)));
  }
  {  // Children taller than a column are split at the column ends, then
     // the rest goes on to be balanced on its own.
    struct Case {
      const char* name;
      std::vector<Child> kids;
      std::vector<uint64_t> columns;
      std::vector<double> placed, rest;
      double first_height;
    } cases[] = {
        {"one tall child", {{250, true}}, {0, 1}, {100, 100}, {50}, 100},
        {"tall child after whole ones", {{40}, {40}, {150, true}, {40}}, {0, 0, 0, 1}, {40, 40, 20, 100}, {30, 40},
         100},
        {"bottom margin truncated at the column end", {{105, false, false, {}, {}, {}, 0, 10}, {150, true}}, {0, 1},
         {105, 100}, {50}, 100},
    };
    auto heights = [](const Flowable& f) {
      std::vector<double> out;
      for (const auto& c : static_cast<const MultiColumnFlowable&>(f).children)
        out.push_back(pts(c->wrap(pt(100), pt(100)).height));
      return out;
    };
    for (const auto& c : cases) {
      auto m = two_columns(c.kids);
      auto parts = m.split(pt(210), pt(100));
      ASSERT_TRUE(parts) << c.name;
      EXPECT_EQ(presets(*parts->first), c.columns) << c.name;
      EXPECT_EQ(heights(*parts->first), c.placed) << c.name;
      EXPECT_EQ(heights(*parts->rest), c.rest) << c.name;
      EXPECT_FALSE(static_cast<const MultiColumnFlowable&>(*parts->rest).preset_columns) << c.name;
      EXPECT_EQ(parts->first->wrap(pt(210), pt(100)).height, pt(c.first_height)) << c.name;
    }
    // A monolithic first child taller than a column still cannot be cut.
    EXPECT_FALSE(two_columns({{150, false, true}}).split(pt(210), pt(100)));
  }
  {  // Column-fill auto: column sets; the rest is the chain's next set.
    auto m = two_columns(std::vector<Child>(6, Child{40}));
    m.fill_auto = true;
    auto parts = m.split(pt(210), pt(100));
    ASSERT_TRUE(parts);
    EXPECT_EQ(presets(*parts->first), (std::vector<uint64_t>{0, 0, 1, 1}));
    EXPECT_EQ(presets(*parts->rest), (std::vector<uint64_t>{0, 0}));
    EXPECT_FALSE(static_cast<const MultiColumnFlowable&>(*parts->first).next_set);
    auto three = two_columns(std::vector<Child>(3, Child{40}));
    three.fill_auto = true;
    EXPECT_FALSE(three.split(pt(210), pt(100)));
  }
}

std::vector<std::string> placed(const Canvas& canvas) {
  std::vector<std::string> out;
  for (const auto& c : canvas.commands) {
    if (const auto* m = c.get_if<cmd::Meta>()) out.push_back(m->value);
  }
  return out;
}

TEST(MultiColumn, DrawPlacesChildrenAndRules) {
  {
    auto m = two_columns({{10}, {20}, {10}, {20}});
    m.rule_visible = true;
    m.rule_width = css::LengthValue::absolute(pt(2));
    Canvas canvas(pt(400), pt(400));
    m.draw(canvas, pt(5), pt(7), pt(210), pt(300));
    EXPECT_EQ(placed(canvas), (std::vector<std::string>{"5000,7000,100000,10000", "5000,17000,100000,20000",
                                                        "115000,7000,100000,10000", "115000,17000,100000,20000"}));
    const auto r = rects(canvas);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].height, pt(300));  // the available height, not the content's
  }
  {  // Right to left: columns 0, 1, 2 at x = 220, 110, 0.
    auto m = two_columns({{10}, {10}, {10}}, 3);
    m.rtl = true;
    Canvas canvas(pt(400), pt(400));
    m.draw(canvas, Pt(), Pt(), pt(320), pt(100));
    const auto at = placed(canvas);
    ASSERT_EQ(at.size(), 3u);
    EXPECT_EQ(at[0].substr(0, at[0].find(',')), "220000");
    EXPECT_EQ(at[2].substr(0, at[2].find(',')), "0");
  }
  {  // Column-fill auto with more than the columns hold: a third column
     // beyond the container, and no rules.
    auto m = two_columns(std::vector<Child>(6, Child{40}));
    m.fill_auto = true;
    m.rule_visible = true;
    m.rule_width = css::LengthValue::absolute(pt(2));
    Canvas canvas(pt(400), pt(400));
    m.draw(canvas, Pt(), Pt(), pt(210), pt(100));
    const auto at = placed(canvas);
    ASSERT_EQ(at.size(), 6u);
    EXPECT_EQ(at[4], "220000,0,100000,40000");
    EXPECT_TRUE(rects(canvas).empty());
  }
  {  // One child in one of two columns: rules only without the content check.
    auto m = two_columns({{10}});
    m.rule_visible = true;
    m.rule_width = css::LengthValue::absolute(pt(2));
    Canvas canvas(pt(400), pt(400));
    m.draw(canvas, Pt(), Pt(), pt(210), pt(100));
    EXPECT_EQ(rects(canvas).size(), 1u);
    m.rule_content_check = true;
    Canvas checked(pt(400), pt(400));
    m.draw(checked, Pt(), Pt(), pt(210), pt(100));
    EXPECT_TRUE(rects(checked).empty());
  }
}

// The height of whole children in the proportional columns, box by box:
// what wrap answers when no balanced layout applies.
double proportional_reference(const MultiColumnFlowable& m, uint64_t k, double w, double h) {
  std::vector<Size> sizes;
  for (const auto& c : m.children) sizes.push_back(c->wrap(pt(w), pt(h)));
  const auto columns = assign_columns(m, sizes, k);
  std::vector<int64_t> total(k, 0);
  std::vector<std::optional<size_t>> last(k);
  for (size_t i = 0; i < sizes.size(); ++i) {
    total[columns[i]] += sizes[i].height.to_milli();
    last[columns[i]] = i;
  }
  std::optional<int64_t> first;
  bool uneven = false;
  for (uint64_t c = 0; c < k; ++c) {
    if (!last[c]) continue;
    if (!first) first = total[c];
    else if (total[c] != *first) uneven = true;
  }
  for (uint64_t c = 0; c < k && uneven; ++c) {
    if (!last[c]) continue;
    if (auto t = m.children[*last[c]]->trailing_break_space(pt(w))) {
      total[c] = std::max<int64_t>(total[c] - t->second.to_milli(), 0);
    }
  }
  return *std::max_element(total.begin(), total.end()) / 1000.0;
}

// A block that splits (at whole 10 pt lines) only in a room below 35 pt, as
// orphans and widows can make a paragraph do: it fits three columns of 30 pt
// cut in two, not of 40 pt, and again of 60 pt whole.
struct ShortRoomSplit final : Flowable {
  Pt height;
  FlowableBox clone_box() const override { return std::make_unique<ShortRoomSplit>(*this); }
  Size wrap(Pt w, Pt) const override { return {w, height}; }
  SplitPair split(Pt, Pt h) const override {
    const int64_t fit = h.to_milli() / 10000 * 10000;
    if (h >= pt(35) || fit <= 0 || fit >= height.to_milli()) return std::nullopt;
    auto first = std::make_unique<ShortRoomSplit>(*this), rest = std::make_unique<ShortRoomSplit>(*this);
    first->height = Pt::from_milli(fit);
    rest->height = height - first->height;
    return FlowablePair{std::move(first), std::move(rest)};
  }
  std::string_view type_name() const override { return "ShortRoomSplit"; }
};

TEST(BalancedSplit, KeepsTheLowestFitWhereFittingIsNotMonotone) {
  MultiColumnFlowable m = columns(std::nullopt, 3, false, 10);
  std::vector<FlowableBox> kids;
  auto block = std::make_unique<ShortRoomSplit>();
  block->height = pt(60);
  kids.push_back(std::move(block));
  auto piece = blocks({{20, false, true}});
  kids.push_back(std::move(piece.front()));
  m.children = std::move(kids);
  // The bisection alone probes 53 pt (no fit) and settles at 60 pt; at a
  // room of 30 pt the 30 pt layout is found, and a taller room must not
  // find a taller one.
  for (double room : {30.0, 45.0, 1e6}) {
    auto split = balanced_column_split(m, 3, pt(100), pt(room));
    ASSERT_TRUE(split) << room;
    EXPECT_EQ(split->column_height, pt(30)) << room;
    EXPECT_EQ(split->fragments.size(), 3u) << room;
  }
  EXPECT_EQ(m.wrap(pt(320), pt(1e6)).height, pt(30));
}

TEST(MultiColumn, LongListsMeasureFromRunningSums) {
  // Long lists answer wrap from sums kept once for all their pieces; the
  // answer must be the box-by-box one, for whole children of any heights
  // (empty ones included), trailing space, several column counts, and for
  // the rest of a split that starts with the rest of a cut child.
  uint32_t seed = 7;
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int round = 0; round < 40; ++round) {
    const uint64_t k = 2 + round % 4;
    std::vector<Child> kids;
    const size_t n = 64 + next(200);
    for (size_t i = 0; i < n; ++i) {
      Child c{static_cast<double>(next(5) == 0 ? 0 : 1 + next(40))};
      c.splits = true;
      if (next(3) == 0) c.trailing = std::min(c.height, 1.0 + next(6));
      kids.push_back(c);
    }
    kids.front().height = 170;  // taller than a column: the split cuts it
    const double w = (210 - 10.0 * (k - 1)) / k;
    auto m = two_columns(kids, k);
    EXPECT_EQ(pts(m.wrap(pt(210), pt(100)).height), proportional_reference(m, k, w, 100)) << round;
    auto parts = m.split(pt(210), pt(100));
    ASSERT_TRUE(parts) << round;
    const auto& rest = static_cast<const MultiColumnFlowable&>(*parts->rest);
    EXPECT_EQ(pts(rest.wrap(pt(210), pt(100)).height), proportional_reference(rest, k, w, 100)) << round;
    // The rest shares the children the split did not take.
    EXPECT_EQ(rest.children[rest.children.size() - 1].get(), m.children[n - 1].get()) << round;
  }
}

TEST(MultiColumn, LongListsSplitAtForcedBreaksAndShareTheirChildren) {
  std::vector<Child> kids(300, Child{10});
  kids[150].before = BreakBetween::Page;
  kids[220].after = BreakBetween::Page;
  auto m = two_columns(kids);
  auto parts = m.split(pt(210), pt(2000));
  ASSERT_TRUE(parts);
  const auto& first = static_cast<const MultiColumnFlowable&>(*parts->first);
  const auto& rest = static_cast<const MultiColumnFlowable&>(*parts->rest);
  ASSERT_EQ(first.children.size(), 150u);
  ASSERT_EQ(rest.children.size(), 150u);
  EXPECT_EQ(first.children[0].get(), m.children[0].get());
  EXPECT_EQ(rest.children[0].get(), m.children[150].get());
  // The rest cuts again at the break after its 71st child.
  auto again = rest.split(pt(210), pt(2000));
  ASSERT_TRUE(again);
  EXPECT_EQ(static_cast<const MultiColumnFlowable&>(*again->first).children.size(), 71u);
  // A greedy cut of a long list takes what a page holds and shares the rest.
  auto plain = two_columns(std::vector<Child>(1000, Child{10}));
  auto cut = plain.split(pt(210), pt(100));
  ASSERT_TRUE(cut);
  EXPECT_EQ(static_cast<const MultiColumnFlowable&>(*cut->first).children.size(), 20u);
  EXPECT_EQ(static_cast<const MultiColumnFlowable&>(*cut->rest).children[0].get(), plain.children[20].get());
}

}  // namespace
}  // namespace miraloten::layout
