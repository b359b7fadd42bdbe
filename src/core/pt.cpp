#include "core/pt.h"

#include <cmath>

namespace miraloten {

namespace {

using i128 = __int128;

constexpr i128 kOne = i128(1) << 32;

int64_t saturate(i128 v) {
  if (v > i128(INT64_MAX)) return INT64_MAX;
  if (v < i128(INT64_MIN)) return INT64_MIN;
  return int64_t(v);
}

// h/1000 pt rounded half away from zero onto the 2^-32 grid. Takes a wide
// count so that exact products (mul_div) saturate instead of wrapping; |h| is
// below 2^95 for every caller, so h * 2^32 fits.
Pt from_milli_wide(i128 h) {
  i128 s = h >= 0 ? 500 : -500;
  return Pt::from_raw(saturate((h * kOne + s) / 1000));
}

// p/n rounded half away from zero (n != 0).
i128 rounded_div(i128 p, i128 n) {
  i128 half = (n < 0 ? -n : n) / 2;
  if (p >= 0) return (p + half) / n;
  return -((half - p) / n);
}

}  // namespace

I32F32 I32F32::saturating_mul(I32F32 a, I32F32 b) {
  i128 product = i128(a.bits) * i128(b.bits);
  return I32F32{saturate(product >> 32)};
}

Pt Pt::mul_f32(float k) const {
  if (!std::isfinite(k)) return ZERO;
  float p = k * to_f32();
  if (!std::isfinite(p)) return ZERO;
  return from_f32(p);
}

Pt Pt::div_int(int32_t n) const {
  if (n == 0) return ZERO;
  return from_milli_wide(rounded_div(to_milli(), n));
}

Pt Pt::mul_div(int32_t num, int32_t den) const {
  if (den == 0) return ZERO;
  return from_milli_wide(rounded_div(i128(to_milli()) * num, den));
}

std::string Pt::debug_string() const { return "Pt(I32F32(" + std::to_string(value_.bits) + "))"; }

Pt resolve_length_terms(const LengthTerms& terms, Pt base1, Pt base2, Pt extent1, Pt extent2) {
  auto m = [](Pt x, Pt c) { return Pt::from_raw(I32F32::saturating_mul(x.fixed(), c.fixed()).bits); };
  Pt lo = extent1 < extent2 ? extent1 : extent2;
  Pt hi = extent1 < extent2 ? extent2 : extent1;
  Pt r = Pt::add(terms.constant, m(base1, terms.per_base1));
  r = Pt::add(r, m(base2, terms.per_base2));
  r = Pt::add(r, m(extent1, terms.per_extent1));
  r = Pt::add(r, m(extent2, terms.per_extent2));
  r = Pt::add(r, m(lo, terms.per_min_extent));
  r = Pt::add(r, m(hi, terms.per_max_extent));
  return r;
}

}  // namespace miraloten
