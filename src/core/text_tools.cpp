/*
 * Reads and writes UTF-8 by hand and builds the trimming, word splitting, validation, quoting and
 * stylesheet helpers on top of it. decode_utf8_at is the single judge of well-formed sequences:
 * the white-space tests, the validator and the debug quoting all ask it and treat length 0 as
 * ill-formed. Trimming and splitting return views into the caller's text, so that text must
 * outlive them. The stylesheet functions build new strings instead. No state is kept between
 * calls.
 */
#include "core/text_tools.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

namespace miraloten::core {

// The lead byte fixes the length and gives the top bits; each continuation byte adds six more. On
// failure out is left untouched, so callers must test the length first. pos must be inside s,
// because the lead byte is read unchecked.
size_t decode_utf8_at(std::string_view s, size_t pos, char32_t& out) {
  auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t lead = b(pos);
  size_t len;
  uint32_t c;
  if (lead < 0x80) {
    out = lead;
    // Leads 0x80 to 0xC1 and 0xF5 upwards fall through to the final branch: stray continuation
    // bytes, two-byte overlong forms and values beyond Unicode.
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    c = lead & 0x07;
  } else {
    return 0;
  }
  if (pos + len > s.size()) return 0;
  for (size_t i = 1; i < len; ++i) {
    uint8_t cont = b(pos + i);
    if ((cont & 0xC0) != 0x80) return 0;
    c = (c << 6) | (cont & 0x3F);
  }
  // The lead ranges alone let some bad values through. E0 80 80 decodes to 0 (overlong), ED A0 80
  // to 0xD800 (a surrogate) and F4 90 80 80 to 0x110000. Two-byte forms need no test, since a lead
  // of 0xC2 or more already gives at least 0x80.
  if ((len == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)))
    return 0;
  out = c;
  return len;
}

namespace {

// ASCII bytes answer at once: TAB..CR and SPACE are white space.
inline bool is_ascii_white_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Start of the character that ends at `end` (exclusive), or npos.
size_t char_start_before(std::string_view s, size_t end) {
  // Steps back over continuation bytes to the first byte that is not one, looking at no more than
  // four bytes, the longest UTF-8 form. The result is only a candidate; the caller still has to
  // decode it.
  size_t start = end;
  while (start > 0) {
    --start;
    if ((static_cast<uint8_t>(s[start]) & 0xC0) != 0x80) return start;
    if (end - start >= 4) break;
  }
  return std::string_view::npos;
}

// Expects out to be empty. The reserve covers a text without replacements; entities make the
// string grow further.
void replace_all_into(std::string& out, std::string_view text) {
  out.reserve(text.size());
  for (char ch : text) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&#x27;"; break;
      default: out += ch;
    }
  }
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  // The early exits settle ASCII and everything below U+0085 before the longer list is tried.
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

size_t white_space_length_at(std::string_view text, size_t pos) {
  if (pos >= text.size()) return 0;
  if ((unsigned char)text[pos] < 0x80) return is_ascii_white_space((unsigned char)text[pos]) ? 1 : 0;
  char32_t c;
  size_t len = decode_utf8_at(text, pos, c);
  return len != 0 && is_unicode_white_space(c) ? len : 0;
}

size_t white_space_length_before(std::string_view text, size_t end) {
  if (end == 0 || end > text.size()) return 0;
  if ((unsigned char)text[end - 1] < 0x80) return is_ascii_white_space((unsigned char)text[end - 1]) ? 1 : 0;
  size_t start = char_start_before(text, end);
  if (start == std::string_view::npos) return 0;
  char32_t c;
  size_t len = decode_utf8_at(text, start, c);
  // The decoded length must reach exactly to end. For C2 A0 80 the start found is C2, but it
  // decodes to two bytes, not three, so the stray last byte is not taken for white space.
  return len == end - start && is_unicode_white_space(c) ? len : 0;
}

std::string_view trim_unicode_whitespace_end_slow(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    // ASCII is decided here without decoding; only bytes from 0x80 up need the search for a
    // character start.
    const unsigned char c = (unsigned char)text[end - 1];
    if (c < 0x80) {
      if (!is_ascii_white_space(c)) break;
      --end;
      continue;
    }
    const size_t n = white_space_length_before(text, end);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(0, end);
}

std::string_view trim_unicode_whitespace_slow(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const unsigned char c = (unsigned char)text[begin];
    if (c < 0x80) {
      if (!is_ascii_white_space(c)) break;
      ++begin;
      continue;
    }
    const size_t n = white_space_length_at(text, begin);
    if (n == 0) break;
    begin += n;
  }
  // If everything was white space, begin equals the size and substr gives an empty view, which is
  // still valid.
  return trim_unicode_whitespace_end(text.substr(begin));
}

