// How the property handlers of this folder read a colour: the channels of
// the colour family's parser as four floats (r, g, b in [0, 1], alpha), or
// nothing for a text that is no colour (currentcolor, var(), keywords).
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "css/text.h"

namespace miraloten::css {

// Until the colour parser lands no text reads as a colour.
inline std::optional<std::array<float, 4>> read_css_color(std::string_view) { return std::nullopt; }

// "var(" or "color-mix(" anywhere, in any letter case.
inline bool value_has_var_or_color_mix(std::string_view text) {
  return contains_var(text) || contains_ascii_fold(text, "color-mix(");
}

}  // namespace miraloten::css
