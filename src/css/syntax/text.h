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

namespace text_detail {

constexpr uint64_t kByteOnes = 0x0101010101010101ull, kByteHighs = 0x8080808080808080ull;

inline uint64_t load_text_word(const char* p, size_t n) {
  uint64_t w = 0;
  std::memcpy(&w, p, n);
  return w;
}

// The high bit of each byte of w in 'A'..'Z'.
inline uint64_t upper_bytes(uint64_t w) {
  const uint64_t low7 = w & ~kByteHighs;
  const uint64_t at_least_a = low7 + kByteOnes * (0x80 - 'A');
  const uint64_t above_z = low7 + kByteOnes * (0x80 - 'Z' - 1);
  return at_least_a & ~above_z & ~w & kByteHighs;
}

// The high bit of each byte of w equal to c; the lowest flagged byte is the
// first such byte (flags above it may be false).
inline uint64_t bytes_equal(uint64_t w, char c) {
  const uint64_t x = w ^ (kByteOnes * uint8_t(c));
  return (x - kByteOnes) & ~x & kByteHighs;
}

bool long_text_has_ascii_upper(std::string_view text);
std::string_view fold_ascii_into(std::string_view text, std::string& storage);

}  // namespace text_detail

// True when some byte of the text is in 'A'..'Z'. Forced inline for the
// short texts of values (two overlapping loads of up to eight bytes): the
// compiler judges it too large to inline by itself. A longer text is read
// eight bytes at a time out of line.
[[gnu::always_inline]] inline bool has_ascii_upper(std::string_view text) {
  using text_detail::load_text_word, text_detail::upper_bytes;
  const char* p = text.data();
  const size_t n = text.size();
  if (n > 16) return text_detail::long_text_has_ascii_upper(text);
  if (n >= 8) return (upper_bytes(load_text_word(p, 8)) | upper_bytes(load_text_word(p + n - 8, 8))) != 0;
  if (n >= 4) return upper_bytes(load_text_word(p, 4) | load_text_word(p + n - 4, 4) << 32) != 0;
  if (n >= 2) return upper_bytes(load_text_word(p, 2) | load_text_word(p + n - 2, 2) << 16) != 0;
  return n == 1 && p[0] >= 'A' && p[0] <= 'Z';
}

// The text with ASCII letters in lower case: the text itself when it holds
// no capital letter (the common case, tested inline), else a folded copy
// kept in `storage`.
[[gnu::always_inline]] inline std::string_view ascii_lowered(std::string_view text, std::string& storage) {
  if (!has_ascii_upper(text)) [[likely]]
    return text;
  return text_detail::fold_ascii_into(text, storage);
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
namespace text_detail {
bool text_has_var_call(std::string_view s);
}  // namespace text_detail

// "var(" anywhere, in any letter case: the mark of a value kept pending.
// Looked for at each "(", whose three bytes before must fold to "var". A
// text of up to sixteen bytes without any "(" (most values: "12px", "auto")
// answers inline from two overlapping loads.
[[gnu::always_inline]] inline bool contains_var(std::string_view s) {
  using text_detail::bytes_equal, text_detail::load_text_word;
  const char* p = s.data();
  const size_t n = s.size();
  if (n < 4) return false;
  if (n <= 16) {
    const uint64_t w = n >= 8 ? load_text_word(p, 8) : load_text_word(p, 4) | load_text_word(p + n - 4, 4) << 32;
    uint64_t paren = bytes_equal(w, '(');
    if (n > 8) paren |= bytes_equal(load_text_word(p + n - 8, 8), '(');
    if (paren == 0) return false;
  }
  return text_detail::text_has_var_call(s);
}

inline uint64_t saturating_inc(uint64_t v) { return v == UINT64_MAX ? v : v + 1; }

}  // namespace miraloten::css
