/*
 * Blends one row of coverage bytes with a gradient, choosing a kernel by gradient kind, processor
 * support and a per-thread switch. The shared kernel source is included twice, once per namespace,
 * and reaches the vector instructions through the alias V, so Lanes4 and Lanes8 must offer the
 * same operations. A row function hands a colour source such as GenericColors or RadialColors to
 * composite_row as a template argument; that source is built for one row and gives the colours of
 * a group of pixels through at(). composite_gradient_row is the entry point, and the eight-lane
 * code may be entered only after has_avx2 has said yes.
 */
#include "raster/gradient_row.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "raster/surface.h"

namespace miraloten::raster {

#if defined(__SSE2__) && defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define MQ_GRADIENT_WIDE 1
#endif

// Returns a reference so that a caller can both read and set the switch. The variable is
// thread-local, so a write changes the choice for the thread that made the call and leaves the
// others at their own value.
bool& gradient_rows_wide() {
  thread_local bool wide = true;
  return wide;
}

namespace {

#if defined(__SSE2__)
#define MQ_ALWAYS_INLINE inline __attribute__((always_inline))

// The vector operations the row kernels use, four lanes wide (SSE2). The
// eight-lane set below has the same operations with the same IEEE results
// lane by lane, so both kernels give the same bytes.
struct Lanes4 {
  using F = __m128;
  using I = __m128i;
  static constexpr int kCount = 4;
  static MQ_ALWAYS_INLINE F set1(float v) { return _mm_set1_ps(v); }
  static MQ_ALWAYS_INLINE F zero() { return _mm_setzero_ps(); }
  static MQ_ALWAYS_INLINE F add(F a, F b) { return _mm_add_ps(a, b); }
  static MQ_ALWAYS_INLINE F sub(F a, F b) { return _mm_sub_ps(a, b); }
  static MQ_ALWAYS_INLINE F mul(F a, F b) { return _mm_mul_ps(a, b); }
  static MQ_ALWAYS_INLINE F div(F a, F b) { return _mm_div_ps(a, b); }
  static MQ_ALWAYS_INLINE F sqrt(F a) { return _mm_sqrt_ps(a); }
  static MQ_ALWAYS_INLINE F bxor(F a, F b) { return _mm_xor_ps(a, b); }
  // The operand order matters for NaN: the SSE and AVX forms of min and max both return the second
  // operand when either one is NaN. Swapping a and b in a kernel can therefore change its result.
  static MQ_ALWAYS_INLINE F min(F a, F b) { return _mm_min_ps(a, b); }
  static MQ_ALWAYS_INLINE F max(F a, F b) { return _mm_max_ps(a, b); }
  static MQ_ALWAYS_INLINE F band(F a, F b) { return _mm_and_ps(a, b); }
  // Complements the first operand, not the second: the result is ~a & b. With a = -0.0, whose
  // single set bit is the sign, it gives the absolute value of b.
  static MQ_ALWAYS_INLINE F bandnot(F a, F b) { return _mm_andnot_ps(a, b); }
  static MQ_ALWAYS_INLINE F bor(F a, F b) { return _mm_or_ps(a, b); }
  // Comparisons give a mask per lane, all ones for true and all zeros for false, ready for band,
  // bandnot and bor. A NaN operand gives false in all five of them.
  static MQ_ALWAYS_INLINE F lt(F a, F b) { return _mm_cmplt_ps(a, b); }
  static MQ_ALWAYS_INLINE F le(F a, F b) { return _mm_cmple_ps(a, b); }
  static MQ_ALWAYS_INLINE F gt(F a, F b) { return _mm_cmpgt_ps(a, b); }
  static MQ_ALWAYS_INLINE F ge(F a, F b) { return _mm_cmpge_ps(a, b); }
  static MQ_ALWAYS_INLINE F eq(F a, F b) { return _mm_cmpeq_ps(a, b); }
  // Reads just the sign bit of each lane, so all and none are meant for comparison masks. On
  // ordinary numbers a lane holding -0.0 would count as set.
  static MQ_ALWAYS_INLINE bool all(F m) { return _mm_movemask_ps(m) == 0xF; }
  static MQ_ALWAYS_INLINE bool none(F m) { return _mm_movemask_ps(m) == 0; }
  static MQ_ALWAYS_INLINE float first(F v) { return _mm_cvtss_f32(v); }
  // _mm_set_epi32 takes the highest lane first, so this puts 0 in lane 0, the lane that load fills
  // from the lowest address. Lanes8 gets the same order from setr.
  static MQ_ALWAYS_INLINE I lane_index_i() { return _mm_set_epi32(3, 2, 1, 0); }
  static MQ_ALWAYS_INLINE F to_float(I v) { return _mm_cvtepi32_ps(v); }
  // Rounds toward zero whatever the rounding mode. A NaN or a value outside the int32 range
  // becomes 0x80000000, so a kernel has to bound its input before using the result as an index.
  static MQ_ALWAYS_INLINE I truncate(F v) { return _mm_cvttps_epi32(v); }
  static MQ_ALWAYS_INLINE I as_int(F v) { return _mm_castps_si128(v); }
  static MQ_ALWAYS_INLINE F as_float(I v) { return _mm_castsi128_ps(v); }
  static MQ_ALWAYS_INLINE I iset1(int32_t v) { return _mm_set1_epi32(v); }
  static MQ_ALWAYS_INLINE I iadd(I a, I b) { return _mm_add_epi32(a, b); }
  static MQ_ALWAYS_INLINE I isub(I a, I b) { return _mm_sub_epi32(a, b); }
  static MQ_ALWAYS_INLINE I iand(I a, I b) { return _mm_and_si128(a, b); }
  static MQ_ALWAYS_INLINE I iandnot(I a, I b) { return _mm_andnot_si128(a, b); }
  static MQ_ALWAYS_INLINE I ior(I a, I b) { return _mm_or_si128(a, b); }
  static MQ_ALWAYS_INLINE I ieq(I a, I b) { return _mm_cmpeq_epi32(a, b); }
  // A logical shift, which brings in zeros even for negative lanes. The count is a template
  // argument because the instruction takes it as an immediate.
  template <int k>
  static MQ_ALWAYS_INLINE I shr(I v) { return _mm_srli_epi32(v, k); }
  template <int k>
  static MQ_ALWAYS_INLINE I shl(I v) { return _mm_slli_epi32(v, k); }
  static MQ_ALWAYS_INLINE bool iall(I m) { return _mm_movemask_epi8(m) == 0xFFFF; }
  static MQ_ALWAYS_INLINE I load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static MQ_ALWAYS_INLINE void store(uint8_t* p, I v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static MQ_ALWAYS_INLINE F loadf(const float* p) { return _mm_loadu_ps(p); }
  static MQ_ALWAYS_INLINE void storef(float* p, F v) { _mm_storeu_ps(p, v); }
  // mul255(clip byte, coverage byte) of kCount pixels, as 32-bit lanes;
  // *none when all are 0.
  static MQ_ALWAYS_INLINE I coverage(const uint8_t* cov, const uint8_t* clip, bool& none) {
    const __m128i zero = _mm_setzero_si128();
    // With no clip, b stays at 255 in each byte, which leaves the coverage unchanged: 200 · 255 +
    // 127 = 51127, 51127 >> 8 = 199, and (51127 + 199) >> 8 = 200.
    uint32_t a, b = 0xFFFFFFFFu;
    // memcpy reads exactly four bytes and needs no alignment, so a group may start at any offset
    // in the row.
    std::memcpy(&a, cov, 4);
    if (clip) std::memcpy(&b, clip, 4);
    const __m128i a16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(a)), zero);
    const __m128i b16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(b)), zero);
    // c = a·b + 127, (c + (c >> 8)) >> 8, in 16 bits (no sum passes 65535).
    const __m128i c = _mm_add_epi16(_mm_mullo_epi16(a16, b16), _mm_set1_epi16(127));
    const __m128i j16 = _mm_srli_epi16(_mm_add_epi16(c, _mm_srli_epi16(c, 8)), 8);
    // The comparison covers eight 16-bit lanes though four hold pixels. The upper four come from
    // zeroed bits and work out as (127 + 0) >> 8 = 0, so they never keep the mask from being full.
    none = _mm_movemask_epi8(_mm_cmpeq_epi16(j16, zero)) == 0xFFFF;
    return _mm_unpacklo_epi16(j16, zero);
  }
};

