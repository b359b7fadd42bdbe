// Stylesheet syntax: rules, blocks, limits and exact errors with offsets.
#include <gtest/gtest.h>

#include <string>

#include "css/syntax/syntax.h"

using namespace miraloten::css;

namespace {

struct ErrorCase {
  // Exact input, message and byte position are compared, so changing any spacing in text shifts
  // the expected offset.
  std::string text;
  std::string message;
  uint64_t offset;
};

// Each opener is exactly 14 bytes, so the content of the nth nested block starts at n * 14. The
// nesting limit test depends on that width.
std::string nested_media(int levels) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += "@media print {";
  s += "a { b: c }";
  for (int i = 0; i < levels; ++i) s += "}";
  return s;
}

}  // namespace

TEST(CssSyntax, ErrorsCarryMessageAndAbsoluteOffset) {
  const ErrorCase cases[] = {
      {"a { } }", "unexpected closing brace", 6},
      {"a { color: red", "unterminated block", 2},
      {"a /* x", "unterminated comment", 2},
      {"a { b: 'c }", "unterminated block", 2},
      {"x { } @media print { a { b: 'c } }", "unterminated block", 19},
      {"@media print { a { } } }", "unexpected closing brace", 23},
      {"@media print { a { b: c; d: 'e } }", "unterminated block", 13},
      // Offsets inside nested blocks point into the top-level text.
      {"@media x { @media y { a { b: c /* } } }", "unterminated comment", 31},
      {"p { a: 'x }", "unterminated block", 2},
      {"@import 'x", "unterminated string", 10},
      {"a 'b", "unterminated string", 4},
      {"@font-face { src: 'a; }", "unterminated block", 11},
      {"@font-face { src: 'a }", "unterminated block", 11},
      {"@page { a: b } x { y: 'z\n", "unterminated block", 17},
  };
  for (const auto& c : cases) {
    auto r = parse_stylesheet(c.text);
    // Asserting first matters, since error() is read right after; a failure here also skips the
    // remaining cases.
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
    EXPECT_EQ(r.error().offset, c.offset) << c.text;
    // The string form is the bare message, without the offset.
    EXPECT_EQ(r.error().to_string(), c.message);
  }
}

TEST(CssSyntax, BlankInputsGiveNoRules) {
  // Comments and the CDO and CDC markers may repeat and mix in any order and still produce
  // nothing.
  for (std::string text : {"", "   \n\t", "/* a */ /**/", "<!-- -->", "<!--<!-- /* x */ --> -->\n"}) {
    auto r = parse_stylesheet(text);
    ASSERT_TRUE(r.ok()) << text;
    EXPECT_TRUE(r->empty()) << text;
  }
}

TEST(CssSyntax, CdoCdcAreSkippedOnlyAtTopLevel) {
  auto r = parse_stylesheet("<!-- a { b: c } --> @media print { <!-- p { q: r } }");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].style().selector, "a");
  const auto& inner = (*r)[1].at_rule().block.rules;
  ASSERT_EQ(inner.size(), 1u);
  // Inside a block the marker is ordinary text, so it becomes part of the selector.
  EXPECT_EQ(inner[0].style().selector, "<!-- p");
}

