// The two font keyword readers shared by @font-face, @page and the font
// properties: weights 1 to 1000 and stretches in tenths of a percent.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace miraloten::css {

// "normal" 400, "bold" 700 (trimmed, ASCII case-insensitive), or an optional
// "+" and decimal digits naming 1 to 1000. Anything else (a sign alone, a
// minus sign, 0, values above 1000, fractions, other words) gives nothing.
std::optional<uint16_t> parse_font_weight_keyword(std::string_view text);

// A font-stretch keyword ("ultra-condensed" 500 ... "normal" 1000 ...
// "ultra-expanded" 2000, ASCII case-insensitive), or a finite positive
// number followed by "%" giving ten times the percentage rounded half away
// from zero and clamped to 1..10000.
std::optional<uint16_t> parse_font_stretch_keyword(std::string_view word);

}  // namespace miraloten::css
