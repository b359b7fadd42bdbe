#include "raster/gradient_row.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "raster/surface.h"

namespace miraloten::raster {

namespace {

#if defined(__SSE2__)
// composite_normal_sse of four pixels, channel by channel; j[k] is pixel
// k's coverage times clip (0 leaves the pixel as it was).
void composite_normal4(uint8_t* dst, const Rgba4& c, __m128i j) {
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  // MaskPainter::composite: s = (j / 255) · alpha, clamped to [0, 1]
  // keeping NaN; drawn when s > 0.
  // 255 / 255 is 1 exactly: full coverage skips the division.
  const __m128i full = _mm_set1_epi32(255);
  const bool covered = _mm_movemask_epi8(_mm_cmpeq_epi32(j, full)) == 0xFFFF;
  const __m128 unit = covered ? one : _mm_div_ps(_mm_cvtepi32_ps(j), _mm_set1_ps(255.0f));
  __m128 s = _mm_mul_ps(unit, _mm_load_ps(c.a));
  const __m128 above = _mm_cmpgt_ps(s, one);
  s = _mm_andnot_ps(_mm_cmplt_ps(s, zero), _mm_or_ps(_mm_and_ps(above, one), _mm_andnot_ps(above, s)));
  const __m128 drawn = _mm_cmpgt_ps(s, zero);
  if (_mm_movemask_ps(drawn) == 0) return;
  // The source (c · s, s); its straight colour q = source / s, clamped to
  // [0, 1] (NaN kept), or 0 when s is at most 1e-8. x / 1 is x exactly.
  const __m128 has_alpha = _mm_cmpgt_ps(s, _mm_set1_ps(1e-8f));
  const float* channel[3] = {c.r, c.g, c.b};
  const bool whole = _mm_movemask_ps(_mm_cmpeq_ps(s, one)) == 0xF;  // x / 1 is x: no division
  __m128 cs[3];
  for (int k = 0; k < 3; ++k) {
    const __m128 source = _mm_mul_ps(_mm_load_ps(channel[k]), s);
    const __m128 q = whole ? source : _mm_div_ps(source, s);
    cs[k] = _mm_and_ps(has_alpha, _mm_min_ps(one, _mm_max_ps(zero, q)));
  }
  const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
  const __m128i low = _mm_set1_epi32(0xFF);
  const __m128 inv255 = _mm_set1_ps(1.0f / 255.0f);
  __m128 db[3];
  for (int k = 0; k < 3; ++k)
    db[k] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(before, 8 * k), low)), inv255);
  const __m128 da = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(before, 24)), inv255);
  const __m128 w_blend = _mm_mul_ps(s, da), w_src = _mm_mul_ps(s, _mm_sub_ps(one, da)), w_dst = _mm_sub_ps(one, s);
  __m128 out[4];
  for (int k = 0; k < 3; ++k)
    out[k] = _mm_add_ps(_mm_add_ps(_mm_mul_ps(w_blend, cs[k]), _mm_mul_ps(w_src, cs[k])), _mm_mul_ps(w_dst, db[k]));
  out[3] = _mm_add_ps(s, _mm_mul_ps(da, _mm_sub_ps(one, s)));
  // To bytes: NaN and negatives to 0, above 1 to 1, times 255, halves up.
  __m128i packed = _mm_setzero_si128();
  for (int k = 0; k < 4; ++k) {
    const __m128 x = _mm_mul_ps(_mm_min_ps(_mm_max_ps(out[k], zero), one), _mm_set1_ps(255.0f));
    __m128i t = _mm_cvttps_epi32(x);
    t = _mm_sub_epi32(t, _mm_castps_si128(_mm_cmpge_ps(_mm_sub_ps(x, _mm_cvtepi32_ps(t)), _mm_set1_ps(0.5f))));
    packed = _mm_or_si128(packed, _mm_slli_epi32(t, 8 * k));
  }
  const __m128i keep = _mm_castps_si128(drawn);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                   _mm_or_si128(_mm_and_si128(keep, packed), _mm_andnot_si128(keep, before)));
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
  const uint8_t* clip_row = nullptr;
  if (clip) {
    clip_row = clip->row(y);
    if (!clip_row) return;
    // Outside the clip's box every clip byte is 0: nothing to draw there.
    if (clip->x0 > x0) lo = std::max<uint64_t>(lo, uint64_t(clip->x0) - x0);
    hi = uint32_t(std::min<uint64_t>(hi, clip->x1 > x0 ? uint64_t(clip->x1) - x0 : 0));
  }
  const __m128i zero = _mm_setzero_si128();
  // Four bytes to four 16-bit lanes.
  auto widen = [&](const uint8_t* p, uint32_t count) {
    uint32_t v = 0;
    if (count == 4) std::memcpy(&v, p, 4);
    else std::memcpy(&v, p, count);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(v)), zero);
  };
  for (uint32_t i = lo; i < hi; i += 4) {
    const uint32_t count = std::min<uint32_t>(4, hi - i);
    // j = mul255(clip byte, coverage) per pixel: c = a·b + 127, (c + (c >> 8)) >> 8, in 16 bits.
    const __m128i cov16 = widen(cov + i, count);
    const __m128i clip16 = clip_row ? widen(clip_row + (x0 + i - clip->x0), count) : _mm_set1_epi16(255);
    const __m128i c = _mm_add_epi16(_mm_mullo_epi16(cov16, clip16), _mm_set1_epi16(127));
    const __m128i j16 = _mm_srli_epi16(_mm_add_epi16(c, _mm_srli_epi16(c, 8)), 8);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(j16, zero)) == 0xFFFF) continue;
    const __m128i j = _mm_unpacklo_epi16(j16, zero);  // lanes past the end have coverage 0: not drawn
    Rgba4 colors;
    eval.at4(to_drawing, x0 + i, y, colors);
    uint8_t* dst = dst_row + size_t(x0 + i) * 4;
    if (count == 4) {
      composite_normal4(dst, colors, j);
    } else {
      uint8_t tail[16] = {};
      std::memcpy(tail, dst, size_t(count) * 4);
      composite_normal4(tail, colors, j);
      std::memcpy(dst, tail, size_t(count) * 4);
    }
  }
#else
  (void)dst_row, (void)y, (void)x0, (void)cov, (void)lo, (void)hi, (void)clip, (void)eval, (void)to_drawing;
#endif
}

}  // namespace miraloten::raster
