#include "raster/gradient_row.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "raster/surface.h"

namespace miraloten::raster {

namespace {

#if defined(__SSE2__)
#define MQ_ALWAYS_INLINE inline __attribute__((always_inline))

// Four straight colours, one register a channel.
struct Color4 {
  __m128 r, g, b, a;
};

// v < 0 ? 0 : v > 1 ? 1 : v, lane by lane (NaN kept).
MQ_ALWAYS_INLINE __m128 clamp01_keep_nan(__m128 v) {
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 above = _mm_cmpgt_ps(v, one);
  return _mm_andnot_ps(_mm_cmplt_ps(v, _mm_setzero_ps()), _mm_or_ps(_mm_and_ps(above, one), _mm_andnot_ps(above, v)));
}

// composite_normal_sse of four pixels, channel by channel; j[k] is pixel
// k's coverage times clip (0 leaves the pixel as it was).
MQ_ALWAYS_INLINE void composite_normal4(uint8_t* dst, const Color4& c, __m128i j) {
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  // MaskPainter::composite: s = (j / 255) · alpha, clamped to [0, 1]
  // keeping NaN; drawn when s > 0.
  // 255 / 255 is 1 exactly: full coverage skips the division.
  const __m128i full = _mm_set1_epi32(255);
  const bool covered = _mm_movemask_epi8(_mm_cmpeq_epi32(j, full)) == 0xFFFF;
  const __m128 unit = covered ? one : _mm_div_ps(_mm_cvtepi32_ps(j), _mm_set1_ps(255.0f));
  const __m128 s = clamp01_keep_nan(_mm_mul_ps(unit, c.a));
  const __m128 drawn = _mm_cmpgt_ps(s, zero);
  if (_mm_movemask_ps(drawn) == 0) return;
  // The source (c · s, s); its straight colour q = source / s, clamped to
  // [0, 1] (NaN kept), or 0 when s is at most 1e-8. x / 1 is x exactly.
  const __m128 has_alpha = _mm_cmpgt_ps(s, _mm_set1_ps(1e-8f));
  const bool whole = _mm_movemask_ps(_mm_cmpeq_ps(s, one)) == 0xF;  // x / 1 is x: no division
  auto straight = [&](__m128 channel) {
    const __m128 source = _mm_mul_ps(channel, s);
    const __m128 q = whole ? source : _mm_div_ps(source, s);
    return _mm_and_ps(has_alpha, _mm_min_ps(one, _mm_max_ps(zero, q)));
  };
  const __m128 cr = straight(c.r), cg = straight(c.g), cb = straight(c.b);
  const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
  const __m128i low = _mm_set1_epi32(0xFF);
  const __m128 inv255 = _mm_set1_ps(1.0f / 255.0f);
  // To bytes: NaN and negatives to 0, above 1 to 1, times 255, halves up.
  auto to_byte = [&](__m128 v) {
    const __m128 x = _mm_mul_ps(_mm_min_ps(_mm_max_ps(v, zero), one), _mm_set1_ps(255.0f));
    const __m128i t = _mm_cvttps_epi32(x);
    return _mm_sub_epi32(t, _mm_castps_si128(_mm_cmpge_ps(_mm_sub_ps(x, _mm_cvtepi32_ps(t)), _mm_set1_ps(0.5f))));
  };
  if (whole) {
    // s = 1 in every lane: every lane is drawn, its alpha is 1 + da·0 = 1,
    // and each channel (da·cs + (1 − da)·cs) + 0·db, where 0·db is +0 (db is
    // finite) and adding it changes no byte. Over a transparent or opaque
    // backdrop (da 0 or 1) that is cs itself, NaN included.
    const __m128i alpha_bytes = _mm_srli_epi32(before, 24);
    const bool flat_backdrop = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi32(alpha_bytes, _mm_setzero_si128()),
                                                              _mm_cmpeq_epi32(alpha_bytes, low))) == 0xFFFF;
    __m128 r = cr, g = cg, b = cb;
    if (!flat_backdrop) {
      const __m128 da = _mm_mul_ps(_mm_cvtepi32_ps(alpha_bytes), inv255);
      const __m128 rest = _mm_sub_ps(one, da);
      r = _mm_add_ps(_mm_mul_ps(da, cr), _mm_mul_ps(rest, cr));
      g = _mm_add_ps(_mm_mul_ps(da, cg), _mm_mul_ps(rest, cg));
      b = _mm_add_ps(_mm_mul_ps(da, cb), _mm_mul_ps(rest, cb));
    }
    const __m128i packed = _mm_or_si128(_mm_or_si128(to_byte(r), _mm_slli_epi32(to_byte(g), 8)),
                                        _mm_or_si128(_mm_slli_epi32(to_byte(b), 16), _mm_set1_epi32(int32_t(0xFF000000u))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), packed);
    return;
  }
  const __m128 dr = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(before, low)), inv255);
  const __m128 dg = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(before, 8), low)), inv255);
  const __m128 db = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(before, 16), low)), inv255);
  const __m128 da = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(before, 24)), inv255);
  const __m128 w_blend = _mm_mul_ps(s, da), w_src = _mm_mul_ps(s, _mm_sub_ps(one, da)), w_dst = _mm_sub_ps(one, s);
  auto mix = [&](__m128 source, __m128 backdrop) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(w_blend, source), _mm_mul_ps(w_src, source)), _mm_mul_ps(w_dst, backdrop));
  };
  const __m128i packed =
      _mm_or_si128(_mm_or_si128(to_byte(mix(cr, dr)), _mm_slli_epi32(to_byte(mix(cg, dg)), 8)),
                   _mm_or_si128(_mm_slli_epi32(to_byte(mix(cb, db)), 16),
                                _mm_slli_epi32(to_byte(_mm_add_ps(s, _mm_mul_ps(da, _mm_sub_ps(one, s)))), 24)));
  const __m128i keep = _mm_castps_si128(drawn);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                   _mm_or_si128(_mm_and_si128(keep, packed), _mm_andnot_si128(keep, before)));
}

