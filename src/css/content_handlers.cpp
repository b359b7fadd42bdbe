/*
 * Defines the handlers for page breaks, footnotes, generated content, counters, lists and text
 * decoration lines, all with one signature. Each returns false whatever the two texts hold and
 * stores nothing in the SpecifiedValues. They are independent of each other and keep no state.
 */
#include "css/property_handlers.h"

namespace miraloten::css {

// A false result here comes with no partial change: the caller's values are the same before and
// after the call.
bool handle_break_before(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_break_after(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_break_inside(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool parse_orphans_widows(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool parse_footnote_display(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool parse_footnote_policy(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool parse_string_set(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_content(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool handle_quotes(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool parse_counter_list(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool parse_list_style_shorthand(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool parse_list_style_type_property(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool parse_list_style_position(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool parse_list_style_image(SpecifiedValues&, std::string_view, std::string_view) { return false; }
bool parse_text_decoration_line(SpecifiedValues&, std::string_view, std::string_view) { return false; }

}  // namespace miraloten::css