TEST(CssSyntax, AtRuleBlockKindsFollowTheName) {
  auto r = parse_stylesheet(
      "@media print { a { color: red } }\n"
      "@page :first { margin: 1in }\n"
      "@keyframes k { from { x: 1 } /* c */ }\n"
      "@import url(a.css);\n"
      "@layer a, b;\n"
      "@MEDIA screen{}\n"
      "@mediaX screen{}\n"
      "@font-face-x { a: b }\n"
      "@supports (display: grid) { b { c: d } }\n"
      "@starting-style { }\n"
      "@view-transition { navigation: auto }\n"
      "@charset \"x\"");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 12u);
  const auto& media = (*r)[0].at_rule();
  EXPECT_EQ(media.name, "media");
  EXPECT_EQ(media.prelude, "print");
  ASSERT_EQ(media.block.kind, AtRuleBlockKind::Rules);
  ASSERT_EQ(media.block.rules.size(), 1u);
  EXPECT_EQ(media.block.rules[0].style().selector, "a");
  EXPECT_EQ(media.start, 0u);
  // The end is exclusive: the closing brace is at 32, and the newline after it does not belong to
  // the rule.
  EXPECT_EQ(media.end, 33u);

  const auto& page = (*r)[1].at_rule();
  EXPECT_EQ(page.prelude, ":first");
  ASSERT_EQ(page.block.kind, AtRuleBlockKind::Declarations);
  EXPECT_EQ(page.block.declarations, (std::vector<Declaration>{{"margin", "1in", false}}));

  EXPECT_EQ((*r)[2].at_rule().block.kind, AtRuleBlockKind::Raw);
  // Raw content has its comments removed and its outer whitespace trimmed, but its inner braces
  // are not parsed.
  EXPECT_EQ((*r)[2].at_rule().block.raw, "from { x: 1 }");
  EXPECT_EQ((*r)[3].at_rule().block.kind, AtRuleBlockKind::None);
  EXPECT_EQ((*r)[3].at_rule().prelude, "url(a.css)");
  EXPECT_EQ((*r)[4].at_rule().prelude, "a, b");
  EXPECT_EQ((*r)[5].at_rule().name, "media");
  EXPECT_EQ((*r)[5].at_rule().block.kind, AtRuleBlockKind::Rules);
  // The name is lowercased and then matched whole, so "mediax" does not count as media and its
  // block stays raw.
  EXPECT_EQ((*r)[6].at_rule().name, "mediax");
  EXPECT_EQ((*r)[6].at_rule().block.kind, AtRuleBlockKind::Raw);
  EXPECT_EQ((*r)[7].at_rule().block.kind, AtRuleBlockKind::Raw);
  EXPECT_EQ((*r)[8].at_rule().block.kind, AtRuleBlockKind::Rules);
  EXPECT_EQ((*r)[9].at_rule().block.kind, AtRuleBlockKind::Rules);
  EXPECT_EQ((*r)[10].at_rule().block.kind, AtRuleBlockKind::Declarations);
  // An at-rule cut off by the end of the text has no block and ends there.
  const auto& charset = (*r)[11].at_rule();
  EXPECT_EQ(charset.prelude, "\"x\"");
  EXPECT_EQ(charset.block.kind, AtRuleBlockKind::None);
  std::string all_text_len_check = "@charset \"x\"";
  // Comparing the length rather than absolute offsets keeps this independent of the rules placed
  // before it.
  EXPECT_EQ(charset.end - charset.start, all_text_len_check.size());
}

TEST(CssSyntax, AtRuleNamesKeepEscapesAndStopAtOtherCharacters) {
  // Lowercasing touches the ASCII letter T but leaves the two-byte character before it alone. The
  // opening parenthesis ends a name without any space and starts the prelude.
  auto r = parse_stylesheet("@me\\64ia print { a { b: c } } @-Moz-X(y); @\xC3\xA9T;");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].at_rule().name, "me\\64ia");  // escaped: never equals "media"
  EXPECT_EQ((*r)[0].at_rule().block.kind, AtRuleBlockKind::Raw);
  EXPECT_EQ((*r)[1].at_rule().name, "-moz-x");
  EXPECT_EQ((*r)[1].at_rule().prelude, "(y)");
  EXPECT_EQ((*r)[2].at_rule().name, "\xC3\xA9t");
}

