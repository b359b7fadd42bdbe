// Inline formatting contexts (line filling, finishing, bidi reordering,
// alignment, drawing, measurement, queries and copies), the inline
// background band, CSS line boxes, leaders, and splits between lines.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "../time_bound.h"
#include "layout/core/css_px.h"
#include "layout/core/last_resort.h"
#include "layout/text/inline_context.h"
#include "layout/core/layout_trace.h"
#include "layout/text/leader.h"
#include "layout/text/line_box.h"
#include "layout/core/simple_flowables.h"
#include "text_fixtures.h"

using namespace miraloten;
using namespace miraloten::layout;
using namespace miraloten::layout::text_test;
using canvas::Canvas;
namespace cmd = canvas::cmd;

namespace {

// An inline item with settable answers; draws a "item" marker "label@x,y".
struct Item final : Flowable {
  std::string label = "i";
  Pt width, height;
  std::optional<Pt> baseline, inline_base, xh, spacing, intrinsic, min_content, forced;
  std::optional<std::string> text;
  bool space = false, leader = false, positioned = false, wants_offset = false, replaced = false;
  int32_t z = 0;
  Pt offset;  // from with_baseline_offset
  std::vector<FootnoteRequest> notes;
  std::vector<uint8_t> levels;

  FlowableBox clone_box() const override { return std::make_unique<Item>(*this); }
  Size wrap(Pt, Pt) const override { return {width, height}; }
  void draw(Canvas& c, Pt x, Pt y, Pt w, Pt h) const override {
    c.meta("item", label + "@" + std::to_string(x.to_milli()) + "," + std::to_string(y.to_milli()) + "," +
                       std::to_string(w.to_milli()) + "," + std::to_string(h.to_milli()) + "," +
                       std::to_string(offset.to_milli()));
  }
  void draw_inline(Canvas& c, Pt x, Pt y, Pt w, Pt h, Pt origin) const override {
    draw(c, x, y, w, h);
    c.meta("origin", std::to_string(origin.to_milli()));
  }
  std::optional<std::string> text_content() const override { return space ? std::optional<std::string>(" ") : text; }
  std::optional<Pt> last_baseline(Pt) const override { return baseline; }
  std::optional<Pt> first_baseline(Pt) const override { return baseline; }
  std::optional<Pt> inline_baseline(Pt) const override { return inline_base; }
  std::optional<Pt> x_height() const override { return xh; }
  std::optional<Pt> inline_spacing() const override { return spacing; }
  std::optional<Pt> intrinsic_width() const override { return intrinsic ? intrinsic : std::optional<Pt>(width); }
  std::optional<Pt> min_content_width(Pt) const override { return min_content ? min_content : intrinsic_width(); }
  std::optional<Pt> line_break_height() const override { return forced; }
  bool is_collapsible_space() const override { return space; }
  bool is_leader() const override { return leader; }
  bool is_positioned() const override { return positioned; }
  bool is_replaced() const override { return replaced; }
  int32_t z_index() const override { return z; }
  bool wants_baseline_offset() const override { return wants_offset; }
  FlowableBox with_baseline_offset(Pt o) const override {
    auto c = std::make_unique<Item>(*this);
    c->offset = o;
    return c;
  }
  FlowableBox with_bidi_levels(std::span<const uint8_t> l) const override {
    auto c = std::make_unique<Item>(*this);
    c->levels.assign(l.begin(), l.end());
    c->label += "'";
    return c;
  }
  std::vector<FootnoteRequest> footnotes() const override { return notes; }
  std::string_view type_name() const override { return "Item"; }
};

Item word(std::string label, double w, double h = 12, double baseline = 9) {
  Item i;
  i.label = label;
  i.text = label;
  i.width = pt(w);
  i.height = pt(h);
  i.baseline = pt(baseline);
  i.inline_base = pt(baseline);
  i.xh = pt(5);
  i.spacing = pt(0);
  return i;
}
Item space(double w = 3) {
  Item i;
  i.label = "_";
  i.space = true;
  i.width = pt(w);
  i.height = pt(12);
  return i;
}
Item forced_break(double h) {
  Item i;
  i.label = "br";
  i.forced = pt(h);
  return i;
}

InlineItem item(Item i, InlineVerticalAlign a = {}) { return InlineItem(std::make_unique<Item>(std::move(i)), a); }

InlineBlockLayoutFlowable context(std::vector<InlineItem> items, std::optional<Pt> strut = std::nullopt) {
  return InlineBlockLayoutFlowable(std::move(items), strut);
}

// "label@x,y,w,h,offset" of every drawn item, in paint order.
std::vector<std::string> drawn_items(const Canvas& c) {
  std::vector<std::string> out;
  for (const auto& m : commands_of<cmd::Meta>(c))
    if (m.key == "item") out.push_back(m.value);
  return out;
}

}  // namespace

