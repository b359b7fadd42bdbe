/*
 * Computes the straight colour of a paint at drawing-space points. The inverse transform takes a
 * point to gradient space, a function for the gradient's kind reduces it to a position t, and the
 * stop table finds the two stops around t and mixes them premultiplied. PaintEvaluator ties these
 * steps together and keeps the inverse and the table for reuse; it refers to the source and its
 * stops without copying them, so both must outlive it. The SSE2 branches repeat the scalar
 * arithmetic in the same order, so a change to one belongs in the other too.
 */
#include "raster/paint.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "raster/composite.h"

namespace miraloten::raster {

namespace {

// The colour at t between two stops given premultiplied (r·a, g·a, b·a, a),
// returned straight. The four channels go through the same float operations
// in the same order whether computed together or one by one.
Rgba mix_stops(const float* p0, const float* p1, float o0, float o1, float t) {
  const float span = o1 - o0;
  // Stops at practically the same offset give the later one's colour and avoid a division by zero.
  const float u = span <= 1.1920929e-7f ? 1.0f : clamp01((t - o0) / span);
  const float w0 = 1.0f - u;
#if defined(__SSE2__)
  // Mixing premultiplied keeps a transparent stop's colour from bleeding in: halfway from opaque
  // red to (0, 0, 0, 0) the sum is (0.5, 0, 0, 0.5), which divides back to pure red at alpha 0.5.
  const __m128 sum =
      _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(p0), _mm_set1_ps(w0)), _mm_mul_ps(_mm_loadu_ps(p1), _mm_set1_ps(u)));
  const float alpha = _mm_cvtss_f32(_mm_shuffle_ps(sum, sum, _MM_SHUFFLE(3, 3, 3, 3)));
  if (alpha <= 1.1920929e-7f) return {0, 0, 0, 0};
  Rgba out;
  // x / 1 is x exactly: between opaque stops the division is skipped.
  _mm_storeu_ps(out.data(), alpha == 1.0f ? sum : _mm_div_ps(sum, _mm_set1_ps(alpha)));
  // The division turned the fourth lane into alpha / alpha, so the real alpha is put back.
  out[3] = alpha;
  return out;
#else
  const float alpha = p0[3] * w0 + p1[3] * u;
  if (alpha <= 1.1920929e-7f) return {0, 0, 0, 0};
  return {(p0[0] * w0 + p1[0] * u) / alpha, (p0[1] * w0 + p1[1] * u) / alpha, (p0[2] * w0 + p1[2] * u) / alpha,
          alpha};
#endif
}

std::array<float, 4> premultiplied(const GradientStop& s) { return {s.r * s.a, s.g * s.a, s.b * s.a, s.a}; }
Rgba straight(const GradientStop& s) { return {s.r, s.g, s.b, s.a}; }

float linear_t(const std::array<float, 6>& g, float x, float y) {
  const float dx = g[2] - g[0], dy = g[3] - g[1];
  const float l2 = dx * dx + dy * dy;
  // Projects the point on the axis: from (0, 0) to (10, 0), x = 2.5 gives 25 / 100 = 0.25 whatever
  // y is. An axis of almost no length gives 1.
  float t = l2 <= 1.1920929e-7f ? 1.0f : ((x - g[0]) * dx + (y - g[1]) * dy) / l2;
  return t < 0 ? 0 : t > 1 ? 1 : t;  // NaN stays NaN
}

bool usable_focal_root(float t) { return std::isfinite(t) && t >= 0; }

