/*
 * Turns the texts of box-model declarations into typed values and keeps no state between calls.
 * Most readers trim the text, lower-case it into a local buffer and compare it with keywords, and
 * only then try a number or a length. A text that fits nothing gives nullopt, or 0 from the reader
 * that fills a fixed buffer. The side-length readers build on one another: a list is split into
 * parts, each part is trimmed and lowered, and the lowered form decides between keyword, pending
 * var() text and length.
 */
#include "css/properties/box_values.h"

#include <cmath>
#include <iterator>

#include "css/properties/border_values.h"
#include "css/syntax/declarations.h"
#include "css/syntax/text.h"
#include "css/values/value_numbers.h"
#include "css/values/value_split.h"

namespace miraloten::css {

namespace {

// Keywords and the kinds not listed count as not negative. A number that is NaN compares false
// here and so passes, unlike in is_negative_amount.
bool negative_length(const LengthValue& v) {
  switch (v.kind()) {
    case LengthKind::Absolute: return v.absolute_pt() < Pt();
    case LengthKind::Percent:
    case LengthKind::Em:
    case LengthKind::Rem: return v.number() < 0.0f;
    default: return false;
  }
}

}  // namespace

bool is_negative_amount(const LengthValue& v) {
  switch (v.kind()) {
    case LengthKind::Absolute: return v.absolute_pt() < Pt();
    case LengthKind::Percent:
    case LengthKind::Em:
    // The negated comparison catches NaN as well: NaN >= 0 is false, so the result is true, where
    // a plain "< 0" would let it through.
    case LengthKind::Rem: return !(v.number() >= 0.0f);
    default: return false;
  }
}

std::optional<SideLength> parse_side_length(std::string_view text, bool auto_allowed, bool negative_allowed) {
  std::string storage;
  // The storage is a local of this function because the lowered view may point into it; the result
  // owns its text, so nothing refers to the buffer after the return.
  return parse_lowered_side_length(ascii_lowered(trim_unicode_whitespace(text), storage), auto_allowed,
                                   negative_allowed);
}

std::optional<SideLength> parse_lowered_side_length(std::string_view lowered, bool auto_allowed,
                                                    bool negative_allowed) {
  if (lowered.empty() || is_text(lowered, "revert-layer")) return std::nullopt;
  if (is_text(lowered, "inherit")) return LengthValue::keyword(LengthKind::Inherit);
  if (is_text(lowered, "initial") || is_text(lowered, "unset") || is_text(lowered, "revert")) return LengthValue::keyword(LengthKind::Initial);
  if (auto_allowed && is_text(lowered, "auto")) return LengthValue::keyword(LengthKind::Auto);
  // Tested before the length reader, since a text with var() has no length until substitution. The
  // sign is not looked at here, so a pending text is accepted even where negative values are not
  // allowed.
  if (contains_var(lowered)) return SideLength(std::in_place_type<std::string>, std::string(lowered));
  std::optional<LengthValue> v = parse_length_px_default(lowered);
  if (!v) return std::nullopt;
  // A text with "(" skips the sign test: with negative values disallowed, "-5px" is refused while
  // a length read from "calc(-5px)" is kept.
  if (!negative_allowed && lowered.find('(') == std::string_view::npos && negative_length(*v)) return std::nullopt;
  return *v;
}

// Parts are written to `out` as they are read, so a refusal at the third part leaves the first two
// already overwritten. Callers may use `out` only after a nonzero result, and only its first that
// many entries.
size_t parse_side_length_list_into(std::string_view text, size_t max_count, bool auto_allowed, bool negative_allowed,
                                   std::array<SideLength, 4>& out) {
  std::string_view part_buffer[4];
  const size_t part_count = split_top_level_whitespace_into(text, part_buffer);
  // The bound of 4 is tested apart from max_count because the buffer has four places; a larger
  // count must not reach the span below.
  if (part_count == 0 || part_count > max_count || part_count > 4) return 0;
  const std::span<const std::string_view> parts(part_buffer, part_count);
  // A part such as "inherit" would parse on its own, so the list has to be checked as a whole:
  // "inherit" alone passes, "inherit 4px" does not.
  if (parts.size() >= 2)
    for (std::string_view p : parts)
      if (is_css_wide_keyword_any_case(p)) return 0;
  for (size_t i = 0; i < part_count; ++i) {
    std::optional<SideLength> v = parse_side_length(parts[i], auto_allowed, negative_allowed);
    if (!v) return 0;
    out[i] = std::move(*v);
  }
  return part_count;
}

std::optional<std::vector<SideLength>> parse_side_length_list(std::string_view text, size_t max_count,
                                                              bool auto_allowed, bool negative_allowed) {
  std::array<SideLength, 4> values;
  const size_t n = parse_side_length_list_into(text, max_count, auto_allowed, negative_allowed, values);
  if (n == 0) return std::nullopt;
  // Only the first n entries were filled; the rest of the array still holds default values and
  // stays behind.
  return std::vector<SideLength>(std::make_move_iterator(values.begin()), std::make_move_iterator(values.begin() + n));
}

std::optional<std::pair<LogicalSideValue, LogicalSideValue>> expand_logical_pair(std::vector<LogicalSideValue> list) {
  // The pair initialises its first member before its second, so the copy is taken while list[0] is
  // still whole and the move comes after it.
  if (list.size() == 1) return std::pair{list[0], std::move(list[0])};
  if (list.size() == 2) return std::pair{std::move(list[0]), std::move(list[1])};
  return std::nullopt;
}

std::optional<AspectRatio> parse_aspect_ratio(std::string_view text) {
  std::string v = ascii_lowercase(trim_unicode_whitespace(text));
  if (is_text(v, "auto")) return AspectRatio{AspectRatioKind::Auto, 0};
  if (is_text(v, "inherit")) return AspectRatio{AspectRatioKind::Inherit, 0};
  if (is_text(v, "initial")) return AspectRatio{AspectRatioKind::Initial, 0};
  std::string_view rest = v;
  // The leading "auto" is dropped and not recorded: "auto 4/3" gives the same Ratio as "4/3".
  // Further spaces after it go when the number is trimmed.
  if (rest.substr(0, 5) == "auto ") rest.remove_prefix(5);
  const size_t slash = rest.find('/');
  std::string_view num = rest.substr(0, slash);
  // Without a slash the height is 1, so "1.5" gives 1.5, and "16 / 9" splits into "16 " and " 9"
  // and gives about 1.78. When there is no slash, npos as the length above takes the whole text as
  // the width.
  std::string_view den = slash == std::string_view::npos ? std::string_view("1") : rest.substr(slash + 1);
  if (den.find('/') != std::string_view::npos) return std::nullopt;
  std::optional<float> n = decimal_to_f32(trim_unicode_whitespace(num));
  std::optional<float> d = decimal_to_f32(trim_unicode_whitespace(den));
  // Both numbers must be finite and above zero, so "16/0" is refused and the division below never
  // has a zero divisor.
  if (!n || !d || !std::isfinite(*n) || !std::isfinite(*d) || !(*n > 0) || !(*d > 0)) return std::nullopt;
  return AspectRatio{AspectRatioKind::Ratio, *n / *d};
}

std::optional<PositionValue> parse_position_value(std::string_view text) {
  // running() is one function token: a text without "(" is a keyword or nothing.
  if (auto tokens = text.find('(') == std::string_view::npos ? std::nullopt : tokenize_css_value(text, 1);
      tokens && tokens->size() == 1 && (*tokens)[0].kind == CssValueTokenKind::Function &&
      ascii_eq_ignore_case((*tokens)[0].text, "running")) {
    if (auto ids = css_identifier((*tokens)[0].arguments, false); ids && ids->size() == 1) {
      std::string_view name = trim_unicode_whitespace((*ids)[0]);
      // running() is held as Static plus a name, so a user of the value must look at running_name
      // before taking the kind as plain static. The name comes from the text as given, not from a
      // lowered copy.
      if (!name.empty()) return PositionValue{PositionKind::Static, std::make_shared<const std::string>(name)};
    }
    // A running() whose argument is not exactly one non-empty identifier is refused here and does
    // not fall through to the keywords.
    return std::nullopt;
  }
  std::string v_storage;
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(text), v_storage);
  // position is not an inherited property, so "unset" means the same as "initial".
  if (is_text(v, "static") || is_text(v, "initial") || is_text(v, "unset") || is_text(v, "revert")) return PositionValue{PositionKind::Static, {}};
  if (is_text(v, "relative")) return PositionValue{PositionKind::Relative, {}};
  if (is_text(v, "sticky")) return PositionValue{PositionKind::Sticky, {}};
  if (is_text(v, "absolute")) return PositionValue{PositionKind::Absolute, {}};
  if (is_text(v, "fixed")) return PositionValue{PositionKind::Fixed, {}};
  return std::nullopt;
}

