// Length resolution: `LengthValue` to `Pt` against the bases that layout
// supplies. Allocation-free; every product is single precision and quantised,
// every sum is `Pt` arithmetic in a fixed order (each addition rounds).
#include <cmath>

#include "css/values/lengths.h"

namespace miraloten::css {

namespace {

// f x B in single precision, quantised; a non-finite factor or product gives 0.
inline Pt scaled(float f, Pt base) {
  if (!std::isfinite(f)) return Pt::ZERO;
  const float product = f * base.to_f32();
  if (!std::isfinite(product)) return Pt::ZERO;
  return Pt::from_f32(product);
}

// Sums are kept in milli-points, where `Pt::add` does its work: adding the
// milli-points of two Pt and saturating at those of MAX and MIN gives the
// milli-points of their Pt sum, so one conversion at the end gives the same
// Pt as adding term by term.
inline int64_t add_milli(int64_t a, int64_t b) {
  const int64_t s = a + b;
  return s > Pt::MAX_MILLI ? Pt::MAX_MILLI : s < -Pt::MAX_MILLI ? -Pt::MAX_MILLI : s;
}

// The milli-points of a product, 0 when it is not finite.
inline int64_t product_milli(float product) { return std::isfinite(product) ? Pt::milli_from_f32(product) : 0; }

// A zero coefficient contributes nothing whatever the (finite) base, so
// callers skip it.
inline int64_t scaled_milli(float f, float base_points) {
  return std::isfinite(f) ? product_milli(f * base_points) : 0;
}

int64_t expr_milli(const CalcLength& c, Pt percent_base, Pt em_base, Pt rem_base) {
  int64_t t = c.abs.to_milli();
  if (c.percent != 0.0f) t = add_milli(t, scaled_milli(c.percent, percent_base.to_f32()));
  if (c.em != 0.0f) t = add_milli(t, scaled_milli(c.em, em_base.to_f32()));
  if (c.rem != 0.0f) t = add_milli(t, scaled_milli(c.rem, rem_base.to_f32()));
  return t;
}

bool carries_percentage(const LengthValue& v) {
  constexpr float kTiny = 1.1920929e-7f;
  float p;
  switch (v.kind()) {
    case LengthKind::Percent: p = v.number(); break;
    case LengthKind::Calc: p = v.calc_length().percent; break;
    case LengthKind::FontRelative: p = v.font_relative_length().base.percent; break;
    case LengthKind::Clamped: p = v.clamped_length().value.percent; break;
    default: return false;
  }
  return std::fabs(p) > kTiny;
}

}  // namespace

Pt resolve_length_expr(const CalcLength& c, Pt percent_base, Pt em_base, Pt rem_base) {
  return Pt::from_milli(expr_milli(c, percent_base, em_base, rem_base));
}

namespace {

// t plus the font units at the fixed ratios of the em (rlh of the rem).
int64_t add_font_units_milli(int64_t t, const FontUnitCounts& f, Pt em_base, Pt rem_base) {
  const float em = em_base.to_f32(), rem = rem_base.to_f32();
  const struct {
    float count, factor, base;
  } terms[] = {{f.ex, 0.5f, em}, {f.ch, 0.5f, em}, {f.cap, 0.7f, em}, {f.lh, 1.2f, em}, {f.rlh, 1.2f, rem}};
  for (const auto& term : terms)
    if (term.count != 0.0f) t = add_milli(t, product_milli((term.count * term.factor) * term.base));
  return t;
}

// A clamp bound whose font units were not folded in by the style.
Pt clamp_bound(Pt points, const FontUnitCounts& f, Pt em_base, Pt rem_base) {
  if (!f.any()) return points;
  return Pt::from_milli(add_font_units_milli(points.to_milli(), f, em_base, rem_base));
}

}  // namespace

bool FontUnitCounts::any() const {
  auto nonzero = [](float x) { return std::fabs(x) > 1e-6f; };
  return nonzero(ex) || nonzero(ch) || nonzero(cap) || nonzero(lh) || nonzero(rlh);
}

Pt resolve_font_relative_value(const FontRelativeLength& f, Pt percent_base, Pt em_base, Pt rem_base) {
  const int64_t t = expr_milli(f.base, percent_base, em_base, rem_base);
  return Pt::from_milli(add_font_units_milli(t, FontUnitCounts{f.ex, f.ch, f.cap, f.lh, f.rlh}, em_base, rem_base));
}

namespace {

Pt resolve_length_unclamped(const LengthValue& v, Pt percent_base, Pt em_base, Pt rem_base) {
  switch (v.kind()) {
    case LengthKind::Absolute:
      return v.absolute_pt();
    case LengthKind::Percent:
      return scaled(v.number(), percent_base);
    case LengthKind::Em:
      return scaled(v.number(), em_base);
    case LengthKind::Rem:
      return scaled(v.number(), rem_base);
    case LengthKind::Calc:
      return resolve_length_expr(v.calc_length(), percent_base, em_base, rem_base);
    case LengthKind::Clamped: {
      const ClampedLength c = v.clamped_length();
      Pt r = resolve_length_expr(c.value, percent_base, em_base, rem_base);
      if (c.max) {
        const Pt max = clamp_bound(*c.max, c.max_font, em_base, rem_base);
        if (max < r) r = max;
      }
      if (c.min) {
        const Pt min = clamp_bound(*c.min, c.min_font, em_base, rem_base);
        if (min > r) r = min;
      }
      return r;
    }
    case LengthKind::FontRelative:
      return resolve_font_relative_value(v.font_relative_length(), percent_base, em_base, rem_base);
    default:
      return Pt::ZERO;
  }
}

}  // namespace

Pt resolve_length(const LengthValue& v, Pt percent_base, Pt em_base, Pt rem_base) {
  // Negated on its raw bits at compile time: `-kMaxUsedLength` goes through
  // milli-points, out of line for a count that large, on every call.
  constexpr Pt kMinUsedLength = Pt::from_raw(-kMaxUsedLength.raw());
  const Pt r = resolve_length_unclamped(v, percent_base, em_base, rem_base);
  if (r > kMaxUsedLength) {
    if (percent_base >= Pt::UNBOUNDED && carries_percentage(v)) return r;
    return kMaxUsedLength;
  }
  if (r < kMinUsedLength) {
    if (percent_base >= Pt::UNBOUNDED && carries_percentage(v)) return r;
    return kMinUsedLength;
  }
  return r;
}

std::array<LengthValue, 4> resolve_edge_percentages(const std::array<LengthValue, 4>& edges, Pt percent_base,
                                                    Pt em_base, Pt rem_base) {
  std::array<LengthValue, 4> out = edges;
  for (LengthValue& v : out)
    if (carries_percentage(v)) v = LengthValue::absolute(resolve_length(v, percent_base, em_base, rem_base));
  return out;
}

std::array<Pt, 8> resolve_corner_radii(const std::array<LengthValue, 8>& radii, Pt width, Pt height, Pt em_base,
                                       Pt rem_base) {
  std::array<Pt, 8> out;
  for (size_t corner = 0; corner < 4; ++corner) {
    out[2 * corner] = resolve_length(radii[corner], width, em_base, rem_base);
    out[2 * corner + 1] = resolve_length(radii[corner + 4], height, em_base, rem_base);
  }
  return out;
}

std::pair<Pt, Pt> inches_to_pt_pair(float a, float b) {
  auto to_pt = [](float inches) {
    const float points = inches * 72.0f;
    return std::isfinite(points) ? Pt::from_f32(points) : Pt::ZERO;
  };
  return {to_pt(a), to_pt(b)};
}

}  // namespace miraloten::css
