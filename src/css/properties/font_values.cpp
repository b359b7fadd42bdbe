/*
 * Turns the text of font declarations into tagged values, where a kind says which member counts,
 * and gives nothing for text that does not read. Size and line height try whole words and plain
 * numbers first, then fall back on the calc parser, whose sum of per-unit coefficients decides the
 * kind. The font shorthand is cut into tokens, the first one that reads as a size is found, the
 * tokens before it are read as style and weight, and the text after it as the family list. The
 * token list and a small memo of recent shorthands are kept per thread. Since the memo is keyed by
 * text alone, reading a shorthand must depend on nothing else.
 */
#include "css/properties/font_values.h"

#include <array>
#include <cmath>

#include "css/syntax/text.h"
#include "css/values/calc_detail.h"
#include "css/values/font_keywords.h"
#include "css/values/value_numbers.h"
#include "css/values/value_split.h"

namespace miraloten::css {

using namespace std::string_view_literals;

namespace {

// Compares the terms exactly, without the 1e-6 tolerance used when a sum is classified, so two
// nearly equal calc() values count as different.
bool terms_equal(const TextCalcLength& a, const TextCalcLength& b) {
  return a.constant == b.constant && a.per_base1 == b.per_base1 && a.per_base2 == b.per_base2 &&
         a.per_extent1 == b.per_extent1 && a.per_extent2 == b.per_extent2 && a.per_min_extent == b.per_min_extent &&
         a.per_max_extent == b.per_max_extent;
}

// The size test comes first because the subtraction would wrap round for a tail longer than the
// text.
bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}
// "2em" but not "2rem".
bool ends_with_em(std::string_view s) { return ends_with(s, "em") && !ends_with(s, "rem"); }

// NaN is not near zero, as the comparison is false for it.
bool near_zero(float v) { return std::fabs(v) <= 1e-6f; }

// The general road for lengths: the calc parser reads a sum, which is then reduced to one
// coefficient per unit. The parse must end at the end of the text, so "12px foo" gives nothing.
std::optional<LengthSum> font_length_sum(std::string_view text) {
  text = trim_unicode_whitespace(text);
  if (text.empty()) return std::nullopt;
  CalcParser p{text, 0, true};
  std::optional<CalcValue> v = parse_calc_sum(p);
  if (!v) return std::nullopt;
  calc_detail::normalise_in_place(*v);
  calc_detail::skip_space(p);
  if (p.position != text.size()) return std::nullopt;
  if (const LengthSum* s = std::get_if<LengthSum>(&*v)) return *s;
  // A unitless result is a length when it is zero and becomes the empty sum; any other bare number
  // is refused.
  if (const float* n = std::get_if<float>(&*v); n && near_zero(*n)) return LengthSum{};
  return std::nullopt;
}

// Relies on the order of the coefficients: those from kCoefEx to the end belong to the
// font-relative units that need font metrics. NaN would pass unnoticed, so callers test all_finite
// first.
bool is_font_relative(const LengthSum& s) {
  for (size_t i = kCoefEx; i < kLengthCoefficientCount; ++i)
    if (std::fabs(s.c[i]) > 1e-6f) return true;
  return false;
}

// Stops infinity and NaN before a sum is classified. The sign test below would let both NaN and
// positive infinity through.
bool all_finite(const LengthSum& s) {
  for (float c : s.c)
    if (!std::isfinite(c)) return false;
  return true;
}

bool all_non_negative(const LengthSum& s) {
  for (float c : s.c)
    if (c < 0) return false;
  return true;
}

// Gives nothing when the conversion yields some other kind of length, so a FontRelative size holds
// a length of that kind.
std::optional<FontSize> font_relative_size(const LengthSum& s) {
  std::optional<LengthValue> l = calc_sum_to_absolute_length(s);
  if (!l || l->kind() != LengthKind::FontRelative) return std::nullopt;
  FontSize out{FontSizeKind::FontRelative};
  out.font_relative = *l;
  return out;
}

FontSize calc_size(const LengthSum& s) {
  FontSize out{FontSizeKind::Calc};
  out.calc = calc_sum_to_text_length(s);
  return out;
}

FontSize absolute_size(float points) {
  FontSize out{FontSizeKind::Absolute};
  out.absolute = Pt::from_f32(points);
  return out;
}

FontSize factor_size(FixedFactor f) {
  FontSize out{FontSizeKind::Factor};
  out.factor = f;
  return out;
}

LineHeight line_height_of(LineHeightKind kind) { return LineHeight{kind}; }

// Unquoted whole-value CSS-wide keywords of font-family.
std::optional<FontFamilyKind> family_keyword(std::string_view t) {
  // These are the lengths of "unset" and "revert-layer", the shortest and longest words below. A
  // new keyword outside this range needs the bounds widened too.
  if (t.size() < 5 || t.size() > 12) return std::nullopt;
  // "unset", "revert" and "revert-layer" are all treated as inherit here. Size, line height and
  // the shorthand share this function, so a change reaches them as well.
  for (std::string_view w : {"inherit"sv, "unset"sv, "revert"sv, "revert-layer"sv})
    if (ascii_eq_ignore_case(t, w)) return FontFamilyKind::Inherit;
  if (ascii_eq_ignore_case(t, "initial")) return FontFamilyKind::Initial;
  return std::nullopt;
}

// One token of the shorthand: its text and the byte offset just after it.
struct ShorthandToken {
  // A view into the shorthand text, usable as long as that text lives.
  std::string_view text;
  // Counted from the start of the trimmed shorthand, so the families can be cut from the original
  // text at this offset.
  size_t end = 0;
};

// ASCII bytes that no state of the token scan reads: all but quotes, the
// backslash, parentheses and white space.
constexpr std::array<bool, 256> kPlainTokenBytes = [] {
  // Bytes from 0x80 up stay false, because they may begin a multi-byte white space character and
  // need the full test.
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x80; ++c)
    t[size_t(c)] = !(c == '"' || c == '\'' || c == '\\' || c == '(' || c == ')' || c == ' ' || (c >= 0x09 && c <= 0x0D));
  return t;
}();

