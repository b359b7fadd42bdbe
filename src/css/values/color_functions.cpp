// lab(), lch(), oklab(), oklch(), color() and color-mix(), absolute and
// relative.
#include <algorithm>
#include <cmath>
#include <span>

#include "css/syntax/text.h"
#include "css/values/color.h"
#include "css/values/color_detail.h"
#include "css/values/value_numbers.h"
#include "css/values/value_split.h"

namespace miraloten::css {

using color_detail::clamp01;
using color_detail::parse_color_at;

namespace {

// Serves as the zero threshold both for the channel spread of a grey and for the weight and alpha
// sums in mix_colors, which are divided by only when they lie above it.
constexpr float kTiny = 1.1920929e-7f;  // 2^-23

// Chroma below which a hue is powerless. An sRGB grey has no hue whatever its
// Lab chroma, which carries the small tint of the Lab white.
constexpr float kLchAchromatic = 0.0015f, kOklchAchromatic = 0.000004f;

// Compares the spread of the three channels with a tolerance, so rounding left by a conversion
// still counts as grey. One step of an 8-bit channel, 1/255 or about 0.0039, is far above it:
// #808081 is not grey.
bool is_srgb_grey(const CssColor& c) {
  const float hi = std::max({c.r, c.g, c.b}), lo = std::min({c.r, c.g, c.b});
  return hi - lo <= kTiny;
}

// Expects chroma measured in the space that ok selects, because the two limits are on different
// scales. The colour itself is needed too, since an sRGB grey can come out of the Lab matrices
// with a chroma above the limit.
bool hue_is_powerless(const CssColor& c, float chroma, bool ok) {
  return chroma < (ok ? kOklchAchromatic : kLchAchromatic) || is_srgb_grey(c);
}

// A number or percentage that is not NaN: p% as p/100 x reference, n as n.
std::optional<float> number_or_percentage(std::string_view t, float reference) {
  std::optional<float> v;
  if (!t.empty() && t.back() == '%') {
    if (auto f = parse_percentage_fraction(t)) v = *f * reference;
  } else {
    v = parse_plain_number(t);
  }
  // NaN has to stop here: it fails both comparisons of the clamps written as v < 0 ? 0 : v > top ?
  // top : v, so it would pass through them unchanged.
  if (!v || std::isnan(*v)) return std::nullopt;
  return v;
}

// The lightness channel of an absolute lab-family colour, clamped to
// [0, 100] (Lab) or [0, 1] (OKLab).
std::optional<float> lightness_channel(std::string_view t, bool ok) {
  t = trim_unicode_whitespace(t);
  if (!is_lab_channel_value(t)) return std::nullopt;
  if (ascii_eq_ignore_case(t, "none")) return 0.0f;
  const float top = ok ? 1.0f : 100.0f;
  auto v = number_or_percentage(t, ok ? 1.0f : 100.0f);
  if (!v) return std::nullopt;
  // Out of range values are pulled in rather than refused: a Lab lightness of 130 becomes 100, an
  // OKLab lightness of 1.3 becomes 1, and -5 becomes 0 in both.
  return *v < 0.0f ? 0.0f : *v > top ? top : *v;
}

// The chroma channel of lch()/oklch(): negative chroma is 0.
std::optional<float> chroma_channel(std::string_view t, bool ok) {
  t = trim_unicode_whitespace(t);
  if (ascii_eq_ignore_case(t, "none")) return 0.0f;
  // 100% stands for chroma 0.4 in oklch() and 150 in lch(), so 50% gives 0.2 or 75. There is no
  // upper limit here; a colour outside sRGB is clipped later, during the conversion.
  auto v = number_or_percentage(t, ok ? 0.4f : 150.0f);
  if (!v) return std::nullopt;
  return *v < 0.0f ? 0.0f : *v;
}

// Takes rectangular a and b, so polar callers must run chroma_hue_to_ab first. The colour channels
// come back clipped to [0, 1], while alpha is passed on as given.
CssColor lab_family_to_srgb(bool ok, float l, float a, float b, float alpha) {
  const Float3 rgb = ok ? oklab_to_srgb(l, a, b) : lab_to_srgb(l, a, b);
  return CssColor{rgb[0], rgb[1], rgb[2], alpha};
}

// Reads the origin colour, expresses it in the target space, binds its coordinates to the channel
// keywords and evaluates the three new channels against them, then converts the result back to
// sRGB. The origin is read at depth + 1, which is what makes a chain of nested origins end at the
// nesting limit.
std::optional<CssColor> relative_lab_family(std::string_view args, bool ok, bool polar, int depth) {
  auto split = split_relative_origin(args);
  if (!split) return std::nullopt;
  auto origin = parse_color_at(split->first, depth + 1);
  if (!origin) return std::nullopt;
  Float3 coords = ok ? srgb_to_oklab(origin->r, origin->g, origin->b) : srgb_to_lab(origin->r, origin->g, origin->b);
  if (polar) {
    const auto ch = ab_to_chroma_hue(coords[1], coords[2]);
    // A powerless hue is missing, and a missing origin channel reads as 0.
    coords[1] = ch[0], coords[2] = hue_is_powerless(*origin, ch[0], ok) ? 0.0f : ch[1];
  }
  // Holds the origin's coordinates in channel order, after the powerless hue has been set to 0, so
  // an expression that uses h sees the same value as the bare keyword.
  BindingTable table = polar ? BindingTable{{{"l", coords[0]}, {"c", coords[1]}, {"h", coords[2]}, {"alpha", origin->alpha}}}
                             : BindingTable{{{"l", coords[0]}, {"a", coords[1]}, {"b", coords[2]}, {"alpha", origin->alpha}}};
  auto tokens = split_color_channels(split->second);
  if (!tokens) return std::nullopt;
  const float l_reference = ok ? 1.0f : 100.0f;
  // The value that 100% stands for in the second channel: 50% gives 0.2 for a or c in the OK
  // forms, 75 for c in lch() and 62.5 for a in lab().
  const float second_reference = ok ? 0.4f : polar ? 150.0f : 125.0f;
  // Matters for b only. In the polar forms the third channel is a hue, and
  // eval_relative_lab_channel does not use the reference for hues.
  const float third_reference = ok ? 0.4f : 125.0f;
  auto l = eval_relative_lab_channel(tokens->channels[0], "l", false, table, coords[0], l_reference);
  if (!l) return std::nullopt;
  auto second = eval_relative_lab_channel(tokens->channels[1], polar ? "c" : "a", false, table, coords[1],
                                          second_reference);
  if (!second) return std::nullopt;
  auto third = eval_relative_lab_channel(tokens->channels[2], polar ? "h" : "b", polar, table, coords[2],
                                         third_reference);
  if (!third) return std::nullopt;
  // Without an alpha token the origin's alpha carries over, unlike the absolute forms, where a
  // left out alpha means 1.
  float alpha = origin->alpha;
  if (tokens->alpha) {
    auto a = eval_relative_alpha(*tokens->alpha, table, origin->alpha);
    if (!a) return std::nullopt;
    alpha = *a;
  }
  float a = *second, b = *third;
  if (polar) {
    // Chroma is floored at 0 before the conversion, because a negative one would turn into a
    // colour of the opposite hue: chroma -20 at hue 30 is the same point as chroma 20 at hue 210.
    const auto ab = chroma_hue_to_ab(*second < 0.0f ? 0.0f : *second, *third);
    a = ab[0], b = ab[1];
  }
  const float top = ok ? 1.0f : 100.0f;
  const float lightness = *l < 0.0f ? 0.0f : *l > top ? top : *l;
  return lab_family_to_srgb(ok, lightness, a, b, alpha);
}

// Expects a lower-case name. The prefix is enough because the caller asks only after
// srgb_to_color_space has accepted the name, which leaves xyz, xyz-d65 and xyz-d50.
bool is_xyz_space(std::string_view name) { return name.substr(0, 3) == "xyz"; }

// The space name of color() folded to lower case, into `buf`.
std::string_view lower_space_name(std::string_view name, char (&buf)[16]) {
  // The longest name space_by_name knows, prophoto-rgb, has 12 characters, so a longer text than
  // the buffer cannot match and the empty view returned for it is refused there. The view
  // otherwise points into buf, which must outlive it.
  if (name.size() > sizeof buf) return {};
  for (size_t i = 0; i < name.size(); ++i) buf[i] = ascii_lower(name[i]);
  return std::string_view(buf, name.size());
}

// Works like relative_lab_family, but the space comes from the first word after the origin, and
// the origin is converted into that space before the channels are read.
std::optional<CssColor> relative_color_function(std::string_view args, int depth) {
  auto split = split_relative_origin(args);
  if (!split) return std::nullopt;
  auto origin = parse_color_at(split->first, depth + 1);
  if (!origin) return std::nullopt;
  std::optional<std::string_view> alpha_token;
  std::array<std::string_view, 4> parts;
  // The count covers every word, including those that did not fit into parts, so a fifth word is
  // refused here instead of being dropped unnoticed.
  if (color_detail::split_channel_words(split->second, parts, alpha_token) != 4) return std::nullopt;
  char buf[16];
  const std::string_view space = lower_space_name(parts[0], buf);
  auto coords = srgb_to_color_space(space, origin->r, origin->g, origin->b);
  if (!coords) return std::nullopt;
  const bool xyz = is_xyz_space(space);
  const BindingTable table = xyz ? BindingTable{{{"x", (*coords)[0]}, {"y", (*coords)[1]}, {"z", (*coords)[2]},
                                                 {"alpha", origin->alpha}}}
                                 : BindingTable{{{"r", (*coords)[0]}, {"g", (*coords)[1]}, {"b", (*coords)[2]},
                                                 {"alpha", origin->alpha}}};
  Float3 values;
  for (int i = 0; i < 3; ++i) {
    const std::string_view t = trim_unicode_whitespace(parts[i + 1]);
    // Tried in order: none, the channel's own keyword, a plain number or percentage, and last an
    // expression. table[i] is the right keyword because the bindings are listed in channel order
    // with alpha at the end.
    std::optional<float> v;
    if (ascii_eq_ignore_case(t, "none"))
      v = 0.0f;
    else if (ascii_eq_ignore_case(t, table[i].keyword))
      v = (*coords)[i];
    else if (!(v = number_or_percentage(t, 1.0f)))
      v = eval_channel_expression(t, table);
    if (!v) return std::nullopt;
    values[i] = *v;
  }
  float alpha = origin->alpha;
  if (alpha_token) {
    auto a = eval_relative_alpha(*alpha_token, table, origin->alpha);
    if (!a) return std::nullopt;
    alpha = *a;
  }
  // The coordinates reach this point unclamped; clipping to [0, 1] happens inside the conversion,
  // once they are sRGB.
  auto rgb = color_space_to_srgb(space, values[0], values[1], values[2]);
  if (!rgb) return std::nullopt;
  return CssColor{(*rgb)[0], (*rgb)[1], (*rgb)[2], alpha};
}

}  // namespace

namespace color_detail {

// Chooses between the rectangular and polar forms by name and between absolute and relative by a
// leading "from ". The ok flag must fit the text: lab( read with ok set gives nothing. Only the
// relative form uses depth, as the absolute one holds no nested colour.
std::optional<CssColor> parse_lab_family_at(std::string_view text, bool ok, int depth) {
  text = trim_unicode_whitespace(text);
  std::string_view name;
  if (ok) {
    name = ascii_starts_with_ignore_case(text, "oklab(") ? "oklab(" : ascii_starts_with_ignore_case(text, "oklch(") ? "oklch(" : "";
  } else {
    name = ascii_starts_with_ignore_case(text, "lab(") ? "lab(" : ascii_starts_with_ignore_case(text, "lch(") ? "lch(" : "";
  }
  if (name.empty()) return std::nullopt;
  // The third character from the end, counting the parenthesis, tells the forms apart: it is c in
  // lch( and oklch(, and a in lab( and oklab(.
  const bool polar = name[name.size() - 3] == 'c';
  auto args = find_css_function_args(text, name);
  if (!args) return std::nullopt;
  if (ascii_starts_with_ignore_case(*args, "from ")) return relative_lab_family(*args, ok, polar, depth);
  std::optional<std::string_view> alpha_token;
  std::array<std::string_view, 3> tokens;
  if (color_detail::split_channel_words(*args, tokens, alpha_token) != 3) return std::nullopt;
  auto l = lightness_channel(tokens[0], ok);
  if (!l) return std::nullopt;
  float a, b;
  if (polar) {
    auto c = chroma_channel(tokens[1], ok);
    auto h = parse_hue(tokens[2]);
    if (!c || !h) return std::nullopt;
    const auto ab = chroma_hue_to_ab(*c, *h);
    a = ab[0], b = ab[1];
  } else {
    auto pa = parse_lab_ab_channel(tokens[1], ok);
    auto pb = parse_lab_ab_channel(tokens[2], ok);
    if (!pa || !pb) return std::nullopt;
    a = *pa, b = *pb;
  }
  auto alpha = alpha_token ? parse_alpha_value(*alpha_token) : std::optional<float>(1.0f);
  if (!alpha) return std::nullopt;
  return lab_family_to_srgb(ok, *l, a, b, *alpha);
}

std::optional<CssColor> parse_color_function_at(std::string_view text, int depth) {
  auto args = find_css_function_args(trim_unicode_whitespace(text), "color(");
  if (!args) return std::nullopt;
  if (ascii_starts_with_ignore_case(*args, "from ")) return relative_color_function(*args, depth);
  std::optional<std::string_view> alpha_token;
  std::array<std::string_view, 4> parts;
  // One word for the space and three for the channels; the alpha token is handed over separately
  // and is not part of the count.
  if (color_detail::split_channel_words(*args, parts, alpha_token) != 4) return std::nullopt;
  Float3 coords;
  for (int i = 0; i < 3; ++i) {
    auto v = parse_color_function_channel(parts[i + 1]);
    if (!v) return std::nullopt;
    coords[i] = *v;
  }
  auto alpha = alpha_token ? parse_alpha_value(*alpha_token) : std::optional<float>(1.0f);
  if (!alpha) return std::nullopt;
  char buf[16];
  // The space name is looked up only here, so an unknown name is refused after the channels and
  // alpha have been read.
  auto rgb = color_space_to_srgb(lower_space_name(parts[0], buf), coords[0], coords[1], coords[2]);
  if (!rgb) return std::nullopt;
  return CssColor{(*rgb)[0], (*rgb)[1], (*rgb)[2], *alpha};
}

// Needs exactly three comma separated parts: the method and two items. Both colours are read one
// level deeper, so nested color-mix() calls count towards the same limit as relative origins.
std::optional<CssColor> parse_color_mix_at(std::string_view text, int depth) {
  auto args = find_css_function_args(trim_unicode_whitespace(text), "color-mix(");
  if (!args) return std::nullopt;
  std::array<std::string_view, 3> parts;
  if (split_top_level_commas_into(*args, parts) != 3) return std::nullopt;
  auto method = parse_color_mix_method(parts[0]);
  if (!method) return std::nullopt;
  auto first = parse_color_mix_item(parts[1]);
  auto second = parse_color_mix_item(parts[2]);
  if (!first || !second) return std::nullopt;
  auto c1 = parse_color_at(first->color, depth + 1);
  if (!c1) return std::nullopt;
  auto c2 = parse_color_at(second->color, depth + 1);
  if (!c2) return std::nullopt;
  return mix_colors(*method, *c1, first->fraction, *c2, second->fraction);
}

}  // namespace color_detail

// Nesting starts at 0 here. The NaN filter sits at this level because parse_lab_family_at can
// return a NaN channel as it is.
std::optional<CssColor> parse_lab_family(std::string_view text, bool ok) {
  return color_detail::without_nan(color_detail::parse_lab_family_at(text, ok, 0));
}

std::optional<CssColor> parse_color_function(std::string_view text) {
  return color_detail::without_nan(color_detail::parse_color_function_at(text, 0));
}

std::optional<CssColor> parse_color_mix(std::string_view text) {
  return color_detail::without_nan(color_detail::parse_color_mix_at(text, 0));
}

// Tests the form only and keeps no value, so number_or_percentage still has to check the number it
// reads.
bool is_lab_channel_value(std::string_view text) {
  text = trim_unicode_whitespace(text);
  if (ascii_eq_ignore_case(text, "none")) return true;
  if (!text.empty() && text.back() == '%') return parse_percentage_fraction(text).has_value();
  return parse_plain_number(text).has_value();
}

std::optional<float> parse_lab_ab_channel(std::string_view text, bool ok) {
  text = trim_unicode_whitespace(text);
  if (ascii_eq_ignore_case(text, "none")) return 0.0f;
  // The a and b axes run both ways and are not clamped: -50% gives -62.5 for Lab and -0.2 for
  // OKLab.
  return number_or_percentage(text, ok ? 0.4f : 125.0f);
}

// Reads one channel of a relative lab-family colour. Literal forms are tried first, and only what
// none of them accepts goes to the expression evaluator, which can see all the bindings.
// origin_value must equal the binding of own_keyword, or the bare keyword and an expression using
// it would disagree.
std::optional<float> eval_relative_lab_channel(std::string_view token, std::string_view own_keyword, bool hue,
                                               const BindingTable& bindings, float origin_value, float reference) {
  const std::string_view t = trim_unicode_whitespace(token);
  if (ascii_eq_ignore_case(t, "none")) return 0.0f;
  if (ascii_eq_ignore_case(t, own_keyword)) return origin_value;
  if (hue) {
    if (auto h = parse_hue(t)) return h;
  } else if (auto v = number_or_percentage(t, reference)) {
    return v;
  }
  return eval_channel_expression(t, bindings);
}

std::optional<float> parse_color_function_channel(std::string_view token) {
  const std::string_view t = trim_unicode_whitespace(token);
  if (ascii_eq_ignore_case(t, "none")) return 0.0f;
  if (!t.empty() && t.back() == '%') return number_or_percentage(t, 1.0f);
  auto n = parse_plain_number(t);
  // An infinite coordinate is refused because the matrix products would add and subtract
  // infinities, or multiply one by a zero entry, and end in NaN.
  if (!n || !std::isfinite(*n)) return std::nullopt;
  return n;
}

std::optional<ColorInterpolationMethod> parse_color_mix_method(std::string_view text) {
  std::array<std::string_view, 4> words;
  const size_t n = split_ascii_words_into(text, words);
  if (n < 2 || !ascii_eq_ignore_case(words[0], "in")) return std::nullopt;
  // The name is lowered because to_interpolation_space compares it exactly. Whether the space
  // exists is not checked here; mix_colors gives nothing for an unknown one.
  ColorInterpolationMethod method{ascii_lowercase(words[1]), HueInterpolationMethod::Shorter};
  if (n == 2) return method;
  // The hue part is two words or none: "in lch longer hue" passes, "in lch longer" does not.
  if (n != 4 || !ascii_eq_ignore_case(words[3], "hue")) return std::nullopt;
  if (ascii_eq_ignore_case(words[2], "shorter"))
    method.hue = HueInterpolationMethod::Shorter;
  else if (ascii_eq_ignore_case(words[2], "longer"))
    method.hue = HueInterpolationMethod::Longer;
  else if (ascii_eq_ignore_case(words[2], "increasing"))
    method.hue = HueInterpolationMethod::Increasing;
  else if (ascii_eq_ignore_case(words[2], "decreasing"))
    method.hue = HueInterpolationMethod::Decreasing;
  else
    return std::nullopt;
  return method;
}

// Splits an item at its last top-level white space and takes the tail as a weight if it is a
// percentage. For "rgb(10 20 30) 30%" the spaces inside the parentheses are passed over, which
// leaves the colour "rgb(10 20 30)" and the fraction 0.3.
std::optional<ColorMixItem> parse_color_mix_item(std::string_view text) {
  text = trim_unicode_whitespace(text);
  if (text.empty()) return std::nullopt;
  // The last white space character outside parentheses.
  size_t depth = 0, space = std::string_view::npos, space_len = 0;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '(') {
      ++depth;
    } else if (text[i] == ')') {
      // A stray closing parenthesis must not take the unsigned depth below 0, where it would wrap
      // to a huge value and hide all later white space.
      if (depth > 0) --depth;
    } else if (depth == 0 && core::may_begin_white_space((unsigned char)text[i])) {
      // ASCII white space is one byte; other white space can take several, so its length is kept
      // to let the tail start after the whole character.
      if (size_t n = (unsigned char)text[i] < 0x80 ? 1 : white_space_length_at(text, i)) {
        space = i, space_len = n;
        i += n;
        continue;
      }
    }
    ++i;
  }
  if (space != std::string_view::npos) {
    const std::string_view color = trim_unicode_whitespace(text.substr(0, space));
    const std::string_view tail = trim_unicode_whitespace(text.substr(space + space_len));
    if (!color.empty() && !tail.empty() && tail.back() == '%') {
      if (auto n = parse_plain_number(trim_unicode_whitespace(tail.substr(0, tail.size() - 1)))) {
        // A NaN weight would reach the mixed colour: no item.
        if (std::isnan(*n)) return std::nullopt;
        // Weights are clamped one by one, so 150% counts as 1 and -20% as 0.
        return ColorMixItem{color, clamp01(*n / 100.0f)};
      }
    }
  }
  // Without a percentage at the end the whole text is handed on as the colour; whether it is one
  // is decided when parse_color_mix_at reads it.
  return ColorMixItem{text, std::nullopt};
}