namespace four {
using V = Lanes4;
#include "raster/gradient_row_kernel.inc"
}  // namespace four

// Any gradient's colours through the evaluator, four at a time.
class GenericColors {
 public:
  // Takes the same arguments as RadialColors, so the row template can build either one. The row
  // number is left unnamed because at() receives it again with each group. Both references are
  // kept, not copied, so the evaluator and the transform must outlive the object.
  GenericColors(const PaintEvaluator& eval, const InverseTransform& to_drawing, uint32_t)
      : eval_(eval), to_drawing_(to_drawing) {}
  MQ_ALWAYS_INLINE void at(uint32_t x, uint32_t y, four::Colors& c) {
    Rgba4 colors;
    eval_.at4(to_drawing_, x, y, colors);
    // _mm_load_ps faults on an address that is not 16-byte aligned, so the channel arrays of Rgba4
    // must keep that alignment.
    c = {_mm_load_ps(colors.r), _mm_load_ps(colors.g), _mm_load_ps(colors.b), _mm_load_ps(colors.a)};
  }

 private:
  const PaintEvaluator& eval_;
  const InverseTransform& to_drawing_;
};

// Serves the kinds that have no kernel of their own at the width in use. It is slower to set up
// per group, since the colours pass through memory, but it accepts whatever at4 can evaluate.
void generic_row4(uint8_t* dst_row, uint32_t y, uint32_t x0, const uint8_t* cov, uint32_t lo, uint32_t hi,
                  const ClipMask* clip, const PaintEvaluator& eval, const InverseTransform& to_drawing) {
  four::composite_row<GenericColors>(dst_row, y, x0, cov, lo, hi, clip, eval, to_drawing);
}
#endif

