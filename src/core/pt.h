// The fixed-point length of the whole system: a signed 32.32 number of PDF
// points. Every conversion and every arithmetic result snaps to the grid of
// one thousandth of a point and saturates at the ends of the 64-bit range;
// non-finite floats and division by zero give zero.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace miraloten {

// A signed 32.32 fixed-point number: raw / 2^32.
struct I32F32 {
  int64_t bits = 0;

  constexpr auto operator<=>(const I32F32&) const = default;

  // The exact product of the raw values shifted right by 32 (rounding toward
  // negative infinity), saturated. Not snapped to milli-points.
  static I32F32 saturating_mul(I32F32 a, I32F32 b);
};

class Pt {
 public:
  constexpr Pt() = default;

  static constexpr Pt from_raw(int64_t raw) { return Pt(I32F32{raw}); }
  // Whole points, exactly: raw n * 2^32.
  static constexpr Pt from_points(int32_t n) { return from_raw(int64_t(n) * (int64_t(1) << 32)); }
  static Pt from_milli(int64_t milli);
  // from_milli for counts of 2^32 milli-points and more.
  static Pt from_milli_large(int64_t milli);
  static Pt from_f32(float points);
  // from_f32(points).to_milli() without building the Pt, for sums kept in
  // milli-points: within +-MAX_MILLI, 0 for a non-finite float.
  static int64_t milli_from_f32(float points);
  // The milli-points of MAX (and, negated, of MIN); a count beyond them
  // saturates when it is turned into a Pt.
  static constexpr int64_t MAX_MILLI = 2147483648000;

  constexpr int64_t raw() const { return value_.bits; }
  constexpr I32F32 fixed() const { return value_; }
  int64_t to_milli() const;
  float to_f32() const;

  static Pt add(Pt a, Pt b);
  static Pt sub(Pt a, Pt b);
  [[gnu::always_inline]] void add_assign(Pt b) { *this = add(*this, b); }
  Pt mul_f32(float k) const;
  Pt div_int(int32_t n) const;
  Pt mul_div(int32_t num, int32_t den) const;
  // Negation at milli-point precision.
  Pt neg() const;

  // The operators inline wherever they are used: a call costs more than the sum.
  [[gnu::always_inline]] Pt operator+(Pt b) const { return add(*this, b); }
  [[gnu::always_inline]] Pt operator-(Pt b) const { return sub(*this, b); }
  [[gnu::always_inline]] Pt& operator+=(Pt b) {
    add_assign(b);
    return *this;
  }
  [[gnu::always_inline]] Pt& operator-=(Pt b) {
    *this = sub(*this, b);
    return *this;
  }
  [[gnu::always_inline]] Pt operator-() const { return neg(); }
  Pt operator*(float k) const { return mul_f32(k); }
  Pt operator/(int32_t n) const { return div_int(n); }

  constexpr auto operator<=>(const Pt&) const = default;

  static const Pt ZERO;
  static const Pt MAX;
  static const Pt MIN;
  // 1e9 pt: an unlimited extent for measurements.
  static const Pt UNBOUNDED;

  // Pt(I32F32(raw)) for diagnostics.
  std::string debug_string() const;

 private:
  constexpr explicit Pt(I32F32 v) : value_(v) {}
  I32F32 value_{};
};

