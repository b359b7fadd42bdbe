// Custom properties, registrations, var() references and pending values.
#include <chrono>
#include <string>
#include <thread>

#include "style/computed/custom_properties.h"
#include "style/cascade/pending.h"
#include "style_test_support.h"

namespace {

using namespace style_test;

// Each value is filed twice: under the map of the type it parses as, and as raw text. Lengths come
// back in points at 0.75pt to the px, so " 10px " reads 7.5 and is trimmed to "10px" in the raw
// map; a bare number counts as px, so "2" gives 1.5.
TEST(CustomProperties, StoresTheTypedFormAndTheRawText) {
  ComputedStyle s = initial_computed_style();
  set_custom_property(s, "--len", " 10px ");
  set_custom_property(s, "--num", "2");
  set_custom_property(s, "--half", "rgba(255, 0, 0, 0.5)");
  set_custom_property(s, "--triple", "255, 128, 0");
  set_custom_property(s, "--ref", "Var(--Y)");
  set_custom_property(s, "--fam", "Georgia, serif");
  const CustomMaps& m = *s.custom;
  EXPECT_EQ(m.custom_raw_values.at("--len"), "10px");
  EXPECT_DOUBLE_EQ(pt(m.custom_lengths.at("--len")), 7.5);
  EXPECT_DOUBLE_EQ(pt(m.custom_lengths.at("--num")), 1.5);
  // A translucent colour is stored already blended over white: green is 0 * 0.5 + 1 * 0.5 = 0.5,
  // and red stays 1. The alpha is kept in a map of its own.
  EXPECT_EQ(m.custom_colors.at("--half"), (Rgb{1, 0.5f, 0.5f}));
  EXPECT_FLOAT_EQ(m.custom_color_alphas.at("--half"), 0.5f);
  EXPECT_EQ(m.custom_colors.at("--triple"), (Rgb{1, 128 / 255.0f, 0}));
  // The typed text is lower case, while the raw map keeps the spelling of the declaration.
  EXPECT_EQ(m.custom_texts.at("--ref"), "var(--y)");
  EXPECT_EQ(m.custom_raw_values.at("--ref"), "Var(--Y)");
  EXPECT_TRUE(m.custom_font_families.count("--fam"));
  // Setting a name again has to take away the typed entry of the earlier value; otherwise a length
  // lookup would still find 10px for a property that is now a colour.
  set_custom_property(s, "--len", "red");
  EXPECT_FALSE(s.custom->custom_lengths.count("--len"));
  EXPECT_TRUE(s.custom->custom_colors.count("--len"));
  // A value of nothing but spaces removes the name: the raw text and the colour from the step
  // before are both gone.
  set_custom_property(s, "--len", "   ");
  EXPECT_FALSE(s.custom->custom_raw_values.count("--len"));
  EXPECT_FALSE(s.custom->custom_colors.count("--len"));
}

// Each row checks one value against one registered syntax. A unitless 0 passes as a length but not
// as a percentage, and calc() passes only if it stays within the one type. Integers end at
// 2147483647 and take a sign but no decimal point. For `<length>`, a CSS-wide keyword passes in
// any case and with spaces around it, and so does a var() reference, whose type is not known yet.
TEST(CustomProperties, RegisteredSyntaxChecks) {
  struct Case {
    std::string_view syntax, value;
    bool valid;
  } cases[] = {
      {"<length>", "10px", true},          {"<length>", "0", true},
      {"<length>", "calc(10px + 1em)", true}, {"<length>", "50%", false},
      {"<length>", "calc(10px + 5%)", false}, {"<percentage>", "50%", true},
      {"<percentage>", "calc(20%)", true},  {"<percentage>", "calc(10% + 1px)", false},
      {"<percentage>", "0", false},         {"<integer>", "+7", true},
      {"<integer>", "2147483647", true},    {"<integer>", "2147483648", false},
      {"<integer>", "1.0", false},          {"<integer>", "+", false},
      {"<number>", "1e3", true},            {"<number>", "INF", true},
      {"<number>", "1px", false},           {"<color> | <length>", "red", true},
      {"<color> | <length>", "3pt", true},  {"<color> | <length>", "solid", false},
      {"solid | <length>", "solid", false}, {"solid | <custom-ident>", "anything", true},
      {"'<length>+'", "4px", true},         {"'<length>+'", "4px 5px", false},
      {"<length>", " INITIAL ", true},      {"<length>", "var(--x)", true},
  };
  for (const Case& c : cases) EXPECT_EQ(registered_value_valid(c.syntax, c.value), c.valid) << c.syntax << " " << c.value;
}

TEST(CustomProperties, RejectedRegisteredValueTakesTheInitialValue) {
  // "red" is no length, so the registration's 2px takes its place in both the typed map (2 * 0.75
  // = 1.5pt) and the raw one.
  const StyleContext with = context_from(
      "@property --gap { syntax: \"<length>\"; inherits: false; initial-value: 2px }"
      "p { --gap: red }");
  const ComputedStyle s = style_of(with, element("p"));
  EXPECT_DOUBLE_EQ(pt(s.custom->custom_lengths.at("--gap")), 1.5);
  EXPECT_EQ(s.custom->custom_raw_values.at("--gap"), "2px");
  // With no initial value to fall back on, the rejected declaration leaves no entry at all. The
  // parent has a valid 4px and the registration inherits, so the checks below also show that the
  // inherited entry does not stay.
  const StyleContext without = context_from(
      "@property --gap { syntax: \"<length>\"; inherits: true }"
      "p { --gap: red }");
  ComputedStyle parent = initial_computed_style();
  set_custom_property(parent, "--gap", "4px");
  const ComputedStyle t = style_of(without, element("p"), {}, &parent);
  EXPECT_FALSE(t.custom->custom_raw_values.count("--gap"));
  EXPECT_FALSE(t.custom->custom_lengths.count("--gap"));
}

// A reference is recognised only if the call is the whole text apart from outer spaces, so
// "var(--a)px" gives nothing. The name comes back in lower case. Everything after the first comma
// is one fallback, further commas included, with the space after each comma dropped; an empty
// fallback compares equal to none.
TEST(VarReferences, ParseWholeTextCalls) {
  struct Case {
    std::string_view text;
    std::optional<VarReference> expected;
  } cases[] = {
      {"var(--Main-Color)", VarReference{"--main-color", {}}},
      {"var(--a, 1px, 2px)", VarReference{"--a", "1px,2px"}},
      {"var(--a,)", VarReference{"--a", {}}},
      {"  var(--a)  ", VarReference{"--a", {}}},
      {"var()", std::nullopt},
      {"var( , x)", std::nullopt},
      {"var(--a)px", std::nullopt},
      {"var(-a)", std::nullopt},
      {"var(a)", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_var_reference(c.text), c.expected) << c.text;
}

TEST(PendingValues, ColoursLengthsAndFallbacksResolve) {
  // Custom properties and their users sit in one block here, so the references wait as pending
  // texts until the block's properties are known. `--missing` is undefined and its fallback of 4pt
  // is used; `--undefined` has no fallback, so max-width keeps its Auto.
  const ComputedStyle s = style_of_attribute(
      "--c: rgba(255,0,0,0.5); --w: 3pt; --o: initial;"
      "color: var(--c); width: var(--w); height: var(--missing, 4pt); outline-offset: var(--o);"
      "max-width: var(--undefined)");
  EXPECT_EQ(s.color, (Rgb{1, 0.5f, 0.5f}));
  EXPECT_DOUBLE_EQ(pt(s.box->width), 3);
  EXPECT_DOUBLE_EQ(pt(s.box->height), 4);
  EXPECT_DOUBLE_EQ(pt(s.box->outline_offset), 0);
  EXPECT_EQ(s.box->max_width.kind(), css::LengthKind::Auto);
  // Resolving uses up the pending texts, including the one for max-width that came to nothing.
  EXPECT_EQ(*s.pending, PendingTexts{});
}

// A cycle must end as unresolved instead of recursing without end, and a fallback on the outer
// reference still rescues it: `var(--a, 2pt)` yields a length although `--a` leads back to itself.
TEST(PendingValues, CyclesAndDeepChainsAreUnresolved) {
  ComputedStyle s = initial_computed_style();
  set_custom_property(s, "--a", "var(--b)");
  set_custom_property(s, "--b", "var(--a)");
  VarBudget budget;
  EXPECT_FALSE(resolve_length_text(s, "var(--a)", budget));
  EXPECT_TRUE(resolve_length_text(s, "var(--a, 2pt)", budget));
  EXPECT_FALSE(resolve_color_text(s, "var(--a)", 0, budget));
  ComputedStyle chain = initial_computed_style();
  // The chain runs from --a1 to --a14, which holds the value. Starting at --a1 takes 14 lookups
  // and is refused, starting at --a10 takes 5 and succeeds, so the depth limit lies between the
  // two. The budget is the one used above, so the last success also shows that the earlier calls
  // did not drain it.
  for (int i = 1; i < 14; ++i)
    set_custom_property(chain, "--a" + std::to_string(i), "var(--a" + std::to_string(i + 1) + ")");
  set_custom_property(chain, "--a14", "0.5");
  EXPECT_FALSE(substitute_var_recursive(chain, "var(--a1)", 0, budget));
  EXPECT_TRUE(substitute_var_recursive(chain, "var(--a10)", 0, budget));
}

TEST(PendingValues, ExponentialFanOutStopsAtTheBounds) {
  // Each level doubles the text: 2^12 copies of a 1000-byte value.
  ComputedStyle s = initial_computed_style();
  set_custom_property(s, "--l12", std::string(1000, 'x'));
  for (int i = 0; i < 12; ++i)
    set_custom_property(s, "--l" + std::to_string(i),
                        "var(--l" + std::to_string(i + 1) + ") var(--l" + std::to_string(i + 1) + ")");
  const auto start = std::chrono::steady_clock::now();
  VarBudget budget;
  // Written out in full, the text would be 4096 * 1000 bytes, about 4 MB, so the call has to give
  // up instead of building it.
  EXPECT_FALSE(substitute_vars_in_text(s, "var(--l0)", 0, budget));
  // Ten references a level: the substitutions per element run out.
  ComputedStyle wide = initial_computed_style();
  set_custom_property(wide, "--w10", "1");
  for (int i = 0; i < 10; ++i) {
    std::string v;
    // Ten references on each of ten levels would make 10^10 copies of "1". The values stay short,
    // so the check on `substitutions_left` below pins the count of substitutions as the bound that
    // stops this one.
    for (int k = 0; k < 10; ++k) v += "var(--w" + std::to_string(i + 1) + ") ";
    set_custom_property(wide, "--w" + std::to_string(i), v);
  }
  VarBudget fresh;
  EXPECT_FALSE(substitute_vars_in_text(wide, "var(--w0)", 0, fresh));
  EXPECT_EQ(fresh.substitutions_left, 0u);
  // The same doubling through a whole element's style: `--z` is never set, so `--x` cannot resolve
  // and the colour stays at its default.
  const ComputedStyle element = style_of_attribute(std::string("--x: ") + "var(--y) var(--y); --y: var(--z) var(--z); color: var(--x)");
  EXPECT_EQ(element.color, (Rgb{}));
  // The clock covers all three cases above. The limit is wide enough for a slow machine, while an
  // unbounded expansion would overrun it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(PendingValues, NanOpacityIsUnresolved) {
  // NaN fails every ordered comparison, so a plain range clamp could let it through; the
  // declaration must instead leave opacity at its initial 1.
  const ComputedStyle s = style_of_attribute("--o: nan; opacity: var(--o)");
  EXPECT_FLOAT_EQ(s.opacity, 1.0f);
  // A bare number is stored as px on the 1/1000 pt grid: 0.25px is 0.188pt, read back as 0.188 / 0.75.
  EXPECT_FLOAT_EQ(style_of_attribute("--h: 0.25; opacity: var(--h)").opacity, 0.188f / 0.75f);
  // 0.5px is 0.375pt, which lies exactly on the grid, so this one comes back without rounding.
  EXPECT_FLOAT_EQ(style_of_attribute("--h: 0.5; opacity: var(--h)").opacity, 0.5f);
}

TEST(PendingValues, BackgroundTextResolvesLayersAndColour) {
  // One shorthand text supplies both the colour, through the reference, and an image layer, so it
  // can only be split into its parts after substitution.
  const ComputedStyle s = style_of_attribute("--c: red; background: var(--c) url(a.png)");
  EXPECT_EQ(s.background, (Rgb{1, 0, 0}));
  ASSERT_EQ(s.paint->background_images.size(), 1u);
  EXPECT_TRUE(s.paint->background_paint.has_value());
  // A declared custom colour is kept flattened over white.
  const ComputedStyle only_colour = style_of_attribute("--c: rgba(0,0,255,0.5); background-color: var(--c)");
  EXPECT_EQ(only_colour.background, (Rgb{0.5f, 0.5f, 1}));
  // A resolved colour with alpha 0 leaves no background colour.
  const ComputedStyle transparent = style_of_attribute("background: var(--none, transparent)");
  EXPECT_EQ(transparent.background, std::nullopt);
  EXPECT_FLOAT_EQ(transparent.background_alpha, 0.0f);
}

TEST(PendingValues, LaterValuesClearEarlierPendingTexts) {
  // `p.x` is more specific and so applies after `p`. Each of its plain values has to clear the
  // pending text that `p` left for the same property, or the red of `--c` would be resolved at the
  // end and overwrite it.
  const StyleContext ctx = context_from(
      "p { --c: red; background-color: var(--c); border-color: var(--c); border-top-color: var(--c) }"
      "p.x { background-color: blue; border-color: green; border-top-color: black }"
      "p.y { background-image: url(b.png) }");
  const ComputedStyle s = style_of(ctx, element("p", {}, {"x"}));
  EXPECT_EQ(s.background, (Rgb{0, 0, 1}));
  // Slot 0 is the top side, whose own black follows the green of `border-color` in the block; slot
  // 1 has only the green.
  EXPECT_EQ(s.box->border_side_colors[0], (Rgb{0, 0, 0}));
  EXPECT_EQ(s.box->border_side_colors[1], (Rgb{0, 128 / 255.0f, 0}));
  const ComputedStyle y = style_of(ctx, element("p", {}, {"y"}));
  EXPECT_EQ(y.background, std::nullopt);
  EXPECT_EQ(y.paint->background_images.size(), 1u);
}

TEST(PendingValues, PendingMarginsResolveWithTheSameBlocksProperties) {
  ComputedStyle parent = initial_computed_style();
  parent.box.edit().margin[0] = css::LengthValue::absolute(Pt::from_points(8));
  parent.box.edit().margin[2] = css::LengthValue::absolute(Pt::from_points(5));
  // The sides are indexed top, right, bottom, left. The word `inherit` works both as the value of
  // a property and as a fallback, and takes the parent's margin of the same side: 8 for the top, 5
  // for the bottom.
  const ComputedStyle s = style_of_attribute(
      "--m: 3pt; --i: inherit; margin-left: var(--m); margin-top: var(--i); margin-bottom: var(--no, inherit)",
      &parent);
  EXPECT_DOUBLE_EQ(pt(s.box->margin[3]), 3);
  EXPECT_DOUBLE_EQ(pt(s.box->margin[0]), 8);
  EXPECT_DOUBLE_EQ(pt(s.box->margin[2]), 5);
}

TEST(PendingValues, ShadowColourThatDoesNotResolveBecomesTransparent) {
  // `--x` is defined but is a length, so it gives no colour. The shadow stays in the list with
  // alpha 0 and keeps its colour text, so the count of shadows does not change.
  const ComputedStyle s = style_of_attribute("--x: 10px; box-shadow: 1pt 1pt var(--x)");
  ASSERT_EQ(s.paint->box_shadows.size(), 1u);
  EXPECT_FLOAT_EQ(s.paint->box_shadows[0].alpha, 0.0f);
  EXPECT_TRUE(s.paint->box_shadows[0].color_text.has_value());
}

TEST(PendingValues, UnresolvedTextsAreListedInTraceOrder) {
  // The texts are put straight into the pending record, with colour set before width. The expected
  // list has width before colour, so the order is fixed by the collector and not by the order of
  // assignment.
  ComputedStyle s = initial_computed_style();
  PendingTexts& p = s.pending.edit();
  p.font_size = "var(--nope)";
  p.color = "var(--no-colour)";
  p.width = "var(--no-width)";
  const std::vector<std::string> got = collect_unresolved_vars(s, Pt(), Pt(), VarBudget{});
  EXPECT_EQ(got, (std::vector<std::string>{"var(--nope)", "var(--no-width)", "var(--no-colour)"}));
}

}  // namespace

// Pending texts are shared: a record's copy and a repeated text hold one
// string, which lives on after the text it was read from, the record and
// the thread that made it; distinct texts stay apart.
TEST(PendingValues, TextsAreSharedAndOutliveTheirSource) {
  const std::string long_text = "__font_shorthand_marker__ bold var(--size)/2 var(--family)";
  PendingTexts made_elsewhere;
  // The record is filled on another thread and read only after join(), which makes the access
  // ordered and ends that thread's life before the checks.
  std::thread([&] {
    PendingTexts p;
    std::string source = long_text;
    p.font_size = std::optional<std::string>(source);
    p.line_height = std::optional<std::string>(source);
    // Overwriting the source before the copy is taken would expose a pending text that merely
    // pointed into it: it would read as a row of x.
    source.assign(source.size(), 'x');
    made_elsewhere = p;
  }).join();
  ASSERT_TRUE(made_elsewhere.font_size && made_elsewhere.line_height);
  EXPECT_EQ(*made_elsewhere.font_size, long_text);
  // Addresses are compared, not contents: two texts made separately from equal strings must be the
  // same stored string.
  EXPECT_EQ(&*made_elsewhere.font_size, &*made_elsewhere.line_height);
  PendingTexts copy = made_elsewhere;
  // Resetting one holder must not disturb the other, so the copy still reads the full text
  // afterwards.
  made_elsewhere.font_size.reset();
  EXPECT_EQ(*copy.font_size, long_text);
  EXPECT_FALSE(made_elsewhere.font_size);
  EXPECT_TRUE(copy.font_size == PendingText(long_text));
  EXPECT_FALSE(copy.font_size == PendingText(long_text + " "));
  EXPECT_FALSE(copy.font_size == PendingText());
  // Many distinct texts, long ones too, each kept as written.
  std::vector<PendingText> many;
  // Lengths run from 1 character to 782, and the texts share long prefixes of "a", so a lookup
  // that compared only the beginning would mix them up.
  for (int i = 0; i < 40; ++i) many.emplace_back(std::string(i * 20, 'a') + std::to_string(i));
  for (int i = 0; i < 40; ++i) EXPECT_EQ(*many[i], std::string(i * 20, 'a') + std::to_string(i));
}

TEST(PendingValues, ReferencesInsideCalcSumsResolve) {
  // References are substituted inside the sum before it is computed: margin-left is 10px + 2px =
  // 12px = 9pt, and padding-top is 1.5 + 7.5 - 1 = 8pt. The top border needs a style, since CSS
  // computes its width as 0 without one. A percentage cannot be folded into points, so width stays
  // a calc of 15pt plus 0.5.
  const ComputedStyle s = style_of_attribute(
      "--x: 10px; --w: 20px; margin-left: calc(var(--x) + 2px); padding-top: calc(2px + var(--x) - 1pt);"
      "border-top-width: calc(var(--x) + var(--x)); border-top-style: solid; height: calc(var(--x) * 2);"
      "width: calc(var(--w) + 50%); min-width: calc(var(--missing) + 1px)");
  EXPECT_DOUBLE_EQ(pt(s.box->margin[3]), 9);
  EXPECT_DOUBLE_EQ(pt(s.box->padding[0]), 8);
  EXPECT_DOUBLE_EQ(pt(s.box->border_width[0]), 15);
  EXPECT_DOUBLE_EQ(pt(s.box->height), 15);
  ASSERT_EQ(s.box->width.kind(), css::LengthKind::Calc);
  EXPECT_DOUBLE_EQ(pt(s.box->width.calc_length().abs), 15);
  EXPECT_FLOAT_EQ(s.box->width.calc_length().percent, 0.5f);
  EXPECT_EQ(s.box->min_width.kind(), css::LengthKind::Auto);  // unresolved: the declaration is lost
}

TEST(PendingValues, FontShorthandThroughAReferenceSetsItsLineHeight) {
  // All three have a font size of 18px = 13.5pt. A factor of 2 gives 27, `normal` is 1.2 * 13.5 =
  // 16.2, and an absolute 20pt does not depend on the font size.
  for (auto [text, line_height] : std::vector<std::pair<const char*, double>>{
           {"--f: italic 700 18px/2 serif; font: var(--f)", 27},
           {"line-height: 3; --f: 18px serif; font: var(--f)", 16.2},  // the shorthand resets it to normal
           {"--f: 18px/20pt serif; font: var(--f)", 20}}) {
    const ComputedStyle s = style_of_attribute(text);
    EXPECT_DOUBLE_EQ(pt(s.font_size), 13.5) << text;
    EXPECT_DOUBLE_EQ(pt(resolve_style_length_pt(s.line_height, s.font_size)), line_height) << text;
    EXPECT_FALSE(s.pending->line_height) << text;
  }
}

TEST(PendingValues, CurrentcolorBordersFollowAColourResolvedLate) {
  const Rgb blue{0, 0, 1}, red{1, 0, 0};
  // The border names no colour, so it follows `color`, which is known only once `--c` is resolved.
  // The sides must therefore be updated after that step, and the left one, with a red of its own,
  // must be passed over.
  const ComputedStyle s = style_of_attribute(
      "--c: rgb(0, 0, 255); color: var(--c); border: 2px solid; border-left-color: red; outline: 1px solid;"
      "column-rule: 1px solid");
  EXPECT_EQ(s.color, blue);
  EXPECT_EQ(s.box->border_color, blue);
  for (int slot : {0, 1, 2}) EXPECT_EQ(s.box->border_side_colors[slot], blue) << slot;
  EXPECT_EQ(s.box->border_side_colors[3], red);
  // Outline and column rule keep no colour of their own: they are drawn in `color`.
  EXPECT_FALSE(s.box->outline_color);
  EXPECT_FALSE(s.layout->column_rule_color);
  // A side colour set through a reference is its own.
  const ComputedStyle t = style_of_attribute(
      "--c: blue; --g: rgb(0, 255, 0); color: var(--c); border: 1px solid; border-top-color: var(--g)");
  // The top side's reference resolves to green and must survive the update that gives the bottom
  // side the late blue.
  EXPECT_EQ(t.box->border_side_colors[0], (Rgb{0, 1, 0}));
  EXPECT_EQ(t.box->border_side_colors[2], blue);
}