#if defined(MQ_GRADIENT_WIDE)
// The same kernels eight lanes wide, compiled for AVX2 and taken only where
// the processor has it. No fused multiply-add: every operation rounds as the
// four-lane one does.
#pragma GCC push_options
#pragma GCC target("avx2")

struct Lanes8 {
  using F = __m256;
  using I = __m256i;
  static constexpr int kCount = 8;
  static MQ_ALWAYS_INLINE F set1(float v) { return _mm256_set1_ps(v); }
  static MQ_ALWAYS_INLINE F zero() { return _mm256_setzero_ps(); }
  static MQ_ALWAYS_INLINE F add(F a, F b) { return _mm256_add_ps(a, b); }
  static MQ_ALWAYS_INLINE F sub(F a, F b) { return _mm256_sub_ps(a, b); }
  static MQ_ALWAYS_INLINE F mul(F a, F b) { return _mm256_mul_ps(a, b); }
  static MQ_ALWAYS_INLINE F div(F a, F b) { return _mm256_div_ps(a, b); }
  static MQ_ALWAYS_INLINE F sqrt(F a) { return _mm256_sqrt_ps(a); }
  static MQ_ALWAYS_INLINE F bxor(F a, F b) { return _mm256_xor_ps(a, b); }
  static MQ_ALWAYS_INLINE F min(F a, F b) { return _mm256_min_ps(a, b); }
  static MQ_ALWAYS_INLINE F max(F a, F b) { return _mm256_max_ps(a, b); }
  static MQ_ALWAYS_INLINE F band(F a, F b) { return _mm256_and_ps(a, b); }
  static MQ_ALWAYS_INLINE F bandnot(F a, F b) { return _mm256_andnot_ps(a, b); }
  static MQ_ALWAYS_INLINE F bor(F a, F b) { return _mm256_or_ps(a, b); }
  // The ordered predicates give false for NaN, as the SSE comparisons do. An unordered predicate
  // here would make the two widths disagree on NaN lanes.
  static MQ_ALWAYS_INLINE F lt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
  static MQ_ALWAYS_INLINE F le(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
  static MQ_ALWAYS_INLINE F gt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
  static MQ_ALWAYS_INLINE F ge(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
  static MQ_ALWAYS_INLINE F eq(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
  static MQ_ALWAYS_INLINE bool all(F m) { return _mm256_movemask_ps(m) == 0xFF; }
  static MQ_ALWAYS_INLINE bool none(F m) { return _mm256_movemask_ps(m) == 0; }
  static MQ_ALWAYS_INLINE float first(F v) { return _mm256_cvtss_f32(v); }
  static MQ_ALWAYS_INLINE I lane_index_i() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }
  static MQ_ALWAYS_INLINE F to_float(I v) { return _mm256_cvtepi32_ps(v); }
  static MQ_ALWAYS_INLINE I truncate(F v) { return _mm256_cvttps_epi32(v); }
  static MQ_ALWAYS_INLINE I as_int(F v) { return _mm256_castps_si256(v); }
  static MQ_ALWAYS_INLINE F as_float(I v) { return _mm256_castsi256_ps(v); }
  static MQ_ALWAYS_INLINE I iset1(int32_t v) { return _mm256_set1_epi32(v); }
  static MQ_ALWAYS_INLINE I iadd(I a, I b) { return _mm256_add_epi32(a, b); }
  static MQ_ALWAYS_INLINE I isub(I a, I b) { return _mm256_sub_epi32(a, b); }
  static MQ_ALWAYS_INLINE I iand(I a, I b) { return _mm256_and_si256(a, b); }
  static MQ_ALWAYS_INLINE I iandnot(I a, I b) { return _mm256_andnot_si256(a, b); }
  static MQ_ALWAYS_INLINE I ior(I a, I b) { return _mm256_or_si256(a, b); }
  static MQ_ALWAYS_INLINE I ieq(I a, I b) { return _mm256_cmpeq_epi32(a, b); }
  template <int k>
  static MQ_ALWAYS_INLINE I shr(I v) { return _mm256_srli_epi32(v, k); }
  template <int k>
  static MQ_ALWAYS_INLINE I shl(I v) { return _mm256_slli_epi32(v, k); }
  // A full mask comes back from the intrinsic as the int -1, so it is compared as unsigned.
  static MQ_ALWAYS_INLINE bool iall(I m) { return uint32_t(_mm256_movemask_epi8(m)) == 0xFFFFFFFFu; }
  static MQ_ALWAYS_INLINE I load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static MQ_ALWAYS_INLINE void store(uint8_t* p, I v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static MQ_ALWAYS_INLINE F loadf(const float* p) { return _mm256_loadu_ps(p); }
  static MQ_ALWAYS_INLINE void storef(float* p, F v) { _mm256_storeu_ps(p, v); }
  // Reads exactly eight bytes from each pointer. The products fit in 16 bits, so eight of them
  // fill one 128-bit register, and widening to 32-bit lanes waits until the end. Unlike the
  // four-lane version, all eight 16-bit lanes hold pixels when none is computed.
  static MQ_ALWAYS_INLINE I coverage(const uint8_t* cov, const uint8_t* clip, bool& none) {
    const __m128i a16 = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cov)));
    const __m128i b16 = clip ? _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(clip)))
                             : _mm_set1_epi16(255);
    const __m128i c = _mm_add_epi16(_mm_mullo_epi16(a16, b16), _mm_set1_epi16(127));
    const __m128i j16 = _mm_srli_epi16(_mm_add_epi16(c, _mm_srli_epi16(c, 8)), 8);
    none = _mm_movemask_epi8(_mm_cmpeq_epi16(j16, _mm_setzero_si128())) == 0xFFFF;
    return _mm256_cvtepu16_epi32(j16);
  }
};

