/*
 * Runs the text helpers on fixed inputs and compares exact results: white space collapsing, case
 * transforms, the shift of sub and superscripts, and CJK counter formats. The functions are called
 * directly, without compiling a story, and the larger groups are tables of cases walked by one
 * loop.
 */
#include <gtest/gtest.h>

#include "html/counters/counter_formats.h"
#include "html/walk/story.h"
#include "html/walk/text_prep.h"

using namespace miraloten;
using namespace miraloten::html;

// Trim does not touch spaces that the mode preserves: the Pre case keeps "d  \t". U+2028 becomes a
// line break even in NoWrap, and an invalid byte passes through.
TEST(CollapseWhiteSpace, ModesAndTrim) {
  struct Case {
    const char* in;
    WhiteSpace mode;
    bool trim;
    const char* out;
  } cases[] = {
      {"  a \t\r\n b  ", WhiteSpace::Normal, false, " a b "},
      {"  a \t\r\n b  ", WhiteSpace::Normal, true, "a b"},
      {"a\u00A0\u00A0b", WhiteSpace::Normal, false, "a b"},
      {"a \n\n b", WhiteSpace::PreLine, false, "a\n b"},
      {"\n a \n", WhiteSpace::PreLine, true, "a"},
      {"a\r\nb\rc\u2028d  \t", WhiteSpace::Pre, true, "a\nb\nc\nd  \t"},
      {"a\tb\r\nc", WhiteSpace::PreserveSpaces, false, "a b c"},
      {"a   \u2028  b", WhiteSpace::NoWrap, false, "a\n b"},
      {"a\u00A0b", WhiteSpace::PreWrap, false, "a\u00A0b"},
      {"", WhiteSpace::Normal, true, ""},
      {"\xff  x", WhiteSpace::Normal, false, "\xff x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(collapse_white_space(c.in, static_cast<uint8_t>(c.mode), c.trim), c.out) << c.in;
}

// Code 3 capitalizes, 1 uppercases and 0 changes nothing. One letter may grow into two, as in
// STRASSE. A no-break space starts a new word, but a hyphen or an opening parenthesis does not.
TEST(TextTransform, CapitalizeAndUpper) {
  EXPECT_EQ(apply_text_transform("hello world\u00A0again", 3), "Hello World\u00A0Again");
  EXPECT_EQ(apply_text_transform("\uFB01x (word) two-part", 3), "FIx (word) Two-part");
  EXPECT_EQ(apply_text_transform("stra\u00DFe", 1), "STRASSE");
  EXPECT_EQ(apply_text_transform("", 1), "");
  EXPECT_EQ(apply_text_transform("ABC", 0), "ABC");
}

TEST(VerticalAlignShift, SubAndSuperAtTwelvePoints) {
  EXPECT_EQ(vertical_align_shift(Pt::from_points(12), 5).to_milli(), 3141);
  EXPECT_EQ(vertical_align_shift(Pt::from_points(12), 3).to_milli(), 4746);
}

// Numbers past a format's range fall back to digits, such as 13 for the twelve branches or 11 for
// the ten stems. Informal Japanese drops the one before ten, while formal Korean writes it.
TEST(CjkCounters, Formats) {
  struct Case {
    std::string (*f)(uint64_t);
    uint64_t v;
    const char* out;
  } cases[] = {
      {format_cjk_earthly_branch, 1, "子"},      {format_cjk_earthly_branch, 12, "亥"},
      {format_cjk_earthly_branch, 13, "13"},     {format_cjk_heavenly_stem, 10, "癸"},
      {format_cjk_heavenly_stem, 11, "11"},      {format_japanese_informal, 10, "十"},
      {format_japanese_informal, 11, "十一"},    {format_japanese_informal, 100, "百"},
      {format_japanese_informal, 2005, "二千五"}, {format_japanese_informal, 9999, "九千九百九十九"},
      {format_japanese_formal, 1, "壱"},         {format_japanese_formal, 20, "弐拾"},
      {format_japanese_formal, 1010, "壱阡壱拾"}, {format_japanese_formal, 10000, "一〇〇〇〇"},
      {format_korean_hangul_formal, 10, "일십"}, {format_korean_hangul_formal, 101, "일백일"},
      {format_korean_hanja_formal, 3, "參"},     {format_korean_hanja_formal, 2000, "貳仟"},
      {format_japanese_informal, 0, "〇"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.f(c.v), c.out) << c.v;
  EXPECT_EQ(format_counter_negative(-7), "-7");
}
