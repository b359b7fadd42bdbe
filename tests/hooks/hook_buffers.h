// Buffers and error texts handed from the hooks to Python: malloc'd copies
// (freed with mqh_free) and NUL-terminated texts in caller buffers.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/text_tools.h"

inline unsigned char* to_malloc(const std::vector<uint8_t>& v) {
  auto* p = static_cast<unsigned char*>(std::malloc(v.empty() ? 1 : v.size()));
  if (!v.empty()) std::memcpy(p, v.data(), v.size());
  return p;
}

// Copies an error text into a caller buffer of `cap` bytes, NUL-terminated.
inline void put_text(const std::string& s, char* out, size_t cap) {
  if (!cap) return;
  size_t n = s.size() < cap - 1 ? s.size() : cap - 1;
  std::memcpy(out, s.data(), n);
  out[n] = 0;
}

// A malloc'd copy of a text with its length (freed with mqh_free).
inline char* hand_over(const std::string& s, size_t* out_len) {
  char* p = static_cast<char*>(std::malloc(s.size() ? s.size() : 1));
  if (p && !s.empty()) std::memcpy(p, s.data(), s.size());
  *out_len = s.size();
  return p;
}

// Bytes of a hex text, two digits a byte (a trailing odd digit is ignored).
inline std::vector<uint8_t> from_hex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(uint8_t(miraloten::core::hex_digit_value(hex[i]) * 16 + miraloten::core::hex_digit_value(hex[i + 1])));
  return out;
}