// White space at parenthesis depth zero outside quotes separates tokens.
// The list is reused by each thread: a shorthand allocates nothing for it.
const std::vector<ShorthandToken>& shorthand_tokens(std::string_view t) {
  // The returned reference is to this list, so the next call on the same thread replaces the
  // tokens. Finish with one shorthand before splitting another.
  thread_local std::vector<ShorthandToken> out;
  out.clear();
  size_t i = 0;
  while (i < t.size()) {
    if (size_t n = core::may_begin_white_space((unsigned char)t[i]) ? white_space_length_at(t, i) : 0) {
      i += n;
      continue;
    }
    // Scans one token. Quotes and parentheses hide white space, so calc(1px + 2px)/1.5 "My Font"
    // gives two tokens, the second with its quotes. An unclosed quote or parenthesis runs on to
    // the end of the text.
    const size_t start = i;
    char quote = 0;
    bool escaped = false;
    size_t depth = 0;
    while (i < t.size()) {
      const char c = t[i];
      // An escaped byte clears the escape, so only unescaped ones pass here.
      if (kPlainTokenBytes[(unsigned char)c] && !escaped) {
        ++i;
        continue;
      }
      // Steps over whole characters, so that a continuation byte is not examined as if it began
      // one.
      const size_t step = (unsigned char)c < 0x80 ? 1 : utf8_char_len(t, i);
      // Inside quotes just the backslash and the closing quote matter. Outside them a backslash
      // has no effect on the scan.
      if (quote) {
        if (escaped) escaped = false;
        else if (c == '\\') escaped = true;
        else if (c == quote) quote = 0;
        i += step;
        continue;
      }
      if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        // A stray ")" is ignored. Letting the unsigned depth wrap below zero would stop white
        // space from separating the remaining tokens.
        if (depth > 0) --depth;
      } else if (depth == 0 && core::may_begin_white_space((unsigned char)c) && white_space_length_at(t, i)) {
        break;
      }
      i += step;
    }
    // A token has at least one character, since the scan starts on one that is not white space.
    // The callers rely on this when they take back() or front().
    out.push_back(ShorthandToken{t.substr(start, i - start), i});
  }
  return out;
}

bool is_single_character(std::string_view s) { return !s.empty() && utf8_char_len(s, 0) == s.size(); }

