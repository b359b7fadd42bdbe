// JSON text for hook results that pytest reads with json.loads: UTF-8 passes
// through, quotes, backslashes and control characters are escaped (by the
// engine's own escaper).
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "diag/json_string.h"

inline void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  miraloten::diag::append_json_escaped(out, s);
  out.push_back('"');
}

// A malloc'd copy of a result text for Python (freed with mqh_free).
inline char* hook_text_out(const std::string& s, size_t* out_len) {
  char* p = static_cast<char*>(std::malloc(s.size() ? s.size() : 1));
  if (!s.empty()) std::memcpy(p, s.data(), s.size());
  *out_len = s.size();
  return p;
}
