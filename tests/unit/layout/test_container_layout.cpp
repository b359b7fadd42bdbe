// Container box metrics, child stacking, the layout memo, intrinsic widths,
// baselines, queries, stretched measuring and the flex size queries.
#include <gtest/gtest.h>

#include <thread>

#include "container_fakes.h"

namespace miraloten::layout {
namespace {

using namespace testing;

// Checks the numbers a container reports against ones worked out by hand, from the box metrics at
// a given width through stacking and the memo to the queries a flex parent makes. Tests build a
// box from Kids with known answers, change its fields directly, then measure it; tables of rows
// hold a setter or a factory so that each case starts from a new box. The memo tests tell a reused
// layout from a new one by the wrap counter that copies of a Kid share, so they fetch the counter
// before the Kid is moved into its box.
TEST(ContainerBox, ResolvesWidthsAndAutoMargins) {
  struct Row {
    const char* name;
    double avail;
    std::function<void(ContainerFlowable&)> set;
    double content, border_box, margin_left, margin_right;
  };
  // Sides run top, right, bottom, left, so margin 1 is the right and 3 the left. A border-box
  // width of 100 with 2 + 8 on each side leaves 80 for content; one of 50 with 60 of padding stops
  // at zero content and grows to 60. Two auto margins share what is left: 101 milli-points cannot
  // be halved, so the left gets 51 and the right 50.
  const std::vector<Row> rows = {
      {"margins 10, padding 5", 200, [](ContainerFlowable& c) { all_sides(c.margin, 10), all_sides(c.padding, 5); },
       170, 180, 10, 10},
      {"border-box width 100", 300,
       [](ContainerFlowable& c) {
         c.width = L(100), c.box_sizing = 1, all_sides(c.border_width, 2), all_sides(c.padding, 8);
       },
       80, 100, 0, 0},
      {"content-box width 100", 300,
       [](ContainerFlowable& c) { c.width = L(100), all_sides(c.border_width, 2), all_sides(c.padding, 8); }, 100, 120,
       0, 0},
      {"border-box narrower than extras", 300,
       [](ContainerFlowable& c) { c.width = L(50), c.box_sizing = 1, all_sides(c.padding, 30); }, 0, 60, 0, 0},
      {"auto margins, 101 left over", 201,
       [](ContainerFlowable& c) { c.width = L(100), c.margin.set(1, css::LengthValue()), c.margin.set(3, css::LengthValue()); }, 100, 100, 50.5,
       50.5},
      {"auto margins, 0.101 left over", 100.101,
       [](ContainerFlowable& c) { c.width = L(100), c.margin.set(1, css::LengthValue()), c.margin.set(3, css::LengthValue()); }, 100, 100, 0.051,
       0.05},
      {"auto left margin only", 300, [](ContainerFlowable& c) { c.width = L(100), c.margin.set(3, css::LengthValue()); },
       100, 100, 200, 0},
      {"scrollbar gutter on the right", 200, [](ContainerFlowable& c) { c.edit_rare().scrollbar_gutter[1] = L(11.25); }, 188.75,
       200, 0, 0},
      {"max-width caps, min-width wins", 300,
       [](ContainerFlowable& c) { c.max_width = L(100), c.min_width = L(150); }, 150, 150, 0, 0},
      {"percentage width", 300, [](ContainerFlowable& c) { c.width = Pc(0.5f); }, 150, 150, 0, 0},
      {"aspect ratio from a definite height", 300,
       [](ContainerFlowable& c) { c.edit_rare().aspect_ratio = 2.0f, c.height = L(50), all_sides(c.padding, 5); }, 100, 110, 0,
       0},
  };
  for (const Row& r : rows) {
    auto c = box();
    r.set(*c);
    const BoxMetrics m = c->resolve_box(P(r.avail));
    // Exact comparison holds because `ms` divides a whole number of milli-points by 1000, which
    // rounds to the same double as the literal.
    EXPECT_EQ(ms(m.content_width), r.content) << r.name;
    EXPECT_EQ(ms(m.border_box_width), r.border_box) << r.name;
    EXPECT_EQ(ms(m.margin[3]), r.margin_left) << r.name;
    EXPECT_EQ(ms(m.margin[1]), r.margin_right) << r.name;
  }
}

// One child without an intrinsic width leaves the whole box without one, so fit-content takes the
// full 300. With only the 80 pt child it shrinks to 80.
TEST(ContainerBox, FitContentWidthFallsBackWhenAChildHasNoAnswer) {
  auto a = kid(10);
  a->iw = P(80);
  auto b = kid(10);  // no intrinsic widths
  // Cloned because the same kid goes into the second box below.
  auto c = box(kids(a->clone_box(), std::move(b)));
  c->width = css::LengthValue::keyword(LengthKind::FitContent);
  EXPECT_EQ(ms(c->resolve_box(P(300)).content_width), 300);
  auto d = box(kids(std::move(a)));
  d->width = css::LengthValue::keyword(LengthKind::FitContent);
  EXPECT_EQ(ms(d->resolve_box(P(300)).content_width), 80);
}

TEST(ContainerBox, MarginsCollapseThroughTheEdges) {
  struct Row {
    double own_top, child_top;
    std::function<void(ContainerFlowable&)> set;
    double used_top;
  };
  // Margins that meet combine the largest positive with the lowest negative: 20 and 30 give 30, 20
  // and -5 give 15. The last three rows each put something between parent and child (overflow, a
  // formatting root, 1 pt of padding), and the box keeps its own 20.
  const std::vector<Row> rows = {
      {20, 30, [](ContainerFlowable&) {}, 30},
      {20, -5, [](ContainerFlowable&) {}, 15},
      {20, 30, [](ContainerFlowable& c) { c.overflow_y = 2; }, 20},
      {20, 30, [](ContainerFlowable& c) { c.forms_bfc = true; }, 20},
      {20, 30, [](ContainerFlowable& c) { c.padding.set(0, L(1)); }, 20},
  };
  for (const Row& r : rows) {
    auto k = kid(10);
    k->margins = std::pair{P(r.child_top), P(7)};
    auto c = box(kids(std::move(k)));
    c->margin.set(0, L(r.own_top));
    r.set(*c);
    EXPECT_EQ(ms(c->resolve_box(P(100)).margin[0]), r.used_top) << r.own_top << " " << r.child_top;
  }
  // A percentage min-height keeps the bottom margin inside.
  auto k = kid(10);
  k->margins = std::pair{P(0), P(12)};
  auto c = box(kids(std::move(k)));
  EXPECT_EQ(ms(c->resolve_box(P(100)).margin[2]), 12);
  c->min_height = Pc(0.5f);
  // The min-height was changed after the box had been asked once, so the memo is replaced to keep
  // anything worked out under the old value from answering.
  c->layout_memo.fresh();
  EXPECT_EQ(ms(c->resolve_box(P(100)).margin[2]), 0);
}

TEST(ContainerLayoutTest, StacksChildrenWithCollapsingClearanceAndFloats) {
  struct Row {
    const char* name;
    // A factory, not a box: the rows are copied out of an initializer list, and a unique_ptr
    // cannot be copied.
    std::function<std::unique_ptr<ContainerFlowable>()> make;
    double outer_height;
  };
  // Margin-box heights include the margins.
  auto margined = [](double h, double top, double bottom) {
    // `wrap` must return the margin box, so the margins are added here. In the first row the kids
    // are 30 and 20 high, and the 10 shared by the two margins comes off once: 50 - 10 = 40.
    auto k = kid(h + top + bottom);
    k->margins = std::pair{P(top), P(bottom)};
    return k;
  };
  // A float 50 pt wide, beside which the full-width kids are set.
  auto floated = [](double h, FloatSide side) {
    auto k = kid(h);
    k->w = P(50);
    return std::make_unique<FloatFlowable>(std::move(k), side);
  };
  const std::vector<Row> rows = {
      {"20 and 10 collapse to 20", [&] { return box(kids(margined(10, 0, 20), margined(10, 10, 0))); }, 40},
      {"-10 and 30 collapse to 20", [&] { return box(kids(margined(10, 0, -10), margined(10, 30, 0))); }, 40},
      {"clearance below a float",
       [&] {
         // The result of 70 is the float's 50 plus this kid's whole 20 pt margin box, so its own
         // top margin still counts below the float.
         auto cleared = margined(10, 10, 0);
         cleared->clear = 0;
         return box(kids(floated(50, FloatSide::Left), margined(10, 0, 20), std::move(cleared)));
       },
       70},
      // Content beside a float never runs under it: a plain box holds the
      // float's whole height too.
      {"a tall float holds its room in a plain box",
       [&] { return box(kids(floated(80, FloatSide::Right), kid(10))); }, 80},
      {"a tall float extends a formatting root",
       [&] {
         auto c = box(kids(floated(80, FloatSide::Right), kid(10)));
         c->forms_bfc = true;
         return c;
       },
       80},
      {"line clamp", [&] {
         // The clamp replaces the child's 100 with three lines of 14.4, which is 43.2.
         auto c = box(kids(kid(100)));
         c->edit_rare().line_clamp = 3;
         c->edit_rare().line_clamp_line_height = P(14.4);
         return c;
       },
       43.2},
      {"min-height wins over max-height", [&] {
         auto c = box(kids(kid(10)));
         c->max_height = L(100);
         c->min_height = L(150);
         return c;
       },
       150},
      {"empty box: margins collapse through it", [&] {
         // With nothing between them the box's own margins meet, and the larger one, 20, is the
         // whole height.
         auto c = box();
         c->margin.set(0, L(10));
         c->margin.set(2, L(20));
         return c;
       },
       20},
      {"50% height against an unbounded height is auto", [&] {
         auto c = box(kids(kid(33)));
         c->height = Pc(0.5f);
         return c;
       },
       33},
      {"border-box height", [&] {
         // The 60 already holds the two 5 pt borders, so they add nothing to the outer height.
         auto c = box(kids(kid(10)));
         c->box_sizing = 1;
         c->height = L(60);
         all_sides(c->border_width, 5);
         return c;
       },
       60},
  };
  for (const Row& r : rows) EXPECT_EQ(ms(r.make()->wrap(P(200), UNBOUNDED_HEIGHT).height), r.outer_height) << r.name;
}

TEST(ContainerLayoutTest, ForcedBreaksPadAnAutoHeightByPages) {
  auto make = [] {
    auto second = kid(10);
    second->hints.break_before = BreakBetween::Page;
    return box(kids(kid(10), std::move(second), kid(10)));
  };
  // The break adds one whole available height to the 30 of content: 30 + 700 = 730. It does not
  // merely fill up the first page, which would give 720.
  EXPECT_EQ(ms(make()->wrap(P(200), P(700)).height), 730);
  // An unbounded height cannot be added, so the break counts as 792 here: 30 + 792 = 822.
  EXPECT_EQ(ms(make()->wrap(P(200), UNBOUNDED_HEIGHT).height), 822);
  // A named page change counts like a forced break; the split's own layout does not count.
  auto named = box(kids(kid(10), kid(10)));
  static_cast<Kid&>(*named->children[1]).hints.page_name = page_key("wide");
  EXPECT_EQ(ms(named->wrap(P(200), P(500)).height), 520);
  // The last argument turns the padding off, leaving the two kids' 10 + 10.
  EXPECT_EQ(ms(named->layout_children(P(200), P(500), false).outer_height), 20);
}

TEST(ContainerMemo, HitsAtTheSameSizeAndKeepsFourSizes) {
  auto k = kid(10);
  // Taken before the move; the box owns the kid from the next line on.
  auto wraps = k->wraps;
  auto c = box(kids(std::move(k)));
  c->cached_layout(P(100), P(500));
  EXPECT_EQ(*wraps, 1);
  c->cached_layout(P(100), P(500));
  EXPECT_EQ(*wraps, 1);
  // One milli-point of difference is already another size, so the child is wrapped again.
  c->cached_layout(P(100.001), P(500));
  EXPECT_EQ(*wraps, 2);
  // The layout before the latest is kept: a box measured at two widths
  // before it is laid out is laid out once at each.
  c->cached_layout(P(100), P(500));
  EXPECT_EQ(*wraps, 2);
  for (double w : {101.0, 102.0}) c->cached_layout(P(w), P(500));
  c->cached_layout(P(100), P(500));
  // Four wraps for 100, 100.001, 101 and 102; returning to 100 was a hit. That hit does not renew
  // its place, though: the new size 103 still pushes 100 out, so the two calls below wrap twice
  // more and reach 6.
  EXPECT_EQ(*wraps, 4);
  c->cached_layout(P(103), P(500));
  c->cached_layout(P(100), P(500));  // the oldest of five sizes has gone
  EXPECT_EQ(*wraps, 6);
  // Plain copies share the memo; a formatting-root copy starts empty but
  // shares the children and what they answered at that size.
  auto copy = c->clone_box();
  copy->wrap(P(100), P(500));
  EXPECT_EQ(*wraps, 6);
  c->as_formatting_root()->wrap(P(100), P(500));
  EXPECT_EQ(*wraps, 6);
  c->as_formatting_root()->wrap(P(120), P(500));
  EXPECT_EQ(*wraps, 7);
}

TEST(ContainerMemo, ABoxOfManyChildrenKeepsOneLayout) {
  auto k = kid(10);
  auto wraps = k->wraps;
  std::vector<FlowableBox> children;
  children.push_back(std::move(k));
  while (children.size() <= ContainerMemo::kEarlierChildren) children.push_back(kid(10));
  auto c = box(std::move(children));
  for (double w : {100.0, 101.0, 100.0}) c->cached_layout(P(w), P(500));
  // Going back to 100 wraps again, where a box of few children would have answered from its memo
  // with two wraps.
  EXPECT_EQ(*wraps, 3);
}

// A layout that no available height reaches answers the memo at every
// height; one that a height reaches is laid out again at each.
TEST(ContainerMemo, AnswersOtherHeightsOnlyWhenTheHeightIsUnread) {
  auto k = kid(10);
  auto wraps = k->wraps;
  auto plain = box(kids(std::move(k), kid(20)));
  // An absolute minimum below the 30 of content: it is set, but no available height is needed to
  // resolve it.
  plain->min_height = L(5);
  const auto first = plain->cached_layout(P(100), P(500));
  EXPECT_EQ(plain->cached_layout(P(100), P(700)), first);
  EXPECT_EQ(ms(plain->wrap(P(100), UNBOUNDED_HEIGHT).height), 30);
  EXPECT_EQ(*wraps, 1);

  struct Row {
    const char* name;
    std::function<void(ContainerFlowable&)> set;
  };
  // Each case gives a height that follows the available one: 250 and 350 for the two 50% rows, 5
  // and 7 for the 1% cap on 30 of content, and 530 and 730 for the break.
  const std::vector<Row> rows = {
      {"percent height", [](ContainerFlowable& c) { c.height = Pc(0.5f); }},
      {"percent min-height", [](ContainerFlowable& c) { c.min_height = Pc(0.5f); }},
      {"percent max-height", [](ContainerFlowable& c) { c.max_height = Pc(0.01f); }},
      {"forced break", [](ContainerFlowable& c) { static_cast<Kid&>(*c.children[1]).hints.break_before =
                                                      BreakBetween::Page; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto make = [&] {
      auto c = box(kids(kid(10), kid(20)));
      row.set(*c);
      return c;
    };
    auto c = make();
    const Pt at_500 = c->wrap(P(100), P(500)).height;
    const Pt at_700 = c->wrap(P(100), P(700)).height;
    EXPECT_NE(at_500, at_700);
    // Compared with a box that has never been measured, so an answer left over from the 500 pt
    // layout would show.
    EXPECT_EQ(at_700, make()->wrap(P(100), P(700)).height);
    // Going back to the first height must give the first answer, not the latest one.
    EXPECT_EQ(c->wrap(P(100), P(500)).height, at_500);
  }
}

TEST(ContainerMemo, ThreadsShareOneMemo) {
  auto c = box();
  for (int i = 0; i < 50; ++i) c->children.push_back(kid(i));
  std::vector<std::thread> threads;
  std::vector<double> heights(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] { heights[size_t(t)] = ms(c->wrap(P(100 + t % 2), UNBOUNDED_HEIGHT).height); });
  for (auto& t : threads) t.join();
  for (double h : heights) EXPECT_EQ(h, 1225);
}

// A box holds no memo until it is first laid out (a long story's boxes
// wait for their page); a copy taken before that still shares the one memo.
TEST(ContainerMemo, MadeOnFirstUseAndSharedWithEarlierCopies) {
  auto k = kid(10);
  auto wraps = k->wraps;
  auto c = box(kids(std::move(k)));
  EXPECT_FALSE(c->layout_memo.made());
  auto copy = c->clone_box();
  // Copying is what makes the memo here, before any layout: the two boxes need one object to
  // share. The copy's wrap then answers the original's, and the child is wrapped once.
  EXPECT_TRUE(c->layout_memo.made());
  copy->wrap(P(100), P(500));
  c->wrap(P(100), P(500));
  EXPECT_EQ(*wraps, 1);
  // A fresh memo (a split part's) is one of its own, made on its first use.
  auto own = c->clone_record(true);
  EXPECT_FALSE(own->layout_memo.made());
  own->wrap(P(100), P(500));
  EXPECT_TRUE(own->layout_memo.made());
  // Compares the addresses of the memos themselves, not of the references that hold them.
  EXPECT_NE(&*own->layout_memo, &*c->layout_memo);
}

namespace {
// `alive` goes up only in the default constructor and down in the destructor, so it tells how many
// memos exist, provided the code under test shares them and does not copy them.
struct CountedMemo {
  static inline int alive = 0;
  CountedMemo() { ++alive; }
  ~CountedMemo() { --alive; }
  int value = 0;
};
}  // namespace

// A memo lives while any reference holds it and goes with the last; a copy
// made before first use shares it, a move takes it.
TEST(MemoRef, SharedByCopiesAndFreedWithTheLast) {
  {
    MemoRef<CountedMemo> a;
    EXPECT_EQ(CountedMemo::alive, 0);
    // The copy forces the memo into being, since `a` had none to share yet.
    MemoRef<CountedMemo> b = a;
    EXPECT_EQ(CountedMemo::alive, 1);
    b->value = 7;
    MemoRef<CountedMemo> c = std::move(a);
    EXPECT_FALSE(a.made());
    EXPECT_EQ(c->value, 7);
    // Only `c` lets go; `b` still holds the first memo with its 7, which is why two are alive once
    // `c` is read.
    c.fresh();
    EXPECT_EQ(c->value, 0);  // its own, made on use
    EXPECT_EQ(CountedMemo::alive, 2);
    b = c;  // the first memo goes with its last holder
    EXPECT_EQ(CountedMemo::alive, 1);
    EXPECT_EQ(&*b, &*c);
    MemoRef<CountedMemo> d;
    d = std::move(b);
    EXPECT_EQ(&*d, &*c);
  }
  EXPECT_EQ(CountedMemo::alive, 0);
}

TEST(ContainerIntrinsic, WidthsFollowTheBoxAndTheChildren) {
  auto sized = [](double iw) {
    auto k = kid(10);
    k->iw = P(iw);
    return k;
  };
  {
    auto c = box();
    c->width = L(100);
    all_sides(c->padding, 10), all_sides(c->border_width, 1), all_sides(c->margin, 5);
    // The outer width: 100 plus both sides of padding 10, border 1 and margin 5, so 100 + 32 =
    // 132.
    EXPECT_EQ(ms(*c->intrinsic_width()), 132);
    c->box_sizing = 1;
    c->width = L(10);
    // A border-box width of 10 cannot be less than the 22 of padding and border; with 10 of
    // margins that makes 32.
    EXPECT_EQ(ms(*c->intrinsic_width()), 32);
    c->width = Pc(0.5f);
    EXPECT_FALSE(c->intrinsic_width());
  }
  {
    auto c = box(kids(sized(80), sized(120), std::make_unique<FloatFlowable>(sized(300), FloatSide::Left)));
    c->padding.set(1, Pc(0.1f)), c->padding.set(3, Pc(0.1f));
    // The widest in-flow child gives 120, and the 300 pt float is left out. Each 10% padding is
    // taken of that 120, so 120 + 12 + 12 = 144.
    EXPECT_EQ(ms(*c->intrinsic_width()), 144);
    c->children.push_back(kid(5));
    // The added kid has no intrinsic width, and that one gap withdraws the answer for the box.
    EXPECT_FALSE(c->intrinsic_width());
    EXPECT_FALSE(c->max_content_width(P(100)));
  }
  {
    auto c = box();
    c->edit_rare().aspect_ratio = 2.0f;
    c->height = L(50);
    all_sides(c->padding, 5);
    // The ratio turns the height of 50 into a width of 100, plus 10 of padding. The min-content
    // width ignores the ratio and is the padding alone.
    EXPECT_EQ(ms(*c->intrinsic_width()), 110);
    EXPECT_EQ(ms(*c->min_content_width(P(100))), 10);
    EXPECT_FALSE(c->first_baseline(P(100)));
  }
}

TEST(ContainerIntrinsic, BaselinesWalkTheInFlowChildren) {
  auto image = kid(50);
  auto para = kid(20);
  para->first_bl = P(10);
  auto c = box(kids(std::move(image), std::move(para)));
  all_sides(c->margin, 3), all_sides(c->padding, 4);
  // The image has no baseline, so it only adds its height: 50 + 10 = 60 below the margin and
  // padding.
  EXPECT_EQ(ms(*c->first_baseline(P(100))), 3 + 4 + 60);

  auto p1 = kid(40), p2 = kid(30);
  p1->last_bl = P(20);
  p2->last_bl = P(30);
  auto d = box(kids(std::move(p1), std::move(p2)));
  // Searched from the last child backwards: the second starts at 40 and has its baseline 30 lower.
  // Once that is reset, the first child answers with its own 20.
  EXPECT_EQ(ms(*d->last_baseline(P(100))), 70);
  static_cast<Kid&>(*d->children[1]).last_bl.reset();
  EXPECT_EQ(ms(*d->last_baseline(P(100))), 20);
}

TEST(ContainerIntrinsic, SingleLineLeadingOnlyForABareBox) {
  auto k = kid(10);
  k->leading = P(2.4);
  auto c = box(kids(std::move(k)));
  EXPECT_EQ(ms(*c->single_line_leading(P(100))), 2.4);
  c->margin.set(0, L(0.1));
  EXPECT_FALSE(c->single_line_leading(P(100)));
  // Set back to zero so that the background alone is what refuses the answer below.
  c->margin.set(0, L(0));
  c->background_color = canvas::Color{1, 0, 0};
  EXPECT_FALSE(c->single_line_leading(P(100)));
}

TEST(ContainerQueries, TextAndBidiLevelsFollowTheInFlowChildren) {
  auto a = kid(10), c2 = kid(10);
  a->text = "ab";
  c2->text = "c";
  auto c = box(kids(std::move(a), kid(10), std::make_unique<FloatFlowable>(kid(5), FloatSide::Left), std::move(c2)));
  EXPECT_FALSE(c->text_content());
  // Without `inline_text` the box gives neither text nor a copy with levels, whatever its children
  // hold.
  EXPECT_EQ(c->with_bidi_levels(std::vector<uint8_t>(7, 0)), nullptr);
  c->inline_text = true;
  // The kid without text stands as U+FFFC, three bytes in UTF-8, while the float leaves no trace.
  // The literal is in two pieces because "c" is a hex digit and would be read as part of the
  // escape before it.
  EXPECT_EQ(*c->text_content(), "ab\xEF\xBF\xBC" "c");
  EXPECT_NE(c->with_bidi_levels(std::vector<uint8_t>(7, 0)), nullptr);
  EXPECT_EQ(c->with_bidi_levels(std::vector<uint8_t>(5, 0)), nullptr);
  EXPECT_TRUE(c->contains_out_of_flow());
}

TEST(ContainerQueries, FlagsAndBreakHints) {
  auto c = box();
  // The role is matched by exact case, so the lower-case form is not a caption.
  c->set_structure_role("caption");
  EXPECT_FALSE(c->is_caption());
  c->set_structure_role("Caption");
  EXPECT_TRUE(c->is_caption());
  EXPECT_TRUE(c->is_indivisible() == false);
  c->height = L(20);
  EXPECT_TRUE(c->is_indivisible());
  // A calc with no percentage part needs no parent height, unlike the plain 30% below.
  c->height = css::LengthValue::calc({P(5), 0.0f, 0, 0});
  EXPECT_FALSE(c->uses_parent_available_height());
  c->height = Pc(0.3f);
  EXPECT_TRUE(c->uses_parent_available_height());

  auto first = kid(10);
  first->hints.break_before = BreakBetween::Page;
  // The float comes first but is skipped: the break is taken from the first in-flow child.
  auto d = box(kids(std::make_unique<FloatFlowable>(kid(5), FloatSide::Left), std::move(first)));
  EXPECT_EQ(d->break_hints().break_before, BreakBetween::Page);

  auto img = kid(10);
  img->indivisible = true;
  auto e = box(kids(std::move(img), std::make_unique<FloatFlowable>(kid(5), FloatSide::Left)));
  EXPECT_TRUE(e->is_indivisible());
  // A box is as indivisible as its single in-flow child; the float beside it did not count, but a
  // second in-flow child does.
  e->children.push_back(kid(3));
  EXPECT_FALSE(e->is_indivisible());
}

TEST(ContainerSetters, FiltersBackgroundsAndShadows) {
  auto c = box();
  css::PaintFilterSpec f;
  // Close enough to 1 to count as no change, so no filter is stored, whereas 1.01 is kept.
  f.brightness = 1.0000005f;
  c->set_filter(f);
  EXPECT_FALSE(c->rare().filter);
  f.brightness = 1.01f;
  c->set_filter(f);
  EXPECT_TRUE(c->rare().filter);
  c->set_box_shadows({});
  EXPECT_FALSE(c->rare().first_box_shadow);
  c->set_background_image(std::nullopt);
  EXPECT_TRUE(c->background_layers->images.empty());
  c->set_background_layers({css::image::Image{"a.png"}}, {}, {}, {}, {}, {}, {});
  EXPECT_EQ(c->background_layers->images.size(), 1u);
  // Setting the layers also sets the single `background_image`.
  EXPECT_TRUE(c->background_image);
}

TEST(ContainerStretch, FillWidthHeightAndPercentBase) {
  auto c = box(kids(kid(10)));
  all_sides(c->margin, 10);
  EXPECT_EQ(ms(c->wrap_resolved(P(300), UNBOUNDED_HEIGHT).width), 300);
  all_sides(c->border_width, 1), all_sides(c->padding, 5);
  // Still 300: the border and padding come out of the content, and the margins are part of the
  // width returned.
  EXPECT_EQ(ms(c->wrap_resolved(P(300), UNBOUNDED_HEIGHT).width), 300);
  c->max_width = L(100);
  // The cap applies to the content, with 32 of margin, border and padding outside it: 100 + 32 =
  // 132.
  EXPECT_EQ(ms(c->wrap_resolved(P(300), UNBOUNDED_HEIGHT).width), 132);

  auto d = box(kids(kid(10)));
  all_sides(d->padding, 0);
  d->padding.set(1, Pc(0.1f)), d->padding.set(3, Pc(0.1f));
  // Padding 10% of the 400 pt basis: 40 pt each side inside a 100 pt item.
  EXPECT_EQ(ms(d->wrap_with_basis(P(100), P(400), UNBOUNDED_HEIGHT).width), 100);

  // A stretched auto-height box fills the height it is given.
  auto e = box(kids(kid(10, "inner")));
  e->margin.set(0, L(10)), e->margin.set(2, L(10));
  all_sides(e->padding, 5);
  // The background makes the box draw a rectangle, which is how its stretched height can be read.
  e->background_color = canvas::Color{0, 0, 1};
  Canvas canvas(P(400), P(400));
  e->draw_stretched(canvas, P(0), P(0), P(100), P(200));
  const auto rects = [&] {
    std::vector<canvas::cmd::DrawRect> out;
    for (const auto& cmd : canvas.commands)
      if (const auto* r = cmd.get_if<canvas::cmd::DrawRect>()) out.push_back(*r);
    return out;
  }();
  ASSERT_EQ(rects.size(), 1u);
  // The 200 given covers the margins too, so the border box gets 200 - 10 - 10 = 180, far more
  // than its 20 of content and padding.
  EXPECT_EQ(ms(rects[0].height), 180);
}

TEST(ContainerFlex, OuterSizesAndConstraints) {
  auto c = box();
  // Auto margins come back without a value, so a caller can tell them from zero. The bottom 5% is
  // taken of the width: 10 of 200.
  c->margin = {L(10), css::LengthValue(), Pc(0.05f), css::LengthValue()};
  const auto m = *c->margins(P(200));
  EXPECT_EQ(ms(*m.top), 10);
  EXPECT_FALSE(m.right);
  EXPECT_EQ(ms(*m.bottom), 10);

  auto d = box();
  all_sides(d->padding, 10), all_sides(d->border_width, 2), all_sides(d->margin, 5);
  // Returns an outer width: 100 of content plus 24 of padding and border and 10 of margins. A
  // negative width becomes zero content, leaving 34.
  EXPECT_EQ(ms(d->clamp_width(P(100), P(300))), 134);
  EXPECT_EQ(ms(d->clamp_width(P(-5), P(300))), 34);
  d->box_sizing = 1;
  // Under border-box the 100 already holds the 24, so only the margins are added; 20 is too small
  // for them and is raised to 24, which gives 34 again.
  EXPECT_EQ(ms(d->clamp_width(P(100), P(300))), 110);
  EXPECT_EQ(ms(d->clamp_width(P(20), P(300))), 34);

  auto wide = kid(30), narrow = kid(40);
  wide->min_w = P(300);
  narrow->min_w = P(50);
  auto e = box(kids(std::move(wide), std::move(narrow), std::make_unique<FloatFlowable>(kid(100), FloatSide::Left)));
  // The widest in-flow child decides; the float has no answer and does not spoil the result.
  EXPECT_EQ(ms(*e->outer_min_content_width(P(400))), 300);
  e->width = L(100);
  EXPECT_EQ(ms(*e->outer_min_content_width(P(400))), 100);
  e->overflow_x = 1;
  e->padding.set(1, L(4)), e->padding.set(3, L(4));
  // Once overflow is set, the content no longer holds the box open, so only the 4 + 4 of padding
  // remain.
  EXPECT_EQ(ms(*e->outer_min_content_width(P(400))), 8);
  EXPECT_FALSE(e->outer_max_content_width(P(400)));
  e->max_width = Pc(0.5f);
  // The kids have no max-content width, but the cap now gives one: half of 400 plus 8 of padding.
  EXPECT_EQ(ms(*e->outer_max_content_width(P(400))), 208);
  // The two in-flow kids, 30 + 40; the float's 100 does not enter.
  EXPECT_EQ(ms(*e->outer_min_height(P(400), UNBOUNDED_HEIGHT)), 70);
  e->height = Pc(0.5f);
  EXPECT_FALSE(e->has_auto_height());
}

}  // namespace
}  // namespace miraloten::layout
