/*
 * Turns raw UTF-8 text into the form its computed white-space mode asks for. The modes that keep
 * spaces first turn CR LF and lone CR into LF, then map line separators, tabs and breaks. The
 * collapsing modes try a cheap test for text that needs no collapsing, and otherwise decode
 * character by character, merging each run of white space into one space and trimming at the end.
 * Case mapping is handed on to the layout code, and no state survives a call.
 */
#include "html/walk/text_prep.h"

#include "layout/text/text_routines.h"

namespace miraloten::html {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one character at `i` (advancing it); a malformed byte stands for
// itself as U+FFFD's slot but is copied raw by the callers.
char32_t next_char(std::string_view s, size_t& i, size_t& len) {
  const unsigned char b = static_cast<unsigned char>(s[i]);
  // The high bits of the first byte give the length: 0xE2 >> 4 is 14, so three bytes. A
  // continuation byte (0x80 to 0xBF) matches none of the tests and gives 0, which is malformed
  // here.
  size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    len = 1;
    i += 1;
    return 0xFFFD;
  }
  // Keeps the payload bits of the first byte. For E2 80 A8: 2, then 0x80, then (0x80 << 6) | 0x28
  // = 0x2028.
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < n; ++k) {
    const unsigned char t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) {
      // Only the first byte is consumed, so the byte that broke the sequence is decoded afresh as
      // a possible start.
      len = 1;
      i += 1;
      return 0xFFFD;
    }
    c = (c << 6) | (t & 0x3F);
  }
  len = n;
  i += n;
  return c;
}

constexpr std::string_view kLineSeparator = "\u2028";

// CR LF and lone CR become LF.
std::string normalise_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

void replace_line_separators(std::string& s) {
  size_t at = 0;
  while ((at = s.find(kLineSeparator, at)) != std::string::npos) {
    s.replace(at, kLineSeparator.size(), "\n");
    // Steps past the LF just written; the three-byte separator has shrunk to one byte.
    at += 1;
  }
}

}  // namespace

std::string collapse_white_space(std::string_view text, uint8_t mode, bool trim) {
  const WhiteSpace ws = static_cast<WhiteSpace>(mode);
  if (ws == WhiteSpace::Pre || ws == WhiteSpace::PreWrap || ws == WhiteSpace::BreakSpaces) {
    // `trim` is not looked at in the modes that keep spaces.
    std::string out = normalise_breaks(text);
    replace_line_separators(out);
    return out;
  }
  if (ws == WhiteSpace::PreserveSpaces) {
    // Breaks are normalised first, so that CR LF becomes one space below and not two.
    const std::string in = normalise_breaks(text);
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size();) {
      if (in[i] == '\t' || in[i] == '\n') {
        out += ' ';
        ++i;
      } else if (in.compare(i, kLineSeparator.size(), kLineSeparator) == 0) {
        out += '\n';
        i += kLineSeparator.size();
      } else {
        out += in[i++];
      }
    }
    return out;
  }
  // Printable ASCII with single spaces (most text) collapses to itself.
  bool plain = true;
  for (size_t i = 0; i < text.size() && plain; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    plain = b >= 0x20 && b < 0x80 && !(b == ' ' && i > 0 && text[i - 1] == ' ');
  }
  if (plain) {
    std::string_view v = text;
    if (trim) {
      // No two spaces are adjacent here, so one removal at each end is enough. The text " " is
      // empty after the first, hence the second check.
      if (!v.empty() && v.front() == ' ') v.remove_prefix(1);
      if (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    }
    return std::string(v);
  }
  const bool pre_line = ws == WhiteSpace::PreLine;
  std::string out;
  out.reserve(text.size());
  bool collapsed = false;
  for (size_t i = 0; i < text.size();) {
    // A run of printable ASCII (never white space) goes over in one piece.
    auto printable_ascii = [&](size_t k) {
      const auto b = static_cast<unsigned char>(text[k]);
      return b > 0x20 && b < 0x80;
    };
    if (printable_ascii(i)) {
      size_t end = i + 1;
      while (end < text.size() && printable_ascii(end)) ++end;
      out.append(text.data() + i, end - i);
      collapsed = false;
      i = end;
      continue;
    }
    // `next_char` moves `i` on, so the start is kept for copying the raw bytes.
    const size_t start = i;
    size_t len = 0;
    const char32_t c = next_char(text, i, len);
    if (c == '\n' && pre_line) {
      // A CR LF arrives here as a space already written for the CR, which is taken back before the
      // LF: "a\r\nb" gives "a\nb".
      if (!out.empty() && out.back() == ' ') out.pop_back();
      if (out.empty() || out.back() != '\n') out += '\n';
      collapsed = false;
    } else if (c == 0x2028 && len == 3) {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      // A line separator breaks the line in the collapsing modes too.
      out += '\n';
      collapsed = false;
    } else if (is_white_space(c) && !(c == 0xFFFD)) {
      if (!collapsed) {
        out += ' ';
        collapsed = true;
      }
    } else {
      // Copies the source bytes, not the decoded value, so a malformed byte passes through
      // unchanged.
      out.append(text.substr(start, len));
      collapsed = false;
    }
  }
  if (trim) {
    const size_t b = out.find_first_not_of(" \t\n");
    if (b == std::string::npos) return {};
    const size_t e = out.find_last_not_of(" \t\n");
    return out.substr(b, e - b + 1);
  }
  return out;
}

// Same mapping as text layout's case transform (the white-space set and
// word starts agree), so it is shared.
std::string apply_text_transform(std::string_view text, uint8_t transform) {
  return layout::transform_text_case(text, transform);
}

}  // namespace miraloten::html
