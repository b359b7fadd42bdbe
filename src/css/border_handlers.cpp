/*
 * Defines the border, outline, column rule and box shadow handlers, which share one signature;
 * each returns false at once, reads neither text and leaves the SpecifiedValues it is given
 * unchanged.
 */
#include "css/property_handlers.h"

namespace miraloten::css {

bool parse_border_property(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool parse_border_corner_radius(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_border_radius(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool parse_outline_property(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool parse_column_rule_property(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_box_shadow(SpecifiedValues&, std::string_view, std::string_view) { return false; }

}  // namespace miraloten::css
