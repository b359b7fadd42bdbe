// The frame of a table element: the presentational "border" and
// "cellspacing" attributes against the table's computed borders and
// spacing.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "canvas/command.h"
#include "core/pt.h"
#include "css/properties/border_values.h"
#include "css/values/lengths.h"
#include "markup/dom.h"
#include "style/computed/computed_style.h"

namespace miraloten::html {

struct TableFrame {
  std::array<css::LengthValue, 4> border_widths;  // top, right, bottom, left
  std::array<canvas::Color, 4> border_colors;
  std::array<css::BorderStyle, 4> border_styles{};  // none and hidden stored as solid
  std::array<bool, 4> border_hidden{};
  css::LengthValue horizontal_spacing, vertical_spacing;
};

// A pixel attribute as points (0.75 pt a pixel, to 1/1000 pt): present when
// its trimmed text reads as a finite number that is not negative.
std::optional<Pt> parse_pixel_attribute(const markup::DomNode& element, std::string_view name);

TableFrame resolve_table_frame(const markup::DomNode& table, const style::ComputedStyle& style);

}  // namespace miraloten::html
