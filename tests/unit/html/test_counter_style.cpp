// List markers and counter texts in the predefined styles and by counter-style
// definitions.
#include <gtest/gtest.h>

#include <climits>

#include "html/counters/cjk_counter.h"
#include "html/counters/counter_style.h"

namespace miraloten::html {
namespace {

using css::CounterStyleSpec;
using css::CounterSystem;
using css::ListStyleType;
using K = ListStyleType;

// Asks for a marker with neither a custom string nor a definition, so the kind alone decides the
// text. The result is optional because K::None yields no marker. `ordered` decides the outcome for
// K::Auto, tested below.
std::optional<std::string> marker(K kind, uint64_t n, bool ordered = true) {
  return format_counter(kind, std::nullopt, std::nullopt, ordered, n);
}

// Takes the counter-text path, which differs from `marker` in two ways: the number is signed, and
// no marker ending is added. Hebrew 15 gives "טו" here but "טו. " as a marker.
std::string value(K kind, int32_t v) { return format_counter_value(CounterStyleRef{.kind = kind}, v); }

// Pins the ending each style adds as well as the digits: ". ", "、", ", " or "/ ", and a bare space
// after bullets.
TEST(CounterStyle, MarkersOfPredefinedStyles) {
  struct Case {
    K kind;
    uint64_t n;
    const char* text;
  };
  // Several rows sit just past a style's range. Roman is capped, so 5000 prints the numeral for
  // 3999, while Hebrew 11000 and Armenian 10000 turn to decimal. The ending can change with the
  // fallback: Korean formal 12 ends in ", " but 10000 becomes CJK digits with "、". Letter styles
  // have no zero digit: 27 = 1*26 + 1 gives "aa", 702 = 26*26 + 26 gives "zz", and 703 needs a
  // third letter.
  const Case cases[] = {
      {K::Decimal, 3, "3. "},
      {K::DecimalLeadingZero, 7, "07. "},
      {K::DecimalLeadingZero, 100, "100. "},
      {K::LowerRoman, 3, "iii. "},
      {K::UpperRoman, 5000, "MMMCMXCIX. "},
      {K::UpperRoman, 1994, "MCMXCIV. "},
      {K::LowerAlpha, 27, "aa. "},
      {K::LowerAlpha, 702, "zz. "},
      {K::UpperAlpha, 703, "AAA. "},
      {K::LowerGreek, 25, "αα. "},
      {K::LowerGreek, 18, "σ. "},  // final sigma is not in the table
      {K::Hiragana, 49, "ああ、"},
      {K::KatakanaIroha, 47, "ス、"},
      {K::CjkDecimal, 2024, "二〇二四、"},
      {K::CjkEarthlyBranch, 12, "亥、"},
      {K::CjkEarthlyBranch, 13, "13. "},
      {K::CjkHeavenlyStem, 1, "甲、"},
      {K::ArabicIndic, 109, "١٠٩. "},
      {K::Thai, 5, "๕. "},
      {K::Hebrew, 15, "טו. "},
      {K::Hebrew, 16, "טז. "},
      {K::Hebrew, 800, "תת. "},
      {K::Hebrew, 900, "תתק. "},
      {K::Hebrew, 11000, "11000. "},
      {K::Georgian, 10000, "ჵ. "},
      {K::Georgian, 19999, "ჵჰშჟთ. "},
      {K::Armenian, 1, "Ա. "},
      {K::Armenian, 9999, "ՔՋՂԹ. "},
      {K::Armenian, 10000, "10000. "},
      {K::LowerArmenian, 2, "բ. "},
      {K::KoreanHangulFormal, 12, "일십이, "},
      {K::KoreanHangulFormal, 10000, "一〇〇〇〇、"},
      {K::KoreanHanjaInformal, 1100, "千百, "},
      {K::KoreanHanjaFormal, 1010, "壹仟壹拾, "},
      {K::JapaneseInformal, 2345, "二千三百四十五、"},
      {K::JapaneseFormal, 1111, "壱阡壱百壱拾壱、"},
      {K::SimpChineseInformal, 11, "十一、"},
      {K::TradChineseInformal, 1010, "一千零一十、"},
      {K::TradChineseFormal, 101, "壹佰零壹、"},
      {K::SimpChineseFormal, 20, "贰拾、"},
      {K::SimpChineseFormal, 12345, "一二三四五、"},
      {K::EthiopicNumeric, 100, "፻/ "},
      {K::EthiopicNumeric, 12345, "፼፳፫፻፵፭/ "},
      {K::Disc, 9, "• "},
      {K::Circle, 1, "◦ "},
      {K::Square, 1, "■ "},
      {K::DisclosureOpen, 1, "▾ "},
      {K::DisclosureClosed, 1, "▸ "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(marker(c.kind, c.n), std::optional<std::string>(c.text)) << static_cast<int>(c.kind) << " " << c.n;
  }
  // K::Auto has no text of its own: an ordered list numbers its items and an unordered one gets
  // the disc.
  EXPECT_EQ(marker(K::Auto, 1, true), "1. ");
  EXPECT_EQ(marker(K::Auto, 1, false), "• ");
  EXPECT_EQ(marker(K::None, 1), std::nullopt);
  // Item numbers past 32 bits stay exact in the unlimited styles.
  EXPECT_EQ(marker(K::Decimal, UINT64_MAX), "18446744073709551615. ");
  // Thirteen letters reach about 2.6e18 and fourteen about 6.7e19, so 1.8e19 takes 14 letters; the
  // other two bytes are ". ".
  EXPECT_EQ(marker(K::LowerAlpha, UINT64_MAX)->size(), 14u + 2u);
}

// One zero word stands for a whole gap between digits: 101 and 1001 both take a single 零. Trailing
// zeros write nothing, so 1010 has 零 for the hundreds and none for the units.
TEST(CounterStyle, ChineseWords) {
  struct Case {
    uint64_t n;
    const char* informal;
    const char* formal;
  };
  const Case cases[] = {
      {0, "零", "零"},           {10, "十", "壹拾"},         {11, "十一", "壹拾壹"},
      {20, "二十", "貳拾"},      {101, "一百零一", "壹佰零壹"}, {110, "一百一十", "壹佰壹拾"},
      {1001, "一千零一", "壹仟零壹"}, {1010, "一千零一十", "壹仟零壹拾"},
      {9999, "九千九百九十九", "玖仟玖佰玖拾玖"},
  };
  for (const Case& c : cases) {
    // The informal call passes true and loses the one in front of a leading ten: 10 is "十",
    // against "壹拾" in the formal call. The one is kept further in, as 110 is "一百一十".
    EXPECT_EQ(format_chinese_counter(c.n, chinese_informal_digits(), chinese_informal_markers(), true), c.informal);
    EXPECT_EQ(format_chinese_counter(c.n, trad_chinese_formal_digits(), chinese_formal_markers(), false), c.formal);
  }
}

// Digits are grouped in pairs from the right, with ፻ and ፼ as separators. 12345 splits into 1, 23,
// 45: the leading one is dropped before ፼, then 23 and ፻, then 45. Empty groups write no digits,
// so 1000000 is just "፻፼". Zero gives the same text as one.
TEST(CounterStyle, EthiopicGroups) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "፩"}, {1, "፩"}, {10, "፲"}, {100, "፻"}, {101, "፻፩"}, {1000, "፲፻"}, {10000, "፼"}, {12345, "፼፳፫፻፵፭"},
      {1000000, "፻፼"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(format_ethiopic_numeric(n), text) << n;
}

TEST(CounterStyle, CounterTexts) {
  // The padding counts digits without the sign, so -7 becomes "-07" rather than "-7".
  EXPECT_EQ(value(K::DecimalLeadingZero, -7), "-07");
  EXPECT_EQ(value(K::DecimalLeadingZero, 0), "00");
  EXPECT_EQ(value(K::DecimalLeadingZero, 123), "123");
  // The magnitude 2147483648 does not fit an int32_t, so the number cannot be negated in its own
  // type before the digits are written.
  EXPECT_EQ(value(K::DecimalLeadingZero, INT32_MIN), "-2147483648");
  EXPECT_EQ(value(K::CjkEarthlyBranch, 13), "13");
  EXPECT_EQ(value(K::CjkEarthlyBranch, 2), "丑");
  EXPECT_EQ(value(K::TradChineseFormal, 12345), "一二三四五");
  EXPECT_EQ(value(K::JapaneseInformal, 10000), "一〇〇〇〇");
  EXPECT_EQ(value(K::KoreanHangulFormal, 12), "일십이");
  EXPECT_EQ(value(K::Hebrew, 15), "טו");
  EXPECT_EQ(value(K::UpperRoman, 4), "IV");
  EXPECT_EQ(value(K::Disc, -5), "•");
  // This path returns a plain string, so no marker is an empty text here, where `format_counter`
  // returns nullopt.
  EXPECT_EQ(value(K::None, 3), "");
  EXPECT_EQ(value(K::Auto, INT32_MIN), "-2147483648");
  EXPECT_EQ(value(K::Decimal, INT32_MAX), "2147483647");
  // A custom string ignores the number. Without its text, or for a style name without a
  // definition, the number is written in decimal.
  EXPECT_EQ(format_counter_value(CounterStyleRef{.text = "*", .kind = K::CustomString}, -3), "*");
  EXPECT_EQ(format_counter_value(CounterStyleRef{.kind = K::CustomString}, -3), "-3");
  EXPECT_EQ(format_counter_value(CounterStyleRef{.kind = K::CustomCounterStyleName}, 4), "4");
  // Every predefined numbering style writes zero and negatives as plain decimal.
  for (int k = static_cast<int>(K::Decimal) + 1; k <= static_cast<int>(K::KatakanaIroha); ++k) {
    // Left out because it pads zero to "00". The loop walks the enumerators by value, so it
    // depends on the numbering styles staying contiguous from Decimal to KatakanaIroha.
    if (static_cast<K>(k) == K::DecimalLeadingZero) continue;
    EXPECT_EQ(value(static_cast<K>(k), -12), "-12") << k;
    EXPECT_EQ(value(static_cast<K>(k), 0), "0") << k;
  }
}

// Sets just the system and the symbols; affixes, padding and the fixed start keep their defaults
// until a test changes them.
CounterStyleSpec spec(CounterSystem system, std::vector<std::string> symbols) {
  CounterStyleSpec s;
  s.system = system;
  s.symbols = std::move(symbols);
  return s;
}

TEST(CounterStyle, Definitions) {
  EXPECT_EQ(format_with_counter_style(5, spec(CounterSystem::Numeric, {"0", "1"}), false), "101");
  EXPECT_EQ(format_with_counter_style(0, spec(CounterSystem::Numeric, {"0", "1"}), false), "0");
  // Alphabetic counting has no zero symbol: with two letters 3 = 1*2 + 1 gives "aa", and 0 has no
  // spelling and falls back to decimal.
  EXPECT_EQ(format_with_counter_style(3, spec(CounterSystem::Alphabetic, {"a", "b"}), false), "aa");
  EXPECT_EQ(format_with_counter_style(0, spec(CounterSystem::Alphabetic, {"a", "b"}), false), "0");
  // Cyclic wraps from one: (4 - 1) % 3 = 0 picks "x".
  EXPECT_EQ(format_with_counter_style(4, spec(CounterSystem::Cyclic, {"x", "y", "z"}), false), "x");
  // Symbolic picks (5 - 1) % 2 = 0, the "*", and repeats it once for each started round: 5 over 2
  // symbols is 3 rounds.
  EXPECT_EQ(format_with_counter_style(5, spec(CounterSystem::Symbolic, {"*", "†"}), false), "***");
  EXPECT_EQ(format_with_counter_style(7, spec(CounterSystem::ExtendsDecimal, {"a"}), false), "7");
  // An empty table must be caught before the index is taken modulo its size.
  EXPECT_EQ(format_with_counter_style(7, spec(CounterSystem::Cyclic, {}), false), "7");

  CounterStyleSpec fixed = spec(CounterSystem::Fixed, {"A", "B", "C"});
  // Three symbols from 5 cover 5 to 7; the values on either side, 4 and 8, fall back to decimal.
  fixed.fixed_start = 5;
  EXPECT_EQ(format_with_counter_style(5, fixed, false), "A");
  EXPECT_EQ(format_with_counter_style(7, fixed, false), "C");
  EXPECT_EQ(format_with_counter_style(8, fixed, false), "8");
  EXPECT_EQ(format_with_counter_style(4, fixed, false), "4");

  CounterStyleSpec padded = spec(CounterSystem::ExtendsDecimal, {});
  padded.pad_width = 3;
  EXPECT_EQ(format_with_counter_style(7, padded, false), "007");
  padded.pad_width = 5;
  // The 7 fills one of five places. The four left are filled by two copies of the two-character
  // symbol.
  padded.pad_symbol = "ab";
  EXPECT_EQ(format_with_counter_style(7, padded, false), "abab7");

  CounterStyleSpec negative = spec(CounterSystem::Numeric, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"});
  negative.negative_prefix = "(";
  negative.negative_suffix = ")";
  negative.prefix = "[";
  negative.suffix = "] ";
  // The negative affixes belong to the number and are written in either mode. The last argument
  // adds the outer prefix and suffix, which markers take and counter texts do not.
  EXPECT_EQ(format_with_counter_style(-42, negative, false), "(42)");
  EXPECT_EQ(format_with_counter_style(-42, negative, true), "[(42)] ");
  EXPECT_EQ(format_with_counter_style(INT32_MIN, negative, false), "(2147483648)");

  // Markers by a definition take its affixes; item numbers are capped at 32 bits.
  std::optional<CounterStyleSpec> defined = negative;
  EXPECT_EQ(format_counter(K::CustomCounterStyleName, std::nullopt, defined, true, 12), "[12] ");
  EXPECT_EQ(format_counter(K::CustomCounterStyleName, std::nullopt, defined, true, UINT64_MAX), "[2147483647] ");
  // A missing definition falls back to a decimal marker, but anonymous symbols or a custom string
  // without their data give no marker.
  EXPECT_EQ(format_counter(K::CustomCounterStyleName, std::nullopt, std::nullopt, true, 2), "2. ");
  EXPECT_EQ(format_counter(K::AnonymousSymbols, std::nullopt, std::nullopt, true, 2), std::nullopt);
  EXPECT_EQ(format_counter(K::CustomString, std::string("→"), std::nullopt, true, 2), "→");
  EXPECT_EQ(format_counter(K::CustomString, std::nullopt, std::nullopt, true, 2), std::nullopt);
}

// A symbolic style repeats its symbol once per round of the table; a huge
// value would build gigabytes, so long results fall back to decimal.
TEST(CounterStyle, SymbolicRepeatIsBounded) {
  const CounterStyleSpec s = spec(CounterSystem::Symbolic, {"*"});
  // 60 repeats are the last accepted length; one more gives decimal.
  EXPECT_EQ(format_with_counter_style(60, s, false), std::string(60, '*'));
  EXPECT_EQ(format_with_counter_style(61, s, false), "61");
  EXPECT_EQ(format_with_counter_style(INT32_MAX, s, false), "2147483647");
  EXPECT_EQ(format_with_counter_style(INT32_MIN, s, false), "-2147483648");
  // Repeating an empty symbol builds nothing, so the bound does not apply and the result stays
  // empty.
  EXPECT_EQ(format_with_counter_style(INT32_MAX, spec(CounterSystem::Symbolic, {""}), false), "");
  // Two UTF-8 continuation bytes without a lead byte. Counting lead bytes would find no
  // characters, yet the symbol is not empty, so it must still meet the bound.
  EXPECT_EQ(format_with_counter_style(INT32_MAX, spec(CounterSystem::Symbolic, {"\x80\x80"}), false), "2147483647");
  // The bound counts characters, not bytes.
  EXPECT_EQ(format_with_counter_style(20, spec(CounterSystem::Symbolic, {"†"}), false).size(), 20u * 3u);
}

}  // namespace
}  // namespace miraloten::html

#include "html/counters/list_markers.h"

namespace miraloten::html {
namespace {

// Sizes are fractions of the font size: at 12 pt the disc is 7/22 (3.818 pt), its outside gap
// 13/22 (7.091 pt) and the stroke 1/22 (0.545 pt). The inside gap is 4/3 of the font size less the
// disc: 16 - 3.818 = 12.182.
TEST(ListMarkers, BulletGeometry) {
  const Pt twelve = Pt::from_points(12), line = Pt::from_milli(14400);
  const auto disc = bullet_marker_metrics(K::Disc, false, twelve, line);
  ASSERT_TRUE(disc);
  EXPECT_EQ(disc->size, Pt::from_milli(3818));
  EXPECT_EQ(disc->outside_gap, Pt::from_milli(7091));
  EXPECT_EQ(disc->inside_gap, Pt::from_milli(12182));
  EXPECT_EQ(disc->stroke_width, Pt::from_milli(545));
  EXPECT_EQ(disc->box_height, line);
  const auto circle = bullet_marker_metrics(K::Circle, true, twelve, line);
  // The circle is the disc plus one stroke, 3.818 + 0.545, and its outside gap gives up half a
  // stroke, 7.091 - 0.273.
  EXPECT_EQ(circle->size, Pt::from_milli(4364));
  EXPECT_EQ(circle->outside_gap, Pt::from_milli(6818));
  const auto tiny = bullet_marker_metrics(K::Square, false, Pt::from_points(1), Pt());
  EXPECT_EQ(tiny->size, Pt::from_milli(500));  // a 0.318 pt square is raised
  // The raw stroke keeps the unclamped 1/22 pt next to the drawn width, which is raised to 0.25
  // pt.
  EXPECT_EQ(tiny->raw_stroke_width, Pt::from_milli(45));
  EXPECT_EQ(tiny->stroke_width, Pt::from_milli(250));
  // With a zero line height the box still holds the bullet, so it takes the raised size.
  EXPECT_EQ(tiny->box_height, Pt::from_milli(500));
  EXPECT_EQ(bullet_marker_metrics(K::Auto, false, twelve, line)->kind, 0);
  // No metrics means no drawn bullet: an ordered Auto list and a decimal one are numbered with
  // text.
  EXPECT_FALSE(bullet_marker_metrics(K::Auto, true, twelve, line));
  EXPECT_FALSE(bullet_marker_metrics(K::Decimal, false, twelve, line));
}

}  // namespace
}  // namespace miraloten::html