// Finds t for which the circle centred at f + t * (c - f) with radius t * radius passes through
// the point, by solving a * t^2 + b * t + k = 0. With focus and centre both at 0 and radius 10, a
// point 5 away has a = -100, b = 0, k = 25 and roots 0.5 and -0.5, of which 0.5 is usable.
float focal_t(const std::array<float, 6>& g, float x, float y) {
  const float radius = g[0], fx = g[1], fy = g[2], cx = g[3], cy = g[4];
  const float ex = cx - fx, ey = cy - fy, qx = x - fx, qy = y - fy;
  const float a = (ex * ex + ey * ey) - radius * radius;
  const float b = -2.0f * (qx * ex + qy * ey);
  const float k = qx * qx + qy * qy;
  float t;
  // With the focus on the circle the squared term vanishes, and dividing by 2a would fail; the
  // equation is then linear.
  if (std::fabs(a) <= 1e-8f) {
    t = std::fabs(b) > 1e-8f ? -k / b : 0.0f;
  } else {
    const float disc = b * b - 4.0f * a * k;
    if (disc < 0) {
      t = 0;
    } else {
      const float s = std::sqrt(disc);
      const float t1 = (-b - s) / (2.0f * a), t2 = (-b + s) / (2.0f * a);
      const bool u1 = usable_focal_root(t1), u2 = usable_focal_root(t2);
      // The smaller usable root wins here, while radial_color takes the larger one. Without a
      // usable root t is 0.
      t = u1 && u2 ? (t1 < t2 ? t1 : t2) : u1 ? t1 : u2 ? t2 : 0.0f;
    }
  }
  return t < 0 ? 0 : t > 1 ? 1 : t;
}

// Straight colour, or transparent when no root is usable.
Rgba radial_color(const PaintSource& src, const GradientStopTable& table, float x, float y) {
  const auto& g = src.geometry;
  const double r0 = g[0], r1 = g[1];
  const double cdx = double(g[4] - g[2]), cdy = double(g[5] - g[3]);
  const double px = double(x - g[2]), py = double(y - g[3]);
  const double dr = r1 - r0;
  // Solves |p - t * c| = r0 + t * dr, where c is the step between the centres. For concentric
  // circles with r0 = 2 and r1 = 10, a point 6 from the centre has a = -64, b = -32, k = 32 and
  // roots 0.5 and -1; the latter is dropped because its radius 2 - 8 is negative.
  const double a = cdx * cdx + cdy * cdy - dr * dr;
  const double b = -2.0 * (px * cdx + py * cdy + r0 * dr);
  const double k = px * px + py * py - r0 * r0;
  double t;
  if (std::fabs(a) <= 1e-12) {
    if (std::fabs(b) <= 1e-12) return {0, 0, 0, 0};
    t = -k / b;
    if (!(std::isfinite(t) && r0 + t * dr >= 0)) return {0, 0, 0, 0};
  } else {
    // A negative discriminant needs no test of its own: its root is NaN, both candidates fail
    // isfinite, and the result is transparent.
    const double s = std::sqrt(b * b - 4.0 * a * k);
    const double t1 = (-b - s) / (2.0 * a), t2 = (-b + s) / (2.0 * a);
    const bool u1 = std::isfinite(t1) && r0 + t1 * dr >= 0;
    const bool u2 = std::isfinite(t2) && r0 + t2 * dr >= 0;
    if (u1) t = u2 ? (t1 > t2 ? t1 : t2) : t1;
    else if (u2) t = t2;
    else return {0, 0, 0, 0};
  }
  // Clamping comes after the radius checks, which need the unclamped t. Points past either circle
  // then take an end stop's colour.
  t = t < 0 ? 0 : t > 1 ? 1 : t;
  return table.at(float(t));
}

float conic_t(const std::array<float, 6>& g, float x, float y) {
  // With x as the first argument, the angle is 0 along +y and grows towards +x. For a start angle
  // of 90, a point straight along +y gives -90, which wraps to 270 and so to t = 0.75.
  const float angle = std::atan2(x - g[1], y - g[2]);
  const float degrees = angle * 57.29578f - g[0];
  float r = std::fmod(degrees, 360.0f);
  // fmod keeps the sign of its first operand, so negative angles need one more turn.
  if (r < 0) r += 360.0f;
  return r / 360.0f;
}

