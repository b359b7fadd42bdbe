/*
 * Turns the text of CSS text properties, from white space and alignment to shadows and border
 * spacing, into small numeric codes or value structs. Single-keyword properties go through one of
 * two table lookups that trim the text and ignore ASCII case, and they report an unknown word with
 * a marker code. Parsers that build a struct return an empty optional on failure. Those taking
 * several words split the text at top-level spaces, fill one slot per kind of word in any order,
 * and supply defaults only after the whole text has been accepted. Each call works on local data
 * and constant tables, so no call depends on an earlier one.
 */
#include "css/properties/text_values.h"

#include <algorithm>
#include <cmath>

#include "css/syntax/text.h"
#include "css/values/color.h"
#include "css/values/value_numbers.h"
#include "css/values/value_split.h"

namespace miraloten::css {

namespace {

// The index of the trimmed text in a keyword list (ASCII case-insensitive),
// or 255.
template <size_t N>
uint8_t keyword_index(std::string_view text, const std::string_view (&words)[N]) {
  // The position in the list is the returned code, so reordering or inserting words changes the
  // values callers receive. A list must stay short enough that no index reaches kAbsentCode.
  text = trim_unicode_whitespace(text);
  for (size_t i = 0; i < N; ++i)
    if (ascii_eq_ignore_case(text, words[i])) return uint8_t(i);
  return kAbsentCode;
}

// Pairs a word with an explicit code, for tables where several words share one code or the codes
// are not consecutive.
struct WordCode {
  std::string_view word;
  uint8_t code;
};
template <size_t N>
uint8_t word_code(std::string_view text, const WordCode (&table)[N]) {
  text = trim_unicode_whitespace(text);
  for (const WordCode& w : table)
    if (ascii_eq_ignore_case(text, w.word)) return w.code;
  return kAbsentCode;
}

// A whole non-negative float as an unsigned count, saturating.
uint64_t saturating_count(float whole) {
  // The bound is 2 to the power 64, the first float that does not fit. Converting such a value to
  // uint64_t would be undefined, so it is caught before the cast.
  return whole >= 18446744073709551616.0f ? UINT64_MAX : uint64_t(whole);
}

}  // namespace

// --- White space, wrapping, line breaking, hyphenation ---

uint8_t parse_white_space_collapse_keyword(std::string_view text) {
  // These codes share the numbering of the white-space codes: parse_white_space_keywords compares
  // them with kWhiteSpacePreWrap and returns some of them unchanged. Renumbering one side alone
  // would break that mapping.
  static constexpr WordCode kWords[] = {
      {"collapse", 0}, {"preserve", 3}, {"break-spaces", 4}, {"preserve-breaks", 5}, {"preserve-spaces", 6}};
  return word_code(text, kWords);
}

uint8_t parse_text_wrap_mode_keyword(std::string_view text) {
  static constexpr std::string_view kWords[] = {"wrap", "nowrap"};
  const uint8_t c = keyword_index(text, kWords);
  // Absence is reported as 2 here, not kAbsentCode, and both shorthand parsers test for 2 to see
  // whether a wrap word was found.
  return c == kAbsentCode ? 2 : c;
}

uint8_t parse_text_wrap_style_keyword(std::string_view text) {
  static constexpr std::string_view kWords[] = {"auto", "balance", "stable", "pretty", "avoid-orphans"};
  return keyword_index(text, kWords);
}

uint8_t parse_line_break_keyword(std::string_view text) {
  static constexpr std::string_view kWords[] = {"auto", "loose", "normal", "strict", "anywhere"};
  return keyword_index(text, kWords);
}

uint8_t parse_hyphens_keyword(std::string_view text) {
  static constexpr std::string_view kWords[] = {"none", "manual", "auto"};
  return keyword_index(text, kWords);
}

uint8_t parse_word_break_keyword(std::string_view text) {
  static constexpr std::string_view kWords[] = {"normal", "break-word", "break-all", "keep-all"};
  return keyword_index(text, kWords);
}

uint8_t parse_overflow_wrap_keyword(std::string_view text) {
  static constexpr std::string_view kWords[] = {"normal", "break-word", "anywhere"};
  return keyword_index(text, kWords);
}

// Reads the white-space shorthand into a white-space code and a wrap code. Text that cannot be
// read gives kAbsentCode and 2, the absent markers of the two longhand parsers.
std::pair<uint8_t, uint8_t> parse_white_space_keywords(std::string_view text) {
  constexpr std::pair<uint8_t, uint8_t> kNotRead{kAbsentCode, 2};
  // The lowered view may point into this string, so the string has to live as long as the view is
  // used.
  std::string lower_storage;
  const std::string_view lower = ascii_lowered(trim_unicode_whitespace(text), lower_storage);
  // A value containing var() cannot be judged until substitution, so it counts as not read.
  if (lower.empty() || contains_var(lower)) return kNotRead;
  if (lower == "normal") return {kWhiteSpaceNormal, kWrap};
  if (lower == "pre") return {kWhiteSpacePre, kNoWrap};
  if (lower == "pre-wrap") return {kWhiteSpacePreWrap, kWrap};
  if (lower == "pre-line") return {kWhiteSpacePreLine, kWrap};
  uint8_t collapse = kAbsentCode, wrap = 2;
  bool ok = true;
  // The callback cannot stop the walk, so once a word has failed the remaining ones are skipped
  // through the flag.
  for_each_top_level_space_piece(lower, [&](std::string_view token) {
    if (!ok) return;
    uint8_t c;
    // Each slot accepts one word. A second collapse word skips this branch, is not a wrap word
    // either, and so fails the whole value: "collapse preserve" is refused, while "nowrap
    // collapse" is read in either order.
    if (collapse == kAbsentCode && (c = parse_white_space_collapse_keyword(token)) != kAbsentCode) collapse = c;
    else if (wrap == 2 && (c = parse_text_wrap_mode_keyword(token)) != 2) wrap = c;
    else ok = false;
  });
  // Parentheses hold no keyword, so splitting outside them changes nothing.
  if (!ok) return kNotRead;
  if (wrap == 2) wrap = kWrap;
  uint8_t ws;
  // Folds the two slots into one white-space code. A missing collapse word counts as collapse, so
  // "nowrap" alone gives kWhiteSpaceNoWrap. Codes reaching the last branch pass through as they
  // are, and the wrap choice then shows only in the second member.
  if (collapse == kAbsentCode || collapse == 0) ws = wrap == kWrap ? kWhiteSpaceNormal : kWhiteSpaceNoWrap;
  else if (collapse == kWhiteSpacePreWrap) ws = wrap == kWrap ? kWhiteSpacePreWrap : kWhiteSpacePre;
  else ws = collapse;
  return {ws, wrap};
}

// The wrap code comes first in the pair and the style code second. Omitted parts get defaults, so
// "balance" yields kWrap with style 1, and "nowrap" yields 1 with style 0. A repeated word finds
// its slot taken and fails the value.
std::pair<uint8_t, uint8_t> parse_text_wrap_shorthand_keywords(std::string_view text) {
  constexpr std::pair<uint8_t, uint8_t> kNotRead{2, kAbsentCode};
  std::string lower_storage;
  const std::string_view lower = ascii_lowered(trim_unicode_whitespace(text), lower_storage);
  if (lower.empty() || contains_var(lower)) return kNotRead;
  uint8_t wrap = 2, style = kAbsentCode;
  bool ok = true;
  for_each_top_level_space_piece(lower, [&](std::string_view token) {
    if (!ok) return;
    uint8_t c;
    if (wrap == 2 && (c = parse_text_wrap_mode_keyword(token)) != 2) wrap = c;
    else if (style == kAbsentCode && (c = parse_text_wrap_style_keyword(token)) != kAbsentCode) style = c;
    else ok = false;
  });
  if (!ok) return kNotRead;
  return {wrap == 2 ? uint8_t(kWrap) : wrap, style == kAbsentCode ? uint8_t(0) : style};
}

std::optional<HyphenateCharacter> parse_hyphenate_character_text(std::string_view text) {
  const std::string_view t = trim_unicode_whitespace(text);
  if (ascii_eq_ignore_case(t, "auto")) return HyphenateCharacter{HyphenateCharacterKind::Auto, {}};
  std::optional<QuotedString> q = parse_quoted_string(t);
  // Only white space may follow the closing quote; a second string or a stray word makes the value
  // invalid.
  if (!q || !trim_unicode_whitespace(q->rest).empty()) return std::nullopt;
  return HyphenateCharacter{HyphenateCharacterKind::Text, std::move(q->content)};
}

// --- Alignment, indentation, spacing, transformation, initial letter ---

uint8_t parse_text_align_keyword(std::string_view text) {
  // CSS-wide words are folded into ordinary codes: inherit and unset share the code of
  // match-parent, and initial and revert that of start. A caller cannot tell them apart
  // afterwards.
  static constexpr WordCode kWords[] = {
      {"start", 0},   {"initial", 0},  {"revert", 0}, {"end", 1},    {"match-parent", 2},
      {"inherit", 2}, {"unset", 2},    {"left", 3},   {"center", 4}, {"right", 5},
      {"justify", 6}, {"justify-all", 7}};
  return word_code(text, kWords);
}

uint8_t parse_text_align_last_keyword(std::string_view lowered) {
  // The numbering differs from parse_text_align_keyword: start is 1 here because auto takes 0, so
  // the two sets of codes must not be mixed.
  static constexpr WordCode kWords[] = {{"auto", 0},   {"start", 1},  {"end", 2},     {"left", 3},
                                        {"center", 4}, {"right", 5},  {"justify", 6}, {"match-parent", 1}};
  return word_code(lowered, kWords);
}

uint8_t parse_text_transform_keyword(std::string_view lowered) {
  static constexpr std::string_view kWords[] = {"none", "uppercase", "lowercase", "capitalize"};
  return keyword_index(lowered, kWords);
}

uint8_t parse_text_justify_keyword(std::string_view text) {
  static constexpr WordCode kWords[] = {
      {"auto", 0}, {"none", 1}, {"inter-word", 2}, {"inter-character", 3}, {"distribute", 3}};
  return word_code(text, kWords);
}

// Accepts one length plus optional "hanging" and "each-line" in any order, or a single CSS-wide
// word.
std::optional<TextIndent> parse_text_indent_value(std::string_view text) {
  const std::vector<std::string> parts = split_top_level_spaces(trim_unicode_whitespace(text));
  if (parts.empty()) return std::nullopt;
  auto keyword_of = [](std::string_view lower) -> std::optional<LengthKind> {
    if (lower == "unset" || lower == "revert" || lower == "inherit") return LengthKind::Inherit;
    if (lower == "initial") return LengthKind::Initial;
    return std::nullopt;
  };
  // CSS-wide words are valid only as the entire value, so they are handled before the loop, which
  // refuses them beside other words.
  if (parts.size() == 1)
    if (std::optional<LengthKind> k = keyword_of(ascii_lowercase(parts[0])))
      return TextIndent{LengthValue::keyword(*k), false, false};
  TextIndent out;
  for (const std::string& part : parts) {
    std::string lower_storage;
    const std::string_view lower = ascii_lowered(part, lower_storage);
    if (keyword_of(lower) || lower == "revert-layer") return std::nullopt;
    if (lower == "hanging" && !out.hanging) {
      out.hanging = true;
    } else if (lower == "each-line" && !out.each_line) {
      out.each_line = true;
    } else {
      // A repeated "hanging" or "each-line" also lands here and is tried as a length, which is how
      // duplicates are refused.
      if (out.length) return std::nullopt;
      out.length = parse_length_px_default(lower);
      if (!out.length) return std::nullopt;
    }
  }
  // The flag words cannot stand alone: "hanging" without a length is invalid.
  if (!out.length) return std::nullopt;
  return out;
}

std::optional<LengthValue> parse_spacing_length(std::string_view text) {
  std::string lower_storage;
  const std::string_view lower = ascii_lowered(trim_unicode_whitespace(text), lower_storage);
  if (lower.empty()) return std::nullopt;
  if (lower == "normal") return LengthValue::absolute(Pt::ZERO);
  return parse_length_px_default(lower);
}

// Expects lowercase input, as "drop" and "raise" are compared exactly. The first number is the
// size and the second the sink: "3 2" gives size 3, sink 2, and "3 raise" gives size 3, sink 1.
std::optional<InitialLetter> parse_initial_letter_size(std::string_view lowered) {
  std::optional<float> size;
  std::optional<uint64_t> sink;
  bool ok = true;
  for_each_top_level_space_piece(lowered, [&](std::string_view token) {
    if (!ok || token == "drop") return;
    if (token == "raise") {
      sink = 1;
      return;
    }
    std::optional<float> n = parse_plain_number(token);
    // The finite test also rejects NaN, and the lower bound of 1 applies to the sink as well as
    // the size.
    if (!n || !std::isfinite(*n) || *n < 1.0f) {
      ok = false;
    } else if (!size) {
      size = *n;
    } else if (sink || *n - std::trunc(*n) > 1.1920929e-7f) {
      ok = false;
    } else {
      sink = saturating_count(std::trunc(*n));
    }
  });
  if (!ok || !size) return std::nullopt;
  // Without an explicit sink the size is rounded down, so "2.5" sinks 2 lines.
  if (!sink) sink = std::max<uint64_t>(1, saturating_count(std::floor(*size)));
  return InitialLetter{InitialLetterKind::Value, *size, *sink};
}

// --- Direction, bidi, writing modes, orientation, vertical alignment ---

uint8_t direction_code(std::string_view text) {
  // The unset word shares a code with inherit because direction is an inherited property;
  // unicode_bidi_code groups it with initial instead, as that property is not inherited.
  static constexpr WordCode kWords[] = {
      {"ltr", 0}, {"rtl", 1}, {"unset", 2}, {"inherit", 2}, {"revert", 3}, {"initial", 3}};
  return word_code(text, kWords);
}

uint8_t unicode_bidi_code(std::string_view text) {
  static constexpr WordCode kWords[] = {{"normal", 0},     {"embed", 1},           {"isolate", 2},
                                        {"bidi-override", 3}, {"isolate-override", 4}, {"plaintext", 5},
                                        {"inherit", 6},    {"unset", 7},           {"revert", 7},
                                        {"initial", 7}};
  return word_code(text, kWords);
}

uint8_t writing_mode_code(std::string_view text) {
  // Older horizontal words all collapse to 0, so the difference between "lr" and "rl" is not kept
  // in the code.
  static constexpr WordCode kWords[] = {
      {"horizontal-tb", 0}, {"lr", 0},          {"rl", 0},    {"lr-tb", 0},   {"vertical-rl", 1},
      {"tb-rl", 1},         {"vertical-lr", 2}, {"tb", 2},    {"tb-lr", 2},   {"sideways-rl", 3},
      {"sideways-lr", 4},   {"inherit", 5},     {"unset", 6}, {"revert", 6},  {"initial", 6}};
  return word_code(text, kWords);
}

uint8_t text_orientation_code(std::string_view text) {
  static constexpr WordCode kWords[] = {{"mixed", 0},   {"upright", 1}, {"sideways", 2}, {"sideways-right", 2},
                                        {"unset", 3},   {"inherit", 3}, {"revert", 4},   {"initial", 4}};
  return word_code(text, kWords);
}

// The result holds either a keyword or a length. Readers should test the keyword first, since the
// length is left at its default when a keyword is set.
std::optional<VerticalAlign> parse_vertical_align_keyword_or_length(std::string_view text) {
  const std::string_view t = trim_unicode_whitespace(text);
  using K = VerticalAlignKeyword;
  static constexpr std::pair<std::string_view, K> kWords[] = {
      {"baseline", K::Baseline}, {"unset", K::Baseline},  {"revert", K::Baseline},  {"initial", K::Baseline},
      {"sub", K::Sub},           {"super", K::Super},     {"text-top", K::TextTop}, {"top", K::Top},
      {"middle", K::Middle},     {"text-bottom", K::TextBottom}, {"bottom", K::Bottom}};
  for (const auto& [word, k] : kWords)
    if (ascii_eq_ignore_case(t, word)) return VerticalAlign{k, {}};
  // Inherit has no entry among the alignment keywords, so it travels in the length member with the
  // keyword left empty.
  if (ascii_eq_ignore_case(t, "inherit")) return VerticalAlign{std::nullopt, LengthValue::keyword(LengthKind::Inherit)};
  std::optional<LengthValue> l = parse_length_strict(t);
  if (!l) return std::nullopt;
  return VerticalAlign{std::nullopt, *l};
}

// --- Decoration and emphasis ---

SlotColor slot_colour_over_white(float r, float g, float b, float alpha) {
  // The slot has no alpha, so a translucent colour is blended onto white, with components running
  // from 0 to 1. For example, a red of 0 at alpha 0.25 becomes 0 * 0.25 + 0.75 = 0.75.
  const float a = std::clamp(alpha, 0.0f, 1.0f);
  if (a < 1.0f) {
    r = r * a + (1.0f - a);
    g = g * a + (1.0f - a);
    b = b * a + (1.0f - a);
  }
  return SlotColor{SlotColorTag::Colour, r, g, b};
}

std::optional<TextUnderlineOffset> parse_underline_offset_length(std::string_view text) {
  const std::string_view t = trim_unicode_whitespace(text);
  if (ascii_eq_ignore_case(t, "auto")) return TextUnderlineOffset{UnderlineOffsetKind::Auto, {}};
  std::optional<LengthValue> l = parse_length_px_default(t);
  if (!l) return std::nullopt;
  // Only kinds that express a size are accepted; a length that parsed to something else, such as
  // the Inherit kind, is refused.
  switch (l->kind()) {
    case LengthKind::Absolute:
    case LengthKind::Percent:
    case LengthKind::Em:
    case LengthKind::Rem:
    case LengthKind::Calc: return TextUnderlineOffset{UnderlineOffsetKind::Length, *l};
    default: return std::nullopt;
  }
}

std::optional<TextUnderlinePosition> parse_underline_position_keywords(std::string_view text) {
  std::string lower_storage;
  const std::string_view lower = ascii_lowered(trim_unicode_whitespace(text), lower_storage);
  if (lower == "auto") return TextUnderlinePosition{0, 2};
  // While words are read, kAbsentCode marks an empty slot, which exposes conflicts such as "under
  // from-font" or "left right".
  TextUnderlinePosition out{kAbsentCode, kAbsentCode};
  bool ok = true, any = false;
  for_each_top_level_whitespace_piece(lower, [&](std::string_view part) {
    any = true;
    if (part == "under" || part == "from-font") {
      if (out.vertical != kAbsentCode) ok = false;
      out.vertical = part == "under" ? 2 : 1;
    } else if (part == "left" || part == "right") {
      if (out.side != kAbsentCode) ok = false;
      out.side = part == "left" ? 0 : 1;
    } else {
      ok = false;  // "auto" among several parts, or any other word
    }
  });
  // Blank text visits no part and leaves the flag true, so without the second test it would come
  // out the same as auto.
  if (!ok || !any) return std::nullopt;
  // Omitted parts take the values used for auto, 0 and 2. So "under" gives vertical 2 with side 2,
  // and "left" gives vertical 0 with side 0.
  if (out.vertical == kAbsentCode) out.vertical = 0;
  if (out.side == kAbsentCode) out.side = 2;
  return out;
}

// Recognises only "none", as 0, and a dot with optional "filled", as 1. Other styles, and "filled"
// without "dot", return nothing.
std::optional<uint8_t> parse_emphasis_style_keywords(std::string_view text) {
  std::string lower_storage;
  const std::string_view lower = ascii_lowered(trim_unicode_whitespace(text), lower_storage);
  if (lower == "none") return uint8_t(0);
  bool ok = true, dot = false;
  for_each_top_level_whitespace_piece(lower, [&](std::string_view part) {
    if (part == "dot") dot = true;
    else if (part != "filled") ok = false;
  });
  if (!ok || !dot) return std::nullopt;
  return uint8_t(1);
}

std::optional<SlotColor> parse_emphasis_color(std::string_view text) {
  const std::string_view t = trim_unicode_whitespace(text);
  // This stays a tag because the element's own colour is not known here; other colours are
  // flattened over white.
  if (ascii_eq_ignore_case(t, "currentcolor")) return SlotColor{SlotColorTag::CurrentColor};
  std::optional<CssColor> c = parse_color(t);
  if (!c) return std::nullopt;
  return slot_colour_over_white(c->r, c->g, c->b, c->alpha);
}

// --- Shadows and border spacing ---

std::optional<std::vector<ShadowSpec>> parse_shadow_list_items(std::string_view text) {
  return parse_shadow_list(text, true);
}

std::optional<BorderSpacing> parse_border_spacing_value(std::string_view text) {
  const std::vector<LengthValue> lengths = parse_border_spacing(text);
  if (lengths.empty()) return std::nullopt;
  // A single length serves both axes, so "4px" fills both members with 4px.
  return BorderSpacing{lengths[0], lengths.size() >= 2 ? lengths[1] : lengths[0]};
}

}  // namespace miraloten::css