std::optional<LineHeight> shorthand_line_height(std::string_view text) {
  return parse_line_height_length(ascii_lowercase(trim_unicode_whitespace(text)));
}

}  // namespace

FixedFactor fixed_factor(float value) { return FixedFactor{fixed_32_32(value)}; }

// Names are compared by their text and in order. Pointers would not do, because two parses of the
// same uncommon name allocate separate strings.
bool FontFamilyValue::operator==(const FontFamilyValue& o) const {
  if (kind != o.kind || names.size() != o.names.size()) return false;
  for (size_t i = 0; i < names.size(); ++i)
    if (*names[i] != *o.names[i]) return false;
  return true;
}

// Compares the one member that the kind selects. Kinds without a member, such as Inherit, are
// equal as soon as the kinds match.
bool FontSize::operator==(const FontSize& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case FontSizeKind::Absolute: return absolute == o.absolute;
    case FontSizeKind::Factor: return factor == o.factor;
    case FontSizeKind::Calc: return terms_equal(calc, o.calc);
    case FontSizeKind::FontRelative: return font_relative == o.font_relative;
    default: return true;
  }
}

bool LineHeight::operator==(const LineHeight& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    // Two NaN numbers count as equal, so that a value equals its own copy.
    case LineHeightKind::Number: return number == o.number || (std::isnan(number) && std::isnan(o.number));
    case LineHeightKind::Absolute: return absolute == o.absolute;
    case LineHeightKind::Factor: return factor == o.factor;
    case LineHeightKind::Calc: return terms_equal(calc, o.calc);
    default: return true;
  }
}

std::optional<FontFamilyValue> parse_font_family_value(std::string_view text) {
  text = trim_unicode_whitespace(text);
  if (text.empty()) return std::nullopt;
  // Quotes turn a keyword into a name: inherit without quotes gives the Inherit kind, while
  // "inherit" in quotes gives a list of that name followed by Helvetica.
  if (!is_quoted_string(text))
    if (std::optional<FontFamilyKind> k = family_keyword(text)) return FontFamilyValue{*k, {}};
  std::optional<FontFamilyList> list = parse_font_family_list(text);
  if (!list) return std::nullopt;
  return FontFamilyValue{FontFamilyKind::List, std::move(*list)};
}

std::optional<UnitSum> parse_font_length_sum(std::string_view text) {
  std::optional<LengthSum> s = font_length_sum(text);
  if (!s) return std::nullopt;
  return s->c;
}

// Index 0 is the absolute term and is not looked at, so an all-zero sum also passes. The rest may
// differ from zero by up to 1e-6.
bool has_only_absolute_part(const UnitSum& sum) {
  for (size_t i = 1; i < sum.size(); ++i)
    if (!near_zero(sum[i])) return false;
  return true;
}

