/*
 * Formats floats as text in two ways. The fixed form takes the float's bits apart and rounds with
 * 128-bit integers, so no floating-point error enters the result. The debug form takes the
 * shortest digits from std::to_chars and places the decimal point itself. Both append to the
 * caller's string and first hand NaN and the infinities to a shared helper.
 */
#include "css/values/number_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace miraloten::css {

namespace {

// Indexed by the digit count, which append_fixed_f32 has to clamp to 0..9 before the first use.
constexpr uint64_t kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

bool append_special(std::string& out, float v) {
  if (std::isnan(v)) {
    out += "NaN";
    return true;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return true;
  }
  return false;
}

void append_u128(std::string& out, unsigned __int128 v) {
  // The largest 128-bit value has 39 decimal digits, so 48 bytes suffice. Digits come out lowest
  // first and are appended in reverse; the do loop makes zero print as "0".
  char buf[48];
  size_t n = 0;
  do {
    buf[n++] = char('0' + int(v % 10));
    v /= 10;
  } while (v != 0);
  while (n > 0) out += buf[--n];
}

}  // namespace

void append_fixed_f32(std::string& out, float value, int digits) {
  if (append_special(out, value)) return;
  if (digits < 0) digits = 0;
  if (digits > 9) digits = 9;
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  const bool negative = bits >> 31;
  const uint32_t exponent_bits = (bits >> 23) & 0xFF;
  uint64_t mantissa = bits & 0x7FFFFF;
  int exponent;
  if (exponent_bits == 0) {
    // Subnormals have no implicit leading bit and share the fixed exponent -149. Normal values
    // subtract the bias 127 and the 23 fraction bits, hence 150 below.
    exponent = -149;
  } else {
    mantissa |= 0x800000;
    exponent = int(exponent_bits) - 150;
  }
  // |value| x 10^digits = mantissa x 10^digits x 2^exponent, rounded to an
  // integer with ties to even.
  using u128 = unsigned __int128;
  u128 scaled;
  if (exponent >= 0) {
    // The mantissa is below 2^24 and 10^9 below 2^30, so a shift of up to 70 stays below 2^124.
    // The longest text, 39 digits plus sign, point and nine decimals, fits the buffer.
    if (exponent > 70) {  // beyond 128 bits: the printer is exact too
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.*f", digits, double(value));
      out += buf;
      return;
    }
    scaled = (u128(mantissa) * kPow10[digits]) << exponent;
  } else {
    const u128 numerator = u128(mantissa) * kPow10[digits];
    const int shift = -exponent;
    // The numerator is below 2^54, so such a value rounds to zero; shifting by 128 or more would
    // be undefined.
    if (shift >= 127) {
      scaled = 0;
    } else {
      const u128 q = numerator >> shift;
      const u128 r = numerator - (q << shift);
      const u128 half = u128(1) << (shift - 1);
      // For -0.0625 with 3 digits the scaled value is 62.5, a tie: q = 62 is even and stays,
      // giving "-0.062". 0.1875 gives 187.5, and the odd 187 goes up to 188.
      scaled = (r > half || (r == half && (q & 1))) ? q + 1 : q;
    }
  }
  if (negative) out += '-';
  // Splitting after the rounding lets a carry reach the integer part: 0.9996 with 3 digits scales
  // to 1000 and prints "1.000".
  const u128 integer = scaled / kPow10[digits];
  append_u128(out, integer);
  if (digits == 0) return;
  out += '.';
  uint64_t fraction = uint64_t(scaled - integer * kPow10[digits]);
  char buf[10];
  // Filling from the right keeps leading zeros, so a fraction of 62 in 3 digits becomes "062".
  for (int i = digits - 1; i >= 0; --i) {
    buf[i] = char('0' + fraction % 10);
    fraction /= 10;
  }
  out.append(buf, size_t(digits));
}

std::string fixed_f32(float value, int digits) {
  std::string out;
  append_fixed_f32(out, value, digits);
  return out;
}

void append_debug_f32(std::string& out, float value) {
  if (append_special(out, value)) return;
  // Zero has to leave early, since the magnitude test below would put it in exponent form.
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // The shortest digits and their decimal exponent, from the scientific form.
  char buf[48];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, size_t(res.ptr - buf));
  const size_t e_at = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_at);
  int exp10 = 0;
  // std::from_chars accepts a "-" but no "+", so a plus sign is stepped over.
  std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+'), sci.data() + sci.size(), exp10);
  if (!mantissa.empty() && mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  const float magnitude = std::fabs(value);
  if (magnitude >= 1e16f || magnitude < 1e-4f) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(exp10);
    return;
  }
  // Plain notation: the point after exp10 + 1 digits.
  const int point = exp10 + 1;
  // 0.05 has digits "5" and point -1, giving "0.05". 1200 has "12" and point 4, giving "1200.0".
  // 12.5 has "125" and point 2, giving "12.5".
  if (point <= 0) {
    out += "0.";
    out.append(size_t(-point), '0');
    out += digits;
  } else if (size_t(point) >= digits.size()) {
    out += digits;
    out.append(size_t(point) - digits.size(), '0');
    out += ".0";
  } else {
    out.append(digits, 0, size_t(point));
    out += '.';
    out.append(digits, size_t(point));
  }
}

std::string debug_f32(float value) {
  std::string out;
  append_debug_f32(out, value);
  return out;
}

}  // namespace miraloten::css