// Expects p in gradient space already; callers apply the inverse transform first.
Rgba evaluate(const PaintSource& src, const GradientStopTable& table, Point p) {
  switch (src.kind) {
    case PaintSource::Kind::Solid: return src.color;
    case PaintSource::Kind::LinearGradient: return table.at(linear_t(src.geometry, p.x, p.y));
    case PaintSource::Kind::FocalRadialGradient: return table.at(focal_t(src.geometry, p.x, p.y));
    case PaintSource::Kind::RadialGradient: return radial_color(src, table, p.x, p.y);
    case PaintSource::Kind::ConicGradient: return table.at(conic_t(src.geometry, p.x, p.y));
  }
  return {0, 0, 0, 1};
}

// The order of the values in g is a contract with the function that reads them for this kind, so a
// factory and its reader must change together.
PaintSource gradient(PaintSource::Kind kind, std::array<float, 6> g, RasterTransform t, std::vector<GradientStop> s) {
  PaintSource p;
  p.kind = kind;
  p.geometry = g;
  p.transform = t;
  p.stops = std::move(s);
  return p;
}

}  // namespace

PaintSource PaintSource::linear(float x0, float y0, float x1, float y1, RasterTransform t,
                                std::vector<GradientStop> stops) {
  return gradient(Kind::LinearGradient, {x0, y0, x1, y1, 0, 0}, t, std::move(stops));
}
PaintSource PaintSource::focal_radial(float radius, float fx, float fy, float cx, float cy, RasterTransform t,
                                      std::vector<GradientStop> stops) {
  return gradient(Kind::FocalRadialGradient, {radius, fx, fy, cx, cy, 0}, t, std::move(stops));
}
PaintSource PaintSource::radial(float r0, float r1, float x0, float y0, float x1, float y1, RasterTransform t,
                                std::vector<GradientStop> stops) {
  return gradient(Kind::RadialGradient, {r0, r1, x0, y0, x1, y1}, t, std::move(stops));
}
PaintSource PaintSource::conic(float start_angle_deg, float cx, float cy, RasterTransform t,
                               std::vector<GradientStop> stops) {
  return gradient(Kind::ConicGradient, {start_angle_deg, cx, cy, 0, 0, 0}, t, std::move(stops));
}

// Takes the first stop whose offset is not below t. With offsets 0, 0.5, 0.5, 1, t = 0.5 gives the
// earlier of the twin stops and a slightly larger t starts from the later one, which makes a hard
// edge. A NaN t fails each comparison and ends at the last stop.
Rgba gradient_color_at(std::span<const GradientStop> stops, float t) {
  if (stops.empty()) return {0, 0, 0, 1};
  if (t <= stops.front().offset) return straight(stops.front());
  size_t i = 1;
  while (i < stops.size() && !(t <= stops[i].offset)) ++i;
  if (i == stops.size()) return straight(stops.back());
  const auto p0 = premultiplied(stops[i - 1]), p1 = premultiplied(stops[i]);
  return mix_stops(p0.data(), p1.data(), stops[i - 1].offset, stops[i].offset, t);
}

GradientStopTable::GradientStopTable(std::span<const GradientStop> stops) : stops_(stops) {
  offsets_.reserve(stops.size());
  premultiplied_.reserve(stops.size());
  for (size_t i = 0; i < stops.size(); ++i) {
    offsets_.push_back(stops[i].offset);
    premultiplied_.push_back(premultiplied(stops[i]));
    // Equal offsets count as ascending. The negated test also turns bisection off when a NaN
    // offset is compared.
    if (i > 0 && !(stops[i - 1].offset <= stops[i].offset)) ascending_ = false;
  }
  // An empty list leaves both colours at zero, but lookups answer opaque black before they would
  // read them.
  if (!stops.empty()) {
    first_ = straight(stops.front());
    last_ = straight(stops.back());
  }
}

size_t GradientStopTable::after(float t) const {
  // None for t past the last offset or not a number. Ascending offsets make
  // the test a partition.
  const size_t n = offsets_.size();
  size_t i = 1;
  if (ascending_ && n > 8) {
    // lower_bound would put a NaN at stop 1, while the scan below puts it at the count; the
    // explicit test keeps the two in agreement.
    i = std::isnan(t) ? n
                      : size_t(std::lower_bound(offsets_.begin() + 1, offsets_.end(), t,
                                                [](float offset, float v) { return offset < v; }) -
                               offsets_.begin());
  } else {
    while (i < n && !(t <= offsets_[i])) ++i;
  }
  return i;
}