TEST(CssSyntax, MalformedPiecesAreDroppedSilently) {
  // Recovery has to resume at the right place each time: a block without a selector, stray
  // semicolons, nameless at-rules and trailing text vanish, and none of them leaks into the
  // selectors "b" and "e".
  auto r = parse_stylesheet("{ color: red } b { c: d } ; ;x; @ { q } @; e { f: g } trailing text");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].style().selector, "b");
  EXPECT_EQ((*r)[1].style().selector, "e");
  // An "@" without a name and without ";" or "{" ends the sheet.
  auto tail = parse_stylesheet("a { b: c } @ (x");
  ASSERT_TRUE(tail.ok());
  EXPECT_EQ(tail->size(), 1u);
}

TEST(CssSyntax, StringsAndEscapesHideStructure) {
  // A brace, semicolon or quote that sits in a string or follows a backslash must not end a block
  // or open a string. Selectors and values keep their quotes and backslashes as written.
  auto r = parse_stylesheet("a { x: '}' } .a\\'b { } [title=\"{;\"] { y: \"a;b\" } c\\{d { e: f }");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 4u);
  EXPECT_EQ((*r)[0].style().declarations[0].value, "'}'");
  EXPECT_EQ((*r)[1].style().selector, ".a\\'b");
  EXPECT_EQ((*r)[2].style().selector, "[title=\"{;\"]");
  EXPECT_EQ((*r)[2].style().declarations[0].value, "\"a;b\"");
  EXPECT_EQ((*r)[3].style().selector, "c\\{d");
}

TEST(CssSyntax, SelectorCommentSpacing) {
  const std::pair<const char*, const char*> cases[] = {
      {"a/**/b { }", "a b"},          {"a/**/.b { }", "a .b"},   {"a /* c */ > b { }", "a  > b"},
      {"/**/a/**/ { }", "a"},         {"a /**/b { }", "a b"},    {"a/**/\xC2\xA0 b { }", "a\xC2\xA0 b"},
      {"a/* x *//* y */b { }", "a b"}, {"'/**/' { }", "'/**/'"}, {"a\\/**/b { }", "a\\/**/b"},
  };
  for (const auto& [text, selector] : cases) {
    auto r = parse_stylesheet(text);
    ASSERT_TRUE(r.ok()) << text;
    ASSERT_EQ(r->size(), 1u) << text;
    EXPECT_EQ((*r)[0].style().selector, selector) << text;
  }
}

TEST(CssSyntax, CommentHelpers) {
  EXPECT_EQ(*strip_css_comments("/*/ x */a", 0), "a");  // "/*/" does not close itself
  // The second argument is a base added to error offsets: the comment opens at 2, so 10 + 2 gives
  // 12.
  auto open = strip_css_comments("a /* b", 10);
  ASSERT_FALSE(open.ok());
  EXPECT_EQ(open.error().offset, 12u);
  auto str = strip_css_comments("a 'b\nc", 5);
  ASSERT_FALSE(str.ok());
  EXPECT_EQ(str.error().message, "unterminated string");
  // The string error sits at the end of the text, 5 + 6, not at the newline.
  EXPECT_EQ(str.error().offset, 11u);
  EXPECT_EQ(*strip_css_comments("'a\\'b' /* c */", 0), "'a\\'b'");
}

TEST(CssSyntax, EscapeExtents) {
  // The columns are text, position of the backslash, and position just past the escape. At most
  // six hex digits are taken, plus one whitespace, where CR LF counts as one. Other escapes take a
  // whole UTF-8 character, cut short at the end of the text.
  const std::tuple<const char*, size_t, size_t> cases[] = {
      {"\\41 x", 0, 4},        {"\\41\r\nx", 0, 5}, {"\\1234567", 0, 7}, {"\\", 0, 1},
      {"\\\xE2\x82\xAC", 0, 4}, {"a\\zb", 1, 3},    {"\\41\tx", 0, 4},  {"\\\xE2", 0, 2},
  };
  for (const auto& [text, pos, end] : cases) EXPECT_EQ(skip_css_escape(text, pos), end) << text;
}