// Tries the cheap readings first: fixed words, CSS-wide keywords, then a short number with a
// common unit. What is left goes to the calc parser.
std::optional<FontSize> parse_font_size_keyword_or_length(std::string_view text) {
  std::string lower_storage;
  const std::string_view lower = ascii_lowered(trim_unicode_whitespace(text), lower_storage);
  if (lower.empty()) return std::nullopt;
  // Sizes are in points at 0.75 per pixel, so "medium" is 16px. Zero without a unit is listed here
  // too and needs no length parse.
  static constexpr std::pair<std::string_view, float> kSizes[] = {
      {"xx-small", 6.75f}, {"x-small", 7.5f}, {"small", 9.75f},   {"medium", 12.0f},
      {"large", 13.5f},    {"x-large", 18.0f}, {"xx-large", 24.0f}, {"xxx-large", 30.0f},
      {"0", 0.0f},         {"+0", 0.0f}};
  for (const auto& [word, points] : kSizes)
    if (lower == word) return absolute_size(points);
  // These are factors like em and percentages: "larger" is 1.2, just as "120%" is 120 / 100.
  if (lower == "smaller") return factor_size(fixed_factor(0.8f));
  if (lower == "larger") return factor_size(fixed_factor(1.2f));
  if (std::optional<FontFamilyKind> k = family_keyword(lower))
    return FontSize{*k == FontFamilyKind::Inherit ? FontSizeKind::Inherit : FontSizeKind::Initial};
  // An unsigned number with px, pt, em or "%": the sum the general road
  // reads holds that one term (the same number reader), so its size is
  // known without the road.
  if (is_ascii_digit((unsigned char)lower[0]) || lower[0] == '.') {
    float n;
    size_t length;
    // No sign check is needed here, as the text starts with a digit or a point. Any other unit
    // falls through to the general road.
    if (read_short_decimal(lower, n, length)) {
      const std::string_view unit = lower.substr(length);
      if (unit == "px") return absolute_size(n * 0.75f);
      if (unit == "pt") return absolute_size(n);
      if (unit == "em") return factor_size(fixed_factor(n));
      if (unit == "%") return factor_size(fixed_factor(n / 100.0f));
    }
  }
  // A word that calls no function is a keyword or nothing: no length sum
  // begins with a letter outside a function.
  if (is_ascii_alpha((unsigned char)lower[0]) && lower.find('(') == std::string::npos) return std::nullopt;
  std::optional<LengthSum> s = font_length_sum(lower);
  // The finite test must come before the font-relative and sign tests, which NaN would slip past.
  if (!s || !all_finite(*s)) return std::nullopt;
  const bool font_relative = is_font_relative(*s);
  // Text with a function is kept whatever its signs, because the result of calc(10px - 2em) is not
  // known until em is. Bare negative lengths such as "-2px" are refused on the next line.
  if (lower.find('(') != std::string::npos) return font_relative ? font_relative_size(*s) : calc_size(*s);
  if (!all_non_negative(*s)) return std::nullopt;
  if (font_relative) return font_relative_size(*s);
  // The coefficient is already a fraction, so nothing is divided by 100 here, unlike on the short
  // road above.
  if (lower.back() == '%') return factor_size(fixed_factor(s->c[kCoefPercent]));
  if (ends_with_em(lower)) return factor_size(fixed_factor(s->c[kCoefEm]));
  if (has_only_absolute_part(s->c)) return absolute_size(s->c[kCoefAbs]);
  // A bare term in some other unit, such as "2rem", is kept as a sum to be resolved later.
  return calc_size(*s);
}

// Plain numbers are tried before lengths, so "1.5" is a multiplier, and "0" is the number 0 and
// not a zero length. Font-relative units such as ex are refused for line height.
std::optional<LineHeight> parse_line_height_length(std::string_view text) {
  std::string lower_storage;
  const std::string_view lower = ascii_lowered(trim_unicode_whitespace(text), lower_storage);
  if (lower.empty()) return std::nullopt;
  if (lower == "normal") return line_height_of(LineHeightKind::Normal);
  if (std::optional<FontFamilyKind> k = family_keyword(lower))
    return line_height_of(*k == FontFamilyKind::Inherit ? LineHeightKind::Inherit : LineHeightKind::Initial);
  if (std::optional<float> n = parse_plain_number(lower)) {
    if (std::isnan(*n) || *n < 0) return std::nullopt;
    LineHeight out{LineHeightKind::Number};
    out.number = *n;
    return out;
  }
  std::optional<LengthSum> s = font_length_sum(lower);
  if (!s || !all_finite(*s) || is_font_relative(*s)) return std::nullopt;
  // Starts as Calc, which is final for text with a function; a bare term is then narrowed to
  // Factor or Absolute where it can be.
  LineHeight out{LineHeightKind::Calc};
  out.calc = calc_sum_to_text_length(*s);
  if (lower.find('(') != std::string::npos) return out;
  if (!all_non_negative(*s)) return std::nullopt;
  // "150%" and "1.5em" both end as the factor 1.5. The calc member is emptied whenever the kind
  // moves away from Calc.
  if (lower.back() == '%' || ends_with_em(lower)) {
    out.kind = LineHeightKind::Factor;
    out.factor = fixed_factor(lower.back() == '%' ? s->c[kCoefPercent] : s->c[kCoefEm]);
    out.calc = {};
  } else if (has_only_absolute_part(s->c)) {
    out.kind = LineHeightKind::Absolute;
    out.absolute = Pt::from_f32(s->c[kCoefAbs]);
    out.calc = {};
  }
  return out;
}

