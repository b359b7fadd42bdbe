// Small text helpers shared by option parsing, the Python boundary and the
// style code: byte comparison of short texts, Unicode white-space trimming,
// ASCII case folding, UTF-8 validation, and the stylesheet tools of the
// boundary (CSS concatenation, link insertion into an HTML head, attribute
// escaping).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace miraloten::core {

// Whether two short texts of the same size hold the same bytes, compared
// eight at a time in place (no library call).
[[gnu::always_inline]] inline bool same_text_bytes(const char* a, const char* b, size_t n) {
  if (n < 8) {
    // The first and last bytes of a word's half or quarter, overlapping.
    if (n >= 4) {
      uint32_t x0, y0, x1, y1;
      std::memcpy(&x0, a, 4), std::memcpy(&y0, b, 4);
      std::memcpy(&x1, a + n - 4, 4), std::memcpy(&y1, b + n - 4, 4);
      return x0 == y0 && x1 == y1;
    }
    if (n >= 2) {
      uint16_t x0, y0, x1, y1;
      std::memcpy(&x0, a, 2), std::memcpy(&y0, b, 2);
      std::memcpy(&x1, a + n - 2, 2), std::memcpy(&y1, b + n - 2, 2);
      return x0 == y0 && x1 == y1;
    }
    return n == 0 || a[0] == b[0];
  }
  uint64_t x, y;
  for (size_t i = 0; i + 8 < n; i += 8) {
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return false;
  }
  std::memcpy(&x, a + n - 8, 8);
  std::memcpy(&y, b + n - 8, 8);
  return x == y;
}

// Equal texts, compared in place (same_text_bytes once the sizes agree).
inline bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && same_text_bytes(a.data(), b.data(), a.size());
}

// The Unicode White_Space property: TAB..CR, SPACE, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_unicode_white_space(char32_t c);

// Byte length of the White_Space character that starts at `pos`, or 0 when
// there is none. Only well-formed UTF-8 counts: an overlong, truncated or
// stray sequence is never white space.
size_t white_space_length_at(std::string_view text, size_t pos);
// The same for the character that ends just before `end`.
size_t white_space_length_before(std::string_view text, size_t end);

// Trims characters with the Unicode White_Space property from both ends (or
// from the end only). Bytes that do not form a white-space character end the
// trimming.
std::string_view trim_unicode_whitespace_slow(std::string_view text);
std::string_view trim_unicode_whitespace_end_slow(std::string_view text);

// Whether a byte can begin a White_Space character (TAB..CR, SPACE, or the
// lead bytes of U+0085/U+00A0, U+1680, U+2000-U+205F, U+3000), and whether
// a byte can end one (those ASCII bytes or a continuation byte).
inline bool may_begin_white_space(unsigned char c) {
  return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0xC2 || (c >= 0xE1 && c <= 0xE3);
}
inline bool may_end_white_space(unsigned char c) { return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c >= 0x80; }

// Texts without white space at their ends, the common case, return at once.
inline std::string_view trim_unicode_whitespace(std::string_view text) {
  if (!text.empty() && !may_begin_white_space((unsigned char)text.front()) &&
      !may_end_white_space((unsigned char)text.back()))
    return text;
  return trim_unicode_whitespace_slow(text);
}
inline std::string_view trim_unicode_whitespace_end(std::string_view text) {
  if (!text.empty() && !may_end_white_space((unsigned char)text.back())) return text;
  return trim_unicode_whitespace_end_slow(text);
}

// The words of a text: the runs between Unicode white space, as slices.
std::vector<std::string_view> split_unicode_words(std::string_view text);

// Decodes the well-formed UTF-8 character that starts at `pos` (< size)
// into `out` and returns its length; 0 for an ill-formed sequence (overlong,
// surrogate, above U+10FFFF, truncated or a stray byte).
size_t decode_utf8_at(std::string_view text, size_t pos, char32_t& out);

// Appends the UTF-8 form of c (below 0x200000) as it is: surrogates and
// values above U+10FFFF are written with the plain bit pattern, not replaced.
void append_utf8_raw(std::string& out, char32_t c);

// Value of an ASCII hexadecimal digit (either case), or -1.
inline int hex_digit_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Copy with ASCII letters folded to lower case; other bytes unchanged.
// Inline: element records fold every attribute name.
inline std::string fold_ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

bool is_valid_utf8(std::string_view bytes);


// Joins the texts with a single line feed between neighbours; nothing when
// the memory for the joined text cannot be had.
std::optional<std::string> concat_css(const std::vector<std::string>& texts);

// "&", '"', "<", ">" and "'" replaced by entities, "&" first.
std::string escape_html_attr(std::string_view text);

// The debug form of a text in messages: between double quotes, with
// backslash, double quote, tab, carriage return, line feed and NUL written
// as \\, \", \t, \r, \n, \0 and the other control characters (U+0001 to
// U+001F, U+007F to U+009F) as \u{hex} in lower case without leading
// zeros; everything else, single quotes and non-ASCII letters included, is
// copied. A byte that is not UTF-8 is written as \u{fffd}. Characters for
// which `also_escape` holds are written as \u{hex} too.
std::string quote_debug_text(std::string_view text, bool (*also_escape)(char32_t) = nullptr);
inline void append_debug_quoted(std::string& out, std::string_view text) { out += quote_debug_text(text); }

struct LinkInsertion {
  std::string html;
  bool inserted = false;
  bool already_linked = false;
};

// Inserts <link rel="stylesheet" href="..." [media="..."] /> before the first
// "</head>" unless the HTML already links a stylesheet.
LinkInsertion inject_stylesheet_link(std::string_view html, const std::optional<std::string>& href,
                                     const std::optional<std::string>& media);

}  // namespace miraloten::core
