// The colour and image properties through the dispatcher: color, display,
// backgrounds, masks, border-image and mask-border, object-fit and
// object-position, image-rendering and transform-box, with their readers.
#include <gtest/gtest.h>

#include <functional>

#include "css/properties/border_image.h"
#include "css/properties/display.h"
#include "css/properties/layer_values.h"
#include "property_test_support.h"

using namespace miraloten;
using namespace miraloten::css;
using namespace miraloten::css::testing;

namespace {

// Edge keywords without an offset are expected to carry this zero, so "left" and "0" compare equal
// as horizontal positions.
const LengthValue kZero = LengthValue::absolute(Pt());
const PositionAxis kCenter{PositionAnchor::Center, kZero};

// The offset counts inward from the named edge. "right 10px" is therefore expected as end(px(10)),
// not as a length converted to the opposite edge.
PositionAxis start(LengthValue v) { return {PositionAnchor::Start, v}; }
PositionAxis end(LengthValue v) { return {PositionAnchor::End, v}; }

// These cases call the value readers directly, with no property record. An empty optional means
// the text was refused.
TEST(LayerReaders, Components) {
  // Outer blanks and letter case do not matter to the box reader, but the full keyword does:
  // "padding" alone is refused.
  EXPECT_EQ(parse_box_keyword(" Padding-Box "), BackgroundBox::PaddingBox);
  EXPECT_FALSE(parse_box_keyword("text"));
  EXPECT_FALSE(parse_box_keyword("padding"));
  // The attachment reader takes revert-layer as the plain default Scroll yet refuses inherit, so
  // the wide keywords are not handled alike here.
  EXPECT_EQ(parse_attachment_keyword("revert-layer"), BackgroundAttachment::Scroll);
  EXPECT_FALSE(parse_attachment_keyword("inherit"));

  using R = RepeatStyle;
  // A pair holds the horizontal style first, then the vertical. One word fills both places, while
  // repeat-x and repeat-block each expand to a full pair by themselves.
  EXPECT_EQ(parse_repeat_pair("space round"), (RepeatPair{R::Space, R::Round}));
  EXPECT_EQ(parse_repeat_pair("round"), (RepeatPair{R::Round, R::Round}));
  EXPECT_EQ(parse_repeat_pair("REPEAT-X"), (RepeatPair{R::Repeat, R::NoRepeat}));
  EXPECT_EQ(parse_repeat_pair("repeat-block"), (RepeatPair{R::NoRepeat, R::Repeat}));
  // A word such as repeat-x already names both axes, so a second word after it is refused, as are
  // three words or none.
  for (const char* bad : {"repeat-x repeat", "repeat repeat repeat", "", "bogus"})
    EXPECT_FALSE(parse_repeat_pair(bad)) << bad;

  using K = BackgroundSize::Kind;
  // Percentages are stored as fractions, so 50% becomes 0.5. An auto axis is an empty length,
  // which makes "10px" and "10px auto" the same size.
  EXPECT_EQ(parse_background_size("50% auto"), (BackgroundSize{LengthValue::percent(0.5f), {}, K::Explicit}));
  EXPECT_EQ(parse_background_size("10px"), (BackgroundSize{px(10), {}, K::Explicit}));
  EXPECT_EQ(parse_background_size("COVER"), (BackgroundSize{{}, {}, K::Cover}));
  // Sizes may not be negative, in lengths or in percentages, and cover stands alone without a
  // second axis.
  for (const char* bad : {"-3px", "-10%", "auto auto auto", "cover auto", "", "bogus"})
    EXPECT_FALSE(parse_background_size(bad)) << bad;
}

TEST(LayerReaders, Positions) {
  struct C {
    const char* text;
    std::optional<LayerPosition> want;
  };
  // Expected positions list the horizontal axis first. In "top 10px" the keyword claims the
  // vertical axis, so 10px moves to the horizontal one. In "bottom 10px right" the offset stays
  // with bottom. Some malformed input is still read: "left right" keeps the later keyword and puts
  // the vertical axis at zero, and "10px 20px 30px" ignores the third length. A calc() that mixes
  // a length with a percentage is refused, while calc(10px) counts as 10px.
  const C cases[] = {
      {"center", LayerPosition{kCenter, kCenter}},
      {"top", LayerPosition{kCenter, start(kZero)}},
      {"right", LayerPosition{end(kZero), kCenter}},
      {"10px", LayerPosition{start(px(10)), kCenter}},
      {"left 10px", LayerPosition{start(kZero), start(px(10))}},
      {"top 10px", LayerPosition{start(px(10)), start(kZero)}},
      {"right 10px bottom 20px", LayerPosition{end(px(10)), end(px(20))}},
      {"bottom 10px right", LayerPosition{end(kZero), end(px(10))}},
      {"left right", LayerPosition{end(kZero), start(kZero)}},
      {"10px 20px 30px", LayerPosition{start(px(10)), start(px(20))}},
      {"left left 5px 6px", LayerPosition{start(px(5)), start(px(6))}},
      {"center 20%", LayerPosition{kCenter, start(LengthValue::percent(0.2f))}},
      {"-5px x-end", LayerPosition{end(kZero), start(kZero)}},
      {"calc(10px) 0", LayerPosition{start(px(10)), start(kZero)}},
      {"calc(10px + 5%) 0", std::nullopt},
      {"bogus", std::nullopt},
      {"", std::nullopt},
  };
  for (const C& c : cases) EXPECT_EQ(parse_background_position(c.text), c.want) << c.text;
  // The list readers drop an entry they cannot read and keep the others, so three entries with one
  // bad yield two. A caller cannot tell from the result which entry was lost.
  EXPECT_EQ(parse_position_layer_list("0 0, bogus, right bottom").size(), 2u);
  EXPECT_TRUE(parse_position_layer_list("inherit").empty());
  EXPECT_EQ(parse_box_keyword_list("padding-box, text, content-box").size(), 2u);
}

TEST(LayerReaders, PlacementAndKeywords) {
  EXPECT_EQ(parse_object_fit_value("Scale-Down"), ObjectFitValue(ObjectFit::ScaleDown));
  // For object-fit unset means Initial, while for object-position below it means Inherit. The two
  // readers must not share one mapping for the wide keywords.
  EXPECT_EQ(parse_object_fit_value("UNSET"), ObjectFitValue(WideMarker::Initial));
  EXPECT_EQ(parse_object_fit_value("inherit"), ObjectFitValue(WideMarker::Inherit));
  EXPECT_FALSE(parse_object_fit_value("fill-box"));
  EXPECT_FALSE(parse_object_fit_value(""));
  EXPECT_EQ(parse_object_position_value("unset"), ObjectPositionValue(WideMarker::Inherit));
  // Unlike display and color, whose handlers raise a flag for revert-layer, this reader folds the
  // keyword into Initial.
  EXPECT_EQ(parse_object_position_value("revert-layer"), ObjectPositionValue(WideMarker::Initial));
  EXPECT_EQ(parse_object_position_value("left 10px"), ObjectPositionValue(LayerPosition{start(kZero), start(px(10))}));
  EXPECT_FALSE(parse_object_position_value("bogus"));
  EXPECT_EQ(parse_border_image_repeat_keyword("ROUND"), BorderImageRepeat::Round);
  EXPECT_FALSE(parse_border_image_repeat_keyword("no-repeat"));
  // Several keywords fold into a value with another name: smooth becomes Auto here, and stroke-box
  // becomes BorderBox below. The written keyword cannot be recovered from the result.
  EXPECT_EQ(parse_image_rendering("SMOOTH"), ImageRendering::Auto);
  EXPECT_EQ(parse_image_rendering("unset"), ImageRendering::Inherit);
  EXPECT_FALSE(parse_image_rendering("optimizeSpeed"));
  EXPECT_EQ(parse_transform_box_keyword("unset"), TransformBox::Initial);
  EXPECT_EQ(parse_transform_box_keyword("stroke-box"), TransformBox::BorderBox);
  EXPECT_FALSE(parse_transform_box_keyword("padding-box"));

  using M = MaskComposite;
  // With the flag false, source-over and source-in still map to standard operators, but source-out
  // and destination-out are refused.
  const std::pair<const char*, std::optional<M>> standard[] = {
      {"add", M::Add}, {"source-over", M::Add}, {"source-in", M::Intersect}, {"XOR", M::Exclude},
      {"source-out", std::nullopt}, {"destination-out", std::nullopt}};
  for (const auto& [t, want] : standard) EXPECT_EQ(parse_mask_composite_keyword(t, false), want) << t;
  // With the flag true the names refused above are read too. The mask-composite and
  // -webkit-mask-composite handlers show the same split in the Mask test.
  EXPECT_EQ(parse_mask_composite_keyword("source-out", true), M::DestinationOut);
  EXPECT_EQ(parse_mask_composite_keyword("destination-out", true), M::Subtract);
  EXPECT_EQ(parse_mask_composite_keyword("destination-over", true), M::Add);
}

TEST(Display, KeywordsAndHandler) {
  using D = DisplayValue;
  // Two-word values are accepted in either order, so "list-item inline" equals "inline list-item",
  // but the words must be one blank apart: the same text with two blanks is refused. Legacy box
  // and ruby values are not refused. They fall back to Block or Inline, as "ruby inline" does to
  // Inline.
  const std::pair<const char*, std::optional<D>> cases[] = {
      {"block", D::Block},           {"flow-root block", D::FlowRoot}, {"list-item inline", D::InlineListItem},
      {"inline list-item", D::InlineListItem}, {"inline  list-item", std::nullopt}, {"grid inline", D::InlineGrid},
      {"-WEBKIT-Box", D::Block},     {"-moz-inline-box", D::Inline},  {"ruby", D::Block},
      {"Ruby-Text", D::Block},       {"ruby inline", D::Inline},      {"inline-ruby", std::nullopt},
      {"flexbox", std::nullopt},     {"flow", std::nullopt},          {"block flow list-item", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [t, want] : cases) EXPECT_EQ(parse_display_keyword(t), want) << t;
  // The text of this value has two words, and the reader above accepts it again, so it survives a
  // round trip.
  EXPECT_EQ(display_keyword_text(D::InlineListItem), "inline list-item");
  EXPECT_EQ(display_keyword_text(D::Contents), "contents");

  auto [ok, r] = run({{"display", "UNSET"}});
  EXPECT_TRUE(ok);
  // Unset is stored as Initial because display does not inherit, while revert keeps a marker of
  // its own.
  EXPECT_EQ(r.box->display, DisplaySpecified(DisplayMarker::Initial));
  EXPECT_TRUE(set(r, "display", "revert"));
  EXPECT_EQ(r.box->display, DisplaySpecified(DisplayMarker::Revert));
  EXPECT_TRUE(set(r, "display", " revert-layer "));
  // Revert-layer is not stored as a value. It empties the slot and raises the flag, so a value set
  // earlier cannot shine through.
  EXPECT_FALSE(r.box->display);
  EXPECT_TRUE(r.revert_layer.test(RevertFlag::Display));
  EXPECT_TRUE(set(r, "display", "flex"));
  EXPECT_EQ(r.box->display, DisplaySpecified(D::Flex));
  // An ordinary value must lower the flag again, or the record would hold a value and a
  // revert-layer request at once.
  EXPECT_FALSE(r.revert_layer.test(RevertFlag::Display));
  expect_refused(r, "display", "");
  expect_refused(r, "display", "inline-ruby");
}

TEST(ColorProperty, Values) {
  // The slot holds either a colour or a wide marker. std::get throws if it holds the marker, so
  // this is called just after values that resolve to a colour.
  auto rgb = [](const SpecifiedValues& r) { return std::get<canvas::Color>(*r.color->color); };
  auto [ok, r] = run({{"color", "rgb(0 0 0 / 0.5)"}});
  EXPECT_TRUE(ok);
  // Half-transparent black is expected as mid-grey, which is what blending over white gives: 0 ×
  // 0.5 + 1 × 0.5 = 0.5 per channel.
  EXPECT_EQ(rgb(r), (canvas::Color{0.5f, 0.5f, 0.5f}));
  EXPECT_TRUE(set(r, "color", "CurrentColor"));
  // On the color property itself currentcolor refers to the parent's colour, so it is stored as
  // Inherit.
  EXPECT_EQ(*r.color->color, (std::variant<canvas::Color, WideMarker>(WideMarker::Inherit)));
  EXPECT_TRUE(set(r, "color", "initial"));
  EXPECT_EQ(*r.color->color, (std::variant<canvas::Color, WideMarker>(WideMarker::Initial)));
  EXPECT_TRUE(set(r, "color", "Rgb(VAR(--x) 0 0)"));
  // A value with var() cannot be resolved yet. The colour slot is emptied and the text is kept as
  // pending, lower-cased here, whereas background-color keeps the case as written.
  EXPECT_FALSE(r.color->color);
  EXPECT_EQ(r.color->pending, "rgb(var(--x) 0 0)");
  EXPECT_TRUE(set(r, "color", "color-mix(in srgb, red, blue)"));
  // Without a weight the mix takes half of each colour: red (1, 0, 0) and blue (0, 0, 1) give
  // (0.5, 0, 0.5). Resolving at once must also clear the pending text left by the earlier var()
  // value.
  EXPECT_EQ(rgb(r), (canvas::Color{0.5f, 0, 0.5f}));
  EXPECT_FALSE(r.color->pending);
  EXPECT_TRUE(set(r, "color", "color-mix(in srgb, red, var(--c))"));
  EXPECT_EQ(r.color->pending, "color-mix(in srgb, red, var(--c))");
  EXPECT_TRUE(set(r, "color", "revert-layer"));
  // The previous step left pending text, so this checks that revert-layer empties both places and
  // not just the colour.
  EXPECT_FALSE(r.color->color);
  EXPECT_FALSE(r.color->pending);
  EXPECT_TRUE(r.revert_layer.test(RevertFlag::Color));
  EXPECT_TRUE(set(r, "color", "red"));
  EXPECT_FALSE(r.revert_layer.test(RevertFlag::Color));
  expect_refused(r, "color", "nonsense");
  // The refused value before this leaves the earlier red untouched.
  EXPECT_EQ(rgb(r), (canvas::Color{1, 0, 0}));
}

TEST(Background, Shorthand) {
  using R = RepeatStyle;
  // The value has two layers: the first uses most of the parts, and the second holds nothing but
  // the colour, to show what a layer gets when it names none.
  auto [ok, r] = run({{"background",
                       "url(a.png) no-repeat right 10px top / 50% auto padding-box content-box fixed, red"}});
  EXPECT_TRUE(ok);
  const BackgroundSlots& b = *r.background;
  // The marker records that the shorthand was applied, so slots it left empty count as reset
  // rather than as never mentioned.
  EXPECT_EQ(b.reset, CssWideKeyword::Initial);
  // Images are listed only where one is written, while the other lists have an entry per layer.
  // One image therefore stands beside two positions, and code that pairs the lists by index must
  // allow for unequal lengths.
  ASSERT_EQ(b.images->size(), 1u);
  EXPECT_EQ(std::get<image::Image>(b.images->front()).source, "a.png");
  // The first image is stored a second time in its own slot, and the two must agree.
  EXPECT_EQ(b.first_image, b.images->front());
  ASSERT_EQ(b.positions->size(), 2u);
  EXPECT_EQ((*b.positions)[0], (LayerPosition{end(px(10)), start(kZero)}));
  EXPECT_EQ((*b.positions)[1], LayerPosition{});
  EXPECT_EQ((*b.sizes)[0], (BackgroundSize{LengthValue::percent(0.5f), {}, BackgroundSize::Kind::Explicit}));
  EXPECT_EQ((*b.repeats)[0], (RepeatPair{R::NoRepeat, R::NoRepeat}));
  EXPECT_EQ((*b.repeats)[1], RepeatPair{});
  EXPECT_EQ((*b.attachments)[0], BackgroundAttachment::Fixed);
  // With two box keywords the first sets the origin and the second the clip.
  EXPECT_EQ((*b.origins)[0], BackgroundBox::PaddingBox);
  EXPECT_EQ((*b.clips)[0], BackgroundBox::ContentBox);
  // A layer without a box keyword gets different defaults for the two: padding box for the origin,
  // border box for the clip.
  EXPECT_EQ((*b.origins)[1], BackgroundBox::PaddingBox);
  EXPECT_EQ((*b.clips)[1], BackgroundBox::BorderBox);
  EXPECT_EQ(b.color->kind, BackgroundColorValue::Kind::Color);
  EXPECT_EQ(b.color->color, (CssColor{1, 0, 0, 1}));

  struct C {
    const char* value;
    std::function<void(const BackgroundSlots&)> check;
  };
  // Each case pairs a shorthand value with a check on the slots it leaves. Several values are
  // malformed but still taken, so the checks fix which parts survive. In "red, blue" the last
  // colour wins, a second image in one layer is added to the list, and wide keywords inside a
  // layer are skipped.
  const C cases[] = {
      {"none",
       [](const BackgroundSlots& s) {
         ASSERT_EQ(s.images->size(), 1u);
         // The keyword none counts as an image entry, so the list has one element instead of being
         // empty.
         EXPECT_TRUE(std::holds_alternative<image::None>(s.images->front()));
         EXPECT_EQ(s.positions->size(), 1u);
       }},
      {"currentColor",
       [](const BackgroundSlots& s) {
         EXPECT_EQ(s.color->kind, BackgroundColorValue::Kind::CurrentColor);
         // A value that is just a colour leaves the layer lists unset, unlike the colour-only last
         // layer of a longer value.
         EXPECT_FALSE(s.positions);
       }},
      {"rgba(0,0,0,0)", [](const BackgroundSlots& s) { EXPECT_EQ(s.color->kind, BackgroundColorValue::Kind::Transparent); }},
      {"red, blue", [](const BackgroundSlots& s) { EXPECT_EQ(s.color->color, (CssColor{0, 0, 1, 1})); }},
      {"url(a.png) currentcolor",
       [](const BackgroundSlots& s) {
         // Beside an image, currentcolor is left for later: the colour slot stays empty and the
         // whole shorthand is kept as pending text. The image is still read at once.
         EXPECT_FALSE(s.color);
         EXPECT_EQ(s.pending, "url(a.png) currentcolor");
         EXPECT_EQ(s.images->size(), 1u);
       }},
      {"url(Img/Hero.PNG) var(--C)",
       [](const BackgroundSlots& s) {
         // The pending text keeps the case of the reference as written.
         EXPECT_EQ(std::get<image::Image>(s.images->front()).source, "Img/Hero.PNG");
         EXPECT_EQ(s.pending, "url(Img/Hero.PNG) var(--C)");
       }},
      {"url(a.png) / b / c",
       [](const BackgroundSlots& s) {
         // A second slash in a layer spoils it. The lists are then present but empty, which
         // differs from unset, and no image is stored.
         EXPECT_TRUE(s.positions && s.positions->empty());
         EXPECT_TRUE(s.clips && s.clips->empty());
         EXPECT_FALSE(s.images);
       }},
      {"url(a.png) / cover", [](const BackgroundSlots& s) { EXPECT_EQ((*s.sizes)[0].kind, BackgroundSize::Kind::Cover); }},
      {"url(a.png) cover",
       [](const BackgroundSlots& s) {
         // A size is read only after a slash. Here cover has none, so both size and position keep
         // their defaults.
         EXPECT_EQ((*s.sizes)[0], BackgroundSize{});
         EXPECT_EQ((*s.positions)[0], LayerPosition{});
       }},
      {"url(a.png) initial local", [](const BackgroundSlots& s) { EXPECT_EQ((*s.attachments)[0], BackgroundAttachment::Local); }},
      {"url(a.png) inherit", [](const BackgroundSlots& s) { EXPECT_EQ((*s.positions)[0], LayerPosition{}); }},
      {"url(a.png) linear-gradient(red, blue)", [](const BackgroundSlots& s) { EXPECT_EQ(s.images->size(), 2u); }},
      {"url(a.png) no-repeat, none repeat-x fixed content-box",
       [](const BackgroundSlots& s) {
         using R = RepeatStyle;
         EXPECT_EQ(s.repeats->items(), (std::vector<RepeatPair>{{R::NoRepeat, R::NoRepeat}, {R::Repeat, R::NoRepeat}}));
         EXPECT_EQ(s.attachments->items(),
                   (std::vector<BackgroundAttachment>{BackgroundAttachment::Scroll, BackgroundAttachment::Fixed}));
         // A single box keyword sets origin and clip together, so content-box shows up in the
         // second entry of both lists. The first layer names no box and gets the two separate
         // defaults.
         EXPECT_EQ(s.origins->items(), (std::vector<BackgroundBox>{BackgroundBox::PaddingBox, BackgroundBox::ContentBox}));
         EXPECT_EQ(s.clips->items(), (std::vector<BackgroundBox>{BackgroundBox::BorderBox, BackgroundBox::ContentBox}));
         // The none of the second layer fills a place too, which keeps the images in step with the
         // other lists.
         EXPECT_EQ(s.images->size(), 2u);
         EXPECT_EQ(std::get<image::Image>(*s.first_image).source, "a.png");
       }},
      // Late colours in any letter case; "color" alone is none.
      {"url(a.png) COLOR-MIX(in srgb, red, blue)",
       [](const BackgroundSlots& s) { EXPECT_EQ(s.pending, "url(a.png) COLOR-MIX(in srgb, red, blue)"); }},
      {"url(a.png) CurrentColor", [](const BackgroundSlots& s) { EXPECT_EQ(s.pending, "url(a.png) CurrentColor"); }},
      {"url(current-color.png) color", [](const BackgroundSlots& s) { EXPECT_FALSE(s.pending); }},
      {"", [](const BackgroundSlots& s) { EXPECT_EQ(s, (BackgroundSlots{CssWideKeyword::Initial})); }},
  };
  for (const C& c : cases) {
    // A blue background-color goes in first, so the checks also prove that the shorthand wipes
    // earlier longhands. The empty value, for example, must leave nothing but the reset marker.
    auto [taken, rec] = run({{"background-color", "blue"}, {"background", c.value}});
    EXPECT_TRUE(taken) << c.value;
    SCOPED_TRACE(c.value);
    c.check(*rec.background);
  }
  auto [k, inherit] = run({{"background-image", "url(a.png)"}, {"background", " INHERIT "}});
  // Inherit replaces the whole record: the image set just before is gone and only the marker
  // remains.
  EXPECT_EQ(*inherit.background, (BackgroundSlots{CssWideKeyword::Inherit}));
}

TEST(Background, Longhands) {
  using K = BackgroundColorValue::Kind;
  auto [ok, r] = run({{"background-color", "unset"}});
  EXPECT_EQ(r.background->color->kind, K::Initial);
  EXPECT_TRUE(set(r, "background-color", "revert-layer"));
  // As with color, revert-layer empties the slot and raises a flag, and the next value taken
  // lowers it again.
  EXPECT_FALSE(r.background->color);
  EXPECT_TRUE(r.revert_layer.test(RevertFlag::BackgroundColor));
  EXPECT_TRUE(set(r, "background-color", " RGB(var(--X) 0 0) "));
  // Outer blanks are trimmed from the pending text, but its letter case stays, which matters
  // because custom property names are case-sensitive.
  EXPECT_EQ(r.background->pending, "RGB(var(--X) 0 0)");
  EXPECT_FALSE(r.revert_layer.test(RevertFlag::BackgroundColor));
  EXPECT_TRUE(set(r, "background-color", "color-mix(in srgb, red, blue)"));
  // Alone in the longhand a color-mix() of plain colours resolves at once, although the shorthand
  // beside an image keeps it pending.
  EXPECT_EQ(r.background->color->kind, K::Color);
  EXPECT_FALSE(r.background->pending);
  expect_refused(r, "background-color", "bogus");

  SpecifiedValues s;
  // An unreadable entry is dropped and the rest is kept, so later entries move up: local, written
  // third, ends up second.
  EXPECT_TRUE(set(s, "background-attachment", "fixed, bogus, local"));
  EXPECT_EQ(*s.background->attachments,
            (std::vector<BackgroundAttachment>{BackgroundAttachment::Fixed, BackgroundAttachment::Local}));
  // Here inherit is taken without effect: the call succeeds and the two entries from before stay.
  EXPECT_TRUE(set(s, "background-attachment", "inherit"));
  EXPECT_EQ(s.background->attachments->size(), 2u);
  EXPECT_TRUE(set(s, "background-blend-mode", "multiply, bogus, screen"));
  EXPECT_EQ(*s.background->blend_modes, (std::vector<BlendMode>{BlendMode::Multiply, BlendMode::Screen}));
  EXPECT_TRUE(set(s, "background-blend-mode", "inherit"));
  EXPECT_EQ(s.background->blend_modes->size(), 2u);
  // Unlike inherit, initial does act on the blend modes and replaces the list with a single
  // Normal.
  EXPECT_TRUE(set(s, "background-blend-mode", "initial"));
  EXPECT_EQ(*s.background->blend_modes, (std::vector<BlendMode>{BlendMode::Normal}));
  // An unreadable image is reported as taken yet changes nothing, so the whole record is compared
  // with this copy instead of relying on the return value.
  const SpecifiedValues before = s;
  EXPECT_TRUE(set(s, "background-image", "bogus"));
  EXPECT_EQ(s, before);
  EXPECT_TRUE(set(s, "background-image", " var(--Img) "));
  EXPECT_EQ(s.background->pending, "var(--Img)");
  EXPECT_TRUE(set(s, "background-image", "url(b.png), none"));
  EXPECT_EQ(s.background->images->size(), 2u);
  EXPECT_EQ(std::get<image::Image>(*s.background->first_image).source, "b.png");
  EXPECT_TRUE(set(s, "background-position", "center, 10px 20px"));
  EXPECT_EQ(s.background->positions->size(), 2u);
  EXPECT_TRUE(set(s, "background-clip", "text"));
  // The value text is accepted by the handler but has no matching box, so the clip list stays
  // unset.
  EXPECT_FALSE(s.background->clips);
  EXPECT_TRUE(set(s, "background-size", "contain, 5px"));
  EXPECT_EQ(s.background->sizes->size(), 2u);
}

TEST(Mask, ShorthandAndLonghands) {
  auto [ok, r] = run({{"mask", "url(m.png) luminance subtract no-repeat center / contain content-box"}});
  EXPECT_TRUE(ok);
  const MaskSlots& m = *r.mask;
  // This flag says whether there is a mask to apply. It can be false while the lists hold entries,
  // so their size is no substitute for it.
  EXPECT_EQ(m.present, true);
  EXPECT_EQ((*m.modes)[0], MaskMode::Luminance);
  EXPECT_EQ((*m.composites)[0], MaskComposite::Subtract);
  EXPECT_EQ((*m.repeats)[0], (RepeatPair{RepeatStyle::NoRepeat, RepeatStyle::NoRepeat}));
  EXPECT_EQ((*m.positions)[0], (LayerPosition{kCenter, kCenter}));
  EXPECT_EQ((*m.sizes)[0].kind, BackgroundSize::Kind::Contain);
  EXPECT_EQ((*m.origins)[0], BackgroundBox::ContentBox);
  // The one box keyword sets both origin and clip, as in the background shorthand.
  EXPECT_EQ((*m.clips)[0], BackgroundBox::ContentBox);

  auto [two_ok, two] = run({{"-webkit-mask", "url(a.png), url(b.png) add padding-box"}});
  // A mask layer without a box keyword takes the border box as its origin, where a background
  // layer takes the padding box.
  EXPECT_EQ(*two.mask->origins, (std::vector<BackgroundBox>{BackgroundBox::BorderBox, BackgroundBox::PaddingBox}));

  SpecifiedValues initial;
  EXPECT_TRUE(set(initial, "mask", "initial"));
  // Resetting leaves a present flag of false and a list of one image, not an empty record. None
  // and inherit must give exactly the same slots.
  EXPECT_EQ(initial.mask->present, false);
  EXPECT_EQ(initial.mask->images->size(), 1u);
  for (const char* same : {"none", "inherit"}) {
    SpecifiedValues other;
    EXPECT_TRUE(set(other, "mask", same)) << same;
    EXPECT_EQ(other.mask, initial.mask) << same;
  }
  SpecifiedValues bad;
  // A refused mask shorthand is not a no-op: the call returns false, yet the record ends up in the
  // same state as after initial.
  EXPECT_FALSE(set(bad, "mask", "url(a.png) / b / c"));
  EXPECT_EQ(bad.mask, initial.mask);
  EXPECT_FALSE(set(bad, "mask", " "));
  auto [wk, webkit] = run({{"-webkit-mask", "url(a.png) source-out"}});
  // The composite names of the prefixed longhand are not read in the shorthand, even under its
  // prefixed name, so source-out leaves the default Add.
  EXPECT_EQ((*webkit.mask->composites)[0], MaskComposite::Add);

  SpecifiedValues l;
  EXPECT_TRUE(set(l, "mask-composite", "add, source-out, destination-in, XOR"));
  // Source-out and destination-in are dropped under the standard name, so four entries shrink to
  // two and XOR becomes Exclude.
  EXPECT_EQ(*l.mask->composites, (std::vector<MaskComposite>{MaskComposite::Add, MaskComposite::Exclude}));
  EXPECT_TRUE(set(l, "-webkit-mask-composite", "source-out, destination-out, destination-over, destination-in, bogus"));
  EXPECT_EQ(*l.mask->composites, (std::vector<MaskComposite>{MaskComposite::DestinationOut, MaskComposite::Subtract,
                                                             MaskComposite::Add, MaskComposite::Intersect}));
  EXPECT_TRUE(set(l, "mask-mode", "alpha, bogus, luminance"));
  EXPECT_EQ(*l.mask->modes, (std::vector<MaskMode>{MaskMode::Alpha, MaskMode::Luminance}));
  expect_refused(l, "mask-mode", "inherit");
  EXPECT_TRUE(set(l, "mask-image", "none"));
  EXPECT_EQ(l.mask->present, false);
  EXPECT_TRUE(set(l, "-webkit-mask-image", "none, url(a.png)"));
  // One real image anywhere in the list is enough to turn the mask on, even after a leading none.
  EXPECT_EQ(l.mask->present, true);
  // This must be a copy, since the next call changes the record that it is compared with.
  const MaskSlots lists = *l.mask;
  EXPECT_TRUE(set(l, "mask", "revert-layer"));
  // Here revert-layer clears the present flag and raises its own flag but leaves the image list,
  // unlike color, where the stored value is emptied.
  EXPECT_FALSE(l.mask->present);
  EXPECT_EQ(l.mask->images, lists.images);
  EXPECT_TRUE(l.revert_layer.test(RevertFlag::Mask));
}

TEST(BorderImage, GroupsAndReaders) {
  using W = BorderImageWidthValue;
  using O = BorderImageOutsetValue;
  using S = SliceValue;
  // Slashes part slice, width and outset in that order, so 30 is the slice, 10px the width and 5px
  // the outset. The repeat words come after them.
  auto [ok, r] = run({{"border-image", "url(a.png) 30 / 10px / 5px round stretch"}});
  EXPECT_TRUE(ok);
  const BorderImageGroup& g = *r.border_image;
  EXPECT_TRUE(g.reset);
  EXPECT_EQ(std::get<image::Image>(*g.source).source, "a.png");
  EXPECT_EQ((*g.slice)[0], (S{S::Kind::Number, 30}));
  EXPECT_EQ(g.fill, false);
  // Looking at a side other than the first shows that a single value is copied to all four.
  EXPECT_EQ((*g.width)[3], (W{W::Kind::Length, px(10), 0}));
  EXPECT_EQ((*g.outset)[1], (O{O::Kind::Length, px(5), 0}));
  EXPECT_EQ(*g.repeat, (BorderImageRepeatPair{BorderImageRepeat::Round, BorderImageRepeat::Stretch}));

  auto [fill_ok, fill] = run({{"border-image", "30% fill / auto"}});
  EXPECT_EQ((*fill.border_image->slice)[2], (S{S::Kind::Percent, 0.3f}));
  EXPECT_EQ(fill.border_image->fill, true);
  EXPECT_EQ((*fill.border_image->width)[0], W{});
  // Parts that are not written stay unset instead of being filled with defaults. The reset marker
  // is what tells that the shorthand covered them.
  EXPECT_FALSE(fill.border_image->source || fill.border_image->outset || fill.border_image->repeat);

  auto [none_ok, none] = run({{"border-image-width", "3"}, {"border-image", "none"}});
  EXPECT_TRUE(std::holds_alternative<image::None>(*none.border_image->source));
  // The width set before the shorthand is gone, so even none clears the whole group.
  EXPECT_FALSE(none.border_image->fill || none.border_image->width);

  auto [any_ok, any] = run({{"border-image", "stretch url(a.png) 10%"}});
  // The parts may come in another order, and one repeat word is stored for both axes.
  EXPECT_EQ(*any.border_image->repeat, (BorderImageRepeatPair{BorderImageRepeat::Stretch, BorderImageRepeat::Stretch}));
  EXPECT_EQ((*any.border_image->slice)[0], (S{S::Kind::Percent, 0.1f}));
  auto [w_ok, w] = run({{"border-image", "url(a.png) / 2"}});
  EXPECT_EQ((*w.border_image->width)[0], (W{W::Kind::Number, {}, 2}));
  // A width may follow the slash with no slice before it, and the slice then stays unset. The bare
  // 2 is a number, not a length.
  EXPECT_FALSE(w.border_image->slice);
  auto [o_ok, o] = run({{"border-image", "url(a.png) 30 / / 5px"}});
  // Nothing between the two slashes skips the width, so 5px is read as the outset.
  EXPECT_FALSE(o.border_image->width);
  EXPECT_TRUE(o.border_image->outset);
  auto [e_ok, empty] = run({{"border-image", ""}});
  EXPECT_TRUE(e_ok);
  EXPECT_EQ(*empty.border_image, (BorderImageGroup{true}));

  SpecifiedValues b;
  // Refused are too many values, a third slash, two sources, a background repeat word and a wide
  // keyword. The slash must also stand apart: "30/10px" fails although "30 / 10px" is read above.
  for (const char* bad : {"1 2 3 4 5", "url(a.png) / / / 1", "url(a.png) url(b.png)", "repeat-x", "inherit",
                          "30/10px", "none none"})
    expect_refused(b, "border-image", bad);

  // Two values mean top and bottom, then right and left, giving 10, 20, 10, 20. The word fill may
  // stand between them without disturbing the count.
  EXPECT_EQ(parse_border_image_slice("10 fill 20"),
            (BorderImageSlice{{S{S::Kind::Number, 10}, S{S::Kind::Number, 20}, S{S::Kind::Number, 10},
                               S{S::Kind::Number, 20}},
                              true}));
  // Exponents are allowed: 1e2% is 100%, stored as the fraction 1.
  EXPECT_EQ(parse_border_image_slice("1e2%")->sides[0], (S{S::Kind::Percent, 1}));
  // The word fill needs at least one number and may appear once. Negative values, units other than
  // the percent sign and nan are refused.
  for (const char* bad : {"fill", "fill fill 10", "-5", "5px", "nan"}) EXPECT_FALSE(parse_border_image_slice(bad)) << bad;
  auto widths = parse_border_image_width_value("auto 2 10px 5%");
  ASSERT_TRUE(widths);
  EXPECT_EQ((*widths)[0], W{});
  EXPECT_EQ((*widths)[1], (W{W::Kind::Number, {}, 2}));
  // A percentage width has the Length kind with a fraction inside, while a slice has a separate
  // Percent kind.
  EXPECT_EQ((*widths)[3], (W{W::Kind::Length, LengthValue::percent(0.05f), 0}));
  for (const char* bad : {"-1", "1 2 3 4 5", "-2px", ""}) EXPECT_FALSE(parse_border_image_width_value(bad)) << bad;
  auto outsets = parse_border_image_outset_value("1 10px");
  ASSERT_TRUE(outsets);
  // With two values the third side repeats the first and the fourth repeats the second.
  EXPECT_EQ((*outsets)[2], (O{O::Kind::Number, {}, 1}));
  EXPECT_EQ((*outsets)[3], (O{O::Kind::Length, px(10), 0}));
  // Outsets refuse percentages and auto, both of which the width reader accepts, so the two
  // readers cannot be swapped.
  for (const char* bad : {"10%", "auto", "-1em"}) EXPECT_FALSE(parse_border_image_outset_value(bad)) << bad;
  EXPECT_EQ(parse_border_image_repeat("round space"),
            (BorderImageRepeatPair{BorderImageRepeat::Round, BorderImageRepeat::Space}));
  EXPECT_FALSE(parse_border_image_repeat("round space round"));

  // The mask-border names write their own group; border resets border-image.
  auto [m_ok, m] = run({{"border-image-repeat", "round"}, {"mask-border-repeat", "space"}});
  EXPECT_EQ(*m.mask_border->repeat, (BorderImageRepeatPair{BorderImageRepeat::Space, BorderImageRepeat::Space}));
  EXPECT_EQ((*m.border_image->repeat)[0], BorderImageRepeat::Round);
  EXPECT_TRUE(set(m, "mask-border", "url(m.png) 10"));
  EXPECT_TRUE(m.mask_border->reset);
  // The mask-border shorthand resets its group as border-image does, so the repeat set before it
  // is cleared.
  EXPECT_FALSE(m.mask_border->repeat);
  EXPECT_TRUE(set(m, "border", "1px solid red"));
  EXPECT_EQ(*m.border_image, (BorderImageGroup{true}));
}

TEST(ImagePlacement, Handlers) {
  // Four separate properties land in one shared images record, so each must leave the fields of
  // the others alone.
  auto [ok, r] = run({{"object-fit", "cover"}, {"object-position", "right 10px bottom 20px"},
                      {"image-rendering", "crisp-edges"}, {"transform-box", "content-box"}});
  EXPECT_TRUE(ok);
  EXPECT_EQ(r.images->object_fit, ObjectFitValue(ObjectFit::Cover));
  EXPECT_EQ(r.images->object_position, ObjectPositionValue(LayerPosition{end(px(10)), end(px(20))}));
  // Crisp-edges has no value of its own and is stored as Pixelated.
  EXPECT_EQ(r.images->image_rendering, ImageRendering::Pixelated);
  EXPECT_EQ(r.images->transform_box, TransformBox::ContentBox);
  expect_refused(r, "image-rendering", "optimizeSpeed");
  expect_refused(r, "transform-box", "padding-box");
  expect_refused(r, "object-fit", "");
  expect_refused(r, "object-position", "bogus");
}

}  // namespace
