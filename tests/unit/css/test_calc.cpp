// The calc() evaluator below the length parsers: numbers, typed values, the
// math functions that give numbers or angles, and the conversions.
#include <gtest/gtest.h>

#include <cfloat>
#include <string>

#include "css/values/calc.h"

using namespace miraloten;
using namespace miraloten::css;

namespace {

// The whole text as one sum, or nothing.
std::optional<CalcValue> eval(std::string_view text, bool math = true) {
  // The flag is handed to the parser unchanged. With false, calc() and parentheses still parse,
  // but functions such as min() and abs() are refused.
  CalcParser p{text, 0, math};
  auto v = parse_calc_sum(p);
  if (!v) return std::nullopt;
  while (p.position < text.size() && text[p.position] == ' ') ++p.position;
  // A sum can parse and still leave text behind, so leftovers after the trailing spaces make the
  // whole input fail.
  if (p.position != text.size()) return std::nullopt;
  return v;
}

// Gives nothing both when the text is refused and when it holds another kind of value. An empty
// result here therefore doesn't prove a parse error.
std::optional<float> number(std::string_view text) {
  auto v = eval(text);
  if (!v || !std::holds_alternative<float>(*v)) return std::nullopt;
  return std::get<float>(*v);
}

TEST(Calc, NumbersAndConstants) {
  struct C {
    const char* text;
    std::optional<float> expected;
  };
  // Ties in round(nearest) go away from zero, so 2.5 gives 3 and -2.5 gives -3. mod() takes the
  // sign of the divisor: -7 + 3 * 3 = 2. rem() keeps the sign of the dividend: -7 + 2 * 3 = -1. In
  // clamp(4, 1, 3) the lower bound wins over the upper one, giving 4. Infinity is stored as
  // FLT_MAX, so doubling it overflows and is refused, as is pow(10, 39).
  const C cases[] = {
      {"calc(pi - 1)", 3.1415927f - 1.0f},
      {"calc(pi-1)", std::nullopt},  // "pi-" is one identifier
      {"e", 2.7182817f},
      {"infinity", FLT_MAX},
      {"-infinity", -FLT_MAX},
      {"--5", 5.0f},
      {"- 5", -5.0f},
      {"+ + -5", -5.0f},
      {"2 * 3 / 4", 1.5f},
      {"infinity * 2", std::nullopt},
      {"1 / 0.0000001", std::nullopt},  // a tiny divisor
      {"log(8, 2)", 3.0f},
      {"log(8)", std::nullopt},
      {"log(8, 1)", std::nullopt},
      {"sqrt(-1)", std::nullopt},
      {"sqrt(16)", 4.0f},
      {"pow(2, 10)", 1024.0f},
      {"pow(10, 39)", std::nullopt},
      {"exp(0)", 1.0f},
      {"sin(90deg)", 1.0f},
      {"cos(0)", 1.0f},
      {"sin(1px)", std::nullopt},
      {"round(nearest, 2.5)", 3.0f},
      {"round(nearest, -2.5)", -3.0f},
      {"round(to-zero, -2.5)", -2.0f},
      {"round(up, 2.1)", 3.0f},
      {"round(sideways, 2.5)", std::nullopt},
      {"round(2.5)", std::nullopt},
      {"sign(-3px)", -1.0f},
      {"sign(0%)", 0.0f},
      {"min(3, 1, 2)", 1.0f},
      {"max(3, 1, 2)", 3.0f},
      {"clamp(1, 5, 3)", 3.0f},
      {"clamp(4, 1, 3)", 4.0f},
      {"clamp(1, 2)", std::nullopt},
      {"abs(-2)", 2.0f},
      {"hypot(3, 4)", 5.0f},
      {"mod(-7, 3)", 2.0f},
      {"rem(-7, 3)", -1.0f},
      {"1px / 1px", 1.0f},
      {"atan2(1, 1)", std::nullopt},
      {"nan", std::nullopt},
      {"foo(1)", std::nullopt},
      {"calc(1", std::nullopt},
      {"min(1,", std::nullopt},
      {"min()", std::nullopt},
  };
  for (const C& c : cases) {
    auto got = number(c.text);
    EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    // EXPECT_EQ doesn't stop the test, so both sides must be checked before either optional is
    // read.
    if (got && c.expected) {
      // The comparison is exact, with no tolerance, so an expected value has to be the very float
      // the evaluator produces.
      EXPECT_EQ(*got, *c.expected) << c.text;
    }
  }
}

TEST(Calc, TypedValues) {
  auto angle = eval("calc(10deg)");
  ASSERT_TRUE(angle && std::holds_alternative<TypedNumber>(*angle));
  const TypedNumber& t = std::get<TypedNumber>(*angle);
  // Angles are held in radians: 10 degrees times 0.017453292 is about 0.1745.
  EXPECT_EQ(t.value, 10.0f * 0.017453292f);
  EXPECT_EQ(t.exponents[size_t(CalcDimension::Angle)], 1);

  auto asin1 = eval("asin(1)");
  ASSERT_TRUE(asin1 && std::holds_alternative<TypedNumber>(*asin1));
  // The argument must be a plain number from -1 to 1; 2 is out of range and 1deg has a unit.
  EXPECT_FALSE(eval("asin(2)"));
  EXPECT_FALSE(eval("asin(1deg)"));

  // Two single units multiply into a typed value of length x percent.
  auto area = eval("10px * 5%");
  // Multiplying adds the exponents of each dimension, so length and percent both end at 1.
  ASSERT_TRUE(area && std::holds_alternative<TypedNumber>(*area));
  EXPECT_EQ(std::get<TypedNumber>(*area).exponents[size_t(CalcDimension::Length)], 1);
  EXPECT_EQ(std::get<TypedNumber>(*area).exponents[size_t(CalcDimension::Percent)], 1);

  // Exponents are signed bytes: 1px^128 does not fit.
  std::string power = "1px";
  // The string already holds one factor, so the 126 rounds bring it to 1px^127, the highest
  // exponent a signed byte can hold.
  for (int i = 1; i < 127; ++i) power += " * 1px";
  EXPECT_TRUE(eval(power));
  EXPECT_FALSE(eval(power + " * 1px"));

  // Addition needs equal dimensions on both sides; an angle fits neither a time nor a plain
  // number.
  EXPECT_FALSE(eval("1deg + 1s"));
  EXPECT_FALSE(eval("1deg + 1"));
  auto sum = eval("1turn - 180deg");
  ASSERT_TRUE(sum && std::holds_alternative<TypedNumber>(*sum));
  // One turn is 6.2831855 radians, and taking off 180 degrees leaves about 3.14159.
  EXPECT_EQ(std::get<TypedNumber>(*sum).value, 6.2831855f - 180.0f * 0.017453292f);
}

TEST(Calc, MathFunctionsCanBeDisallowed) {
  EXPECT_TRUE(eval("calc(1px + 2px)", false));
  EXPECT_TRUE(eval("(1px)", false));
  EXPECT_FALSE(eval("min(1px, 2px)", false));
  // The ban also reaches functions nested inside an allowed calc().
  EXPECT_FALSE(eval("calc(1px + abs(2px))", false));
}

TEST(Calc, PositionStopsAtFirstUnusableByte) {
  // Calls the parser directly because eval() would refuse the text left after the sum. The
  // semicolon stands at index 11.
  CalcParser p{"10px + 2px ;x", 0, true};
  auto v = parse_calc_sum(p);
  ASSERT_TRUE(v);
  EXPECT_EQ(p.position, 11u);  // after the white space that precedes ";"
}

TEST(Calc, TypedNumberViewsOfSums) {
  // Two different units have no single set of exponents, so the sum can't become one typed number.
  // The dereference relies on eval() having succeeded.
  EXPECT_FALSE(calc_value_to_typed_number(*eval("10px + 2em")));
  auto zero_pct = calc_value_to_typed_number(*eval("0%"));
  ASSERT_TRUE(zero_pct);
  // A zero value still keeps its percent dimension.
  EXPECT_EQ(zero_pct->value, 0.0f);
  EXPECT_EQ(zero_pct->exponents[size_t(CalcDimension::Percent)], 1);
  auto ex = calc_value_to_typed_number(*eval("3ex"));
  ASSERT_TRUE(ex);
  EXPECT_EQ(ex->exponents[size_t(CalcDimension::Ex)], 1);
  EXPECT_FALSE(calc_value_to_typed_number(*eval("clamp(1px, 5%, 2px)")));
}

TEST(Calc, BoundsNeedNoBase) {
  // Zero passes as a length without a unit, while the plain number 1 doesn't. In the same way a 0%
  // term adds no need for a base, but 1% does.
  EXPECT_TRUE(calc_value_is_absolute(*eval("0")));
  EXPECT_FALSE(calc_value_is_absolute(*eval("1")));
  EXPECT_TRUE(calc_value_is_absolute(*eval("3px + 0%")));
  EXPECT_FALSE(calc_value_is_absolute(*eval("3px + 1%")));
  EXPECT_FALSE(calc_value_is_absolute(*eval("1em")));
  // A bound in the font's units needs no box base; it waits for the font.
  EXPECT_TRUE(calc_value_is_absolute(*eval("1ex + 2px")));
}

// Bounds in the font's units keep their counts: clamp() and min()/max()
// accept them, and refuse only orders that need the font to decide.
TEST(Calc, FontUnitBoundsWaitForTheFont) {
  // Returns a copy of the clamped sum, or nothing if the text is refused or yields another kind of
  // value.
  auto clamped = [](const char* text) {
    auto v = eval(text);
    return v && std::holds_alternative<ClampedSum>(*v) ? std::optional(std::get<ClampedSum>(*v)) : std::nullopt;
  };
  const auto a = clamped("clamp(20ch, 50%, 70ch)");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->min_font.ch, 20);
  EXPECT_EQ(a->max_font.ch, 70);
  EXPECT_EQ(a->sum.c[kCoefPercent], 0.5f);
  const auto b = clamped("min(65ch, 100%)");
  ASSERT_TRUE(b);
  // min() only limits from above, so the lower bound stays unset and 65ch becomes the upper one.
  EXPECT_FALSE(b->min);
  EXPECT_EQ(b->max_font.ch, 65);
  const auto c = clamped("max(10px, 2ex + 1pt)");  // the plain argument is limited from below
  ASSERT_TRUE(c);
  // Absolute lengths are counted in points: 10px * 0.75 = 7.5. The bound is split, with 1pt in min
  // and 2ex in min_font.
  EXPECT_EQ(c->sum.c[kCoefAbs], 7.5f);
  EXPECT_EQ(*c->min, 1.0f);
  EXPECT_EQ(c->min_font.ex, 2);
  const auto d = clamped("-1 * clamp(1ex, 50%, 2cap)");  // a negative factor swaps the bounds
  ASSERT_TRUE(d);
  // The old upper bound of 2cap, times -1, is now the lower bound.
  EXPECT_EQ(d->min_font.cap, -2);
  EXPECT_EQ(d->max_font.ex, -1);
  for (const char* bad : {"min(100%, 500px, 65ch)", "min(1ex, 1ch, 50%)", "clamp(1ex, 50%, 2em)",
                          "clamp(1ch, clamp(1px, 50%, 2px), 3ch)", "min(1ch, 2ch)"})
    EXPECT_FALSE(eval(bad)) << bad;
}