namespace eight {
using V = Lanes8;
#include "raster/gradient_row_kernel.inc"

// A two-circle radial gradient's colours along one row: the one-pixel
// evaluation's double arithmetic (the root of the circle equation with the
// larger usable t) four lanes at a time, the stops through a StopMixer.
// Groups with a pixel that no circle reaches go pixel by pixel.
class RadialColors {
  using F = V::F;
  using D = __m256d;

 public:
  // Sets up what stays constant along the row. With p measured from the start centre, a pixel lies
  // on circle t when |p - t·cd| = r0 + t·dr, which gives a·t² + b·t + k = 0 with a = |cd|² - dr².
  // The centres are subtracted before the cast to double and the radii after it; moving a cast can
  // change the rounding of t and so the bytes.
  RadialColors(const PaintEvaluator& eval, const InverseTransform& to_drawing, uint32_t y)
      : eval_(eval), points_(to_drawing, eval.inverse(), y), stops_(eval.table()) {
    const auto& g = eval.source().geometry;
    r0_ = g[0];
    dr_ = double(g[1]) - r0_;
    const double cdx = double(g[4] - g[2]), cdy = double(g[5] - g[3]);
    a_ = cdx * cdx + cdy * cdy - dr_ * dr_;
    // a vanishes when the centres are as far apart as the radii differ, and the quadratic formula
    // would then divide by zero. Centres (0, 0) and (3, 4) with radii 0 and 5 give 9 + 16 - 25 =
    // 0.
    linear_ = std::fabs(a_) <= 1e-12;
    cx_ = V::set1(g[2]);
    cy_ = V::set1(g[3]);
    cdx_ = _mm256_set1_pd(cdx);
    cdy_ = _mm256_set1_pd(cdy);
  }