// "revert-layer" is no value here, since parse_font_size_adjust deals with it before calling.
// Negative and infinite numbers are refused.
std::optional<FontSizeAdjust> parse_font_size_adjust_value(std::string_view text) {
  std::string lower_storage;
  const std::string_view lower = ascii_lowered(trim_unicode_whitespace(text), lower_storage);
  if (lower == "none") return FontSizeAdjust{FontSizeAdjustKind::NoneKeyword};
  if (lower == "inherit" || lower == "unset" || lower == "revert") return FontSizeAdjust{FontSizeAdjustKind::Inherit};
  if (lower == "initial") return FontSizeAdjust{FontSizeAdjustKind::Initial};
  std::optional<float> n = parse_plain_number(lower);
  if (!n || !std::isfinite(*n) || *n < 0) return std::nullopt;
  return FontSizeAdjust{FontSizeAdjustKind::Number, fixed_factor(*n)};
}

std::optional<FontWeight> parse_font_weight_number_or_keyword(std::string_view text) {
  const std::string_view t = trim_unicode_whitespace(text);
  if (t.empty()) return std::nullopt;
  // The keyword kinds carry 400 as their number, the same for each, and are tested before the
  // number reader is called.
  for (std::string_view w : {"inherit"sv, "unset"sv, "revert"sv, "revert-layer"sv})
    if (ascii_eq_ignore_case(t, w)) return FontWeight{FontWeightKind::Inherit, 400};
  if (ascii_eq_ignore_case(t, "initial")) return FontWeight{FontWeightKind::Initial, 400};
  if (ascii_eq_ignore_case(t, "bolder")) return FontWeight{FontWeightKind::Bolder, 400};
  if (ascii_eq_ignore_case(t, "lighter")) return FontWeight{FontWeightKind::Lighter, 400};
  std::optional<uint16_t> w = parse_font_weight_keyword(t);
  if (!w) return std::nullopt;
  return FontWeight{FontWeightKind::Number, *w};
}

std::optional<FontStyle> parse_font_style(std::string_view text) {
  const std::string_view t = trim_unicode_whitespace(text);
  if (t.empty()) return std::nullopt;
  if (ascii_eq_ignore_case(t, "normal")) return FontStyle{FontStyleKind::Normal};
  if (ascii_eq_ignore_case(t, "italic")) return FontStyle{FontStyleKind::Italic};
  if (ascii_eq_ignore_case(t, "oblique")) return FontStyle{FontStyleKind::Oblique};
  // The prefix is eight bytes with its space, and the rest must read as an angle, or the whole
  // value is refused. CSS-wide words are not known here; parse_font_style_property handles them.
  if (t.size() > 8 && ascii_starts_with_ignore_case(t, "oblique ")) {
    std::optional<float> radians = parse_angle(t.substr(8));
    if (!radians) return std::nullopt;
    // The angle arrives in radians and is stored in hundredths of a degree: "oblique 14deg" gives
    // 1400. The clamp to 90 degrees gives at most 9000 either way, which fits in int16_t.
    const float degrees = std::clamp(*radians * 57.29578f, -90.0f, 90.0f);
    return FontStyle{FontStyleKind::Oblique, int16_t(std::round(degrees * 100.0f))};
  }
  return std::nullopt;
}