std::optional<FloatValue> parse_float_value(std::string_view text) {
  std::string v_storage;
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(text), v_storage);
  if (is_text(v, "none") || is_text(v, "initial") || is_text(v, "unset") || is_text(v, "revert")) return FloatValue::None;
  // The logical sides map to fixed physical ones, inline-start to left and inline-end to right, as
  // no writing direction is known here.
  if (is_text(v, "left") || is_text(v, "inline-start")) return FloatValue::Left;
  if (is_text(v, "right") || is_text(v, "inline-end")) return FloatValue::Right;
  if (is_text(v, "footnote")) return FloatValue::Footnote;
  return std::nullopt;
}

std::optional<ClearValue> parse_clear_value(std::string_view text) {
  std::string v_storage;
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(text), v_storage);
  if (is_text(v, "none") || is_text(v, "initial") || is_text(v, "unset") || is_text(v, "revert")) return ClearValue::None;
  if (is_text(v, "left") || is_text(v, "inline-start")) return ClearValue::Left;
  if (is_text(v, "right") || is_text(v, "inline-end")) return ClearValue::Right;
  if (is_text(v, "both")) return ClearValue::Both;
  return std::nullopt;
}

std::optional<ZIndex> parse_z_index_value(std::string_view text) {
  std::string v_storage;
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(text), v_storage);
  // The value 0 beside Auto is only a filler: "0" gives Integer with 0, so the kind has to be
  // tested to tell them apart.
  if (is_text(v, "auto") || is_text(v, "initial") || is_text(v, "unset") || is_text(v, "revert")) return ZIndex{ZIndexKind::Auto, 0};
  if (is_text(v, "inherit")) return ZIndex{ZIndexKind::Inherit, 0};
  // Only whole decimal numbers pass, so "1.5" and "1e3" are refused.
  if (std::optional<int32_t> n = parse_css_int32(v)) return ZIndex{ZIndexKind::Integer, *n};
  return std::nullopt;
}

