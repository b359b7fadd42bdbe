/*
 * Turns the character references of HTML text into UTF-8 and normalises the literal text around
 * them. The decoder hops from one '&' to the next, sending the stretch between to the newline
 * routine and decoded code points straight to the output. Where no reference can be read, just the
 * '&' is written and scanning resumes right behind it, so the rest comes out as literal text.
 */
#include "markup/char_refs.h"

#include <algorithm>
#include <cstring>

#include "core/text_tools.h"
#include "markup/text_utils.h"

namespace miraloten::markup {

namespace {

// The binary search in find_named_char_ref needs these entries in bytewise order; an entry out of
// place could be missed.
const NamedCharRef kNamedCharRefs[] = {
#include "markup/named_char_refs_table.inc"
};

constexpr std::size_t kLongestName = 32;

// Plain range checks keep this independent of the locale, and bytes of multi-byte UTF-8 sequences
// never match.
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

const uint32_t c1_replacements[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

std::span<const NamedCharRef> html_named_char_refs() { return kNamedCharRefs; }

const NamedCharRef* find_named_char_ref(std::string_view name) {
  auto begin = std::begin(kNamedCharRefs);
  auto end = std::end(kNamedCharRefs);
  auto it = std::lower_bound(begin, end, name,
                             [](const NamedCharRef& e, std::string_view n) { return std::string_view(e.name) < n; });
  if (it != end && std::string_view(it->name) == name) return &*it;
  return nullptr;
}

void append_normalized_newlines(std::string& out, std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // Copy the run without CR or NUL in one go.
    std::size_t j = i;
    while (j < n && text[j] != '\r' && text[j] != '\0') ++j;
    out.append(text.data() + i, j - i);
    if (j >= n) break;
    if (text[j] == '\r') {
      out.push_back('\n');
      // CR LF counts as one break, so "\r\r\n" gives two LFs: the first CR steps by one, the pair
      // by two.
      j += (j + 1 < n && text[j + 1] == '\n') ? 2 : 1;
    } else {
      out += "\xEF\xBF\xBD";
      ++j;
    }
    i = j;
  }
}

std::string normalize_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_normalized_newlines(out, text);
  return out;
}

std::string decode_html_char_ref(std::string_view text, bool in_attribute) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  const std::size_t n = text.size();
  while (true) {
    const void* amp = pos < n ? std::memchr(text.data() + pos, '&', n - pos) : nullptr;
    if (!amp) {
      append_normalized_newlines(out, text.substr(pos));
      return out;
    }
    std::size_t a = std::size_t(static_cast<const char*>(amp) - text.data());
    // Pieces are cut at '&' or behind a reference, so a literal CR LF pair is never split between
    // two calls.
    append_normalized_newlines(out, text.substr(pos, a - pos));
    std::size_t r = a + 1;  // start of R
    pos = r;                // default: a literal '&'
    if (r >= n) {
      out.push_back('&');
      continue;
    }
    if (text[r] == '#') {
      std::size_t d = r + 1;
      bool hex = d < n && (text[d] == 'x' || text[d] == 'X');
      if (hex) ++d;
      std::size_t e = d;
      uint64_t value = 0;
      bool overflow = false;
      while (e < n) {
        int v = hex ? core::hex_digit_value(text[e]) : (text[e] >= '0' && text[e] <= '9' ? text[e] - '0' : -1);
        if (v < 0) break;
        value = value * (hex ? 16 : 10) + uint64_t(v);
        // Pinned at 2^32, the next step reaches at most 2^32 * 16 + 15, which cannot wrap 64 bits,
        // however many digits follow.
        if (value > 0xFFFFFFFFull) overflow = true, value = 0x100000000ull;  // keep it bounded
        ++e;
      }
      if (e == d || overflow) {
        out.push_back('&');
        continue;
      }
      if (e < n && text[e] == ';') ++e;
      uint32_t cp = uint32_t(value);
      // For example "&#150;" is 0x96, index 22, and gives U+2013.
      if (cp >= 0x80 && cp <= 0x9F) {
        cp = c1_replacements[cp - 0x80];
      } else if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        cp = 0xFFFD;
      }
      // Written directly, so a CR from "&#13;" stays a CR.
      append_utf8(out, cp);
      pos = e;
      continue;
    }
    // Named reference: longest alphanumeric run, plus a directly following ';'.
    std::size_t e = r;
    while (e < n && is_ascii_alnum(text[e])) ++e;
    if (e == r) {
      out.push_back('&');
      continue;
    }
    std::size_t cand_len = e - r + ((e < n && text[e] == ';') ? 1 : 0);
    // No name is longer than 32 bytes, so longer candidates start there.
    std::size_t len = std::min(cand_len, kLongestName);
    const NamedCharRef* hit = nullptr;
    // Tries ever shorter prefixes: "&notit;" goes from "notit;" down to "not", and "it;" remains
    // as text.
    for (; len >= 1; --len) {
      hit = find_named_char_ref(text.substr(r, len));
      if (hit) break;
    }
    if (!hit) {
      out.push_back('&');
      continue;
    }
    std::size_t after = r + len;
    // Keeps query strings intact: in an attribute, "?a=1&copy=2" stays as written because '='
    // follows the unterminated name.
    if (in_attribute && text[after - 1] != ';' && after < n && (text[after] == '=' || is_ascii_alnum(text[after]))) {
      out.push_back('&');
      continue;
    }
    append_utf8(out, hit->first);
    if (hit->second) append_utf8(out, hit->second);
    pos = after;
  }
}

}  // namespace miraloten::markup