std::optional<TabSize> parse_tab_size(std::string_view text) {
  std::string lower_storage;
  const std::string_view lower = ascii_lowered(trim_unicode_whitespace(text), lower_storage);
  if (lower.empty()) return std::nullopt;
  if (lower == "inherit" || lower == "unset" || lower == "revert") return TabSize{TabSizeKind::Inherit};
  if (lower == "initial") return TabSize{TabSizeKind::Initial};
  // A plain number is a count of spaces, so "4" must be caught before the length parser, which
  // would read it as pixels.
  if (std::optional<float> n = parse_plain_number(lower)) {
    if (!std::isfinite(*n) || *n < 0) return std::nullopt;
    TabSize out{TabSizeKind::Number};
    out.number = *n;
    return out;
  }
  std::optional<LengthValue> l = parse_length_px_default(lower);
  if (!l) return std::nullopt;
  // Each term must be non-negative by itself, so calc(10px - 1em) is refused even where its result
  // would be positive. Percentages are refused as well.
  auto calc_ok = [](const CalcLength& c) { return c.abs >= Pt::ZERO && c.percent == 0.0f && c.em >= 0 && c.rem >= 0; };
  bool ok = false;
  switch (l->kind()) {
    case LengthKind::Absolute: ok = l->absolute_pt() >= Pt::ZERO; break;
    case LengthKind::Em:
    case LengthKind::Rem: ok = l->number() >= 0; break;
    case LengthKind::Calc: ok = calc_ok(l->calc_length()); break;
    case LengthKind::Clamped: {
      const ClampedLength c = l->clamped_length();
      const FontUnitCounts& f = c.min_font;
      ok = c.min && *c.min >= Pt::ZERO && f.ex >= 0 && f.ch >= 0 && f.cap >= 0 && f.lh >= 0 && f.rlh >= 0;
      break;
    }
    case LengthKind::FontRelative: {
      const FontRelativeLength f = l->font_relative_length();
      ok = calc_ok(f.base) && f.ex >= 0 && f.ch >= 0 && f.cap >= 0 && f.lh >= 0 && f.rlh >= 0;
      break;
    }
    // Kinds not listed above, a plain percentage among them, leave ok false and are refused.
    default: break;
  }
  if (!ok) return std::nullopt;
  return TabSize{TabSizeKind::Length, *l};
}

std::optional<FontSize> parse_font_shorthand_size(std::string_view text) {
  // A plain number is a weight, never a size; a CSS-wide keyword among the
  // tokens is a weight too ("inherit 12px serif" inherits the weight).
  if (parse_plain_number(text) || family_keyword(trim_unicode_whitespace(text))) return std::nullopt;
  return parse_font_size_keyword_or_length(text);
}

