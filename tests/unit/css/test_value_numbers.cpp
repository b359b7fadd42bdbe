// Plain numbers, angles, percentages, alpha values and angles in degrees.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "css/values/value_numbers.h"

using namespace miraloten::css;

namespace {

using Reader = std::optional<float> (*)(std::string_view);

// An empty expected value means that the text must be refused.
struct NumberCase {
  const char* text;
  std::optional<float> expected;
};

// Values are compared with ==, without tolerance. NaN would fail against itself and -0 would pass
// as 0, so those two cases are tested apart from the tables.
void expect_numbers(Reader read, std::initializer_list<NumberCase> cases) {
  for (const NumberCase& c : cases) {
    auto got = read(c.text);
    EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    // When only one side has a value, the check above has already failed; dereferencing the empty
    // one would be undefined.
    if (got && c.expected) {
      EXPECT_EQ(*got, *c.expected) << c.text;
    }
  }
}

constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(PlainNumber, Grammar) {
  // The text must be the number alone, without blanks or a unit. Too large turns into infinity and
  // too small into zero: 0.001e42 is 1e39, past the float range, and the fifty digits with e-100
  // are about 1.2e-51.
  expect_numbers(parse_plain_number, {
      {"5", 5.0f}, {"+5", 5.0f}, {"-5", -5.0f}, {"5.", 5.0f}, {".5", 0.5f}, {"-.5", -0.5f},
      {"1e2", 100.0f}, {"1E-2", 0.01f}, {"1e+2", 100.0f},
      {"INF", kInf}, {"-Infinity", -kInf},
      {"1e39", kInf}, {"-1e39", -kInf}, {"1e-50", 0.0f}, {"1e-40", 1e-40f},
      {"1e400000000000000000000", kInf}, {"0.000000000000000000000000000000000000000000000000001e-10", 0.0f}, {"0.001e42", kInf},
      {"12345678901234567890123456789012345678901234567890e-100", 0.0f},
      {"", std::nullopt}, {".", std::nullopt}, {"5e", std::nullopt}, {" 5", std::nullopt},
      {"5 ", std::nullopt}, {"5px", std::nullopt}, {"0x10", std::nullopt}, {"infinit", std::nullopt},
  });
  EXPECT_TRUE(std::isnan(*parse_plain_number("NaN")));
  // Underflow must keep the sign of the number.
  EXPECT_TRUE(std::signbit(*parse_plain_number("-1e-50")));
  // Straight to the nearest float: no double step.
  EXPECT_EQ(*parse_plain_number("1048576.0625000000000000001"), 1048576.125f);
  // Floats are 0.125 apart here. A double would round both texts to exact halfway points, and ties
  // would then go to the even neighbours, 1048576 and 1048576.25.
  EXPECT_EQ(*parse_plain_number("1048576.1874999999999999999"), 1048576.125f);
}

TEST(ValueNumbers, Angles) {
  // Results are radians. Only the literal "0" may lack a unit, not "0.0", and 1e38turn overflows
  // when multiplied by 2 pi.
  expect_numbers(parse_angle, {
      {"0", 0.0f}, {"0deg", 0.0f}, {"90DEG", 1.5707964f}, {"1turn", 6.2831855f}, {"100grad", 1.5707964f},
      {"3.14159rad", 3.14159f}, {"45 deg", 45 * 0.017453292f}, {" 2rad ", 2.0f},
      {"0.0", std::nullopt}, {"45", std::nullopt}, {"rad", std::nullopt}, {"deg", std::nullopt},
      {"infdeg", std::nullopt}, {"nan rad", std::nullopt}, {"1e38turn", std::nullopt}, {"calc(1deg)", std::nullopt},
      {"1rad2", std::nullopt},
  });
  // Here a bare 0 is refused too, and full turns are not wrapped: 720deg stays 720.
  expect_numbers(parse_angle_degrees, {
      {"1turn", 360.0f}, {"100 grad", 90.0f}, {"-90 deg", -90.0f}, {"3.14159274rad", 180.0f},
      {"720deg", 720.0f}, {"deg", std::nullopt}, {"turn", std::nullopt}, {"90", std::nullopt}, {"0", std::nullopt},
      // Not-a-number and infinite hues would poison colour conversions.
      {"nan deg", std::nullopt}, {"inf turn", std::nullopt}, {"1e38turn", std::nullopt},
  });
}

TEST(ValueNumbers, PercentagesAndAlpha) {
  // Results are fractions of one, and extra percent signs are tolerated. Values that are not
  // finite are refused.
  expect_numbers(parse_percentage, {
      {"50%", 0.5f}, {"-25%", -0.25f}, {"1e2%", 1.0f}, {"50%%", 0.5f}, {" 50 % ", 0.5f},
      {"%", std::nullopt}, {"abc%", std::nullopt}, {"50", std::nullopt}, {"", std::nullopt},
      {"nan%", std::nullopt}, {"inf%", std::nullopt}, {"1e39%", std::nullopt},
  });
  // Alpha is clamped to 0..1, so a bare 50 becomes 1, and inf% is clamped although
  // parse_percentage refuses it. NaN cannot be clamped and is refused.
  expect_numbers(parse_alpha_value, {
      {"50%", 0.5f}, {"150%", 1.0f}, {"-2", 0.0f}, {"50", 1.0f}, {"NONE", 1.0f}, {"0.25", 0.25f},
      {"inf", 1.0f}, {"-inf", 0.0f}, {"inf%", 1.0f},
      {"nan", std::nullopt}, {"NaN%", std::nullopt}, {"red", std::nullopt}, {"", std::nullopt},
  });
}

}  // namespace
