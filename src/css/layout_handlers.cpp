/*
 * Answers the flex, grid, alignment, multi-column and container handlers in one way: each returns
 * false and leaves the record as it was. The parameters have no names because neither the record
 * nor the two texts are read. The handlers in border_handlers.cpp also return false without a
 * change when they turn down a value, so the result reads the same to a caller.
 */
#include "css/property_handlers.h"

namespace miraloten::css {

// The three parameters follow the shape of the border handlers: the record to change, then the
// property name, then the value text.
bool parse_flex_shorthand(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_flex_factor(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool parse_flex_basis(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_flex_flow(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_flex_direction(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_flex_wrap(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_order(SpecifiedValues&, std::string_view, std::string_view) { return false; }
// The shorthands answer like their longhands, so a grid shorthand sets no track, area or placement
// either.
bool parse_grid_shorthand(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool parse_grid_template_shorthand(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_grid_template_axis(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_grid_template_areas(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_grid_auto_tracks(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_grid_auto_flow(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_grid_placement(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_justify_content(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_align_content(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_align_items(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_align_self(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_place_content(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_place_items(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_place_self(SpecifiedValues&, std::string_view, std::string_view) { return false; }
// The column rule does not depend on these: parse_column_rule_property writes its width, style and
// colour to the `columns` slots by itself.
bool parse_columns(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_column_width(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_column_count(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_column_fill(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_column_span(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool parse_container_shorthand(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_container_type(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_container_name(SpecifiedValues&, std::string_view, std::string_view) { return false; }

}  // namespace miraloten::css
