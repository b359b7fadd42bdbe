// Applying one declaration block to a style, in the fixed order of its
// seventeen steps (fonts first, so that em-based spacing and filters see the
// element's own size; colour before the fields that follow it; direction
// and writing mode before the logical sides; physical longhands before the
// logical ones, so a logical declaration wins within one block whatever
// the order written), and the routines the steps share.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "core/pt.h"
#include "css/properties/specified_values.h"
#include "css/syntax/element_info.h"
#include "style/computed/computed_style.h"
#include "style/computed/custom_properties.h"

namespace miraloten::style {

struct ApplyInputs {
  const Registrations* registrations = nullptr;
  const ComputedStyle* parent = nullptr;
  Pt parent_font_size = Pt::from_points(12);
  css::LineHeight parent_line_height;
  Pt root_font_size = Pt::from_points(12);
  const css::ElementInfo* element = nullptr;  // attr() reads its attributes
  Pt viewport_width, viewport_height;
  css::DisplayValue ua_display = css::DisplayValue::Inline;
  VarBudget* budget = nullptr;  // a fresh budget per call when none
  // What the cascade already knows of one block's custom properties: whether
  // storing them leaves maps of the stamp as they are (checked by identity,
  // without registrations only).
  const css::CustomProperties* custom_known = nullptr;
  uint64_t custom_known_stamp = 0;
  bool custom_known_holds = false;
  // The steps a block's var() shorthands still run once substituted: those
  // writing only slots later blocks overwrite are left out (set per kept
  // block by the cascade).
  uint32_t var_steps = ~uint32_t(0);
  // The block being applied when it stays as it is at its address for as
  // long as `lasting_serial` names a live owner (a style context's rule
  // blocks, named by the context's serial): what its pending sides and
  // var() shorthands found is then told by that identity, without
  // comparing their texts again.
  const css::SpecifiedValues* lasting_block = nullptr;
  uint64_t lasting_serial = 0;
};

// The steps of apply_cascaded_declarations that a block has anything for,
// one bit per step: a step whose bit is clear reads no slot the block sets
// and is skipped (the colour followers, the effective transform and the
// closing fix-ups, which read the style alone, run for every block). Made
// once per rule block when the style context is built; kAllApplySteps runs
// every step.
using ApplyStepMask = uint32_t;
inline constexpr ApplyStepMask kAllApplySteps = ~ApplyStepMask(0);
// The steps in their order, as bits of an ApplyStepMask.
enum ApplyStep : uint32_t {
  kStepFontsSize, kStepColor, kStepBackground, kStepFontFamilyWeight, kStepTextTransform, kStepTransforms,
  kStepDecoration, kStepContent, kStepBreakingLists, kStepSpacingBreaks, kStepDirection, kStepBox, kStepTextAlign,
  kStepBorders, kStepOutlineTablesRadius, kStepBoxShadow, kStepFilters, kStepLayout, kStepCustomAndClose,
};
constexpr ApplyStepMask step_bit(ApplyStep step) { return ApplyStepMask(1) << step; }
ApplyStepMask apply_step_mask(const css::SpecifiedValues& block);

// Whether applying the block may read the element itself (attr() in
// `content`): styles built from such blocks depend on more than the parent
// style and the blocks.
bool block_reads_element(const css::SpecifiedValues& block);

// Every block ends with the colour followers refreshed and the effective
// transform rebuilt. No step reads either of them, so a run of blocks may
// leave them to one call of finish_block_run after its last block
// (`each_block_fixups` false): the style ends the same. finish_block_run
// also makes the closing fix-ups of every block (orphans, widows, a
// negative font size), which are the same made once or again.
void apply_cascaded_declarations(ComputedStyle& style, const css::SpecifiedValues& specified,
                                 const ApplyInputs& inputs, ApplyStepMask steps = kAllApplySteps,
                                 bool each_block_fixups = true);
void finish_block_run(ComputedStyle& style, Pt root_font_size);

// The `all` reset: the style becomes a copy of the template, keeping its
// custom properties, direction, root font size and root line height.
void reset_style_for_all(ComputedStyle& style, const ComputedStyle& template_style);

// One physical side's border colour (side 0 left, 1 top, 2 right, 3 bottom):
// the colour and its alpha, marked present. Returns the stored alpha.
float apply_border_side_color(ComputedStyle& style, int side, const css::LineColor& specified,
                              const ComputedStyle& parent);
// A side's pending colour text (side numbered as above).
void set_pending_border_side_color(ComputedStyle& style, int side, PendingText text);
PendingText& pending_border_side_color(ComputedStyle& style, int side);

// background-position-x (axis 0) or -y (axis 1) over the position layers.
void apply_background_position_axis(std::vector<css::LayerPosition>& positions,
                                    std::span<const css::PositionAxis> values, int axis);

// The physical sides (0 left .. 3 bottom) that a border side id 0..8 names.
std::vector<int> border_side_group_sides(uint8_t side_id, uint8_t writing_mode, uint8_t direction);

// A pending side text resolved against the custom properties, scaled by its
// multiplier; Inherit takes the parent's side, Initial 0 pt. Nothing is
// written when it does not resolve.
void resolve_pending_side(std::array<css::LengthValue, 4>& group, int side, const css::PendingVarLength& pending,
                          const std::array<css::LengthValue, 4>& parent_group, const ComputedStyle& style,
                          VarBudget& budget);

// The colour of the fields that follow `color`.
void refresh_color_followers(ComputedStyle& style);
// Gives every drop-shadow of the filters that follows the current colour
// the style's `color`, and notes on the style whether any follows it.
void recolor_drop_shadows(ComputedStyle& style);
// Rebuilds `transform` from translate, rotate, scale and the transform list.
void rebuild_effective_transform(ComputedStyle& style);

}  // namespace miraloten::style
