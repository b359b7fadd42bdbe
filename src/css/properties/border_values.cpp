#include "css/properties/border_values.h"

#include <algorithm>
#include <cmath>

#include "css/properties/color_reading.h"
#include "css/syntax/text.h"
#include "css/values/value_split.h"

namespace miraloten::css {

namespace {

LengthValue points(float pt) { return LengthValue::absolute(Pt::from_f32(pt)); }

bool negligible(float x) { return std::fabs(x) <= 1e-6f; }

// A colour of the colour family as a line colour; the alpha clamped to [0, 1].
std::optional<LineColor> line_color_of(std::string_view text) {
  std::optional<std::array<float, 4>> c = read_css_color(text);
  if (!c) return std::nullopt;
  const float alpha = std::clamp((*c)[3], 0.0f, 1.0f);
  return LineColor{alpha < 1.0f ? LineColorKind::Rgba : LineColorKind::Rgb, (*c)[0], (*c)[1], (*c)[2], alpha};
}

}  // namespace

bool is_css_wide_keyword(std::string_view v) {
  return is_text(v, "inherit") || is_text(v, "initial") || is_text(v, "unset") || is_text(v, "revert") || is_text(v, "revert-layer");
}

bool is_css_wide_keyword_any_case(std::string_view v) {
  return ascii_eq_ignore_case(v, "inherit") || ascii_eq_ignore_case(v, "initial") ||
         ascii_eq_ignore_case(v, "unset") || ascii_eq_ignore_case(v, "revert") ||
         ascii_eq_ignore_case(v, "revert-layer");
}

std::optional<BorderStyle> parse_border_style_keyword(std::string_view v) {
  // By length first: every other part of a border value fails in one test.
  switch (v.size()) {
    case 4:
      if (is_text(v, "none")) return BorderStyle::None;
      break;
    case 5:
      if (is_text(v, "solid")) return BorderStyle::Solid;
      if (is_text(v, "ridge")) return BorderStyle::Ridge;
      if (is_text(v, "inset")) return BorderStyle::Inset;
      break;
    case 6:
      if (is_text(v, "dotted")) return BorderStyle::Dotted;
      if (is_text(v, "dashed")) return BorderStyle::Dashed;
      if (is_text(v, "double")) return BorderStyle::Double;
      if (is_text(v, "groove")) return BorderStyle::Groove;
      if (is_text(v, "outset")) return BorderStyle::Outset;
      if (is_text(v, "hidden")) return BorderStyle::Hidden;
      break;
    default: break;
  }
  return std::nullopt;
}

namespace {

// A width of a text already trimmed and in lower case that holds no var().
std::optional<BorderWidth> plain_border_width(std::string_view v) {
  if (v.empty() || is_text(v, "revert-layer")) return std::nullopt;
  if (is_text(v, "thin")) return points(0.75f);
  if (is_text(v, "medium") || is_text(v, "initial") || is_text(v, "unset") || is_text(v, "revert")) return points(kMediumLineWidthPt);
  if (is_text(v, "thick")) return points(3.75f);
  if (is_text(v, "inherit")) return LengthValue::keyword(LengthKind::Inherit);
  // A hex colour is no length: the length reader would fail on its "#".
  if (v[0] == '#') return std::nullopt;
  std::optional<LengthValue> l = parse_length_px_default(v);
  if (!l) return std::nullopt;
  if (is_negative_amount(*l)) return std::nullopt;
  return *l;
}

// A colour of a text already trimmed and in lower case.
std::optional<BorderColorValue> lowered_border_color(std::string_view v) {
  if (v.empty() || is_text(v, "revert-layer")) return std::nullopt;
  if (is_text(v, "initial") || is_text(v, "unset") || is_text(v, "revert")) return LineColor::keyword(LineColorKind::Initial);
  if (is_text(v, "inherit")) return LineColor::keyword(LineColorKind::Inherit);
  if (is_text(v, "currentcolor")) return LineColor::keyword(LineColorKind::CurrentColor);
  if (std::optional<LineColor> c = line_color_of(v)) return *c;
  if (value_has_var_or_color_mix(v)) return BorderColorValue(std::in_place_type<std::string>, std::string(v));
  return std::nullopt;
}

}  // namespace

std::optional<BorderWidth> parse_border_width_value(std::string_view text) {
  std::string storage;
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(text), storage);
  // No keyword holds var().
  if (contains_var(v)) return BorderWidth(std::in_place_type<std::string>, std::string(v));
  return plain_border_width(v);
}