// The alignment kept with an item's pointer reads back whole: every kind,
// shifts of either sign, down to the milli-point and out to the ends of the
// length range; it stays when the pointer is replaced, and the item points
// at its flowable whatever its alignment.
TEST(InlineItemRecord, AlignmentReadsBack) {
  const Pt shifts[] = {Pt::ZERO, Pt::from_milli(1), Pt::from_milli(-1), Pt::from_milli(-4746), pt(12.345),
                       Pt::from_milli(Pt::MAX_MILLI), Pt::from_milli(-Pt::MAX_MILLI)};
  for (const InlineAlignKind kind : {InlineAlignKind::Baseline, InlineAlignKind::BaselineShift, InlineAlignKind::Top,
                                     InlineAlignKind::TextTop, InlineAlignKind::Middle, InlineAlignKind::TextBottom,
                                     InlineAlignKind::Bottom})
    for (const Pt shift : shifts) {
      const InlineVerticalAlign a{kind, shift};
      InlineItem i = item(word("w", 1), a);
      EXPECT_EQ(i.vertical_align(), a);
      const Flowable* first = i.flowable.get();
      ASSERT_NE(dynamic_cast<const Item*>(first), nullptr);
      i.set_flowable(std::make_unique<Item>(word("v", 2)));
      EXPECT_NE(i.flowable.get(), first);
      EXPECT_EQ(i.vertical_align(), a);
      i.set_vertical_align({});
      EXPECT_EQ(i.vertical_align(), InlineVerticalAlign{});
    }
}

TEST(InlineLayout, LinesSpacesBreaksAndWidths) {
  {
    // Only spaces: no lines. Two spaces in a row: the second is skipped,
    // even past an item of width 0.
    EXPECT_EQ(context({item(space()), item(space())}).wrap(pt(100), pt(100)), (Size{}));
    Item zero = word("z", 0);
    auto c = context({item(word("a", 10)), item(space()), item(zero), item(space()), item(word("b", 10))});
    const SharedInlineLayout l = layout_inline_block(c, pt(100));
    ASSERT_EQ(l->lines.size(), 1u);
    EXPECT_EQ(l->lines[0].items.size(), 4u);
    EXPECT_EQ(pts(l->width), 23);
  }
  {
    // A leading forced break: one empty line of max(break, strut), on the
    // pixel grid, marked.
    auto c = context({item(forced_break(10)), item(word("a", 10))}, pt(10.2));
    c.snap_to_css_px = true;
    const SharedInlineLayout l = layout_inline_block(c, pt(100));
    ASSERT_EQ(l->lines.size(), 2u);
    EXPECT_EQ(pts(l->lines[0].height), 10.5);
    EXPECT_TRUE(l->lines[0].ends_with_forced_break);
    EXPECT_FALSE(l->lines[0].baseline);
  }
  {
    // Snapping widens an item with inline spacing to 10.5 pt while the fit
    // test counts 10 pt: ten such items fit in 100 pt.
    std::vector<InlineItem> items;
    for (int i = 0; i < 10; ++i) items.push_back(item(word("w", 10)));
    auto c = context(std::move(items));
    c.snap_to_css_px = true;
    const SharedInlineLayout l = layout_inline_block(c, pt(100));
    ASSERT_EQ(l->lines.size(), 1u);
    EXPECT_EQ(pts(l->lines[0].items[9].x), 94.5);
  }
  {
    // Breaking, an overwide item alone at x 0, trailing spaces dropped, and
    // wrap giving the widest line.
    auto c = context({item(word("a", 60)), item(space()), item(word("b", 60)), item(word("c", 150)), item(space()),
                      item(space())});
    const SharedInlineLayout l = layout_inline_block(c, pt(100));
    ASSERT_EQ(l->lines.size(), 3u);
    EXPECT_EQ(l->lines[0].items.size(), 1u);
    EXPECT_EQ(pts(l->lines[2].items[0].x), 0);
    EXPECT_EQ(c.wrap(pt(100), pt(1000)), (Size{pt(100), pt(36)}));
    EXPECT_EQ(c.wrap(pt(1000), pt(1000)).width, pt(273));
  }
}

