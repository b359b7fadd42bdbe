// Length parsing through the calc() evaluator, and length resolution. Pt
// values are compared exactly.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>

#include "css/values/lengths.h"
#include "css/length_test_support.h"

using namespace miraloten;
using namespace miraloten::css;

namespace {

using length_testing::abs_pt;
using length_testing::calc;
using length_testing::pt_f32;

// An empty expected value means the text must be refused, so one table can hold valid and invalid
// inputs side by side.
struct LengthCase {
  const char* text;
  std::optional<LengthValue> expected;
};

// The parser comes in as a function pointer, so the same kind of table serves
// parse_length_px_default and parse_length_strict. All checks are non-fatal EXPECTs: a failing row
// is reported with its text and the rows after it still run.
void expect_lengths(std::optional<LengthValue> (*parse)(std::string_view), const std::vector<LengthCase>& cases) {
  for (const LengthCase& c : cases) {
    auto got = parse(c.text);
    EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    // Both sides must hold a value before either is dereferenced. A mismatch in presence was
    // already reported by the line above.
    if (got && c.expected) {
      // EXPECT_TRUE prints no operands, so the kind is added to tell a wrong variant from a wrong
      // number.
      EXPECT_TRUE(*got == *c.expected) << c.text << " kind " << int(got->kind());
    }
  }
}

// One CSS px is 0.75pt, so 12px is 9pt, and a bare 12 gives the same through this parser. 1cm is
// 72 / 2.54 = 28.346pt, and 1q, a quarter of a millimetre, is 0.7087pt and rounds to 709
// milli-points.
TEST(LengthParse, UnitsKindsAndWhiteSpace) {
  // Spacing decides several rows. "10px -5px" is a subtraction leaving 5px, or 3.75pt, while "10px
  // 5px" has no operator and "5 px" separates the number from its unit, so both fail. A zero keeps
  // its variant: "1% - 1%" is still a percentage and not an absolute zero. "1e39px" lies above the
  // largest float, about 3.4e38.
  expect_lengths(parse_length_px_default, {
      {" 12px ", abs_pt(9)},
      {"12", abs_pt(9)},
      {"10px", abs_pt(7.5f)},
      {"1in", abs_pt(72)},
      {"1cm", LengthValue::absolute(Pt::from_milli(28346))},
      {"1q", LengthValue::absolute(Pt::from_milli(709))},
      {"1e3px", abs_pt(750)},
      {".5in", abs_pt(36)},
      {"5.px", abs_pt(3.75f)},
      {"- 1in", abs_pt(-72)},
      {"--5px", abs_pt(3.75f)},
      {"2EM", LengthValue::em(2)},
      {"50%", LengthValue::percent(0.5f)},
      {"5px%", LengthValue::percent(0.05f)},
      {"0%", LengthValue::percent(0)},
      {"0em", LengthValue::em(0)},
      {"0rem", LengthValue::rem(0)},
      {"0px", abs_pt(0)},
      {"1px - 1px", abs_pt(0)},
      {"1% - 1%", LengthValue::percent(0)},
      {"10px -5px", abs_pt(3.75f)},
      {"10px-5px", abs_pt(3.75f)},
      {"CALC(1PX)", abs_pt(0.75f)},
      {"calc (1px)", abs_pt(0.75f)},
      {"\xC2\xA0" "3pt\xE3\x80\x80", abs_pt(3)},  // Unicode white space is trimmed
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"5 px", std::nullopt},
      {"10px 5px", std::nullopt},
      {"10vw", std::nullopt},
      {"90deg", std::nullopt},
      {"1s", std::nullopt},
      {"2fr", std::nullopt},
      {"1px * 1px", std::nullopt},
      {"calc(10deg)", std::nullopt},
      {"1px\xC2\xA0+ 1px", std::nullopt},  // only ASCII white space separates inside
      {"12furlong", std::nullopt},
      {"1e39px", std::nullopt},
  });
}

// The strict parser refuses a bare number unless it comes out as zero. 0.0000001 passes because it
// is far below half a milli-point and rounds to 0.
TEST(LengthParse, BareNumbersStrict) {
  expect_lengths(parse_length_strict, {
      {"12", std::nullopt},
      {"0", abs_pt(0)},
      {"-0", abs_pt(0)},
      {"0.0000001", abs_pt(0)},
      {"12pt", abs_pt(12)},
  });
  // The same three texts give the same zero here, so the two parsers differ on nonzero bare
  // numbers such as 12.
  expect_lengths(parse_length_px_default, {{"0", abs_pt(0)}, {"-0", abs_pt(0)}, {"0.0000001", abs_pt(0)}});
}