// Gives the coordinates in which mix_colors blends. Polar results keep the hue at index 2,
// whatever the space, so the caller can mix indexes 0 and 1 linearly and treat index 2 as an
// angle.
std::optional<InterpolationCoordinates> to_interpolation_space(std::string_view space, const CssColor& c) {
  if (space == "oklab") return InterpolationCoordinates{srgb_to_oklab(c.r, c.g, c.b), false};
  if (space == "lab") return InterpolationCoordinates{srgb_to_lab(c.r, c.g, c.b), false};
  if (space == "oklch" || space == "lch") {
    Float3 v = space == "lch" ? srgb_to_lab(c.r, c.g, c.b) : srgb_to_oklab(c.r, c.g, c.b);
    const auto ch = ab_to_chroma_hue(v[1], v[2]);
    const bool missing = hue_is_powerless(c, ch[0], space[0] == 'o');
    return InterpolationCoordinates{{v[0], ch[0], missing ? 0.0f : ch[1]}, true, missing};
  }
  // hsl and hwb give a grey the hue 0; it is missing.
  if (space == "hsl") {
    const Float3 hsl = srgb_to_hsl(c.r, c.g, c.b);
    // srgb_to_hsl returns hue, saturation, lightness; the hue is moved to the end here, and
    // mix_colors undoes the move when it calls hsl_to_rgb.
    return InterpolationCoordinates{{hsl[1], hsl[2], hsl[0]}, true, is_srgb_grey(c)};
  }
  if (space == "hwb") {
    const Float3 hwb = srgb_to_hwb(c.r, c.g, c.b);
    return InterpolationCoordinates{{hwb[1], hwb[2], hwb[0]}, true, is_srgb_grey(c)};
  }
  if (auto v = srgb_to_color_space(space, c.r, c.g, c.b)) return InterpolationCoordinates{*v, false};
  return std::nullopt;
}

