// The driver of a block's application, its steps in their fixed order, and
// the routines that other parts of the cascade share with the steps. The
// steps themselves live by property group in the apply_*.cpp files.
#include "style/cascade/apply.h"

#include <algorithm>
#include <cmath>

#include "style/cascade/apply_steps.h"
#include "style/var/pending_length.h"

namespace miraloten::style {

using css::LengthValue;
using apply_steps::apply_length;
using apply_steps::kZero;

namespace {

// Colours are stored by box slot, not by side number, so the side is translated first. The
// reference points into the group passed in, which the caller must already have opened for
// writing.
OptionalRgb& side_color(BoxGroup& b, int side) { return b.border_side_colors[box_slot_of_side(side)]; }

PendingText& pending_side(PendingTexts& p, int side) {
  // Side 0, the left one, is served by the default branch, and so is a number outside 0 to 3.
  switch (side) {
    case 1: return p.border_top_color;
    case 2: return p.border_right_color;
    case 3: return p.border_bottom_color;
    default: return p.border_left_color;
  }
}

// The effective border colour of a parent's side: its own, else its
// border-color, else its colour.
Rgb parent_side_color(const ComputedStyle& parent, int side) {
  if (const OptionalRgb& c = parent.box->border_side_colors[box_slot_of_side(side)]) return *c;
  if (parent.box->border_color) return *parent.box->border_color;
  return parent.color;
}

}  // namespace

// --- Shared routines ---

namespace {

// Whether no transform list holds anything: rebuilding the effective
// transform then changes nothing.
inline bool transforms_empty(const ComputedStyle& s) {
  const PaintGroup& p = *s.paint;
  // The old effective transform is tested as well: when the four lists are empty but it is not,
  // the rebuild still has to run to clear it.
  return p.translate.empty() && p.rotate.empty() && p.scale.empty() && p.transform_list.empty() &&
         p.transform.empty();
}

// refresh_color_followers with its common case inline: no border colour
// follows `color`.
inline void refresh_followers(ComputedStyle& s) {
  if (s.box->border_current_colors || s.background_is_current || s.drop_shadow_follows_color)
    return refresh_color_followers(s);
  if (s.text_decoration_color_is_current) s.text_decoration_color = s.color;
  if (s.text_emphasis_color_is_current) s.text_emphasis_color = s.color;
}

}  // namespace

void refresh_color_followers(ComputedStyle& s) {
  if (s.text_decoration_color_is_current) s.text_decoration_color = s.color;
  if (s.text_emphasis_color_is_current) s.text_emphasis_color = s.color;
  // Bits 0 to 3 stand for the four box slots and bit 4 for border_color: 0x12 recolours slot 1 and
  // border_color. With no bit set the box is not opened for writing.
  if (const uint8_t current = s.box->border_current_colors) {
    BoxGroup& b = s.box.edit();
    for (int slot = 0; slot < 4; ++slot)
      if (current & (1u << slot)) b.border_side_colors[slot] = s.color;
    if (current & 0x10) b.border_color = s.color;
  }
  if (s.background_is_current) s.background = s.background_color_raw = s.color, s.background_alpha = 1;
  if (s.drop_shadow_follows_color) recolor_drop_shadows(s);
}

// Works in two passes: the first only reads, to learn whether a shadow follows the colour and
// whether one is out of date; the second opens the paint group and writes, and is reached only if
// something has to change.
void recolor_drop_shadows(ComputedStyle& s) {
  const canvas::Color want{s.color.r, s.color.g, s.color.b};
  // A follower keeps its mark, so that a colour resolved later reaches it.
  auto visit = [&](auto&& on_shadow) {
    for (auto* filter : {&s.paint->paint_filter, &s.paint->backdrop_filter}) {
      if (!*filter) continue;
      // A filter holds drop shadows in two places, its drop_shadows list and its operations; both
      // are visited here and both are corrected below, so that they agree.
      for (const css::FilterDropShadowSpec& d : (*filter)->drop_shadows) on_shadow(d);
      for (const css::FilterOperation& op : (*filter)->operations)
        if (const auto* d = std::get_if<css::FilterDropShadowSpec>(&op)) on_shadow(*d);
    }
  };
  bool follows = false, stale = false;
  visit([&](const css::FilterDropShadowSpec& d) {
    if (!d.color_is_current_color) return;
    follows = true;
    stale = stale || !(d.color == want) || d.opacity != 1;
  });
  // Stored before the early return, so the flag is also cleared when no follower is left and set
  // when the followers already have the right colour.
  s.drop_shadow_follows_color = follows;
  if (!stale) return;
  PaintGroup& w = s.paint.edit();
  auto fix = [&](css::FilterDropShadowSpec& d) {
    if (d.color_is_current_color) d.color = want, d.opacity = 1;
  };
  for (auto* filter : {&w.paint_filter, &w.backdrop_filter}) {
    if (!*filter) continue;
    for (css::FilterDropShadowSpec& d : (*filter)->drop_shadows) fix(d);
    for (css::FilterOperation& op : (*filter)->operations)
      if (auto* d = std::get_if<css::FilterDropShadowSpec>(&op)) fix(*d);
  }
}

void rebuild_effective_transform(ComputedStyle& s) {
  // This reference serves the reading part only. Once edit() has been called, the lists are read
  // through w, since p may then refer to a group the style no longer uses.
  const PaintGroup& p = *s.paint;
  const size_t n = p.translate.size() + p.rotate.size() + p.scale.size() + p.transform_list.size();
  if (n == 0 && p.transform.empty()) return;
  PaintGroup& w = s.paint.edit();
  // A single list that holds them all is shared rather than copied.
  for (const auto* list : {&w.translate, &w.rotate, &w.scale, &w.transform_list})
    if (list->size() == n) {
      // With rotate holding two functions and the other lists none, n is 2 and rotate is taken
      // whole. With n at 0 the empty translate list matches at once, which clears a leftover
      // transform.
      w.transform = *list;
      return;
    }
  // Two or more lists hold something: they are joined as translate, rotate, scale, then the
  // transform list. The order matters, because transforms applied in another order give another
  // result.
  std::vector<css::TransformFunction> all;
  all.reserve(n);
  for (const auto* list : {&w.translate, &w.rotate, &w.scale, &w.transform_list})
    all.insert(all.end(), list->begin(), list->end());
  w.transform = std::move(all);
}

void reset_style_for_all(ComputedStyle& style, const ComputedStyle& template_style) {
  // The fields to keep are set aside first, because the assignment from the template overwrites
  // the whole style.
  Cow<CustomMaps> custom = style.custom;
  const uint8_t direction = style.direction;
  const Pt root_font_size = style.root_font_size, root_line_height = style.root_line_height;
  style = template_style;
  style.custom = std::move(custom);
  style.direction = direction;
  style.root_font_size = root_font_size;
  style.root_line_height = root_line_height;
}

float apply_border_side_color(ComputedStyle& style, int side, const css::LineColor& c, const ComputedStyle& parent) {
  Rgb rgb;
  float alpha = 1;
  switch (c.kind) {
    case css::LineColorKind::Rgb: rgb = Rgb{c.r, c.g, c.b}; break;
    case css::LineColorKind::Rgba: rgb = Rgb{c.r, c.g, c.b}, alpha = c.alpha; break;
    // Colour and alpha are taken separately: the colour falls back through the parent's
    // border-color to its text colour, while the alpha is read straight from the side's slot.
    case css::LineColorKind::Inherit:
      rgb = parent_side_color(parent, side);
      alpha = parent.box->border_side_alphas[box_slot_of_side(side)];
      break;
    case css::LineColorKind::Initial: rgb = Rgb{}; break;
    case css::LineColorKind::CurrentColor: rgb = style.color; break;
  }
  // NaN needs its own test, since std::clamp would hand it back unchanged. An alpha of 1.5 is
  // stored as 1, and NaN as 0.
  alpha = std::isnan(alpha) ? 0.0f : std::clamp(alpha, 0.0f, 1.0f);
  BoxGroup& b = style.box.edit();
  side_color(b, side) = rgb;
  b.border_side_alphas[box_slot_of_side(side)] = alpha;
  const uint8_t bit = uint8_t(1u << box_slot_of_side(side));
  // The slot's follower bit is set for currentColor and cleared for the other kinds; a bit left
  // over from an earlier block would let refresh_color_followers overwrite the colour just stored.
  // Slot 2 has bit value 4.
  b.border_current_colors = c.kind == css::LineColorKind::CurrentColor ? b.border_current_colors | bit
                                                                        : b.border_current_colors & ~bit;
  return alpha;
}

PendingText& pending_border_side_color(ComputedStyle& style, int side) {
  return pending_side(style.pending.edit(), side);
}

void set_pending_border_side_color(ComputedStyle& style, int side, PendingText text) {
  // Clearing a text that is already empty returns without opening the pending group for writing.
  // The cast is there only to reuse pending_side; nothing is written through it.
  if (!text && !pending_side(const_cast<PendingTexts&>(*style.pending), side)) return;
  pending_side(style.pending.edit(), side) = std::move(text);
}

void apply_background_position_axis(std::vector<css::LayerPosition>& positions,
                                    std::span<const css::PositionAxis> values, int axis) {
  if (values.empty()) return;
  // The longer list sets the layer count and the shorter one repeats. Three positions with two
  // values take values 0, 1, 0; one position with three values becomes three layers that share its
  // other axis.
  const size_t n = std::max(positions.size(), values.size());
  std::vector<css::LayerPosition> out(n);
  for (size_t i = 0; i < n; ++i) {
    out[i] = positions.empty() ? css::LayerPosition{} : positions[i % positions.size()];
    (axis == 0 ? out[i].x : out[i].y) = values[i % values.size()];
  }
  positions = std::move(out);
}

std::vector<int> border_side_group_sides(uint8_t id, uint8_t wm, uint8_t dir) {
  const apply_steps::SideList list = apply_steps::side_list(id, wm, dir);
  return std::vector<int>(list.begin(), list.end());
}

void resolve_pending_side(std::array<LengthValue, 4>& group, int side, const css::PendingVarLength& pending,
                          const std::array<LengthValue, 4>& parent_group, const ComputedStyle& style,
                          VarBudget& budget) {
  // Null means the text did not resolve, and the side keeps its value. The custom properties are
  // looked up in the style as it stands, so they must have been stored before this call.
  const LengthValue* scaled = resolve_pending_length(style, pending, budget);
  if (!scaled) return;
  const size_t slot = box_slot_of_side(side);
  apply_length(group[slot], *scaled, parent_group[slot], kZero);
}

// A step missing from a family's list is skipped for blocks that set just that family. When a step
// starts to read another family, its bit has to be added here, or those declarations have no
// effect.
ApplyStepMask apply_step_mask(const css::SpecifiedValues& b) {
  // Each family with the steps that read it.
  ApplyStepMask m = 0;
  auto on = [&m](bool present, std::initializer_list<ApplyStep> steps) {
    if (present)
      for (ApplyStep step : steps) m |= step_bit(step);
  };
  on(bool(b.font), {kStepFontsSize, kStepFontFamilyWeight});
  on(bool(b.color), {kStepColor});
  on(b.background || b.mask_border, {kStepBackground});
  on(bool(b.mask), {kStepBackground, kStepLayout});
  on(bool(b.text), {kStepTextTransform, kStepDecoration, kStepBreakingLists, kStepSpacingBreaks, kStepDirection,
                    kStepTextAlign, kStepLayout});
  on(bool(b.transform), {kStepTransforms, kStepLayout});
  on(bool(b.images), {kStepTransforms, kStepLayout});
  on(bool(b.decoration), {kStepDecoration});
  on(bool(b.box), {kStepDecoration, kStepOutlineTablesRadius, kStepLayout});
  on(bool(b.content), {kStepContent, kStepBreakingLists, kStepLayout});
  on(bool(b.fragmentation), {kStepSpacingBreaks, kStepOutlineTablesRadius, kStepLayout});
  on(b.direction != css::kAbsentCode, {kStepDirection});
  // Pending side texts are resolved in the closing step; sides without
  // one need only the box step.
  auto pending_sides = [](const css::SideGroup* g) {
    if (g)
      for (const css::LengthSlot& side : g->sides)
        if (side.pending()) return true;
    return false;
  };
  // This sets the box step for all four groups; the closing step is added separately below if a
  // side is pending.
  on(b.margin || b.margin_logical || b.padding || b.padding_logical, {kStepBox});
  on(pending_sides(b.margin.get()) || pending_sides(b.margin_logical.get()) || pending_sides(b.padding.get()) ||
         pending_sides(b.padding_logical.get()),
     {kStepCustomAndClose});
  on(bool(b.sizes), {kStepBox});
  on(bool(b.border), {kStepBorders});
  on(b.border && std::any_of(b.border->sides.begin(), b.border->sides.end(),
                             [](const css::BorderSideSlots& side) { return side.width.pending() != nullptr; }),
     {kStepCustomAndClose});
  on(b.outline || b.radius || b.border_image, {kStepOutlineTablesRadius});
  on(bool(b.box_shadow), {kStepBoxShadow});
  on(bool(b.effects), {kStepFilters, kStepLayout});
  on(b.columns || b.inset || b.inset_logical || b.flex || b.alignment || b.grid, {kStepLayout});
  on(b.custom || b.var_declarations, {kStepCustomAndClose});
  return m;
}

bool block_reads_element(const css::SpecifiedValues& b) { return b.content && b.content->content; }

void finish_block_run(ComputedStyle& style, Pt root_font_size) {
  refresh_followers(style);
  if (!transforms_empty(style)) rebuild_effective_transform(style);
  // As close_block.
  if (style.orphans == 0) style.orphans = 1;
  if (style.widows == 0) style.widows = 1;
  if (style.font_size < Pt()) style.font_size = root_font_size;
}

void apply_cascaded_declarations(ComputedStyle& style, const css::SpecifiedValues& specified,
                                 const ApplyInputs& inputs, ApplyStepMask steps, bool fixups) {
  using namespace apply_steps;
  // Each step may read what the earlier ones wrote: the order is part of the result.
  VarBudget local;
  // The parent is dereferenced without a test, so inputs.parent must be set. The local budget
  // serves only when the caller gives none, and it is then shared by the steps of this call.
  Ctx c{style, specified, inputs, *inputs.parent, inputs.budget ? *inputs.budget : local};
  if (!fixups) {
    // Only the steps whose bits are set, in their order.
    static constexpr void (*kSteps[])(Ctx&) = {
        step_fonts_size, step_color, step_background, step_font_family_weight, step_text_transform,
        step_transforms, step_decoration, step_content, step_breaking_lists, step_spacing_breaks, step_direction,
        step_box, step_text_align, step_borders, step_outline_tables_radius, step_box_shadow, step_filters,
        step_layout, step_custom_and_close};
    // Checks the length of the table only. Its order must also match the ApplyStep enum, because
    // the bit number is used as the index.
    static_assert(std::size(kSteps) == kStepCustomAndClose + 1);
    // Bits above the last step are masked off, as kAllApplySteps sets all 32 and the table has 19
    // entries. Each round runs the lowest set bit and clears it, so a mask of binary 1001 runs
    // step 0, then step 3.
    for (ApplyStepMask m = steps & ((step_bit(kStepCustomAndClose) << 1) - 1); m; m &= m - 1)
      kSteps[__builtin_ctz(m)](c);
    if (!(steps & step_bit(kStepCustomAndClose))) close_block(c);
    return;
  }
  auto run = [&](ApplyStep step, void (*body)(Ctx&)) {
    if (steps & step_bit(step)) body(c);
  };
  run(kStepFontsSize, step_fonts_size);                    // 1
  // Without the colour step the followers are still refreshed at this point, so the steps after it
  // find them up to date.
  if (steps & step_bit(kStepColor)) step_color(c);         // 2
  else if (fixups) refresh_followers(style);
  run(kStepBackground, step_background);                   // 3
  run(kStepFontFamilyWeight, step_font_family_weight);     // 4
  run(kStepTextTransform, step_text_transform);
  if (steps & step_bit(kStepTransforms)) step_transforms(c);  // 5
  else if (fixups && !transforms_empty(style)) rebuild_effective_transform(style);
  run(kStepDecoration, step_decoration);                   // 6
  run(kStepContent, step_content);                         // 7
  run(kStepBreakingLists, step_breaking_lists);            // 8
  run(kStepSpacingBreaks, step_spacing_breaks);            // 9
  run(kStepDirection, step_direction);                     // 10
  run(kStepBox, step_box);                                 // 11
  // The followers are refreshed a second time here, which catches fields that the steps since the
  // colour step have marked as following it.
  if (steps & step_bit(kStepTextAlign)) step_text_align(c);  // 12
  else if (fixups) refresh_followers(style);
  run(kStepBorders, step_borders);                         // 13
  run(kStepOutlineTablesRadius, step_outline_tables_radius);  // 14
  run(kStepBoxShadow, step_box_shadow);                    // 15
  run(kStepFilters, step_filters);                         // 16
  run(kStepLayout, step_layout);                           // 17
  // One of the two closings runs, not both: step_custom_and_close ends with the orphans, widows
  // and font size fix-ups itself.
  if (steps & step_bit(kStepCustomAndClose)) step_custom_and_close(c);
  else close_block(c);
}

}  // namespace miraloten::style
