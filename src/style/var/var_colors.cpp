// var() resolution to colours: the functional forms resolved argument by
// argument, color-mix(), and the custom-property colour lookup.
#include <algorithm>
#include <cmath>

#include "css/syntax/text.h"
#include "css/values/color.h"
#include "css/values/value_numbers.h"
#include "css/values/value_split.h"
#include "style/computed/custom_properties.h"
#include "style/var/var_cache.h"

namespace miraloten::style {

using css::ascii_eq_ignore_case;
using css::ascii_lowercase;
using css::trim_unicode_whitespace;

namespace {

// Turns a colour text that may hold var() references into an RGB colour with alpha, or into
// nothing. resolve_color_text is the hub: it tries the simple readings first, sends names and
// references to lookup_custom_color and functional notations to the form helpers, and these call
// back into it for their arguments. Two guards travel through the recursion: the depth, of which
// 12 is the last value accepted, and the shared budget, from which lookups take substitutions. A
// form that yields nothing does not end the attempt, since the hub then goes on to the plain
// parser and to textual substitution.
constexpr int kColorDepthLimit = 12;



ResolvedColor opaque(Rgb rgb) { return ResolvedColor{rgb, 1.0f}; }

// Clamps the alpha but passes the channels on as they are, so a caller that may hold a NaN has to
// refuse it first, as color_mix_form does.
ResolvedColor from_css(const css::CssColor& c) {
  return ResolvedColor{Rgb{c.r, c.g, c.b}, std::clamp(c.alpha, 0.0f, 1.0f)};
}

float unit(float v) { return std::clamp(v, 0.0f, 1.0f); }

// The argument text between the first "(" and the final ")".
std::string_view function_arguments(std::string_view t) {
  // The text must hold a "(" and end in ")", which resolve_color_text has checked before it enters
  // a form. For "rgb(1, 2, 3)" open is 3 and the size 12, so seven characters from index 4 are
  // taken: "1, 2, 3".
  const size_t open = t.find('(');
  return t.substr(open + 1, t.size() - open - 2);
}

// The number of comma-separated parts picks the syntax: one part is the space-separated form or a
// lone reference, two are a colour reference with an alpha, three or more are separate channels.
std::optional<ResolvedColor> rgb_form(const ComputedStyle& style, std::string_view t, int depth, VarBudget& budget) {
  std::vector<std::string> parts = css::split_top_level_commas(function_arguments(t));
  // Channels arrive on the 0 to 255 scale and leave as fractions, so 51 becomes 0.2 and 300 is
  // held at 1. The first channel that fails stops the work, and the later ones then spend nothing
  // from the budget.
  auto channels = [&](std::string_view r, std::string_view g, std::string_view b) -> std::optional<Rgb> {
    std::optional<float> cr = resolve_rgb_channel(style, r, depth + 2, budget);
    if (!cr) return std::nullopt;
    std::optional<float> cg = resolve_rgb_channel(style, g, depth + 2, budget);
    if (!cg) return std::nullopt;
    std::optional<float> cb = resolve_rgb_channel(style, b, depth + 2, budget);
    if (!cb) return std::nullopt;
    return Rgb{unit(*cr / 255.0f), unit(*cg / 255.0f), unit(*cb / 255.0f)};
  };
  if (parts.empty()) return std::nullopt;
  if (parts.size() == 1) {
    const std::string& part = parts[0];
    // A reference that fills the whole argument stands for a complete colour, so its own alpha is
    // kept.
    if (parse_var_reference(part)) return resolve_color_text(style, part, depth + 2, budget);
    std::string_view colour_part = part;
    std::optional<std::string_view> alpha_part;
    if (auto pair = css::split_slash_pair(part)) colour_part = pair->first, alpha_part = pair->second;
    std::vector<std::string> tokens = css::split_top_level_whitespace(colour_part);
    float alpha = 1.0f;
    if (alpha_part) {
      // An alpha after a slash that does not resolve refuses the whole form, whereas the comma
      // form below falls back to an opaque colour.
      std::optional<float> a = resolve_slash_alpha(style, *alpha_part, depth + 1, budget);
      if (!a) return std::nullopt;
      alpha = *a;
    }
    if (tokens.size() == 3) {
      std::optional<Rgb> rgb = channels(tokens[0], tokens[1], tokens[2]);
      if (!rgb) return std::nullopt;
      return ResolvedColor{*rgb, unit(alpha)};
    }
    // A reference followed by a slash and an alpha: the two alphas multiply, so a property colour
    // of alpha 0.5 with 0.5 after the slash ends at 0.25.
    if (tokens.size() == 1 && ascii_lowercase(tokens[0]).starts_with("var(")) {
      std::optional<ResolvedColor> c = resolve_color_text(style, tokens[0], depth + 2, budget);
      if (!c) return std::nullopt;
      c->alpha = unit(c->alpha * alpha);
      return c;
    }
    return std::nullopt;
  }
  if (parts.size() == 2) {
    // With two parts the first has to supply all three channels, so anything but a reference is
    // refused here.
    if (!ascii_lowercase(parts[0]).starts_with("var(")) return std::nullopt;
    std::optional<ResolvedColor> c = resolve_color_text(style, parts[0], depth + 2, budget);
    if (!c) return std::nullopt;
    // If the second part gives no number the colour keeps the alpha it came with. The clamp
    // follows the product, because the factor itself may lie outside 0 to 1.
    if (std::optional<float> a = substitute_var_recursive(style, parts[1], depth + 2, budget)) c->alpha *= *a;
    c->alpha = unit(c->alpha);
    return c;
  }
  // Sizes zero, one and two have returned above, so indexes 0 to 2 exist here.
  std::optional<Rgb> rgb = channels(parts[0], parts[1], parts[2]);
  if (!rgb) return std::nullopt;
  float alpha = 1.0f;
  if (parts.size() >= 4) alpha = resolve_alpha_channel(style, parts[3], depth + 2, budget).value_or(1.0f);
  return ResolvedColor{*rgb, unit(alpha)};
}

// The three channel tokens of the one-argument hsl() and hwb() forms (a lone
// reference stands for its property's text), and the alpha after "/".
struct ChannelTokens {
  std::vector<std::string> tokens;
  float alpha = 1;
};

// The alpha is split off before a lone reference is replaced, so a slash inside the property's
// text is not treated as a separator here; the extra tokens make the count differ from three and
// the form is refused. Individual tokens may still be references, which hue_and_fractions resolves
// later.
std::optional<ChannelTokens> single_argument_channels(const ComputedStyle& style, std::string_view argument,
                                                      int depth, VarBudget& budget) {
  std::string_view colour_part = argument;
  std::optional<std::string_view> alpha_part;
  if (auto pair = css::split_slash_pair(argument)) colour_part = pair->first, alpha_part = pair->second;
  ChannelTokens out;
  out.tokens = css::split_top_level_whitespace(colour_part);
  if (out.tokens.size() == 1) {
    std::optional<VarReference> ref = parse_var_reference(out.tokens[0]);
    if (!ref) return std::nullopt;
    std::string replacement;
    // The property's text as written is wanted, not a typed colour: with "210 50% 40%" stored, the
    // one reference becomes the three tokens the form needs. The fallback is used when the name
    // has no raw value.
    if (const std::string* raw = find_in(style.custom->custom_raw_values, ref->name)) replacement = *raw;
    else if (ref->fallback) replacement = *ref->fallback;
    else return std::nullopt;
    out.tokens = css::split_top_level_whitespace(replacement);
  }
  // Checked after the replacement, so callers can index tokens 0 to 2 without a test of their own.
  if (out.tokens.size() != 3) return std::nullopt;
  if (alpha_part) {
    std::optional<float> a = resolve_alpha_channel(style, *alpha_part, depth + 2, budget);
    if (!a) return std::nullopt;
    out.alpha = *a;
  }
  return out;
}

struct HueAndFractions {
  float hue, first, second;
};

// Shared by hsl() and hwb(), whose arguments are both a hue and two fractions; only the final
// conversion to RGB differs. It stops at the first value that fails.
std::optional<HueAndFractions> hue_and_fractions(const ComputedStyle& style, std::string_view h, std::string_view a,
                                                 std::string_view b, int depth, VarBudget& budget) {
  std::optional<float> hue = resolve_var_hue(style, h, depth + 2, budget);
  if (!hue) return std::nullopt;
  std::optional<float> first = resolve_var_fraction(style, a, depth + 2, budget);
  if (!first) return std::nullopt;
  std::optional<float> second = resolve_var_fraction(style, b, depth + 2, budget);
  if (!second) return std::nullopt;
  return HueAndFractions{*hue, *first, *second};
}

ResolvedColor from_float3(const css::Float3& c, float alpha) {
  return ResolvedColor{Rgb{c[0], c[1], c[2]}, unit(alpha)};
}

// The argument text of hsl() and hwb(); nothing for the relative syntax.
std::optional<std::string_view> absolute_arguments(std::string_view t, size_t name_length) {
  // name_length includes the "(", and the further 1 drops the closing ")". For "hsl(210 50% 40%)"
  // that is 16 - 4 - 1, the eleven characters of "210 50% 40%".
  const std::string_view args = trim_unicode_whitespace(t.substr(name_length, t.size() - name_length - 1));
  if (args.size() > 4 && ascii_eq_ignore_case(args.substr(0, 5), "from ")) return std::nullopt;
  return args;
}

std::optional<ResolvedColor> hsl_form(const ComputedStyle& style, std::string_view t, int depth, VarBudget& budget) {
  // Measured from the text because both "hsl(" and "hsla(" arrive here, giving 4 and 5; hwb_form
  // can pass a constant.
  std::optional<std::string_view> args = absolute_arguments(t, t.find('(') + 1);
  if (!args) return std::nullopt;
  std::vector<std::string> parts = css::split_top_level_commas(*args);
  if (parts.size() == 1) {
    std::optional<ChannelTokens> c = single_argument_channels(style, parts[0], depth, budget);
    if (!c) return std::nullopt;
    auto v = hue_and_fractions(style, c->tokens[0], c->tokens[1], c->tokens[2], depth, budget);
    if (!v) return std::nullopt;
    return from_float3(css::hsl_to_rgb(v->hue, v->first, v->second), c->alpha);
  }
  if (parts.size() != 3 && parts.size() != 4) return std::nullopt;
  auto v = hue_and_fractions(style, parts[0], parts[1], parts[2], depth, budget);
  if (!v) return std::nullopt;
  float alpha = 1.0f;
  // In the comma syntax an alpha that does not resolve counts as 1, while after a slash it refuses
  // the form.
  if (parts.size() == 4) alpha = resolve_alpha_channel(style, parts[3], depth + 2, budget).value_or(1.0f);
  return from_float3(css::hsl_to_rgb(v->hue, v->first, v->second), alpha);
}

std::optional<ResolvedColor> hwb_form(const ComputedStyle& style, std::string_view t, int depth, VarBudget& budget) {
  std::optional<std::string_view> args = absolute_arguments(t, 4);
  if (!args) return std::nullopt;
  std::vector<std::string> parts = css::split_top_level_commas(*args);
  // hwb() is accepted in its space-separated form alone, so a top-level comma refuses it.
  if (parts.size() != 1) return std::nullopt;
  std::optional<ChannelTokens> c = single_argument_channels(style, parts[0], depth, budget);
  if (!c) return std::nullopt;
  auto v = hue_and_fractions(style, c->tokens[0], c->tokens[1], c->tokens[2], depth, budget);
  if (!v) return std::nullopt;
  return from_float3(css::hwb_to_rgb(v->hue, v->first, v->second), c->alpha);
}

// The operands go through resolve_color_mix_operand, which adds one to the two levels added here.
// Mixes nested directly inside each other from depth 0 are thus read at 3, 6, 9 and 12, and at 12
// resolve_color_text no longer enters the functional forms.
std::optional<ResolvedColor> color_mix_form(const ComputedStyle& style, std::string_view t, int depth,
                                            VarBudget& budget) {
  std::optional<std::string_view> args = css::find_css_function_args(t, "color-mix(");
  if (!args) return std::nullopt;
  std::vector<std::string> parts = css::split_top_level_commas(*args);
  if (parts.size() != 3) return std::nullopt;
  std::optional<css::ColorInterpolationMethod> method = css::parse_color_mix_method(parts[0]);
  if (!method) return std::nullopt;
  std::optional<css::ColorMixItem> first = css::parse_color_mix_item(parts[1]);
  std::optional<css::ColorMixItem> second = css::parse_color_mix_item(parts[2]);
  if (!first || !second) return std::nullopt;
  std::optional<ResolvedColor> c1 = resolve_color_mix_operand(style, first->color, depth + 2, budget);
  if (!c1) return std::nullopt;
  std::optional<ResolvedColor> c2 = resolve_color_mix_operand(style, second->color, depth + 2, budget);
  if (!c2) return std::nullopt;
  const css::CssColor a{c1->rgb.r, c1->rgb.g, c1->rgb.b, c1->alpha};
  const css::CssColor b{c2->rgb.r, c2->rgb.g, c2->rgb.b, c2->alpha};
  std::optional<css::CssColor> mixed = css::mix_colors(*method, a, first->fraction, b, second->fraction);
  // from_css would not turn a NaN into a number, so such a mix is refused here instead of reaching
  // the style.
  if (!mixed || std::isnan(mixed->r) || std::isnan(mixed->g) || std::isnan(mixed->b) || std::isnan(mixed->alpha))
    return std::nullopt;
  return from_css(*mixed);
}

}  // namespace

// A literal hue is tried first and takes nothing from the budget; otherwise the text has to
// substitute to a number.
std::optional<float> resolve_var_hue(const ComputedStyle& style, std::string_view text, int depth,
                                     VarBudget& budget) {
  if (depth > kColorDepthLimit) return std::nullopt;
  if (std::optional<float> h = css::parse_hue(text)) return h;
  return substitute_var_recursive(style, text, depth + 1, budget);
}

std::optional<float> resolve_var_fraction(const ComputedStyle& style, std::string_view text, int depth,
                                          VarBudget& budget) {
  if (depth > kColorDepthLimit) return std::nullopt;
  if (std::optional<float> f = css::parse_percentage_channel(text)) return f;
  std::optional<float> v = substitute_var_recursive(style, text, depth + 1, budget);
  if (!v) return std::nullopt;
  // A substituted number may be a fraction or a percentage without its sign, and 1 is the border:
  // 0.4 stays 0.4, 40 becomes 0.4, 1 means the whole, 250 is held at 1 and -3 at 0.
  return *v <= 1.0f ? std::max(0.0f, *v) : std::min(1.0f, *v / 100.0f);
}

std::optional<ResolvedColor> resolve_color_mix_operand(const ComputedStyle& style, std::string_view text, int depth,
                                                       VarBudget& budget) {
  const std::string_view t = trim_unicode_whitespace(text);
  // Tested before any depth check, so from a mix at depth 11 currentcolor still resolves, while
  // other operands would reach depth 14 and be refused.
  if (ascii_eq_ignore_case(t, "currentcolor")) return opaque(style.color);
  return resolve_color_text(style, t, depth + 1, budget);
}

// Typed colours are looked up first and cost nothing. Otherwise the stored texts are followed, at
// one substitution per lookup, until a text is something other than a bare name.
std::optional<ResolvedColor> lookup_custom_color(const ComputedStyle& style, std::string_view name, int depth,
                                                 VarBudget& budget) {
  const CustomMaps& m = *style.custom;
  auto typed = [&](std::string_view key) -> std::optional<ResolvedColor> {
    if (const Rgb* c = find_in(m.custom_colors, key)) {
      const float* a = find_in(m.custom_color_alphas, key);
      // A colour with no entry in the alpha map counts as opaque.
      return ResolvedColor{*c, std::clamp(a ? *a : 1.0f, 0.0f, 1.0f)};
    }
    return std::nullopt;
  };
  std::string current = ascii_lowercase(trim_unicode_whitespace(name));
  if (auto c = typed(current)) return c;
  // At most eight hops through bare names. The stored text resolves deeper
  // than the caller, so that a property naming itself ends at the depth limit.
  for (int lookups = 1; lookups <= 8; ++lookups) {
    // Charged before the search, so a name that is not there costs one as well. Two properties
    // that name each other as bare names end after eight charges at most.
    if (!budget.take()) return std::nullopt;
    const std::string* found = find_in(m.custom_texts, current);
    if (!found) return std::nullopt;
    if (auto c = typed(*found)) return c;
    if (is_bare_name(*found)) {
      current = *found;
      continue;
    }
    // The depth grows by the number of lookups made: if "--a" holds "--b" and "--b" holds a
    // functional colour, that text is read at depth + 2.
    return resolve_color_text(style, *found, depth + lookups, budget);
  }
  return std::nullopt;
}

// The order of readings matters: keywords, names and whole references are settled first and return
// at once, then come the functional forms, the plain parser, textual substitution and finally the
// custom-property token reading.
std::optional<ResolvedColor> resolve_color_text(const ComputedStyle& style, std::string_view text, int depth,
                                                VarBudget& budget) {
  if (depth > kColorDepthLimit) return std::nullopt;
  const std::string_view t = trim_unicode_whitespace(text);
  if (t.empty()) return std::nullopt;
  if (ascii_eq_ignore_case(t, "currentcolor")) return opaque(style.color);
  if (is_bare_name(t)) return lookup_custom_color(style, t, depth, budget);
  if (std::optional<VarReference> ref = parse_var_reference(t)) {
    // The fallback also serves when the property exists but its text gives no colour, not just
    // when it is absent.
    if (auto c = lookup_custom_color(style, ref->name, depth, budget)) return c;
    if (ref->fallback) return resolve_color_text(style, *ref->fallback, depth + 1, budget);
    return std::nullopt;
  }
  const std::string lowered = ascii_lowercase(t);
  // At the limit the forms are skipped, as their arguments would be resolved past it. back() needs
  // a non-empty text, which the check above ensures.
  if (depth != kColorDepthLimit && t.back() == ')') {
    std::optional<ResolvedColor> c;
    if (lowered.starts_with("rgb(") || lowered.starts_with("rgba(")) c = rgb_form(style, t, depth, budget);
    if (!c && (lowered.starts_with("hsl(") || lowered.starts_with("hsla("))) c = hsl_form(style, t, depth, budget);
    if (!c && lowered.starts_with("hwb(")) c = hwb_form(style, t, depth, budget);
    if (!c && lowered.size() >= 10 && lowered.starts_with("color-mix(")) c = color_mix_form(style, t, depth, budget);
    if (c) return c;
  }
  if (std::optional<css::CssColor> c = css::parse_color(t)) return from_css(*c);
  if (css::contains_var(lowered)) {
    if (std::optional<std::string> s = substitute_vars_in_text(style, t, depth + 1, budget)) {
      // Recursion goes on only if substitution changed the text; an unchanged text would be tried
      // again and again until the depth limit.
      if (trim_unicode_whitespace(*s) != t) return resolve_color_text(style, *s, depth + 1, budget);
    }
  }
  // The last resort yields no alpha, hence the opaque result.
  if (std::optional<Rgb> rgb = parse_custom_property_tokens(t)) return opaque(*rgb);
  return std::nullopt;
}

}  // namespace miraloten::style