  // Colours the eight pixels from x on. A register holds four doubles, so the group is solved in
  // two halves and joined again as floats for the stop lookup.
  MQ_ALWAYS_INLINE void at(uint32_t x, uint32_t y, Colors& c) {
    F px, py;
    points_.at(x, px, py);
    const F fx = V::sub(px, cx_), fy = V::sub(py, cy_);
    __m256d valid[2];
    __m128 t[2];
    for (int h = 0; h < 2; ++h) {
      const D dx = _mm256_cvtps_pd(h ? _mm256_extractf128_ps(fx, 1) : _mm256_castps256_ps128(fx));
      const D dy = _mm256_cvtps_pd(h ? _mm256_extractf128_ps(fy, 1) : _mm256_castps256_ps128(fy));
      t[h] = root(dx, dy, valid[h]);
    }
    // Each movemask gives four bits, with the upper half shifted into bits 4 to 7, so 0xFF means
    // that all eight pixels have a usable root.
    const int lanes = _mm256_movemask_pd(valid[0]) | _mm256_movemask_pd(valid[1]) << 4;
    if (lanes == 0xFF) {
      stops_.at(_mm256_insertf128_ps(_mm256_castps128_ps256(t[0]), t[1], 1), c);
      return;
    }
    // Some pixel gets no colour: each through the one-pixel evaluation.
    alignas(32) float channels[4][8];
    // All eight pixels are evaluated again here, including those that had a root, so one group
    // never mixes the two ways of computing colours.
    for (int k = 0; k < 8; ++k) {
      const Point p = to_drawing_point(x + uint32_t(k), y);
      const Rgba v = eval_.at(p.x, p.y);
      for (int ch = 0; ch < 4; ++ch) channels[ch][k] = v[size_t(ch)];
    }
    c = {V::loadf(channels[0]), V::loadf(channels[1]), V::loadf(channels[2]), V::loadf(channels[3])};
  }

 private:
  Point to_drawing_point(uint32_t x, uint32_t y) const {
    return points_.first_transform().apply(float(x) + 0.5f, float(y) + 0.5f);
  }

  // t of four points (relative to the start centre), clamped to [0, 1] and
  // narrowed to float; `valid` marks the lanes with a usable root.
  MQ_ALWAYS_INLINE __m128 root(D px, D py, D& valid) const {
    const D zero = _mm256_setzero_pd(), r0 = _mm256_set1_pd(r0_), dr = _mm256_set1_pd(dr_);
    // b = -2·(p·cd + r0·dr) and k = |p|² - r0², the remaining two coefficients of the circle
    // equation.
    const D b = _mm256_mul_pd(_mm256_set1_pd(-2.0),
                              _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(px, cdx_), _mm256_mul_pd(py, cdy_)),
                                            _mm256_mul_pd(r0, dr)));
    const D k = _mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(px, px), _mm256_mul_pd(py, py)), _mm256_mul_pd(r0, r0));
    // -0.0 has just its sign bit set, so andnot with it takes an absolute value and xor with it
    // negates.
    const D sign = _mm256_set1_pd(-0.0), infinity = _mm256_set1_pd(INFINITY);
    auto finite = [&](D v) { return _mm256_cmp_pd(_mm256_andnot_pd(sign, v), infinity, _CMP_LT_OQ); };
    auto reaches = [&](D v) {  // finite, with r0 + t·dr >= 0
      return _mm256_and_pd(finite(v), _mm256_cmp_pd(_mm256_add_pd(r0, _mm256_mul_pd(v, dr)), zero, _CMP_GE_OQ));
    };
    D t;
    if (linear_) {
      // -k / b, where b is not within 1e-12 of 0.
      t = _mm256_div_pd(_mm256_xor_pd(k, sign), b);
      const D usable_b = _mm256_cmp_pd(_mm256_andnot_pd(sign, b), _mm256_set1_pd(1e-12), _CMP_GT_OQ);
      valid = _mm256_and_pd(usable_b, reaches(t));
    } else {
      const D a = _mm256_set1_pd(a_);
      // A negative discriminant gives a NaN root. Both candidates then fail reaches(), which is
      // how a pixel that no circle covers ends up invalid without a separate test.
      const D s = _mm256_sqrt_pd(_mm256_sub_pd(_mm256_mul_pd(b, b), _mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(4.0), a), k)));
      const D two_a = _mm256_mul_pd(_mm256_set1_pd(2.0), a);
      const D minus_b = _mm256_xor_pd(b, sign);
      // Which root is larger depends on the sign of a, so neither can be preferred by position.
      // For concentric radii 1 and 3 and a point at distance 2: a = -4, b = -4, k = 3, s = 8, so
      // t1 = 0.5 and t2 = -1.5. The second gives a radius of 1 - 3 = -2 and is refused.
      const D t1 = _mm256_div_pd(_mm256_sub_pd(minus_b, s), two_a), t2 = _mm256_div_pd(_mm256_add_pd(minus_b, s), two_a);
      const D u1 = reaches(t1), u2 = reaches(t2);
      // u1 && u2: the larger; u1 alone: t1; else t2.
      const D larger = _mm256_blendv_pd(t2, t1, _mm256_cmp_pd(t1, t2, _CMP_GT_OQ));
      // blendv takes its second operand where the mask is set. When neither root is usable the
      // lane holds t2, which does not matter since valid is clear there.
      t = _mm256_blendv_pd(t2, _mm256_blendv_pd(t1, larger, u2), u1);
      valid = _mm256_or_pd(u1, u2);
    }
    // t < 0 ? 0 : t > 1 ? 1 : t, then to float as the one-pixel path does.
    const D one = _mm256_set1_pd(1.0);
    // Clamping has to follow the validity test: a root beyond the end circles is still usable and
    // takes the colour of the nearer end.
    t = _mm256_blendv_pd(t, one, _mm256_cmp_pd(t, one, _CMP_GT_OQ));
    t = _mm256_blendv_pd(t, zero, _mm256_cmp_pd(t, zero, _CMP_LT_OQ));
    return _mm256_cvtpd_ps(t);
  }

  const PaintEvaluator& eval_;
  PixelPoints points_;
  StopMixer stops_;
  double r0_ = 0, dr_ = 0, a_ = 0;
  bool linear_ = false;
  F cx_, cy_;
  D cdx_, cdy_;
};

