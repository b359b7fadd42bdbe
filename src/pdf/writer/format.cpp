/*
 * Writes numbers, colours, names and strings in PDF syntax, mostly by appending to a caller's
 * string. Lengths reach append_pdf_number as thousandths, and floats after saturate_scaled has
 * rounded them to a scaled integer; format_pdf_shortest alone bypasses it. Five decimal counts run
 * through append_fixed, which fills a local buffer from its end backwards, and the others take a
 * general loop. Colours pass through color_components, whose result is written as six-decimal
 * reals followed by the operator. The functions share only constant tables, so they can be called
 * in any order.
 */
#include "pdf/writer/format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <cmath>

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

namespace {

// The decimal digits of 0 .. 99, two by two.
constexpr auto kDigitPairs = [] {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    t[size_t(2 * i)] = char('0' + i / 10);
    t[size_t(2 * i + 1)] = char('0' + i % 10);
  }
  return t;
}();

// Digits of m into the end of buf; returns the first digit.
char* write_digits(char* end, uint64_t m) {
  // Two digits go out per division: 12345 writes "45", then "23", and the last 1 goes out alone
  // below. Zero skips the loop and still gives "0", so the integer part is not left empty.
  while (m >= 100) {
    const uint64_t pair = m % 100;
    m /= 100;
    end -= 2;
    std::memcpy(end, &kDigitPairs[size_t(2 * pair)], 2);
  }
  if (m >= 10) {
    end -= 2;
    std::memcpy(end, &kDigitPairs[size_t(2 * m)], 2);
  } else {
    *--end = char('0' + m);
  }
  return end;
}

// The fraction part of a thousandths value (1 .. 999) as written: the
// point and up to three digits without trailing zeros, and its length.
struct Thousandths {
  // Unused places stay zero; length says how many characters count, the point included.
  char text[4];
  uint8_t length;
};
constexpr auto kThousandths = [] {
  std::array<Thousandths, 1000> t{};
  // Entry 0 stays blank, since a zero fraction has no text. Starting at 1 also ensures a non-zero
  // digit that ends the trimming loop: 50 gives "050", trimmed to ".05" with length 3.
  for (int f = 1; f < 1000; ++f) {
    char d[3] = {char('0' + f / 100), char('0' + f / 10 % 10), char('0' + f % 10)};
    int n = 3;
    while (d[n - 1] == '0') --n;
    t[size_t(f)].text[0] = '.';
    for (int i = 0; i < n; ++i) t[size_t(f)].text[i + 1] = d[i];
    t[size_t(f)].length = uint8_t(n + 1);
  }
  return t;
}();

// Writes v scaled by 10^D, with the scale a compile-time constant. The text is built right to
// left, fraction, point, integer part, sign, and then appended in one call.
template <uint32_t D>
void append_fixed(std::string& out, int64_t v) {
  constexpr uint64_t kScale = [] {
    uint64_t s = 1;
    for (uint32_t i = 0; i < D; ++i) s *= 10;
    return s;
  }();
  if (v == 0) {
    out.push_back('0');
    return;
  }
  // Ample for a sign, 20 integer digits, a point, the at most 9 decimals used here and the four
  // spare bytes of the D == 3 case.
  char buf[48];
  char* end = buf + sizeof buf;
  // Unsigned negation also covers INT64_MIN, whose magnitude does not fit int64_t.
  const uint64_t m = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
  uint64_t rest = m % kScale;
  char* p = end;
  if constexpr (D == 3) {
    // The content streams' thousandths: the fraction from a table, copied
    // whole (four bytes) where buf has room past the text's end.
    end -= 4;
    p = end;
    if (rest != 0) {
      const Thousandths& f = kThousandths[size_t(rest)];
      p -= f.length;
      // For (1500, 3) the entry is ".5" with length 2, so p is end - 2 and the copy runs two bytes
      // past end. These fall into the four bytes set aside above and are not appended.
      std::memcpy(p, f.text, 4);
    }
    p = write_digits(p, m / kScale);
    if (v < 0) *--p = '-';
    out.append(p, size_t(end - p));
    return;
  }
  if (rest != 0) {
    uint32_t n = D;
    while (rest % 10 == 0) {  // trailing zeros are cut
      rest /= 10;
      --n;
    }
    // Exactly n digits are written, which restores leading zeros: with D = 5, v = 100050 leaves
    // rest 50, trimmed to 5 with n = 4, and gives "1.0005".
    for (uint32_t i = 0; i < n; ++i) {
      *--p = char('0' + rest % 10);
      rest /= 10;
    }
    *--p = '.';
  }
  p = write_digits(p, m / kScale);
  if (v < 0) *--p = '-';
  out.append(p, size_t(end - p));
}

}  // namespace

