/*
 * Defines the handlers for positioning, sizing, overflow, tables and other box properties, all
 * with the same signature. Each returns false without reading its two texts, so the answer is the
 * same for any input, empty text included. The SpecifiedValues reference is never written through,
 * so the values a caller passes in come back as they were. No handler calls another or keeps
 * state, so their order does not matter.
 */
#include "css/property_handlers.h"

namespace miraloten::css {

// The parameters are unnamed because the bodies do not use them; a body that starts to read one
// has to name it first.
bool parse_position_property(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool parse_float(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool parse_clear(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool parse_z_index(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool parse_visibility(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_overflow(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_overflow_axis(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_caption_side(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool parse_size_property(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_aspect_ratio(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_box_side(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool parse_gap(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_box_sizing(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_box_decoration_break(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_scrollbar_gutter(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_overflow_clip_margin(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_border_collapse(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_empty_cells(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_table_layout(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_text_overflow(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_page(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_line_clamp(SpecifiedValues&, std::string_view, std::string_view) { return false; }

}  // namespace miraloten::css