Rgba GradientStopTable::at(float t) const {
  const size_t n = offsets_.size();
  if (n == 0) return {0, 0, 0, 1};
  // Must come before after(), which starts at stop 1 and so cannot report that t lies at or before
  // the first stop.
  if (t <= offsets_[0]) return straight(stops_.front());
  const size_t i = after(t);
  if (i == n) return straight(stops_.back());
  return mix_stops(premultiplied_[i - 1].data(), premultiplied_[i].data(), offsets_[i - 1], offsets_[i], t);
}

size_t GradientStopTable::after_near(float t, size_t& hint) const {
  const size_t n = offsets_.size();
  // These cases leave the hint as it was.
  if (!ascending_ || n <= 8 || std::isnan(t)) return after(t);
  // With ascending offsets "t <= offset i" (true at i = n) turns true once,
  // at the answer: gallop from the hint to a range [lo, hi] that holds it,
  // then bisect the range.
  auto holds = [&](size_t i) { return i == n || t <= offsets_[i]; };
  // Clamping lets a caller start with a hint of 0 or one past the end.
  size_t lo = 1, hi = std::clamp<size_t>(hint, 1, n);
  if (holds(hi)) {
    // Doubles the step downwards while the test holds. From hint 20 with the answer at 14, it
    // probes 19, 17 and 13; 13 fails, so the range is 14 to 17.
    for (size_t step = 1; hi > 1; step *= 2) {
      const size_t probe = hi > step ? hi - step : 1;
      if (!holds(probe)) {
        lo = probe + 1;
        break;
      }
      hi = probe;
    }
  } else {
    lo = hi + 1;
    // Ends at n at the latest, where the test holds by definition. From hint 5 with the answer at
    // 14 among 30 stops, it probes 6, 8, 12 and 20, leaving 13 to 20.
    for (size_t step = 1;; step *= 2) {
      const size_t probe = std::min(n, lo + step - 1);
      if (holds(probe)) {
        hi = probe;
        break;
      }
      lo = probe + 1;
    }
  }
  // hi is already known to hold, so it stays out of the search and is the result when nothing
  // before it does.
  hint = size_t(std::lower_bound(offsets_.begin() + lo, offsets_.begin() + hi, t,
                                 [](float offset, float v) { return offset < v; }) -
                offsets_.begin());
  return hint;
}

void GradientStopTable::at4(const float t[4], Rgba4& out) const { at4_from(t, out, nullptr); }
void GradientStopTable::at4(const float t[4], Rgba4& out, size_t& hint) const { at4_from(t, out, &hint); }