TEST(InlineLayout, FinishingLeadersBaselinesAndSnapping) {
  {
    // Two leaders share the free 30 pt: items after them move by 15, 30.
    Item leader;
    leader.leader = true;
    leader.height = pt(12);
    auto c = context({item(word("a", 30)), item(leader), item(word("b", 20)), item(leader), item(word("c", 20))});
    const SharedInlineLayout l = layout_inline_block(c, pt(100));
    const auto& it = l->lines[0].items;
    EXPECT_EQ(pts(it[1].width), 15);
    EXPECT_EQ(pts(it[2].x), 45);
    EXPECT_EQ(pts(it[4].x), 80);
    EXPECT_EQ(pts(l->width), 100);
    // Measuring at an unbounded width stretches nothing.
    EXPECT_EQ(pts(layout_inline_block(c, UNBOUNDED_HEIGHT)->width), 70);
  }
  {
    // Text (baseline 9, height 12, x-height 5) and a Middle image 20 pt tall.
    Item image;
    image.width = pt(20);
    image.height = pt(20);
    for (auto [snap, bottom_atom, baseline] : {std::tuple{false, false, 12.5}, {true, false, 12.75},
                                               {true, true, 12.0}}) {
      std::vector<InlineItem> items{item(word("t", 10)), item(image, {InlineAlignKind::Middle, Pt()})};
      if (bottom_atom) {
        Item atom = image;
        atom.height = pt(4);
        atom.baseline = pt(4);
        items.push_back(item(atom));
      }
      auto c = context(std::move(items));
      c.snap_to_css_px = snap;
      const SharedInlineLayout l = layout_inline_block(c, pt(100));
      EXPECT_EQ(pts(*l->lines[0].items[1].baseline), baseline);
      if (!snap) {
        EXPECT_EQ(pts(*l->lines[0].baseline), 12.5);
        EXPECT_EQ(pts(l->lines[0].natural_height), 20);
      }
    }
  }
  {
    // An image 30 pt tall on the baseline beside 12 pt text: at least 30 pt.
    Item image;
    image.width = pt(30);
    image.height = pt(30);
    auto c = context({item(word("t", 10)), item(image)});
    c.snap_to_css_px = true;
    const SharedInlineLayout l = layout_inline_block(c, pt(100));
    EXPECT_EQ(pts(l->lines[0].height), 33);  // ascent 30 + descent 3, on the grid
    // Only a Top item: no baseline, the given height.
    auto t = context({item(image, {InlineAlignKind::Top, Pt()})});
    EXPECT_FALSE(layout_inline_block(t, pt(100))->lines[0].baseline);
  }
}

TEST(InlineLayout, BidiReorderingAndAlignment) {
  // Right to left: A B C with gaps 2 and 3 become C B A, the gaps kept in
  // sequence.
  auto hebrew_word = [](std::string label, double w) {
    Item i = word(label, w);
    i.text = "\xD7\x90";
    return i;
  };
  InlineBlockLayoutFlowable c =
      context({item(hebrew_word("A", 10)), item(hebrew_word("B", 20)), item(space(1)), item(hebrew_word("C", 30))});
  c.item_gap = pt(2);
  c = c.with_direction(true, 0);
  const SharedInlineLayout l = layout_inline_block(c, pt(200));
  const auto& it = l->lines[0].items;
  // Visually C, the space, B, A: the 2 pt gaps keep their places.
  EXPECT_EQ(pts(it[3].x), 0);
  EXPECT_EQ(pts(it[2].x), 32);
  EXPECT_EQ(pts(it[1].x), 35);
  EXPECT_EQ(pts(it[0].x), 57);
  // Every item got its levels; drawing uses the copies.
  Canvas canvas = page();
  c.draw(canvas, pt(0), pt(0), pt(200), pt(100));
  EXPECT_EQ(drawn_items(canvas).at(0).substr(0, 3), "A'@");

  // A Hebrew letter anywhere resolves the whole context.
  Item hebrew = word("h", 10);
  hebrew.text = "\xD7\x90";
  auto mixed = context({item(word("a", 10)), item(hebrew)});
  EXPECT_TRUE(layout_inline_block(mixed, pt(200))->lines[0].items[0].replacement);
  auto latin = context({item(word("a", 10)), item(word("1", 10))});
  EXPECT_FALSE(layout_inline_block(latin, pt(200))->lines[0].items[0].replacement);

  // Centred and right-aligned left-to-right content is aligned on every line;
  // justify goes to the start side.
  for (auto [rtl, code, x] : {std::tuple{false, uint8_t(1), 40.0}, {false, uint8_t(2), 80.0},
                              {false, uint8_t(3), 0.0}, {true, uint8_t(3), 80.0}}) {
    auto a = context({item(word("a", 20))}).with_direction(rtl, code);
    EXPECT_EQ(pts(layout_inline_block(a, pt(100))->lines[0].items[0].x), x) << int(code) << rtl;
  }
  // Measuring at an unbounded width does not align.
  auto a = context({item(word("a", 20))}).with_direction(false, 1);
  EXPECT_EQ(pts(layout_inline_block(a, UNBOUNDED_HEIGHT)->lines[0].items[0].x), 0);
}

TEST(InlineDraw, OffsetsPaintOrderAndMarkers) {
  Item text = word("t", 10);
  Item abs = word("abs", 10);
  abs.positioned = true;
  abs.z = 1;
  Item back = word("back", 10);
  back.z = -1;
  Item shifted = word("up", 10);
  shifted.wants_offset = true;
  Item bottom;
  bottom.label = "bottom";
  bottom.width = pt(5);
  bottom.height = pt(4);
  auto c = context({item(abs), item(text), item(back), item(shifted, {InlineAlignKind::BaselineShift, pt(-3)}),
                    item(bottom, {InlineAlignKind::Bottom, Pt()}), item(forced_break(12)), item(forced_break(12))});
  Canvas canvas = page();
  c.draw(canvas, pt(100), pt(50), pt(300), pt(500));
  const auto d = drawn_items(canvas);
  ASSERT_EQ(d.size(), 5u);
  EXPECT_EQ(d[0].substr(0, 5), "back@");
  EXPECT_EQ(d[1].substr(0, 2), "t@");
  EXPECT_EQ(d[4].substr(0, 4), "abs@");
  // Baseline 12 pt below the top (the raised item's 9 + 3): plain text at
  // 53, the raised item 3 pt higher through a copy offset by 3 pt.
  EXPECT_EQ(d[1], "t@110000,53000,10000,12000,0");
  EXPECT_EQ(d[2], "up@130000,50000,10000,12000,3000");
  // Bottom: on the natural line bottom (12 + 3 descent).
  EXPECT_EQ(d[3], "bottom@140000,61000,5000,4000,0");
  std::vector<std::string> reading;
  for (const auto& m : commands_of<cmd::Meta>(canvas))
    if (m.key == "mq.reading.text") reading.push_back(m.value);
  EXPECT_EQ(reading, (std::vector<std::string>{"\n", "\n"}));
}

