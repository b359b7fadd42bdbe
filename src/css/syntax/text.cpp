#include "css/syntax/text.h"

namespace miraloten::css {

size_t utf8_char_len_slow(std::string_view s, size_t pos) {
  if (pos >= s.size()) return 0;
  unsigned char c = (unsigned char)s[pos];
  size_t n = c < 0x80 ? 1 : (c >= 0xC0 && c < 0xE0) ? 2 : (c >= 0xE0 && c < 0xF0) ? 3 : (c >= 0xF0 && c < 0xF8) ? 4 : 1;
  return pos + n > s.size() ? s.size() - pos : n;
}

bool ascii_starts_with_ignore_case(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ascii_eq_ignore_case(s.substr(0, prefix.size()), prefix);
}

size_t find_ascii_fold(std::string_view s, std::string_view lower) {
  if (lower.empty()) return 0;
  if (s.size() < lower.size()) return std::string_view::npos;
  const char first = lower[0];
  for (size_t i = 0, last = s.size() - lower.size(); i <= last; ++i) {
    if (ascii_lower(s[i]) != first) continue;
    size_t k = 1;
    while (k < lower.size() && ascii_lower(s[i + k]) == lower[k]) ++k;
    if (k == lower.size()) return i;
  }
  return std::string_view::npos;
}

}  // namespace miraloten::css