void GradientStopTable::at4_from(const float t[4], Rgba4& out, size_t* hint) const {
  const size_t n = offsets_.size();
#if defined(__SSE2__)
  if (n > 0) {
    // Per lane: the two stops around t (premultiplied), or the straight
    // colour of an end stop, gathered as rows and transposed to channels.
    // Then mix_stops' operations lane by lane.
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), eps = _mm_set1_ps(1.1920929e-7f);
    __m128 p0[4], p1[4], flat[4];
    float o0[4], o1[4];
    int32_t is_flat[4];
    for (int k = 0; k < 4; ++k) {
      const float v = t[k];
      // Index 0 marks a t at or before the first stop. A NaN fails the comparison and comes back
      // as n, the last stop. The hint also passes from lane to lane.
      const size_t i = v <= offsets_[0] ? 0 : hint ? after_near(v, *hint) : after(v);
      if (i == 0 || i == n) {
        flat[k] = _mm_loadu_ps(i == 0 ? first_.data() : last_.data());
        // Zero colours over a span of 1 are placeholders: the lane's mixed result is thrown away
        // by the pick mask below.
        p0[k] = p1[k] = zero;
        o0[k] = 0, o1[k] = 1, is_flat[k] = -1;
      } else {
        flat[k] = zero;
        p0[k] = _mm_loadu_ps(premultiplied_[i - 1].data());
        p1[k] = _mm_loadu_ps(premultiplied_[i].data());
        o0[k] = offsets_[i - 1], o1[k] = offsets_[i], is_flat[k] = 0;
      }
    }
    // From here on the index selects a channel, and each vector holds that channel for the four
    // lanes.
    _MM_TRANSPOSE4_PS(p0[0], p0[1], p0[2], p0[3]);
    _MM_TRANSPOSE4_PS(p1[0], p1[1], p1[2], p1[3]);
    _MM_TRANSPOSE4_PS(flat[0], flat[1], flat[2], flat[3]);
    const __m128 lo = _mm_set_ps(o0[3], o0[2], o0[1], o0[0]);
    const __m128 span = _mm_sub_ps(_mm_set_ps(o1[3], o1[2], o1[1], o1[0]), lo);
    // clamp01 keeping NaN: v < 0 ? 0 : v > 1 ? 1 : v.
    const __m128 q = _mm_div_ps(_mm_sub_ps(_mm_set_ps(t[3], t[2], t[1], t[0]), lo), span);
    const __m128 above = _mm_cmpgt_ps(q, one);
    const __m128 clamped =
        _mm_andnot_ps(_mm_cmplt_ps(q, zero), _mm_or_ps(_mm_and_ps(above, one), _mm_andnot_ps(above, q)));
    const __m128 tiny = _mm_cmple_ps(span, eps);
    // Lanes with a tiny span take 1, which also discards whatever their division produced.
    const __m128 u = _mm_or_ps(_mm_and_ps(tiny, one), _mm_andnot_ps(tiny, clamped));
    const __m128 w0 = _mm_sub_ps(one, u);
    __m128 sum[4];
    for (int c = 0; c < 4; ++c) sum[c] = _mm_add_ps(_mm_mul_ps(p0[c], w0), _mm_mul_ps(p1[c], u));
    const __m128 alpha = sum[3];
    const __m128 gone = _mm_cmple_ps(alpha, eps);  // transparent: all four channels 0
    const __m128 pick = _mm_castsi128_ps(_mm_set_epi32(is_flat[3], is_flat[2], is_flat[1], is_flat[0]));
    // x / 1 is x exactly: dividing opaque lanes changes nothing, and between
    // opaque stops the division is skipped.
    const bool opaque = _mm_movemask_ps(_mm_cmpeq_ps(alpha, one)) == 0xF;
    float* const dst[4] = {out.r, out.g, out.b, out.a};
    for (int c = 0; c < 4; ++c) {
      // Alpha is stored undivided. The mask also clears the 0 / 0 of transparent lanes.
      const __m128 mixed = _mm_andnot_ps(gone, c == 3 || opaque ? sum[c] : _mm_div_ps(sum[c], alpha));
      _mm_store_ps(dst[c], _mm_or_ps(_mm_and_ps(pick, flat[c]), _mm_andnot_ps(pick, mixed)));
    }
    return;
  }
#endif
  // Also reached with SSE2 when there are no stops; the hint is not used here.
  for (int k = 0; k < 4; ++k) {
    const Rgba c = n == 0 ? Rgba{0, 0, 0, 1} : at(t[k]);
    out.r[k] = c[0], out.g[k] = c[1], out.b[k] = c[2], out.a[k] = c[3];
  }
}

// Inverts the transform and builds the stop table on each call, so for many points a kept
// PaintEvaluator costs less.
Rgba paint_color_at(const PaintSource& source, float x, float y) { return PaintEvaluator(source).at(x, y); }

