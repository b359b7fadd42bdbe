// The value splitters and the function-argument and var() lookups.
#include <gtest/gtest.h>

#include "css/values/value_split.h"

using namespace miraloten::css;

namespace {

using Parts = std::vector<std::string>;

// Both splitters keep bracketed text whole and differ in the bytes that separate: "\v" and a
// no-break space inside the text split only in the second column. In "a)(b c) d" the stray ")"
// must leave the depth at 0. If it fell to -1, the "(" would only bring it back to 0 and "b c"
// would be cut.
TEST(ValueSplit, WhiteSpaceSplitters) {
  struct C {
    const char* text;
    Parts ascii;
    Parts unicode;
  };
  const C cases[] = {
      {"", {}, {}},
      {" \t\n ", {}, {}},
      {"a  b\tc", {"a", "b", "c"}, {"a", "b", "c"}},
      {"rgb(1, 2, 3) red", {"rgb(1, 2, 3)", "red"}, {"rgb(1, 2, 3)", "red"}},
      {"a) b (c d", {"a)", "b", "(c d"}, {"a)", "b", "(c d"}},  // ")" at depth 0 stays a plain byte
      {"a)(b c) d", {"a)(b c)", "d"}, {"a)(b c)", "d"}},
      {"a\vb", {"a\vb"}, {"a", "b"}},
      {"a\xC2\xA0" "b", {"a\xC2\xA0" "b"}, {"a", "b"}},
      {"\xC2\xA0" "a b\xC2\xA0", {"a", "b"}, {"a", "b"}},  // no-break space trimmed at the ends
      {"f(a\xE3\x80\x80" "b) c", {"f(a\xE3\x80\x80" "b)", "c"}, {"f(a\xE3\x80\x80" "b)", "c"}},
  };
  for (const C& c : cases) {
    EXPECT_EQ(split_top_level_whitespace(c.text), c.ascii) << c.text;
    EXPECT_EQ(split_top_level_spaces(c.text), c.unicode) << c.text;
  }
}

// The slice forms give the same parts and count past their capacity.
TEST(ValueSplit, SplittersIntoSlices) {
  const char* texts[] = {"", " a  b(c d)\t e ", "x\xC2\xA0y z", "a, (b, c) , 'd, e',, f"};
  for (const char* t : texts) {
    std::string_view out[2];
    // The return value is the full part count, even when it exceeds the two slots, so only min(n,
    // 2) entries are compared. " a  b(c d)\t e " returns 3 but fills just "a" and "b(c d)".
    auto same = [&](size_t n, const Parts& owned) {
      EXPECT_EQ(n, owned.size()) << t;
      for (size_t i = 0; i < std::min<size_t>(n, 2); ++i) EXPECT_EQ(out[i], owned[i]) << t;
    };
    same(split_top_level_whitespace_into(t, out), split_top_level_whitespace(t));
    same(split_top_level_spaces_into(t, out), split_top_level_spaces(t));
    same(split_top_level_commas_into(t, out), split_top_level_commas(t));
  }
}

// Parts are trimmed, and an empty part counts only if a separator follows it: ",a," gives "" and
// "a", with nothing after the last comma.
TEST(ValueSplit, SeparatorSplitter) {
  struct C {
    const char* text;
    char sep;
    Parts expected;
  };
  const C cases[] = {
      {"", ',', {}},
      {"  ", ',', {}},
      {"a / / b", '/', {"a", "", "b"}},
      {",a,", ',', {"", "a"}},
      {"f(a, b), c", ',', {"f(a, b)", "c"}},
      {"a,,b", ',', {"a", "", "b"}},
  };
  for (const C& c : cases) EXPECT_EQ(split_top_level_on_char(c.text, c.sep), c.expected) << c.text;
}

// The cut is at the first slash outside brackets, so the one in "[x/y]" is skipped and later ones
// stay in the second half. An empty half on either side means no pair.
TEST(ValueSplit, SlashPair) {
  auto p = split_slash_pair(" a[x/y] / b / c ");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->first, "a[x/y]");
  EXPECT_EQ(p->second, "b / c");
  auto q = split_slash_pair("calc(1/2) /3");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->first, "calc(1/2)");
  EXPECT_EQ(q->second, "3");
  EXPECT_FALSE(split_slash_pair(" / a / b"));  // the first slash decides
  EXPECT_FALSE(split_slash_pair("a /"));
  EXPECT_FALSE(split_slash_pair("a b"));
}

TEST(ValueSplit, FunctionArguments) {
  EXPECT_EQ(find_css_function_args("red LINEAR-GRADIENT( to right, rgb(1,2,3) ) x", "linear-gradient("),
            std::optional<std::string_view>("to right, rgb(1,2,3)"));
  // The name is searched as plain text, so it also matches at the end of a longer word.
  // "color-mix(" fails because "-" follows "color" where "(" is needed.
  EXPECT_EQ(find_css_function_args("xcolor(a)", "color("), std::optional<std::string_view>("a"));
  EXPECT_FALSE(find_css_function_args("color-mix(in srgb, red, blue)", "color("));
  EXPECT_FALSE(find_css_function_args("blur(2px", "blur("));
  // Quotes are not recognised: the ")" inside the string closes the call.
  EXPECT_EQ(find_css_function_args("url(\"a)b\")", "url("), std::optional<std::string_view>("\"a"));
}

// The result is the first argument that starts with "--", in lower case, even if it stands in the
// fallback place. Without a closing ")" there is no result.
TEST(ValueSplit, VarReference) {
  EXPECT_EQ(find_var_reference("1px VAR( --Main-Gap , 2px)"), std::optional<std::string>("--main-gap"));
  EXPECT_EQ(find_var_reference("var(x, --fallback)"), std::optional<std::string>("--fallback"));
  EXPECT_EQ(find_var_reference("var(--a, var(--b))"), std::optional<std::string>("--a"));
  EXPECT_FALSE(find_var_reference("var(--a"));
  EXPECT_FALSE(find_var_reference("var(x, y)"));
  EXPECT_FALSE(find_var_reference("10px"));
}

// Unlike split_top_level_on_char with ',', this splitter drops empty parts in the middle: ",,"
// adds nothing between "url(c,d)" and "e".
TEST(ValueSplit, CommasRespectQuotes) {
  EXPECT_EQ(split_top_level_commas("'a,b', url(c,d) ,, e"), (Parts{"'a,b'", "url(c,d)", "e"}));
}

}  // namespace