TEST(LengthParse, SumsAndFontRelative) {
  // The first number after the CalcLength counts ex units. The CalcLength carries the part of the
  // sum that does not depend on font metrics, such as the 50% in ex_pct.
  FontRelativeLength ex2{CalcLength{}, 2, 0, 0, 0, 0};
  FontRelativeLength ex_pct{CalcLength{Pt(), 0.5f, 0, 0}, 1, 0, 0, 0, 0};
  // The calc helper takes points, percent, em and rem in that order, so "100% - 10px" is
  // calc(-7.5, 1). A bare 0 may be added to a length but a bare 1 may not. Products may pass
  // through squared units as long as the result is a length again: 2px * 3px / 1px is 6px, or
  // 4.5pt.
  expect_lengths(parse_length_px_default, {
      {"calc(100% - 10px)", calc(-7.5f, 1)},
      {"1em + 1rem", calc(0, 0, 1, 1)},
      {"calc(1px-2px)", abs_pt(-0.75f)},
      {"calc(10px + 0)", abs_pt(7.5f)},
      {"calc(10px + 1)", std::nullopt},
      {"calc(2px * 3px / 1px)", abs_pt(4.5f)},
      {"calc(1px / 0)", std::nullopt},
      {"calc(10px / 4)", abs_pt(1.875f)},
      {"2ex", LengthValue::font_relative(ex2)},
      {"1ex + 50%", LengthValue::font_relative(ex_pct)},
      {"1ex + 1vw", std::nullopt},
  });
}

TEST(LengthParse, MathFunctions) {
  // ClampedLength holds the value, then the lower bound, then the upper bound. min(50%, 100px)
  // cannot be decided while parsing, so it becomes 50% with no lower bound and an upper bound of
  // 75pt.
  ClampedLength min_pct{CalcLength{Pt(), 0.5f, 0, 0}, std::nullopt, pt_f32(75)};
  ClampedLength clamp_pct{CalcLength{Pt(), 0.5f, 0, 0}, pt_f32(10), pt_f32(30)};
  // Adding 5pt to a clamp moves the value and both bounds together: 0pt + 50% held in 10..30
  // becomes 5pt + 50% held in 15..35. Moving the value alone would change the result wherever a
  // bound applies.
  ClampedLength shifted{CalcLength{pt_f32(5), 0.5f, 0, 0}, pt_f32(15), pt_f32(35)};
  // Negating a clamp also swaps its bounds, so 10..30 becomes -30..-10. With a lower bound above
  // the upper one, the lower wins: clamp(30pt, 5pt, 20pt) is 30pt. mod takes the sign of the
  // divisor and rem that of the dividend, so -7px and 3px give 2px (1.5pt) and -1px (-0.75pt).
  expect_lengths(parse_length_px_default, {
      {"min(10px, 20px)", abs_pt(7.5f)},
      {"max(10%, 20%)", LengthValue::percent(0.2f)},
      {"min(10px + 5%, 20px + 5%)", calc(7.5f, 0.05f)},
      {"min(50%, 100px)", LengthValue::clamped(min_pct)},
      {"min(1em, 50%)", std::nullopt},
      {"max(1em, 2em, 0.5em)", LengthValue::em(2)},
      {"clamp(10pt, 50%, 30pt)", LengthValue::clamped(clamp_pct)},
      {"clamp(10pt, 5pt, 20pt)", abs_pt(10)},
      {"clamp(30pt, 5pt, 20pt)", abs_pt(30)},
      {"clamp(10px, 1em, 20%)", std::nullopt},
      {"calc(clamp(10pt, 50%, 30pt) + 5pt)", LengthValue::clamped(shifted)},
      {"calc(clamp(10pt, 50%, 30pt) + 1ex)", std::nullopt},
      {"-clamp(10pt, 50%, 30pt)",
       LengthValue::clamped(ClampedLength{CalcLength{Pt(), -0.5f, 0, 0}, pt_f32(-30), pt_f32(-10)})},
      {"round(down, 7px, 2px)", abs_pt(4.5f)},
      {"round(2.5px)", std::nullopt},
      {"round(up, 7px)", std::nullopt},
      {"hypot(3px, 4px)", abs_pt(3.75f)},
      {"hypot(3px, 4deg)", std::nullopt},
      {"abs(-4px)", abs_pt(3)},
      {"abs(0px)", std::nullopt},
      {"abs(1px + 1%)", std::nullopt},
      {"mod(-7px, 3px)", abs_pt(1.5f)},
      {"rem(-7px, 3px)", abs_pt(-0.75f)},
      {"mod(1px, 0px)", std::nullopt},
      {"mod(1px, 1s)", std::nullopt},
      {"sign(-3px) * 1pt", abs_pt(-1)},
      {"infinity * 1px", LengthValue::absolute(Pt::MAX)},
      {"-infinity * 1px", LengthValue::absolute(Pt::MIN)},
  });
}

