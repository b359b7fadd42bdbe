/*
 * Finds, tests and trims white space in UTF-8 text by byte offsets, and holds the ASCII case and
 * encoding helpers beside it. The two space finders measure a character, decode it to a code point
 * and test that against one table, returning a byte length or 0. The trims loop on that length, so
 * a 0 ends them at ordinary text and at either edge. They return views into the caller's bytes,
 * while lowercasing builds a new string.
 */
#include "css/text.h"

namespace miraloten::css {

size_t utf8_char_len(std::string_view s, size_t pos) {
  if (pos >= s.size()) return 0;
  unsigned char c = (unsigned char)s[pos];
  // A continuation byte or one from 0xF8 up counts as a single byte, so a scan moves forward on
  // bad input too.
  size_t n = c < 0x80 ? 1 : (c >= 0xC0 && c < 0xE0) ? 2 : (c >= 0xE0 && c < 0xF0) ? 3 : (c >= 0xF0 && c < 0xF8) ? 4 : 1;
  return pos + n > s.size() ? s.size() - pos : n;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {
// Decodes a well-formed 2- or 3-byte sequence (the only lengths that hold
// white space beyond ASCII); anything else gives U+FFFF.
char32_t decode_at(std::string_view s, size_t pos, size_t len) {
  unsigned char c0 = (unsigned char)s[pos];
  if (len == 1) return c0 < 0x80 ? c0 : 0xFFFF;
  // A sequence cut off by the end of the text arrives with a shortened length: E3 80 comes as 2,
  // passes this loop, then fails both lead byte tests below.
  for (size_t i = 1; i < len; ++i)
    if (((unsigned char)s[pos + i] & 0xC0) != 0x80) return 0xFFFF;
  if (len == 2 && c0 >= 0xC0 && c0 < 0xE0) return char32_t(c0 & 0x1F) << 6 | (s[pos + 1] & 0x3F);
  if (len == 3 && c0 >= 0xE0 && c0 < 0xF0)
    return char32_t(c0 & 0x0F) << 12 | char32_t(s[pos + 1] & 0x3F) << 6 | (s[pos + 2] & 0x3F);
  return 0xFFFF;
}
}  // namespace

size_t unicode_space_at(std::string_view s, size_t pos) {
  if (pos >= s.size()) return 0;
  size_t len = utf8_char_len(s, pos);
  return is_unicode_space(decode_at(s, pos, len)) ? len : 0;
}

size_t unicode_space_before(std::string_view s, size_t end) {
  if (end == 0 || end > s.size()) return 0;
  unsigned char last = (unsigned char)s[end - 1];
  if (last < 0x80) return is_unicode_space(last) ? 1 : 0;
  for (size_t len = 2; len <= 3 && len <= end; ++len) {
    size_t start = end - len;
    unsigned char c0 = (unsigned char)s[start];
    // A continuation byte cannot start a character, so step one byte further back.
    if ((c0 & 0xC0) == 0x80) continue;
    // The lead must claim exactly the bytes up to end: in C2 A0 80 it claims 2 of 3, so the stray
    // last byte is not white space.
    if (utf8_char_len(s, start) != len) return 0;
    return is_unicode_space(decode_at(s, start, len)) ? len : 0;
  }
  return 0;
}

std::string_view trim_unicode_end(std::string_view s) {
  size_t end = s.size();
  while (size_t n = unicode_space_before(s, end)) end -= n;
  return s.substr(0, end);
}

std::string_view trim_unicode(std::string_view s) {
  size_t start = 0;
  while (size_t n = unicode_space_at(s, start)) start += n;
  return trim_unicode_end(s.substr(start));
}

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_eq_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool ascii_starts_with_ignore_case(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ascii_eq_ignore_case(s.substr(0, prefix.size()), prefix);
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(char(c));
  } else if (c < 0x800) {
    // U+00E9 gives C3 A9: the upper bits 3 join 0xC0 and the low six bits 0x29 join 0x80.
    out.push_back(char(0xC0 | (c >> 6)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(char(0xE0 | (c >> 12)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (c >> 18)));
    out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  }
}

}  // namespace miraloten::css
