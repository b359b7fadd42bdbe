// Shared text routines.
#include <gtest/gtest.h>

#include "markup/text_utils.h"

using namespace miraloten::markup;

namespace {

using Pieces = std::vector<std::string>;

TEST(TextUtils, AsciiEqIgnoreCase) {
  EXPECT_TRUE(ascii_eq_ignore_case("Font-Face", "font-face"));
  // The second bytes, 0x89 and 0xA9, differ by 0x20 just like ASCII letter cases, so this fails if
  // folding touches bytes above ASCII.
  EXPECT_FALSE(ascii_eq_ignore_case("\xC3\x89", "\xC3\xA9"));
  EXPECT_FALSE(ascii_eq_ignore_case("a", "ab"));
  EXPECT_TRUE(ascii_eq_ignore_case("", ""));
  EXPECT_FALSE(ascii_eq_ignore_case("@", "`"));  // 0x40 / 0x60 are not letters
}

TEST(TextUtils, SplitTopLevelCommas) {
  EXPECT_EQ(split_top_level_commas("a, b"), (Pieces{"a", "b"}));
  EXPECT_EQ(split_top_level_commas("rgb(1, 2, 3), red"), (Pieces{"rgb(1, 2, 3)", "red"}));
  EXPECT_EQ(split_top_level_commas("'a,b', c"), (Pieces{"'a,b'", "c"}));
  EXPECT_EQ(split_top_level_commas("a,,b"), (Pieces{"a", "b"}));
  EXPECT_EQ(split_top_level_commas("a, ,b"), (Pieces{"a", "b"}));
  // Pieces are trimmed of Unicode white space and empty ones are dropped, so this input gives no
  // pieces at all.
  EXPECT_EQ(split_top_level_commas(" \xC2\xA0 "), Pieces{});
  EXPECT_EQ(split_top_level_commas("url(a,b), x"), (Pieces{"url(a,b)", "x"}));
  EXPECT_EQ(split_top_level_commas("'it\\'s, fine', z"), (Pieces{"'it\\'s, fine'", "z"}));
  EXPECT_EQ(split_top_level_commas("a), b"), (Pieces{"a)", "b"}));  // depth never below zero
  // Round brackets protect a comma; square ones do not.
  EXPECT_EQ(split_top_level_commas("[a, b]"), (Pieces{"[a", "b]"}));
  // An unclosed quote runs to the end of the text, so its comma does not split.
  EXPECT_EQ(split_top_level_commas("\"a, b"), (Pieces{"\"a, b"}));
}

TEST(TextUtils, FindWithAndPlainIdentifier) {
  // The result is the index of the token, matched whole and without regard to case; "without" must
  // not match on its prefix.
  EXPECT_EQ(find_with_token(std::vector<std::string>{"to", "10px", "WITH", "5px"}), 2u);
  EXPECT_FALSE(find_with_token(std::vector<std::string>{"without"}).has_value());
  EXPECT_TRUE(is_plain_identifier("margin-top"));
  EXPECT_TRUE(is_plain_identifier("--x"));
  EXPECT_TRUE(is_plain_identifier(""));
  EXPECT_FALSE(is_plain_identifier("a:b"));
}

TEST(TextUtils, UnicodeWhiteSpace) {
  // Trims U+3000 in front and U+0085 plus a tab behind, whole characters at a time; the inner
  // space stays.
  EXPECT_EQ(trim_unicode_white_space("\xE3\x80\x80 a b\xC2\x85\t"), "a b");
  EXPECT_EQ(trim_unicode_white_space("\xC2\xA0"), "");
  EXPECT_TRUE(is_unicode_white_space_only("\xE2\x80\xAF\x0B"));
  EXPECT_FALSE(is_unicode_white_space_only("\xE2\x80\x8B"));  // ZWSP is not White_Space
  EXPECT_FALSE(is_unicode_white_space_only("\xC2"));            // truncated sequence
  EXPECT_EQ(trim_unicode_white_space("x\xA0"), "x\xA0");        // stray continuation byte
}

}  // namespace
