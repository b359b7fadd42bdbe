// The 322 supported property names and their handlers, grouped as the
// families that own them. A family plugs in by replacing `not_yet_available`
// in its rows with its handler (declared in css/property_handlers.h).
#include "css/property_dispatch.h"

namespace miraloten::css {

namespace {

constexpr PropertyRow kRows[] = {
    // Box model, sizing and tables
    {"display", not_yet_available},  // colour and image family: parse_display
    {"position", parse_position_property},
    {"float", parse_float},
    {"clear", parse_clear},
    {"z-index", parse_z_index},
    {"visibility", parse_visibility},
    {"overflow", handle_overflow},
    {"overflow-x", handle_overflow_axis},
    {"overflow-y", handle_overflow_axis},
    {"overflow-inline", handle_overflow_axis},
    {"overflow-block", handle_overflow_axis},
    {"caption-side", handle_caption_side},
    {"width", parse_size_property},
    {"height", parse_size_property},
    {"min-width", parse_size_property},
    {"min-height", parse_size_property},
    {"max-width", parse_size_property},
    {"max-height", parse_size_property},
    {"block-size", parse_size_property},
    {"inline-size", parse_size_property},
    {"min-block-size", parse_size_property},
    {"min-inline-size", parse_size_property},
    {"max-block-size", parse_size_property},
    {"max-inline-size", parse_size_property},
    {"aspect-ratio", handle_aspect_ratio},
    {"margin", handle_box_side},
    {"margin-top", handle_box_side},
    {"margin-right", handle_box_side},
    {"margin-bottom", handle_box_side},
    {"margin-left", handle_box_side},
    {"margin-inline", handle_box_side},
    {"margin-block", handle_box_side},
    {"margin-inline-start", handle_box_side},
    {"margin-inline-end", handle_box_side},
    {"margin-block-start", handle_box_side},
    {"margin-block-end", handle_box_side},
    {"padding", handle_box_side},
    {"padding-top", handle_box_side},
    {"padding-right", handle_box_side},
    {"padding-bottom", handle_box_side},
    {"padding-left", handle_box_side},
    {"padding-inline", handle_box_side},
    {"padding-block", handle_box_side},
    {"padding-inline-start", handle_box_side},
    {"padding-inline-end", handle_box_side},
    {"padding-block-start", handle_box_side},
    {"padding-block-end", handle_box_side},
    {"inset", handle_box_side},
    {"top", handle_box_side},
    {"right", handle_box_side},
    {"bottom", handle_box_side},
    {"left", handle_box_side},
    {"inset-inline", handle_box_side},
    {"inset-block", handle_box_side},
    {"inset-inline-start", handle_box_side},
    {"inset-inline-end", handle_box_side},
    {"inset-block-start", handle_box_side},
    {"inset-block-end", handle_box_side},
    {"gap", parse_gap},
    {"grid-gap", parse_gap},
    {"row-gap", parse_gap},
    {"grid-row-gap", parse_gap},
    {"column-gap", parse_gap},
    {"grid-column-gap", parse_gap},
    {"box-sizing", handle_box_sizing},
    {"box-decoration-break", handle_box_decoration_break},
    {"-webkit-box-decoration-break", handle_box_decoration_break},
    {"scrollbar-gutter", handle_scrollbar_gutter},
    {"overflow-clip-margin", handle_overflow_clip_margin},
    {"border-collapse", handle_border_collapse},
    {"empty-cells", handle_empty_cells},
    {"table-layout", handle_table_layout},
    {"border-spacing", not_yet_available},  // text and effects family
    // Borders, outline, radii and shadows
    {"border", parse_border_property},
    {"border-width", parse_border_property},
    {"border-style", parse_border_property},
    {"border-color", parse_border_property},
    {"border-top", parse_border_property},
    {"border-right", parse_border_property},
    {"border-bottom", parse_border_property},
    {"border-left", parse_border_property},
    {"border-block", parse_border_property},
    {"border-inline", parse_border_property},
    {"border-block-start", parse_border_property},
    {"border-block-end", parse_border_property},
    {"border-inline-start", parse_border_property},
    {"border-inline-end", parse_border_property},
    {"border-top-width", parse_border_property},
    {"border-top-style", parse_border_property},
    {"border-top-color", parse_border_property},
    {"border-right-width", parse_border_property},
    {"border-right-style", parse_border_property},
    {"border-right-color", parse_border_property},
    {"border-bottom-width", parse_border_property},
    {"border-bottom-style", parse_border_property},
    {"border-bottom-color", parse_border_property},
    {"border-left-width", parse_border_property},
    {"border-left-style", parse_border_property},
    {"border-left-color", parse_border_property},
    {"border-block-width", parse_border_property},
    {"border-block-style", parse_border_property},
    {"border-block-color", parse_border_property},
    {"border-inline-width", parse_border_property},
    {"border-inline-style", parse_border_property},
    {"border-inline-color", parse_border_property},
    {"border-block-start-width", parse_border_property},
    {"border-block-start-style", parse_border_property},
    {"border-block-start-color", parse_border_property},
    {"border-block-end-width", parse_border_property},
    {"border-block-end-style", parse_border_property},
    {"border-block-end-color", parse_border_property},
    {"border-inline-start-width", parse_border_property},
    {"border-inline-start-style", parse_border_property},
    {"border-inline-start-color", parse_border_property},
    {"border-inline-end-width", parse_border_property},
    {"border-inline-end-style", parse_border_property},
    {"border-inline-end-color", parse_border_property},
    {"border-top-left-radius", parse_border_corner_radius},
    {"border-top-right-radius", parse_border_corner_radius},
    {"border-bottom-right-radius", parse_border_corner_radius},
    {"border-bottom-left-radius", parse_border_corner_radius},
    {"border-start-start-radius", parse_border_corner_radius},
    {"border-start-end-radius", parse_border_corner_radius},
    {"border-end-start-radius", parse_border_corner_radius},
    {"border-end-end-radius", parse_border_corner_radius},
    {"border-radius", handle_border_radius},
    {"outline", parse_outline_property},
    {"outline-width", parse_outline_property},
    {"outline-style", parse_outline_property},
    {"outline-color", parse_outline_property},
    {"outline-offset", parse_outline_property},
    {"column-rule", parse_column_rule_property},
    {"column-rule-width", parse_column_rule_property},
    {"column-rule-style", parse_column_rule_property},
    {"column-rule-color", parse_column_rule_property},
    {"box-shadow", handle_box_shadow},
    // Flex, grid, alignment, columns and containers
    {"flex", parse_flex_shorthand},
    {"flex-grow", handle_flex_factor},
    {"flex-shrink", handle_flex_factor},
    {"flex-basis", parse_flex_basis},
    {"flex-flow", handle_flex_flow},
    {"flex-direction", handle_flex_direction},
    {"flex-wrap", handle_flex_wrap},
    {"order", handle_order},
    {"-webkit-box-ordinal-group", handle_order},
    {"grid", parse_grid_shorthand},
    {"grid-template", parse_grid_template_shorthand},
    {"grid-template-rows", handle_grid_template_axis},
    {"grid-template-columns", handle_grid_template_axis},
    {"grid-template-areas", handle_grid_template_areas},
    {"grid-auto-rows", handle_grid_auto_tracks},
    {"grid-auto-columns", handle_grid_auto_tracks},
    {"grid-auto-flow", handle_grid_auto_flow},
    {"grid-row", handle_grid_placement},
    {"grid-column", handle_grid_placement},
    {"grid-row-start", handle_grid_placement},
    {"grid-row-end", handle_grid_placement},
    {"grid-column-start", handle_grid_placement},
    {"grid-column-end", handle_grid_placement},
    {"grid-area", handle_grid_placement},
    {"justify-content", handle_justify_content},
    {"align-content", handle_align_content},
    {"justify-items", handle_align_items},
    {"align-items", handle_align_items},
    {"justify-self", handle_align_self},
    {"align-self", handle_align_self},
    {"place-content", handle_place_content},
    {"place-items", handle_place_items},
    {"place-self", handle_place_self},
    {"columns", parse_columns},
    {"column-width", handle_column_width},
    {"column-count", handle_column_count},
    {"column-fill", handle_column_fill},
    {"column-span", handle_column_span},
    {"container", parse_container_shorthand},
    {"container-type", handle_container_type},
    {"container-name", handle_container_name},
    // Fragmentation, generated content, lists and pages
    {"break-before", handle_break_before},
    {"page-break-before", handle_break_before},
    {"break-after", handle_break_after},
    {"page-break-after", handle_break_after},
    {"break-inside", handle_break_inside},
    {"page-break-inside", handle_break_inside},
    {"orphans", parse_orphans_widows},
    {"widows", parse_orphans_widows},
    {"footnote-display", parse_footnote_display},
    {"footnote-policy", parse_footnote_policy},
    {"string-set", parse_string_set},
    {"content", handle_content},
    {"quotes", handle_quotes},
    {"counter-increment", parse_counter_list},
    {"counter-reset", parse_counter_list},
    {"counter-set", parse_counter_list},
    {"list-style", parse_list_style_shorthand},
    {"list-style-type", parse_list_style_type_property},
    {"list-style-position", parse_list_style_position},
    {"list-style-image", parse_list_style_image},
    {"page", handle_page},
    {"line-clamp", handle_line_clamp},
    {"-webkit-line-clamp", handle_line_clamp},
    // Colour, backgrounds, masks and images
    {"color", not_yet_available},  // colour and image family: parse_color_property
    {"background", not_yet_available},  // colour and image family: the background step
    {"background-color", not_yet_available},  // colour and image family: parse_background_color
    {"background-image", not_yet_available},  // colour and image family: parse_background_image_property
    {"background-position", not_yet_available},  // colour and image family: parse_background_position_property
    {"background-position-x", not_yet_available},  // text and effects family
    {"background-position-y", not_yet_available},  // text and effects family
    {"background-size", not_yet_available},  // colour and image family: parse_background_size_property
    {"background-repeat", not_yet_available},  // colour and image family: parse_background_repeat_property
    {"background-origin", not_yet_available},  // colour and image family: parse_background_origin_property
    {"background-clip", not_yet_available},  // colour and image family: parse_background_clip_property
    {"background-attachment", not_yet_available},  // colour and image family: parse_background_attachment_list
    {"background-blend-mode", not_yet_available},  // colour and image family: parse_background_blend_mode_list
    {"mask", not_yet_available},  // colour and image family: parse_mask_shorthand
    {"-webkit-mask", not_yet_available},  // colour and image family: parse_mask_shorthand
    {"mask-image", not_yet_available},  // colour and image family: parse_mask_image_value
    {"-webkit-mask-image", not_yet_available},  // colour and image family: parse_mask_image_value
    {"mask-mode", not_yet_available},  // colour and image family: parse_mask_mode_value
    {"mask-repeat", not_yet_available},  // colour and image family: parse_mask_repeat_value
    {"-webkit-mask-repeat", not_yet_available},  // colour and image family: parse_mask_repeat_value
    {"mask-position", not_yet_available},  // colour and image family: parse_mask_position_value
    {"-webkit-mask-position", not_yet_available},  // colour and image family: parse_mask_position_value
    {"mask-size", not_yet_available},  // colour and image family: parse_mask_size_value
    {"-webkit-mask-size", not_yet_available},  // colour and image family: parse_mask_size_value
    {"mask-origin", not_yet_available},  // colour and image family: parse_mask_origin_value
    {"-webkit-mask-origin", not_yet_available},  // colour and image family: parse_mask_origin_value
    {"mask-clip", not_yet_available},  // colour and image family: parse_mask_clip_value
    {"-webkit-mask-clip", not_yet_available},  // colour and image family: parse_mask_clip_value
    {"mask-composite", not_yet_available},  // colour and image family: parse_mask_composite_list
    {"-webkit-mask-composite", not_yet_available},  // colour and image family: parse_mask_composite_list
    {"mask-border", not_yet_available},  // colour and image family: parse_mask_border_shorthand
    {"mask-border-source", not_yet_available},  // colour and image family: parse_mask_border_source
    {"mask-border-slice", not_yet_available},  // colour and image family: parse_mask_border_slice
    {"mask-border-width", not_yet_available},  // colour and image family: parse_border_image_width
    {"mask-border-outset", not_yet_available},  // colour and image family: parse_border_image_outset
    {"mask-border-repeat", not_yet_available},  // colour and image family: parse_border_image_repeat
    {"border-image", not_yet_available},  // colour and image family: parse_border_image_shorthand
    {"border-image-source", not_yet_available},  // colour and image family: parse_border_image_source
    {"border-image-slice", not_yet_available},  // colour and image family: parse_border_image_slice_property
    {"border-image-width", not_yet_available},  // colour and image family: parse_border_image_width
    {"border-image-outset", not_yet_available},  // colour and image family: parse_border_image_outset
    {"border-image-repeat", not_yet_available},  // colour and image family: parse_border_image_repeat
    {"object-fit", not_yet_available},  // colour and image family: parse_object_fit_value
    {"object-position", not_yet_available},  // colour and image family: parse_object_position_value
    {"image-rendering", not_yet_available},  // colour and image family: parse_image_rendering
    // Text and fonts
    {"font", not_yet_available},  // text and effects family
    {"font-family", not_yet_available},  // text and effects family
    {"font-size", not_yet_available},  // text and effects family
    {"font-weight", not_yet_available},  // text and effects family
    {"font-style", not_yet_available},  // text and effects family
    {"font-stretch", not_yet_available},  // text and effects family
    {"font-variant", not_yet_available},  // text and effects family
    {"font-variant-caps", not_yet_available},  // text and effects family
    {"font-variant-ligatures", not_yet_available},  // text and effects family
    {"font-kerning", not_yet_available},  // text and effects family
    {"font-feature-settings", not_yet_available},  // text and effects family
    {"font-size-adjust", not_yet_available},  // text and effects family
    {"font-synthesis", not_yet_available},  // text and effects family
    {"font-synthesis-weight", not_yet_available},  // text and effects family
    {"font-synthesis-style", not_yet_available},  // text and effects family
    {"font-synthesis-small-caps", not_yet_available},  // text and effects family
    {"font-synthesis-position", not_yet_available},  // text and effects family
    {"line-height", not_yet_available},  // text and effects family
    {"letter-spacing", not_yet_available},  // text and effects family
    {"word-spacing", not_yet_available},  // text and effects family
    {"white-space", not_yet_available},  // text and effects family
    {"white-space-collapse", not_yet_available},  // text and effects family
    {"text-wrap", not_yet_available},  // text and effects family
    {"text-wrap-mode", not_yet_available},  // text and effects family
    {"text-wrap-style", not_yet_available},  // text and effects family
    {"text-align", not_yet_available},  // text and effects family
    {"text-align-last", not_yet_available},  // text and effects family
    {"text-justify", not_yet_available},  // text and effects family
    {"text-indent", not_yet_available},  // text and effects family
    {"text-transform", not_yet_available},  // text and effects family
    {"text-shadow", not_yet_available},  // text and effects family
    {"text-decoration", not_yet_available},  // text and effects family
    {"text-decoration-line", parse_text_decoration_line},
    {"text-decoration-color", not_yet_available},  // text and effects family
    {"text-decoration-style", not_yet_available},  // text and effects family
    {"text-decoration-thickness", not_yet_available},  // text and effects family
    {"text-decoration-skip-ink", not_yet_available},  // text and effects family
    {"text-underline-offset", not_yet_available},  // text and effects family
    {"text-underline-position", not_yet_available},  // text and effects family
    {"text-emphasis", not_yet_available},  // text and effects family
    {"text-emphasis-style", not_yet_available},  // text and effects family
    {"text-emphasis-color", not_yet_available},  // text and effects family
    {"text-emphasis-position", not_yet_available},  // text and effects family
    {"text-orientation", not_yet_available},  // text and effects family
    {"text-overflow", handle_text_overflow},
    {"writing-mode", not_yet_available},  // text and effects family
    {"direction", not_yet_available},  // text and effects family
    {"unicode-bidi", not_yet_available},  // text and effects family
    {"vertical-align", not_yet_available},  // text and effects family
    {"word-break", not_yet_available},  // text and effects family
    {"overflow-wrap", not_yet_available},  // text and effects family
    {"word-wrap", not_yet_available},  // text and effects family
    {"line-break", not_yet_available},  // text and effects family
    {"hyphens", not_yet_available},  // text and effects family
    {"-webkit-hyphens", not_yet_available},  // text and effects family
    {"hyphenate-character", not_yet_available},  // text and effects family
    {"-webkit-hyphenate-character", not_yet_available},  // text and effects family
    {"tab-size", not_yet_available},  // text and effects family
    {"initial-letter", not_yet_available},  // text and effects family
    // Effects, transforms and shapes
    {"transform", not_yet_available},  // text and effects family
    {"translate", not_yet_available},  // text and effects family
    {"rotate", not_yet_available},  // text and effects family
    {"scale", not_yet_available},  // text and effects family
    {"transform-origin", not_yet_available},  // text and effects family
    {"transform-style", not_yet_available},  // text and effects family
    {"transform-box", not_yet_available},  // colour and image family: parse_transform_box
    {"perspective", not_yet_available},  // text and effects family
    {"perspective-origin", not_yet_available},  // text and effects family
    {"filter", not_yet_available},  // text and effects family
    {"backdrop-filter", not_yet_available},  // text and effects family
    {"opacity", not_yet_available},  // text and effects family
    {"mix-blend-mode", not_yet_available},  // text and effects family
    {"isolation", not_yet_available},  // text and effects family
    {"will-change", not_yet_available},  // text and effects family
    {"clip", not_yet_available},  // text and effects family
    {"clip-path", not_yet_available},  // text and effects family
    // The whole record
    {"all", handle_all},
};

static_assert(std::size(kRows) == kSupportedPropertyCount);

}  // namespace

std::span<const PropertyRow> supported_properties() { return kRows; }

}  // namespace miraloten::css
