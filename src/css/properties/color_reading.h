// How the property handlers of this folder read a colour: the channels of
// parse_color as four floats (r, g, b in [0, 1], alpha), or nothing for a
// text that is no colour (currentcolor, var(), keywords).
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "css/values/color.h"

namespace miraloten::css {

inline std::optional<std::array<float, 4>> read_css_color(std::string_view text) {
  const std::optional<CssColor> c = parse_color(text);
  if (!c) return std::nullopt;
  return std::array<float, 4>{c->r, c->g, c->b, c->alpha};
}

}  // namespace miraloten::css
