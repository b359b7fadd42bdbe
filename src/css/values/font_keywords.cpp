/*
 * Reads font weights and stretches into small integers, trying the keywords first and then numeric
 * text, and gives nothing when neither fits.
 */
#include "css/values/font_keywords.h"

#include <cmath>

#include "css/syntax/text.h"
#include "css/values/value_numbers.h"

namespace miraloten::css {

std::optional<uint16_t> parse_font_weight_keyword(std::string_view text) {
  text = trim_unicode_whitespace(text);
  if (ascii_eq_ignore_case(text, "normal")) return 400;
  if (ascii_eq_ignore_case(text, "bold")) return 700;
  // Just one plus is dropped, so "++400" fails at the digit test. Leading zeros are harmless:
  // "0400" gives 400.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (!is_ascii_digit((unsigned char)c)) return std::nullopt;
    value = value * 10 + uint32_t(c - '0');
    if (value > 1000) return std::nullopt;  // no overflow: stops long before
  }
  if (value < 1) return std::nullopt;
  return uint16_t(value);
}

std::optional<uint16_t> parse_font_stretch_keyword(std::string_view word) {
  word = trim_unicode_whitespace(word);
  static constexpr struct {
    std::string_view name;
    uint16_t value;
  } kKeywords[] = {
      {"ultra-condensed", 500}, {"extra-condensed", 625}, {"condensed", 750},
      {"semi-condensed", 875},  {"normal", 1000},         {"semi-expanded", 1125},
      {"expanded", 1250},       {"extra-expanded", 1500}, {"ultra-expanded", 2000},
  };
  for (const auto& k : kKeywords)
    if (ascii_eq_ignore_case(word, k.name)) return k.value;
  if (word.size() < 2 || word.back() != '%') return std::nullopt;
  std::optional<float> number = decimal_to_f32(trim_unicode_whitespace(word.substr(0, word.size() - 1)));
  if (!number || !std::isfinite(*number) || !(*number > 0)) return std::nullopt;
  const float tenths = std::round(*number * 10.0f);
  // "62.5%" gives 625 and "1200%" is held at 10000. The lower bound matters for tiny positive
  // input: "0.01%" rounds to 0 and is raised to 1. Clamping before the cast keeps the value within
  // uint16_t.
  if (!(tenths <= 10000.0f)) return uint16_t(10000);  // an infinite product too
  return uint16_t(tenths < 1.0f ? 1.0f : tenths);
}

}  // namespace miraloten::css
