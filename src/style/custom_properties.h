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
#include "style/computed_style.h"

namespace miraloten::style {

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
// For each registration that does not inherit: removes the name, then stores
// its initial value when it has one.
void apply_registered_property_initials(ComputedStyle& style, const Registrations& registrations);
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

// A number (opacity and the like): absent when the depth is 13 or more, the
// text does not resolve to a number, or the number is NaN.
std::optional<float> substitute_var_recursive(const ComputedStyle& style, std::string_view text, int depth,
                                              VarBudget& budget);

struct ResolvedColor {
  Rgb rgb;
  float alpha = 1;
};
std::optional<ResolvedColor> resolve_color_text(const ComputedStyle& style, std::string_view text, int depth,
                                                VarBudget& budget);
std::optional<ResolvedColor> lookup_custom_color(const ComputedStyle& style, std::string_view name, int depth,
                                                 VarBudget& budget);

// A length: works while depth is below 17; a name on `visiting` is a cycle.
std::optional<css::LengthValue> resolve_length_text(const ComputedStyle& style, std::string_view text, int depth,
                                                    std::vector<std::string>& visiting, VarBudget& budget);
std::optional<css::LengthValue> resolve_length_text(const ComputedStyle& style, std::string_view text,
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