// The caller provides room in out for as many colours as there are points. The linear case has its
// own loop so that the kind is not tested again per point.
void PaintEvaluator::at_many(std::span<const Point> points, Rgba* out) const {
  if (is_solid()) {
    for (size_t i = 0; i < points.size(); ++i) out[i] = source_.color;
    return;
  }
  const auto& g = source_.geometry;
  switch (source_.kind) {
    case PaintSource::Kind::LinearGradient:
      for (size_t i = 0; i < points.size(); ++i) {
        const Point p = inverse_.apply(points[i].x, points[i].y);
        out[i] = table_.at(linear_t(g, p.x, p.y));
      }
      return;
    default:
      for (size_t i = 0; i < points.size(); ++i) out[i] = at(points[i].x, points[i].y);
  }
}

// Does not check the kind: for another gradient it would read the geometry values as axis ends.
// at4 makes that check.
void PaintEvaluator::linear_at4(const InverseTransform& to_drawing, uint32_t x, uint32_t y, Rgba4& out) const {
  alignas(16) float ts[4];
  const auto& g = source_.geometry;
#if defined(__SSE2__)
  // The lanes are converted as signed integers, so x + 3 has to stay below 2^31.
  const __m128i xi = _mm_add_epi32(_mm_set1_epi32(int32_t(x)), _mm_set_epi32(3, 2, 1, 0));
  __m128 px = _mm_add_ps(_mm_cvtepi32_ps(xi), _mm_set1_ps(0.5f));
  __m128 py = _mm_set1_ps(float(y) + 0.5f);
  // InverseTransform::apply, lane by lane: ia·x + ib·y + itx, ic·x + id·y + ity.
  auto apply = [&](const InverseTransform& m) {
    if (!m.invertible) return;
    const __m128 nx = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(m.ia), px), _mm_mul_ps(_mm_set1_ps(m.ib), py)),
                                 _mm_set1_ps(m.itx));
    const __m128 ny = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(m.ic), px), _mm_mul_ps(_mm_set1_ps(m.id), py)),
                                 _mm_set1_ps(m.ity));
    // Both results are computed from the old px and py before either is replaced.
    px = nx;
    py = ny;
  };
  // The order matters: pixel to drawing space first, then drawing to gradient space.
  apply(to_drawing);
  apply(inverse_);
  // linear_t, lane by lane.
  const float dx = g[2] - g[0], dy = g[3] - g[1];
  const float l2 = dx * dx + dy * dy;
  __m128 t = _mm_set1_ps(1.0f);
  if (!(l2 <= 1.1920929e-7f))
    t = _mm_div_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(px, _mm_set1_ps(g[0])), _mm_set1_ps(dx)),
                              _mm_mul_ps(_mm_sub_ps(py, _mm_set1_ps(g[1])), _mm_set1_ps(dy))),
                   _mm_set1_ps(l2));
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  const __m128 above = _mm_cmpgt_ps(t, one);
  // A NaN fails both comparisons and passes through, so the table gives it the last stop's colour
  // as in the scalar path.
  t = _mm_andnot_ps(_mm_cmplt_ps(t, zero), _mm_or_ps(_mm_and_ps(above, one), _mm_andnot_ps(above, t)));
  _mm_store_ps(ts, t);
#else
  for (int k = 0; k < 4; ++k) {
    const Point p0 = to_drawing.apply(float(x + uint32_t(k)) + 0.5f, float(y) + 0.5f);
    const Point p = inverse_.apply(p0.x, p0.y);
    ts[k] = linear_t(g, p.x, p.y);
  }
#endif
  table_.at4(ts, out);
}

void PaintEvaluator::at4(const InverseTransform& to_drawing, uint32_t x, uint32_t y, Rgba4& out) const {
  if (is_linear()) return linear_at4(to_drawing, x, y, out);
  for (int k = 0; k < 4; ++k) {
    const Point p = to_drawing.apply(float(x + uint32_t(k)) + 0.5f, float(y) + 0.5f);
    const Rgba c = at(p.x, p.y);
    out.r[k] = c[0], out.g[k] = c[1], out.b[k] = c[2], out.a[k] = c[3];
  }
}

Rgba PaintEvaluator::at(float x, float y) const {
  // A solid source needs neither the transform nor the stops.
  if (is_solid()) return source_.color;
  return evaluate(source_, table_, inverse_.apply(x, y));
}

}  // namespace miraloten::raster
