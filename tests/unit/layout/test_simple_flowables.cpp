// The small flowables: sizes, baselines, the commands they record, and the
// exact type names.
#include <gtest/gtest.h>

#include "fakes.h"
#include "layout/core/paint_order.h"
#include "layout/core/simple_flowables.h"
#include "layout/containers/wrappers.h"

namespace miraloten::layout {
namespace {

using namespace testing;

// A box with a set size and an optional first baseline, drawn as a Meta.
struct Box final : Flowable {
  // wrap reports this size whatever room is offered, so the positions checked below come from the
  // flowable that holds the box.
  Pt w, h;
  // Left unset, these make the box answer that it has no baseline or cannot tell its width, and
  // several tests rely on exactly that.
  std::optional<Pt> baseline, intrinsic;
  std::string label;
  FlowableBox clone_box() const override { return std::make_unique<Box>(*this); }
  Size wrap(Pt, Pt) const override { return {w, h}; }
  std::optional<Pt> first_baseline(Pt) const override { return baseline; }
  std::optional<Pt> intrinsic_width() const override { return intrinsic; }
  void draw(Canvas& c, Pt x, Pt y, Pt width, Pt) const override {
    // The value is x, y and width in milli-points. The height is left out, so the expected strings
    // have three numbers.
    c.meta(label, std::to_string(x.to_milli()) + "," + std::to_string(y.to_milli()) + "," +
                      std::to_string(width.to_milli()));
  }
  std::string_view type_name() const override { return "Box"; }
};

std::unique_ptr<Box> box(std::string label, double w, double h, std::optional<double> baseline = std::nullopt,
                         std::optional<double> intrinsic = std::nullopt) {
  auto b = std::make_unique<Box>();
  b->label = std::move(label);
  b->w = pt_truncated(w);
  b->h = pt_truncated(h);
  if (baseline) b->baseline = pt_truncated(*baseline);
  if (intrinsic) b->intrinsic = pt_truncated(*intrinsic);
  return b;
}

// A miss is reported without ending the test, because the fatal gtest macros cannot be used in a
// function that returns a value. The default T then lets the caller's comparison go on.
template <class T>
T first_of(const std::vector<canvas::Command>& commands) {
  for (const auto& cmd : commands)
    if (const auto* v = std::get_if<T>(static_cast<const canvas::CommandVariant*>(&cmd))) return *v;
  ADD_FAILURE() << "no such command";
  return T{};
}

// Other commands are skipped, so an expected list says nothing about tags or shapes recorded in
// between.
std::vector<std::string> meta_lines(const Canvas& c) {
  std::vector<std::string> out;
  for (const auto& cmd : c.commands)
    if (const auto* m = std::get_if<canvas::cmd::Meta>(static_cast<const canvas::CommandVariant*>(&cmd)))
      out.push_back(std::string(m->key) + "=" + m->value);
  return out;
}

TEST(SimpleFlowables, TypeNames) {
  // The vector is filled in place, since an initializer list would have to copy the boxes out of
  // it.
  const std::vector<std::pair<FlowableBox, std::string_view>> cases = [] {
    std::vector<std::pair<FlowableBox, std::string_view>> v;
    v.emplace_back(std::make_unique<Spacer>(), "miraloten::flowable::Spacer");
    v.emplace_back(std::make_unique<ListItemFlowable>(), "miraloten::flowable::ListItemFlowable");
    v.emplace_back(std::make_unique<ListBulletFlowable>(), "miraloten::flowable::ListBulletFlowable");
    v.emplace_back(std::make_unique<CjkDecimalMarkerFlowable>(), "miraloten::flowable::CjkDecimalMarkerFlowable");
    v.emplace_back(std::make_unique<FootnoteCallFlowable>(), "miraloten::flowable::FootnoteCallFlowable");
    // A name cannot be derived from its class: this one has no namespace, two others are
    // hyphenated words, and the forced line break sits under miraloten::html.
    v.emplace_back(std::make_unique<FootnoteContinuationFlowable>(), "FootnoteContinuationFlowable");
    v.emplace_back(std::make_unique<ScreenReaderTextFlowable>(), "screen-reader-text");
    v.emplace_back(std::make_unique<CollapsibleSpaceFlowable>(), "miraloten::flowable::CollapsibleSpaceFlowable");
    v.emplace_back(std::make_unique<ForcedLineBreakFlowable>(), "miraloten::html::ForcedLineBreakFlowable");
    v.emplace_back(std::make_unique<RunningElementMarkerFlowable>(), "css-running-element-marker");
    v.emplace_back(std::make_unique<OverlayFlowable>(), "miraloten::flowable::OverlayFlowable");
    v.emplace_back(std::make_unique<MetaFlowable>(), "miraloten::flowable::MetaFlowable");
    v.emplace_back(std::make_unique<ExpandedWidthFlowable>(), "miraloten::flowable::ExpandedWidthFlowable");
    v.emplace_back(std::make_unique<ClearFlowable>(), "miraloten::flowable::ClearFlowable");
    v.emplace_back(std::make_unique<FloatFlowable>(), "miraloten::flowable::FloatFlowable");
    v.emplace_back(std::make_unique<CssPixelHeightFlowable>(), "miraloten::flowable::CssPixelHeightFlowable");
    return v;
  }();
  for (const auto& [f, name] : cases) {
    EXPECT_EQ(f->type_name(), name);
    // A clone must keep its dynamic type. A class that inherited clone_box from another flowable
    // would answer with the wrong name here.
    EXPECT_EQ(f->clone_box()->type_name(), name);
  }
}

TEST(SimpleFlowables, SpacerAndMarkers) {
  // A negative height counts as zero. wrap takes the whole offered width, but the intrinsic width
  // is zero, so a spacer does not widen a container that sizes itself by its content.
  Spacer s({}, pt_truncated(-5));
  EXPECT_EQ(s.wrap(pt_truncated(70), pt_truncated(1)), (Size{pt_truncated(70), Pt::ZERO}));
  EXPECT_TRUE(s.is_spacer());
  EXPECT_EQ(s.intrinsic_width(), Pt::ZERO);

  // The break takes no width and has the height it was given, and line_break_height reports that
  // same height.
  ForcedLineBreakFlowable br(pt_truncated(14));
  EXPECT_EQ(br.wrap(pt_truncated(70), pt_truncated(70)), (Size{Pt::ZERO, pt_truncated(14)}));
  EXPECT_EQ(br.line_break_height(), pt_truncated(14));

  CollapsibleSpaceFlowable sp;
  sp.width = pt_truncated(3);
  sp.height = pt_truncated(12);
  sp.baseline = pt_truncated(9);
  // The offer of 1 x 1 is smaller than the space, which keeps its own size. Its baseline does not
  // depend on the width either.
  EXPECT_EQ(sp.wrap(pt_truncated(1), pt_truncated(1)), (Size{pt_truncated(3), pt_truncated(12)}));
  EXPECT_EQ(sp.last_baseline(pt_truncated(999)), pt_truncated(9));
  EXPECT_EQ(sp.text_content(), " ");
  Canvas c(pt_truncated(100), pt_truncated(100));
  sp.draw_as_item(c, pt_truncated(0), pt_truncated(0), pt_truncated(1), pt_truncated(1));
  // Drawn as an item, the space records itself as reading text, so that words on both sides of it
  // do not run together.
  EXPECT_EQ(meta_lines(c), std::vector<std::string>{"mq.reading.text= "});
}

// An outside marker is placed at minus its width and gap, -(10 + 4) = -14, and the body keeps the
// full 100. An inside marker starts at 0 and leaves the body 100 - 14 = 86.
TEST(SimpleFlowables, ListItemAlignsMarkerAndBodyOnTheirBaselines) {
  struct Case {
    const char* name;
    double marker_baseline, body_baseline;  // negative: none
    bool inside;
    std::optional<double> min_height;
    double height;
    std::vector<std::string> drawn;
  };
  // In the deeper case the marker goes to -1.5 and the body to 0.5, so both baselines meet at 9.5:
  // -1.5 + 11 and 0.5 + 9. The item grows by 0.75 and not by the full difference of 2. Without a
  // body baseline there is nothing to align on, so the 12 pt marker is centred in the 30 pt
  // minimum, at (30 - 12) / 2 = 9.
  const std::vector<Case> cases{
      // marker 10x12 (baseline 9), body 20 high (baseline 9): aligned, no growth
      {"aligned", 9, 9, false, std::nullopt, 20, {"marker=-14000,0,10000", "body=0,0,100000"}},
      // a deeper marker baseline moves the body down; growth capped at 0.75 pt
      {"deeper marker", 11, 9, false, std::nullopt, 20.75, {"marker=-14000,-1500,10000", "body=0,500,100000"}},
      {"inside", 9, 9, true, std::nullopt, 20, {"marker=0,0,10000", "body=14000,0,86000"}},
      {"no body baseline", 9, -1, false, 30, 30, {"marker=-14000,9000,10000", "body=0,0,100000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListItemFlowable li;
    li.marker = box("marker", 10, 12, c.marker_baseline >= 0 ? std::optional<double>(c.marker_baseline) : std::nullopt);
    li.body = box("body", 100, 20, c.body_baseline >= 0 ? std::optional<double>(c.body_baseline) : std::nullopt);
    li.marker_gap = pt_truncated(4);
    li.marker_inside = c.inside;
    if (c.min_height) li.marker_min_height = pt_truncated(*c.min_height);
    EXPECT_EQ(li.wrap(pt_truncated(100), pt_truncated(500)).height, pt_truncated(c.height));
    Canvas canvas(pt_truncated(500), pt_truncated(500));
    li.draw(canvas, Pt::ZERO, Pt::ZERO, pt_truncated(100), pt_truncated(500));
    EXPECT_EQ(meta_lines(canvas), c.drawn);
  }
  // The marker is wider than the 100 offered, so the width left for the body would be -50. It is
  // raised to 1 pt, and the body still starts after the marker.
  ListItemFlowable wide;
  wide.marker = box("marker", 150, 12, std::nullopt, 150);
  wide.body = box("body", 100, 20);
  wide.marker_inside = true;
  Canvas canvas(pt_truncated(500), pt_truncated(500));
  wide.draw(canvas, Pt::ZERO, Pt::ZERO, pt_truncated(100), pt_truncated(50));
  // Index 1 is the body, because the marker is drawn first.
  EXPECT_EQ(meta_lines(canvas)[1], "body=150000,0,1000");  // never narrower than 1 pt
}

TEST(SimpleFlowables, ListItemContentWidthsAreTheBodysWithAnInsideMarker) {
  // What a table cell, a float or a flex item holding the item sizes itself
  // by: an outside marker hangs in the list's padding and adds nothing.
  for (const bool inside : {false, true}) {
    SCOPED_TRACE(inside ? "inside" : "outside");
    ListItemFlowable li;
    li.marker = box("marker", 10, 12, std::nullopt, 10);
    li.body = box("body", 100, 20, std::nullopt, 80);
    li.marker_gap = pt_truncated(4);
    li.marker_inside = inside;
    // The sum starts from the body's intrinsic 80, not from the 100 it wraps to. Inside, the
    // marker's 10 and the gap of 4 are added, which makes 94.
    const Pt expected = pt_truncated(inside ? 94 : 80);
    EXPECT_EQ(li.intrinsic_width(), expected);
    EXPECT_EQ(li.min_content_width(pt_truncated(300)), expected);
    EXPECT_EQ(li.max_content_width(pt_truncated(300)), expected);
  }
  ListItemFlowable unknown;  // a body that cannot tell its width
  unknown.body = box("body", 100, 20);
  // An unknown body width must stay unknown, since a number made up from the marker alone would
  // size a cell too small. An item with no body at all does know its answer, which is zero.
  EXPECT_EQ(unknown.max_content_width(pt_truncated(300)), std::nullopt);
  EXPECT_EQ(ListItemFlowable().max_content_width(pt_truncated(300)), Pt::ZERO);
}

TEST(SimpleFlowables, ListItemSplitsThroughItsBodyAndKeepsTheMarkerFirst) {
  for (const bool inside : {false, true}) {
    SCOPED_TRACE(inside ? "inside" : "outside");
    ListItemFlowable li;
    li.marker = box("marker", 10, 12, 9);
    // The fake is 100 high and can be cut every 10, so an offer of 35 gives parts of 30 and 70.
    li.body = block(100, 10, "body");
    li.marker_gap = pt_truncated(4);
    li.marker_inside = inside;
    SplitPair parts = li.split(pt_truncated(100), pt_truncated(35));
    ASSERT_TRUE(parts);
    // Both parts and a copy hold the item's one marker, not copies of it.
    EXPECT_EQ(dynamic_cast<const ListItemFlowable&>(*parts->rest).marker, li.marker);
    // The comparison is between pointers, so item, copy and both parts share ownership of one
    // marker, and changing it through one of them would change it for all.
    EXPECT_EQ(ListItemFlowable(li).marker, li.marker);
    EXPECT_EQ(parts->first->wrap(pt_truncated(100), pt_truncated(35)).height, pt_truncated(30));
    EXPECT_EQ(parts->rest->wrap(pt_truncated(100), pt_truncated(500)).height, pt_truncated(70));
    // The fake writes the offered height after x, y and width, so its lines end in a fourth number
    // that Box does not write.
    const std::string body_at = inside ? "14000,0,86000" : "0,0,100000";
    Canvas first(pt_truncated(500), pt_truncated(500));
    parts->first->draw(first, Pt::ZERO, Pt::ZERO, pt_truncated(100), pt_truncated(35));
    EXPECT_EQ(meta_lines(first), (std::vector<std::string>{std::string("marker=") + (inside ? "0" : "-14000") + ",0,10000",
                                                           "fake=body@" + body_at + ",35000"}));
    // The rest has no marker; an inside marker still keeps its room.
    Canvas rest(pt_truncated(500), pt_truncated(500));
    // The marker is kept in the rest without being drawn, because its width and gap are still
    // needed to indent the body as in the first part.
    parts->rest->draw(rest, Pt::ZERO, Pt::ZERO, pt_truncated(100), pt_truncated(500));
    EXPECT_EQ(meta_lines(rest), std::vector<std::string>{"fake=body@" + body_at + ",500000"});
    // A rest splits again, still without a marker.
    SplitPair again = parts->rest->split(pt_truncated(100), pt_truncated(25));
    ASSERT_TRUE(again);
    Canvas second(pt_truncated(500), pt_truncated(500));
    // Had the first split lost the mark that this is a continuation, the list marker would show up
    // again here.
    again->first->draw(second, Pt::ZERO, Pt::ZERO, pt_truncated(100), pt_truncated(25));
    EXPECT_EQ(meta_lines(second), std::vector<std::string>{"fake=body@" + body_at + ",25000"});
  }
  ListItemFlowable li;
  li.marker = box("marker", 10, 12, 9);
  li.body = block(100, 10, "body");
  // The body alone could give a 10 pt part here, but the marker is 12 high and must stay whole on
  // the first part.
  EXPECT_FALSE(li.split(pt_truncated(100), pt_truncated(11)));   // the marker does not fit
  EXPECT_FALSE(li.split(pt_truncated(100), pt_truncated(200)));  // everything fits
  li.body = block(100, 0, "body");
  EXPECT_FALSE(li.split(pt_truncated(100), pt_truncated(35)));   // the body cannot split
}

// Shape markers are drawn from their own fields. The width and height passed to draw are zero here
// and must not matter.
TEST(SimpleFlowables, ShapeMarkers) {
  ListBulletFlowable square;
  square.shape = 2;
  square.size = pt_truncated(6);
  square.height = pt_truncated(10);
  square.color = {0.5f, 0, 0};
  square.role = std::make_shared<const std::string>("Lbl");
  Canvas c(pt_truncated(100), pt_truncated(100));
  square.draw(c, pt_truncated(1), pt_truncated(2), pt_truncated(0), pt_truncated(0));
  int rects = 0, tags = 0;
  for (const auto& cmd : c.commands) {
    rects += std::holds_alternative<canvas::cmd::DrawRect>(cmd);
    tags += std::holds_alternative<canvas::cmd::BeginTag>(cmd);
  }
  EXPECT_EQ(rects, 1);
  EXPECT_EQ(tags, 1);
  // The square is centred in the marker's height: 2 + (10 - 6) / 2 = 4. Its x is the one passed
  // in.
  EXPECT_EQ(first_of<canvas::cmd::DrawRect>(c.commands), (canvas::cmd::DrawRect{pt_truncated(1), pt_truncated(4), pt_truncated(6), pt_truncated(6)}));

  // A hidden marker records nothing, not even a tag.
  ListBulletFlowable hidden;
  hidden.visible = false;
  Canvas c2(pt_truncated(100), pt_truncated(100));
  hidden.draw(c2, pt_truncated(0), pt_truncated(0), pt_truncated(0), pt_truncated(0));
  EXPECT_TRUE(c2.commands.empty());

  ListBulletFlowable circle;
  circle.shape = 1;
  circle.size = pt_truncated(4);
  // A 5 pt stroke is wider than the 4 pt circle, so no radius is left and it must not turn
  // negative. The stroke width is still recorded as given.
  circle.stroke_width = pt_truncated(5);
  Canvas c3(pt_truncated(100), pt_truncated(100));
  circle.draw(c3, pt_truncated(0), pt_truncated(0), pt_truncated(0), pt_truncated(0));
  EXPECT_EQ(first_of<canvas::cmd::MoveTo>(c3.commands).x, pt_truncated(2));  // radius 0: the path collapses on the centre
  EXPECT_EQ(first_of<canvas::cmd::SetLineWidth>(c3.commands).width, pt_truncated(5));

  // Only 1 to 3 are drawn as that many bars. 0 and 4 lie just outside that range and must give no
  // bars.
  for (uint64_t numeral : {0, 1, 2, 3, 4}) {
    CjkDecimalMarkerFlowable cjk;
    cjk.numeral = numeral;
    cjk.size = pt_truncated(5);
    Canvas cc(pt_truncated(100), pt_truncated(100));
    cjk.draw(cc, pt_truncated(0), pt_truncated(0), pt_truncated(0), pt_truncated(0));
    std::vector<canvas::cmd::DrawRect> bars;
    for (const auto& cmd : cc.commands)
      if (auto* r = std::get_if<canvas::cmd::DrawRect>(static_cast<const canvas::CommandVariant*>(&cmd))) bars.push_back(*r);
    EXPECT_EQ(bars.size(), numeral >= 1 && numeral <= 3 ? numeral : 0u);
    for (const auto& b : bars) EXPECT_GE(b.height, pt_truncated(0.5));  // 5 x 2/25 = 0.4 is raised
  }
  CjkDecimalMarkerFlowable one;
  // At this size the bar's height follows from the proportion alone, 55 x 2/25 = 4.4, so the
  // minimum of 0.5 plays no part. The marker's own width is twice its size, 110, whatever is
  // offered.
  one.size = pt_truncated(55);
  Canvas cc(pt_truncated(100), pt_truncated(100));
  one.draw(cc, pt_truncated(0), pt_truncated(0), pt_truncated(0), pt_truncated(0));
  EXPECT_EQ(first_of<canvas::cmd::DrawRect>(cc.commands), (canvas::cmd::DrawRect{pt_truncated(2.2), pt_truncated(34), pt_truncated(50.5), pt_truncated(4.4)}));
  EXPECT_EQ(one.wrap(pt_truncated(1), pt_truncated(1)).width, pt_truncated(110));
}

// In the line the call is only its mark: it wraps to the mark's 4 x 6 and takes its baseline of 5
// as ascent. The 10 x 10 body belongs to the footnote area and must not affect the line.
TEST(SimpleFlowables, FootnoteCallAndContinuation) {
  FootnoteCallFlowable call;
  call.body = box("body", 10, 10);
  call.call_mark = box("mark", 4, 6, 5);
  call.raise = pt_truncated(-2);
  call.area.max_height = pt_truncated(40);
  call.keep = 1;
  EXPECT_EQ(call.wrap(pt_truncated(100), pt_truncated(100)), (Size{pt_truncated(4), pt_truncated(6)}));
  EXPECT_EQ(call.first_line_ascent(pt_truncated(1)), pt_truncated(5));
  // Each call hands out a new copy of the body, so a caller may take over one result and ask
  // again, for example when a block is measured more than once.
  auto a = call.footnotes(), b = call.footnotes();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_NE(a[0].body.get(), b[0].body.get());
  EXPECT_EQ(a[0].max_height, pt_truncated(40));
  Canvas c(pt_truncated(100), pt_truncated(100));
  // A negative raise moves the mark up, so it is drawn at 10 - 2 = 8.
  call.draw(c, pt_truncated(1), pt_truncated(10), pt_truncated(4), pt_truncated(6));
  EXPECT_EQ(meta_lines(c), std::vector<std::string>{"mark=1000,8000,4000"});

  // The continuation takes no room itself but asks for a page break on both sides.
  FootnoteContinuationFlowable cont;
  EXPECT_EQ(cont.wrap(pt_truncated(100), pt_truncated(100)), Size{});
  EXPECT_EQ(cont.break_hints().break_before, BreakBetween::Page);
  EXPECT_EQ(cont.break_hints().break_after, BreakBetween::Page);
}

// Text of nothing but white space must not leave an empty tag behind. Other text keeps its outer
// spaces, since they are part of what is read out.
TEST(SimpleFlowables, ScreenReaderText) {
  Canvas c(pt_truncated(100), pt_truncated(100));
  ScreenReaderTextFlowable blank;
  blank.text = std::make_shared<const std::string>(" \n\t");
  blank.draw(c, pt_truncated(0), pt_truncated(0), pt_truncated(0), pt_truncated(0));
  EXPECT_TRUE(c.commands.empty());
  ScreenReaderTextFlowable t;
  t.text = std::make_shared<const std::string>(" new window ");
  t.draw(c, pt_truncated(0), pt_truncated(0), pt_truncated(0), pt_truncated(0));
  t.draw(c, pt_truncated(0), pt_truncated(0), pt_truncated(0), pt_truncated(0));
  // Each draw records an opening and a closing command, so the second opening is at index 2. Its
  // mcid is 1, because content ids must differ within a page.
  ASSERT_EQ(c.commands.size(), 4u);
  EXPECT_EQ(std::get<canvas::cmd::BeginTagActualText>(c.commands[0]),
            (canvas::cmd::BeginTagActualText{"Span", 0, " new window "}));
  EXPECT_EQ(std::get<canvas::cmd::BeginTagActualText>(c.commands[2]).mcid, 1u);
}

// The result is the offset to the first pattern and the number of patterns. Columns lie at the
// origin plus multiples of the pattern, so leaders that start at different x still line up. The
// count is one less than what fits after the offset, but at least 1. From x = 1 the next column is
// 3, which leaves 28 of the 30; nine patterns of 3 fit and 8 are drawn. Zero width gives no fill
// at all.
TEST(SimpleFlowables, LeaderFill) {
  struct Case {
    double x, width, origin, pattern;
    std::optional<LeaderFill> fill;
  };
  const std::vector<Case> cases{
      {0, 0, 0, 3, std::nullopt},
      {0, 6, 0, 3, LeaderFill{Pt::ZERO, 1}},       // exactly two fit: one is drawn
      {0, 2, 0, 3, LeaderFill{Pt::ZERO, 1}},       // none fits: one at the start
      {0, 30, 0, 3, LeaderFill{Pt::ZERO, 9}},
      {1, 30, 0, 3, LeaderFill{pt_truncated(2), 8}},         // next grid column at 3
      {4, 30, 0, 3, LeaderFill{pt_truncated(2), 8}},         // same columns as the line above
      {-1, 30, 0, 3, LeaderFill{pt_truncated(1), 8}},
      {0, 10, 0, 0, LeaderFill{Pt::ZERO, 9999}},   // a pattern counts at least 0.001 pt
  };
  for (const Case& c : cases) EXPECT_EQ(leader_fill(pt_truncated(c.x), pt_truncated(c.width), pt_truncated(c.origin), pt_truncated(c.pattern)), c.fill) << c.x;
}

// The form's id is built from its content, so equal markers share one id and different ones cannot
// overwrite each other's form.
TEST(SimpleFlowables, RunningElementFormsAreNamedByContent) {
  auto marker = [](std::string name, double width, double height) {
    RunningElementMarkerFlowable r;
    r.content = box("content", 10, height);
    r.name = std::make_shared<const std::string>(std::move(name));
    r.named_strings = std::make_shared<const std::vector<std::pair<std::string, std::string>>>(
        std::vector<std::pair<std::string, std::string>>{{"chapter", "One"}});
    Canvas c(pt_truncated(500), pt_truncated(500));
    r.draw(c, pt_truncated(5), pt_truncated(5), pt_truncated(width), pt_truncated(1));
    return c.commands;
  };
  const auto a = marker("header", 100, 20), again = marker("header", 100, 20);
  // The form comes before the marker that names it, and the named strings follow.
  ASSERT_EQ(a.size(), 3u);
  const auto& form = std::get<canvas::cmd::DefineForm>(a[0]);
  EXPECT_EQ(form.resource_id.rfind("css-running-", 0), 0u);
  // A prefix of 12 characters and a part of fixed length, 16, so ids have the same length whatever
  // the name.
  EXPECT_EQ(form.resource_id.size(), 12u + 16u);
  EXPECT_EQ(form.width, pt_truncated(100));
  EXPECT_EQ(std::get<canvas::cmd::Meta>(a[1]), (canvas::cmd::Meta{"__mq_running_element:header", form.resource_id}));
  EXPECT_EQ(std::get<canvas::cmd::Meta>(a[2]), (canvas::cmd::Meta{"__mq_named_string:chapter", "One"}));
  EXPECT_EQ(a, again);
  // Width and name each change the id on their own: the same header at another width is another
  // form.
  EXPECT_NE(std::get<canvas::cmd::DefineForm>(marker("header", 120, 20)[0]).resource_id, form.resource_id);
  EXPECT_NE(std::get<canvas::cmd::DefineForm>(marker("footer", 100, 20)[0]).resource_id, form.resource_id);
  // With no height or no width nothing is recorded, which drops the named string along with the
  // form.
  EXPECT_TRUE(marker("header", 100, 0).empty());
  EXPECT_TRUE(marker("header", 0, 20).empty());
}

TEST(SimpleFlowables, Overlay) {
  OverlayFlowable empty;
  EXPECT_EQ(empty.wrap(pt_truncated(10), pt_truncated(10)), Size{});
  EXPECT_EQ(empty.intrinsic_width(), Pt::ZERO);

  // An out-of-flow layer that records how many containing rectangles are on the canvas's stack at
  // the moment it is drawn.
  struct Positioned final : Flowable {
    bool containing;
    FlowableBox clone_box() const override { return std::make_unique<Positioned>(*this); }
    Size wrap(Pt, Pt) const override { return {}; }
    bool is_out_of_flow() const override { return true; }
    bool uses_containing_block() const override { return containing; }
    void draw(Canvas& c, Pt, Pt, Pt, Pt) const override { c.meta("depth", std::to_string(c.box_rect_stack.size())); }
    std::string_view type_name() const override { return "Positioned"; }
  };
  OverlayFlowable o;
  o.layers.push_back({box("a", 10, 40, std::nullopt, 10), 0});
  o.layers.push_back({box("b", 30, 20, std::nullopt, 30), 1});
  // The size is the largest width and the largest height over the layers, 30 from b and 40 from a,
  // and the smaller offer of 5 x 5 does not reduce it.
  EXPECT_EQ(o.wrap(pt_truncated(5), pt_truncated(5)), (Size{pt_truncated(30), pt_truncated(40)}));
  EXPECT_EQ(o.intrinsic_width(), pt_truncated(30));
  auto p = std::make_unique<Positioned>();
  p->containing = true;
  o.layers.push_back({std::move(p), 2});
  auto q = std::make_unique<Positioned>();
  q->containing = false;
  o.layers.push_back({std::move(q), 3});
  // The added layers cannot tell their width, and one unknown layer makes the whole answer
  // unknown.
  EXPECT_EQ(o.intrinsic_width(), std::nullopt);
  Canvas c(pt_truncated(100), pt_truncated(100));
  o.draw(c, pt_truncated(1), pt_truncated(2), pt_truncated(3), pt_truncated(-4));
  // Every layer is drawn at the same place and width, in the order of the list. The containing
  // rectangle is pushed only around the layer that uses it, so the next one sees depth 0 again.
  // The negative height does not stop the drawing.
  EXPECT_EQ(meta_lines(c), (std::vector<std::string>{"a=1000,2000,3000", "b=1000,2000,3000", "depth=1", "depth=0"}));
  EXPECT_TRUE(c.box_rect_stack.empty());
}

// The order is by z first, then unpositioned before positioned, then by index. Among the three
// entries at z 0, entry 4 therefore comes before the positioned entry 3 despite its higher index.
// The keys are read through the callables, so the entry type needs no comparison of its own.
TEST(SimpleFlowables, PaintOrder) {
  struct Entry {
    int32_t z;
    bool positioned;
    size_t index;
  };
  std::vector<Entry> entries{{0, false, 0}, {-1, false, 1}, {2, false, 2}, {0, true, 3}, {0, false, 4}};
  sort_paint_order(entries, [](const Entry& e) { return e.z; }, [](const Entry& e) { return e.positioned; },
                   [](const Entry& e) { return e.index; });
  std::vector<size_t> order;
  for (const Entry& e : entries) order.push_back(e.index);
  EXPECT_EQ(order, (std::vector<size_t>{1, 0, 4, 3, 2}));
}

}  // namespace
}  // namespace miraloten::layout