// Any gradient's colours through the evaluator, four at a time.
class GenericColors {
 public:
  GenericColors(const PaintEvaluator& eval, const InverseTransform& to_drawing, uint32_t)
      : eval_(eval), to_drawing_(to_drawing) {}
  MQ_ALWAYS_INLINE void at(uint32_t x, uint32_t y, Color4& c) {
    Rgba4 colors;
    eval_.at4(to_drawing_, x, y, colors);
    c = {_mm_load_ps(colors.r), _mm_load_ps(colors.g), _mm_load_ps(colors.b), _mm_load_ps(colors.a)};
  }

 private:
  const PaintEvaluator& eval_;
  const InverseTransform& to_drawing_;
};

// A linear gradient's colours along one row: PaintEvaluator::linear_at4's
// operations with the row's constants hoisted, and the stops mixed in
// registers when the four pixels fall in one stop interval (the one of the
// last group, usually). Otherwise the table's own at4.
class LinearColors {
 public:
  LinearColors(const PaintEvaluator& eval, const InverseTransform& to_drawing, uint32_t y)
      : table_(eval.table()), first_(to_drawing), second_(eval.inverse()) {
    const auto& g = eval.source().geometry;
    g0_ = _mm_set1_ps(g[0]);
    g1_ = _mm_set1_ps(g[1]);
    const float dx = g[2] - g[0], dy = g[3] - g[1];
    const float l2 = dx * dx + dy * dy;
    degenerate_ = l2 <= 1.1920929e-7f;
    dx_ = _mm_set1_ps(dx);
    dy_ = _mm_set1_ps(dy);
    l2_ = _mm_set1_ps(l2);
    py_ = _mm_set1_ps(float(y) + 0.5f);
    // The identity changes no coordinate of a pixel centre (finite and
    // above 0, so adding a zero of either sign leaves it as it is), nor the
    // second transform's input when the first is skipped too.
    auto identity = [](const InverseTransform& m) {
      return m.ia == 1.0f && m.ib == 0.0f && m.ic == 0.0f && m.id == 1.0f && m.itx == 0.0f && m.ity == 0.0f;
    };
    apply_first_ = first_.invertible && !identity(first_);
    apply_second_ = second_.invertible && (apply_first_ || !identity(second_));
    // The first transform's row-constant products: ib·y and id·y.
    if (apply_first_) {
      iby_ = _mm_mul_ps(_mm_set1_ps(first_.ib), py_);
      idy_ = _mm_mul_ps(_mm_set1_ps(first_.id), py_);
    }
    offsets_ = table_.offsets();
    usable_ = table_.ascending() && !offsets_.empty();
  }

