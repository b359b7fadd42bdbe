// The one JSON string escaper of the system: every JSON text the engine
// writes (log records, traces, reports) escapes its strings here.
#pragma once

#include <string>
#include <string_view>

namespace miraloten::diag {

// Appends `text` escaped for the inside of a JSON string (no quotes added):
// a backslash and a double quote get a backslash before them; line feed,
// carriage return and tab become \n, \r and \t; the other characters below
// U+0020 become \u00XX; everything else, non-ASCII included, is copied.
void append_json_escaped(std::string& out, std::string_view text);

// The same as a new text.
std::string write_json_string(std::string_view text);

}  // namespace miraloten::diag
