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

#include "css/specified_values.h"

namespace miraloten::css {

using PropertyHandler = bool (*)(SpecifiedValues& record, std::string_view name, std::string_view value);

// Refuses the declaration and changes nothing.
bool not_yet_available(SpecifiedValues& record, std::string_view name, std::string_view value);

// True when the value, trimmed of Unicode white space, is "revert-layer" in
// any letter case.
bool is_revert_layer(std::string_view value);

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

}  // namespace miraloten::css
