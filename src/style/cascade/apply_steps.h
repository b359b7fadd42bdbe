// The steps of apply_cascaded_declarations (style/apply.h), one file per
// property group, and the small routines they share. Internal to the
// cascade's application: only the apply*.cpp files include it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "style/cascade/apply.h"
#include "style/computed/style_context.h"

namespace miraloten::style::apply_steps {

using css::LengthKind;
using css::LengthValue;

inline const LengthValue kZero = LengthValue::absolute(Pt());
inline const LengthValue kAuto{};

inline Rgb flatten(float r, float g, float b, float alpha) {
  const float a = std::clamp(alpha, 0.0f, 1.0f);
  if (a >= 1.0f) return Rgb{r, g, b};
  return Rgb{r * a + (1 - a), g * a + (1 - a), b * a + (1 - a)};
}

// A byte keyword with `own` values, then Inherit; anything above writes the
// initial value.
template <class T>
void apply_code(T& field, uint8_t code, uint8_t own, const T& parent_value, T initial_value) {
  if (code == css::kAbsentCode) return;
  if (code < own) field = T(code);
  else if (code == own) field = parent_value;
  else field = initial_value;
}

// The length a cascaded value gives: the parent's for inherit, the initial
// one for initial, else the value itself.
inline const LengthValue& applied_length(const LengthValue& value, const LengthValue& parent_value,
                                         const LengthValue& initial_value) {
  if (value.kind() == LengthKind::Inherit) return parent_value;
  if (value.kind() == LengthKind::Initial) return initial_value;
  return value;
}
// A length slot with Inherit and Initial kinds.
inline void apply_length(LengthValue& field, const LengthValue& value, const LengthValue& parent_value,
                         const LengthValue& initial_value) {
  field = applied_length(value, parent_value, initial_value);
}

// apply_length of a slot's stored length, read in place.
inline void apply_length(LengthValue& field, const css::CompactLength& value, const LengthValue& parent_value,
                         const LengthValue& initial_value) {
  switch (value.kind()) {
    case LengthKind::Inherit: field = parent_value; break;
    case LengthKind::Initial: field = initial_value; break;
    default: field = value.value(); break;
  }
}

// The physical sides of a border side id, without an allocation.
struct SideList {
  std::array<int, 4> sides{};
  size_t count = 0;
  const int* begin() const { return sides.data(); }
  const int* end() const { return sides.data() + count; }
};

inline SideList side_list(uint8_t id, uint8_t wm, uint8_t dir) {
  switch (id) {
    case css::kBorderTop: return {{1}, 1};
    case css::kBorderRight: return {{2}, 1};
    case css::kBorderBottom: return {{3}, 1};
    case css::kBorderLeft: return {{0}, 1};
    case css::kBorderInlineStart: return {{physical_side(0, wm, dir)}, 1};
    case css::kBorderInlineEnd: return {{physical_side(1, wm, dir)}, 1};
    case css::kBorderBlockStart: return {{physical_side(2, wm, dir)}, 1};
    case css::kBorderBlockEnd: return {{physical_side(3, wm, dir)}, 1};
    default: return {{1, 2, 3, 0}, 4};
  }
}

// What every step reads and writes: the style, the block, the inputs, the
// parent's style and the var() budget of the call.
struct Ctx {
  ComputedStyle& s;
  const css::SpecifiedValues& sp;
  const ApplyInputs& in;
  const ComputedStyle& parent;
  VarBudget& budget;
};

// border-image and mask-border: the reset, then each part the block sets.
void apply_border_image_group(ComputedBorderImage& b, const css::BorderImageGroup& g);
// A group that only resets (the border shorthand's usual record): the
// style then takes the shared initial group instead of a written copy.
inline bool border_image_reset_only(const css::BorderImageGroup& g) {
  return g.reset && !g.source && !g.slice && !g.fill && !g.width && !g.outset && !g.repeat;
}
// The group applied to the field `field` of the copy-on-write group `group`
// (a reset alone leaves or makes it the initial one).
template <class G>
void apply_border_image_field(Cow<G>& group, SharedBorderImage G::*field, const css::BorderImageGroup& g) {
  if (!border_image_reset_only(g)) apply_border_image_group((group.edit().*field).edit(), g);
  else if (!((*group).*field).is_initial()) (group.edit().*field).reset();
}

// The steps, in the order apply_cascaded_declarations runs them.
// Fonts and text (apply_fonts_text.cpp).
void step_fonts_size(Ctx& c);
void step_font_family_weight(Ctx& c);
void step_text_transform(Ctx& c);
void step_decoration(Ctx& c);
void step_spacing_breaks(Ctx& c);
void step_direction(Ctx& c);
void step_text_align(Ctx& c);
// Colours and backgrounds (apply_colors_backgrounds.cpp).
void step_color(Ctx& c);
void step_background(Ctx& c);
// Generated content and lists (apply_content_lists.cpp).
void step_content(Ctx& c);
void step_breaking_lists(Ctx& c);
// Box and borders (apply_box_borders.cpp).
void step_box(Ctx& c);
void step_borders(Ctx& c);
void step_outline_tables_radius(Ctx& c);
// Transforms, shadows and filters (apply_effects.cpp).
void step_transforms(Ctx& c);
void step_box_shadow(Ctx& c);
void step_filters(Ctx& c);
// Effects, flex, grid, columns and the other layout fields (apply_layout.cpp).
void step_layout(Ctx& c);
// Custom properties and the closing step (apply_custom.cpp).
void step_custom_and_close(Ctx& c);
// The substitutions the kept result of a var() declaration under the
// style's maps took, when one is kept; nothing charged.
std::optional<uint32_t> kept_substitution_cost(const ComputedStyle& s, const css::VarDeclaration& d);
// A kept var() declaration under the maps of one stamp: the substitutions
// it took and what applying its substituted value writes and reads (null
// when it gives no value, so applying it writes nothing).
struct KeptSubstitution {
  uint32_t taken = 0;
  const BlockCoverage* coverage = nullptr;
};
std::optional<KeptSubstitution> kept_substitution(uint64_t stamp, const css::VarDeclaration& d);
// Whether storing the custom properties leaves the style's maps (and their
// stamp) as they are.
bool custom_properties_keep_maps(const ComputedStyle& s, const css::CustomProperties& cp,
                                 const Registrations* registrations);
// The fix-ups that end every block, its last step included.
void close_block(Ctx& c);

}  // namespace miraloten::style::apply_steps