inline constexpr Pt Pt::ZERO = Pt::from_raw(0);
inline constexpr Pt Pt::MAX = Pt::from_raw(INT64_MAX);
inline constexpr Pt Pt::MIN = Pt::from_raw(INT64_MIN);
inline constexpr Pt Pt::UNBOUNDED = Pt::from_points(1'000'000'000);

// The conversions and the sum are defined here so that the length resolver
// and layout loops can inline them; none divides 128-bit numbers.

namespace pt_detail {

// points x 1000 rounded half away from zero, clamped to 64 bits; the float
// is finite.
inline int64_t f32_to_milli(float points) {
  const double m = double(points) * 1000.0;
  // Rounded half away from zero: the conversion to an integer truncates.
  const double h = m + (m < 0 ? -0.49999999999999994 : 0.49999999999999994);
  // 2^63 is exactly representable; anything at or above it saturates.
  constexpr double two63 = 9223372036854775808.0;
  if (h >= two63) return INT64_MAX;
  if (h <= -two63) return INT64_MIN;
  return int64_t(h);
}

inline bool is_finite(float x) { return x - x == 0.0f; }

}  // namespace pt_detail

// h/1000 pt rounded half away from zero onto the 2^-32 grid, saturating.
// Below 2^32 milli-points (every length a page holds) a x 2^32 + 500 fits in
// 64 bits and the quotient is one multiplication by the reciprocal of 1000;
// larger counts take `from_milli_large`, kept out of line so that the sums
// and differences of lengths inline.
[[gnu::always_inline]] inline Pt Pt::from_milli(int64_t milli) {
  const uint64_t a = milli < 0 ? uint64_t(0) - uint64_t(milli) : uint64_t(milli);
  if (a < (uint64_t(1) << 32)) [[likely]] {
    const int64_t q = int64_t(((a << 32) + 500) / 1000);
    return from_raw(milli < 0 ? -q : q);
  }
  return from_milli_large(milli);
}

// With a = |milli| = 1000 k + r,
//   a x 2^32 = 1000 (a x 4294967 + 296 k) + 296 r,
// so the quotient rounded half up is a x 4294967 + 296 k + (296 r + 500) / 1000.
// Both quotients by 1000 are written as multiplications by reciprocals, exact
// over their ranges: left to the compiler, a block it deems cold gets a
// hardware division, tens of cycles on the hottest road of length reading.
[[gnu::noinline]] inline Pt Pt::from_milli_large(int64_t milli) {
  using u128 = unsigned __int128;
  const uint64_t a = milli < 0 ? uint64_t(0) - uint64_t(milli) : uint64_t(milli);
  // floor(a / 1000) for every 64-bit a: (a / 8) x ceil(2^68 / 125) / 2^68.
  const uint64_t k = uint64_t((u128(a >> 3) * 0x20C49BA5E353F7CFull) >> 68);
  const uint64_t r = a - k * 1000;
  // floor(x / 1000) for x < 2^32: x x ceil(2^38 / 1000) / 2^38; here x <= 296 x 999 + 500.
  const uint64_t rounded = ((296 * r + 500) * 274877907ull) >> 38;
  const u128 q = u128(a) * 4294967u + u128(296 * k) + rounded;
  if (milli >= 0) return from_raw(q > u128(INT64_MAX) ? INT64_MAX : int64_t(q));
  return from_raw(q > u128(INT64_MAX) ? INT64_MIN : -int64_t(q));
}

// |raw| x 1000 / 2^32 rounded half up, with the sign of raw.
[[gnu::always_inline]] inline int64_t Pt::to_milli() const {
  using u128 = unsigned __int128;
  const int64_t raw = value_.bits;
  const uint64_t a = raw < 0 ? uint64_t(0) - uint64_t(raw) : uint64_t(raw);
  const int64_t q = int64_t((u128(a) * 1000u + (u128(1) << 31)) >> 32);
  return raw < 0 ? -q : q;
}

inline Pt Pt::from_f32(float points) {
  if (!pt_detail::is_finite(points)) return ZERO;
  return from_milli(pt_detail::f32_to_milli(points));
}

inline int64_t Pt::milli_from_f32(float points) {
  if (!pt_detail::is_finite(points)) return 0;
  const int64_t h = pt_detail::f32_to_milli(points);
  return h > MAX_MILLI ? MAX_MILLI : h < -MAX_MILLI ? -MAX_MILLI : h;
}

inline float Pt::to_f32() const { return float(double(value_.bits) * 0x1p-32); }

[[gnu::always_inline]] inline Pt Pt::add(Pt a, Pt b) { return from_milli(a.to_milli() + b.to_milli()); }
[[gnu::always_inline]] inline Pt Pt::sub(Pt a, Pt b) { return from_milli(a.to_milli() - b.to_milli()); }
[[gnu::always_inline]] inline Pt Pt::neg() const { return from_milli(-to_milli()); }

// The larger and the smaller of two lengths, and a length clamped at zero.
inline Pt max_pt(Pt a, Pt b) { return a < b ? b : a; }
inline Pt min_pt(Pt a, Pt b) { return a < b ? a : b; }
inline Pt nonneg_pt(Pt v) { return v < Pt::ZERO ? Pt::ZERO : v; }
// A length times a count, saturating.
inline Pt times_pt(Pt v, uint64_t k) {
  const __int128 m = static_cast<__int128>(v.to_milli()) * static_cast<__int128>(k);
  return Pt::from_milli(m > INT64_MAX ? INT64_MAX : static_cast<int64_t>(m < INT64_MIN ? INT64_MIN : m));
}

// A mixed-unit length, each coefficient pre-scaled so that multiplying it by
// its base or extent gives points.
struct LengthTerms {
  Pt constant;
  Pt per_base1;
  Pt per_base2;
  Pt per_extent1;
  Pt per_extent2;
  Pt per_min_extent;
  Pt per_max_extent;
};

// constant + base1*per_base1 + base2*per_base2 + extent1*per_extent1 +
// extent2*per_extent2 + min(extents)*per_min_extent + max(extents)*per_max_extent,
// added left to right, each addition snapping to milli-points.
Pt resolve_length_terms(const LengthTerms& terms, Pt base1, Pt base2, Pt extent1, Pt extent2);

}  // namespace miraloten

template <>
struct std::hash<miraloten::Pt> {
  size_t operator()(miraloten::Pt p) const noexcept { return std::hash<int64_t>{}(p.raw()); }
};
template <>
struct std::hash<miraloten::I32F32> {
  size_t operator()(miraloten::I32F32 v) const noexcept { return std::hash<int64_t>{}(v.bits); }
};
