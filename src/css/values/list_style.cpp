/*
 * Reads list marker values and the arguments of a few content functions from CSS text. A marker
 * value goes straight to the name lookup when it is plain identifier text; otherwise the tokenizer
 * runs and the kind of its single token picks the branch. Names are tried against the keyword
 * table before they count as custom counter styles, and symbols() gets a parser of its own. The
 * parsers keep no state between calls, and refused input comes back as an empty optional.
 */
#include "css/values/list_style.h"

#include "css/syntax/declarations.h"
#include "css/syntax/text.h"

namespace miraloten::css {

namespace {

struct KeywordStyle {
  std::string_view word;
  ListStyleType type;
};

using T = ListStyleType;
// Several words may share one type: "khmer" gives Cambodian, "lower-latin" gives LowerAlpha and
// "cjk-ideographic" gives TradChineseInformal. The word as written is therefore lost after the
// lookup. Auto and the three custom kinds have no word here, so a name such as "auto" is not
// matched by this table.
constexpr KeywordStyle kKeywords[] = {
    {"none", T::None}, {"disc", T::Disc}, {"circle", T::Circle}, {"square", T::Square}, {"decimal", T::Decimal},
    {"decimal-leading-zero", T::DecimalLeadingZero}, {"arabic-indic", T::ArabicIndic}, {"armenian", T::Armenian},
    {"upper-armenian", T::Armenian}, {"bengali", T::Bengali}, {"cambodian", T::Cambodian}, {"khmer", T::Cambodian},
    {"cjk-decimal", T::CjkDecimal}, {"cjk-earthly-branch", T::CjkEarthlyBranch},
    {"cjk-heavenly-stem", T::CjkHeavenlyStem}, {"devanagari", T::Devanagari},
    {"ethiopic-numeric", T::EthiopicNumeric}, {"georgian", T::Georgian}, {"gujarati", T::Gujarati},
    {"gurmukhi", T::Gurmukhi}, {"hebrew", T::Hebrew}, {"japanese-informal", T::JapaneseInformal},
    {"japanese-formal", T::JapaneseFormal}, {"kannada", T::Kannada}, {"korean-hangul-formal", T::KoreanHangulFormal},
    {"korean-hanja-informal", T::KoreanHanjaInformal}, {"korean-hanja-formal", T::KoreanHanjaFormal},
    {"lao", T::Lao}, {"lower-armenian", T::LowerArmenian}, {"malayalam", T::Malayalam}, {"mongolian", T::Mongolian},
    {"myanmar", T::Myanmar}, {"oriya", T::Oriya}, {"persian", T::Persian},
    {"simp-chinese-informal", T::SimpChineseInformal}, {"simp-chinese-formal", T::SimpChineseFormal},
    {"tamil", T::Tamil}, {"telugu", T::Telugu}, {"thai", T::Thai}, {"tibetan", T::Tibetan},
    {"trad-chinese-informal", T::TradChineseInformal}, {"cjk-ideographic", T::TradChineseInformal},
    {"trad-chinese-formal", T::TradChineseFormal}, {"lower-roman", T::LowerRoman}, {"upper-roman", T::UpperRoman},
    {"lower-alpha", T::LowerAlpha}, {"lower-latin", T::LowerAlpha}, {"upper-alpha", T::UpperAlpha},
    {"upper-latin", T::UpperAlpha}, {"lower-greek", T::LowerGreek}, {"hiragana", T::Hiragana},
    {"hiragana-iroha", T::HiraganaIroha}, {"katakana", T::Katakana}, {"katakana-iroha", T::KatakanaIroha},
    {"disclosure-open", T::DisclosureOpen}, {"disclosure-closed", T::DisclosureClosed},
};

bool has_white_space(std::string_view s) {
  // Steps by whole UTF-8 characters, so that white space of several bytes is tested at its first
  // byte and never from the middle of another character.
  for (size_t i = 0; i < s.size(); i += utf8_char_len(s, i))
    if (white_space_length_at(s, i)) return true;
  return false;
}

}  // namespace

bool is_valid_counter_name(std::string_view text) {
  if (text.empty()) return false;
  // Built-in style words such as "disc" are not in this list and pass. A caller that must tell
  // them from custom names has to search kKeywords first, as list_style_type_of_name does.
  static constexpr std::string_view kReserved[] = {"none", "inherit", "initial", "unset", "revert", "revert-layer"};
  for (std::string_view reserved : kReserved)
    if (ascii_eq_ignore_case(text, reserved)) return false;
  return true;
}

std::optional<AnonymousListStyleSymbols> parse_symbols_function(std::string_view arguments) {
  auto tokens = tokenize_css_value(arguments);
  if (!tokens) return std::nullopt;
  // Starts with the Symbolic system, which stays when the arguments open with a string instead of
  // a system word.
  AnonymousListStyleSymbols out;
  size_t i = 0;
  if (!tokens->empty() && (*tokens)[0].kind == CssValueTokenKind::Ident) {
    static constexpr std::pair<std::string_view, CounterStyleSystem> kSystems[] = {
        {"cyclic", CounterStyleSystem::Cyclic}, {"numeric", CounterStyleSystem::Numeric},
        {"alphabetic", CounterStyleSystem::Alphabetic}, {"symbolic", CounterStyleSystem::Symbolic},
        {"fixed", CounterStyleSystem::Fixed}};
    bool known = false;
    for (const auto& [word, system] : kSystems)
      if (ascii_eq_ignore_case((*tokens)[0].text, word)) out.system = system, known = true;
    // An identifier in first place has to be a system word; it is never skipped or taken as a
    // symbol.
    if (!known) return std::nullopt;
    i = 1;
  }
  for (; i < tokens->size(); ++i) {
    // From here on only strings are accepted, so a second identifier or a comma token makes the
    // whole function invalid.
    if ((*tokens)[i].kind != CssValueTokenKind::String) return std::nullopt;
    out.symbols.push_back(std::move((*tokens)[i].text));
  }
  // Catches empty arguments as well as a system word with nothing after it.
  if (out.symbols.empty()) return std::nullopt;
  // Numeric and alphabetic systems write a number in a base equal to the symbol count, and base 1
  // has no such positional form. So one string is enough for "cyclic" but not for "numeric".
  if ((out.system == CounterStyleSystem::Numeric || out.system == CounterStyleSystem::Alphabetic) &&
      out.symbols.size() < 2)
    return std::nullopt;
  return out;
}

bool is_plain_identifier_text(std::string_view t) {
  if (t.empty() || is_ascii_digit((unsigned char)t[0])) return false;
  // "-5" would start a number, while "-a" and "--5" do not. A leading "+" or "." needs no test
  // here, as the loop below refuses both characters.
  if (t[0] == '-' && t.size() > 1 && is_ascii_digit((unsigned char)t[1])) return false;
  // Escapes and non-ASCII letters may be legal in an identifier too, but they give false here so
  // that the tokenizer deals with them.
  for (char c : t)
    if (!is_ascii_alpha((unsigned char)c) && !is_ascii_digit((unsigned char)c) && c != '-' && c != '_') return false;
  return true;
}

namespace {

std::optional<ListStyleTypeValue> list_style_type_of_name(std::string_view name) {
  // The table has to come first: "none" is a keyword here, yet is_valid_counter_name would refuse
  // it. The custom name below keeps its letter case, although keywords match in any case.
  for (const KeywordStyle& k : kKeywords)
    if (ascii_eq_ignore_case(name, k.word)) return ListStyleTypeValue{k.type, std::nullopt, std::nullopt};
  if (!is_valid_counter_name(name)) return std::nullopt;
  return ListStyleTypeValue{ListStyleType::CustomCounterStyleName, std::string(name), std::nullopt};
}

}  // namespace

std::optional<ListStyleTypeValue> parse_list_style_type(std::string_view text) {
  // A bare name, the common case, is the one identifier token as it stands.
  if (is_plain_identifier_text(text)) return list_style_type_of_name(text);
  auto tokens = tokenize_css_value(text, 1);
  if (!tokens || tokens->size() != 1) return std::nullopt;
  CssValueToken& t = (*tokens)[0];
  switch (t.kind) {
    case CssValueTokenKind::Ident:
      return list_style_type_of_name(t.text);
    case CssValueTokenKind::String:
      // A quoted word is marker text and never a keyword: "disc" in quotes gives CustomString,
      // without quotes Disc.
      return ListStyleTypeValue{ListStyleType::CustomString, std::move(t.text), std::nullopt};
    case CssValueTokenKind::Function: {
      if (!ascii_eq_ignore_case(t.text, "symbols")) return std::nullopt;
      auto symbols = parse_symbols_function(t.arguments);
      if (!symbols) return std::nullopt;
      return ListStyleTypeValue{ListStyleType::AnonymousSymbols, std::nullopt, std::move(*symbols)};
    }
    default:
      return std::nullopt;
  }
}

std::optional<ListStyleTypeValue> parse_counter_style_argument(std::string_view text) {
  text = trim_unicode_whitespace(text);
  if (text.empty()) return std::nullopt;
  return parse_list_style_type(text);
}

std::optional<std::string> parse_url_argument(std::string_view text) {
  text = trim_unicode_whitespace(text);
  auto tokens = tokenize_css_value(text);
  if (!tokens) return std::nullopt;
  // Moving the text out is fine because the token list is local and ends with this call.
  if (tokens->size() == 1 && (*tokens)[0].kind == CssValueTokenKind::String) return std::move((*tokens)[0].text);
  // The ends are already trimmed, so this finds inner white space only: a.png is returned as it
  // stands, while my pic.png gives nothing.
  if (has_white_space(text)) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> parse_attr_argument(std::string_view text) {
  auto tokens = tokenize_css_value(text);
  if (!tokens) return std::nullopt;
  // Tokens of other kinds before the identifier are passed over, and whatever follows it is
  // ignored: DATA-X, "none" gives data-x.
  for (const CssValueToken& t : *tokens)
    if (t.kind == CssValueTokenKind::Ident) return ascii_lowercase(t.text);
  return std::nullopt;
}

}  // namespace miraloten::css
