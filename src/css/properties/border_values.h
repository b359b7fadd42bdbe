// Values of the line properties (borders, outlines, column rules), the
// border radii and the box shadows, with their pure readers. The handlers
// that store them live in border_handlers.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "css/properties/box_values.h"
#include "css/values/compact_length.h"
#include "css/values/lengths.h"

namespace miraloten::css {

// The line style, stored as one byte in this order.
enum class BorderStyle : uint8_t { Solid, Dotted, Dashed, Double, Groove, Ridge, Inset, Outset, None, Hidden };

enum class LineColorKind : int32_t { Rgb = 0, Rgba = 1, Inherit = 2, Initial = 3, CurrentColor = 4 };

// One line colour: the channels (in [0, 1]) count for Rgb and Rgba only.
struct LineColor {
  LineColorKind kind = LineColorKind::CurrentColor;
  float r = 0, g = 0, b = 0, alpha = 1;
  static LineColor keyword(LineColorKind k) { return LineColor{k, 0, 0, 0, 1}; }
  bool operator==(const LineColor&) const = default;
};

// A line width (a length or a pending var() text) and a line colour (a
// colour or a pending text: var(), or a color-mix() that did not read).
using BorderWidth = LengthOrText;
using BorderColorValue = std::variant<LineColor, std::string>;

// What a line shorthand gives: all three components, filled in.
struct BorderLine {
  BorderWidth width;
  BorderStyle style = BorderStyle::None;
  BorderColorValue color;
};

inline constexpr float kMediumLineWidthPt = 2.25f;

// On a text already folded to lower case.
bool is_css_wide_keyword(std::string_view lowered);
// The same test without a lower-cased copy.
bool is_css_wide_keyword_any_case(std::string_view text);
std::optional<BorderStyle> parse_border_style_keyword(std::string_view lowered);

std::optional<BorderWidth> parse_border_width_value(std::string_view text);
std::optional<BorderStyle> parse_border_style_value(std::string_view text);
std::optional<BorderColorValue> parse_border_color_value(std::string_view text);
// width || style || colour in any order, each at most once.
std::optional<BorderLine> parse_border_line_shorthand(std::string_view text);

// Side ids of the border slots and the border history.
enum BorderSide : uint8_t {
  kBorderAllPhysical = 0,
  kBorderTop = 1,
  kBorderRight = 2,
  kBorderBottom = 3,
  kBorderLeft = 4,
  kBorderInlineStart = 5,
  kBorderInlineEnd = 6,
  kBorderBlockStart = 7,
  kBorderBlockEnd = 8,
};
// The side named by a side shorthand or its longhands ("border-top",
// "border-top-width", ...); 0 for any other name.
uint8_t border_side_of_property(std::string_view lowered_name);

// --- Radii ---

// The horizontal radii of the corners top-left, top-right, bottom-right,
// bottom-left, then their vertical radii.
using BorderRadii = std::array<LengthValue, 8>;

// One corner longhand: corner id 0..7 (the four physical corners, then
// start-start, start-end, end-start, end-end).
struct CornerRadius {
  uint8_t corner = 0;
  LengthValue horizontal;
  LengthValue vertical;
  bool operator==(const CornerRadius&) const = default;
};

// Lengths that a radius accepts: a non-negative Absolute, Percent, Em or Rem,
// or any Calc, Clamped or FontRelative.
bool is_acceptable_radius(const LengthValue& v);
std::optional<BorderRadii> parse_border_radius_shorthand(std::string_view text);
// The corner id of a corner longhand name, or nothing.
std::optional<uint8_t> corner_of_radius_property(std::string_view lowered_name);

// --- Outline and line widths ---

// A line thickness: a length, or the keywords auto and from-font.
enum class LineThicknessKind : uint8_t { Length, Auto, FromFont };
struct LineThickness {
  LineThicknessKind kind = LineThicknessKind::Length;
  LengthValue length;
  bool operator==(const LineThickness&) const = default;
};
std::optional<LineThickness> parse_line_width(std::string_view text);

// An outline style on a folded text: "auto" is Solid, "none" is no line
// (an empty optional inside), "hidden" and other words are invalid.
std::optional<std::optional<BorderStyle>> parse_outline_style_keyword(std::string_view lowered);

// --- Box shadows ---

struct BoxShadow {
  // Compact lengths: a long shadow list holds one record per item.
  CompactLength offset_x;
  CompactLength offset_y;
  CompactLength blur = LengthValue::absolute(Pt());
  CompactLength spread = LengthValue::absolute(Pt());
  // "currentcolor" or a lower-cased text with var(); empty when a colour was
  // given (then r, g, b, alpha hold it; black otherwise).
  std::optional<std::string> color_text;
  float r = 0, g = 0, b = 0, alpha = 1;
  bool inset = false;
  bool operator==(const BoxShadow&) const = default;
};
// "none" gives the empty list.
std::optional<std::vector<BoxShadow>> parse_box_shadow_list(std::string_view text);
// The same list reader for box shadows or, with `text_shadow`, text shadows
// (no inset or outset word, two or three lengths).
std::optional<std::vector<BoxShadow>> parse_shadow_list(std::string_view text, bool text_shadow);
// The same list read item by item through the general splitters, which
// the one-pass reading of short plain lists stands in for (kept for tests).
std::optional<std::vector<BoxShadow>> parse_shadow_list_by_items(std::string_view text, bool text_shadow);

}  // namespace miraloten::css