  MQ_ALWAYS_INLINE void at(uint32_t x, uint32_t y, Color4& c) {
    const __m128i xi = _mm_add_epi32(_mm_set1_epi32(int32_t(x)), _mm_set_epi32(3, 2, 1, 0));
    __m128 px = _mm_add_ps(_mm_cvtepi32_ps(xi), _mm_set1_ps(0.5f));
    __m128 py = py_;
    if (apply_first_) {
      const __m128 nx = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(first_.ia), px), iby_), _mm_set1_ps(first_.itx));
      const __m128 ny = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(first_.ic), px), idy_), _mm_set1_ps(first_.ity));
      px = nx;
      py = ny;
    }
    if (apply_second_) {
      const InverseTransform& m = second_;
      const __m128 nx = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(m.ia), px), _mm_mul_ps(_mm_set1_ps(m.ib), py)),
                                   _mm_set1_ps(m.itx));
      const __m128 ny = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(m.ic), px), _mm_mul_ps(_mm_set1_ps(m.id), py)),
                                   _mm_set1_ps(m.ity));
      px = nx;
      py = ny;
    }
    __m128 t = _mm_set1_ps(1.0f);
    if (!degenerate_)
      t = _mm_div_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(px, g0_), dx_), _mm_mul_ps(_mm_sub_ps(py, g1_), dy_)), l2_);
    t = clamp01_keep_nan(t);
    if (usable_) {
      if (in_interval(t) || (find_interval(t) && in_interval(t))) {
        misses_ = 0;
        mix(t, c);
        return;
      }
      // Stops closer than four pixels (thousands of them) change the interval
      // at every group: the rest of the row goes to the table at once.
      if (++misses_ == 4) usable_ = false;
    }
    alignas(16) float ts[4];
    _mm_store_ps(ts, t);
    Rgba4 colors;
    table_.at4(ts, colors);
    c = {_mm_load_ps(colors.r), _mm_load_ps(colors.g), _mm_load_ps(colors.b), _mm_load_ps(colors.a)};
    (void)y;
  }

 private:
  // Whether all four t lie in the interval of `interval_`: at or before
  // the first offset (0), past the last (n), or in (offset i - 1, offset i]
  // (with ascending offsets, exactly the lanes whose stop lookup gives i).
  MQ_ALWAYS_INLINE bool in_interval(__m128 t) const {
    const size_t n = offsets_.size();
    if (interval_ > n) return false;  // none found yet
    if (interval_ == 0) return _mm_movemask_ps(_mm_cmple_ps(t, _mm_set1_ps(offsets_[0]))) == 0xF;
    if (interval_ == n) return _mm_movemask_ps(_mm_cmpgt_ps(t, _mm_set1_ps(offsets_[n - 1]))) == 0xF;
    return _mm_movemask_ps(_mm_and_ps(_mm_cmpgt_ps(t, lo_), _mm_cmple_ps(t, _mm_set1_ps(offsets_[interval_])))) ==
           0xF;
  }

  // The interval of the first lane; false when it is not a number.
  bool find_interval(__m128 t) {
    const float v = _mm_cvtss_f32(t);
    if (v != v) return false;
    const size_t n = offsets_.size();
    interval_ = v <= offsets_[0] ? 0
                                 : size_t(std::lower_bound(offsets_.begin() + 1, offsets_.end(), v,
                                                           [](float offset, float w) { return offset < w; }) -
                                          offsets_.begin());
    if (interval_ == 0 || interval_ == n) {
      const auto& flat = interval_ == 0 ? table_.first_straight() : table_.last_straight();
      flat_ = {_mm_set1_ps(flat[0]), _mm_set1_ps(flat[1]), _mm_set1_ps(flat[2]), _mm_set1_ps(flat[3])};
      return true;
    }
    const auto& p0 = table_.premultiplied_stop(interval_ - 1);
    const auto& p1 = table_.premultiplied_stop(interval_);
    const float o0 = offsets_[interval_ - 1], o1 = offsets_[interval_];
    lo_ = _mm_set1_ps(o0);
    span_ = _mm_set1_ps(o1 - o0);
    tiny_ = o1 - o0 <= 1.1920929e-7f;
    p0_ = {_mm_set1_ps(p0[0]), _mm_set1_ps(p0[1]), _mm_set1_ps(p0[2]), _mm_set1_ps(p0[3])};
    p1_ = {_mm_set1_ps(p1[0]), _mm_set1_ps(p1[1]), _mm_set1_ps(p1[2]), _mm_set1_ps(p1[3])};
    return true;
  }

  // GradientStopTable::at4's mixing for lanes of one interval.
  MQ_ALWAYS_INLINE void mix(__m128 t, Color4& c) const {
    if (interval_ == 0 || interval_ == offsets_.size()) {
      c = flat_;
      return;
    }
    const __m128 one = _mm_set1_ps(1.0f), eps = _mm_set1_ps(1.1920929e-7f);
    const __m128 u = tiny_ ? one : clamp01_keep_nan(_mm_div_ps(_mm_sub_ps(t, lo_), span_));
    const __m128 w0 = _mm_sub_ps(one, u);
    const __m128 alpha = _mm_add_ps(_mm_mul_ps(p0_.a, w0), _mm_mul_ps(p1_.a, u));
    const __m128 gone = _mm_cmple_ps(alpha, eps);  // transparent: all four channels 0
    const bool opaque = _mm_movemask_ps(_mm_cmpeq_ps(alpha, one)) == 0xF;
    auto channel = [&](__m128 a0, __m128 a1) {
      const __m128 sum = _mm_add_ps(_mm_mul_ps(a0, w0), _mm_mul_ps(a1, u));
      return _mm_andnot_ps(gone, opaque ? sum : _mm_div_ps(sum, alpha));
    };
    c = {channel(p0_.r, p1_.r), channel(p0_.g, p1_.g), channel(p0_.b, p1_.b), _mm_andnot_ps(gone, alpha)};
  }

  const GradientStopTable& table_;
  const InverseTransform& first_;
  const InverseTransform& second_;
  __m128 g0_, g1_, dx_, dy_, l2_, py_, iby_ = _mm_setzero_ps(), idy_ = _mm_setzero_ps();
  bool degenerate_ = false;
  bool apply_first_ = true, apply_second_ = true;
  std::span<const float> offsets_;
  bool usable_ = false;
  uint32_t misses_ = 0;  // groups in a row that fell outside any one interval
  size_t interval_ = SIZE_MAX;
  bool tiny_ = false;
  __m128 lo_ = _mm_setzero_ps(), span_ = _mm_set1_ps(1.0f);
  Color4 p0_{}, p1_{}, flat_{};
};

