#include "css/values/value_numbers.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "css/syntax/declarations.h"
#include "css/syntax/text.h"

namespace miraloten::css {

namespace {

// A decimal text that the float reader refused as out of range: overflow when
// its magnitude is above one, underflow otherwise. The two are far apart
// (above 3.4e38, below 1.4e-45), so the position of the first significant
// digit and the exponent decide.
bool decimal_overflows(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  int64_t magnitude = 0;  // value ~ 0.d x 10^magnitude
  bool significant = false, in_fraction = false;
  for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
    char c = t[i];
    if (c == '.') {
      in_fraction = true;
      continue;
    }
    if (!significant && c == '0') {
      if (in_fraction) --magnitude;
      continue;
    }
    if (!significant) significant = true;
    if (!in_fraction && magnitude < (int64_t(1) << 40)) ++magnitude;
    if (in_fraction) break;
  }
  while (i < t.size() && t[i] != 'e' && t[i] != 'E') ++i;
  int64_t exponent = 0;
  if (i < t.size()) {
    ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    for (; i < t.size(); ++i)
      if (exponent < (int64_t(1) << 40)) exponent = exponent * 10 + (t[i] - '0');
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent > 0;
}

bool ends_with_fold(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && ascii_eq_ignore_case(s.substr(s.size() - suffix.size()), suffix);
}

// Factors of the angle units into the wanted unit.
struct AngleFactors {
  float deg, grad, rad, turn;
};

// A trimmed text of a number and an angle unit (white space may stand
// between them). "grad" is tested before "rad", which ends it. A result that
// is not finite gives nothing.
std::optional<float> angle_with_unit(std::string_view text, const AngleFactors& f) {
  if (text.size() < 3) return std::nullopt;
  float factor;
  size_t unit;
  if (ends_with_fold(text, "deg")) {
    factor = f.deg, unit = 3;
  } else if (ends_with_fold(text, "grad")) {
    factor = f.grad, unit = 4;
  } else if (ends_with_fold(text, "rad")) {
    factor = f.rad, unit = 3;
  } else if (ends_with_fold(text, "turn")) {
    factor = f.turn, unit = 4;
  } else {
    return std::nullopt;
  }
  auto n = parse_plain_number(trim_unicode_whitespace(text.substr(0, text.size() - unit)));
  if (!n) return std::nullopt;
  const float angle = *n * factor;
  if (!std::isfinite(angle)) return std::nullopt;
  return angle;
}

}  // namespace

namespace {

// The powers of ten that are exact floats.
constexpr float kPow10[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// Whether the bytes after a number's digits at i go on with it (a digit, a
// "." or an exponent): the short readers leave such a number to the general
// one. Inline: the short readers call it for every number they read.
[[gnu::always_inline]] inline bool number_goes_on(std::string_view t, size_t i) {
  if (i >= t.size()) return false;
  const char c = t[i];
  if ((unsigned char)(c - '0') < 10 || c == '.') return true;
  return (c | 0x20) == 'e' && i + 1 < t.size() &&
         ((unsigned char)(t[i + 1] - '0') < 10 || t[i + 1] == '+' || t[i + 1] == '-');
}

// Most numbers in style sheets have a few digits and a small exponent: with
// a mantissa below 2^24 and a power of ten up to 10^10 both are exact floats,
// and one correctly rounded multiplication or division gives the nearest
// float. Nothing when the text is outside that range.
std::optional<float> small_decimal_to_f32(std::string_view t) {
  size_t i = 0;
  const bool negative = t[0] == '-';
  if (negative) ++i;
  uint64_t mantissa = 0;
  int exponent = 0;
  bool fraction = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '.') {
      fraction = true;
      continue;
    }
    if (c == 'e' || c == 'E') break;
    mantissa = mantissa * 10 + uint64_t(c - '0');
    if (mantissa > (uint64_t(1) << 24)) return std::nullopt;
    if (fraction) --exponent;
  }
  if (i < t.size()) {
    ++i;
    bool minus = false;
    if (t[i] == '+' || t[i] == '-') minus = t[i++] == '-';
    int e = 0;
    for (; i < t.size(); ++i) {
      e = e * 10 + (t[i] - '0');
      if (e > 100) return std::nullopt;
    }
    exponent += minus ? -e : e;
  }
  if (exponent < -10 || exponent > 10) return std::nullopt;
  float v = float(mantissa);
  v = exponent >= 0 ? v * kPow10[exponent] : v / kPow10[-exponent];
  return negative ? -v : v;
}

}  // namespace

float scanned_decimal_to_f32(std::string_view digits) {
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (auto fast = small_decimal_to_f32(digits)) return *fast;
  float value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    bool negative = digits[0] == '-';
    if (decimal_overflows(digits)) return negative ? -inf : inf;
    return negative ? -0.0f : 0.0f;
  }
  (void)ptr;
  return value;
}

