// Hostile declaration values: nested repeat() counts are refused before any
// track is expanded, and values up to the input limit cost time in
// proportion to their length.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "../time_bound.h"
#include "css/properties/declaration_block.h"
#include "css/properties/grid_values.h"
#include "css/properties/property_dispatch.h"

using namespace miraloten;
using namespace miraloten::css;

namespace {

std::string nested_repeat(int levels, int count) {
  std::string text = "1px";
  for (int i = 0; i < levels; ++i) text = "repeat(" + std::to_string(count) + ", " + text + ")";
  return text;
}

std::string repeated(std::string_view unit, size_t bytes) {
  std::string v;
  v.reserve(bytes);
  while (v.size() + unit.size() <= bytes) v += unit;
  return v;
}

}  // namespace

TEST(DeclarationRobustness, RepeatCountsAndNestingRefusedAtOnce) {
  for (const std::string& value : {std::string("repeat(4097, 1px)"), nested_repeat(9, 1), nested_repeat(8, 4096),
                                   nested_repeat(2, 4096), std::string("repeat(4096, [a b c] 1px)")}) {
    for (const char* name : {"grid-template-columns", "grid-auto-rows", "grid"}) {
      SpecifiedValues r;
      const std::string v = std::string_view(name) == "grid" ? value + " / 1px" : value;
      double s = seconds_taken([&] { EXPECT_FALSE(dispatch_property_declaration(name, v, r)) << name << ": " << v; });
      EXPECT_TRUE(r.is_empty());
      EXPECT_LT(s, 0.05 * kTimeScale) << v;
    }
  }
  EXPECT_FALSE(grid_line_names(nested_repeat(3, 99999), 0));
  // A quote right after a lead byte of a truncated UTF-8 sequence is still
  // a quote.
  SpecifiedValues r;
  EXPECT_TRUE(dispatch_property_declaration("grid-template", "\xE0\"a\" / 1fr", r));
  EXPECT_EQ(*r.grid->areas, (GridAreas{{"a"}}));
  EXPECT_FALSE(grid_line_names("repeat(18446744073709551615, [a] 1px)", 0));
  // A huge count over nothing adds nothing, at once.
  for (const char* empty : {"repeat(18446744073709551615, [])", "repeat(99999999999999999999999, repeat(9, []))"}) {
    std::optional<LineNames> names;
    EXPECT_LT(seconds_taken([&] { names = grid_line_names(empty, 0); }), 0.05 * kTimeScale) << empty;
    EXPECT_EQ(names, LineNames(1)) << empty;
  }
  EXPECT_EQ(parse_grid_auto_track_list(nested_repeat(1, 4096))->size(), 4096u);
}

// Values built from a unit that a grammar refuses, or takes over and over:
// sixteen times the text costs well under sixty-four times the time (with
// room for the timer's noise on fast cases). Every handler at 1 MiB; the
// ones that read long values part by part at the 64 MiB input limit.
TEST(DeclarationRobustness, LongValuesInLinearTime) {
  auto check = [](std::string_view name, std::string_view unit, size_t small_bytes) {
    const std::string small = repeated(unit, small_bytes), big = repeated(unit, small_bytes * 16);
    SpecifiedValues r1, r2;
    const double t_small = seconds_taken([&] { dispatch_property_declaration(name, small, r1); });
    const double t_big = seconds_taken([&] { dispatch_property_declaration(name, big, r2); });
    EXPECT_LT(t_big, (64 * t_small + 0.25) * kTimeScale) << name << " with '" << unit << "'";
  };
  std::vector<PropertyHandler> seen;
  for (const PropertyRow& row : supported_properties()) {
    if (row.handler == not_yet_available || std::find(seen.begin(), seen.end(), row.handler) != seen.end()) continue;
    seen.push_back(row.handler);
    for (std::string_view unit : {"a ", "1px ", "var(--x) ", "[a] ", "'x' "}) check(row.name, unit, (64u << 10) >> kSizeShift);
  }
  for (auto [name, unit] : {std::pair{"grid-template-columns", "1px "}, {"border", "var(--x) "},
                            {"content", "'x' "}, {"list-style", "none "}, {"margin", "1px "}})
    check(name, unit, (4u << 20) >> kSizeShift);
  // Lists whose every entry is kept: 8 MiB at most, so that the records stay small.
  for (auto [name, unit] : {std::pair{"grid-template-areas", "'a' "}, {"box-shadow", "1px 1px, "},
                            {"counter-reset", "a 1 "}, {"container-name", "a "}})
    check(name, unit, (512u << 10) >> kSizeShift);
}
