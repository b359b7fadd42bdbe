/*
 * Reads border-image values from text into the header's records. Each reader splits its text at
 * top-level white space, reads the tokens one by one and gives nullopt as soon as one does not
 * fit. Lists of one to four values are then spread over the four sides. The shorthand reader sorts
 * its tokens into lists by kind and by the slashes passed, then hands each list, joined again, to
 * the reader of that single property, so both forms keep the same rules.
 */
#include "css/properties/border_image.h"

#include <cmath>
#include <string>
#include <vector>

#include "css/syntax/text.h"
#include "css/values/value_numbers.h"
#include "css/values/value_split.h"

namespace miraloten::css {

namespace {

// A finite number that is not negative (minus zero reads as zero).
std::optional<float> non_negative_number(std::string_view text) {
  auto n = decimal_to_f32(trim_unicode_whitespace(text));
  // Minus zero passes the sign test, since -0.0f < 0.0f is false; the next line turns it into
  // plain zero.
  if (!n || !std::isfinite(*n) || *n < 0.0f) return std::nullopt;
  return *n == 0.0f ? 0.0f : *n;
}

// Takes one to four values: the default case indexes four places, so callers must refuse empty and
// longer lists first. Three values 1 2 3 give 1 2 3 2, the left side copying the right.
template <class T>
FourSides<T> expand_sides(const std::vector<T>& v) {
  switch (v.size()) {
    case 1: return {v[0], v[0], v[0], v[0]};
    case 2: return {v[0], v[1], v[0], v[1]};
    case 3: return {v[0], v[1], v[2], v[1]};
    default: return {v[0], v[1], v[2], v[3]};
  }
}

template <class T, class Read>
std::optional<FourSides<T>> read_sides(std::string_view text, Read read) {
  std::vector<T> values;
  for (const std::string& token : split_top_level_whitespace(text)) {
    auto v = read(token);
    if (!v) return std::nullopt;
    values.push_back(*v);
    // Stops at the fifth value, which keeps the list within what expand_sides can index.
    if (values.size() > 4) return std::nullopt;
  }
  if (values.empty()) return std::nullopt;
  return expand_sides(values);
}

std::optional<BorderImageWidthValue> width_token(std::string_view token) {
  if (ascii_eq_ignore_case(trim_unicode_whitespace(token), "auto")) return BorderImageWidthValue{};
  // Unitless numbers are settled before the length reader sees the token, so they keep the kind
  // Number and a negative one fails here.
  if (decimal_to_f32(trim_unicode_whitespace(token))) {
    auto n = non_negative_number(token);
    if (!n) return std::nullopt;
    return BorderImageWidthValue{BorderImageWidthValue::Kind::Number, {}, *n};
  }
  auto len = parse_length_px_default(ascii_lowercase(token));
  if (!len || !simple_length_not_negative(*len)) return std::nullopt;
  return BorderImageWidthValue{BorderImageWidthValue::Kind::Length, *len, 0};
}

std::optional<BorderImageOutsetValue> outset_token(std::string_view token) {
  if (decimal_to_f32(trim_unicode_whitespace(token))) {
    auto n = non_negative_number(token);
    if (!n) return std::nullopt;
    return BorderImageOutsetValue{BorderImageOutsetValue::Kind::Number, {}, *n};
  }
  auto len = parse_length_px_default(ascii_lowercase(token));
  // Unlike a width, an outset refuses percentages and auto even where the length reader accepts
  // them.
  if (!len || len->kind() == LengthKind::Auto || len->kind() == LengthKind::Percent || !simple_length_not_negative(*len))
    return std::nullopt;
  return BorderImageOutsetValue{BorderImageOutsetValue::Kind::Length, *len, 0};
}

std::string join(const std::vector<std::string_view>& tokens) {
  std::string out;
  for (std::string_view t : tokens) {
    if (!out.empty()) out += ' ';
    out += t;
  }
  return out;
}

}  // namespace

std::optional<BorderImageSlice> parse_border_image_slice(std::string_view text) {
  BorderImageSlice out;
  bool fill = false;
  std::vector<SliceValue> values;
  for (const std::string& token : split_top_level_whitespace(text)) {
    const std::string_view t = trim_unicode_whitespace(token);
    if (ascii_eq_ignore_case(t, "fill")) {
      if (fill) return std::nullopt;
      fill = true;
      continue;
    }
    SliceValue v;
    if (!t.empty() && t.back() == '%') {
      auto n = non_negative_number(t.substr(0, t.size() - 1));
      if (!n) return std::nullopt;
      // Kept as a fraction: "30%" is stored as 0.3, while "30" stays 30 with the kind Number.
      v = {SliceValue::Kind::Percent, *n / 100.0f};
    } else {
      auto n = non_negative_number(t);
      if (!n) return std::nullopt;
      v = {SliceValue::Kind::Number, *n};
    }
    values.push_back(v);
    if (values.size() > 4) return std::nullopt;
  }
  // "fill" is not counted as a value, so "fill" alone fails here, and four numbers with "fill"
  // still pass.
  if (values.empty()) return std::nullopt;
  out.sides = expand_sides(values);
  out.fill = fill;
  return out;
}

std::optional<FourSides<BorderImageWidthValue>> parse_border_image_width_value(std::string_view text) {
  return read_sides<BorderImageWidthValue>(text, width_token);
}

std::optional<FourSides<BorderImageOutsetValue>> parse_border_image_outset_value(std::string_view text) {
  return read_sides<BorderImageOutsetValue>(text, outset_token);
}

std::optional<BorderImageRepeatPair> parse_border_image_repeat(std::string_view text) {
  std::array<std::string_view, 3> tokens;
  const size_t n = split_top_level_whitespace_into(text, tokens);
  // The count is checked before any slot is read; three or more keywords fail.
  if (n < 1 || n > 2) return std::nullopt;
  auto a = parse_border_image_repeat_keyword(tokens[0]);
  auto b = n == 2 ? parse_border_image_repeat_keyword(tokens[1]) : a;
  if (!a || !b) return std::nullopt;
  return BorderImageRepeatPair{*a, *b};
}

std::optional<CssImage> parse_border_image_source_value(std::string_view text) {
  // None is a value that was read, distinct from the nullopt of a failure.
  if (ascii_eq_ignore_case(trim_unicode_whitespace(text), "none")) return image::None{};
  return parse_image(text);
}

std::optional<BorderImageParts> parse_border_image_shorthand_value(std::string_view text) {
  BorderImageParts out;
  // The index is the number of slashes passed: 0 slice, 1 width, 2 outset. The views point into
  // the strings of tokens, which must stay unchanged until the joins below. For "none 30 / 10px
  // round" the source is None, the slice list holds 30, the width list 10px and the repeats round;
  // the outset stays absent.
  std::vector<std::string_view> groups[3], repeats;
  int slashes = 0;
  const std::vector<std::string> tokens = split_top_level_whitespace(text);
  for (const std::string& token : tokens) {
    if (token == "/") {
      // Refusing the third slash keeps the index into groups at 2 or less.
      if (++slashes == 3) return std::nullopt;
      continue;
    }
    // Once a source is set, later tokens skip the image test and must fit one of the other lists.
    if (!out.source) {
      if (ascii_eq_ignore_case(token, "none")) {
        out.source = image::None{};
        continue;
      }
      if (auto image_value = parse_image(token)) {
        out.source = std::move(*image_value);
        continue;
      }
    }
    if (parse_border_image_repeat_keyword(token))
      repeats.push_back(token);
    else
      groups[slashes].push_back(token);
  }
  // Each condition stores the part and tests it at once; an empty list leaves its part absent, but
  // a list that fails to read fails the whole shorthand.
  if (!groups[0].empty() && !(out.slice = parse_border_image_slice(join(groups[0])))) return std::nullopt;
  if (!groups[1].empty() && !(out.width = parse_border_image_width_value(join(groups[1])))) return std::nullopt;
  if (!groups[2].empty() && !(out.outset = parse_border_image_outset_value(join(groups[2])))) return std::nullopt;
  if (!repeats.empty() && !(out.repeat = parse_border_image_repeat(join(repeats)))) return std::nullopt;
  return out;
}

}  // namespace miraloten::css
