/*
 * Exercises media queries from whole lists down to the text helpers that split them.
 * evaluate_media_query gives a yes or no for a comma-separated list, while eval_media_condition
 * answers for one condition and keeps Unsupported apart from Unmatched. Both receive the page
 * width and height as the environment, A4 in most tests. The later tests cover the debug counters,
 * the search of a parsed stylesheet for print rules, and the keyword, parenthesis, ratio and
 * integer scanners.
 */
#include <gtest/gtest.h>

#include <string>

#include "css/rules/media_query.h"
#include "css/syntax/syntax.h"
#include "css/condition_test_support.h"
#include "diag/debug_log.h"

using namespace miraloten;
using namespace miraloten::css;

namespace {

using condition_testing::kA4H;
using condition_testing::kA4W;

using condition_testing::nested;

}  // namespace

TEST(MediaQuery, ListsOnA4) {
  // With prefer_print off, both print and screen match; with it on, screen no longer does and "not
  // screen" becomes true. "not tv" is false although tv itself is false, so negation is not a
  // plain inversion for an unknown type. Blank lists match, and a dangling "print and" still
  // counts as print.
  struct Case {
    std::string query;
    bool prefer_print;
    bool matches;
  } cases[] = {
      {"print", false, true},
      {"all", false, true},
      {"screen", false, true},
      {"screen", true, false},
      {"PRINT and (color)", false, true},
      {"(min-width: 100px)", false, true},
      {"tv", false, false},
      {"speech", false, false},
      {"not screen", false, false},
      {"not screen", true, false},
      {"not tv", false, false},
      {"not print and (monochrome)", false, true},
      {"only screen", false, true},
      {"only screen", true, false},
      {"only (color)", false, false},
      {"only not print", false, false},
      {"print (color)", false, false},
      {"print or (color)", false, false},
      {"print and", false, true},
      {"", false, true},
      {"  ,  ", false, true},
      {"print, , tv", false, true},
      {", print", false, true},
      {"tv, print", false, true},
      {"not(color)", false, false},
      {"notprint", false, false},
      {"print and (width > 800px)", false, false},  // A4 is 793.7px wide
      {"print and (width < 800px)", false, true},
      {"(orientation: portrait)", false, true},
      {"print, \"unterminated", false, false},
      {"print /* note */ and (color)", false, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(evaluate_media_query(c.query, kA4W, kA4H, c.prefer_print), c.matches)
        << c.query << " prefer_print=" << c.prefer_print;
}

TEST(MediaQuery, ZeroPageMatchesEveryList) {
  // With a zero page size the answer is true before the text matters: an unterminated string and
  // unclosed parentheses pass too, and prefer_print has no influence.
  for (std::string_view q : {"tv", "not print", "(width > 1px)", "print, \"x", "(((("})
    EXPECT_TRUE(evaluate_media_query(q, Pt(), Pt(), true)) << q;
}

TEST(MediaQuery, Conditions) {
  using R = QueryResult;
  // An "or" chain is settled from left to right: "(color) or (foo: 1)" has matched before the
  // unknown feature counts, but in "(grid) or (foo: 1) or (color)" the unknown feature comes first
  // and makes the whole Unsupported. Equality is strict for resolution: 37.795dpcm times 2.54 is
  // 95.9993dpi, not 96. Nesting is accepted at a helper count of 65 and refused at 66.
  struct Case {
    std::string text;
    R result;
  } cases[] = {
      {"(width >= 700px) and (width <= 900px)", R::Matched},
      {"(700px <= width <= 900px)", R::Matched},
      {"(900px >= width >= 700px)", R::Matched},
      {"(400px <= width >= 100px)", R::Matched},  // the operators need not point the same way
      {"(400px <= width <= 500px)", R::Unmatched},
      {"(600px < width)", R::Unsupported},        // "600px" is read as the feature name
      {"(width > 600px)", R::Matched},
      {"(width > 800px)", R::Unmatched},
      {"(16/9 < aspect-ratio)", R::Unmatched},
      {"(a < width < b < c)", R::Unsupported},
      {"(width == 1px)", R::Unsupported},
      {"(min-resolution: 2dppx)", R::Unmatched},
      {"(max-resolution: 96dpi)", R::Matched},
      {"(resolution: 1x)", R::Matched},
      {"(resolution: 96)", R::Unsupported},
      {"(resolution: 37.795dpcm)", R::Unmatched},
      {"(-webkit-device-pixel-ratio: 1)", R::Matched},
      {"(min--moz-device-pixel-ratio: 2)", R::Unmatched},
      {"(aspect-ratio: 2)", R::Unsupported},
      {"(aspect-ratio: 1/0)", R::Unsupported},
      {"(max-aspect-ratio: 1/1)", R::Matched},
      {"(min-orientation: portrait)", R::Unmatched},
      {"(color)", R::Matched},
      {"(hover)", R::Unmatched},
      {"(width)", R::Unsupported},
      {"(color: 8)", R::Matched},
      {"(min-color: 1)", R::Matched},
      {"(color-index: 0)", R::Matched},
      {"(color: 8.0)", R::Unsupported},
      {"(color: 99999999999)", R::Unsupported},
      {"(color: +8)", R::Matched},
      {"(prefers-color-scheme: dark)", R::Unmatched},
      {"(prefers-color-scheme: light)", R::Matched},
      {"(scripting: none)", R::Matched},
      {"(hover: NONE)", R::Matched},
      {"(min-hover: none)", R::Unmatched},
      {"((color) and (not (hover)))", R::Matched},
      {"(color) and", R::Unsupported},
      {"(color) or or (grid)", R::Unsupported},
      {"(grid) or (foo: 1) or (color)", R::Unsupported},
      {"(color) or (foo: 1)", R::Matched},
      {"(color) and (hover) or (grid)", R::Unmatched},
      {"not (foo)", R::Unsupported},
      {"color", R::Matched},  // a feature outside parentheses
      {"(width: 1px])", R::Unsupported},
      {"(color: 'a)", R::Unsupported},
      {"(width: 595.276pt)", R::Matched},
      {nested(65, "color"), R::Matched},
      {nested(66, "color"), R::Unsupported},
  };
  for (const auto& c : cases) EXPECT_EQ(eval_media_condition(c.text, kA4W, kA4H, 0), c.result) << c.text;
}

TEST(MediaQuery, AspectRatioOfTheEnvironment) {
  const Pt w = Pt::from_points(1600), h = Pt::from_points(900);
  EXPECT_EQ(eval_media_condition("(aspect-ratio: 16/9)", w, h, 0), QueryResult::Matched);
  EXPECT_EQ(eval_media_condition("(orientation: landscape)", w, h, 0), QueryResult::Matched);
  // A square page counts as portrait, so only a width greater than the height is landscape.
  EXPECT_EQ(eval_media_condition("(orientation: portrait)", w, w, 0), QueryResult::Matched);
  // A zero height leaves no ratio to compare, and the result is Unsupported and not a division by
  // zero.
  EXPECT_EQ(eval_media_condition("(aspect-ratio: 1/1)", w, Pt(), 0), QueryResult::Unsupported);
}

TEST(MediaQuery, Counters) {
  // The log is built on an empty File, and the test reads its counters only.
  diag::DebugLog log{diag::DebugLog::File()};
  // The blank item counts as unsupported, tv as unmatched and print as matched. Evaluation stops
  // there, so x is not counted.
  EXPECT_TRUE(evaluate_media_query(", tv, print, x", kA4W, kA4H, false, &log));
  EXPECT_FALSE(evaluate_media_query("'", kA4W, kA4H, false, &log));
  // The zero page answers before any item is examined and adds to no counter, otherwise the
  // matched total would be 2.
  EXPECT_TRUE(evaluate_media_query("tv", Pt(), Pt(), false, &log));
  EXPECT_EQ(log.count("css.media.matched"), 1u);
  EXPECT_EQ(log.count("css.media.unmatched"), 1u);
  EXPECT_EQ(log.count("css.media.unsupported"), 2u);  // the blank item and the failed split
}

TEST(MediaQuery, StylesheetMentionsPrint) {
  // The search asks whether print is named as a media type, not whether the query would match, so
  // "not print" counts. It descends through @supports and @layer. "(print)" in parentheses, the
  // longer word "printer" and an @import are not mentions.
  struct Case {
    std::string css;
    bool print;
  } cases[] = {
      {"@media not print { a {} }", true},
      {"@supports (color: red) { @layer x { @media screen, print { a {} } } }", true},
      {"@media only print {}", true},
      {"@media screen { a {} } b {}", false},
      {"@media not (print) {}", false},
      {"@media printer {}", false},
      {"@import 'print.css' print;", false},
  };
  for (const auto& c : cases) {
    auto rules = parse_stylesheet(c.css);
    // A fatal check, since the parsed rules are dereferenced on the next line.
    ASSERT_TRUE(rules.ok()) << c.css;
    EXPECT_EQ(stylesheet_mentions_print_media(*rules), c.print) << c.css;
  }
}

TEST(QueryText, KeywordSplits) {
  // Case is ignored, and a parenthesis next to the keyword is boundary enough, so "(b)and(c)"
  // splits without spaces. A keyword inside parentheses or quotes does not split, as the next
  // check shows.
  auto parts = split_at_keyword("(a) AND (b)and(c)", "and");
  ASSERT_TRUE(parts);
  EXPECT_EQ(*parts, (std::vector<std::string_view>{"(a)", "(b)", "(c)"}));
  EXPECT_EQ(split_at_keyword("(a and b) and 'x and y'", "and")->size(), 2u);
  EXPECT_EQ(split_at_keyword("brand and", "and"), std::nullopt);
  EXPECT_EQ(split_at_keyword("", "and"), std::nullopt);
  // The stray closing parenthesis makes the nesting depth meaningless, so there is no split at
  // all, even though a keyword stands in the middle.
  EXPECT_EQ(split_at_keyword("(a)) and (b", "and"), std::nullopt);
  EXPECT_EQ(has_keyword_split("android", "and"), KeywordSplit::No);
  // Position 3 is a byte offset: x takes one byte and the accented letter two. The literal is
  // split because the a of "and" would otherwise be read as a hex digit.
  EXPECT_FALSE(keyword_at("x\xC3\xA9" "and y", 3, "and"));  // a non-ASCII neighbour
  EXPECT_EQ(strip_enclosing_parens("  (a (b) ')') "), std::optional<std::string_view>("a (b) ')'"));
  // The text begins and ends with parentheses, but the first pair closes before the end, so
  // removing the outer two characters would break it.
  EXPECT_EQ(strip_enclosing_parens("(a) (b)"), std::nullopt);
  // Case and the space before the parenthesis are tolerated, but the name must match in full:
  // "styles" is not "style".
  EXPECT_EQ(function_call_argument("STYLE (--x: 1)", "style"), std::optional<std::string_view>("--x: 1"));
  EXPECT_EQ(function_call_argument("styles(--x: 1)", "style"), std::nullopt);
  EXPECT_EQ(scan_css_ident("  a\xC3\xA9-_9 b"), std::optional<std::string_view>("a\xC3\xA9-_9"));
  EXPECT_EQ(parse_ratio(" 16 / 9 "), 16.0f / 9.0f);
  EXPECT_EQ(parse_ratio("2"), std::nullopt);
  EXPECT_EQ(parse_ratio("1/2/3"), std::nullopt);
}

TEST(QueryText, BoundedIntegers) {
  // Both bounds are inclusive. The smallest int64 is the hard row: its digits alone,
  // 9223372036854775808, are one more than INT64_MAX, so they cannot be read as a positive number
  // and negated afterwards. A sign without digits and "1.0" are refused.
  struct Case {
    std::string text;
    int64_t min, max;
    std::optional<int64_t> value;
  } cases[] = {
      {"+7", 0, 1000, 7},         {"-7", 0, 1000, std::nullopt},  {"1001", 0, 1000, std::nullopt},
      {"-2147483648", INT32_MIN, INT32_MAX, INT32_MIN},           {"2147483648", INT32_MIN, INT32_MAX, std::nullopt},
      {"-", INT32_MIN, INT32_MAX, std::nullopt},                  {"1.0", 0, 9, std::nullopt},
      {"99999999999999999999999", INT64_MIN, INT64_MAX, std::nullopt},
      {"-9223372036854775808", INT64_MIN, INT64_MAX, INT64_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_bounded_integer(c.text, c.min, c.max), c.value) << c.text;
}
