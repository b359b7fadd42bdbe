// Compositing of one premultiplied float source colour into one byte pixel,
// with the eighteen blend modes; the layer composite of PlusDarker.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>

#include <array>
#include <cstdint>

#include "raster/surface.h"

namespace miraloten::raster {

using Rgb = std::array<float, 3>;

// Blend mode numbers (BlendMode ordinals).
inline constexpr uint8_t kBlendNormal = 0;
inline constexpr uint8_t kBlendPlusLighter = 16;
inline constexpr uint8_t kBlendPlusDarker = 17;

// v limited to [0, 1]; NaN stays NaN.
inline float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// Blends `source` (premultiplied r, g, b, a) at `coverage` into the four
// bytes at `dst` with mode 0..16.
void composite_pixel(uint8_t* dst, const std::array<float, 4>& source, uint8_t blend_mode, float coverage);

#if defined(__SSE2__)
// Normal mode, the four channels at once: the same float operations in the
// same order as the scalar code, so the bytes are the same.
inline void composite_normal_sse(uint8_t* dst, const std::array<float, 4>& source, float sa) {
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  __m128 cs = zero;
  if (source[3] > 1e-8f) {
    // Built from scalars: the caller has just written them one by one, and a
    // wide load of narrow stores would stall.
    // x / 1 is x exactly: an opaque source skips the division.
    const __m128 s = _mm_set_ps(source[3], source[2], source[1], source[0]);
    const __m128 q = source[3] == 1.0f ? s : _mm_div_ps(s, _mm_set1_ps(source[3]));
    cs = _mm_min_ps(one, _mm_max_ps(zero, q));  // clamp01, keeping NaN like the scalar form
  }
  uint32_t packed;
  std::memcpy(&packed, dst, 4);
  const __m128i bytes = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(packed)), _mm_setzero_si128()),
                                           _mm_setzero_si128());
  const __m128 db = _mm_mul_ps(_mm_cvtepi32_ps(bytes), _mm_set1_ps((1.0f / 255.0f)));
  const float da = float(dst[3]) * (1.0f / 255.0f);
  const __m128 w_blend = _mm_set1_ps(sa * da), w_src = _mm_set1_ps(sa * (1.0f - da)), w_dst = _mm_set1_ps(1.0f - sa);
  __m128 out = _mm_add_ps(_mm_add_ps(_mm_mul_ps(w_blend, cs), _mm_mul_ps(w_src, cs)), _mm_mul_ps(w_dst, db));
  const __m128 rgb_lanes = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
  out = _mm_or_ps(_mm_and_ps(rgb_lanes, out), _mm_andnot_ps(rgb_lanes, _mm_set1_ps(sa + da * (1.0f - sa))));
  // To bytes: NaN and negatives to 0, above 1 to 1, times 255, halves up.
  const __m128 v = _mm_min_ps(_mm_max_ps(out, zero), one);
  const __m128 x = _mm_mul_ps(v, _mm_set1_ps(255.0f));
  __m128i t = _mm_cvttps_epi32(x);
  const __m128 frac = _mm_sub_ps(x, _mm_cvtepi32_ps(t));
  t = _mm_sub_epi32(t, _mm_castps_si128(_mm_cmpge_ps(frac, _mm_set1_ps(0.5f))));
  const __m128i packed16 = _mm_packs_epi32(t, t);
  packed = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(packed16, packed16)));
  std::memcpy(dst, &packed, 4);
}

#endif


Rgb set_lum(Rgb c, float l);
Rgb set_sat(Rgb c, float s);

// Combines a whole layer into the target with the plus-darker formula;
// nothing when the sizes differ.
void composite_plus_darker(RasterSurface& target, const RasterSurface& layer);

}  // namespace miraloten::raster

namespace miraloten::raster {

// Rotates the hue of one pixel's r, g, b (each in [0, 255]) by `angle`
// radians in place; nothing when |angle| <= 1e-6.
void hue_rotate_pixel(float& r, float& g, float& b, float angle);

}  // namespace miraloten::raster