std::optional<BorderStyle> parse_border_style_value(std::string_view text) {
  std::string storage;
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(text), storage);
  if (is_text(v, "initial") || is_text(v, "unset") || is_text(v, "revert")) return BorderStyle::None;
  return parse_border_style_keyword(v);
}

std::optional<BorderColorValue> parse_border_color_value(std::string_view text) {
  std::string storage;
  return lowered_border_color(ascii_lowered(trim_unicode_whitespace(text), storage));
}

std::optional<BorderLine> parse_border_line_shorthand(std::string_view text) {
  std::string storage;
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(text), storage);
  if (v.empty()) return std::nullopt;
  if (is_text(v, "initial") || is_text(v, "unset") || is_text(v, "revert"))
    return BorderLine{points(kMediumLineWidthPt), BorderStyle::None, LineColor::keyword(LineColorKind::Initial)};
  if (is_text(v, "inherit"))
    return BorderLine{LengthValue::keyword(LengthKind::Inherit), BorderStyle::None,
                      LineColor::keyword(LineColorKind::Inherit)};
  std::optional<BorderWidth> width;
  std::optional<BorderStyle> style;
  std::optional<BorderColorValue> color;
  bool pending = false;  // a var() part was read: only styles and var() parts may follow
  bool valid = true;
  // The parts are slices of the lowered text: only a text with var() has a
  // part with var().
  const bool any_var = contains_var(v);
  for_each_top_level_whitespace_part(v, [&](std::string_view part) {
    if (!style) {
      if (std::optional<BorderStyle> s = parse_border_style_keyword(part)) {
        style = s;
        return true;
      }
    }
    const bool var = any_var && contains_var(part);
    if (pending) {
      if (!var) return valid = false;
      color = BorderColorValue(std::in_place_type<std::string>, part);
      return true;
    }
    if (!width && !var) {
      if (std::optional<BorderWidth> w = plain_border_width(part)) {
        width = std::move(w);
        return true;
      }
    }
    if (var) {
      if (!width) width = BorderWidth(std::in_place_type<std::string>, part);
      color = BorderColorValue(std::in_place_type<std::string>, part);
      pending = true;
      return true;
    }
    if (color || !(color = lowered_border_color(part))) return valid = false;
    return true;
  });
  if (!valid) return std::nullopt;
  return BorderLine{width ? std::move(*width) : BorderWidth(points(kMediumLineWidthPt)),
                    style.value_or(BorderStyle::None),
                    color ? std::move(*color) : BorderColorValue(LineColor::keyword(LineColorKind::CurrentColor))};
}

uint8_t border_side_of_property(std::string_view name) {
  static constexpr std::string_view kSides[] = {"border-top",          "border-right",      "border-bottom",
                                                "border-left",         "border-inline-start", "border-inline-end",
                                                "border-block-start",  "border-block-end"};
  // Compared in place: these short names need no library call.
  using core::same_text;
  static constexpr std::string_view kSuffixes[] = {"-width", "-style", "-color"};
  for (std::string_view suffix : kSuffixes)
    if (name.size() > suffix.size() && same_text(name.substr(name.size() - suffix.size()), suffix)) {
      std::string_view front = name.substr(0, name.size() - suffix.size());
      for (uint8_t i = 0; i < 8; ++i)
        if (same_text(front, kSides[i])) return uint8_t(i + 1);
    }
  for (uint8_t i = 0; i < 8; ++i)
    if (same_text(name, kSides[i])) return uint8_t(i + 1);
  return 0;
}

// --- Radii ---

bool is_acceptable_radius(const LengthValue& v) {
  switch (v.kind()) {
    case LengthKind::Absolute:
    case LengthKind::Percent:
    case LengthKind::Em:
    case LengthKind::Rem: return !is_negative_amount(v);
    case LengthKind::Calc:
    case LengthKind::Clamped:
    case LengthKind::FontRelative: return true;
    default: return false;
  }
}

