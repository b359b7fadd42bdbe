// The var() resolvers by value kind: numbers, lengths with sums and
// products, colours with their functional forms, and gradient image lists.
#include <gtest/gtest.h>

#include <cmath>

#include "style/computed/custom_properties.h"
#include "style_test_support.h"

namespace {

using namespace style_test;
using css::LengthKind;
using css::LengthValue;

// Builds the style the tests resolve against: the initial style plus the given properties, set in
// list order. A value may refer to a property that comes later in the list, or to itself, since
// references are only followed when a resolver runs.
ComputedStyle with_custom(std::initializer_list<std::pair<const char*, const char*>> props) {
  ComputedStyle s = initial_computed_style();
  for (const auto& [name, value] : props) set_custom_property(s, name, value);
  return s;
}

// Runs the same texts through both number resolvers. They part in two rows:
// substitute_var_recursive caps 150% at 1 and takes "50%%" as 0.5, while resolve_var_number gives
// 1.5 and refuses the doubled sign.
TEST(VarNumbers, BothResolversFollowTheirRules) {
  // --a refers to --b, which is set after it, and --x and --y form a cycle that has to end without
  // a number.
  const ComputedStyle s = with_custom({{"--w", "12px"},
                                       {"--p", "50%"},
                                       {"--n", "0.5"},
                                       {"--a", "var(--b)"},
                                       {"--b", "7"},
                                       {"--c", "calc(1px + 2%)"},
                                       {"--x", "var(--y)"},
                                       {"--y", "var(--x)"},
                                       {"--nan", "nan"}});
  struct Case {
    const char* text;
    // The expected results of substitute_var_recursive and resolve_var_number, in that order;
    // empty means the text must be refused.
    std::optional<float> recursive, product;
  };
  const std::optional<float> none;
  // A unit is accepted only through a reference: the literal "12px" gives nothing, but var(--w),
  // whose value is 12px, gives 12. A bare name works as a reference too, and "--W" finds --w
  // whatever its case. An empty fallback gives nothing, and so does any text left over after the
  // reference.
  const Case cases[] = {
      {"50%", 0.5f, 0.5f},
      {"150%", 1.0f, 1.5f},
      {"50%%", 0.5f, none},
      {" -2.5 ", -2.5f, -2.5f},
      {"1e3", 1000.0f, 1000.0f},
      {"12px", none, none},
      {"", none, none},
      {"var(--w)", 12.0f, 12.0f},
      {"var(--p)", 0.5f, 0.5f},
      {"var(--n)", 0.5f, 0.5f},
      {"var(--a)", 7.0f, 7.0f},
      {"var(--missing, 3)", 3.0f, 3.0f},
      {"var(--missing,)", none, none},
      {"var(--missing, var(--w))", 12.0f, 12.0f},
      {"--gap", none, none},
      {"--W", 12.0f, 12.0f},
      {"var(--c)", none, none},
      {"var(--x)", none, none},
      {"var(--a) + 1", none, none},
      {"var(--a) var(--b)", none, none},
      {"nan", none, none},
      {"var(--nan)", none, none},
  };
  for (const Case& c : cases) {
    // Fresh for each row, so that the substitutions of one text cannot make a later one fail.
    VarBudget budget;
    std::vector<std::string> visiting;
    EXPECT_EQ(substitute_var_recursive(s, c.text, 0, budget), c.recursive) << c.text;
    EXPECT_EQ(resolve_var_number(s, c.text, 0, visiting, budget), c.product) << c.text;
    // The list has to come back empty after failures as well, the --x and --y cycle included; a
    // name left behind could make a later call that is handed the same list see a cycle that is
    // not there.
    EXPECT_TRUE(visiting.empty()) << c.text;
  }
  VarBudget budget;
  std::vector<std::string> visiting;
  // The text is a plain "1" with no reference, so depth alone decides. This resolver already
  // refuses depth 13, while resolve_var_number still answers at 16 and stops at 17.
  EXPECT_FALSE(substitute_var_recursive(s, "1", 13, budget));
  EXPECT_EQ(resolve_var_number(s, "1", 16, visiting, budget), 1.0f);
  EXPECT_FALSE(resolve_var_number(s, "1", 17, visiting, budget));
}

// Lengths in px come out in points at 0.75 each, so 10px - 5px is 5px, or 3.75pt, which is 3750
// thousandths.
TEST(VarLengths, SumsProductsAndReferences) {
  const ComputedStyle s = with_custom({{"--w", "20px"}, {"--n", "3"}, {"--a", "var(--b)"}, {"--b", "var(--a)"},
                                       {"--k", "clamp(1px, 5%, 3px)"}});
  const LengthValue abs375 = LengthValue::absolute(Pt::from_milli(3750));
  const LengthValue abs30 = LengthValue::absolute(Pt::from_points(30));
  struct Case {
    const char* text;
    std::optional<LengthValue> expected;
  };
  // A sum of unlike parts stays a calc: 20px + 50% holds 15pt and the ratio 0.5. Like parts merge:
  // 20px * 2 + 5px is 45px, or 33.75pt, and 1em + 2em is 3em. Equal terms that cancel leave an
  // absolute zero, not an empty result. Division by zero and a bracketed sum inside a product are
  // refused.
  const Case cases[] = {
      {"10px - 5px", abs375},
      {"calc(10px - 5px)", abs375},
      {"10px -5px", abs375},
      {"-10px + 5px", LengthValue::absolute(Pt::from_milli(-3750))},
      {"calc(var(--w) + 50%)", LengthValue::calc({Pt::from_points(15), 0.5f, 0, 0})},
      {"calc(var(--w) - var(--w))", LengthValue::absolute(Pt())},
      {"calc(var(--w) * 2)", abs30},
      {"calc(2 * var(--w))", abs30},
      {"calc(var(--w) / 4)", abs375},
      {"var(--n) * 10%", LengthValue::percent(3 * 0.1f)},
      {"10% * var(--n)", LengthValue::percent(0.1f * 3)},
      {"calc(var(--w) * 2 + 5px)", LengthValue::absolute(Pt::from_milli(33750))},
      {"calc(1em + 2em)", LengthValue::em(3)},
      {"var(--a)", std::nullopt},
      {"calc((var(--w) + 5px) * 2)", std::nullopt},
      {"calc(var(--w) / 0)", std::nullopt},
      {"calc(var(--k) + 1px)", std::nullopt},  // a clamp() term does not add up
  };
  for (const Case& c : cases) {
    VarBudget budget;
    EXPECT_EQ(resolve_length_text(s, c.text, budget), c.expected) << c.text;
  }
  VarBudget budget;
  // The same clamp() that is refused as a term above does resolve when it is the whole value, and
  // it keeps its own kind.
  ASSERT_TRUE(resolve_length_text(s, "var(--k)", budget));
  EXPECT_EQ(resolve_length_text(s, "var(--k)", budget)->kind(), LengthKind::Clamped);
  // "+ -" leaves an empty term: not a sum, and the plain reader refuses it.
  EXPECT_EQ(resolve_length_text(s, "10px + -5px", budget), css::parse_length_px_default("10px + -5px"));
  // At depth 15 the terms of a sum sit at 17: the plain reader decides.
  std::vector<std::string> visiting;
  EXPECT_EQ(resolve_length_text(s, "10px - 5px", 15, visiting, budget), css::parse_length_px_default("10px - 5px"));
}

// A sum with one part in use becomes the plain kind of that part, which lets it compare equal to a
// length written directly; two parts in use stay a calc.
TEST(VarLengths, SimplifiedSums) {
  struct Case {
    css::CalcLength sum;
    LengthValue expected;
  };
  // The members of a sum are points, percentage as a ratio, em and rem. In the last row the ratio
  // 0.0000005 is small enough to count as zero, so only the 1pt remains.
  const Case cases[] = {
      {{Pt(), 0.5f, 0, 0}, LengthValue::percent(0.5f)},
      {{Pt(), 0, 1.5f, 0}, LengthValue::em(1.5f)},
      {{Pt(), 0, 0, 2}, LengthValue::rem(2)},
      {{Pt(), 0, 1, 1}, LengthValue::calc({Pt(), 0, 1, 1})},
      {{Pt::from_points(1), 0.0000005f, 0, 0}, LengthValue::absolute(Pt::from_points(1))},
  };
  for (const Case& c : cases) EXPECT_EQ(simplify_calc_length(c.sum), c.expected);
}

struct ColorCase {
  const char* text;
  // Red, green, blue and alpha, each from 0 to 1; empty means the text must not resolve.
  std::optional<std::array<float, 4>> rgba;
};

// Checks each text against its expected channels. A mismatch in whether a colour exists ends this
// helper at once, so the rows after it go unchecked, while the calling test carries on.
void expect_colors(const ComputedStyle& s, std::initializer_list<ColorCase> cases) {
  for (const ColorCase& c : cases) {
    VarBudget budget;
    std::optional<ResolvedColor> got = resolve_color_text(s, c.text, 0, budget);
    ASSERT_EQ(got.has_value(), c.rgba.has_value()) << c.text;
    // The assertion above has shown that both sides are empty here, so there are no channels to
    // compare.
    if (!got) continue;
    const std::array<float, 4> v{got->rgb.r, got->rgb.g, got->rgb.b, got->alpha};
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(v[i], (*c.rgba)[i], 1e-5) << c.text << " channel " << i;
  }
}

TEST(VarColors, FunctionalFormsResolveChannelByChannel) {
  // --hsl and --hsla hold several channels in one property, so that a single reference has to
  // supply the whole argument list.
  ComputedStyle s = with_custom({{"--r", "0.5"},
                                 {"--one", "1"},
                                 {"--c", "red"},
                                 {"--ca", "rgba(255, 0, 0, 0.5)"},
                                 {"--h", "120"},
                                 {"--hsl", "120 100% 50%"},
                                 {"--hsla", "120 100% 50% / 0.5"},
                                 {"--a", "0.25"},
                                 {"--nan", "nan"}});
  // Blue, so that currentcolor can be told from the red used in the properties: mixed evenly with
  // red it gives 0.5, 0, 0.5.
  s.color = Rgb{0, 0, 1};
  const std::optional<std::array<float, 4>> none;
  // A channel by reference may be a fraction: --r gives 0.5 and --one gives full red, not 1/255.
  // For --ca, red at alpha 0.5 over white is 1, 0.5, 0.5, and the alpha is 0.5 * 0.5 = 0.25.
  // Mixing 30% with 30% scales the weights to a half each and leaves the shortfall as alpha 0.6;
  // two weights of 0% leave nothing to scale. A missing alpha reference in hsl() counts as opaque.
  expect_colors(s, {
      {"CurrentColor", {{0, 0, 1, 1}}},
      {"rgb(var(--r), 0, 0)", {{0.5f, 0, 0, 1}}},
      {"rgb(var(--one), 0, 0)", {{1, 0, 0, 1}}},
      {"rgb(var(--r) 0 0 / 50%)", {{0.5f, 0, 0, 0.5f}}},
      // One whole "reference": substituted as text, where 0.5 is a channel of 0..255.
      {"rgb(var(--r) 0 0 / var(--a))", {{0.5f / 255, 0, 0, 0.25f}}},
      {"rgba(var(--c), 0.5)", {{1, 0, 0, 0.5f}}},
      // A custom colour is kept flattened over white; the alphas multiply.
      {"rgba(var(--ca), 0.5)", {{1, 0.5f, 0.5f, 0.25f}}},
      {"rgb(1, 2)", none},
      {"hsl(var(--h) 100% 50%)", {{0, 1, 0, 1}}},
      {"hsl(var(--hsl))", {{0, 1, 0, 1}}},
      {"hsl(var(--hsla))", {{0, 1, 0, 0.5f}}},
      {"hsl(120, 50%, 50%, var(--missing))", {{0.25f, 0.75f, 0.25f, 1}}},
      {"hwb(var(--h) 20% 20%)", {{0.2f, 0.8f, 0.2f, 1}}},
      {"color-mix(in srgb, red, blue)", {{0.5f, 0, 0.5f, 1}}},
      {"color-mix(in srgb, var(--c) 25%, blue)", {{0.25f, 0, 0.75f, 1}}},
      {"color-mix(in srgb, red 30%, blue 30%)", {{0.5f, 0, 0.5f, 0.6f}}},
      {"color-mix(in srgb, currentcolor, red)", {{0.5f, 0, 0.5f, 1}}},
      {"color-mix(in srgb, red 0%, blue 0%)", none},
      {"color-mix(in nosuchspace, red, blue)", none},
      {"rgb(var(--nan), 0, 0)", none},
      {"hsl(var(--nan) 100% 50%)", none},
      {"255, 128, 0", {{1, 128 / 255.0f, 0, 1}}},
  });
}

// Covers a cycle through var(), one inside a colour function and one through a bare name. The last
// text shows that color-mix() gives no colour when one of its two parts has none.
TEST(VarColors, SelfReferencesEndWithoutAColour) {
  const ComputedStyle s = with_custom({{"--a", "var(--a)"}, {"--b", "rgb(var(--b), 0, 0)"}, {"--c", "--c"}});
  for (const char* text : {"var(--a)", "var(--b)", "--c", "color-mix(in srgb, var(--a), red)"}) {
    VarBudget budget;
    EXPECT_FALSE(resolve_color_text(s, text, 0, budget)) << text;
  }
}

TEST(VarImages, GradientStopsResolveAgainstTheStyle) {
  ComputedStyle s = with_custom({{"--c", "red"}, {"--p", "2em"}, {"--q", "25%"}});
  s.color = Rgb{0, 0.5f, 0};
  s.font_size = Pt::from_points(10);
  // One budget pays for all the resolutions in this test, so their costs add up.
  VarBudget budget;
  const canvas::Color red{1, 0, 0};

  // The keyword none keeps its place in the list as an entry, whereas an entry that cannot be read
  // is dropped and its neighbours stay.
  EXPECT_EQ(resolve_var_image_list(s, "none, url(a.png)", budget).size(), 2u);
  EXPECT_EQ(resolve_var_image_list(s, "url(a.png), nonsense, linear-gradient(red, blue)", budget).size(), 2u);

  // Resolves a text that must give exactly one linear gradient. An empty list is reported and
  // answered with a default gradient, so that the test goes on without reading a missing element.
  auto linear = [&](const char* text) {
    std::vector<css::CssImage> list = resolve_var_image_list(s, text, budget);
    EXPECT_EQ(list.size(), 1u) << text;
    return list.empty() ? css::image::LinearGradient{} : std::get<css::image::LinearGradient>(list[0]);
  };
  css::image::LinearGradient g = linear("linear-gradient(var(--c), blue)");
  // Without a direction the gradient runs at 180 degrees, and the last stop without a position
  // goes to offset 1.
  EXPECT_EQ(g.angle_deg, 180);
  ASSERT_EQ(g.stops.size(), 2u);
  EXPECT_EQ(g.stops[0].color, red);
  EXPECT_EQ(g.stops[1].offset, 1);
  g = linear("linear-gradient(45deg, var(--c) 10%, blue 90%)");
  EXPECT_EQ(g.angle_deg, 45);
  // The 10% stop is found at index 1, not 0: the resolved list has another stop in front of it.
  EXPECT_FLOAT_EQ(g.stops[1].offset, 0.1f);
  // A length position defers the stops to paint time.
  g = linear("linear-gradient(var(--c) 10px, blue)");
  ASSERT_TRUE(g.stop_positions);
  // A position is a pair of ratio and length: 10px is ratio 0 plus 7.5pt. The blue stop was given
  // no position, so its entry is empty.
  EXPECT_EQ((*g.stop_positions)[0], (css::GradientStopPosition{0, Pt::from_milli(7500)}));
  EXPECT_EQ((*g.stop_positions)[1], std::nullopt);
  g = linear("repeating-linear-gradient(var(--c) 10px, blue)");
  // The repeating form still gives a gradient for the same length position, but carries no
  // deferred positions.
  EXPECT_FALSE(g.stop_positions);
  g = linear("linear-gradient(red var(--p), blue)");
  // The 2em in --p is taken at the style's own font size: 2 * 10pt = 20pt.
  EXPECT_EQ((*g.stop_positions)[0], (css::GradientStopPosition{0, Pt::from_points(20)}));
  g = linear("linear-gradient(currentColor 0%, blue)");
  EXPECT_EQ(g.stops[0].color, (canvas::Color{0, 0.5f, 0}));
  EXPECT_EQ(g.stops[0].alpha, 1);
  // A single colour stop is not enough for a gradient, so the entry is dropped.
  EXPECT_TRUE(resolve_var_image_list(s, "linear-gradient(var(--c))", budget).empty());

  std::vector<css::CssImage> radial = resolve_var_image_list(s, "radial-gradient(var(--c), blue)", budget);
  ASSERT_EQ(radial.size(), 1u);
  const auto& r = std::get<css::image::RadialGradient>(radial[0]);
  EXPECT_EQ(r.shape, css::RadialShape::Ellipse);
  EXPECT_EQ(r.size.kind, css::RadialSize::Kind::FarthestCorner);
  EXPECT_EQ(r.center_x, css::CenterComponent::of_percent(0.5f));

  // Conic stops: the resolved gradient is the one the plain reader makes of the substituted text.
  struct Conic {
    const char* with_references;
    const char* plain;
  };
  // The position 2 in the third row has no unit and is ignored, so the stop ends up like one
  // without a position. In the last row the style's green of 0.5 is written as 0.5 * 255 = 127.5.
  for (const Conic& c : {Conic{"conic-gradient(var(--c) 90deg, blue)", "conic-gradient(red 90deg, blue)"},
                         Conic{"conic-gradient(var(--c) 360deg, blue)", "conic-gradient(red 360deg, blue)"},
                         Conic{"conic-gradient(var(--c) 2, blue)", "conic-gradient(red, blue)"},
                         Conic{"conic-gradient(from 90deg, red var(--q), blue)", "conic-gradient(from 90deg, red 25%, blue)"},
                         Conic{"conic-gradient(currentcolor 10%, blue)", "conic-gradient(rgb(0, 127.5, 0) 10%, blue)"}}) {
    std::vector<css::CssImage> got = resolve_var_image_list(s, c.with_references, budget);
    ASSERT_EQ(got.size(), 1u) << c.with_references;
    EXPECT_EQ(got[0], *css::parse_conic_gradient(c.plain)) << c.with_references;
  }
}

TEST(VarImages, StopEntries) {
  const ComputedStyle s = with_custom({{"--c", "red"}, {"--w", "4px"}});
  VarBudget budget;
  // A colour with two positions becomes two entries, one for each position: 10% as the ratio 0.1,
  // and 4px as 3pt.
  std::optional<std::vector<VarStopEntry>> e = resolve_var_color_stop(s, "var(--c) 10% var(--w)", budget);
  ASSERT_TRUE(e);
  ASSERT_EQ(e->size(), 2u);
  EXPECT_EQ((*e)[0].position, (css::GradientStopPosition{0.1f, Pt()}));
  EXPECT_EQ((*e)[1].position, (css::GradientStopPosition{0, Pt::from_points(3)}));
  // A stop takes two positions at the most, and one reference without a value, in the colour or in
  // a position, voids the whole stop.
  EXPECT_FALSE(resolve_var_color_stop(s, "var(--c) 10% 20% 30%", budget));
  EXPECT_FALSE(resolve_var_color_stop(s, "var(--c) var(--missing)", budget));
  EXPECT_FALSE(resolve_var_color_stop(s, "var(--missing) 10%", budget));
}

}  // namespace