// Near 2^20 neighbouring floats are 0.125 apart, so 1048576.0625 is the midpoint between .0 and
// .125. The extra 1e-19 is lost in a double, whose step there is about 2.3e-10, and the tie would
// then go down to .0 instead of up to .125.
TEST(LengthParse, DecimalsRoundOnceToSingle) {
  // Each text lies just off the midpoint of two neighbouring floats: a
  // double step lands on the midpoint and then rounds to the even float,
  // the wrong one.
  expect_lengths(parse_length_px_default, {
      {"1048576.0625000000000000001pt", abs_pt(1048576.125f)},
      {"1048576.1874999999999999999pt", abs_pt(1048576.125f)},
      {"calc(1048576.0625000000000000001pt)", abs_pt(1048576.125f)},
  });
}

TEST(LengthParse, HostileNestingAndSignRunsAreBounded) {
  // Builds n copies of the opener around 1px, followed by n closing parentheses.
  auto nested = [](const std::string& open, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += open;
    s += "1px";
    for (int i = 0; i < n; ++i) s += ")";
    return s;
  };
  // These rows fix the nesting limit from both sides: 31 plain parentheses and 32 nested calc()
  // still parse, and 33 plain parentheses do not. Raising or lowering the limit means changing
  // them too.
  EXPECT_TRUE(parse_length_px_default(nested("(", 31)));
  EXPECT_TRUE(parse_length_px_default(nested("calc(", 32)));
  EXPECT_FALSE(parse_length_px_default(nested("(", 33)));
  EXPECT_FALSE(parse_length_px_default(nested("min(", 40)));
  EXPECT_FALSE(parse_length_px_default(nested("calc((", 20)));

  // This is 64 MiB, or 67,108,864 characters. A parser that used a stack frame for each character
  // would exhaust the stack long before the end.
  const size_t big = size_t(64) << 20;
  EXPECT_FALSE(parse_length_px_default(std::string(big, '(')));
  EXPECT_FALSE(parse_length_px_default(std::string(big, '-')));
  // The count is a power of two and therefore even, so the signs cancel and 2px gives 1.5pt.
  std::string signs(big, '-');
  signs += "2px";  // an even run of minus signs cancels
  EXPECT_TRUE(*parse_length_px_default(signs) == abs_pt(1.5f));
}

TEST(LengthParse, NaNFromOverflowIsInvalid) {
  // infinity * 2px overflows the float range; subtracting it again is NaN.
  EXPECT_FALSE(parse_length_px_default("calc(infinity * 2px - infinity * 2px)"));
  // Zero times an infinite float is NaN under IEEE rules, so a zero factor does not rescue an
  // overflowed operand.
  EXPECT_FALSE(parse_length_px_default("calc(0 * (infinity * 2px))"));
  // The remainder of an infinite dividend is NaN as well.
  EXPECT_FALSE(parse_length_px_default("mod(infinity * 4px, 1px)"));
  // An overflowing but finite-signed part still converts as the range allows.
  EXPECT_TRUE(*parse_length_px_default("calc(infinity * 2px)") == abs_pt(0));
}

TEST(LengthParse, BorderSpacingKeepsLengths) {
  // The unparsable middle word is dropped and does not void the list, and U+2003 separates items
  // here. The literal is split before "4px" because a \x escape would take the 4 as a further hex
  // digit.
  auto v = parse_border_spacing("2px  abc\xE2\x80\x83" "4px");
  // A fatal check, since the next lines index both items.
  ASSERT_EQ(v.size(), 2u);
  EXPECT_TRUE(v[0] == abs_pt(1.5f));
  EXPECT_TRUE(v[1] == abs_pt(3));
  EXPECT_TRUE(parse_border_spacing("").empty());
}

