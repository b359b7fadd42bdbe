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
  static Pt from_f32(float points);

  constexpr int64_t raw() const { return value_.bits; }
  constexpr I32F32 fixed() const { return value_; }
  int64_t to_milli() const;
  float to_f32() const;

  static Pt add(Pt a, Pt b);
  static Pt sub(Pt a, Pt b);
  void add_assign(Pt b) { *this = add(*this, b); }
  Pt mul_f32(float k) const;
  Pt div_int(int32_t n) const;
  Pt mul_div(int32_t num, int32_t den) const;
  // Negation at milli-point precision.
  Pt neg() const;

  Pt operator+(Pt b) const { return add(*this, b); }
  Pt operator-(Pt b) const { return sub(*this, b); }
  Pt& operator+=(Pt b) {
    add_assign(b);
    return *this;
  }
  Pt& operator-=(Pt b) {
    *this = sub(*this, b);
    return *this;
  }
  Pt operator-() const { return neg(); }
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
