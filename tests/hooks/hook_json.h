// JSON text for hook results that pytest reads with json.loads: UTF-8 passes
// through, quotes, backslashes and control characters are escaped.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

inline void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(char(c));
        }
    }
  }
  out.push_back('"');
}

// A malloc'd copy of a result text for Python (freed with mqh_free).
inline char* hook_text_out(const std::string& s, size_t* out_len) {
  char* p = static_cast<char*>(std::malloc(s.size() ? s.size() : 1));
  if (!s.empty()) std::memcpy(p, s.data(), s.size());
  *out_len = s.size();
  return p;
}
