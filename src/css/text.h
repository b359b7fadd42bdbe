// Small byte-level text helpers shared by the CSS scanners: UTF-8 character
// extents, Unicode white space, trimming and ASCII case folding. Every routine
// tolerates malformed UTF-8 (a stray byte counts as one character).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace miraloten::css {

// The five CSS white space characters: tab, line feed, form feed, carriage
// return, space.
inline bool is_css_space(unsigned char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
inline bool is_ascii_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_hex_digit(unsigned char c) { return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// Byte length of the UTF-8 character whose first byte is at pos, clamped to
// the text (at least 1 while pos is inside the text).
size_t utf8_char_len(std::string_view s, size_t pos);

// Length in bytes of the Unicode white space character starting at pos, or 0.
size_t unicode_space_at(std::string_view s, size_t pos);
// Length in bytes of the Unicode white space character ending at end, or 0.
size_t unicode_space_before(std::string_view s, size_t end);
bool is_unicode_space(char32_t c);

std::string_view trim_unicode(std::string_view s);
std::string_view trim_unicode_end(std::string_view s);

std::string ascii_lowercase(std::string_view s);
bool ascii_eq_ignore_case(std::string_view a, std::string_view b);
bool ascii_starts_with_ignore_case(std::string_view s, std::string_view prefix);

void append_utf8(std::string& out, char32_t c);

inline uint64_t saturating_inc(uint64_t v) { return v == UINT64_MAX ? v : v + 1; }

}  // namespace miraloten::css
