/*
 * Maps a keyword to its BlendMode by its position in a table, so the table must keep the order of
 * the enum's values: "multiply" is at index 1 and becomes BlendMode(1). An unlisted word gives
 * nullopt.
 */
#include "css/properties/blend_mode.h"

#include <array>

#include "css/syntax/text.h"

namespace miraloten::css {

std::optional<BlendMode> parse_blend_mode(std::string_view text) {
  static constexpr std::array<std::string_view, 18> kNames = {
      "normal",     "multiply",   "screen",     "overlay", "darken",     "lighten",
      "color-dodge", "color-burn", "hard-light", "soft-light", "difference", "exclusion",
      "hue",        "saturation", "color",      "luminosity", "plus-lighter", "plus-darker",
  };
  text = trim_unicode_whitespace(text);
  for (size_t i = 0; i < kNames.size(); ++i)
    if (ascii_eq_ignore_case(text, kNames[i])) return BlendMode(i);
  return std::nullopt;
}

}  // namespace miraloten::css
