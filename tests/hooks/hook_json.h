// JSON text for hook results that pytest reads with json.loads: UTF-8 passes
// through, quotes, backslashes and control characters are escaped (by the
// engine's own escaper).
#pragma once

#include <string>
#include <string_view>

#include "diag/json_string.h"

inline void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  miraloten::diag::append_json_escaped(out, s);
  out.push_back('"');
}