std::optional<FontShorthandValue> parse_font_shorthand_body(std::string_view text) {
  const std::string_view t = trim_unicode_whitespace(text);
  if (t.empty()) return std::nullopt;
  // A system font name such as "caption" is read as "initial" and does not look up a platform
  // font. It counts when it is the whole value.
  for (std::string_view w : {"initial"sv, "caption"sv, "icon"sv, "menu"sv, "message-box"sv, "small-caption"sv, "status-bar"sv})
    if (ascii_eq_ignore_case(t, w))
      return FontShorthandValue{FontSize{FontSizeKind::Initial}, line_height_of(LineHeightKind::Initial), FontStyle{},
                                FontWeight{FontWeightKind::Initial, 400}, FontFamilyValue{FontFamilyKind::Initial, {}}};
  for (std::string_view w : {"inherit"sv, "unset"sv, "revert"sv, "revert-layer"sv})
    if (ascii_eq_ignore_case(t, w))
      return FontShorthandValue{FontSize{FontSizeKind::Inherit}, line_height_of(LineHeightKind::Inherit), FontStyle{},
                                FontWeight{FontWeightKind::Inherit, 400}, FontFamilyValue{FontFamilyKind::Inherit, {}}};
  const std::vector<ShorthandToken>& tokens = shorthand_tokens(t);
  if (tokens.empty()) return std::nullopt;

  FontShorthandValue out;
  out.line_height = line_height_of(LineHeightKind::Normal);
  // size_index equal to tokens.size() means that no size has been found, and finding one ends the
  // loop. last is the final token used by the size or its line height; the families begin after
  // it.
  size_t size_index = tokens.size(), last = 0;
  for (size_t i = 0; i < tokens.size() && size_index == tokens.size(); ++i) {
    const std::string_view tok = tokens[i].text;
    if (auto halves = split_slash_pair(tok)) {
      std::optional<FontSize> size = parse_font_shorthand_size(halves->first);
      std::optional<LineHeight> lh = size ? shorthand_line_height(halves->second) : std::nullopt;
      // Both halves of "12px/1.5" must read before the token is taken as the size. If one does
      // not, the search goes on with the next token.
      if (size && lh) out.size = *size, out.line_height = *lh, size_index = last = i;
      continue;
    }
    // The form "12px/ 1.5", with the line height in the next token. A lone "/" leaves an empty
    // size text, which does not read, and is passed over.
    if (tok.back() == '/') {
      std::optional<FontSize> size = parse_font_shorthand_size(tok.substr(0, tok.size() - 1));
      if (!size || i + 1 >= tokens.size()) continue;
      if (std::optional<LineHeight> lh = shorthand_line_height(tokens[i + 1].text)) {
        out.size = *size, out.line_height = *lh, size_index = i, last = i + 1;
      }
      continue;
    }
    std::optional<FontSize> size = parse_font_shorthand_size(tok);
    if (!size) continue;
    out.size = *size;
    size_index = last = i;
    if (i + 1 >= tokens.size()) break;
    const std::string_view next = tokens[i + 1].text;
    // The forms "12px / 1.5" and "12px /1.5". The size is already settled at this point, so a line
    // height that is missing or does not read refuses the whole shorthand.
    if (next == "/") {
      if (i + 2 >= tokens.size()) return std::nullopt;
      std::optional<LineHeight> lh = shorthand_line_height(tokens[i + 2].text);
      if (!lh) return std::nullopt;
      out.line_height = *lh;
      last = i + 2;
    } else if (!is_single_character(next) && next.front() == '/') {
      std::optional<LineHeight> lh = shorthand_line_height(next.substr(1));
      if (!lh) return std::nullopt;
      out.line_height = *lh;
      last = i + 1;
    }
  }
  if (size_index == tokens.size()) return std::nullopt;

  // Reads what stands before the size, in any order. A later style or weight replaces an earlier
  // one, and an unknown word refuses the shorthand.
  for (size_t i = 0; i < size_index; ++i) {
    std::string lower_storage;
    const std::string_view lower = ascii_lowered(trim_unicode_whitespace(tokens[i].text), lower_storage);
    if (lower == "normal") continue;
    // "oblique 10deg" arrives as two tokens and is joined again. In "oblique bold 12px serif" the
    // joined text is no angle, so "oblique" is read alone below and "bold" in its own turn. The
    // bound keeps the size token out of this.
    if (lower == "oblique" && i + 1 < size_index) {
      const std::string angled = "oblique " + std::string(trim_unicode_whitespace(tokens[i + 1].text));
      if (std::optional<FontStyle> s = parse_font_style(angled)) {
        out.style = *s;
        ++i;
        continue;
      }
    }
    // These words are accepted but leave no mark in the result.
    static constexpr std::string_view kIgnored[] = {"condensed",       "expanded",        "semi-condensed",
                                                    "semi-expanded",   "extra-condensed", "extra-expanded",
                                                    "ultra-condensed", "ultra-expanded",  "small-caps"};
    bool ignored = false;
    for (std::string_view w : kIgnored) ignored = ignored || lower == w;
    if (ignored) continue;
    if (std::optional<FontStyle> s = parse_font_style(lower)) {
      out.style = *s;
    } else if (std::optional<FontWeight> w = parse_font_weight_number_or_keyword(lower)) {
      out.weight = *w;
    } else {
      return std::nullopt;
    }
  }

  // Cuts the families from the original text, so unquoted names keep their inner spaces. In "bold
  // 12px/1.5 My Font, serif" the size token ends at offset 13, and " My Font, serif" is passed on.
  // With nothing after the size the shorthand is refused.
  std::optional<FontFamilyValue> families = parse_font_family_value(t.substr(tokens[last].end));
  if (!families) return std::nullopt;
  out.families = std::move(*families);
  return out;
}

namespace {

// The shorthands read last, by their text. Only values that read are kept,
// and only short texts, so that the room stays small; the oldest entry
// makes way.
class FontShorthandMemo {
 public:
  static constexpr size_t kEntries = 4, kMaxText = 96;

  // Matches the text byte for byte, so a change of case or spacing is parsed anew. A text that
  // does not read is parsed again each time.
  std::optional<FontShorthandValue> read(std::string_view text) {
    if (text.size() > kMaxText) return parse_font_shorthand_body(text);
    for (size_t i = 0; i < used_; ++i)
      if (entries_[i].text == text) return entries_[i].value;
    std::optional<FontShorthandValue> v = parse_font_shorthand_body(text);
    if (v) {
      // next_ runs round the four entries, so once all are in use it points at the oldest: a fifth
      // text overwrites entry 0.
      Entry& e = entries_[next_];
      e.text.assign(text);
      e.value = *v;
      next_ = (next_ + 1) % kEntries;
      used_ = std::min(used_ + 1, kEntries);
    }
    return v;
  }

