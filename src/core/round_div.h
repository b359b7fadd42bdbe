// Rounded integer division, as used to turn a decimal number times a unit
// factor into milli-points.
#pragma once

#include <cstdint>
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

}  // namespace miraloten::core
