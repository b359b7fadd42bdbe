// Flex line sizing: bases, growing, shrinking, limits and the column line.
#include <gtest/gtest.h>

#include <cmath>

#include "layout/flex/flex.h"
#include "layout/points.h"

namespace miraloten::layout {
namespace {

using test_points::pt;

// A box of a preferred width and a fixed height, with optional limits,
// margins and content widths.
struct SizingBox final : Flowable {
  // Left unset, the box takes the whole width offered and reports no intrinsic width; set, it
  // takes the smaller of this and the offer.
  std::optional<Pt> preferred;
  Pt height = pt(10);
  std::optional<Pt> min_w, max_w, min_h, max_h, min_content, max_content;
  std::optional<MarginSet> margin;
  Pt extras;
  FlowableBox clone_box() const override { return std::make_unique<SizingBox>(*this); }
  Size wrap(Pt w, Pt) const override { return {preferred ? std::min(*preferred, w) : w, height}; }
  std::optional<Pt> intrinsic_width() const override { return preferred; }
  std::optional<Pt> outer_min_content_width(Pt) const override { return min_w; }
  std::optional<Pt> outer_max_content_width(Pt) const override { return max_w; }
  std::optional<Pt> outer_min_height(Pt, Pt) const override { return min_h; }
  std::optional<Pt> outer_max_height(Pt, Pt) const override { return max_h; }
  std::optional<Pt> min_content_width(Pt) const override { return min_content; }
  std::optional<Pt> max_content_width(Pt) const override { return max_content; }
  std::optional<MarginSet> margins(Pt) const override { return margin; }
  Pt horizontal_extras(Pt) const override { return extras; }
  // Negative widths are floored at zero before the extras are added, so a zero basis with extras
  // of 12 pt comes out as 12 pt.
  Pt clamp_width(Pt w, Pt) const override { return std::max(w, Pt()) + extras; }
  std::string_view type_name() const override { return "Box"; }
};

// The case tables fill this by position, so the order of the fields matters.
struct Spec {
  std::optional<double> basis;
  float grow = 0, shrink = 1;
  std::optional<double> max_w, preferred;
  double height = 10;
};

// The children are always SizingBox, which is what lets a test cast a child back to that type and
// edit it in place.
FlexFlowable make_flex(const std::vector<Spec>& specs, double gap = 0, bool column = false) {
  std::vector<CompiledFlexItem> items;
  for (const auto& s : specs) {
    auto box = std::make_unique<SizingBox>();
    if (s.max_w) box->max_w = pt(*s.max_w);
    if (s.preferred) box->preferred = pt(*s.preferred);
    box->height = pt(s.height);
    CompiledFlexItem c;
    if (s.basis) c.basis = css::LengthValue::absolute(pt(*s.basis));
    c.child = std::move(box);
    c.grow = s.grow;
    c.shrink = s.shrink;
    items.push_back(std::move(c));
  }
  return FlexFlowable::make(std::move(items), column, 0, 3, 3, css::LengthValue::absolute(pt(gap)), false, pt(12),
                            pt(12));
}

// The indexes of all items in order, so that result i of a laid-out line belongs to item i.
std::vector<size_t> all(const FlexFlowable& f) {
  std::vector<size_t> v(f.items.size());
  for (size_t i = 0; i < v.size(); ++i) v[i] = i;
  return v;
}

// Free space is shared by grow: 400 - 200 leaves 200, split 1:3 into 50 and 150. Factors adding up
// to less than 1 hand out only that part, so 0.25 twice gives 100 of the 200. Shrinking weighs the
// factor by the base: 100 too much over 300 and 100 takes off 75 and 25, and half of that with
// factors of 0.25. An item stopped by its max passes its share on, so the other one takes all 200.
TEST(FlexRowLine, GrowShrinkAndLimits) {
  struct Case {
    const char* name;
    std::vector<Spec> items;
    double width, gap;
    std::vector<double> want;
  } cases[] = {
      {"grow 1 and 3", {{100, 1}, {100, 3}}, 400, 0, {150, 250}},
      {"grow below 1 gives out a part", {{100, 0.25f}, {100, 0.25f}}, 400, 0, {150, 150}},
      {"shrink 1", {{300, 0, 1}, {100, 0, 1}}, 300, 0, {225, 75}},
      {"shrink 0.25", {{300, 0, 0.25f}, {100, 0, 0.25f}}, 300, 0, {262.5, 87.5}},
      {"no shrink overflows", {{300, 0, 0}, {100, 0, 0}}, 300, 0, {300, 100}},
      {"gap leaves W - 20", {{std::nullopt, 1}, {std::nullopt, 1}, {std::nullopt, 1}}, 320, 10, {100, 100, 100}},
      {"max hands the rest on", {{100, 1, 1, 100}, {100, 1}}, 400, 0, {100, 300}},
      {"no more room", {{100, 1, 1, 100}, {100, 1, 1, 260}}, 400, 0, {100, 260}},
      {"inflexible wide content is limited", {{std::nullopt, 0, 1, std::nullopt, 500}}, 300, 0, {300}},
      {"flexible wide content starts wide", {{std::nullopt, 1, 0, std::nullopt, 500}}, 300, 0, {500}},
  };
  for (const auto& c : cases) {
    auto specs = c.items;
    for (auto& s : specs) {
      // A SizingBox without a preferred width would take the whole offer. A zero content width
      // lets the three growing items of the gap case share 320 - 20 evenly.
      if (!s.basis && !s.preferred && s.grow > 0) s.preferred = 0;
    }
    const FlexFlowable flex = make_flex(specs, c.gap);
    const auto line = all(flex);
    const auto sizes = layout_flex_row_line(flex, line, pt(c.width), pt(1e9));
    std::vector<double> got;
    // Whole milli-points divided by 1000.0 give the same double as the literal in the table, so
    // the lists can be compared exactly.
    for (Pt w : sizes.outer_widths) got.push_back(w.to_milli() / 1000.0);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(sizes.cross_size, pt(10)) << c.name;
  }
  const FlexFlowable empty = make_flex({});
  const auto none = layout_flex_row_line(empty, {}, pt(100), pt(100));
  EXPECT_TRUE(none.sizes.empty());
  EXPECT_EQ(none.cross_size, Pt());
}

TEST(FlexItems, BasesMarginsAndGaps) {
  FlexFlowable flex = make_flex({{}});
  auto& box = static_cast<SizingBox&>(*flex.items[0].child);
  // Content bases snap to whole CSS pixels.
  for (auto [content, want] : {std::pair{7.4, 7.5}, {7.3, 7.5}, {7.0, 6.75}, {-3.0, 0.0}}) {
    // A CSS pixel is 0.75 pt and the nearest one wins: 7.3 / 0.75 is 9.73, so 10 pixels or 7.5 pt,
    // while 7.0 gives 9.33 and 6.75 pt. A negative width ends at zero.
    box.max_content = pt(content);
    EXPECT_EQ(resolve_flex_basis(flex, 0, css::LengthValue::keyword(css::LengthKind::Content), pt(100)), pt(want))
        << content;
  }
  box.min_content = pt(50);
  box.max_content = pt(200);
  // Fit-content is the available width held between the min-content 50 and the max-content 200.
  for (auto [avail, want] : {std::pair{120.0, 120.0}, {30.0, 50.0}, {500.0, 200.0}}) {
    EXPECT_EQ(resolve_flex_basis(flex, 0, css::LengthValue::keyword(css::LengthKind::FitContent), pt(avail)), pt(want));
  }
  box.extras = pt(12);
  EXPECT_EQ(resolve_flex_basis(flex, 0, css::LengthValue::absolute(Pt()), pt(100)), pt(12));
  EXPECT_EQ(resolve_flex_basis(flex, 0, css::LengthValue(), pt(100)), std::nullopt);

  // The sides run top, right, bottom, left, and an auto side counts as zero here: 100 - 8 is 92.
  // The next set would take 120 from 100 and stops at zero.
  box.margin = MarginSet{Pt(), pt(8), Pt(), std::nullopt};
  EXPECT_EQ(inner_width(flex.items, 0, pt(100), pt(100)), pt(92));
  box.margin = MarginSet{Pt(), pt(60), Pt(), pt(60)};
  EXPECT_EQ(inner_width(flex.items, 0, pt(100), pt(100)), Pt());

  // A percentage gap has nothing to refer to under an unbounded height and becomes zero; a calc
  // gap loses only its percentage part and keeps the 5 pt.
  flex.vertical_gap = css::LengthValue::percent(0.1f);
  EXPECT_EQ(resolve_vertical_gap(flex, pt(1e9)), Pt());
  EXPECT_EQ(resolve_vertical_gap(flex, pt(200)), pt(20));
  flex.vertical_gap = css::LengthValue::calc(css::CalcLength{pt(5), 0.1f, 0, 0});
  EXPECT_EQ(resolve_vertical_gap(flex, pt(1e9)), pt(5));

  // Factors below 0 or NaN are 0.
  std::vector<CompiledFlexItem> odd(1);
  odd[0].child = std::make_unique<SizingBox>();
  odd[0].grow = -1;
  odd[0].shrink = std::nanf("");
  const auto f = FlexFlowable::make(std::move(odd), false, 0, 3, 3, css::LengthValue(), false, pt(12), pt(12));
  EXPECT_EQ(f.items[0].grow, 0);
  EXPECT_EQ(f.items[0].shrink, 0);
}

// In the first case 100 less the gap of 10 and content of 50 leaves 40, so each item gains 20. A
// lone factor of 0.5 takes half of the free 50. Shrinking 120 into 90 takes off 20 and 10,
// weighted by height. An unbounded height has no free space to share, so the heights stay as they
// are.
TEST(FlexColumnLine, GrowShrinkAndUnbounded) {
  struct Case {
    std::vector<Spec> items;
    double height, gap;
    std::vector<double> want;
  } cases[] = {
      {{{std::nullopt, 1, 1, {}, {}, 20}, {std::nullopt, 1, 1, {}, {}, 30}}, 100, 10, {40, 50}},
      {{{std::nullopt, 0.5f, 1, {}, {}, 20}, {std::nullopt, 0, 1, {}, {}, 30}}, 100, 0, {45, 30}},
      {{{std::nullopt, 0, 1, {}, {}, 80}, {std::nullopt, 0, 1, {}, {}, 40}}, 90, 0, {60, 30}},
      {{{std::nullopt, 1, 1, {}, {}, 80}, {std::nullopt, 1, 1, {}, {}, 40}}, 1e9, 0, {80, 40}},
  };
  for (const auto& c : cases) {
    const FlexFlowable flex = make_flex(c.items, c.gap, true);
    const auto line = all(flex);
    const auto sizes = layout_flex_column_line(flex, line, pt(200), pt(c.height));
    std::vector<double> got;
    for (const Size& s : sizes.sizes) got.push_back(s.height.to_milli() / 1000.0);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(sizes.cross_size, pt(200));
  }
}

std::vector<std::vector<size_t>> widths_lines(std::vector<double> widths, double available, double gap) {
  std::vector<Spec> specs;
  for (double w : widths) specs.push_back({std::nullopt, 0, 1, std::nullopt, w});
  FlexFlowable flex = make_flex(specs, gap);
  flex.flex_wrap = true;
  return break_flex_lines(flex, pt(available), pt(1e9));
}

TEST(FlexLines, BreakingAndContainerHeight) {
  using Lines = std::vector<std::vector<size_t>>;
  // Three widths and two gaps make exactly 320, which still fits; one point less sends the last
  // item to a new line. An item wider than the container gets a line of its own.
  EXPECT_EQ(widths_lines({100, 100, 100}, 320, 10), (Lines{{0, 1, 2}}));
  EXPECT_EQ(widths_lines({100, 100, 100}, 319, 10), (Lines{{0, 1}, {2}}));
  EXPECT_EQ(widths_lines({100, 400, 100}, 320, 10), (Lines{{0}, {1}, {2}}));
  {
    // With a column count set, lines are cut by count and the 10 pt width plays no part.
    FlexFlowable grid = make_flex(std::vector<Spec>(7, Spec{}));
    grid.flex_wrap = true;
    grid.grid_columns = 3;
    EXPECT_EQ(break_flex_lines(grid, pt(10), pt(10)), (Lines{{0, 1, 2}, {3, 4, 5}, {6}}));
  }
  // Wrapped rows of 20 and 30 pt with a 5 pt gap stretch into 100 pt.
  FlexFlowable rows = make_flex({{std::nullopt, 0, 1, {}, 200, 20}, {std::nullopt, 0, 1, {}, 200, 30}}, 0);
  rows.flex_wrap = true;
  rows.vertical_gap = css::LengthValue::absolute(pt(5));
  auto stretched = layout_flex_lines(rows, pt(300), pt(100), false);
  const auto& lines = std::get<FlexRows>(stretched.shape).lines;
  ASSERT_EQ(lines.size(), 2u);
  // The 45 pt left over from 100 is halved between the lines: 20 + 22.5 and 30 + 22.5.
  EXPECT_EQ(lines[0].cross_size, pt(42.5));
  EXPECT_EQ(lines[1].cross_size, pt(52.5));
  EXPECT_EQ(stretched.height(), pt(100));
  EXPECT_EQ(layout_flex_lines(rows, pt(300), pt(1e9), false).height(), pt(55));

  // A grid of auto rows snaps its content height to whole CSS pixels.
  FlexFlowable grid = make_flex({{std::nullopt, 0, 1, {}, 100, 55.2}});
  grid.flex_wrap = true;
  grid.grid_columns = 1;
  // 55.2 / 0.75 is 73.6, so the height goes to 74 pixels or 55.5 pt. With the length track set
  // below it stays at 55.2.
  EXPECT_EQ(layout_flex_lines(grid, pt(300), pt(1e9), false).height(), pt(55.5));
  grid.row_tracks = {GridTrack{{css::TrackBreadthKind::Length, css::LengthValue::absolute(pt(10))}, {}}};
  EXPECT_EQ(layout_flex_lines(grid, pt(300), pt(1e9), false).height(), pt(55.2));

  // A single column under an unbounded height: content plus gaps.
  FlexFlowable column = make_flex({{std::nullopt, 0, 1, {}, {}, 10}, {std::nullopt, 0, 1, {}, {}, 20}}, 5, true);
  const auto laid = layout_flex_lines(column, pt(100), pt(1e9), false);
  EXPECT_EQ(laid.height(), pt(35));
  EXPECT_EQ(laid.key_height, int64_t(1e12));
  EXPECT_FALSE(laid.line_count);
}

TEST(FlexLines, OutOfFlowTakesNoRoom) {
  struct Floating final : Flowable {
    FlowableBox clone_box() const override { return std::make_unique<Floating>(*this); }
    Size wrap(Pt w, Pt) const override { return {w, pt(50)}; }
    bool is_out_of_flow() const override { return true; }
    std::string_view type_name() const override { return "Floating"; }
  };
  // Only one gap is taken, so 210 - 10 leaves 100 for each growing item; the floating child's 50
  // pt does not raise the row either.
  FlexFlowable flex = make_flex({{std::nullopt, 1, 1, {}, 0}, {}, {std::nullopt, 1, 1, {}, 0}}, 10);
  flex.items[1].child = std::make_unique<Floating>();
  const auto laid = layout_flex_lines(flex, pt(210), pt(1e9), false);
  const auto& row = std::get<FlexSingleRow>(laid.shape);
  EXPECT_EQ(row.outer_widths, (std::vector<Pt>{pt(100), Pt(), pt(100)}));
  // The skipped item keeps an empty entry, so results still line up with item indexes.
  EXPECT_EQ(row.sizes[1], Size{});
  EXPECT_EQ(laid.height(), pt(10));
}

TEST(FlexPlacement, JustifyAndAlign) {
  // A 300 pt row of 50, 60 and 70 pt items with 10 pt gaps.
  const std::vector<double> widths{50, 60, 70};
  struct Case {
    uint8_t justify;
    std::vector<double> want;
  } cases[] = {
      {0, {0, 60, 130}},  {1, {100, 160, 230}}, {2, {50, 110, 180}},  {4, {0, 110, 230}},
      {5, {16.667, 110, 213.333}}, {6, {25, 110, 205}},
  };
  for (const auto& c : cases) {
    // The 100 pt is what 300 leaves after 180 of items and 20 of gaps. Code 5 puts 100 / 3 between
    // items and half of that at the ends; code 6 makes four equal spaces of 25.
    const auto j = justify_flex_line(c.justify, widths.size(), pt(100));
    std::vector<double> got;
    Pt at = j.start;
    for (double w : widths) {
      got.push_back(at.to_milli() / 1000.0);
      at += pt(w) + pt(10) + j.spacing;
    }
    EXPECT_EQ(got, c.want) << int(c.justify);
  }
  // Overflow: flex-end and center start before the edge, safe center does not.
  EXPECT_EQ(justify_flex_line(1, 2, pt(-20)).start, pt(-20));
  EXPECT_EQ(justify_flex_line(2, 2, pt(-20)).start, pt(-10));
  EXPECT_EQ(justify_flex_line(3, 2, pt(-20)).start, Pt());
  EXPECT_EQ(justify_flex_line(4, 1, pt(50)), FlexJustification{});

  using R = std::pair<Pt, bool>;
  // A false flag acts as an auto margin on that side: the first one alone pushes the item to the
  // end even under code 3, and both together centre it. The returned bool is true here just for
  // code 3 with both flags set. An item taller than its line gets offset zero from auto margins,
  // not a negative one.
  EXPECT_EQ(flex_align_offset(pt(100), pt(30), true, true, 1), (R{pt(70), false}));
  EXPECT_EQ(flex_align_offset(pt(100), pt(30), true, true, 2), (R{pt(35), false}));
  EXPECT_EQ(flex_align_offset(pt(100), pt(30), true, true, 3), (R{Pt(), true}));
  EXPECT_EQ(flex_align_offset(pt(100), pt(30), false, true, 3), (R{pt(70), false}));
  EXPECT_EQ(flex_align_offset(pt(100), pt(30), false, false, 0), (R{pt(35), false}));
  EXPECT_EQ(flex_align_offset(pt(10), pt(30), false, false, 0), (R{Pt(), false}));
}

}  // namespace
}  // namespace miraloten::layout