namespace {

// A declaration with var() gives what the substituted text gives.
TEST(VarDeclarations, ShorthandsAndPlainPropertiesSubstitute) {
  struct Case {
    const char* custom;  // the value of --v
    const char* property;
  };
  const Case cases[] = {
      {"2px solid red", "border"},
      {"3pt dashed", "border-top"},
      {"1pt 2pt 3pt 4pt", "margin"},
      {"1pt 2pt", "padding"},
      {"7", "z-index"},
      {"2pt", "letter-spacing"},
      {"center", "text-align"},
      {"uppercase", "text-transform"},
  };
  for (const Case& c : cases) {
    // Each value is applied in three ways: written plainly, through --v, and as the fallback of a
    // missing property. The plain one sets what the other two must give.
    const std::string plain = std::string(c.property) + ": " + c.custom;
    const std::string referenced = std::string("--v: ") + c.custom + "; " + c.property + ": var(--v)";
    const std::string partial = std::string(c.property) + ": var(--missing, " + c.custom + ")";
    const ComputedStyle want = style_of_attribute(plain);
    for (const std::string& text : {referenced, partial}) {
      const ComputedStyle got = style_of_attribute(text);
      // The box is compared by content, which covers the border, margin and padding rows; the
      // fields after it cover the other properties. Every field is compared for every row, so a
      // value that lands in the wrong property shows up too.
      EXPECT_EQ(*got.box, *want.box) << text;
      EXPECT_EQ(got.z_index, want.z_index) << text;
      EXPECT_EQ(got.z_index_auto, want.z_index_auto) << text;
      EXPECT_EQ(got.letter_spacing, want.letter_spacing) << text;
      EXPECT_EQ(got.text_align, want.text_align) << text;
      EXPECT_EQ(got.text_transform, want.text_transform) << text;
    }
  }
  // A width and colour by reference inside the shorthand; a later plain value in the block wins.
  const ComputedStyle mixed = style_of_attribute("--w: 4px; --c: blue; border: var(--w) solid var(--c)");
  EXPECT_EQ(mixed.box->border_style[0], css::BorderStyle::Solid);
  // 4px is 3pt. The style, width and colour are each read from a different side, since the
  // shorthand sets all four.
  EXPECT_DOUBLE_EQ(pt(mixed.box->border_width[2]), 3);
  EXPECT_EQ(mixed.box->border_side_colors[1], (Rgb{0, 0, 1}));
  const ComputedStyle later = style_of_attribute("--b: 2px solid red; border: var(--b); border: none");
  EXPECT_EQ(later.box->border_style[0], css::BorderStyle::None);
}

// Resolved lengths are reused per stamp of the custom properties: a reuse
// charges the same substitutions, is refused when the budget cannot pay,
// and a style whose maps changed (in place, unshared) resolves afresh.
TEST(VarLengths, ReusedResultsMatchFreshOnes) {
  // Resolving --a goes through --b to --c, so it takes several substitutions and gives 2px + 1px =
  // 3px.
  ComputedStyle s = with_custom({{"--a", "var(--b)"}, {"--b", "calc(var(--c) + 1px)"}, {"--c", "2px"}});
  const std::string_view text = "var(--a)";
  VarBudget first;
  const std::optional<LengthValue> fresh = resolve_length_text(s, text, first);
  ASSERT_TRUE(fresh.has_value());
  // What the first resolution spent, and so the exact price that a reused result has to charge.
  const uint32_t cost = kMaxSubstitutionsPerElement - first.substitutions_left;
  // The loop below counts on this: with a cost of 1, the budget of 1 would be enough and would no
  // longer test a refusal.
  ASSERT_GT(cost, 1u);
  // A full budget, one that pays exactly, one that is a single substitution short, and the two
  // smallest.
  for (uint32_t left : {kMaxSubstitutionsPerElement, cost, cost - 1, 1u, 0u}) {
    VarBudget b{left};
    const std::optional<LengthValue> again = resolve_length_text(s, text, b);
    if (left >= cost) {
      EXPECT_EQ(again, fresh) << left;
      EXPECT_EQ(b.substitutions_left, left - cost) << left;
    } else {
      EXPECT_FALSE(again.has_value()) << left;
    }
  }
  set_custom_property(s, "--c", "5px");  // the maps are not shared: edited in place
  VarBudget c;
  const std::optional<LengthValue> changed = resolve_length_text(s, text, c);
  ASSERT_TRUE(changed.has_value());
  // The text is the same but --c is now 5px, so the result has to be 6px; the 3px kept from before
  // must not come back.
  EXPECT_NE(changed, fresh);
  const ComputedStyle copy = s;  // shares the maps and their stamp
  // The copy still shares the maps here, so this change has to give the style maps of its own and
  // leave the copy's as they are.
  set_custom_property(s, "--c", "2px");
  VarBudget d, e;
  // The copy still resolves to 6px, while the style, with --c back at 2px, gives 3px again and so
  // equals the very first result.
  EXPECT_EQ(resolve_length_text(copy, text, d), changed);
  EXPECT_EQ(resolve_length_text(s, text, e), fresh);
}

}  // namespace