TEST(InlineMeasure, IntrinsicWidthsAndQueries) {
  auto c = context({item(word("a", 10)), item(space()), item(space()), item(word("b", 10)), item(space())});
  EXPECT_EQ(c.intrinsic_width(), pt(23));
  EXPECT_EQ(c.min_content_width(pt(100)), pt(10));
  Item unknown = word("u", 10);
  unknown.intrinsic.reset();
  struct NoWidth final : Flowable {
    FlowableBox clone_box() const override { return std::make_unique<NoWidth>(); }
    Size wrap(Pt, Pt) const override { return {}; }
    std::string_view type_name() const override { return "NoWidth"; }
  };
  auto none = context({item(word("a", 10)), InlineItem(std::make_unique<NoWidth>(), {})});
  EXPECT_FALSE(none.intrinsic_width());

  // last_baseline: 14 pt line with baseline 11, then baseline 10: 24 pt.
  auto two = context({item(word("a", 60, 14, 11)), item(word("b", 60, 12, 10))});
  EXPECT_EQ(two.last_baseline(pt(100)), pt(24));
  EXPECT_EQ(two.first_baseline(pt(100)), pt(11));
  EXPECT_EQ(*two.text_content(), "ab");
  auto with_break = context({item(word("a", 5)), item(forced_break(1))});
  EXPECT_EQ(*with_break.text_content(), "a\xEF\xBF\xBC");

  // A footnote call on the second line splits before that line when its
  // policy asks for it; on the first line never.
  Item call = word("call", 60);
  FootnoteRequest note;
  note.keep = 1;
  call.notes.push_back(note);
  auto notes = context({item(word("a", 60)), item(call), item(word("b", 60))});
  auto parts = notes.split_before_footnote_line(pt(100), pt(100));
  ASSERT_TRUE(parts);
  EXPECT_EQ(*parts->first->text_content(), "a");
  EXPECT_EQ(*parts->rest->text_content(), "callb");
  auto first_line = context({item(call), item(word("a", 60)), item(call)});
  EXPECT_FALSE(first_line.split_before_footnote_line(pt(100), pt(100)));

  // The memo is made on the first layout, not with the context.
  auto lazy = context({item(word("a", 60))});
  EXPECT_FALSE(lazy.memo.made());
  lazy.wrap(pt(100), pt(100));
  EXPECT_TRUE(lazy.memo.made());

  // Copies: levels and item changes get fresh memos; clones share.
  layout_inline_block(two, pt(100));
  auto clone = two.clone_box();
  EXPECT_EQ(&static_cast<InlineBlockLayoutFlowable&>(*clone).memo.get(), &two.memo.get());
  auto levelled = two.with_bidi_levels(std::vector<uint8_t>{1, 1});
  EXPECT_NE(&static_cast<InlineBlockLayoutFlowable&>(*levelled).memo.get(), &two.memo.get());
}

TEST(InlineRobustness, LongContextsAndFuzzedItemLists) {
  // A million items stay linear, on one line and across many.
  const int words = 500000 >> kSizeShift;
  std::vector<InlineItem> items;
  items.reserve(2 * size_t(words));
  for (int i = 0; i < words; ++i) {
    items.push_back(item(word("w", 1)));
    items.push_back(item(space(0)));
  }
  auto wide = context(std::move(items));
  wide.no_wrap = true;
  auto narrow = wide.copy(true);
  narrow.no_wrap = false;
  const double seconds = seconds_taken([&] {
    EXPECT_EQ(layout_inline_block(wide, pt(100))->lines.size(), 1u);
    EXPECT_GT(layout_inline_block(narrow, pt(100))->lines.size(), 1000u >> kSizeShift);
    Canvas canvas = page();
    wide.draw(canvas, pt(0), pt(0), pt(100), pt(100));
  });
  EXPECT_LT(seconds, 5.0 * kTimeScale);

  // Fuzzed lists: every in-flow item that is not a space or a break is
  // placed exactly once, and no line is lower than the strut.
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::vector<InlineItem> list;
    const int n = int(rng() % 40);
    size_t expected = 0;
    for (int i = 0; i < n; ++i) {
      switch (rng() % 6) {
        case 0: list.push_back(item(space(double(rng() % 5)))); break;
        case 1: list.push_back(item(forced_break(double(rng() % 20)))); break;
        case 2: {
          Item h = word("h", double(rng() % 50), double(rng() % 30), double(rng() % 30));
          h.text = "\xD7\x90 a";
          list.push_back(item(h, {InlineAlignKind::Middle, Pt()}));
          ++expected;
          break;
        }
        default:
          list.push_back(item(word("w", double(rng() % 80), double(rng() % 30), double(rng() % 30)),
                              {InlineAlignKind(rng() % 7), pt(double(rng() % 7) - 3)}));
          ++expected;
      }
    }
    auto c = context(std::move(list), pt(double(rng() % 16)));
    c.snap_to_css_px = rng() % 2;
    if (rng() % 3 == 0) c = c.with_direction(true, uint8_t(rng() % 4));
    const SharedInlineLayout l = layout_inline_block(c, pt(double(rng() % 200)));
    size_t placed = 0;
    std::vector<bool> seen(c.items.size());
    for (const InlineLine& line : l->lines) {
      EXPECT_GE(line.height, *c.min_line_height);
      for (const PlacedInlineItem& p : line.items) {
        if (c.items[p.item_index].flowable->is_collapsible_space()) continue;
        EXPECT_FALSE(seen[p.item_index]);
        seen[p.item_index] = true;
        ++placed;
      }
    }
    EXPECT_EQ(placed, expected) << round;
  }
}

