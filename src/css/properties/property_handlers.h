// The property handlers that the dispatcher's name table (property_table.cpp)
// points at. Every handler has one shape:
//
//   bool handler(SpecifiedValues& record, std::string_view name, std::string_view value);
//
// `name` is the property name in lower case (the table's own text), so one
// handler can serve a family of names; `value` is the declaration's value
// after the viewport-unit rewrite, neither trimmed nor folded. A handler
// answers whether the declaration was accepted and leaves the record as it
// was when it refuses.
//
// Handlers that parse and store a property themselves carry the name that
// the property's definition gives them (parse_border_property, ...); the
// dispatcher's own steps for "store", "always" and "inline" rows are named
// handle_<property>. A family that is not built yet is routed to
// `not_yet_available`, which refuses every value.
#pragma once

#include <string_view>

#include "css/properties/specified_values.h"
#include "css/syntax/text.h"

namespace miraloten::css {

using PropertyHandler = bool (*)(SpecifiedValues& record, std::string_view name, std::string_view value);

// Refuses the declaration and changes nothing.
bool not_yet_available(SpecifiedValues& record, std::string_view name, std::string_view value);

// True when the value, trimmed of Unicode white space, is "revert-layer" in
// any letter case. Inline: most handlers ask first, and trimming only
// shortens, so a value under twelve bytes is answered without a call.
inline bool is_revert_layer(std::string_view value) {
  return value.size() >= 12 && ascii_eq_ignore_case(trim_unicode_whitespace(value), "revert-layer");
}

// The common step of the store rows: a value read is written into its slot of
// the family (allocated then) and the declaration accepted; nothing refuses.
template <class Family, class T, class Slot>
bool store(Lazy<Family>& family, Slot Family::*slot, std::optional<T> v) {
  if (!v) return false;
  family.edit().*slot = std::move(*v);
  return true;
}

// --- The whole record ---
bool handle_all(SpecifiedValues& record, std::string_view name, std::string_view value);

// --- Box model (box_handlers.cpp) ---
bool parse_position_property(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_float(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_clear(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_z_index(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_visibility(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_overflow(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_overflow_axis(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_caption_side(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_size_property(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_aspect_ratio(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_box_side(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_gap(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_box_sizing(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_box_decoration_break(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_scrollbar_gutter(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_overflow_clip_margin(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_border_collapse(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_empty_cells(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_table_layout(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_text_overflow(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_page(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_line_clamp(SpecifiedValues& record, std::string_view name, std::string_view value);

// Writes one logical margin or padding side (LogicalSide code 1, 2, 4 or 5:
// inline-start, inline-end, block-start, block-end), clearing its mark.
enum LogicalSide : uint8_t {
  kLogicalInlineBoth = 0,
  kLogicalInlineStart = 1,
  kLogicalInlineEnd = 2,
  kLogicalBlockBoth = 3,
  kLogicalBlockStart = 4,
  kLogicalBlockEnd = 5,
};
void store_logical_box_side(SpecifiedValues& record, bool is_margin, uint8_t side, const LogicalSideValue& value);
void store_logical_inline_lengths(SpecifiedValues& record, bool is_margin, const LengthValue* start,
                                  const LengthValue* end);
void store_logical_block_lengths(SpecifiedValues& record, bool is_margin, const LengthValue* start,
                                 const LengthValue* end);
void store_logical_inline_texts(SpecifiedValues& record, bool is_margin, const PendingVarLength* start,
                                const PendingVarLength* end);
void store_logical_block_texts(SpecifiedValues& record, bool is_margin, const PendingVarLength* start,
                               const PendingVarLength* end);

// --- Borders, outline, radii, shadows (border_handlers.cpp) ---
bool parse_border_property(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_border_corner_radius(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_border_radius(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_outline_property(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_column_rule_property(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_box_shadow(SpecifiedValues& record, std::string_view name, std::string_view value);
// The shadow list into its slots (first shadow copied), mark cleared.
void store_box_shadow_list(SpecifiedValues& record, std::vector<BoxShadow> list);
// Both shadow slots empty, mark set.
void reset_box_shadow(SpecifiedValues& record);

// --- Flex, grid, alignment, columns, containers (layout_handlers.cpp) ---
bool parse_flex_shorthand(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_flex_factor(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_flex_basis(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_flex_flow(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_flex_direction(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_flex_wrap(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_order(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_grid_shorthand(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_grid_template_shorthand(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_grid_template_axis(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_grid_template_areas(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_grid_auto_tracks(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_grid_auto_flow(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_grid_placement(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_justify_content(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_align_content(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_align_items(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_align_self(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_place_content(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_place_items(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_place_self(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_columns(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_column_width(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_column_count(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_column_fill(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_column_span(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_container_shorthand(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_container_type(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_container_name(SpecifiedValues& record, std::string_view name, std::string_view value);

// --- Fragmentation, generated content, lists (content_handlers.cpp) ---
bool handle_break_before(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_break_after(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_break_inside(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_orphans_widows(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_footnote_display(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_footnote_policy(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_string_set(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_content(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_quotes(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_counter_list(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_list_style_shorthand(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_list_style_type_property(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_list_style_position(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_list_style_image(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_text_decoration_line(SpecifiedValues& record, std::string_view name, std::string_view value);

// --- Fonts and tab-size (font_handlers.cpp) ---
bool parse_font_shorthand(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_font_family_property(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_font_size_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_line_height_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_font_size_adjust(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_font_weight_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_font_style_property(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_font_stretch_property(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_font_kerning_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_font_variant_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_font_variant_caps(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_font_variant_ligatures(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_font_feature_settings(SpecifiedValues& record, std::string_view name, std::string_view value);
// The four synthesis codes into their slots, each longhand's mark set for
// its revert-layer code and cleared otherwise.
bool handle_font_synthesis(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_tab_size(SpecifiedValues& record, std::string_view name, std::string_view value);

// --- Text (text_handlers.cpp) ---
bool parse_white_space_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_white_space_collapse_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_text_wrap_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_text_wrap_mode_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_text_wrap_style_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_word_break_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_line_break_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_overflow_wrap_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_hyphens_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_hyphenate_character_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_text_align_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_text_align_last(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_text_justify_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_text_transform(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_text_indent(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_letter_word_spacing(SpecifiedValues& record, std::string_view name, std::string_view value);
// A refused value also empties the slot.
bool parse_initial_letter_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_direction_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_unicode_bidi_value(SpecifiedValues& record, std::string_view name, std::string_view value);
// Always accepted; an unknown value changes nothing.
bool parse_writing_mode_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_text_orientation_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_vertical_align_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_text_decoration_shorthand(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_text_decoration_color_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_text_decoration_style_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_text_decoration_thickness_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_text_decoration_skip_ink_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_text_underline_offset_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_text_underline_position_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_text_emphasis_shorthand(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_text_emphasis_style_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_text_emphasis_color_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_text_emphasis_position_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_text_shadow_list(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_border_spacing(SpecifiedValues& record, std::string_view name, std::string_view value);
// background-position-x and -y: the parts that read replace the axis list;
// always accepted.
bool handle_background_position_axis(SpecifiedValues& record, std::string_view name, std::string_view value);
void parse_background_position_axis_list(std::string_view value, bool x_axis, SpecifiedValues& record);

// --- Transforms, filters, compositing, clipping (effect_handlers.cpp) ---
bool parse_transform_property(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_transform_origin_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_perspective_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_perspective_origin_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_transform_style_value(SpecifiedValues& record, std::string_view name, std::string_view value);
// filter and backdrop-filter: always accepted; a value that does not read
// changes nothing.
bool handle_filter(SpecifiedValues& record, std::string_view name, std::string_view value);
void parse_filter_property(SpecifiedValues& record, std::string_view value);
void parse_backdrop_filter_property(SpecifiedValues& record, std::string_view value);
// Both filter slots of the property empty, mark set.
void reset_filter_slot(SpecifiedValues& record);
void reset_backdrop_filter_slot(SpecifiedValues& record);
bool handle_opacity(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_opacity_property(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_mix_blend_mode(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_isolation(SpecifiedValues& record, std::string_view name, std::string_view value);
// will-change: always accepted; a value that cannot be used changes nothing.
bool handle_will_change(SpecifiedValues& record, std::string_view name, std::string_view value);
void parse_will_change(SpecifiedValues& record, std::string_view value);
bool handle_clip_path(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_clip(SpecifiedValues& record, std::string_view name, std::string_view value);

// --- Colour, display, backgrounds, masks and images (image_handlers.cpp) ---
bool parse_color_property(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_display(SpecifiedValues& record, std::string_view name, std::string_view value);
// The background step: a CSS-wide keyword resets the group to it; any other
// value resets it to Initial and is read by the shorthand. Always taken.
bool handle_background(SpecifiedValues& record, std::string_view name, std::string_view value);
// Empties the background group (the colour's mark included) and records the
// reset keyword.
void clear_background_slots(SpecifiedValues& record, CssWideKeyword keyword);
void parse_background_shorthand(std::string_view value, SpecifiedValues& record);
// "var(", "currentcolor" or "color-mix(" anywhere, in any letter case.
bool value_needs_late_color(std::string_view value);
bool parse_background_color(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_background_image_property(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_background_position_property(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_background_size_property(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_background_repeat_property(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_background_origin_property(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_background_clip_property(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_background_attachment_list(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_background_blend_mode_list(SpecifiedValues& record, std::string_view name, std::string_view value);
// mask and -webkit-mask: "revert-layer", else the shorthand.
bool handle_mask(SpecifiedValues& record, std::string_view name, std::string_view value);
// Resets every mask list to one initial layer first, even when it refuses.
bool parse_mask_shorthand(std::string_view value, SpecifiedValues& record);
bool parse_mask_image_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_mask_mode_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_mask_repeat_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_mask_position_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_mask_size_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_mask_origin_value(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_mask_clip_value(SpecifiedValues& record, std::string_view name, std::string_view value);
// The -webkit- name adds the Porter-Duff operator names.
bool parse_mask_composite_list(SpecifiedValues& record, std::string_view name, std::string_view value);
// The border-image handlers serve the mask-border names too: the name picks
// the group ("mask-..." the mask-border group).
bool parse_border_image_shorthand(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_mask_border_shorthand(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_border_image_source(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_mask_border_source(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_border_image_slice_property(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_mask_border_slice(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_border_image_width(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_border_image_outset(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_border_image_repeat(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_object_fit(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_object_position(SpecifiedValues& record, std::string_view name, std::string_view value);
bool handle_image_rendering(SpecifiedValues& record, std::string_view name, std::string_view value);
bool parse_transform_box(SpecifiedValues& record, std::string_view name, std::string_view value);

}  // namespace miraloten::css
