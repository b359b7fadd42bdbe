// The colour readers with the nesting depth of relative origins and
// color-mix() items passed along, shared by the two colour sources
// (color.cpp: parse_color and the rgb()/hsl()/hwb() forms; color_functions.cpp:
// the lab family, color() and color-mix()). Not for use outside them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "css/values/color.h"

namespace miraloten::css::color_detail {

// Each gives nothing once depth exceeds kMaxColorNesting.
std::optional<CssColor> parse_color_at(std::string_view text, int depth);
std::optional<CssColor> parse_lab_family_at(std::string_view text, bool ok, int depth);
std::optional<CssColor> parse_color_function_at(std::string_view text, int depth);
std::optional<CssColor> parse_color_mix_at(std::string_view text, int depth);

// parse_color without the one-pass reading of plain rgb()/hsl() texts: the
// general road that reading stands in for (kept callable to compare them).
std::optional<CssColor> parse_color_without_shortcuts(std::string_view text);

// The channel words of a colour function (split at top-level ASCII white
// space) and the alpha token after its first top-level "/", when both sides
// of the slash are there. Gives the number of words (all counted, the first
// words.size() stored).
size_t split_channel_words(std::string_view text, std::span<std::string_view> words,
                           std::optional<std::string_view>& alpha);

// A NaN that got past the readers (an infinite coordinate meeting a matrix)
// makes no colour.
inline std::optional<CssColor> without_nan(std::optional<CssColor> c) {
  if (c && (c->r != c->r || c->g != c->g || c->b != c->b || c->alpha != c->alpha)) return std::nullopt;
  return c;
}

inline float clamp01(float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

}  // namespace miraloten::css::color_detail