std::vector<std::string_view> split_unicode_words(std::string_view text) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos < text.size()) {
    if (size_t n = white_space_length_at(text, pos)) {
      pos += n;
      continue;
    }
    // Moving one byte at a time cannot cut a character: decoding at a continuation byte fails, so
    // it counts as part of the word. The first byte is already known not to begin white space, so
    // each word has at least one byte.
    size_t end = pos;
    while (end < text.size() && white_space_length_at(text, end) == 0) ++end;
    out.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

void append_utf8_raw(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(char(c));
  } else if (c < 0x800) {
    out.push_back(char(0xC0 | (c >> 6)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(char(0xE0 | (c >> 12)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else {
    // The mask keeps three bits of the top part, so the lead byte stays within 0xF0 to 0xF7.
    out.push_back(char(0xF0 | ((c >> 18) & 0x07)));
    out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    // Runs of ASCII, eight bytes at a time.
    while (pos + 8 <= bytes.size()) {
      // memcpy reads the eight bytes whatever their alignment. The mask tests the top bit of each
      // byte, so byte order does not matter; one set bit ends the fast run and the byte loop then
      // finds the exact place.
      uint64_t word;
      std::memcpy(&word, bytes.data() + pos, 8);
      if (word & 0x8080808080808080ull) break;
      pos += 8;
    }
    while (pos < bytes.size() && static_cast<unsigned char>(bytes[pos]) < 0x80) ++pos;
    if (pos == bytes.size()) break;
    char32_t c;
    size_t len = decode_utf8_at(bytes, pos, c);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

std::optional<std::string> concat_css(const std::vector<std::string>& texts) {
  // The joined size is reserved before anything is copied; the caller's
  // input decides it, so not having it is an answer, not a crash.
  size_t total = texts.empty() ? 0 : texts.size() - 1;
  for (const auto& t : texts) {
    // Compared by subtraction so that the sum cannot wrap around; total starts as the number of
    // line feeds.
    if (t.size() > std::string().max_size() - total) return std::nullopt;
    total += t.size();
  }
  std::string out;
  try {
    out.reserve(total);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    // Empty texts keep their separator: "a", "b" and "" give "a", line feed, "b", line feed.
    if (i) out += '\n';
    out += texts[i];
  }
  return out;
}

// Each replacement runs over the whole text in turn; since "&" goes first,
// one pass replacing each character by its entity gives the same text.
std::string escape_html_attr(std::string_view text) {
  std::string out;
  replace_all_into(out, text);
  return out;
}

LinkInsertion inject_stylesheet_link(std::string_view html, const std::optional<std::string>& href,
                                     const std::optional<std::string>& media) {
  LinkInsertion result;
  // A missing href and one of only white space are treated alike, and this is tested first, so
  // already_linked stays false for them even when the HTML has a stylesheet link.
  std::string_view ref = href ? trim_unicode_whitespace(*href) : std::string_view();
  if (ref.empty()) {
    result.html.assign(html);
    return result;
  }
  // A plain, case-sensitive search of the whole text, so a match outside the head counts too.
  if (html.find("rel=\"stylesheet\"") != std::string_view::npos ||
      html.find("rel='stylesheet'") != std::string_view::npos) {
    result.html.assign(html);
    result.already_linked = true;
    return result;
  }
  std::string media_attr;
  if (media) {
    std::string_view m = trim_unicode_whitespace(*media);
    if (!m.empty()) media_attr = " media=\"" + escape_html_attr(m) + "\"";
  }
  size_t at = html.find("</head>");
  // Without a literal "</head>" the HTML comes back unchanged with both flags false.
  if (at == std::string_view::npos) {
    result.html.assign(html);
    return result;
  }
  std::string link = "<link rel=\"stylesheet\" href=\"" + escape_html_attr(ref) + "\"" + media_attr + " />";
  result.html.reserve(html.size() + link.size());
  result.html.append(html.substr(0, at));
  result.html += link;
  result.html.append(html.substr(at));
  result.inserted = true;
  return result;
}

std::string quote_debug_text(std::string_view text, bool (*also_escape)(char32_t)) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto hex_escape = [](std::string& out, char32_t c) {
    out += "\\u{";
    int shift = 20;
    while (shift > 0 && ((c >> shift) & 15) == 0) shift -= 4;
    for (; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 15]);
    out.push_back('}');
  };
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (size_t pos = 0; pos < text.size();) {
    char32_t c = 0;
    size_t len = decode_utf8_at(text, pos, c);
    if (len == 0) {
      hex_escape(out, 0xFFFD);
      ++pos;
      continue;
    }
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        // also_escape is asked only here, so it cannot change the short escapes above.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || (also_escape && also_escape(c)))
          hex_escape(out, c);
        else
          out.append(text.substr(pos, len));
    }
    pos += len;
  }
  out.push_back('"');
  return out;
}

}  // namespace miraloten::core