namespace {

// The four radii of one axis written into `out` (four places); false when
// the text is no such list.
bool radius_axis_into(std::string_view text, LengthValue* out) {
  std::string_view part_buffer[4];
  const size_t part_count = split_top_level_whitespace_into(text, part_buffer);
  if (part_count == 0 || part_count > 4) return false;
  for (size_t k = 0; k < part_count; ++k) {
    std::optional<LengthValue> l = parse_length_strict(part_buffer[k]);
    if (!l || !is_acceptable_radius(*l)) return false;
    out[k] = *l;
  }
  // The box rule: one value for all four, two for opposite pairs, three
  // with the second for both sides.
  switch (part_count) {
    case 1: out[1] = out[2] = out[3] = out[0]; break;
    case 2: out[2] = out[0], out[3] = out[1]; break;
    case 3: out[3] = out[1]; break;
    default: break;
  }
  return true;
}

}  // namespace

std::optional<BorderRadii> parse_border_radius_shorthand(std::string_view text) {
  // Three top-level slashes always give a third part.
  size_t depth = 0, slashes = 0;
  for (char c : text) {
    if (c == '(') ++depth;
    else if (c == ')') depth -= depth > 0;
    else if (c == '/' && depth == 0 && ++slashes > 2) return std::nullopt;
  }
  // The parts between top-level slashes as slices, as split_top_level_on_char
  // gives them: each part before a slash (empty ones too) and a non-empty last.
  std::string_view halves_buffer[3];
  size_t half_count = 0, start = 0;
  depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '(') ++depth;
    else if (c == ')') depth -= depth > 0;
    else if (c == '/' && depth == 0) {
      halves_buffer[half_count++] = trim_unicode_whitespace(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (std::string_view last = trim_unicode_whitespace(text.substr(start)); !last.empty())
    halves_buffer[half_count++] = last;
  const std::span<const std::string_view> halves(halves_buffer, half_count);
  if (halves.empty() || halves.size() > 2) return std::nullopt;
  std::optional<BorderRadii> out(std::in_place);
  if (!radius_axis_into(halves[0], out->data())) return std::nullopt;
  if (halves.size() == 2) {
    if (!radius_axis_into(halves[1], out->data() + 4)) return std::nullopt;
  } else {
    std::copy(out->begin(), out->begin() + 4, out->begin() + 4);
  }
  return out;
}

std::optional<uint8_t> corner_of_radius_property(std::string_view name) {
  static constexpr std::string_view kCorners[] = {
      "border-top-left-radius",   "border-top-right-radius", "border-bottom-right-radius",
      "border-bottom-left-radius", "border-start-start-radius", "border-start-end-radius",
      "border-end-start-radius",  "border-end-end-radius",
  };
  for (uint8_t i = 0; i < 8; ++i)
    if (name == kCorners[i]) return i;
  return std::nullopt;
}

// --- Line widths and outline styles ---

std::optional<LineThickness> parse_line_width(std::string_view text) {
  std::string v_storage;
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(text), v_storage);
  if (is_text(v, "auto")) return LineThickness{LineThicknessKind::Auto, {}};
  if (is_text(v, "from-font")) return LineThickness{LineThicknessKind::FromFont, {}};
  if (is_text(v, "hairline")) return LineThickness{LineThicknessKind::Length, points(0.5f)};
  if (is_text(v, "thin")) return LineThickness{LineThicknessKind::Length, points(0.75f)};
  if (is_text(v, "medium")) return LineThickness{LineThicknessKind::Length, points(kMediumLineWidthPt)};
  if (is_text(v, "thick")) return LineThickness{LineThicknessKind::Length, points(3.75f)};
  std::optional<LengthValue> l = parse_length_px_default(v);
  if (!l) return std::nullopt;
  const bool amount = l->kind() == LengthKind::Absolute || l->kind() == LengthKind::Percent ||
                      l->kind() == LengthKind::Em || l->kind() == LengthKind::Rem;
  if ((!amount && l->kind() != LengthKind::Calc) || is_negative_amount(*l)) return std::nullopt;
  return LineThickness{LineThicknessKind::Length, *l};
}

std::optional<std::optional<BorderStyle>> parse_outline_style_keyword(std::string_view v) {
  std::optional<std::optional<BorderStyle>> out;
  if (is_text(v, "none")) {
    out.emplace();
  } else if (is_text(v, "auto")) {
    out.emplace(BorderStyle::Solid);
  } else if (std::optional<BorderStyle> s = parse_border_style_keyword(v); s && *s != BorderStyle::Hidden) {
    out.emplace(*s);
  }
  return out;
}