// Settles the weights, blends both colours in the chosen space with their alpha counted in, and
// converts the result to sRGB.
std::optional<CssColor> mix_colors(const ColorInterpolationMethod& method, const CssColor& first,
                                   std::optional<float> p1, const CssColor& second, std::optional<float> p2) {
  float w1 = 0.5f, w2 = 0.5f, multiplier = 1.0f;
  if (p1 && p2) {
    w1 = *p1, w2 = *p2;
    // When both weights are given and fall short of 100%, the shortfall lowers the alpha: 30% and
    // 40% mix in the ratio 3 to 4, and the result's alpha is multiplied by 0.7. A sum above 100%
    // is only scaled down, with the multiplier at 1.
    multiplier = clamp01(*p1 + *p2);
  } else if (p1) {
    w1 = *p1, w2 = 1.0f - *p1;
  } else if (p2) {
    w1 = 1.0f - *p2, w2 = *p2;
  }
  // Two weights of 0% leave nothing to mix. Written as a negated comparison so that a NaN sum is
  // refused as well.
  if (!(w1 + w2 > kTiny)) return std::nullopt;
  auto a = to_interpolation_space(method.space, first);
  auto b = to_interpolation_space(method.space, second);
  if (!a || !b) return std::nullopt;
  // Weighting by alpha keeps a transparent colour from tinting the mix. With equal weights and
  // alphas of 1 and 0.5, q1 is 0.5 and q2 is 0.25, so total is 0.75 and the coordinates mix two to
  // one.
  const float q1 = w1 / (w1 + w2) * first.alpha, q2 = w2 / (w1 + w2) * second.alpha;
  const float total = clamp01(q1 + q2);
  const float alpha = clamp01(multiplier * total);
  // Two fully transparent colours end here, before the division by total.
  if (total <= kTiny) return CssColor{0, 0, 0, alpha};
  Float3 m;
  // For polar spaces the value computed at index 2 is a placeholder, since one of the branches
  // below replaces it.
  for (int i = 0; i < 3; ++i) m[i] = (a->c[i] * q1 + b->c[i] * q2) / total;
  // A missing hue takes the other colour's; two missing stay 0.
  if (a->polar && a->hue_missing) m[2] = b->c[2];
  else if (a->polar && b->hue_missing) m[2] = a->c[2];
  else if (a->polar) m[2] = interpolate_hue(method.hue, a->c[2], b->c[2], q2 / total);
  const std::string_view space = method.space;
  Float3 rgb;
  if (space == "oklab" || space == "oklch" || space == "lab" || space == "lch") {
    const bool ok = space[0] == 'o';
    const float top = ok ? 1.0f : 100.0f;
    const float l = m[0] < 0.0f ? 0.0f : m[0] > top ? top : m[0];
    float ca = m[1], cb = m[2];
    if (a->polar) {
      const auto ab = chroma_hue_to_ab(m[1] < 0.0f ? 0.0f : m[1], m[2]);
      ca = ab[0], cb = ab[1];
    }
    rgb = ok ? oklab_to_srgb(l, ca, cb) : lab_to_srgb(l, ca, cb);
  } else if (space == "hsl") {
    // Hue goes back to the front, undoing the order that to_interpolation_space set up.
    rgb = hsl_to_rgb(m[2], clamp01(m[0]), clamp01(m[1]));
  } else if (space == "hwb") {
    rgb = hwb_to_rgb(m[2], m[0], m[1]);
  } else {
    auto v = color_space_to_srgb(space, m[0], m[1], m[2]);
    if (!v) return std::nullopt;
    rgb = *v;
  }
  return CssColor{rgb[0], rgb[1], rgb[2], alpha};
}

// A plain substring search that ignores case. It also matches inside a longer name such as
// my-var(, so true does not prove that one of the functions is called.
bool value_has_var_or_color_mix(std::string_view text) {
  return contains_ascii_fold(text, "var(") || contains_ascii_fold(text, "color-mix(");
}

// Reads a literal alpha first and turns to the substitution only when that fails. The limit on
// depth is what ends variables that lead back to each other.
std::optional<float> parse_alpha_with_var(const VarNumberSubstitution& substitute_var_number, int depth,
                                          std::string_view text) {
  if (depth >= 12) return std::nullopt;
  if (auto a = parse_alpha_value(text)) return a;
  if (!substitute_var_number) return std::nullopt;
  // Each substitution costs two levels: starting from 0, depths 0 to 10 pass and 12 is refused,
  // provided the callback hands on the depth it receives.
  auto v = substitute_var_number(text, depth + 2);
  if (!v || std::isnan(*v)) return std::nullopt;
  return clamp01(*v);
}

}  // namespace miraloten::css
