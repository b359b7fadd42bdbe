// Buffers and error texts handed from the hooks to Python: malloc'd copies
// (freed with mqh_free) and NUL-terminated texts in caller buffers.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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
