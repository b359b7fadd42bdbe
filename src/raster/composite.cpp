/*
 * Blends colours into RGBA bytes in place, working in floats on a 0 to 1 scale. The stored colours
 * are premultiplied by alpha, but most blend formulas need plain colours, so composite_pixel
 * divides alpha out, blends, and weights the result back. Separable modes go channel by channel
 * through blend_channel; modes 12 to 15 mix hue, saturation and luminosity through set_sat and
 * set_lum. Plus-darker instead combines two whole surfaces, and hue rotation works on bare channel
 * values without alpha.
 */
#include "raster/composite.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace miraloten::raster {

namespace {

constexpr float kInv255 = 1.0f / 255.0f;

// The weights sum to 1, so adding d to all three channels raises the result by d; set_lum relies
// on this.
float lum(const Rgb& c) { return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2]; }
float sat(const Rgb& c) {
  return std::fmax(c[0], std::fmax(c[1], c[2])) - std::fmin(c[0], std::fmin(c[1], c[2]));
}

// The two branches meet at 0.25, where both give 0.5.
float soft_light_d(float cb) { return cb <= 0.25f ? ((16.0f * cb - 12.0f) * cb + 4.0f) * cb : std::sqrt(cb); }

float blend_channel(uint8_t mode, float cb, float cs) {
  switch (mode) {
    case 1: return cb * cs;
    case 2: return cb + cs - cb * cs;
    case 3: return cb <= 0.5f ? 2.0f * cb * cs : 1.0f - 2.0f * (1.0f - cb) * (1.0f - cs);
    case 4: return cb < cs ? cb : cs;
    case 5: return cb > cs ? cb : cs;
    case 6: {
      // Guards the division below: a source of 1 gives 1 even over black. Case 7 mirrors this with
      // a source of 0.
      if (!(cs < 1.0f)) return 1.0f;
      float v = cb / (1.0f - cs);
      return v < 1.0f ? v : 1.0f;
    }
    case 7: {
      if (!(cs > 0.0f)) return 0.0f;
      float v = (1.0f - cb) / cs;
      return 1.0f - (v < 1.0f ? v : 1.0f);
    }
    // Case 3 with the roles swapped: here the source, not the backdrop, picks the branch.
    case 8: return cs <= 0.5f ? 2.0f * cb * cs : 1.0f - 2.0f * (1.0f - cb) * (1.0f - cs);
    case 9:
      return cs <= 0.5f ? cb - (1.0f - 2.0f * cs) * cb * (1.0f - cb)
                        : cb + (2.0f * cs - 1.0f) * (soft_light_d(cb) - cb);
    case 10: return std::fabs(cb - cs);
    case 11: return cb + cs - 2.0f * cb * cs;
    default: return cs;
  }
}

}  // namespace

Rgb set_lum(Rgb c, float l) {
  const float d = l - lum(c);
  for (float& v : c) v = v + d;
  const float L = lum(c);
  const float n = std::fmin(c[0], std::fmin(c[1], c[2]));
  const float x = std::fmax(c[0], std::fmax(c[1], c[2]));
  // Out-of-range channels are pulled towards L, which keeps the luminosity where clamping alone
  // would change it. Example: red (1, 0, 0) set to 0.9 shifts to (1.6, 0.6, 0.6), then shrinks to
  // about (1, 0.857, 0.857), still 0.9. The epsilon avoids dividing by almost nothing.
  if (n < 0 && std::fabs(L - n) > 1.1920929e-7f)
    for (float& v : c) v = L + (v - L) * L / (L - n);
  if (x > 1 && std::fabs(x - L) > 1.1920929e-7f)
    for (float& v : c) v = L + (v - L) * (1.0f - L) / (x - L);
  for (float& v : c) v = clamp01(v);
  return c;
}

Rgb set_sat(Rgb c, float s) {
  // Stable ascending order of the channel indices.
  int lo = 0, md = 1, hi = 2;
  if (c[md] < c[lo]) std::swap(lo, md);
  if (c[hi] < c[md]) {
    std::swap(md, hi);
    if (c[md] < c[lo]) std::swap(lo, md);
  }
  if (c[hi] > c[lo]) {
    // The middle channel comes first because it needs the old lowest and highest values. Example:
    // (0.2, 0.6, 0.4) with s = 0.8 gives (0, 0.8, 0.4).
    c[md] = (c[md] - c[lo]) * s / (c[hi] - c[lo]);
    c[hi] = s;
  } else {
    c[md] = 0;
    c[hi] = 0;
  }
  c[lo] = 0;
  return c;
}