// --- Box shadows ---

namespace {

// Four lengths, a colour and a keyword at most.
constexpr size_t kMaxShadowParts = 6;

// One shadow from its parts (the item's top-level words), read into a
// default record; false when they are no shadow. A text shadow takes no
// inset or outset word and at most three lengths.
bool read_shadow_parts(std::span<const std::string_view> parts, bool text_shadow, BoxShadow& shadow) {
  const size_t max_lengths = text_shadow ? 3 : 4;
  bool keyword_seen = false, color_seen = false;
  LengthValue lengths[4];
  size_t count = 0;
  for (std::string_view part : parts) {
    if (!text_shadow && (ascii_eq_ignore_case(part, "inset") || ascii_eq_ignore_case(part, "outset"))) {
      if (keyword_seen) return false;
      keyword_seen = true;
      shadow.inset = ascii_eq_ignore_case(part, "inset");
      continue;
    }
    // A word that starts with a letter and reads as a colour is no length
    // (those that are lengths are math functions, none a colour): the
    // colour reader goes first there.
    std::optional<std::array<float, 4>> color;
    const bool color_read = !color_seen && is_ascii_alpha((unsigned char)part[0]);
    if (color_read) color = read_css_color(part);
    if (color) {
      color_seen = true;
      shadow.r = (*color)[0], shadow.g = (*color)[1], shadow.b = (*color)[2], shadow.alpha = (*color)[3];
      continue;
    }
    if (std::optional<LengthValue> l = parse_length_strict(part)) {
      const bool ok = l->kind() == LengthKind::Absolute || l->kind() == LengthKind::Em ||
                      l->kind() == LengthKind::Rem ||
                      (l->kind() == LengthKind::Calc && negligible(l->calc_length().percent));
      if (!ok || count == max_lengths) return false;
      lengths[count++] = *l;
      continue;
    }
    if (color_seen) return false;
    color_seen = true;
    if (std::optional<std::array<float, 4>> c = color_read ? std::nullopt : read_css_color(part)) {
      shadow.r = (*c)[0], shadow.g = (*c)[1], shadow.b = (*c)[2], shadow.alpha = (*c)[3];
    } else if (ascii_eq_ignore_case(part, "currentcolor")) {
      shadow.color_text = "currentcolor";
    } else if (std::string lowered = ascii_lowercase(part); contains_var(lowered)) {
      shadow.color_text = std::move(lowered);
    } else {
      return false;
    }
  }
  if (count < 2) return false;
  const LengthValue& blur = lengths[2];
  if (count > 2) {
    const CalcLength c = blur.calc_length();
    const bool negative =
        (blur.kind() == LengthKind::Absolute && blur.absolute_pt() < Pt()) ||
        ((blur.kind() == LengthKind::Em || blur.kind() == LengthKind::Rem) && blur.number() < 0.0f) ||
        (blur.kind() == LengthKind::Calc && c.abs < Pt() && negligible(c.percent) && negligible(c.em) &&
         negligible(c.rem));
    if (negative) return false;
  }
  shadow.offset_x = lengths[0];
  shadow.offset_y = lengths[1];
  if (count > 2) shadow.blur = lengths[2];
  if (count > 3) shadow.spread = lengths[3];
  if (!color_seen) shadow.color_text = "currentcolor";
  if (shadow.color_text) shadow.r = shadow.g = shadow.b = 0, shadow.alpha = 1;
  return true;
}

std::optional<BoxShadow> parse_box_shadow(std::string_view item, bool text_shadow) {
  std::string_view part_buffer[kMaxShadowParts];
  const size_t part_count = split_top_level_spaces_into(item, part_buffer);
  if (part_count > kMaxShadowParts) return std::nullopt;
  std::optional<BoxShadow> shadow(std::in_place);
  if (!read_shadow_parts(std::span<const std::string_view>(part_buffer, part_count), text_shadow, *shadow))
    return std::nullopt;
  return shadow;
}

// The items of a short shadow list and the words of each, found in one pass:
// for an ASCII text without quotes or backslashes they are the very slices
// that the comma split and then each item's space split give (both count
// parentheses the same way, and their trims drop only ASCII white space
// here). Other texts and longer lists take the general road.
constexpr size_t kQuickShadowItems = 4;

// The word slots are left unset until the pass writes them: only the first
// counts[k] of item k are read.
struct ShadowWords {
  ShadowWords() {}
  union {
    std::string_view words[kQuickShadowItems][kMaxShadowParts];
  };
  uint8_t counts[kQuickShadowItems] = {};
  size_t items = 0;
};

enum class QuickSplit : uint8_t { Done, Invalid, General };

// Byte classes of the pass: 0 a byte of a word, 1 "(", 2 ")", 3 ASCII white
// space, 4 ",", 5 a byte the pass leaves to the general road.
constexpr std::array<uint8_t, 256> kShadowByteClasses = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[size_t(c)] = c == '(' ? 1 : c == ')' ? 2 : (c == ' ' || (c >= 0x09 && c <= 0x0D)) ? 3 : c == ',' ? 4
                 : (c >= 0x80 || c == '"' || c == '\'' || c == '\\') ? 5 : 0;
  return t;
}();