namespace {

[[gnu::noinline]] bool read_short_decimal_general(std::string_view t, float& value, size_t& length) {
  // An exact float divided by an exact power of ten: one correctly rounded
  // step, as the small-number branch of scanned_decimal_to_f32 computes it.
  constexpr uint64_t kMaxMantissa = uint64_t(1) << 24;
  auto digit = [](char c) { return (unsigned char)(c - '0') < 10; };
  size_t i = 0, digits = 0;
  int fraction = 0;
  uint64_t mantissa = 0;
  while (i < t.size() && digit(t[i]) && mantissa <= kMaxMantissa) mantissa = mantissa * 10 + uint64_t(t[i++] - '0'), ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    // Zeros of the fraction are taken in only when a non-zero digit follows:
    // trailing ones leave the value unchanged ("421.000000", as the
    // viewport rewrite prints numbers, reads as 421).
    size_t zeros = 0;
    while (i < t.size() && digit(t[i]) && mantissa <= kMaxMantissa) {
      if (t[i] == '0') {
        ++zeros, ++digits, ++i;
        continue;
      }
      for (; zeros > 0 && mantissa <= kMaxMantissa; --zeros) mantissa *= 10, ++fraction;
      if (mantissa > kMaxMantissa) return false;
      mantissa = mantissa * 10 + uint64_t(t[i++] - '0'), ++digits, ++fraction;
    }
  }
  // A digit left over or an exponent: the general reader's case.
  if (digits == 0 || mantissa > kMaxMantissa || fraction > 10 || number_goes_on(t, i)) return false;
  value = float(mantissa);
  if (fraction > 0) value = value / kPow10[fraction];
  length = i;
  return true;
}

}  // namespace

bool read_short_decimal(std::string_view t, float& value, size_t& length) {
  // Up to seven digits in all, with or without a fraction, the commonest,
  // and any zeros that end the fraction: the mantissa is an exact float and
  // one correctly rounded division by an exact power of ten gives the
  // general reader's value (its dropping of trailing zeros divides the same
  // number). A digit left over, a "." after the digits, a "." with no
  // digit after it or an exponent is left to the general reader.
  constexpr size_t kMaxDigits = 7;
  const size_t n = t.size();
  uint32_t mantissa = 0;
  size_t i = 0;
  while (i < n && i < kMaxDigits && (unsigned char)(t[i] - '0') < 10) mantissa = mantissa * 10 + uint32_t(t[i++] - '0');
  size_t fraction = 0;
  if (i < n && t[i] == '.') {
    size_t j = i + 1;
    while (j < n && j - 1 < kMaxDigits && (unsigned char)(t[j] - '0') < 10)
      mantissa = mantissa * 10 + uint32_t(t[j++] - '0');
    fraction = j - i - 1;
    if (fraction == 0) return read_short_decimal_general(t, value, length);
    // Zeros past the digits taken leave the number as it is (the viewport
    // rewrite prints six decimals).
    while (j < n && t[j] == '0') ++j;
    i = j;
  }
  if (i == 0 || number_goes_on(t, i)) return read_short_decimal_general(t, value, length);
  value = fraction > 0 ? float(mantissa) / kPow10[fraction] : float(mantissa);
  length = i;
  return true;
}

std::optional<float> decimal_to_f32(std::string_view text) {
  // Short runs of digits, the commonest numbers, are exact floats.
  if (!text.empty() && text.size() <= 6) {
    uint32_t v = 0;
    size_t i = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') v = v * 10 + uint32_t(text[i++] - '0');
    if (i == text.size()) return float(v);
  }
  NumberScan scan = scan_css_number(text);
  if (!scan.found || scan.length != text.size()) return std::nullopt;
  return scanned_decimal_to_f32(text);
}

std::optional<float> parse_plain_number(std::string_view text) {
  if (auto v = decimal_to_f32(text)) return v;
  std::string_view word = text;
  bool negative = false;
  if (!word.empty() && (word[0] == '+' || word[0] == '-')) {
    negative = word[0] == '-';
    word.remove_prefix(1);
  }
  float v;
  if (ascii_eq_ignore_case(word, "inf") || ascii_eq_ignore_case(word, "infinity"))
    v = std::numeric_limits<float>::infinity();
  else if (ascii_eq_ignore_case(word, "nan"))
    v = std::numeric_limits<float>::quiet_NaN();
  else
    return std::nullopt;
  return negative ? -v : v;
}

std::optional<float> parse_angle(std::string_view text) {
  text = trim_unicode_whitespace(text);
  if (text == "0") return 0.0f;
  return angle_with_unit(text, {0.017453292f, 0.015707964f, 1.0f, 6.2831855f});
}

std::optional<float> parse_percentage_fraction(std::string_view text) {
  text = trim_unicode_whitespace(text);
  if (text.empty() || text.back() != '%') return std::nullopt;
  while (!text.empty() && text.back() == '%') text.remove_suffix(1);
  auto n = parse_plain_number(trim_unicode_whitespace(text));
  if (!n) return std::nullopt;
  return *n / 100.0f;
}

std::optional<float> parse_percentage(std::string_view text) {
  auto f = parse_percentage_fraction(text);
  if (!f || !std::isfinite(*f)) return std::nullopt;
  return f;
}

std::optional<float> parse_alpha_value(std::string_view text) {
  text = trim_unicode_whitespace(text);
  if (ascii_eq_ignore_case(text, "none")) return 1.0f;
  std::optional<float> v = !text.empty() && text.back() == '%' ? parse_percentage_fraction(text) : parse_plain_number(text);
  if (!v || std::isnan(*v)) return std::nullopt;
  return *v < 0.0f ? 0.0f : *v > 1.0f ? 1.0f : *v;
}

std::optional<float> parse_angle_degrees(std::string_view text) {
  return angle_with_unit(trim_unicode_whitespace(text), {1.0f, 0.9f, 57.2957763671875f, 360.0f});
}

std::optional<std::array<float, 3>> parse_rgb_triple(std::string_view text) {
  std::array<float, 3> out{};
  for (size_t k = 0; k < 3; ++k) {
    const size_t comma = text.find(',');
    if ((comma == std::string_view::npos) != (k == 2)) return std::nullopt;
    std::optional<float> v = decimal_to_f32(text.substr(0, comma));
    if (!v) return std::nullopt;
    out[k] = *v / 255.0f;
    if (comma != std::string_view::npos) text.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace miraloten::css