template <class Colors>
void composite_row(uint8_t* dst_row, uint32_t y, uint32_t x0, const uint8_t* cov, uint32_t lo, uint32_t hi,
                   const ClipMask* clip, const PaintEvaluator& eval, const InverseTransform& to_drawing) {
  const uint8_t* clip_row = nullptr;
  if (clip) {
    clip_row = clip->row(y);
    if (!clip_row) return;
    // Outside the clip's box every clip byte is 0: nothing to draw there.
    if (clip->x0 > x0) lo = std::max<uint64_t>(lo, uint64_t(clip->x0) - x0);
    hi = uint32_t(std::min<uint64_t>(hi, clip->x1 > x0 ? uint64_t(clip->x1) - x0 : 0));
  }
  if (lo >= hi) return;
  const __m128i zero = _mm_setzero_si128();
  // Four bytes to four 16-bit lanes.
  auto widen = [&](const uint8_t* p, uint32_t count) {
    uint32_t v = 0;
    if (count == 4) std::memcpy(&v, p, 4);
    else std::memcpy(&v, p, count);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(v)), zero);
  };
  Colors colors(eval, to_drawing, y);
  for (uint32_t i = lo; i < hi; i += 4) {
    const uint32_t count = std::min<uint32_t>(4, hi - i);
    // j = mul255(clip byte, coverage) per pixel: c = a·b + 127, (c + (c >> 8)) >> 8, in 16 bits.
    const __m128i cov16 = widen(cov + i, count);
    const __m128i clip16 = clip_row ? widen(clip_row + (x0 + i - clip->x0), count) : _mm_set1_epi16(255);
    const __m128i c = _mm_add_epi16(_mm_mullo_epi16(cov16, clip16), _mm_set1_epi16(127));
    const __m128i j16 = _mm_srli_epi16(_mm_add_epi16(c, _mm_srli_epi16(c, 8)), 8);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(j16, zero)) == 0xFFFF) continue;
    const __m128i j = _mm_unpacklo_epi16(j16, zero);  // lanes past the end have coverage 0: not drawn
    Color4 color;
    colors.at(x0 + i, y, color);
    uint8_t* dst = dst_row + size_t(x0 + i) * 4;
    if (count == 4) {
      composite_normal4(dst, color, j);
    } else {
      uint8_t tail[16] = {};
      std::memcpy(tail, dst, size_t(count) * 4);
      composite_normal4(tail, color, j);
      std::memcpy(dst, tail, size_t(count) * 4);
    }
  }
}
#endif

}  // namespace

bool has_gradient_row_path() {
#if defined(__SSE2__)
  return true;
#else
  return false;
#endif
}

void composite_gradient_row(uint8_t* dst_row, uint32_t y, uint32_t x0, const uint8_t* cov, uint32_t lo, uint32_t hi,
                          const ClipMask* clip, const PaintEvaluator& eval, const InverseTransform& to_drawing) {
#if defined(__SSE2__)
  if (eval.is_linear()) composite_row<LinearColors>(dst_row, y, x0, cov, lo, hi, clip, eval, to_drawing);
  else composite_row<GenericColors>(dst_row, y, x0, cov, lo, hi, clip, eval, to_drawing);
#else
  (void)dst_row, (void)y, (void)x0, (void)cov, (void)lo, (void)hi, (void)clip, (void)eval, (void)to_drawing;
#endif
}

}  // namespace miraloten::raster