QuickSplit split_shadow_words(std::string_view text, ShadowWords& out) {
  const char* data = text.data();
  const size_t size = text.size();
  size_t depth = 0, count = 0, i = 0;
  while (i < size) {
    uint8_t cls = kShadowByteClasses[(unsigned char)data[i]];
    if (cls == 3 || cls == 4) {
      if (cls == 4 && count > 0) {
        out.counts[out.items++] = uint8_t(count);
        count = 0;
      }
      ++i;
      continue;
    }
    // A word: up to the next separator at depth zero.
    if (out.items == kQuickShadowItems) return QuickSplit::General;
    if (count == kMaxShadowParts) {
      // An item of too many words fails the list, unless a later byte sends
      // the text to the general road (which fails it as well).
      for (; i < size; ++i)
        if (kShadowByteClasses[(unsigned char)data[i]] == 5) return QuickSplit::General;
      return QuickSplit::Invalid;
    }
    const size_t start = i;
    for (;; cls = kShadowByteClasses[(unsigned char)data[i]]) {
      if (cls == 0) {
        ++i;
      } else if (cls == 1) {
        ++depth, ++i;
      } else if (cls == 2) {
        if (depth > 0) --depth;
        ++i;
      } else if (cls == 5) {
        return QuickSplit::General;
      } else if (depth == 0) {
        break;
      } else {
        ++i;
      }
      if (i == size) break;
    }
    out.words[out.items][count++] = text.substr(start, i - start);
  }
  if (count > 0) out.counts[out.items++] = uint8_t(count);
  return QuickSplit::Done;
}

}  // namespace

std::optional<std::vector<BoxShadow>> parse_box_shadow_list(std::string_view text) {
  return parse_shadow_list(text, false);
}

std::optional<std::vector<BoxShadow>> parse_shadow_list(std::string_view text, bool text_shadow) {
  text = trim_unicode_whitespace(text);
  if (ascii_eq_ignore_case(text, "none")) return std::vector<BoxShadow>{};
  {
    ShadowWords words;
    switch (split_shadow_words(text, words)) {
      case QuickSplit::Invalid: return std::nullopt;
      case QuickSplit::General: break;
      case QuickSplit::Done: {
        if (words.items == 0) return std::nullopt;
        std::vector<BoxShadow> list;
        list.reserve(words.items);
        // Each shadow is read in its place in the list.
        for (size_t k = 0; k < words.items; ++k)
          if (!read_shadow_parts(std::span<const std::string_view>(words.words[k], words.counts[k]), text_shadow,
                                 list.emplace_back()))
            return std::nullopt;
        return list;
      }
    }
  }
  return parse_shadow_list_by_items(text, text_shadow);
}

std::optional<std::vector<BoxShadow>> parse_shadow_list_by_items(std::string_view text, bool text_shadow) {
  text = trim_unicode_whitespace(text);
  if (ascii_eq_ignore_case(text, "none")) return std::vector<BoxShadow>{};
  std::vector<BoxShadow> list;
  // Exact size up front: a long list grown by doubling holds twice its items.
  list.reserve(split_top_level_commas_into(text, {}));
  bool ok = true;
  for_each_top_level_comma_piece(text, [&](std::string_view item) {
    if (!ok) return;
    std::optional<BoxShadow> s = parse_box_shadow(item, text_shadow);
    if (s) list.push_back(std::move(*s));
    else ok = false;
  });
  if (!ok || list.empty()) return std::nullopt;
  return list;
}

}  // namespace miraloten::css