 private:
  struct Entry {
    std::string text;
    FontShorthandValue value;
  };
  std::array<Entry, kEntries> entries_;
  // The first used_ entries are valid, and next_ is where the following one is written.
  size_t used_ = 0, next_ = 0;
};

}  // namespace

std::optional<FontShorthandValue> read_font_shorthand(std::string_view text) {
  // One memo per thread needs no lock. The caller gets a copy of the value, whose family names are
  // still shared with the memo.
  thread_local FontShorthandMemo memo;
  return memo.read(text);
}

// 2 stands for inherit, 3 for initial and 255 for no such keyword. "revert-layer" gives 255 too,
// so callers that accept it must test for it themselves.
uint8_t css_wide_keyword_code(std::string_view text) {
  const std::string_view t = trim_unicode_whitespace(text);
  if (ascii_eq_ignore_case(t, "inherit") || ascii_eq_ignore_case(t, "unset") || ascii_eq_ignore_case(t, "revert"))
    return 2;
  if (ascii_eq_ignore_case(t, "initial")) return 3;
  return 255;
}

std::optional<SynthesisCodes> parse_font_synthesis(std::string_view name, std::string_view value) {
  std::string lower_storage;
  const std::string_view lower = ascii_lowered(trim_unicode_whitespace(value), lower_storage);
  // The CSS-wide keyword as a code of weight, small-caps and position; the
  // style code is one more.
  std::optional<uint8_t> keyword;
  if (lower == "inherit" || lower == "unset" || lower == "revert") keyword = 2;
  else if (lower == "initial") keyword = 3;
  else if (lower == "revert-layer") keyword = kSynthesisRevertLayer;
  // A longhand fills one field of this; handle_font_synthesis skips fields that hold the absent
  // code.
  SynthesisCodes out;
  if (name == "font-synthesis") {
    // The order is weight, small-caps, position, style. Style already uses 2 for "oblique-only",
    // so its inherit is 3 and its initial 4.
    if (keyword) return SynthesisCodes{*keyword, *keyword, *keyword, uint8_t(*keyword + 1)};
    // Style counts the other way round from the rest: off is 1 for style and 0 for the others.
    if (lower == "none") return SynthesisCodes{0, 0, 0, 1};
    // (A piece with a parenthesis is no longhand name, so splitting outside
    // parentheses changes nothing.)
    bool weight = false, style = false, small_caps = false, position = false, any = false, ok = true;
    for_each_top_level_whitespace_piece(lower, [&](std::string_view piece) {
      bool* flag = piece == "weight"       ? &weight
                   : piece == "style"      ? &style
                   : piece == "small-caps" ? &small_caps
                   : piece == "position"   ? &position
                                           : nullptr;
      // An unknown word or one given twice spoils the whole list. Words left out are turned off:
      // "weight style" gives 1, 0, 0 and style 0.
      if (!flag || *flag) ok = false;
      else *flag = any = true;
    });
    if (!ok || !any) return std::nullopt;
    return SynthesisCodes{uint8_t(weight), uint8_t(small_caps), uint8_t(position), uint8_t(style ? 0 : 1)};
  }
  if (name == "font-synthesis-style") {
    if (keyword) out.style = uint8_t(*keyword + 1);
    else if (lower == "auto") out.style = 0;
    else if (lower == "none") out.style = 1;
    else if (lower == "oblique-only") out.style = 2;
    else return std::nullopt;
    return out;
  }
  uint8_t code;
  if (keyword) code = *keyword;
  else if (lower == "auto") code = 1;
  else if (lower == "none") code = 0;
  else return std::nullopt;
  // The value has been read by now, and the property name picks the field. A name outside the
  // family gives nothing.
  if (name == "font-synthesis-weight") out.weight = code;
  else if (name == "font-synthesis-small-caps") out.small_caps = code;
  else if (name == "font-synthesis-position") out.position = code;
  else return std::nullopt;
  return out;
}

}  // namespace miraloten::css
