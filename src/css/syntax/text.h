// Small byte-level text helpers shared by the CSS scanners: UTF-8 character
// extents, Unicode white space, trimming and ASCII case folding. Every routine
// tolerates malformed UTF-8 (a stray byte counts as one character; only
// well-formed sequences count as white space).
//
// White space and trimming come from core, case folding from markup: CSS
// uses the very same rules as the rest of the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/text_tools.h"
#include "markup/text_utils.h"

namespace miraloten::css {

using core::append_utf8_raw;
using core::is_unicode_white_space;
using core::trim_unicode_whitespace;
using core::trim_unicode_whitespace_end;
using core::white_space_length_before;
using markup::ascii_eq_ignore_case;
using markup::ascii_lower;
using markup::ascii_lowercase;

// Byte length of the white space character at pos (0 for none): ASCII bytes
// judged inline, and core's reader only for a byte that can begin one.
inline size_t white_space_length_at(std::string_view text, size_t pos) {
  if (pos >= text.size()) return 0;
  const unsigned char c = (unsigned char)text[pos];
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r') ? 1 : 0;
  if (!core::may_begin_white_space(c)) return 0;
  return core::white_space_length_at(text, pos);
}

// The five CSS white space characters: tab, line feed, form feed, carriage
// return, space.
inline bool is_css_space(unsigned char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
inline bool is_ascii_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_hex_digit(unsigned char c) { return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// Byte length of the UTF-8 character whose first byte is at pos, clamped to
// the text (at least 1 while pos is inside the text). Judged by the first
// byte alone. Inline: the scanners call it for every byte, mostly ASCII.
size_t utf8_char_len_slow(std::string_view s, size_t pos);
inline size_t utf8_char_len(std::string_view s, size_t pos) {
  if (pos < s.size() && (unsigned char)s[pos] < 0x80) return 1;
  return utf8_char_len_slow(s, pos);
}

bool ascii_starts_with_ignore_case(std::string_view s, std::string_view prefix);

// Equality with a string literal, compared inline (a call of the library's
// memcmp costs more than these few bytes).
template <size_t N>
inline bool is_text(std::string_view s, const char (&literal)[N]) {
  return s.size() == N - 1 && std::memcmp(s.data(), literal, N - 1) == 0;
}

// True when some byte of the text is in 'A'..'Z' (read eight bytes at a time).
bool has_ascii_upper(std::string_view text);

// The text with ASCII letters in lower case: the text itself when it holds
// no capital letter (the common case), else a folded copy kept in `storage`.
inline std::string_view ascii_lowered(std::string_view text, std::string& storage) {
  if (!has_ascii_upper(text)) return text;
  storage = ascii_lowercase(text);
  return storage;
}

// The text trimmed of Unicode white space, with ASCII letters in lower case:
// the form in which property values compare their keywords.
inline std::string trimmed_lower(std::string_view text) { return ascii_lowercase(trim_unicode_whitespace(text)); }

// Offset of the first occurrence of `lower` (already lower case) in `s`
// compared with ASCII letters folded, or npos.
size_t find_ascii_fold(std::string_view s, std::string_view lower);
inline bool contains_ascii_fold(std::string_view s, std::string_view lower) {
  return find_ascii_fold(s, lower) != std::string_view::npos;
}
// "var(" anywhere, in any letter case: the mark of a value kept pending.
// Looked for at each "(", whose three bytes before must fold to "var".
bool contains_var(std::string_view s);

inline uint64_t saturating_inc(uint64_t v) { return v == UINT64_MAX ? v : v + 1; }

}  // namespace miraloten::css