TEST(InlineBackground, BandsAndForwarding) {
  Item fragment = word("f", 20, 14, 10);
  for (auto [snap, x, band] : {std::tuple{false, 10.0, std::array<double, 4>{10, 98, 20, 18}},
                               {true, 10.2, std::array<double, 4>{10.5, 98.25, 19.5, 17.25}}}) {
    InlineBackgroundFlowable b({}, std::make_unique<Item>(fragment), pt(snap ? 17 : 18), pt(0), {1, 0, 0}, snap);
    Canvas c = page();
    b.draw(c, pt(x), pt(100), pt(200), pt(200));
    const auto rects = commands_of<cmd::DrawRect>(c);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ((std::array<double, 4>{pts(rects[0].x), pts(rects[0].y), pts(rects[0].width), pts(rects[0].height)}),
              band);
    EXPECT_EQ(b.last_baseline(pt(100)), pt(10));
    EXPECT_EQ(drawn_items(c).size(), 1u);
  }
  InlineBackgroundFlowable b({}, std::make_unique<Item>(fragment), pt(-5), pt(0), {}, false);
  EXPECT_EQ(b.band_height, Pt::ZERO);
  EXPECT_TRUE(dynamic_cast<InlineBackgroundFlowable*>(b.with_bidi_levels(std::vector<uint8_t>{0}).get()));
  EXPECT_FALSE(b.split(pt(100), pt(1)));
}

TEST(CssLineBox, BaselineSnapping) {
  struct Case {
    double baseline;
    std::optional<double> inline_baseline;
    bool round, skip;
    double drawn_y;
  } cases[] = {{9.6, std::nullopt, false, false, 99.9}, {9.6, std::nullopt, true, false, 99.9},
               {9.9, std::nullopt, true, false, 100.35}, {9.6, 11.6, false, false, 101.4},
               {9.6, 11.6, false, true, 99.9}, {9.6, 7.0, false, false, 99.9}};
  for (const Case& k : cases) {
    Item inner = word("p", 10, 12, k.baseline);
    inner.inline_base = k.inline_baseline ? std::optional<Pt>(pt(*k.inline_baseline)) : std::nullopt;
    CssLineBoxFlowable box(std::make_unique<Item>(inner), k.round, false, k.skip);
    Canvas c = page();
    box.draw(c, pt(0), pt(100), pt(50), pt(50));
    EXPECT_EQ(drawn_items(c).at(0), "p@0," + std::to_string(pt(k.drawn_y).to_milli()) + ",50000,50000,0") << k.baseline;
  }
  // Passthrough, and a target at or below 0 is not floored.
  Item inner = word("p", 10, 12, 9.6);
  CssLineBoxFlowable pass(std::make_unique<Item>(inner), false, true, false);
  Canvas c = page();
  pass.draw(c, pt(0), pt(100), pt(50), pt(50));
  EXPECT_EQ(drawn_items(c).at(0), "p@0,100000,50000,50000,0");
  CssLineBoxFlowable negative(std::make_unique<Item>(inner), false, false, false);
  Canvas d = page();
  negative.draw(d, pt(0), pt(-20), pt(50), pt(50));
  EXPECT_EQ(drawn_items(d).at(0), "p@0,-20000,50000,50000,0");
  // Splits and copies keep the wrapper and its flags.
  auto rounded = negative.with_rounded_baselines();
  auto* r = dynamic_cast<CssLineBoxFlowable*>(rounded.get());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->round);
  EXPECT_FALSE(negative.split(pt(10), pt(10)));
  EXPECT_FALSE(negative.rounds_own_baselines(pt(10)));
}