TEST(LengthResolve, VariantsAgainstBases) {
  // Three different bases show which one a variant used: percentages take the 200pt base, em takes
  // 12pt and rem takes 10pt.
  const Pt p200 = Pt::from_points(200), e12 = Pt::from_points(12), r10 = Pt::from_points(10);
  struct R {
    LengthValue v;
    Pt base;
    Pt expected;
  };
  // The two clamps with bounds 30 and 10 check that the lower bound wins whatever the value: 0pt
  // and 2000pt both resolve to 30pt. In the font-relative rows the first unit is half an em (6pt),
  // the third 0.7em (8.4pt) and the last a full em (12pt). Auto and Inherit resolve to zero.
  const R cases[] = {
      {LengthValue::percent(0.5f), p200, Pt::from_points(100)},
      {LengthValue::em(1.5f), p200, Pt::from_points(18)},
      {LengthValue::rem(2), p200, Pt::from_points(20)},
      {LengthValue::keyword(LengthKind::Auto), p200, Pt::ZERO},
      {LengthValue::keyword(LengthKind::Inherit), p200, Pt::ZERO},
      {calc(-7.5f, 1), Pt::from_points(100), pt_f32(92.5f)},
      {LengthValue::clamped(ClampedLength{CalcLength{Pt(), 0.5f, 0, 0}, pt_f32(30), pt_f32(10)}), Pt::ZERO, pt_f32(30)},
      {LengthValue::clamped(ClampedLength{CalcLength{Pt(), 0.5f, 0, 0}, pt_f32(30), pt_f32(10)}), Pt::from_points(4000), pt_f32(30)},
      {LengthValue::clamped(ClampedLength{CalcLength{Pt(), 0.5f, 0, 0}, std::nullopt, pt_f32(75)}), Pt::from_points(400), pt_f32(75)},
      {LengthValue::font_relative(FontRelativeLength{CalcLength{}, 1, 0, 0, 0, 0}), p200, Pt::from_points(6)},
      {LengthValue::font_relative(FontRelativeLength{CalcLength{}, 0, 0, 0, 0, 1}), p200, Pt::from_points(12)},
      {LengthValue::font_relative(FontRelativeLength{CalcLength{}, 0, 0, 1, 0, 0}), p200, pt_f32(8.4f)},
      // A product beyond the float range is 0, not saturated.
      {LengthValue::percent(FLT_MAX), Pt::from_points(1000), Pt::ZERO},
      {LengthValue::percent(std::numeric_limits<float>::quiet_NaN()), p200, Pt::ZERO},
  };
  for (const R& c : cases) EXPECT_EQ(resolve_length(c.v, c.base, e12, r10), c.expected) << int(c.v.kind());
  // A sum beyond the range of Pt saturates in the expression, and a used
  // length is held within 2^25 CSS px either way.
  EXPECT_EQ(resolve_length_expr(CalcLength{Pt::MAX, 0.5f, 0, 0}, Pt::from_points(1000), e12, r10), Pt::MAX);
  // 2^25 px is 33,554,432px, and times 0.75 that is 25,165,824pt.
  const Pt limit = Pt::from_points(25'165'824);
  // The rows around the limit test its edge: one point inside and the limit itself are kept, and
  // one raw unit beyond is pulled back. The unbounded base frees only the percentage, since
  // Pt::MAX as an absolute length is still held to the limit.
  const struct {
    LengthValue v;
    Pt base, expected;
  } clamped[] = {
      {LengthValue::calc(CalcLength{Pt::MAX, 0.5f, 0, 0}), Pt::from_points(1000), limit},
      {LengthValue::absolute(Pt::from_f32(7.5e29f)), p200, limit},
      {LengthValue::absolute(Pt::from_f32(-7.5e8f)), p200, -limit},
      {LengthValue::em(1e9f), p200, limit},
      {LengthValue::absolute(limit - Pt::from_points(1)), p200, limit - Pt::from_points(1)},
      {LengthValue::absolute(-limit), p200, -limit},
      {LengthValue::absolute(Pt::from_points(1) - limit), p200, Pt::from_points(1) - limit},
      {LengthValue::absolute(-limit - Pt::from_raw(1)), p200, -limit},
      // Against an unbounded base a percentage keeps its size: layout reads it as no limit.
      {LengthValue::percent(1), Pt::UNBOUNDED, Pt::UNBOUNDED},
      {LengthValue::absolute(Pt::MAX), Pt::UNBOUNDED, limit},
  };
  for (const auto& c : clamped) EXPECT_EQ(resolve_length(c.v, c.base, e12, r10), c.expected) << int(c.v.kind());
}

