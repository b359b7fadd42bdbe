/*
 * Draws parsed sheets from a cursor over five sources and expects only the first and last. A sheet
 * one byte over the input limit, a stray brace and an unterminated comment are passed over without
 * ending the loop. Each result points at its source in the vector.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "css/rules/stylesheet_source.h"

using namespace miraloten::css;

TEST(StylesheetSource, PassesOverTooLongAndBrokenSheets) {
  std::vector<StylesheetSource> sources{
      {"a { margin: 0 }", std::nullopt},
      {std::string(kMaxCssInputBytes + 1, ' '), std::nullopt},
      {"b { margin: 0 } }", "print"},  // a stray brace: does not parse
      {"/* unterminated", std::nullopt},
      {"c {} d {}", "screen"},
  };
  StylesheetCursor cursor{sources, 0};
  std::vector<std::pair<const StylesheetSource*, size_t>> seen;
  while (auto sheet = next_parsed_stylesheet(cursor)) seen.emplace_back(sheet->source, sheet->rules.size());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(static_cast<const StylesheetSource*>(&sources[0]), size_t(1)));
  EXPECT_EQ(seen[1], std::make_pair(static_cast<const StylesheetSource*>(&sources[4]), size_t(2)));
  EXPECT_FALSE(next_parsed_stylesheet(cursor));
}