TEST(Leader, FillsOnTheGrid) {
  ParagraphSettings settings;
  settings.style.font_size = pt(1);  // every character 1 pt wide
  settings.style.line_height = pt(5);
  settings.style.normal_line_height = false;
  LeaderFlowable leader(settings, {}, ". ");
  EXPECT_EQ(leader.wrap(pt(100), pt(100)), (Size{pt(0), pt(5)}));
  EXPECT_TRUE(leader.is_leader());
  auto drawn_text = [&](Pt x, Pt w, Pt origin) {
    Canvas c = page();
    leader.draw_inline(c, x, pt(0), w, pt(10), origin);
    const auto s = commands_of<cmd::DrawString>(c);
    return s.empty() ? std::pair{-1.0, std::string()} : std::pair{pts(s[0].x), s[0].text};
  };
  // Origin 0, x 3: the grid starts at 4; 9 pt after it hold 4 patterns, 3
  // are drawn (the line's trailing space is not).
  EXPECT_EQ(drawn_text(pt(3), pt(10), pt(0)), (std::pair{4.0, std::string(". . .")}));
  // Two patterns' room draws one; none draws one at the start.
  EXPECT_EQ(drawn_text(pt(0), pt(4), pt(0)), (std::pair{0.0, std::string(".")}));
  EXPECT_EQ(drawn_text(pt(0), pt(1), pt(0)), (std::pair{0.0, std::string(".")}));
  EXPECT_EQ(drawn_text(pt(0), pt(0), pt(0)).first, -1);
  // An enormous room draws a bounded number of repetitions.
  const auto huge = drawn_text(pt(0), pt(1e9), pt(0));
  EXPECT_EQ(huge.second.size(), 2 * LeaderFlowable::kMaxRepetitions - 1);
}

TEST(InlineLayout, TheStrutStaysTheFloorOfSnappedLines) {
  // Text 6 pt high and an inline block 7 pt high whose baseline lies above
  // its bottom, in an 8 pt strut: the atom rule would give 7.5 pt.
  Item block;
  block.width = pt(10);
  block.height = pt(7);
  block.baseline = pt(5);
  block.inline_base = pt(5);
  auto c = context({item(word("t", 10, 6, 5)), item(block)}, pt(8));
  c.snap_to_css_px = true;
  EXPECT_EQ(pts(layout_inline_block(c, pt(100))->lines.at(0).height), 8);
}

TEST(InlineDraw, ConstraintRecordingReportsTheItemsRoom) {
  // A line holding one paragraph, drawn while recording text constraints:
  // its marker reports the room from the item to the context's right edge.
  Paragraph p = Paragraph::new_plain("hello");
  p.style.edit().font_size = pt(1);
  Item before = word("b", 20);
  auto c = context({InlineItem(std::make_unique<Paragraph>(p), {}), item(forced_break(1)), item(before),
                    item(space()), InlineItem(std::make_unique<Paragraph>(p), {})});
  ScopedTextConstraintRecording on(true);
  Canvas canvas = page();
  c.draw(canvas, pt(10), pt(0), pt(300), pt(100));
  std::vector<std::string> markers;
  for (const auto& m : commands_of<cmd::Meta>(canvas))
    if (m.key == "mq.compile.text.constraint") markers.push_back(m.value);
  ASSERT_EQ(markers.size(), 2u);
  EXPECT_EQ(markers[0], "10000:5000:5000:300000:5000:0:0:0:l");
  // The second line holds three items: no override, the paragraph's own
  // available width (its placed width) is reported.
  EXPECT_EQ(markers[1], "33000:5000:5000:5000:5000:0:0:0:l");
}

TEST(InlineLayout, AnAtomWithoutAnInlineBaselineSitsOnItsOwnBaseline) {
  // An inline block 30 pt tall whose last line's baseline is 20 pt down
  // offers no inline baseline: beside text (baseline 9, height 12) the line
  // ascent is its 20 pt, not its height, and its 10 pt below the baseline
  // give the descent.
  Item block;
  block.width = pt(40);
  block.height = pt(30);
  block.baseline = pt(20);
  auto c = context({item(word("t", 10)), item(block)});
  const SharedInlineLayout l = layout_inline_block(c, pt(100));
  EXPECT_EQ(pts(*l->lines[0].baseline), 20);
  EXPECT_EQ(pts(l->lines[0].natural_height), 30);
  // An image (no baseline at all) still stands on its bottom edge.
  Item image;
  image.width = pt(30);
  image.height = pt(30);
  auto i = context({item(word("t", 10)), item(image)});
  EXPECT_EQ(pts(*layout_inline_block(i, pt(100))->lines[0].baseline), 30);
}

namespace {

// Five 12 pt lines at 100 pt: words of 60 pt, one per line; the third line
// is an empty one made by two forced breaks, the last word is 20 pt high.
InlineBlockLayoutFlowable five_lines() {
  Item tall = word("e", 60, 20, 15);
  return context({item(word("a", 60)), item(space()), item(word("b", 60)), item(forced_break(12)),
                  item(forced_break(12)), item(word("d", 60)), item(space()), item(tall)});
}

size_t line_count(const Flowable& f) {
  return layout_inline_block(static_cast<const InlineBlockLayoutFlowable&>(f), pt(100))->line_list().size();
}

}  // namespace

