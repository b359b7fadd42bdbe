/*
 * Stateless byte-level helpers for CSS text: measuring UTF-8 characters, matching ASCII without
 * regard to case, and detecting "var(" calls. The upper-case test and the parenthesis search read
 * eight bytes per load, then cover the remainder without reading past the text.
 */
#include "css/syntax/text.h"

namespace miraloten::css {

size_t utf8_char_len_slow(std::string_view s, size_t pos) {
  if (pos >= s.size()) return 0;
  unsigned char c = (unsigned char)s[pos];
  // A stray continuation byte or one from 0xF8 up counts as one byte, so a scan still advances
  // over malformed text.
  size_t n = c < 0x80 ? 1 : (c >= 0xC0 && c < 0xE0) ? 2 : (c >= 0xE0 && c < 0xF0) ? 3 : (c >= 0xF0 && c < 0xF8) ? 4 : 1;
  // A sequence cut off by the end is clamped: 0xE2 as the last byte gives 1, not 3.
  return pos + n > s.size() ? s.size() - pos : n;
}

bool ascii_starts_with_ignore_case(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ascii_eq_ignore_case(s.substr(0, prefix.size()), prefix);
}

namespace {

using text_detail::bytes_equal;
using text_detail::load_text_word;
using text_detail::upper_bytes;

// The first "(" at or after `from`, or npos: eight bytes at a time, and the
// library's search for long runs.
inline size_t next_open_paren(const char* data, size_t from, size_t size) {
  // Needs from <= size, or the unsigned difference wraps.
  if (size - from > 64) {
    const void* hit = std::memchr(data + from, '(', size - from);
    return hit ? size_t(static_cast<const char*>(hit) - data) : std::string_view::npos;
  }
  size_t i = from;
  for (; i + 8 <= size; i += 8) {
    // The lowest flagged byte is the first "(".
    if (const uint64_t paren = bytes_equal(load_text_word(data + i, 8), '('))
      return i + size_t(__builtin_ctzll(paren) >> 3);
  }
  for (; i < size; ++i)
    if (data[i] == '(') return i;
  return std::string_view::npos;
}

}  // namespace

namespace text_detail {

bool long_text_has_ascii_upper(std::string_view text) {
  const char* p = text.data();
  const size_t n = text.size();
  for (size_t i = 0; i + 8 <= n; i += 8)
    if (upper_bytes(load_text_word(p + i, 8))) return true;
  // The last load overlaps the loop's: for 13 bytes it rereads 5 to 12. This needs at least 8
  // bytes.
  return (n & 7) != 0 && upper_bytes(load_text_word(p + n - 8, 8)) != 0;
}

// The result views `storage`, so it lasts only until that string changes or dies.
std::string_view fold_ascii_into(std::string_view text, std::string& storage) {
  storage = ascii_lowercase(text);
  return storage;
}

}  // namespace text_detail

bool text_detail::text_has_var_call(std::string_view s) {
  const char* data = s.data();
  const size_t size = s.size();
  // Starting at 3 keeps data[p - 3] in range; an earlier "(" has no room for the name.
  for (size_t from = 3; from < size;) {
    const size_t p = next_open_paren(data, from, size);
    if (p == std::string_view::npos) return false;
    if ((data[p - 3] | 0x20) == 'v' && (data[p - 2] | 0x20) == 'a' && (data[p - 1] | 0x20) == 'r') return true;
    from = p + 1;
  }
  return false;
}

// Only `s` is folded, so `lower` must already be lower-case. An empty `lower` is found at 0.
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