void append_pdf_number(std::string& out, int64_t v, uint32_t decimals) {
  // The listed counts use a constant scale; the code after the switch gives the same form for
  // other counts.
  switch (decimals) {
    case 0: return append_fixed<0>(out, v);
    case 3: return append_fixed<3>(out, v);
    case 5: return append_fixed<5>(out, v);
    case 6: return append_fixed<6>(out, v);
    case 9: return append_fixed<9>(out, v);
    default: break;
  }
  if (v == 0) {
    out.push_back('0');
    return;
  }
  if (v < 0) out.push_back('-');
  uint64_t magnitude = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
  uint64_t scale = 1;
  for (uint32_t i = 0; i < decimals && i < 19; ++i) scale *= 10;
  char whole[24];
  out.append(whole, std::to_chars(whole, whole + sizeof whole, magnitude / scale).ptr);
  uint64_t rest = magnitude % scale;
  if (rest == 0) return;
  char digits[20];
  uint32_t n = decimals < 19 ? decimals : 19;
  // Padding from the right keeps the zeros directly after the point, as in (105, 2) giving "1.05".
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
    // A signed char would make the table index negative for bytes from 0x80 up.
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
  // A well-formed UTF-8 sequence gives no more UTF-16 units than it has bytes, and an ill-formed
  // byte gives one, so four hex digits per byte are enough.
  out.reserve(5 + text.size() * 4 + 1);
  for (size_t pos = 0; pos < text.size();) {
    char32_t c = 0xFFFD;  // an ill-formed byte stands for one replacement character
    size_t len = core::decode_utf8_at(text, pos, c);
    pos += len ? len : 1;
    if (c >= 0x10000) {
      // Splits the 20 bits above 0xFFFF into a high and a low surrogate of ten bits each.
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

namespace miraloten::pdf {

namespace {

// Rounds x times the scale to an integer, halves away from zero: 0.125 with 2 decimals is 12.5 and
// becomes 13. The caller must rule out NaN, which would fail both range tests and reach the cast.
int64_t saturate_scaled(double x, uint32_t decimals) {
  int64_t scale = 1;
  for (uint32_t i = 0; i < decimals && i < 18; ++i) scale *= 10;
  const double m = std::round(x * double(scale));
  // 2^63 is exact as a double while INT64_MAX is not, so the limits are compared with this value.
  // Casting anything outside them would be undefined.
  constexpr double two63 = 9223372036854775808.0;
  if (m >= two63) return INT64_MAX;
  if (m <= -two63) return INT64_MIN;
  return int64_t(m);
}

}  // namespace

std::string format_pdf_length(Pt v) { return format_pdf_number(v.to_milli(), 3); }
void append_pdf_length(std::string& out, Pt v) { append_pdf_number(out, v.to_milli(), 3); }

void append_pdf_float(std::string& out, double x, uint32_t decimals) {
  // Tested before scaling because saturate_scaled cannot handle NaN.
  if (!std::isfinite(x)) {
    out.push_back('0');
    return;
  }
  append_pdf_number(out, saturate_scaled(x, decimals), decimals);
}

std::string format_pdf_float(double x, uint32_t decimals) {
  std::string out;
  append_pdf_float(out, x, decimals);
  return out;
}

void append_pdf_real6(std::string& out, float x) { append_pdf_float(out, double(x), 6); }
std::string format_pdf_real6(float x) { return format_pdf_float(double(x), 6); }

std::string format_pdf_shortest(double x) {
  if (!std::isfinite(x)) return "0";
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  // to_chars writes no terminator, so the length comes from r.ptr.
  return std::string(buf, r.ptr);
}

// In CMYK, k is the distance of the brightest channel from 1, and the others are what remains,
// divided by 1 - k. (0.5, 0.25, 0) gives k = 0.5, then c = 0, m = 0.25 / 0.5 = 0.5 and y = 1.
ColorComponents color_components(const canvas::Color& c, bool cmyk) {
  ColorComponents out;
  if (!cmyk) {
    out.v[0] = c.r;
    out.v[1] = c.g;
    out.v[2] = c.b;
    out.count = 3;
    return out;
  }
  // NaN compares false with both bounds and would pass through std::clamp, so it is mapped to 0
  // first.
  auto clamp01 = [](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); };
  const float r = clamp01(c.r), g = clamp01(c.g), b = clamp01(c.b);
  float k = 1.0f - std::max(r, std::max(g, b));
  out.count = 4;
  // Near black the divisor 1 - k approaches zero; the colour becomes pure k, with c, m and y left
  // at their zero defaults.
  if (k >= 0.999999f) {
    out.v[3] = 1.0f;
    return out;
  }
  const float d = 1.0f - k;
  out.v[0] = std::clamp((1.0f - r - k) / d, 0.0f, 1.0f);
  out.v[1] = std::clamp((1.0f - g - k) / d, 0.0f, 1.0f);
  out.v[2] = std::clamp((1.0f - b - k) / d, 0.0f, 1.0f);
  out.v[3] = std::clamp(k, 0.0f, 1.0f);
  return out;
}

std::string write_color_components(const canvas::Color& color, bool cmyk) {
  const ColorComponents c = color_components(color, cmyk);
  std::string out;
  for (int i = 0; i < c.count; ++i) {
    if (i) out.push_back(' ');
    append_pdf_real6(out, c.v[i]);
  }
  return out;
}

void append_fill_color_operator(std::string& out, const canvas::Color& color, bool cmyk) {
  const ColorComponents c = color_components(color, cmyk);
  for (int i = 0; i < c.count; ++i) {
    if (i) out.push_back(' ');
    append_pdf_real6(out, c.v[i]);
  }
  // The same flag chose the component count, so the operator matches its operands. Lower case sets
  // the fill, upper case the stroke.
  out += cmyk ? " k\n" : " rg\n";
}

std::string fill_color_operator(const canvas::Color& color, bool cmyk) {
  std::string out;
  append_fill_color_operator(out, color, cmyk);
  return out;
}

std::string stroke_color_operator(const canvas::Color& color, bool cmyk) {
  return write_color_components(color, cmyk) + (cmyk ? " K\n" : " RG\n");
}

bool is_exact_raster_grid(uint32_t width_px, uint32_t height_px, double x_px, double y_px) {
  if (width_px % 25 != 0 || height_px % 25 != 0) return false;
  for (double v : {x_px, y_px}) {
    if (!std::isfinite(v)) return false;
    const double r = std::round(v);
    if (std::fabs(r) > 9223372036854775808.0) return false;
    // The tolerance absorbs small arithmetic errors: 49.999995 rounds to 50 and passes, 50.1
    // fails.
    if (std::fabs(v - r) > 1e-5) return false;
    // 2^63 itself gets past the magnitude test above but has no int64_t form, unlike -2^63.
    if (r >= 9223372036854775808.0 || r < -9223372036854775808.0) return false;
    if (int64_t(r) % 25 != 0) return false;
  }
  return true;
}

}  // namespace miraloten::pdf