TEST(InlineSplit, BetweenLinesWithOrphansWidowsAndTheLastResort) {
  const InlineBlockLayoutFlowable whole = five_lines();
  ASSERT_EQ(line_count(whole), 5u);
  struct Case {
    double height;
    uint64_t orphans, widows;
    bool last_resort;
    size_t head;  // 0: no split
  } cases[] = {
      {25, 2, 2, false, 2}, {50, 2, 2, false, 3},  // four fit, two widows kept
      {13, 2, 2, false, 0}, {13, 2, 2, true, 1},   // the orphans refuse; an empty frame takes the line
      {13, 1, 1, false, 1}, {11, 1, 1, true, 0},   // nothing fits, not even as the last resort
      {70, 2, 2, true, 0},                          // everything fits
  };
  for (const Case& c : cases) {
    InlineBlockLayoutFlowable f = whole.copy(true);
    f.fragmentation.orphans = c.orphans;
    f.fragmentation.widows = c.widows;
    std::optional<LastResortSplit> scope;
    if (c.last_resort) scope.emplace();
    const SplitPair parts = f.split(pt(100), pt(c.height));
    ASSERT_EQ(parts.has_value(), c.head != 0) << c.height;
    if (!parts) continue;
    const auto& head = static_cast<const InlineBlockLayoutFlowable&>(*parts->first);
    const auto& tail = static_cast<const InlineBlockLayoutFlowable&>(*parts->rest);
    EXPECT_EQ(line_count(head), c.head) << c.height;
    EXPECT_EQ(line_count(tail), 5 - c.head) << c.height;
    EXPECT_EQ(head.item_list().size() + tail.item_list().size(), whole.items.size());
    EXPECT_EQ(head.wrap(pt(100), pt(1000)).height + tail.wrap(pt(100), pt(1000)).height,
              whole.wrap(pt(100), pt(1000)).height);
  }
}

TEST(InlineSplit, BothPartsKeepTheContextsSettings) {
  InlineBlockLayoutFlowable whole = five_lines().with_direction(true, 1);
  whole.item_gap = pt(1);
  whole.min_line_height = pt(12);
  whole.snap_to_css_px = whole.baseline_from_first_line = true;
  whole.inline_only = false;
  whole.mixed_content = true;
  whole.fragmentation.orphans = whole.fragmentation.widows = 1;
  whole.fragmentation.break_before = whole.fragmentation.break_after = BreakBetween::Page;
  const SplitPair parts = whole.split(pt(100), pt(30));
  ASSERT_TRUE(parts);
  const auto& head = static_cast<const InlineBlockLayoutFlowable&>(*parts->first);
  const auto& tail = static_cast<const InlineBlockLayoutFlowable&>(*parts->rest);
  for (const InlineBlockLayoutFlowable* part : {&head, &tail}) {
    EXPECT_TRUE(part->rtl && part->snap_to_css_px && part->baseline_from_first_line && part->mixed_content);
    EXPECT_FALSE(part->inline_only);
    EXPECT_EQ(part->text_align, 1);
    EXPECT_EQ(part->item_gap, pt(1));
    EXPECT_EQ(part->min_line_height, pt(12));
    EXPECT_EQ(part->fragmentation.orphans, 1u);
    EXPECT_NE(&part->memo.get(), &whole.memo.get());
  }
  // The break before belongs to the first part, the break after to the rest.
  EXPECT_EQ(head.fragmentation.break_before, BreakBetween::Page);
  EXPECT_EQ(head.fragmentation.break_after, BreakBetween::Auto);
  EXPECT_EQ(tail.fragmentation.break_before, BreakBetween::Auto);
  EXPECT_EQ(tail.fragmentation.break_after, BreakBetween::Page);
}

