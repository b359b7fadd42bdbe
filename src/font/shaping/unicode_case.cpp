/*
 * Converts UTF-8 text in one forward pass shared by both directions. ASCII is shifted by
 * arithmetic, other characters are decoded and replaced by their table mapping, and bytes that do
 * not decode pass through one at a time. Only lower-casing a capital sigma looks at neighbouring
 * characters, and it reads them from the source text, not from the output, so letters already
 * converted do not affect the choice.
 */
#include "font/shaping/unicode_case.h"

#include "core/text_tools.h"
#include "font/shaping/unicode_data.h"

namespace miraloten::font {

namespace {

// The character at pos and its length; an ill-formed byte is one unit of
// length 1 with no properties.
size_t char_at(std::string_view text, size_t pos, char32_t& c) {
  const unsigned char b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) {
    c = b;
    return 1;
  }
  size_t n = core::decode_utf8_at(text, pos, c);
  if (n == 0) {
    c = 0xFFFD;
    return 1;
  }
  return n;
}

// The character that ends at `end` (the start of the last well-formed
// sequence that ends there, else the last byte).
size_t char_before(std::string_view text, size_t end, char32_t& c) {
  // Steps back over continuation bytes to a possible lead byte. The decode counts only if it uses
  // exactly `back` bytes: E2 82 AC is accepted at back = 3, while a stray continuation byte after
  // an ASCII letter falls through to length 1.
  for (size_t back = 1; back <= 4 && back <= end; ++back) {
    const unsigned char b = static_cast<unsigned char>(text[end - back]);
    if ((b & 0xC0) == 0x80 && back < 4) continue;
    char32_t d = 0;
    if (b < 0x80) {
      if (back == 1) {
        c = b;
        return 1;
      }
      break;
    }
    if (core::decode_utf8_at(text, end - back, d) == back) {
      c = d;
      return back;
    }
    break;
  }
  c = 0xFFFD;
  return 1;
}

// The nearest character on each side that is not case-ignorable decides. A sigma with no cased
// letter before it, such as one standing alone, is never final.
bool final_sigma_at(std::string_view text, size_t pos, size_t len) {
  size_t i = pos;
  char32_t c = 0;
  bool found = false;
  while (i > 0) {
    i -= char_before(text, i, c);
    if (!is_case_ignorable(c)) {
      found = is_cased(c);
      break;
    }
  }
  if (!found) return false;
  for (size_t j = pos + len; j < text.size();) {
    j += char_at(text, j, c);
    if (!is_case_ignorable(c)) return !is_cased(c);
  }
  return true;
}

template <class Map>
std::string convert(std::string_view text, Map map, bool lower) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      char ch = static_cast<char>(b);
      if (lower && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
      if (!lower && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
      out.push_back(ch);
      ++i;
      continue;
    }
    char32_t c = 0;
    const size_t n = core::decode_utf8_at(text, i, c);
    if (n == 0) {
      out.push_back(text[i]);
      ++i;
      continue;
    }
    if (lower && c == 0x3A3) {
      core::append_utf8_raw(out, final_sigma_at(text, i, n) ? 0x3C2 : 0x3C3);
    } else {
      // An empty mapping means the character has no other case, so its source bytes are copied. A
      // mapping can hold several characters, so the result may outgrow the reserved size.
      const auto m = map(c);
      if (m.empty()) {
        out.append(text.substr(i, n));
      } else {
        for (char32_t d : m) core::append_utf8_raw(out, d);
      }
    }
    i += n;
  }
  return out;
}

}  // namespace

std::string upper_case_text(std::string_view text) { return convert(text, upper_case_mapping, false); }

std::string lower_case_text(std::string_view text) { return convert(text, lower_case_mapping, true); }

void append_upper_case(std::string& out, char32_t c) {
  const auto m = upper_case_mapping(c);
  if (m.empty()) {
    core::append_utf8_raw(out, c);
    return;
  }
  for (char32_t d : m) core::append_utf8_raw(out, d);
}

}  // namespace miraloten::font
