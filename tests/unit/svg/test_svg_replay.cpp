// Drawing items into commands, and the rectangles items cover.
#include <gtest/gtest.h>

#include <cmath>

#include "svg/document.h"
#include "svg/replay.h"
#include "svg/svg_test_support.h"

using namespace miraloten;
using namespace miraloten::svg;
using namespace miraloten::canvas;

namespace {

using miraloten::svg::testing::pt;

// Starts without a clip; tests that need one set it afterwards through std::get<CompiledPath>.
SvgItem path(Segs segs, SvgStyle style) { return SvgItem{CompiledPath{std::move(segs), std::move(style), std::nullopt}}; }
Segs line() { return {PathSeg{PathSeg::MoveTo, {0, 0, 0, 0, 0, 0}}, PathSeg{PathSeg::LineTo, {10, 0, 0, 0, 0, 0}}}; }

// Each call draws on a fresh canvas, so colours or dashes set by one replay cannot suppress
// commands in the next.
std::vector<Command> replay(const std::vector<SvgItem>& items, Pt ox = Pt(), Pt oy = Pt()) {
  Canvas c(pt(100), pt(100));
  replay_svg_items(items, c, ox, oy);
  return c.commands;
}

using miraloten::svg::testing::count;

TEST(SvgReplay, PathsPaintWhatTheirStyleSays) {
  SvgStyle none = default_svg_style();
  none.fill = {};
  // With neither fill nor stroke nothing is emitted, not even the clip.
  SvgItem clipped = path(line(), none);
  std::get<CompiledPath>(clipped.value).clip = std::make_pair(line(), false);
  EXPECT_TRUE(replay({clipped}).empty());

  // A zero-width stroke still sets its colour and width, but the path is filled and no miter limit
  // is written.
  SvgStyle zero = default_svg_style();
  zero.stroke.color = Color{1, 0, 0};
  zero.stroke_width = 0;
  const auto fill_only = replay({path(line(), zero)});
  EXPECT_EQ(count<cmd::Fill>(fill_only), 1u);
  EXPECT_EQ(count<cmd::SetStrokeColor>(fill_only), 1u);
  EXPECT_EQ(count<cmd::SetLineWidth>(fill_only), 1u);
  EXPECT_EQ(count<cmd::SetMiterLimit>(fill_only), 0u);

  SvgStyle dashed = default_svg_style();
  dashed.fill = {};
  dashed.stroke.color = Color{0, 0, 1};
  dashed.stroke_opacity = 0.5f;
  dashed.dash_pattern = {3, 2};
  dashed.dash_offset = 1;
  const auto stroked = replay({path(line(), dashed)}, pt(5), pt(7));
  // State comes first, then the path, then the paint operator. The offset (5, 7) is added to the
  // points, so x = 10 becomes 15. SetOpacity holds fill before stroke, so the stroke's 0.5 stands
  // second. No line width appears, as the style keeps its default.
  const std::vector<Command> want = {
      cmd::SetMiterLimit{pt(4)},
      cmd::SetDash{{pt(3), pt(2)}, pt(1)},
      cmd::SetOpacity{1, 0.5f},
      cmd::SetStrokeColor{Color{0, 0, 1}},
      cmd::MoveTo{pt(5), pt(7)},
      cmd::LineTo{pt(15), pt(7)},
      cmd::Stroke{},
  };
  EXPECT_EQ(stroked, want);

  // The second of two equal fills finds its colour current.
  SvgStyle red = default_svg_style();
  red.fill.color = Color{1, 0, 0};
  EXPECT_EQ(count<cmd::SetFillColor>(replay({path(line(), red), path(line(), red)})), 1u);
}

TEST(SvgReplay, TextAndImages) {
  CompiledText t;
  t.x = 50;
  t.y = 20;
  t.text = "abc";
  t.font_name = "Helvetica";
  t.font_size = 10;
  t.advance_width = 100;
  t.anchor = TextAnchor::Middle;
  // Middle anchoring moves the start left by half the advance: 50 - 100 / 2 = 0. The y handed to
  // DrawString is the baseline less the font size, 20 - 10 = 10. Neither number includes the
  // offset (1, 2).
  const auto text = replay({SvgItem{t}}, pt(1), pt(2));
  const auto* s = text[4].get_if<cmd::DrawString>();
  ASSERT_NE(s, nullptr) << debug_string(text[4]);
  EXPECT_EQ(s->x, pt(0));
  EXPECT_EQ(s->y, pt(10));
  // The matrix carries the offset and the page-height compensation.
  EXPECT_EQ(text[1], Command(cmd::ConcatMatrix{1, 0, 0, 1, pt(1), pt(2)}));

  // Fully transparent text is dropped, unlike the images below, which are drawn even at opacity
  // zero.
  CompiledText empty = t;
  empty.opacity = 0;
  EXPECT_TRUE(replay({SvgItem{empty}}).empty());
  CompiledText bold = t;
  bold.font_size = 4;
  bold.synthetic_bold = true;
  // Synthetic bold shows up as a line width of 0.25 pt at this size. The loop accepts it at any
  // position, so other state commands may move around it.
  bool found = false;
  for (const Command& c : replay({SvgItem{bold}}))
    if (const auto* w = c.get_if<cmd::SetLineWidth>()) found = found || w->width == pt(0.25);
  EXPECT_TRUE(found);

  // Opacity is clamped to the range 0 to 1 and applied to fill and stroke alike. The offset goes
  // straight into the image position, 1 + 10 = 11 and 2 + 10 = 12, instead of into a matrix as for
  // text.
  for (auto [opacity, want] : {std::pair{1.7f, 1.0f}, {-0.2f, 0.0f}}) {
    CompiledImage im{1, 2, 3, 4, "a.png", opacity, std::nullopt};
    const auto cs = replay({SvgItem{im}}, pt(10), pt(10));
    EXPECT_EQ(cs[1], Command(cmd::SetOpacity{want, want}));
    EXPECT_EQ(cs[2], Command(cmd::DrawImage{pt(11), pt(12), pt(3), pt(4), "a.png", true, std::nullopt}));
  }
}

TEST(SvgReplay, FilteredGroupsShareTheirEffectName) {
  const std::string svg =
      "<svg width='10' height='10'><filter id='f'><feGaussianBlur stdDeviation='1'/></filter>"
      "<g filter='url(#f)'><rect width='5' height='5'/></g><g filter='url(#f)'><rect width='5' height='5'/></g></svg>";
  const auto items = parse_svg_document(svg, pt(10), pt(10));
  // The filter element adds no item of its own; the two groups are what remains.
  ASSERT_EQ(items.size(), 2u);
  // Replaying the same items twice must give identical commands, so effect names cannot come from
  // a running counter.
  const auto first = replay(items), second = replay(items);
  EXPECT_EQ(first, second);
  std::vector<std::string> names;
  for (const Command& c : first)
    if (const auto* f = c.get_if<cmd::DrawFilteredForm>()) names.push_back(f->resource_id);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], names[1]);
  EXPECT_EQ(names[0].rfind("svg-effect:", 0), 0u);
  // The prefix takes 11 characters and the rest of the name 16.
  EXPECT_EQ(names[0].size(), 11u + 16u);
  // Sharing a name does not merge the definitions: both groups still define a form.
  EXPECT_EQ(count<cmd::DefineIsolatedForm>(first), 2u);

  // The path alone would be filled, but this mask suppresses the whole group. SvgBounds below
  // expects no rectangle for the same mask, so drawing and bounds agree.
  CompiledGroup masked;
  masked.items = {path(line(), default_svg_style())};
  masked.mask = CompiledMask{line(), true, false};
  EXPECT_TRUE(replay({SvgItem{masked}}).empty());
}