TEST(InlineSplit, TheRestKeepsTheLinesItWouldBreakAgain) {
  // The parts come with the lines of the whole; laid out afresh they give
  // the same lines. A part views the whole's lines (item indices shifted),
  // the part of a part too: page after page, no line is copied.
  InlineBlockLayoutFlowable whole = five_lines();
  whole.fragmentation.orphans = whole.fragmentation.widows = 1;
  const SharedInlineLayout root = layout_inline_block(whole, pt(100));
  auto same_lines = [](const Flowable& part) {
    const auto& kept = static_cast<const InlineBlockLayoutFlowable&>(part);
    const InlineBlockLayoutFlowable fresh = kept.copy(true);
    const SharedInlineLayout a = layout_inline_block(kept, pt(100)), b = layout_inline_block(fresh, pt(100));
    ASSERT_NE(a, b);
    EXPECT_EQ(a->width, b->width);
    EXPECT_EQ(a->height, b->height);
    const std::span<const InlineLine> la = a->line_list(), lb = b->line_list();
    ASSERT_EQ(la.size(), lb.size());
    for (size_t i = 0; i < la.size(); ++i) {
      const InlineLine &x = la[i], &y = lb[i];
      EXPECT_EQ(x.first_item - a->item_shift, y.first_item - b->item_shift);
      EXPECT_EQ(x.height, y.height);
      EXPECT_EQ(x.baseline, y.baseline);
      EXPECT_EQ(x.ends_with_forced_break, y.ends_with_forced_break);
      ASSERT_EQ(x.items.size(), y.items.size());
      for (size_t k = 0; k < x.items.size(); ++k) {
        EXPECT_EQ(x.items[k].item_index - a->item_shift, y.items[k].item_index - b->item_shift);
        EXPECT_EQ(x.items[k].x, y.items[k].x);
      }
    }
  };
  for (double height : {13.0, 25.0, 37.0}) {
    const SplitPair parts = whole.split(pt(100), pt(height));
    ASSERT_TRUE(parts) << height;
    same_lines(*parts->first);
    same_lines(*parts->rest);
  }
  const SplitPair first = whole.split(pt(100), pt(13));
  ASSERT_TRUE(first);
  const SplitPair second = first->rest->split(pt(100), pt(13));
  ASSERT_TRUE(second);
  same_lines(*second->first);
  same_lines(*second->rest);
  const auto& rest = static_cast<const InlineBlockLayoutFlowable&>(*second->rest);
  EXPECT_EQ(layout_inline_block(rest, pt(100))->whole, root);
  // Their items too: one list, viewed from where each part starts.
  const auto& first_rest = static_cast<const InlineBlockLayoutFlowable&>(*first->rest);
  ASSERT_TRUE(rest.shared_items);
  EXPECT_EQ(rest.shared_items, first_rest.shared_items);
  EXPECT_EQ(rest.item_list().data() + rest.item_list().size(), rest.shared_items->data() + whole.items.size());
  // A changed copy of a part owns its items, the part's own.
  const FlowableBox changed = rest.with_css_px_shift();
  const auto& shifted = static_cast<const InlineBlockLayoutFlowable&>(*changed);
  EXPECT_FALSE(shifted.shared_items);
  EXPECT_EQ(shifted.items.size(), rest.item_list().size());
  EXPECT_EQ(shifted.wrap(pt(100), pt(1000)), rest.wrap(pt(100), pt(1000)));
}

TEST(InlineSplit, FootnoteCallsTakeTheirAreaFromTheRoom) {
  // A call on the third line brings a 10 pt note: three lines (36 pt) no
  // longer fit 40 pt.
  Item call = word("c", 60);
  FootnoteRequest note;
  note.body = std::make_unique<Item>(word("n", 60, 10));
  call.notes.push_back(std::move(note));
  InlineBlockLayoutFlowable f = context({item(word("a", 60)), item(space()), item(word("b", 60)), item(space()),
                                         item(std::move(call)), item(space()), item(word("d", 60)), item(space()),
                                         item(word("e", 60))});
  f.fragmentation.orphans = f.fragmentation.widows = 1;
  const SplitPair parts = f.split(pt(100), pt(40));
  ASSERT_TRUE(parts);
  EXPECT_EQ(line_count(*parts->first), 2u);
  EXPECT_EQ(line_count(*f.split(pt(100), pt(46))->first), 3u);
}

TEST(InlineLayout, OneParagraphAtManyPlacesLaysOutAndDrawsAsSeparateOnes) {
  // The story compile makes equal words one paragraph that every place of
  // the word shares: each place must still be laid out, split and drawn on
  // its own, exactly as separate equal paragraphs are.
  ParagraphSettings settings;
  settings.fonts = preview_registry();
  std::vector<std::shared_ptr<const Paragraph>> shared;
  for (const char* w : {"lorem", "ipsum", "dolor"}) {
    Paragraph p = Paragraph::new_plain_styled(settings, w);
    p.word_segment = true;
    shared.push_back(std::make_shared<const Paragraph>(std::move(p)));
  }
  const Item gap = space(3.3);
  auto build = [&](bool share) {
    std::vector<InlineItem> items;
    for (size_t k = 0; k < 60; ++k) {
      const Paragraph& p = *shared[k * 7 % 3];
      if (share) {
        items.emplace_back().flowable = shared[k * 7 % 3];
      } else {
        items.emplace_back(std::make_unique<Paragraph>(p.copy(true)), InlineVerticalAlign{});
      }
      items.push_back(item(gap));
    }
    InlineBlockLayoutFlowable c = context(std::move(items));
    c.fragmentation.orphans = c.fragmentation.widows = 1;
    return c;
  };
  const InlineBlockLayoutFlowable one = build(true), many = build(false);
  const Size size = many.wrap(pt(150), pt(1000));
  EXPECT_EQ(one.wrap(pt(150), pt(1000)), size);
  ASSERT_GT(line_count(many), 5u);
  auto drawn = [](const Flowable& f) {
    Canvas c = page();
    f.draw(c, pt(10), pt(20), pt(150), pt(1000));
    return commands_of<cmd::DrawString>(c);
  };
  EXPECT_EQ(drawn(one), drawn(many));
  // Split across two frames: the parts draw alike too.
  const SplitPair a = one.split(pt(150), pt(40)), b = many.split(pt(150), pt(40));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(drawn(*a->first), drawn(*b->first));
  EXPECT_EQ(drawn(*a->rest), drawn(*b->rest));
}