std::optional<Visibility> parse_visibility_value(std::string_view text) {
  std::string v_storage;
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(text), v_storage);
  if (is_text(v, "visible")) return Visibility::Visible;
  if (is_text(v, "hidden") || is_text(v, "force-hidden")) return Visibility::Hidden;
  if (is_text(v, "collapse")) return Visibility::Collapse;
  // visibility is an inherited property, so "unset" goes with "inherit" here, not with "initial"
  // as in the readers above.
  if (is_text(v, "inherit") || is_text(v, "unset")) return Visibility::Inherit;
  if (is_text(v, "initial") || is_text(v, "revert")) return Visibility::Initial;
  return std::nullopt;
}

std::optional<Overflow> parse_overflow_keyword(std::string_view text) {
  std::string v_storage;
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(text), v_storage);
  if (is_text(v, "visible")) return Overflow::Visible;
  if (is_text(v, "hidden") || is_text(v, "scroll") || is_text(v, "auto")) return Overflow::Hidden;
  if (is_text(v, "clip")) return Overflow::Clip;
  return std::nullopt;
}

std::optional<std::pair<Overflow, Overflow>> parse_overflow_shorthand(std::string_view text) {
  std::string_view part_buffer[2];
  const size_t part_count = split_top_level_spaces_into(text, part_buffer);
  if (part_count == 0 || part_count > 2) return std::nullopt;
  const std::span<const std::string_view> parts(part_buffer, part_count);
  std::optional<Overflow> x = parse_overflow_keyword(parts[0]);
  // A single keyword serves both axes: "hidden" gives Hidden twice, "hidden clip" gives Hidden for
  // x and Clip for y.
  std::optional<Overflow> y = parts.size() == 2 ? parse_overflow_keyword(parts[1]) : x;
  if (!x || !y) return std::nullopt;
  return std::pair{*x, *y};
}

std::optional<CaptionSide> parse_caption_side(std::string_view lowered) {
  if (is_text(lowered, "top") || is_text(lowered, "initial")) return CaptionSide::Top;
  if (is_text(lowered, "bottom")) return CaptionSide::Bottom;
  return std::nullopt;
}

std::optional<int32_t> parse_css_int32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // A lone sign, like an empty text, has no digits and is refused.
  if (text.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : text) {
    if (!is_ascii_digit((unsigned char)c)) return std::nullopt;
    v = v * 10 + (c - '0');
    // The magnitude may reach 2147483648, one above INT32_MAX, because "-2147483648" is valid.
    // Testing after each digit also keeps the 64-bit sum far from overflow, however long the text
    // is.
    if (v > int64_t(INT32_MAX) + 1) return std::nullopt;
  }
  if (negative) v = -v;
  // Settles the one magnitude the loop lets through for both signs: 2147483648 is refused without
  // a minus and becomes INT32_MIN with it.
  if (v > INT32_MAX || v < INT32_MIN) return std::nullopt;
  return int32_t(v);
}

std::optional<uint64_t> parse_css_uint64(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (!is_ascii_digit((unsigned char)c)) return std::nullopt;
    const uint64_t d = uint64_t(c - '0');
    // Asks whether v * 10 + d would pass UINT64_MAX without computing it. With v at
    // 1844674407370955161, the digit 5 is still accepted and 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

bool is_normal_gap_keyword(std::string_view token) {
  std::string v_storage;
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(token), v_storage);
  return is_text(v, "normal") || is_text(v, "initial") || is_text(v, "unset") || is_text(v, "revert");
}

std::optional<LengthOrText> parse_gap_value(std::string_view token) {
  std::string v_storage;
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(token), v_storage);
  if (is_normal_gap_keyword(v)) return LengthValue::absolute(Pt());
  if (is_text(v, "inherit")) return LengthValue::keyword(LengthKind::Inherit);
  // The pending text must be an owned copy, since v may point into the local storage.
  if (contains_var(v)) return LengthOrText(std::in_place_type<std::string>, v);
  if (std::optional<LengthValue> l = parse_length_px_default(v)) return *l;
  return std::nullopt;
}

}  // namespace miraloten::css
