// Custom properties of a computed style and the var() machinery: storing
// and removing custom properties, registered-syntax checks, var() references
// and the resolvers that substitute them in pending texts.
//
// Every substitution is bounded three ways: by depth (keyword, colour and
// number resolvers stop above 12, the length resolver at 17), by the length
// of a substituted text (kMaxSubstitutedBytes) and by the number of
// substitutions one element may make (kMaxSubstitutionsPerElement, counted
// in a `VarBudget`). Past any bound the text is unresolved, so values such as
// `--a: var(--b) var(--b)` chained a dozen deep cannot grow exponentially.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "css/rules/stylesheet_walk.h"
#include "css/values/lengths.h"
#include "style/computed/computed_style.h"

namespace miraloten::style {

// The value of a key in one of the custom-property maps, or null.
template <class Map>
const typename Map::mapped_type* find_in(const Map& map, std::string_view key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

inline constexpr size_t kMaxSubstitutedBytes = size_t(1) << 20;
inline constexpr uint32_t kMaxSubstitutionsPerElement = 1u << 16;

// Substitutions left for one element.
struct VarBudget {
  uint32_t substitutions_left = kMaxSubstitutionsPerElement;
  // Takes one substitution; false once none is left.
  bool take() {
    if (substitutions_left == 0) return false;
    --substitutions_left;
    return true;
  }
};

using Registrations = std::unordered_map<std::string, css::PropertyRegistration>;

// Removes the name from the six maps.
void remove_custom_property(ComputedStyle& style, std::string_view name);
// Stores a value under the name: the trimmed text as written, and its typed
// form (colour, rgb triple, var() text, length, family list, else text).
// An empty value removes the name.
void set_custom_property(ComputedStyle& style, std::string_view name, std::string_view value);
// Registered custom properties on a new style: a registration that inherits
// keeps the value the parent gave; one that does not inherit drops it; then
// the initial value, when there is one, is stored in its place.
void apply_registered_properties(ComputedStyle& style, const Registrations& registrations);
// Whether a declared value passes the registration's syntax (CSS-wide
// keywords and values holding var() are not tested).
bool registered_value_valid(std::string_view syntax, std::string_view value);

// One whole-text var() call.
struct VarReference {
  std::string name;  // lower case, "--" first
  std::optional<std::string> fallback;
  bool operator==(const VarReference&) const = default;
};
std::optional<VarReference> parse_var_reference(std::string_view text);

// calc( ... ) unwrapped, or the trimmed text.
std::string_view strip_calc_wrapper(std::string_view text);
bool is_plain_number(std::string_view text);
bool is_percentage_number(std::string_view text);
css::LengthValue scale_length_value(const css::LengthValue& value, float factor);

// Three comma-separated numbers, each divided by 255.
std::optional<Rgb> parse_custom_property_tokens(std::string_view text);

// The text with every var() replaced by the property's text (as written) or
// the fallback, recursively; nothing when a reference does not resolve or a
// bound is passed.
std::optional<std::string> substitute_vars_in_text(const ComputedStyle& style, std::string_view text, int depth,
                                                   VarBudget& budget);

// --- Numbers. Both resolvers follow references, fallbacks and chains of
// custom properties to one plain number; a NaN counts as no number.

// Nothing above depth 12; a percentage (every trailing "%" dropped) is a
// fraction clamped to [0, 1]; a custom length gives its px, percent, em or
// rem count.
std::optional<float> substitute_var_recursive(const ComputedStyle& style, std::string_view text, int depth,
                                              VarBudget& budget);
// The factor of a length product: nothing above depth 16, a name already on
// `visiting` is a cycle, exactly one "%" is dropped and the fraction is not
// clamped.
std::optional<float> resolve_var_number(const ComputedStyle& style, std::string_view text, int depth,
                                        std::vector<std::string>& visiting, VarBudget& budget);

// --- Lengths.

// The simplest length holding a sum: Absolute, a lone Percent, Em or Rem,
// else Calc (parts of at most 1e-6 count as zero).
css::LengthValue simplify_calc_length(const css::CalcLength& sum);

// A length: references, then signed sums (terms at depth + 2), then one
// product or quotient with a number, then the plain length reader. Nothing
// above depth 16; a name on `visiting` is a cycle.
std::optional<css::LengthValue> resolve_length_text(const ComputedStyle& style, std::string_view text, int depth,
                                                    std::vector<std::string>& visiting, VarBudget& budget);
std::optional<css::LengthValue> resolve_length_text(const ComputedStyle& style, std::string_view text,
                                                    VarBudget& budget);

// --- Colours.

struct ResolvedColor {
  Rgb rgb;
  float alpha = 1;
};

// One red, green or blue channel on the 0..255 scale: a percentage, a plain
// number, or a referenced number (at most 1 a fraction of 255).
std::optional<float> resolve_rgb_channel(const ComputedStyle& style, std::string_view text, int depth,
                                         VarBudget& budget);
// An alpha in [0, 1]: "none", a percentage, a number or a referenced number.
std::optional<float> resolve_alpha_channel(const ComputedStyle& style, std::string_view text, int depth,
                                           VarBudget& budget);
// The alpha after a "/" of a functional colour: as resolve_alpha_channel,
// nothing above depth 11, references resolved at depth + 2.
std::optional<float> resolve_slash_alpha(const ComputedStyle& style, std::string_view text, int depth,
                                         VarBudget& budget);
// A hue in degrees (not normalised).
std::optional<float> resolve_var_hue(const ComputedStyle& style, std::string_view text, int depth,
                                     VarBudget& budget);
// A saturation, lightness, whiteness or blackness in [0, 1].
std::optional<float> resolve_var_fraction(const ComputedStyle& style, std::string_view text, int depth,
                                          VarBudget& budget);

// A colour text: currentcolor, references, then rgb(), hsl(), hwb() and
// color-mix() resolved argument by argument, then the plain colour reader,
// then the text with its references substituted, then three numbers.
std::optional<ResolvedColor> resolve_color_text(const ComputedStyle& style, std::string_view text, int depth,
                                                VarBudget& budget);
// One colour of color-mix(): currentcolor or a colour text at depth + 1.
std::optional<ResolvedColor> resolve_color_mix_operand(const ComputedStyle& style, std::string_view text, int depth,
                                                       VarBudget& budget);
// A custom property's colour: its typed colour, else its text followed
// through at most eight bare names.
std::optional<ResolvedColor> lookup_custom_color(const ComputedStyle& style, std::string_view name, int depth,
                                                 VarBudget& budget);

// --- Images.

// The layers of an image list that read, in order; layers holding var(),
// currentcolor or color-mix() resolve their stop colours and positions
// against the style.
std::vector<css::CssImage> resolve_var_image_list(const ComputedStyle& style, std::string_view text,
                                                  VarBudget& budget);

// The layers of one list, read one at a time.
class VarImageLayers {
 public:
  VarImageLayers(const ComputedStyle& style, std::string_view text, VarBudget& budget);
  // The next layer that reads; nothing at the end.
  std::optional<css::CssImage> next_var_image();

 private:
  const ComputedStyle& style_;
  VarBudget& budget_;
  std::vector<std::string> layers_;
  size_t cursor_ = 0;
};

// One stop of a reference-aware gradient: its colour and optional position.
struct VarStopEntry {
  canvas::Color color;
  float alpha = 1;
  std::optional<css::GradientStopPosition> position;
  bool operator==(const VarStopEntry&) const = default;
};
// A stop of one to three tokens: the colour and one entry per position (one
// entry without a position for a lone colour); nothing when the colour or a
// position does not resolve.
std::optional<std::vector<VarStopEntry>> resolve_var_color_stop(const ComputedStyle& style, std::string_view text,
                                                               VarBudget& budget);

// A background text after substitution: its image layers (possibly none)
// and its colour (absent when it gives none). Nothing when it does not
// substitute or reads as neither.
struct ResolvedBackground {
  std::vector<css::CssImage> layers;
  std::optional<ResolvedColor> color;
  bool transparent = false;  // the colour read as fully transparent
};
std::optional<ResolvedBackground> resolve_background_text(const ComputedStyle& style, std::string_view text,
                                                          VarBudget& budget);

}  // namespace miraloten::style
