// The list-style-type grammar (keywords, marker strings, counter-style names
// and symbols()) and the small readers of generated content: counter names,
// url() and attr() arguments and the style argument of counter().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace miraloten::css {

// The marker kind, in its fixed order.
enum class ListStyleType : uint8_t {
  Auto, None, Disc, Circle, Square, Decimal, DecimalLeadingZero, ArabicIndic, Armenian, Bengali, Cambodian,
  CjkDecimal, CjkEarthlyBranch, CjkHeavenlyStem, Devanagari, EthiopicNumeric, Georgian, Gujarati, Gurmukhi,
  Hebrew, JapaneseInformal, JapaneseFormal, Kannada, KoreanHangulFormal, KoreanHanjaInformal, KoreanHanjaFormal,
  Lao, LowerArmenian, Malayalam, Mongolian, Myanmar, Oriya, Persian, SimpChineseInformal, SimpChineseFormal, Tamil,
  Telugu, Thai, Tibetan, TradChineseInformal, TradChineseFormal, LowerRoman, UpperRoman, LowerAlpha, UpperAlpha,
  LowerGreek, Hiragana, HiraganaIroha, Katakana, KatakanaIroha, DisclosureOpen, DisclosureClosed, CustomString,
  CustomCounterStyleName, AnonymousSymbols,
};

enum class CounterStyleSystem : uint8_t { Cyclic, Numeric, Alphabetic, Symbolic, Fixed, ExtendsDecimal };

// An anonymous counter style, as symbols() describes it.
struct AnonymousListStyleSymbols {
  CounterStyleSystem system = CounterStyleSystem::Symbolic;
  std::vector<std::string> symbols;
  std::string prefix;
  std::string suffix = " ";
  std::string negative_prefix = "-";
  std::string negative_suffix;
  uint64_t pad_width = 0;
  std::string pad_symbol = "0";
  int32_t fixed_start = 1;
  bool operator==(const AnonymousListStyleSymbols&) const = default;
};

// What a list-style-type value names: the kind, the marker string of
// CustomString or the name of CustomCounterStyleName, the style of
// AnonymousSymbols.
struct ListStyleTypeValue {
  ListStyleType kind = ListStyleType::Decimal;
  std::optional<std::string> text;
  std::optional<AnonymousListStyleSymbols> symbols;
  bool operator==(const ListStyleTypeValue&) const = default;
};

// Exactly one token: a keyword, another counter name, a string or symbols().
std::optional<ListStyleTypeValue> parse_list_style_type(std::string_view text);
// The argument text of symbols(): an optional system word, then strings.
std::optional<AnonymousListStyleSymbols> parse_symbols_function(std::string_view arguments);
// The style argument of counter(), counters() and target-counter(): trimmed;
// empty or unreadable gives nothing.
std::optional<ListStyleTypeValue> parse_counter_style_argument(std::string_view text);

// False for the empty text and for none and the CSS-wide keywords (ASCII
// case-insensitive); true for every other text.
bool is_valid_counter_name(std::string_view text);
// True for a text of ASCII letters, digits, "-" and "_" that starts no
// number: the value tokenizer reads it as one identifier, the text itself.
bool is_plain_identifier_text(std::string_view text);

// The argument of url(): one string token gives its text, else the trimmed
// text when it holds no white space.
std::optional<std::string> parse_url_argument(std::string_view text);

// The argument of attr(): the first identifier, lower-cased (ASCII).
std::optional<std::string> parse_attr_argument(std::string_view text);

}  // namespace miraloten::css