TEST(LengthResolve, SumsRoundTermByTerm) {
  // Each addition rounds to the milli-point grid and saturates on its own:
  // the resolver must give what adding the Pt terms one by one gives.
  auto scaled = [](float f, Pt b) {
    // A factor that is not finite contributes zero, as does a product that overflows below. The
    // sum goes on with its remaining terms instead of becoming invalid.
    if (!std::isfinite(f)) return Pt::ZERO;
    float p = f * b.to_f32();
    return std::isfinite(p) ? Pt::from_f32(p) : Pt::ZERO;
  };
  // A fixed seed makes a build draw the same cases on each run, so a reported index can be
  // reproduced. It must not be zero, because the xorshift step maps zero to itself.
  uint32_t x = 7;
  auto next = [&] {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    return x;
  };
  auto some_float = [&] {
    static const float picks[] = {0.0f, -0.0f, 0.5f, -1.25f, 1e-7f, 3e5f, -7e6f, 1e30f, FLT_MAX};
    // Two draws in three are a random signed integer divided by a power of two up to 2^23, which
    // spreads the magnitudes. The rest come from the picks, where signed zero, tiny values and
    // near-overflow values sit.
    return next() % 3 ? float(int32_t(next())) / float(1 << (next() % 24)) : picks[next() % 9];
  };
  auto some_pt = [&] {
    static const Pt picks[] = {Pt::MAX, Pt::MIN, Pt::ZERO, Pt::from_raw(1), Pt::from_raw(-2147483648)};
    // Shifting a random 64-bit pattern right by 0 to 39 bits gives raw values from the full range
    // down to about 25 bits, with the sign kept. One draw in four takes an extreme value instead.
    return next() % 4 ? Pt::from_raw(int64_t(uint64_t(next()) << 32 | next()) >> (next() % 40)) : picks[next() % 5];
  };
  for (int i = 0; i < 20000; ++i) {
    const CalcLength c{some_pt(), some_float(), some_float(), some_float()};
    const Pt p = some_pt(), e = some_pt(), r = some_pt();
    // The order abs, percent, em, rem is part of the contract. Saturating addition is not
    // associative: MAX plus 5 minus 5 ends below MAX, while 5 minus 5 plus MAX is MAX.
    Pt stepwise = Pt::add(Pt::add(Pt::add(c.abs, scaled(c.percent, p)), scaled(c.em, e)), scaled(c.rem, r));
    ASSERT_EQ(resolve_length_expr(c, p, e, r), stepwise) << i;
  }
}

TEST(LengthResolve, EdgesCornersAndInches) {
  const Pt e = Pt::from_points(10), r = Pt::from_points(10);
  // 10% of 300pt becomes 30pt and 1pt + 50% becomes 151pt, while em passes through untouched. 1e-7
  // of 300pt is 0.00003pt, which rounds to zero on the milli-point grid, and that edge stays a
  // percentage.
  auto edges = resolve_edge_percentages(
      {LengthValue::percent(0.1f), LengthValue::em(2), LengthValue::percent(1e-7f), calc(1, 0.5f)},
      Pt::from_points(300), e, r);
  EXPECT_TRUE(edges[0] == abs_pt(30));
  EXPECT_TRUE(edges[1] == LengthValue::em(2));
  EXPECT_TRUE(edges[2] == LengthValue::percent(1e-7f));
  EXPECT_TRUE(edges[3] == abs_pt(151));

  std::array<LengthValue, 8> radii;
  // Half of 100pt is 50pt. A quarter of 40pt and 1em at 10pt both come to 10pt.
  for (size_t i = 0; i < 8; ++i) radii[i] = LengthValue::percent(i < 4 ? 0.5f : 0.25f);
  radii[1] = LengthValue::em(1);
  auto corners = resolve_corner_radii(radii, Pt::from_points(100), Pt::from_points(40), e, r);
  EXPECT_EQ(corners[0], Pt::from_points(50));
  EXPECT_EQ(corners[1], Pt::from_points(10));
  EXPECT_EQ(corners[2], Pt::from_points(10));
  EXPECT_EQ(corners[3], Pt::from_points(10));

  // At 72pt to the inch, 8.5 by 11 inches is 612 by 792pt. A product beyond the float range gives
  // zero, as in resolve_length, and not the largest Pt.
  auto [w, h] = inches_to_pt_pair(8.5f, 11);
  EXPECT_EQ(w, Pt::from_points(612));
  EXPECT_EQ(h, Pt::from_points(792));
  EXPECT_EQ(inches_to_pt_pair(FLT_MAX, 1).first, Pt::ZERO);
}

}  // namespace