void composite_pixel(uint8_t* dst, const std::array<float, 4>& source, uint8_t mode, float coverage) {
  const float sa = clamp01(coverage * source[3]);
  // Written as a negation so that a NaN alpha also leaves the pixel untouched.
  if (!(sa > 0)) return;
#if defined(__SSE2__)
  if (mode == kBlendNormal) return composite_normal_sse(dst, source, sa);
#endif
  Rgb cs{0, 0, 0};
  // A nearly transparent source stays black here, since dividing by its alpha would be
  // meaningless.
  if (source[3] > 1e-8f)
    for (int i = 0; i < 3; ++i) cs[i] = clamp01(source[i] / source[3]);
  const float da = float(dst[3]) * kInv255;
  const Rgb db{float(dst[0]) * kInv255, float(dst[1]) * kInv255, float(dst[2]) * kInv255};
  float out[4];
  if (mode == kBlendPlusLighter) {
    for (int i = 0; i < 3; ++i) out[i] = clamp01(db[i] + cs[i] * sa);
    out[3] = std::fmin(1.0f, da + sa);
  } else {
    Rgb cb{0, 0, 0};
    if (da > 1e-8f)
      for (int i = 0; i < 3; ++i) cb[i] = std::fmin(1.0f, db[i] / da);
    Rgb b;
    if (mode >= 12 && mode <= 15) {
      switch (mode) {
        case 12: b = set_lum(set_sat(cs, sat(cb)), lum(cb)); break;
        case 13: b = set_lum(set_sat(cb, sat(cs)), lum(cb)); break;
        case 14: b = set_lum(cs, lum(cb)); break;
        default: b = set_lum(cb, lum(cs)); break;
      }
    } else {
      for (int i = 0; i < 3; ++i) b[i] = blend_channel(mode, cb[i], cs[i]);
    }
    // The three weights sum to 1. w_dst applies to db, which is still premultiplied, so it carries
    // no da factor. Over an opaque pixel with sa = 0.5, the result is half blend and half old
    // colour.
    const float w_blend = sa * da, w_src = sa * (1.0f - da), w_dst = 1.0f - sa;
    for (int i = 0; i < 3; ++i) out[i] = w_blend * clamp01(b[i]) + w_src * cs[i] + w_dst * db[i];
    out[3] = sa + da * (1.0f - sa);
  }
  for (int i = 0; i < 4; ++i) dst[i] = unit_to_byte(out[i]);
}

void composite_plus_darker(RasterSurface& target, const RasterSurface& layer) {
  if (target.width != layer.width || target.height != layer.height) return;
  const size_t n = std::min(target.pixels.size(), layer.pixels.size()) / 4;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* s = &layer.pixels[i * 4];
    uint8_t* d = &target.pixels[i * 4];
    const float sa = float(s[3]) / 255.0f;
    if (!(sa > 0)) continue;
    const float da = float(d[3]) / 255.0f;
    const float ao = clamp01((1.0f - sa) * da + sa);
    for (int c = 0; c < 3; ++c) {
      // Equals ao minus what each layer's colour lacks of its own alpha. Two opaque layers at 0.8
      // and 0.7 give 1 - 0.2 - 0.3 = 0.5.
      float v = ao + (float(d[c]) / 255.0f - da) + (float(s[c]) / 255.0f - sa);
      // The cap at ao keeps the colour from exceeding its alpha, as premultiplied storage
      // requires.
      v = v < 0 ? 0 : v > ao ? ao : v;
      float r = std::round(std::fmin(v, 1.0f) * 255.0f);
      d[c] = uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
    }
    float a = std::round(ao * 255.0f);
    d[3] = uint8_t(a < 0 ? 0 : a > 255 ? 255 : a);
  }
}

}  // namespace miraloten::raster

namespace miraloten::raster {

void hue_rotate_pixel(float& r, float& g, float& b, float angle) {
  if (std::fabs(angle) <= 1e-6f) return;
  const float c = std::cos(angle), s = std::sin(angle);
  // Copies are needed because r and g are overwritten before the later rows read them.
  const float r0 = r, g0 = g, b0 = b;
  auto clamp255 = [](float v) { return v < 0 ? 0.0f : v > 255 ? 255.0f : v; };
  // In each row the constants sum to 1 and the cosine and sine factors to 0, so greys keep their
  // value, up to rounding, at any angle.
  r = clamp255((0.213f + 0.787f * c - 0.213f * s) * r0 + (0.715f - 0.715f * c - 0.715f * s) * g0 +
               (0.072f - 0.072f * c + 0.928f * s) * b0);
  g = clamp255((0.213f - 0.213f * c + 0.143f * s) * r0 + (0.715f + 0.285f * c + 0.140f * s) * g0 +
               (0.072f - 0.072f * c - 0.283f * s) * b0);
  b = clamp255((0.213f - 0.213f * c - 0.787f * s) * r0 + (0.715f - 0.715f * c + 0.715f * s) * g0 +
               (0.072f + 0.928f * c + 0.072f * s) * b0);
}

}  // namespace miraloten::raster
