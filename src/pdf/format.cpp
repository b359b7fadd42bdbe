/*
 * Builds PDF numbers, names and string objects by appending to strings, with no state kept between
 * calls. append_pdf_number works in integers only, so no rounding enters, and format_pdf_number
 * wraps it. encode_pdf_text_string picks the form of a string object: pure ASCII goes through
 * escape_pdf_string into parentheses, anything else is decoded from UTF-8 and written as UTF-16
 * hex.
 */
#include "pdf/format.h"

#include "core/text_tools.h"

namespace miraloten::pdf {

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

bool is_name_regular(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

void append_utf16_unit(std::string& out, uint32_t unit) {
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kUpperHex[(unit >> shift) & 15]);
}

}  // namespace

void append_pdf_number(std::string& out, int64_t v, uint32_t decimals) {
  if (v == 0) {
    out.push_back('0');
    return;
  }
  if (v < 0) out.push_back('-');
  // Negating in unsigned arithmetic keeps INT64_MIN defined: its magnitude 2^63 has no int64_t
  // form.
  uint64_t magnitude = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
  uint64_t scale = 1;
  // 10^19 is the largest power of ten a uint64_t holds, so the loop stops there.
  for (uint32_t i = 0; i < decimals && i < 19; ++i) scale *= 10;
  out += std::to_string(magnitude / scale);
  uint64_t rest = magnitude % scale;
  if (rest == 0) return;
  char digits[20];
  uint32_t n = decimals < 19 ? decimals : 19;
  // Filling from the last place keeps the fraction's leading zeros: (1005, 3) leaves rest 5,
  // digits "005" and the text "1.005".
  for (uint32_t i = n; i > 0; --i) {
    digits[i - 1] = char('0' + rest % 10);
    rest /= 10;
  }
  while (n > 0 && digits[n - 1] == '0') --n;
  out.push_back('.');
  out.append(digits, n);
}

std::string format_pdf_number(int64_t v, uint32_t decimals) {
  std::string out;
  append_pdf_number(out, v, decimals);
  return out;
}

std::string escape_pdf_name(std::string_view text) {
  if (text.empty()) return "Span";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // char may be signed; the unsigned copy keeps c >> 4 a valid table index for bytes from 0x80
    // up.
    unsigned char c = static_cast<unsigned char>(ch);
    if (is_name_regular(c)) {
      out.push_back(ch);
    } else {
      out.push_back('#');
      out.push_back(kUpperHex[c >> 4]);
      out.push_back(kUpperHex[c & 15]);
    }
  }
  return out;
}

std::string escape_pdf_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '(': out += "\\("; break;
      case ')': out += "\\)"; break;
      case '\\': out += "\\\\"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string encode_pdf_text_string(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return "(" + escape_pdf_string(text) + ")";
  std::string out = "<FEFF";
  out.reserve(5 + text.size() * 4 + 1);
  for (size_t pos = 0; pos < text.size();) {
    char32_t c = 0xFFFD;  // an ill-formed byte stands for one replacement character
    size_t len = core::decode_utf8_at(text, pos, c);
    pos += len ? len : 1;
    if (c >= 0x10000) {
      // A surrogate pair carries 20 bits: U+1F600 leaves v = 0xF600, whose upper part 0x3D gives
      // D83D and lower part 0x200 gives DE00.
      uint32_t v = uint32_t(c) - 0x10000;
      append_utf16_unit(out, 0xD800 | (v >> 10));
      append_utf16_unit(out, 0xDC00 | (v & 0x3FF));
    } else {
      append_utf16_unit(out, uint32_t(c));
    }
  }
  out.push_back('>');
  return out;
}

}  // namespace miraloten::pdf
