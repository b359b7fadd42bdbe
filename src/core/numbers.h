// Small numeric conversions: rounded integer division (a decimal number
// times a unit factor into milli-points) and narrowing to 32-bit floats.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace miraloten::core {

// |n| / |d| rounded half away from zero, with the sign of n; none for a zero
// divisor or a quotient outside 64 bits.
inline std::optional<int64_t> round_div_i128(__int128 numerator, __int128 divisor) {
  if (divisor == 0) return std::nullopt;
  using u128 = unsigned __int128;
  u128 n = numerator < 0 ? u128(0) - u128(numerator) : u128(numerator);
  u128 d = divisor < 0 ? u128(0) - u128(divisor) : u128(divisor);
  u128 q = (n + d / 2) / d;  // n <= 2^127 and d / 2 <= 2^126: no overflow
  if (numerator < 0) {
    if (q > u128(INT64_MAX) + 1) return std::nullopt;
    return static_cast<int64_t>(u128(0) - q);
  }
  if (q > u128(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(q);
}

// Round to nearest; magnitudes beyond the 32-bit range become infinite
// (done explicitly: an out-of-range conversion is undefined in C++).
inline float narrow_f32(double v) {
  // Halfway between FLT_MAX and the next step of its binade rounds to even,
  // which is infinity.
  constexpr double overflow_at = static_cast<double>(FLT_MAX) + 0x1p103;
  if (std::isfinite(v) && std::fabs(v) >= overflow_at)
    return v < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

}  // namespace miraloten::core