TEST(CssSyntax, PreludeAndBlockScanners) {
  auto p = find_prelude_end("a(;{) [;] 'b;' /* ; */ ;", 0, 0);
  ASSERT_TRUE(p.ok());
  ASSERT_TRUE(p->has_value());
  // The earlier semicolons at 2, 7, 12 and 18 are hidden by parentheses, brackets, a string and a
  // comment.
  EXPECT_EQ((*p)->position, 23u);
  EXPECT_EQ((*p)->character, ';');
  auto none = find_prelude_end("a ) ] b", 0, 0);  // depths never go below zero
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  auto b = find_block_end("{ a { b } '}' /* } */ }x", 0, 100);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->content, " a { b } '}' /* } */ ");
  // Unlike error offsets, this position is relative to the scanned text and ignores the base of
  // 100.
  EXPECT_EQ(b->after, 23u);
  auto bad = find_block_end("{ a { b }", 0, 100);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().offset, 100u);
}

TEST(CssSyntax, GroupingAndDescriptorNamesAreExact) {
  EXPECT_TRUE(is_grouping_at_rule("starting-style"));
  EXPECT_FALSE(is_grouping_at_rule("medias"));
  // The lookup is case-sensitive, so names must be lowercased before they get here.
  EXPECT_FALSE(is_grouping_at_rule("MEDIA"));
  EXPECT_TRUE(is_descriptor_at_rule("counter-style"));
  EXPECT_FALSE(is_descriptor_at_rule("page-x"));
}

TEST(CssSyntax, NestingLimitIs128Levels) {
  auto ok = parse_stylesheet(nested_media(128));
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  auto bad = parse_stylesheet(nested_media(129));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "at-rule nesting limit exceeded");
  // The offset is the 129th block's content start.
  EXPECT_EQ(bad.error().offset, 129u * 14u);
}

TEST(CssSyntax, RuleCountIncludesNestedRulesAndGroupCountsLast) {
  ParseCounters counters;
  auto r = parse_stylesheet("@media print { a { color: red } } b { c: d; e: f }", 0, 0, counters);
  ASSERT_TRUE(r.ok());
  // The media rule counts along with "a" and "b".
  EXPECT_EQ(counters.rules, 3u);
  EXPECT_EQ(counters.declarations, 3u);
}

TEST(CssSyntax, RuleLimit) {
  std::string text;
  text.reserve(6'000'010);
  for (int i = 0; i < 1'000'000; ++i) text += "a{}\n";
  // Exactly one million rules still pass; the next one fails, and the error points at its end.
  ASSERT_TRUE(parse_stylesheet(text).ok());
  text += "b{}";
  auto r = parse_stylesheet(text);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "rule limit exceeded");
  EXPECT_EQ(r.error().offset, text.size());
  // Nested rules count too: the group rule is the one that overflows.
  ParseCounters near_full{999'999, 0};
  auto nested = parse_stylesheet("@media x { a{} }", 0, 0, near_full);
  ASSERT_FALSE(nested.ok());
  // The inner "a{}" takes the count to the permitted 1,000,000, then the media rule exceeds it
  // when it closes at 16.
  EXPECT_EQ(nested.error().offset, 16u);
}

TEST(CssSyntax, DeclarationLimitAcrossRules) {
  // Two more declarations fit, one from each rule, so "g: h" is the first over the limit. Its
  // chunk begins right after the semicolon, at the space before "g".
  ParseCounters near_full{0, 999'998};
  auto r = parse_stylesheet("a { b: c } d { e: f; g: h }", 0, 0, near_full);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "declaration limit exceeded");
  EXPECT_EQ(r.error().offset, 20u);  // start of the "g: h" chunk
}

TEST(CssSyntax, InputLimitError) {
  auto e = input_too_large_error();
  EXPECT_EQ(e.message, "input exceeds 67108864 bytes");
  // The offset equals the limit itself, 64 * 1024 * 1024, which is the first byte position past
  // the allowed size.
  EXPECT_EQ(e.offset, 67108864u);
}