TEST(Calc, TextLengthFactors) {
  LengthSum s;
  s.c[kCoefAbs] = 3;
  s.c[kCoefPercent] = 0.5f;
  s.c[kCoefEm] = 1;
  s.c[kCoefRem] = 0.25f;
  s.c[kCoefVw] = std::numeric_limits<float>::infinity();
  TextCalcLength t = calc_sum_to_text_length(s);
  EXPECT_EQ(t.constant, Pt::from_points(3));
  // Percent and em share the first base, so their factors add up: 0.5 + 1 = 1.5. The raw value has
  // 32 fraction bits, which makes 1.5 equal to 3 << 31, and the rem factor 0.25 equal to 1 << 30.
  EXPECT_EQ(t.per_base1.raw(), int64_t(3) << 31);
  EXPECT_EQ(t.per_base2.raw(), int64_t(1) << 30);
  // The infinite vw factor comes out as zero here.
  EXPECT_EQ(t.per_extent1.raw(), 0);
  // 1.5 em of 10 pt plus a quarter rem of 20 pt plus 3 pt.
  EXPECT_EQ(resolve_length_terms(t, Pt::from_points(10), Pt::from_points(20), Pt::ZERO, Pt::ZERO),
            Pt::from_points(23));
}

TEST(Calc, ArgumentListsGrowPastTheInlineSlots) {
  // The largest argument comes last, so losing any late argument would lower the result. 7px is
  // 5.25pt.
  auto v = eval("max(1px, 2px, 3px, 4px, 5px, 6px, 7px)");
  ASSERT_TRUE(v && std::holds_alternative<LengthSum>(*v));
  EXPECT_EQ(std::get<LengthSum>(*v).c[kCoefAbs], 5.25f);
}

}  // namespace
