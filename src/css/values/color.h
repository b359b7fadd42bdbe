// CSS colours: `CssColor` and `parse_color`, the one entry for colour texts
// in the whole engine, with the readers behind it: hex and named colours,
// rgb()/hsl()/hwb() in both syntaxes, the relative forms ("from <colour>"),
// lab()/lch()/oklab()/oklch(), color() in nine spaces and color-mix().
// Every syntax becomes gamma-encoded sRGB while it is parsed.
//
// Failure is an absent colour and nothing else. A NaN anywhere gives no
// colour (infinities clamp where a channel clamps). Relative origins and
// color-mix() items nest at most kMaxColorNesting deep.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "css/values/color_space.h"

namespace miraloten::css {

// Red, green, blue (gamma-encoded sRGB) and alpha, each in [0, 1].
struct CssColor {
  float r = 0;
  float g = 0;
  float b = 0;
  float alpha = 1;
  bool operator==(const CssColor&) const = default;
};

inline constexpr int kMaxColorNesting = 16;

// Any colour text: "#rgb[a]", "#rrggbb[aa]" (the "#" is optional), the
// named colours, "transparent" and the colour functions. Trailing commas are
// ignored ("red," is red; "red ," is not a colour). "currentcolor" is not a
// colour here: the properties that accept it test for it themselves.
std::optional<CssColor> parse_color(std::string_view text);

// --- Channel readers (each trims its text; "none" is 0).
// A number n gives n/255, a percentage its fraction; clamped to [0, 1].
std::optional<float> parse_rgb_channel(std::string_view text);
// A number n gives n/100, a percentage its fraction; clamped to [0, 1].
std::optional<float> parse_percentage_channel(std::string_view text);
// Degrees: an angle with a unit, or a bare number; not wrapped. Finite only.
std::optional<float> parse_hue(std::string_view text);

// --- The relative syntax.
// A channel keyword and the number it stands for.
struct ChannelBinding {
  std::string_view keyword;
  float value = 0;
};
using BindingTable = std::array<ChannelBinding, 4>;

// "from <origin> <channels>": the origin colour text and the channel text.
std::optional<std::pair<std::string_view, std::string_view>> split_relative_origin(std::string_view text);

// Three channel tokens and an optional alpha token after a top-level "/".
struct ColorChannelTokens {
  std::array<std::string_view, 3> channels;
  std::optional<std::string_view> alpha;
};
std::optional<ColorChannelTokens> split_color_channels(std::string_view text);

// The token with every keyword of the table replaced by its number (written
// as the shortest decimal that reads back to the same float), evaluated as
// a calc() sum; only a finite plain number counts.
std::optional<float> eval_channel_expression(std::string_view token, const BindingTable& bindings);

// The alpha token of a relative colour: "none" is 0, "alpha" the origin's
// alpha, else a plain alpha value or an expression; clamped to [0, 1].
std::optional<float> eval_relative_alpha(std::string_view token, const BindingTable& bindings, float origin_alpha);
std::optional<float> eval_relative_alpha_rgb(const CssColor& origin, std::string_view token);
std::optional<float> eval_relative_alpha_hsl(const Float3& hsl, float alpha, std::string_view token);
std::optional<float> eval_relative_alpha_hwb(const Float3& hwb, float alpha, std::string_view token);

// One channel token of rgb(from ...) as a fraction in [0, 1].
std::optional<float> eval_relative_rgb_channel(std::string_view token, const CssColor& origin);
// One channel token of hsl(from ...) / hwb(from ...): `channel` is 'h', 's'
// or 'l' (resp. 'h', 'w' or 'b'); the hue in degrees, the others as
// fractions in [0, 1].
std::optional<float> eval_relative_hsl_channel(std::string_view token, char channel, const Float3& hsl, float alpha);
std::optional<float> eval_relative_hwb_channel(std::string_view token, char channel, const Float3& hwb, float alpha);

// The argument text of rgb()/hsl()/hwb() beginning with "from".
std::optional<CssColor> parse_relative_rgb(std::string_view args);
std::optional<CssColor> parse_relative_hsl(std::string_view args);
std::optional<CssColor> parse_relative_hwb(std::string_view args);

// --- lab(), lch(), oklab(), oklch() (`ok` picks the OK pair) and color(),
// each given the whole colour text.
std::optional<CssColor> parse_lab_family(std::string_view text, bool ok);
std::optional<CssColor> parse_color_function(std::string_view text);
// One coordinate of color(): a finite number, a percentage (not clamped) or
// "none".
std::optional<float> parse_color_function_channel(std::string_view token);
// One channel token of a relative lab-family colour.
std::optional<float> eval_relative_lab_channel(std::string_view token, std::string_view own_keyword, bool hue,
                                               const BindingTable& bindings, float origin_value, float reference);
// "none", a percentage or a number (in the plain number grammar).
bool is_lab_channel_value(std::string_view text);
// The a or b channel of lab()/oklab(): a percentage is its fraction times
// 125 (Lab) or 0.4 (OKLab); not clamped.
std::optional<float> parse_lab_ab_channel(std::string_view text, bool ok);

// --- color-mix().
struct ColorInterpolationMethod {
  std::string space;  // lower case; checked when the colours are converted
  HueInterpolationMethod hue = HueInterpolationMethod::Shorter;
};
struct ColorMixItem {
  std::string_view color;
  std::optional<float> fraction;  // in [0, 1]
};
struct InterpolationCoordinates {
  Float3 c{};
  bool polar = false;  // the hue is then c[2]
  // An achromatic colour's hue means nothing (c[2] is then 0): a mix takes the other colour's hue.
  bool hue_missing = false;
};

std::optional<CssColor> parse_color_mix(std::string_view text);
std::optional<ColorInterpolationMethod> parse_color_mix_method(std::string_view text);
std::optional<ColorMixItem> parse_color_mix_item(std::string_view text);
std::optional<CssColor> mix_colors(const ColorInterpolationMethod& method, const CssColor& first,
                                   std::optional<float> p1, const CssColor& second, std::optional<float> p2);
std::optional<InterpolationCoordinates> to_interpolation_space(std::string_view space, const CssColor& color);

// True when the ASCII-lower-cased text contains "var(" or "color-mix(".
bool value_has_var_or_color_mix(std::string_view text);

// An alpha argument that may depend on var(): a plain alpha value, else the
// text through `substitute_var_number` (the cascade's var() substitution to
// a number, given the text and depth + 2), clamped to [0, 1]. Nothing from
// depth 12 on.
using VarNumberSubstitution = std::function<std::optional<float>(std::string_view text, int depth)>;
std::optional<float> parse_alpha_with_var(const VarNumberSubstitution& substitute_var_number, int depth,
                                          std::string_view text);

}  // namespace miraloten::css
