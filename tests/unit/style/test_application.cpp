// Applying declaration blocks: the fixed order of the steps, logical sides,
// colours, fonts and the cascade order of rules.
#include <algorithm>
#include <bit>

#include "css/properties/declaration_block.h"
#include "css/syntax/declarations.h"
#include "css/syntax/matcher.h"
#include "style/cascade/apply.h"
#include "style_test_support.h"

namespace {

using namespace style_test;

// Two rules match one element. The decoration colour is written as currentcolor by the first, and
// the second changes only the colour, so the decoration has to be recomputed after its own
// declaration is long done.
TEST(StyleApplication, LaterColourRecoloursAnEarlierCurrentColourDecoration) {
  const StyleContext ctx = context_from(
      ".a { text-decoration-color: currentcolor; color: blue }"
      ".a.b { color: red }");
  // Both selectors match, and .a.b is the more specific, so its block is applied after .a. The
  // colour goes from blue to red, and the decoration must go with it rather than stay at the blue
  // it had after the first block.
  const ComputedStyle s = style_of(ctx, element("p", {}, {"a", "b"}));
  EXPECT_EQ(s.color, (Rgb{1, 0, 0}));
  EXPECT_EQ(s.text_decoration_color, (Rgb{1, 0, 0}));
  // The flag has to outlive the recolouring: it is what tells a decoration that follows the colour
  // from one that was set to red outright.
  EXPECT_TRUE(s.text_decoration_color_is_current);
}

TEST(StyleApplication, LogicalSizeWinsInEitherOrderWithinOneBlock) {
  // The same two declarations in both orders give 20pt, so the logical size is not settled by
  // source order: it is applied after the physical one, even when width is written last.
  for (std::string_view block : {"width: 10pt; inline-size: 20pt", "inline-size: 20pt; width: 10pt"}) {
    const ComputedStyle s = style_of_attribute(block);
    EXPECT_DOUBLE_EQ(pt(s.box->width), 20) << block;
    // In horizontal writing the inline size reaches the width alone, so the height keeps its
    // initial auto.
    EXPECT_EQ(s.box->height.kind(), css::LengthKind::Auto);
  }
  // In a vertical writing mode the inline size is the height.
  const ComputedStyle v = style_of_attribute("writing-mode: vertical-rl; inline-size: 20pt");
  // The mapping needs the element's own new writing mode, so that mode has to be known before the
  // logical size is placed.
  EXPECT_DOUBLE_EQ(pt(v.box->height), 20);
  EXPECT_EQ(v.box->width.kind(), css::LengthKind::Auto);
}

// Each case pairs a writing mode and direction with the slot where inline-start lands. Under
// vertical-rl lines run downwards, so ltr starts at the top (0) and rtl at the bottom (2);
// sideways-lr runs upwards, so its ltr start is the bottom (2).
TEST(StyleApplication, LogicalMarginLandsOnThePhysicalSideOfTheWritingMode) {
  struct Case {
    std::string_view modes;
    size_t slot;  // top, right, bottom, left
  } cases[] = {
      {"writing-mode: vertical-rl; direction: rtl", 2},
      {"writing-mode: vertical-rl; direction: ltr", 0},
      {"direction: rtl", 1},
      {"", 3},
      {"writing-mode: sideways-lr", 2},
  };
  for (const Case& c : cases) {
    // margin-left is set as well, to 5pt. In the case with no modes both declarations name slot 3,
    // and 9 there shows the logical value replacing the physical one; in the others 9 turns up in
    // a slot that margin-left does not touch.
    const std::string block = std::string(c.modes) + "; margin-left: 5pt; margin-inline-start: 9pt";
    const ComputedStyle s = style_of_attribute(block);
    EXPECT_DOUBLE_EQ(pt(s.box->margin[c.slot]), 9) << block;
  }
}

// The first word of a logical corner names the block side, the second the inline side. For
// vertical-lr, start-end is block start (left) and inline end (bottom), hence bottom-left, 3. For
// vertical-rl with rtl, end-end is left and top, hence 0.
TEST(StyleApplication, LogicalCornersFollowWritingModeAndDirection) {
  struct Case {
    std::string_view block;
    size_t corner;  // top-left, top-right, bottom-right, bottom-left
  } cases[] = {
      {"writing-mode: vertical-lr; border-start-end-radius: 4pt", 3},
      {"direction: rtl; border-start-start-radius: 4pt", 1},
      {"writing-mode: vertical-rl; direction: rtl; border-end-end-radius: 4pt", 0},
      {"writing-mode: sideways-lr; border-end-start-radius: 4pt", 2},
  };
  for (const Case& c : cases) {
    const ComputedStyle s = style_of_attribute(c.block);
    EXPECT_DOUBLE_EQ(pt((*s.box->border_radius)[c.corner]), 4) << c.block;
    // The array holds eight radii: four corners, then the same four again for the other axis of
    // each corner. A single length must fill both, so corner 3 is checked at 3 and 7.
    EXPECT_DOUBLE_EQ(pt((*s.box->border_radius)[c.corner + 4]), 4) << c.block;
  }
}

// The parent weights sit on either side of the steps in the relative weight table: 549 goes up to
// 700 but 550 to 900, and 749 goes down to 400 but 750 to 700. A comparison that is off by one
// fails here.
TEST(StyleApplication, BolderAndLighterFollowTheParentWeight) {
  struct Case {
    uint16_t parent;
    std::string_view value;
    uint16_t expected;
  } cases[] = {{549, "bolder", 700}, {550, "bolder", 900}, {349, "bolder", 400},
               {749, "lighter", 400}, {750, "lighter", 700}, {549, "lighter", 100}};
  for (const Case& c : cases) {
    ComputedStyle parent = initial_computed_style();
    // The relative keyword is resolved against this parent value, and the result is stored as a
    // plain number.
    parent.font_weight = c.parent;
    const ComputedStyle s = style_of_attribute(std::string("font-weight: ") + std::string(c.value), &parent);
    EXPECT_EQ(s.font_weight, c.expected) << c.parent << " " << c.value;
  }
}

// The em is resolved after the font size although it is declared before it: 0.1 x 20pt = 2pt.
// Using the parent's 10pt would give 1.
TEST(StyleApplication, EmSpacingUsesTheElementsOwnNewFontSize) {
  ComputedStyle parent = initial_computed_style();
  parent.font_size = Pt::from_points(10);
  const ComputedStyle s = style_of_attribute("letter-spacing: 0.1em; font-size: 20pt", &parent);
  EXPECT_DOUBLE_EQ(pt(s.letter_spacing), 2);
}

// Flattening mixes with white by the alpha. Half black gives 0.5 x 0 + 0.5 x 1 = 0.5 in each
// channel; red at a quarter gives 1, 0.75, 0.75.
TEST(StyleApplication, ColoursFlattenOverWhiteButBordersKeepTheirAlpha) {
  const ComputedStyle s =
      style_of_attribute("color: rgba(0,0,0,0.5); border: 1pt solid rgba(0,0,0,0.5); background-color: rgba(255,0,0,.25)");
  EXPECT_EQ(s.color, (Rgb{0.5f, 0.5f, 0.5f}));
  // The border keeps its unmixed colour and carries the alpha in a separate field, so code that
  // reads the colour alone would draw it opaque.
  EXPECT_EQ(s.box->border_side_colors[0], (Rgb{0, 0, 0}));
  EXPECT_FLOAT_EQ(s.box->border_side_alphas[0], 0.5f);
  EXPECT_EQ(s.background, (Rgb{1, 0.75f, 0.75f}));
  // The background is held twice, flattened and as written with its alpha. Both forms have to be
  // updated together.
  EXPECT_EQ(s.background_color_raw, (Rgb{1, 0, 0}));
  EXPECT_FLOAT_EQ(s.background_alpha, 0.25f);
}

TEST(StyleApplication, KeywordAndValueEdgeCases) {
  // Opacity above 1 is clamped, not dropped as invalid; dropping it would give the same number
  // here, as the initial opacity is 1.
  EXPECT_FLOAT_EQ(style_of_attribute("opacity: 1.5").opacity, 1.0f);
  const ComputedStyle overflow = style_of_attribute("overflow-x: hidden; overflow-y: clip");
  // The combined overflow is derived from the two axes: hidden on x with clip on y reads as
  // Hidden.
  EXPECT_EQ(overflow.overflow, css::Overflow::Hidden);
  const ComputedStyle inline_clip = style_of_attribute("writing-mode: vertical-rl; overflow-inline: clip");
  // In vertical writing the inline axis is y, so overflow-inline lands in overflow_y. The combined
  // value becomes Clip too, although nothing was set for the x axis.
  EXPECT_EQ(inline_clip.overflow_y, css::Overflow::Clip);
  EXPECT_EQ(inline_clip.overflow, css::Overflow::Clip);
  const ComputedStyle columns = style_of_attribute("column-count: 3");
  EXPECT_EQ(columns.layout->column_count, 3u);
  // The count and its auto flag are separate fields, so setting a number must also clear the flag.
  EXPECT_FALSE(columns.layout->column_count_auto);
  const ComputedStyle rotate = style_of_attribute("rotate: 45deg");
  // The rotate property on its own adds one entry to the transform list, with no transform
  // declaration in the block.
  EXPECT_EQ(rotate.paint->transform.size(), 1u);
  const ComputedStyle insets = style_of_attribute("direction: rtl; inset-inline-start: 9pt; left: 5pt");
  // Under rtl the inline start is the right side, so the two insets do not compete: left keeps 5
  // and right gets 9.
  EXPECT_DOUBLE_EQ(pt(insets.box->inset_left), 5);
  EXPECT_DOUBLE_EQ(pt(insets.box->inset_right), 9);
}

TEST(StyleApplication, QuotesAndAttributesBuildTheContent) {
  // The title attribute exists and reads as T, while the missing one adds an empty string, so the
  // second text run is "b" + "" + "c".
  const StyleContext ctx = context_from("p { content: \"a\" attr(title) open-quote \"b\" attr(missing) \"c\" }");
  css::ElementInfo e = element("p");
  e.attributes.emplace("title", "T");
  const ComputedStyle s = style_of(ctx, e);
  ASSERT_TRUE(s.content->content_text);
  // The flat text has the quote already turned into a character. The item list below keeps it as
  // an item of its own, and neighbouring strings and attributes are joined on each side of it.
  EXPECT_EQ(*s.content->content_text, "aT\"bc");
  ASSERT_TRUE(s.content->content_items);
  ASSERT_EQ(s.content->content_items->size(), 3u);  // text, open-quote, text
  EXPECT_EQ((*s.content->content_items)[0].text, "aT");
  EXPECT_EQ((*s.content->content_items)[2].text, "bc");
}

TEST(StyleCascade, UnlayeredBeatsLayeredOfHigherSpecificityAndUserAgentLoses) {
  // With no ancestors given, "#x.y p.z" cannot match, so the layered rule comes in through p#x.y,
  // as specific as the user-agent one. The plain p rule still beats both: origin and layer are
  // compared before specificity.
  const StyleContext ctx = context_from(
      "@layer base { #x.y p.z, p#x.y { color: red } }"
      "p { color: green }",
      "p#x.y { color: blue; display: block }");
  const ComputedStyle s = style_of(ctx, element("p", "x", {"y"}));
  // The keyword green is 0, 128, 0 in bytes, hence the fraction.
  EXPECT_EQ(s.color, (Rgb{0, 128 / 255.0f, 0}));
}

TEST(StyleCascade, ImportantLowestLayerWinsOverLaterLayersAndUnlayered) {
  // For important declarations the layer order is reversed: a, declared first, beats b, and both
  // beat the unlayered rule. Specificity rises the other way, from p to p#x.y, so a sort that put
  // specificity first would give green.
  const StyleContext ctx = context_from(
      "@layer a, b;"
      "@layer a { p { color: red !important } }"
      "@layer b { p#x { color: blue !important } }"
      "p#x.y { color: green !important }");
  EXPECT_EQ(style_of(ctx, element("p", "x", {"y"})).color, (Rgb{1, 0, 0}));
}

TEST(StyleCascade, RevertDisplayTakesTheUserAgentValue) {
  const StyleContext ctx = context_from("div { display: revert } span { display: initial }", "div, span { display: block }");
  // revert falls back to the block set by the user-agent rule, while initial passes over that rule
  // and takes the property's own initial value, inline.
  EXPECT_EQ(style_of(ctx, element("div")).display, css::DisplayValue::Block);
  EXPECT_EQ(style_of(ctx, element("span")).display, css::DisplayValue::Inline);
}

TEST(StyleCascade, FontWeightFromAuthorFollowsTheLastRuleThatSetsIt) {
  // The user-agent rule sets the weight for both elements, so the flag depends on which origin set
  // it last, not on whether it was set.
  const StyleContext ctx = context_from("b.x { font-weight: 300 }", "b { font-weight: bold }");
  EXPECT_FALSE(style_of(ctx, element("b")).font_weight_from_author);
  EXPECT_TRUE(style_of(ctx, element("b", {}, {"x"})).font_weight_from_author);
  // The style attribute counts as an author source, though no author rule in the sheet matches
  // this element.
  EXPECT_TRUE(style_of(ctx, element("b"), "font-weight: 500").font_weight_from_author);
}

TEST(StyleCascade, StyleAttributeTooLongOrMalformedIsIgnored) {
  // The unclosed string makes the declaration list malformed, and the colour stays at its initial
  // value.
  EXPECT_EQ(style_of_attribute("margin-top: 2pt; color: \"red").color, (Rgb{}));
  std::string big = "color: red;";
  // The padding is spaces after a complete declaration, so nothing but the length differs between
  // the two sizes. One byte over the limit discards the attribute; exactly the limit is still
  // applied.
  big.resize(kMaxStyleAttributeBytes + 1, ' ');
  EXPECT_EQ(style_of_attribute(big).color, (Rgb{}));
  big.resize(kMaxStyleAttributeBytes);
  EXPECT_EQ(style_of_attribute(big).color, (Rgb{1, 0, 0}));
}

TEST(StyleCascade, RuleIndexCandidatesAreUniqueAndInSourceOrder) {
  // The element matches all five selectors but four candidates are expected: the empty #a rule
  // makes no entry in the list. The numbers are positions among the remaining rules, 0 for .b up
  // to 3 for the universal rule.
  const StyleContext ctx = context_from("#a {} .b { color: red } #a.b { color: red } p { color: red } * { color: red }");
  const std::vector<uint32_t> got = collect_rule_candidates(ctx.normal_index, element("p", "a", {"b"}));
  EXPECT_EQ(got, (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(collect_rule_candidates(ctx.normal_index, element("em")), (std::vector<uint32_t>{3}));
  // Rules keyed by an attribute reach only elements that carry it; many
  // candidates beside a short rule list come out the same way.
  const StyleContext attrs = context_from("[data-k] { color: red } * { margin: 0 } [lang|=en] { color: blue }");
  css::ElementInfo with = element("p");
  // An empty value still counts as carrying the attribute, so rule 0 is a candidate. The lang
  // rule, number 2, is not, as the element has no lang.
  with.attributes["data-k"] = "";
  EXPECT_EQ(collect_rule_candidates(attrs.normal_index, with), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(collect_rule_candidates(attrs.normal_index, element("p")), (std::vector<uint32_t>{1}));
  EXPECT_EQ(style_of(attrs, with).color, (Rgb{1, 0, 0}));
  std::string many;
  // The class numbers repeat every 7 rules, so c3 takes i = 3, 10, ... 297 and c5 takes 5, 12, ...
  // 299, which is 43 rules each.
  for (int i = 0; i < 300; ++i) many += ".c" + std::to_string(i % 7) + " { margin: 0 } ";
  const StyleContext dense = context_from(many);
  // c3 is listed twice on the element, so its rules are reached twice and must be merged into one
  // candidate each.
  const std::vector<uint32_t> all = collect_rule_candidates(dense.normal_index, element("p", {}, {"c3", "c5", "c3"}));
  ASSERT_FALSE(all.empty());
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.size(), 86u);  // 43 rules for each of the two classes
}

TEST(StyleCascade, NameFilterNeverRejectsAMatchingSelector) {
  // Chain: section#main.wide[data-k] > div.card > (a preceding sibling ul.nav, then) p.note.
  std::vector<css::ElementInfo> chain{element("section", "main", {"wide"}), element("div", {}, {"card"})};
  chain[0].attributes["data-k"] = "v";
  css::ElementInfo subject = element("p", {}, {"note"});
  // The sibling is held outside the ancestor chain. A filter that looked for its names among the
  // ancestors would wrongly reject the sibling selectors below.
  subject.preceding_siblings.nearest = std::make_shared<css::ElementInfo>(element("ul", {}, {"nav"}));
  struct Case {
    const char* selector;
    bool matches;
  } cases[] = {
      {"p.note", true},
      {"section p", true},
      {"#main > .card > p", true},
      {".wide .card .note", true},
      {"ul.nav + p", true},  // a sibling's names are not required among the ancestors
      {".card > ul.nav ~ .note", true},
      {"section.wide div p.note", true},
      {"* > p", true},
      {"[data-k] > div > p", true},
      {"[data-x] p", false},
      {"p[title]", false},
      {"article p", false},
      {".missing > p", false},
      {"p.other", false},
      {"#main.narrow p", false},
      // Every name present, in the wrong places: only the order or the
      // combinator fails, which the name signatures must leave to the matcher.
      {"div section p", false},
      {"section > p", false},
      {".card > div p", false},
      {"section[data-k] > .card > p", true},
      // One-name subjects, which candidacy alone proves.
      {".note", true},
      {"p", true},
      {"div > .note", true},
      {"section > .note", false},
      {"ul ~ p", true},
      {"ol ~ p", false},
  };
  // The filter is built once for this subject and its chain and then used for every selector,
  // since it depends on the element and not on the rules.
  AncestorFilter filter;
  filter.build(subject, chain);
  ASSERT_EQ(filter.ancestor_signatures().size(), chain.size());
  for (const Case& c : cases) {
    // Each selector gets a sheet of its own, so its rule is number 0 and its compounds start at 0
    // in the index's signature array. That is why k can index both lists below.
    const StyleContext ctx = context_from(std::string(c.selector) + " { color: red }");
    ASSERT_EQ(ctx.normal_rules().size(), 1u) << c.selector;
    const css::CssSelector& selector = *ctx.normal_rules()[0].selector;
    const bool matched = css::match_selector(selector, subject, chain, css::PseudoTarget::Element);
    EXPECT_EQ(matched, c.matches) << c.selector;
    // The name signatures change no answer.
    const RuleIndex& index = ctx.normal_index;
    ASSERT_EQ(index.compound_signatures.size(), selector.compounds.size()) << c.selector;
    for (size_t k = 0; k < selector.compounds.size(); ++k)
      EXPECT_EQ(index.compound_signatures[k], compound_name_signature(selector.compounds[k])) << c.selector;
    for (size_t i = 0; i < chain.size(); ++i)
      EXPECT_EQ(filter.ancestor_signatures()[i], element_name_signature(chain[i])) << c.selector;
    // The hints hold the selector's signatures and the ancestors' signatures. They may speed up a
    // rejection, but the answer must equal that of the call without them.
    const css::SelectorHints hints{index.compound_signatures, filter.ancestor_signatures()};
    EXPECT_EQ(css::match_selector(selector, subject, chain, css::PseudoTarget::Element, &hints), c.matches)
        << c.selector;
    // The check runs one way. The filter may let a selector through that then fails, as "div
    // section p" does on order alone, but rejecting one that matches would lose a rule.
    if (matched) {
      EXPECT_TRUE(filter.may_match(ctx.normal_index.filter_keys[0])) << c.selector;
    }
    // The computed style agrees with the matcher.
    const ComputedStyle parent = initial_computed_style();
    const ComputedStyle s = compute_element_style(ctx, subject, parent, {}, chain);
    // The parent's colour is not red, so red can come only from the rule under test.
    EXPECT_EQ(s.color == (Rgb{1, 0, 0}), c.matches) << c.selector;
  }
  // Names the element and its ancestors lack are rejected before matching.
  const StyleContext missing = context_from(".missing > p { color: red } p.other { color: red }");
  EXPECT_FALSE(filter.may_match(missing.normal_index.filter_keys[0]));
  EXPECT_FALSE(filter.may_match(missing.normal_index.filter_keys[1]));
}

// A one-name subject is proved by candidacy, but the rule's container and
// scope conditions still decide.
TEST(StyleCascade, OneNameSubjectsKeepTheirContainerAndScopeConditions) {
  const ComputedStyle parent = initial_computed_style();
  struct Case {
    const char* sheet;
    bool red;
  } cases[] = {
      {"p { color: red }", true},
      {"@scope (.other) { p { color: red } }", false},
      {"@scope (div) { p { color: red } }", true},
      {"@container (min-width: 1px) { p { color: red } }", false},
  };
  // The single div is the scope root for the third case, and nothing in the chain has the class
  // that the second one asks for. No container is passed in, so the container condition fails.
  const std::vector<css::ElementInfo> chain{element("div")};
  for (const Case& c : cases) {
    const StyleContext ctx = context_from(c.sheet);
    const ComputedStyle s = compute_element_style(ctx, element("p"), parent, {}, chain);
    EXPECT_EQ(s.color == (Rgb{1, 0, 0}), c.red) << c.sheet;
  }
}

// A rule with normal and important declarations makes an entry in each
// list; the important entry takes its normal twin's match result, which must
// be the twin of its own selector, not of another in the same list, and
// never of an entry under other conditions.
TEST(StyleCascade, ImportantEntriesMatchLikeTheirNormalTwins) {
  const StyleContext ctx = context_from(
      ".x > p, em { color: red !important; margin-top: 1pt } "
      "@scope (.s) { em { color: blue !important; margin-top: 2pt } } "
      "p { margin-bottom: 0 } :not(.x) > p { margin-left: 0 }");
  // The twin list runs parallel to the important rules: entry i holds the position of the matching
  // normal entry, or UINT32_MAX where there is none.
  ASSERT_EQ(ctx.important_index.normal_twin.size(), ctx.important_rules().size());
  size_t twins = 0;
  for (size_t i = 0; i < ctx.important_rules().size(); ++i) {
    const uint32_t n = ctx.important_index.normal_twin[i];
    if (n == UINT32_MAX) continue;
    ++twins;
    // Text and source order are both compared, since the two em selectors read alike and differ in
    // the rule they come from.
    EXPECT_EQ(ctx.normal_rules()[n].selector_text.view(), ctx.important_rules()[i].selector_text.view());
    EXPECT_EQ(ctx.normal_rules()[n].source_order, ctx.important_rules()[i].source_order);
  }
  // Without this the loop could pass by skipping every entry.
  EXPECT_GE(twins, 2u);
  const ComputedStyle parent = initial_computed_style();
  struct Case {
    css::ElementInfo subject;
    std::vector<css::ElementInfo> chain;
    Rgb color;
    double margin_top;
  } cases[] = {
      {element("p"), {element("div", {}, {"x"})}, Rgb{1, 0, 0}, 1},
      {element("p"), {element("div", {}, {"y"})}, Rgb{}, 0},
      {element("em"), {element("div")}, Rgb{1, 0, 0}, 1},
      {element("em"), {element("div", {}, {"s"})}, Rgb{0, 0, 1}, 2},
      {element("span"), {element("div", {}, {"x"})}, Rgb{}, 0},
  };
  // For the em under .s both em rules match with equal specificity, and the scoped one comes
  // later, so it gives blue and 2pt. A twin taken from the unscoped em would colour the em under a
  // plain div blue as well.
  for (const Case& c : cases) {
    const ComputedStyle s = compute_element_style(ctx, c.subject, parent, {}, c.chain);
    EXPECT_EQ(s.color, c.color) << c.subject.tag;
    EXPECT_DOUBLE_EQ(pt(s.box->margin[0]), c.margin_top) << c.subject.tag;
  }
}

TEST(StyleCascade, PrecomputedCascadeOrderEqualsTheStableSort) {
  // Layer b is opened before a and reopened later, so its rules are scattered through the source
  // but share one place in the order. Selector lists add entries that come from the same rule.
  const StyleContext ctx = context_from(
      "@layer b { p, .x { color: red } } p.x { color: blue } @layer a { #i { color: green } } p { color: black } "
      ".x, p { margin: 0 } @layer b { #i.x { color: red } } p { color: pink !important; margin: 0 !important } "
      "@layer a { p, .x { color: teal !important } } @layer b { .x { color: olive !important } }",
      "p { color: gray } .x { margin: 1pt }");
  for (const auto* list : {&ctx.normal_rules(), &ctx.important_rules()}) {
    const RuleIndex& index = list == &ctx.normal_rules() ? ctx.normal_index : ctx.important_index;
    std::vector<const StyleRule*> all;
    for (const StyleRule& r : *list) all.push_back(&r);
    // The reference is a sort of pointers into the context's own list. Normal and important rules
    // need different sorts, as layers and origins count in reverse for important ones.
    if (list == &ctx.normal_rules()) css::cascade_sort(all, ctx.order_context());
    else css::cascade_sort_important(all, ctx.order_context());
    ASSERT_GE(all.size(), 3u);
    ASSERT_EQ(index.cascade_order.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) {
      // Addresses are compared, not contents, so two entries that tie in the sort must also keep
      // their order.
      EXPECT_EQ(&(*list)[index.cascade_order[i]], all[i]) << i;
      // The rank is the inverse of the order: if cascade_order[2] is 5, cascade_rank[5] is 2. A
      // change to one has to be made in the other.
      EXPECT_EQ(index.cascade_rank[index.cascade_order[i]], i);
    }
  }
}

TEST(StyleCascade, AllUnsetKeepsCustomPropertiesAndDirection) {
  ComputedStyle parent = initial_computed_style();
  parent.color = Rgb{0, 0, 1};
  const ComputedStyle s =
      style_of_attribute("--k: 3px; direction: rtl; margin-top: 5pt; color: red; all: unset", &parent);
  // unset takes the parent's value for an inherited property such as colour, giving blue, and the
  // initial value for margin, giving 0. Direction and custom properties are exempt from all.
  EXPECT_EQ(s.color, (Rgb{0, 0, 1}));
  EXPECT_DOUBLE_EQ(pt(s.box->margin[0]), 0);
  EXPECT_EQ(s.direction, 1);
  EXPECT_TRUE(s.custom->custom_lengths.count("--k"));
}

TEST(StyleCascade, LineHeightFactorBecomesPointsAndRootSizesFollowTheRoot) {
  ComputedStyle parent = initial_computed_style();
  parent.font_size = Pt::from_points(10);
  // A percentage is resolved at once, 1.5 x 10pt = 15pt, and kept as a length. A bare number stays
  // a number, so that it can be applied to another font size later.
  const ComputedStyle factor = style_of_attribute("line-height: 150%", &parent);
  EXPECT_EQ(factor.line_height.kind, css::LineHeightKind::Absolute);
  EXPECT_DOUBLE_EQ(pt(factor.line_height.absolute), 15);
  EXPECT_EQ(style_of_attribute("line-height: 2", &parent).line_height.kind, css::LineHeightKind::Number);
  const StyleContext ctx = context_from("html { font-size: 20pt }");
  css::ElementInfo root = element("html");
  root.root = true;
  const ComputedStyle r = style_of(ctx, root);
  EXPECT_DOUBLE_EQ(pt(r.root_font_size), 20);
  // The root line height follows the root's new font size: 1.2 x 20pt = 24pt. The initial style
  // has the same ratio, 14.4pt.
  EXPECT_DOUBLE_EQ(pt(r.root_line_height), 24);
}

TEST(StyleRecord, CopiesShareTheirGroupsUntilOneSideWrites) {
  ComputedStyle a = style_of_attribute("margin: 3pt; --x: red; background-image: url(a.png)");
  ComputedStyle b = a;
  EXPECT_TRUE(b.box.shares_with(a.box));
  EXPECT_TRUE(b.custom.shares_with(a.custom));
  // edit() gives b its own copy of the box group before writing. The other groups stay shared, so
  // a write costs one group and not the whole record.
  b.box.edit().margin[0] = css::LengthValue::absolute(Pt::from_points(7));
  EXPECT_FALSE(b.box.shares_with(a.box));
  EXPECT_DOUBLE_EQ(pt(a.box->margin[0]), 3);
  EXPECT_TRUE(b.paint.shares_with(a.paint));
}

TEST(StyleRecord, InitialAndStartingStyles) {
  const ComputedStyle i = initial_computed_style();
  EXPECT_EQ(*i.font_name, "Helvetica");
  EXPECT_DOUBLE_EQ(pt(i.root_line_height), 14.4);
  EXPECT_DOUBLE_EQ(pt(i.box->outline_width), 1.5);
  EXPECT_EQ(i.layout->align_items, css::AlignItems::Stretch);
  EXPECT_EQ(kComputedStyleKeys.front(), "display");
  EXPECT_EQ(kComputedStyleKeys.back(), "widows");
  // The parent mixes properties that pass to a child with ones that do not, so that the child
  // shows which were carried over and which were reset.
  ComputedStyle parent = style_of_attribute("text-decoration: underline; text-decoration-color: red; vertical-align: super; color: blue; margin: 4pt");
  const ComputedStyle child = start_element_style(parent);
  EXPECT_TRUE(child.text_decoration_flag);
  EXPECT_EQ(child.text_decoration_color, (Rgb{1, 0, 0}));
  // The parent's alignment is kept in a field of its own, while the child's own alignment goes
  // back to baseline.
  EXPECT_EQ(child.parent_vertical_align.keyword, css::VerticalAlignKeyword::Super);
  EXPECT_EQ(child.vertical_align.keyword, css::VerticalAlignKeyword::Baseline);
  EXPECT_DOUBLE_EQ(pt(child.box->margin[0]), 0);
  // With no decoration colour set, the child's follows the inherited colour and keeps the flag, so
  // a later colour on the child still moves it.
  const ComputedStyle plain = start_element_style(style_of_attribute("color: blue"));
  EXPECT_EQ(plain.text_decoration_color, (Rgb{0, 0, 1}));
  EXPECT_TRUE(plain.text_decoration_color_is_current);
}

// A block skips the steps its mask leaves out: the style must be the one
// that running every step gives. Each block is applied after each state
// block (colour followers, transforms, custom properties, borders and a
// revert of colour set up beforehand), so the steps that always run meet a
// style that earlier blocks have changed.
TEST(StyleApplication, StepMaskGivesTheSameStyleAsEveryStep) {
  // Only the normal half of the compiled block is returned; important declarations in these texts
  // would be lost.
  auto compiled = [](std::string_view text) {
    auto parsed = css::parse_declaration_list(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return css::compile_declaration_block(*parsed, Pt::from_points(612), Pt::from_points(792)).normal;
  };
  const char* states[] = {
      "",
      "text-decoration-color: currentcolor; text-emphasis-color: currentcolor; color: red",
      "translate: 10px 5px; rotate: 30deg; transform: scale(2)",
      "--x: 4px; --c: rgb(1, 2, 3); border: 1px solid currentcolor; orphans: 0",
      "--x: 4px; margin-left: var(--x); border-top-width: var(--x); font: var(--f, 12px serif)",
  };
  // One family a block where the grammar allows, so that a step missing
  // from a family's mask shows.
  const char* blocks[] = {
      "color: blue; --x: 9px",
      "--x: 9px",
      "color: green",
      "font-size: 20px",
      "font-weight: bold",
      "text-transform: uppercase",
      "white-space: pre",
      "letter-spacing: 1em",
      "text-align: center",
      "background: url(a.png) red",
      "mask-image: url(m.png)",
      "mask-border-source: url(m.png)",
      "translate: 1px",
      "transform-box: view-box",
      "text-decoration: underline",
      "text-overflow: ellipsis",
      "display: flex",
      "border-collapse: collapse",
      "content: 'x' counter(c)",
      "counter-reset: c 2",
      "list-style-type: square",
      "string-set: title content()",
      "break-before: page",
      "orphans: 0",
      "box-decoration-break: clone",
      "direction: rtl",
      "writing-mode: vertical-rl",
      "margin: 1px 2px",
      "padding-inline-start: 3px",
      "width: 10px",
      "border-left: 2px dashed currentcolor",
      "border-top-color: var(--c)",
      "outline: 1px solid red",
      "border-radius: 3px",
      "border-image-source: url(b.png)",
      "box-shadow: 1px 1px red",
      "filter: blur(2px)",
      "opacity: 0.5",
      "gap: 4px",
      "inset: 1px",
      "inset-inline-start: 2px",
      "flex-grow: 2",
      "grid-template-columns: 1fr 2fr",
      "column-count: 2",
      "object-fit: cover",
      "margin-top: var(--x)",
      "border: var(--x) solid red",
  };
  const ComputedStyle parent = initial_computed_style();
  ApplyInputs in;
  in.parent = &parent;
  for (const char* state : states) {
    ComputedStyle start = start_element_style(parent);
    // The state goes through the same entry point with no mask argument, and the result is then
    // copied for each block, so the blocks do not build on one another.
    apply_cascaded_declarations(start, compiled(state), in);
    for (const char* block : blocks) {
      const css::SpecifiedValues record = compiled(block);
      ComputedStyle masked = start, full = start;
      apply_cascaded_declarations(masked, record, in, apply_step_mask(record));
      apply_cascaded_declarations(full, record, in, kAllApplySteps);
      EXPECT_TRUE(masked == full) << state << " | " << block;
      // A mask holding every step would make the comparison above pass without testing anything,
      // so each block must leave out at least one.
      EXPECT_NE(apply_step_mask(record), kAllApplySteps);
    }
  }
  // A block of colour and a custom property runs few steps.
  const ApplyStepMask few = apply_step_mask(compiled("color: blue; --x: 9px"));
  // Each set bit is one step to run, so this bounds the work for such a small block at two steps
  // beyond those that run regardless of the mask.
  EXPECT_LE(std::popcount(few), 2);
}

}  // namespace