TEST(SvgBounds, ItemsAndFragments) {
  // A stroke grows the box by half its width, so width 2 turns (0, 0, 10, 0) into (-1, -1, 11, 1).
  // Without a colour the width has no effect.
  SvgStyle stroke = default_svg_style();
  stroke.stroke.color = Color{1, 0, 0};
  stroke.stroke_width = 2;
  SvgStyle colourless = stroke;
  colourless.stroke.color.reset();
  SvgItem beside = path(line(), default_svg_style());
  // The clip spans 50 to 60 and misses the line, which leaves no bounds at all.
  std::get<CompiledPath>(beside.value).clip = std::make_pair(
      Segs{PathSeg{PathSeg::MoveTo, {50, 50, 0, 0, 0, 0}}, PathSeg{PathSeg::LineTo, {60, 60, 0, 0, 0, 0}}}, false);
  CompiledText t;
  // Centred on x = 10 with an advance of 30, the text runs from -5 to 25. Vertically it reaches
  // from 20 - 12 = 8 down to the baseline at 20.
  t.x = 10, t.y = 20, t.font_size = 12, t.advance_width = 30, t.anchor = TextAnchor::Middle;
  // The filter grows the box by three times the blur radius: 2 pt gives (-6, -6, 16, 6). The
  // shadow then shifts that result by 4 and grows it by 3, reaching 16 + 4 + 3 = 23 and 6 + 4 + 3
  // = 13. The left edge stays at -6, because the shadow starts at -5 and the two areas are united.
  CompiledGroup filtered;
  filtered.items = {path(line(), default_svg_style())};
  filtered.filter = PaintFilterSpec{};
  filtered.filter->blur_radius = pt(2);
  FilterDropShadowSpec shadow;
  shadow.offset_x = shadow.offset_y = pt(4);
  shadow.blur_radius = pt(1);
  filtered.filter->drop_shadows.push_back(shadow);
  CompiledGroup unpainted;
  unpainted.items = {path(line(), default_svg_style())};
  unpainted.mask = CompiledMask{line(), true, false};

  struct Case {
    SvgItem item;
    std::optional<ItemBounds> want;
  } cases[] = {
      {path(line(), stroke), ItemBounds{-1, -1, 11, 1}},
      {path(line(), colourless), ItemBounds{0, 0, 10, 0}},
      {beside, std::nullopt},
      {SvgItem{t}, ItemBounds{-5, 8, 25, 20}},
      {SvgItem{filtered}, ItemBounds{-6, -6, 23, 13}},
      {SvgItem{unpainted}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(svg_item_bounds(c.item), c.want) << debug_text(c.item);

  CompiledGroup inner;
  inner.items = {path(line(), default_svg_style())};
  inner.source_id = "in";
  CompiledGroup outer;
  outer.items = {SvgItem{inner}};
  CompiledGroup empty;
  empty.source_id = "none";
  std::vector<SvgFragment> fragments;
  // The search descends through the unnamed outer group to find "in". The empty group has an id
  // but covers nothing, so it yields no fragment, while the line's zero height is still accepted.
  collect_svg_fragments(std::vector<SvgItem>{SvgItem{outer}, SvgItem{empty}}, fragments);
  ASSERT_EQ(fragments.size(), 1u);
  EXPECT_EQ(fragments[0], (SvgFragment{"in", Pt(), Pt(), pt(10), Pt()}));
}

}  // namespace

TEST(SvgReplay, UnusableDashListsDrawSolid) {
  // An empty wanted pattern means a solid line. One negative length or a zero total spoils the
  // whole list, but a single zero beside a positive length is valid.
  struct Case {
    std::vector<float> pattern;
    std::vector<Pt> want;
  };
  const Case cases[] = {
      {{20, 40, -80, 20, 40, -80}, {}},  // a negative length
      {{-5, 10}, {}},
      {{0, 0}, {}},  // a zero total
      {{0, 4}, {Pt(), pt(4)}},
  };
  for (const Case& c : cases) {
    SvgStyle s = default_svg_style();
    s.fill = {};
    s.stroke.color = Color{0, 0, 0};
    s.dash_pattern = c.pattern;
    s.dash_offset = 3;
    const auto cs = replay({path(line(), s)});
    const cmd::SetDash* dash = nullptr;
    for (const Command& k : cs)
      if (auto* d = std::get_if<cmd::SetDash>(&k.variant())) dash = d;
    // An unusable list must still produce a SetDash with an empty pattern; silence would leave an
    // earlier dash in force.
    ASSERT_NE(dash, nullptr);
    EXPECT_EQ(dash->pattern, c.want) << c.pattern.size();
    // The phase of 3 is dropped together with the pattern.
    EXPECT_EQ(dash->phase, c.want.empty() ? Pt() : pt(3));
  }
}