void radial_row(uint8_t* dst_row, uint32_t y, uint32_t x0, const uint8_t* cov, uint32_t lo, uint32_t hi,
                const ClipMask* clip, const PaintEvaluator& eval, const InverseTransform& to_drawing) {
  composite_row<RadialColors>(dst_row, y, x0, cov, lo, hi, clip, eval, to_drawing);
}
}  // namespace eight

#pragma GCC pop_options

// Must stay outside the AVX2 region, because it runs on processors without AVX2 as well. The
// static keeps the answer, so later rows pay for a load and not for another query.
bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

}  // namespace

// Fixed when the program is built. Ask this before calling composite_gradient_row, which draws
// nothing in a build without SSE2.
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
  const PaintSource::Kind kind = eval.source().kind;
#if defined(MQ_GRADIENT_WIDE)
  // Both conditions are needed: the switch alone says nothing about the processor, and AVX2
  // instructions on one that lacks them end the process. A kind not listed inside falls through to
  // the four-lane choices.
  if (gradient_rows_wide() && has_avx2()) {
    if (kind == PaintSource::Kind::LinearGradient)
      return eight::linear_row(dst_row, y, x0, cov, lo, hi, clip, eval, to_drawing);
    if (kind == PaintSource::Kind::FocalRadialGradient)
      return eight::focal_row(dst_row, y, x0, cov, lo, hi, clip, eval, to_drawing);
    if (kind == PaintSource::Kind::RadialGradient)
      return eight::radial_row(dst_row, y, x0, cov, lo, hi, clip, eval, to_drawing);
  }
#endif
  if (kind == PaintSource::Kind::LinearGradient)
    return four::linear_row(dst_row, y, x0, cov, lo, hi, clip, eval, to_drawing);
  if (kind == PaintSource::Kind::FocalRadialGradient)
    return four::focal_row(dst_row, y, x0, cov, lo, hi, clip, eval, to_drawing);
  // Two-circle radial gradients arrive here when the wide path is off or absent, as four-lane code
  // has no kernel for them.
  generic_row4(dst_row, y, x0, cov, lo, hi, clip, eval, to_drawing);
#else
  (void)dst_row, (void)y, (void)x0, (void)cov, (void)lo, (void)hi, (void)clip, (void)eval, (void)to_drawing;
#endif
}

}  // namespace miraloten::raster
