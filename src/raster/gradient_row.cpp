#include "raster/gradient_row.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "raster/surface.h"

namespace miraloten::raster {

#if defined(__SSE2__) && defined(__GNUC__) && defined(__x86_64__)
#define MQ_GRADIENT_WIDE 1
#endif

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
  static MQ_ALWAYS_INLINE F min(F a, F b) { return _mm_min_ps(a, b); }
  static MQ_ALWAYS_INLINE F max(F a, F b) { return _mm_max_ps(a, b); }
  static MQ_ALWAYS_INLINE F band(F a, F b) { return _mm_and_ps(a, b); }
  static MQ_ALWAYS_INLINE F bandnot(F a, F b) { return _mm_andnot_ps(a, b); }
  static MQ_ALWAYS_INLINE F bor(F a, F b) { return _mm_or_ps(a, b); }
  static MQ_ALWAYS_INLINE F lt(F a, F b) { return _mm_cmplt_ps(a, b); }
  static MQ_ALWAYS_INLINE F le(F a, F b) { return _mm_cmple_ps(a, b); }
  static MQ_ALWAYS_INLINE F gt(F a, F b) { return _mm_cmpgt_ps(a, b); }
  static MQ_ALWAYS_INLINE F ge(F a, F b) { return _mm_cmpge_ps(a, b); }
  static MQ_ALWAYS_INLINE F eq(F a, F b) { return _mm_cmpeq_ps(a, b); }
  static MQ_ALWAYS_INLINE bool all(F m) { return _mm_movemask_ps(m) == 0xF; }
  static MQ_ALWAYS_INLINE bool none(F m) { return _mm_movemask_ps(m) == 0; }
  static MQ_ALWAYS_INLINE float first(F v) { return _mm_cvtss_f32(v); }
  static MQ_ALWAYS_INLINE I lane_index_i() { return _mm_set_epi32(3, 2, 1, 0); }
  static MQ_ALWAYS_INLINE F to_float(I v) { return _mm_cvtepi32_ps(v); }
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
    uint32_t a, b = 0xFFFFFFFFu;
    std::memcpy(&a, cov, 4);
    if (clip) std::memcpy(&b, clip, 4);
    const __m128i a16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(a)), zero);
    const __m128i b16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(b)), zero);
    // c = a·b + 127, (c + (c >> 8)) >> 8, in 16 bits (no sum passes 65535).
    const __m128i c = _mm_add_epi16(_mm_mullo_epi16(a16, b16), _mm_set1_epi16(127));
    const __m128i j16 = _mm_srli_epi16(_mm_add_epi16(c, _mm_srli_epi16(c, 8)), 8);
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
  GenericColors(const PaintEvaluator& eval, const InverseTransform& to_drawing, uint32_t)
      : eval_(eval), to_drawing_(to_drawing) {}
  MQ_ALWAYS_INLINE void at(uint32_t x, uint32_t y, four::Colors& c) {
    Rgba4 colors;
    eval_.at4(to_drawing_, x, y, colors);
    c = {_mm_load_ps(colors.r), _mm_load_ps(colors.g), _mm_load_ps(colors.b), _mm_load_ps(colors.a)};
  }

 private:
  const PaintEvaluator& eval_;
  const InverseTransform& to_drawing_;
};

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
  static MQ_ALWAYS_INLINE F min(F a, F b) { return _mm256_min_ps(a, b); }
  static MQ_ALWAYS_INLINE F max(F a, F b) { return _mm256_max_ps(a, b); }
  static MQ_ALWAYS_INLINE F band(F a, F b) { return _mm256_and_ps(a, b); }
  static MQ_ALWAYS_INLINE F bandnot(F a, F b) { return _mm256_andnot_ps(a, b); }
  static MQ_ALWAYS_INLINE F bor(F a, F b) { return _mm256_or_ps(a, b); }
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
  static MQ_ALWAYS_INLINE bool iall(I m) { return uint32_t(_mm256_movemask_epi8(m)) == 0xFFFFFFFFu; }
  static MQ_ALWAYS_INLINE I load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static MQ_ALWAYS_INLINE void store(uint8_t* p, I v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static MQ_ALWAYS_INLINE F loadf(const float* p) { return _mm256_loadu_ps(p); }
  static MQ_ALWAYS_INLINE void storef(float* p, F v) { _mm256_storeu_ps(p, v); }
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
}  // namespace eight

#pragma GCC pop_options

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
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
  if (!eval.is_linear()) return generic_row4(dst_row, y, x0, cov, lo, hi, clip, eval, to_drawing);
#if defined(MQ_GRADIENT_WIDE)
  if (gradient_rows_wide() && has_avx2()) return eight::linear_row(dst_row, y, x0, cov, lo, hi, clip, eval, to_drawing);
#endif
  four::linear_row(dst_row, y, x0, cov, lo, hi, clip, eval, to_drawing);
#else
  (void)dst_row, (void)y, (void)x0, (void)cov, (void)lo, (void)hi, (void)clip, (void)eval, (void)to_drawing;
#endif
}

}  // namespace miraloten::raster
