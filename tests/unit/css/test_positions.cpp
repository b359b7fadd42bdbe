// Positions, origins and the complement of a length.
#include <gtest/gtest.h>

#include "css/values/positions.h"
#include "css/length_test_support.h"

using namespace miraloten;
using namespace miraloten::css;

namespace {

using length_testing::abs_pt;
using length_testing::calc;
using length_testing::pt_f32;
// Takes a fraction, not a percentage figure: "20%" in the cases below is pct(0.2f).
LengthValue pct(float f) { return LengthValue::percent(f); }

std::optional<Position> position(std::vector<std::string> parts) { return parse_position(parts); }

// One to four components are read. A single one fills its own axis and the other axis becomes 50%.
// A keyword that belongs to the other axis swaps the pair, so "top 10px" puts the length on the
// horizontal axis. Two keywords of the same axis, or three components, give no position.
TEST(Positions, ComponentCounts) {
  struct C {
    std::vector<std::string> parts;
    std::optional<Position> expected;
  };
  // Pixels become points at 0.75, so 10px is 7.5pt. An offset from the right or bottom edge is
  // stored from the opposite edge: "right 10px" is 100% - 7.5pt, written calc(-7.5f, 1), and
  // "bottom 20%" folds to 80%.
  const C cases[] = {
      {{"center"}, Position{pct(0.5f), pct(0.5f)}},
      {{"LEFT"}, Position{pct(0), pct(0.5f)}},
      {{"bottom"}, Position{pct(0.5f), pct(1)}},
      {{"10px"}, Position{abs_pt(7.5f), pct(0.5f)}},
      {{"left", "top"}, Position{pct(0), pct(0)}},
      {{"top", "left"}, Position{pct(0), pct(0)}},
      {{"right", "20%"}, Position{pct(1), pct(0.2f)}},
      {{"top", "10px"}, Position{abs_pt(7.5f), pct(0)}},
      {{"1em", "2em"}, Position{LengthValue::em(1), LengthValue::em(2)}},
      {{"right", "10px", "bottom", "20%"}, Position{calc(-7.5f, 1), pct(0.8f)}},
      {{"bottom", "5px", "left", "0"}, Position{abs_pt(0), calc(-3.75f, 1)}},
      {{"right", "0px", "top", "0px"}, Position{pct(1), abs_pt(0)}},
      {{"center", "10px", "top", "5px"}, std::nullopt},
      {{"left", "10px", "top"}, std::nullopt},
      {{"left", "top", "10px", "5px"}, std::nullopt},
      {{"middle"}, std::nullopt},
      {{"left", "right"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const C& c : cases) {
    auto got = position(c.parts);
    EXPECT_EQ(got, c.expected) << (c.parts.empty() ? "" : c.parts[0]) << " / " << c.parts.size();
  }
}

TEST(Positions, Origins) {
  struct C {
    const char* text;
    std::optional<OriginPosition> expected;
  };
  // A depth that follows the two-axis position must be a length without any percentage, even
  // inside calc(), and is 0 when absent. With five components, the first four are two edge offsets
  // and the fifth is the depth.
  const C cases[] = {
      {"left top 5px", OriginPosition{pct(0), pct(0), abs_pt(3.75f)}},
      {"2px 3px 4px", OriginPosition{abs_pt(1.5f), abs_pt(2.25f), abs_pt(3)}},
      {"center", OriginPosition{pct(0.5f), pct(0.5f), abs_pt(0)}},
      {"50% 50% 10%", std::nullopt},
      {"10px 20px calc(1px + 5%)", std::nullopt},
      {"bottom 4px", OriginPosition{abs_pt(3), pct(1), abs_pt(0)}},
      {"center center 1em", OriginPosition{pct(0.5f), pct(0.5f), LengthValue::em(1)}},
      {"right 5px bottom 2px 1px", OriginPosition{calc(-3.75f, 1), calc(-1.5f, 1), abs_pt(0.75f)}},
      {"0 0 0 0 0 0", std::nullopt},
      {"left left", std::nullopt},
      {"", std::nullopt},
  };
  for (const C& c : cases) EXPECT_EQ(parse_origin_position(c.text), c.expected) << c.text;
}

// The complement is 100% minus the length: every term changes sign and the percentage p becomes 1
// - p.
TEST(Positions, Complement) {
  FontRelativeLength fr{CalcLength{pt_f32(1), 0.25f, 1, 0}, 1, 2, 0, 0, 0};
  FontRelativeLength fr_complement{CalcLength{pt_f32(-1), 0.75f, -1, -0.0f}, -1, -2, -0.0f, -0.0f, -0.0f};
  ClampedLength clamped{CalcLength{Pt(), 0.5f, 0, 0}, pt_f32(1), pt_f32(2)};
  struct C {
    LengthValue in;
    LengthValue out;
  };
  // Results fold to the simplest kind: 100% - (3pt + 100%) is the plain length -3pt. Clamped
  // lengths and keywords come back unchanged.
  const C cases[] = {
      {abs_pt(7.5f), calc(-7.5f, 1)},
      {abs_pt(0), pct(1)},
      {pct(0.2f), pct(1 - 0.2f)},
      {LengthValue::em(2), LengthValue::calc(CalcLength{Pt(), 1, -2, 0})},
      {LengthValue::rem(0), pct(1)},
      {calc(3, 1), abs_pt(-3)},
      {calc(0, 0.5f, 1), LengthValue::calc(CalcLength{Pt(), 0.5f, -1, -0.0f})},
      {calc(0, 1, 2), LengthValue::em(-2)},
      {LengthValue::font_relative(fr), LengthValue::font_relative(fr_complement)},
      {LengthValue::clamped(clamped), LengthValue::clamped(clamped)},
      {LengthValue::keyword(LengthKind::Auto), LengthValue::keyword(LengthKind::Auto)},
  };
  for (const C& c : cases) EXPECT_TRUE(complement_length(c.in) == c.out) << int(c.in.kind());
}

}  // namespace
