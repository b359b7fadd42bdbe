// JPEG reconstruction: dequantisation and the inverse DCT into one sample
// plane per component, bilinear resampling to the image grid and colour
// conversion to RGBA. All arithmetic is double precision in a fixed order, so
// the pixels are reproducible bit for bit.
#include <algorithm>
#include <bit>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/jpeg_internal.h"
#include "parallel/parallel.h"

namespace miraloten::codec {

namespace {

// Four doubles; compiled as AVX where the processor has it, else as SSE2
// pairs. Element-wise IEEE arithmetic either way, so results do not depend on
// the instruction set (contraction into FMA is off for the whole build).
typedef double V4 __attribute__((vector_size(32)));

struct IdctTable {
  double t[8][8];  // t[x][u]: sample position x, frequency u
  V4 tt[8][2];     // transposed, by halves: tt[u][h][i] = t[4h + i][u]
};

const IdctTable& idct_cosine_table() {
  static const IdctTable table = [] {
    IdctTable tab{};
    for (int x = 0; x < 8; ++x) {
      for (int u = 0; u < 8; ++u) {
        double value;
        if (u == 0) {
          value = 0.7071067811865476;
        } else {
          int k = (2 * x + 1) * u;
          value = std::cos(double(k) * 3.141592653589793 * 0.0625);
        }
        tab.t[x][u] = value;
        tab.tt[u][x / 4][x % 4] = value;
      }
    }
    return tab;
  }();
  return table;
}

// Not under ThreadSanitizer: its runtime is not ready when ifunc resolvers run.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define MQ_JPEG_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define MQ_JPEG_CLONES
#endif

// jpeg_round followed by clamping to 0..255, without a library call: a
// negative value rounds to at most 0, and for the rest truncating
// x + 0.49999999999999994 is the conversion to an integer.
inline uint8_t round_clamp(double x) {
  if (x < 0.0) return 0;
  const double y = x + 0.49999999999999994;
  if (y >= 255.0) return 255;
  return uint8_t(int(y));
}

typedef int32_t V4i __attribute__((vector_size(16)));

typedef uint8_t V4u8 __attribute__((vector_size(4)));
typedef uint32_t V4u __attribute__((vector_size(16)));

// Vectors pass by reference here so that no function takes or returns one by
// value (that would depend on the instruction set in the calling convention).
__attribute__((always_inline)) inline void load4(const uint8_t* p, V4& out) {
#if defined(__SSE2__)
  int32_t word;
  __builtin_memcpy(&word, p, sizeof word);
  const __m128i zero = _mm_setzero_si128();
  const __m128i lanes = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
  out = __builtin_convertvector((V4i)lanes, V4);
#else
  V4u8 bytes;
  __builtin_memcpy(&bytes, p, sizeof bytes);
  out = __builtin_convertvector(bytes, V4);
#endif
}

// Stores eight lanes holding 0..255 as bytes.
__attribute__((always_inline)) inline void store8(const V4i& low, const V4i& high, uint8_t* out) {
#if defined(__SSE2__)
  const __m128i words = _mm_packs_epi32((__m128i)low, (__m128i)high);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
#else
  for (int i = 0; i < 4; ++i) {
    out[i] = uint8_t(low[i]);
    out[i + 4] = uint8_t(high[i]);
  }
#endif
}

// round_clamp of four lanes.
__attribute__((always_inline)) inline void round_clamp4(const V4& value, V4i& out) {
  const V4 zero = {0.0, 0.0, 0.0, 0.0};
  const V4 top = {255.0, 255.0, 255.0, 255.0};
  V4 x = value + 0.49999999999999994;
  x = x < zero ? zero : x;
  x = x > top ? top : x;
  out = __builtin_convertvector(x, V4i);
}

// Per-component sampling geometry along one axis: for each output position,
// the two source samples and the weight of the second.
struct Axis {
  std::vector<uint32_t> i0, i1;
  std::vector<double> f, one_minus_f;
};

Axis make_axis(uint32_t length, uint32_t factor, uint32_t factor_max) {
  Axis a;
  a.i0.resize(length);
  a.i1.resize(length);
  a.f.resize(length);
  a.one_minus_f.resize(length);
  const int64_t max_i = int64_t((uint64_t(length) * factor + factor_max - 1) / factor_max) - 1;
  for (uint32_t x = 0; x < length; ++x) {
    double s = (double(factor) * (double(x) + 0.5)) / double(factor_max) - 0.5;
    double fl = std::floor(s);
    int64_t i0 = fl < 0.0 ? 0 : int64_t(fl);
    if (i0 > max_i) i0 = max_i;
    int64_t i1 = std::min<int64_t>(i0 + 1, max_i);
    double sc = s < 0.0 ? 0.0 : (s > double(max_i) ? double(max_i) : s);
    double f = sc - double(i0);
    a.i0[x] = uint32_t(i0);
    a.i1[x] = uint32_t(i1);
    a.f[x] = f;
    a.one_minus_f[x] = 1.0 - f;
  }
  return a;
}

// dst[x] = p[i1[x]] * f[x] + p[i0[x]] * (1 - f[x]).
MQ_JPEG_CLONES
void interpolate_row(const uint8_t* p, const Axis& a, uint32_t n, double* dst) {
  const uint32_t* i0 = a.i0.data();
  const uint32_t* i1 = a.i1.data();
  const double* f = a.f.data();
  const double* g = a.one_minus_f.data();
  for (uint32_t x = 0; x < n; ++x) dst[x] = double(p[i1[x]]) * f[x] + double(p[i0[x]]) * g[x];
}

// out[x] = round_clamp(h1[x] * fy + h0[x] * gy).
MQ_JPEG_CLONES
void combine_rows(const double* h1, const double* h0, double fy, double gy, uint32_t n, uint8_t* out) {
  uint32_t x = 0;
  for (; x + 8 <= n; x += 8) {
    V4 a0, b0, a1, b1;
    __builtin_memcpy(&a0, h1 + x, sizeof a0);
    __builtin_memcpy(&b0, h0 + x, sizeof b0);
    __builtin_memcpy(&a1, h1 + x + 4, sizeof a1);
    __builtin_memcpy(&b1, h0 + x + 4, sizeof b1);
    V4i r0, r1;
    round_clamp4(a0 * fy + b0 * gy, r0);
    round_clamp4(a1 * fy + b1 * gy, r1);
    store8(r0, r1, out + x);
  }
  for (; x < n; ++x) out[x] = round_clamp(h1[x] * fy + h0[x] * gy);
}

// YCbCr to RGBA pixels (alpha 255):
//   R = (Cr - 128) * 1.402 + Y
//   G = ((Cb - 128) * -0.344136 + Y) + (Cr - 128) * -0.714136
//   B = Y + (Cb - 128) * 1.772
// each rounded half away from zero and clamped.
MQ_JPEG_CLONES
void ycc_to_rgba_row(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint32_t n, uint8_t* out) {
  uint32_t x = 0;
  for (; x + 4 <= n; x += 4) {
    V4 yd, b, r;
    load4(y + x, yd);
    load4(cb + x, b);
    load4(cr + x, r);
    b -= 128.0;
    r -= 128.0;
    V4i rr, gg, bb;
    round_clamp4(r * 1.402 + yd, rr);
    round_clamp4((b * -0.344136 + yd) + r * -0.714136, gg);
    round_clamp4(yd + b * 1.772, bb);
    // Little-endian words R | G << 8 | B << 16 | A << 24 are the RGBA bytes.
    const V4u words = (V4u)rr | ((V4u)gg << 8) | ((V4u)bb << 16) | 0xFF000000u;
    uint8_t bytes[16];
    __builtin_memcpy(bytes, &words, sizeof bytes);
    if constexpr (std::endian::native == std::endian::little) {
      __builtin_memcpy(out + size_t(x) * 4, bytes, sizeof bytes);
    } else {
      for (int i = 0; i < 4; ++i) {
        uint8_t* px = out + size_t(x + i) * 4;
        px[0] = uint8_t(rr[i]);
        px[1] = uint8_t(gg[i]);
        px[2] = uint8_t(bb[i]);
        px[3] = 255;
      }
    }
  }
  for (; x < n; ++x) {
    const double yd = double(y[x]), b = double(cb[x]) - 128.0, r = double(cr[x]) - 128.0;
    uint8_t* px = out + size_t(x) * 4;
    px[0] = round_clamp(r * 1.402 + yd);
    px[1] = round_clamp((b * -0.344136 + yd) + r * -0.714136);
    px[2] = round_clamp(yd + b * 1.772);
    px[3] = 255;
  }
}

// Gray samples to RGBA pixels (R = G = B = sample, A = 255).
void gray_to_rgba_row(const uint8_t* g, uint32_t n, uint8_t* out) {
  uint32_t x = 0;
#if defined(__SSE2__)
  const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
  for (; x + 16 <= n; x += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + x));
    const __m128i lo = _mm_unpacklo_epi8(v, v), hi = _mm_unpackhi_epi8(v, v);
    __m128i* o = reinterpret_cast<__m128i*>(out + size_t(x) * 4);
    _mm_storeu_si128(o, _mm_or_si128(_mm_unpacklo_epi16(lo, lo), alpha));
    _mm_storeu_si128(o + 1, _mm_or_si128(_mm_unpackhi_epi16(lo, lo), alpha));
    _mm_storeu_si128(o + 2, _mm_or_si128(_mm_unpacklo_epi16(hi, hi), alpha));
    _mm_storeu_si128(o + 3, _mm_or_si128(_mm_unpackhi_epi16(hi, hi), alpha));
  }
#endif
  for (; x < n; ++x) {
    uint8_t* px = out + size_t(x) * 4;
    px[0] = px[1] = px[2] = g[x];
    px[3] = 255;
  }
}

// Adobe CMYK, stored inverted, to RGBA: each channel scaled by K,
// (c * k + 127) div 255. For c * k at most 255 * 255, with t = c * k + 128,
// that quotient is (t + (t >> 8)) >> 8, which fits 16-bit lanes.
void adobe_cmyk_to_rgba_row(const uint8_t* c, const uint8_t* m, const uint8_t* y, const uint8_t* k, uint32_t n,
                            uint8_t* out) {
  uint32_t x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i bias = _mm_set1_epi16(128);
  const __m128i opaque = _mm_set1_epi8(-1);
  auto scale = [&](const uint8_t* p, __m128i kk) {
    const __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(v, kk), bias);
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
  };
  for (; x + 8 <= n; x += 8) {
    const __m128i kk = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(k + x)), zero);
    const __m128i r = _mm_packus_epi16(scale(c + x, kk), zero);
    const __m128i g = _mm_packus_epi16(scale(m + x, kk), zero);
    const __m128i b = _mm_packus_epi16(scale(y + x, kk), zero);
    const __m128i rg = _mm_unpacklo_epi8(r, g), ba = _mm_unpacklo_epi8(b, opaque);
    __m128i* o = reinterpret_cast<__m128i*>(out + size_t(x) * 4);
    _mm_storeu_si128(o, _mm_unpacklo_epi16(rg, ba));
    _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(rg, ba));
  }
#endif
  for (; x < n; ++x) {
    const uint32_t kk = k[x];
    uint8_t* px = out + size_t(x) * 4;
    px[0] = uint8_t((c[x] * kk + 127) / 255);
    px[1] = uint8_t((m[x] * kk + 127) / 255);
    px[2] = uint8_t((y[x] * kk + 127) / 255);
    px[3] = 255;
  }
}

// One row of RGBA output from the per-component sample rows.
void write_pixel_row(const uint8_t* const* src, size_t ncomp, bool ycc, bool adobe, uint32_t width, uint8_t* px) {
  const uint8_t *a = src[0], *b = src[1], *c = src[2], *k = src[3];
  if (ncomp == 1) return gray_to_rgba_row(a, width, px);
  if (ncomp == 3 && ycc) return ycc_to_rgba_row(a, b, c, width, px);
  if (ncomp == 4 && adobe && !ycc) return adobe_cmyk_to_rgba_row(a, b, c, k, width, px);
  if (ycc) {
    ycc_to_rgba_row(a, b, c, width, px);
  } else {
    for (uint32_t x = 0; x < width; ++x) {
      px[4 * x] = a[x];
      px[4 * x + 1] = b[x];
      px[4 * x + 2] = c[x];
    }
  }
  if (ncomp == 4) {
    if (!adobe) {
      // Plain CMYK.
      for (uint32_t x = 0; x < width; ++x) {
        const uint32_t kk = k[x];
        px[4 * x] = uint8_t(255 - std::min<uint32_t>(255, a[x] + kk));
        px[4 * x + 1] = uint8_t(255 - std::min<uint32_t>(255, b[x] + kk));
        px[4 * x + 2] = uint8_t(255 - std::min<uint32_t>(255, c[x] + kk));
      }
    } else {
      // YCCK: the YCbCr step gives the inverted CMY that Adobe stores
      // (R' = 255 - C), so each channel is (255 - R') scaled by K.
      for (uint32_t x = 0; x < width; ++x) {
        const uint32_t kk = k[x];
        for (int i = 0; i < 3; ++i) px[4 * x + i] = uint8_t(((255 - px[4 * x + i]) * kk + 127) / 255);
      }
    }
  }
  for (uint32_t x = 0; x < width; ++x) px[4 * x + 3] = 255;
}

using Plane = JpegPlane;

// Resampling of one subsampled component. The horizontal interpolation of a
// source row, p[x1] * fx + p[x0] * (1 - fx), is the same for every output row
// that reads it, so the last two are kept; each output sample then combines
// two of them exactly as the per-pixel formula groups them.
class Resampler {
 public:
  Resampler(const Plane& plane, const Axis& xs, const Axis& ys, uint32_t width)
      : plane_(plane), xs_(xs), ys_(ys), width_(width) {
    for (auto& row : cache_) row.resize(width);
  }

  // Samples of output row y.
  const uint8_t* row(uint32_t y, uint8_t* out) {
    const int s0 = horizontal(ys_.i0[y], -1);
    const int s1 = horizontal(ys_.i1[y], s0);
    combine_rows(cache_[s1].data(), cache_[s0].data(), ys_.f[y], ys_.one_minus_f[y], width_, out);
    return out;
  }

 private:
  // The cache slot holding the source row, filled if needed without evicting
  // slot keep.
  int horizontal(uint32_t source_row, int keep) {
    for (int i = 0; i < 2; ++i)
      if (cached_[i] == int64_t(source_row)) return i;
    const int slot = keep == 0 ? 1 : 0;
    cached_[slot] = source_row;
    interpolate_row(plane_.samples.get() + size_t(source_row) * plane_.stride, xs_, width_, cache_[slot].data());
    return slot;
  }

  const Plane& plane_;
  const Axis& xs_;
  const Axis& ys_;
  uint32_t width_;
  std::vector<double> cache_[2];
  int64_t cached_[2] = {-1, -1};
};

}  // namespace

double jpeg_round(double x) { return std::trunc(x + std::copysign(0.49999999999999994, x)); }

namespace {

// Bit u of the result is set when coefficient u of the row of eight is not 0.
__attribute__((always_inline)) inline uint32_t nonzero_mask(const int32_t* f) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + 4));
  const int za = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(a, zero)));
  const int zb = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(b, zero)));
  return ~uint32_t(za | (zb << 4)) & 0xFFu;
#else
  uint32_t m = 0;
  for (int u = 0; u < 8; ++u) m |= uint32_t(f[u] != 0) << u;
  return m;
#endif
}

// One block: the DC-only shortcut or the full transform. Rows: tmp[v][x] =
// sum over u of (t[x][u] * F[v][u]) * Q[v][u]; columns: s = sum over v of
// tmp[v][x] * t[y][v]; each sum starts at 0.0 and adds its terms in index
// order, eight x lanes at a time. A zero coefficient adds a signed zero to a
// sum that started at +0.0, which changes nothing (such a sum is never -0.0),
// so zero coefficients and all-zero rows are skipped. With clear, the
// coefficients are left all zero.
MQ_JPEG_CLONES
void reconstruct_block(int32_t* F, const uint16_t* Q, uint8_t* out, size_t stride, bool clear) {
  uint32_t masks[8];
  uint32_t ac = 0;  // any AC coefficient not 0
  for (int v = 0; v < 8; ++v) {
    masks[v] = nonzero_mask(F + 8 * v);
    ac |= v == 0 ? masks[v] & ~1u : masks[v];
  }
  if (ac == 0) {
    const uint8_t value = round_clamp((double(F[0]) * double(Q[0])) * 0.125 + 128.0);
    for (int y = 0; y < 8; ++y) __builtin_memset(out + y * stride, value, 8);
    if (clear) F[0] = 0;
    return;
  }
  const IdctTable& table = idct_cosine_table();
  V4 tmp[8][2];
  int used_rows[8];
  int used = 0;
  for (int v = 0; v < 8; ++v) {
    uint32_t m = masks[v];
    if (m == 0) continue;
    int32_t* f = F + 8 * v;
    const uint16_t* q = Q + 8 * v;
    V4 a0 = {0.0, 0.0, 0.0, 0.0}, a1 = a0;
    do {
      const int u = std::countr_zero(m);
      m &= m - 1;
      const double fu = double(f[u]);
      const double qu = double(q[u]);
      a0 += (table.tt[u][0] * fu) * qu;
      a1 += (table.tt[u][1] * fu) * qu;
    } while (m != 0);
    if (clear) __builtin_memset(f, 0, 8 * sizeof(int32_t));
    tmp[used][0] = a0;
    tmp[used][1] = a1;
    used_rows[used++] = v;
  }
  const V4 zero = {0.0, 0.0, 0.0, 0.0};
  for (int y = 0; y < 8; ++y) {
    V4 s0 = zero, s1 = zero;
    const double* ty = table.t[y];
    for (int i = 0; i < used; ++i) {
      const double c = ty[used_rows[i]];
      s0 += tmp[i][0] * c;
      s1 += tmp[i][1] * c;
    }
    // round_clamp, lane-wise: x + 0.49999999999999994 limited to 0..255 and
    // truncated.
    V4i i0, i1;
    round_clamp4(s0 * 0.25 + 128.0, i0);
    round_clamp4(s1 * 0.25 + 128.0, i1);
    store8(i0, i1, out + y * stride);
  }
}

}  // namespace

void jpeg_reconstruct_block(const int32_t* F, const uint16_t* Q, uint8_t* out, size_t stride) {
  reconstruct_block(const_cast<int32_t*>(F), Q, out, stride, false);
}

void jpeg_reconstruct_row(const JpegComponent& c, const uint16_t* quant, int32_t* blocks, uint32_t row,
                          JpegPlane& plane, bool clear) {
  uint32_t col = 0;
  if (row < c.blocks_down) {
    uint8_t* out = plane.samples.get() + size_t(row) * 8 * plane.stride;
    for (; col < c.blocks_across; ++col)
      reconstruct_block(blocks + size_t(64) * col, quant, out + size_t(col) * 8, plane.stride, clear);
  }
  // Padding blocks beyond the component's extent are decoded but not shown.
  if (clear) std::fill(blocks + size_t(64) * col, blocks + size_t(64) * c.padded_blocks_across, 0);
}

void jpeg_start_pixel_buffer(JpegDecoder& dec) {
  if (dec.pixel_buffer || !dec.frame || parallel::current_parallel_threads() < 2) return;
  const uint64_t pixels = uint64_t(dec.frame->width) * dec.frame->height;
  if (pixels > kMaxImagePixels || pixels < (uint64_t(1) << 18)) return;
  dec.pixel_buffer = std::make_unique<JpegDecoder::PixelBuffer>();
  JpegDecoder::PixelBuffer* buffer = dec.pixel_buffer.get();
  auto spawned = parallel::NativeThread::spawn([buffer, pixels]() noexcept {
    try {
      buffer->pixels.resize(size_t(pixels) * 4);
      buffer->ready = true;
    } catch (...) {
      buffer->pixels = {};
    }
  });
  if (spawned.ok())
    dec.pixel_thread = std::move(spawned).value();
  else
    dec.pixel_buffer.reset();
}

void jpeg_for_each(size_t n, uint64_t work, const std::function<void(size_t)>& job) {
  // Below this many samples, starting threads costs more than it saves.
  constexpr uint64_t kParallelWork = uint64_t(1) << 16;
  if (work < kParallelWork || n < 2) {
    for (size_t i = 0; i < n; ++i) job(i);
    return;
  }
  std::vector<uint32_t> chunks(n);
  for (size_t i = 0; i < n; ++i) chunks[i] = uint32_t(i);
  parallel::parallel_map_chunks(std::span<const uint32_t>(chunks), [&](size_t, const uint32_t& i) {
    job(i);
    return 0;
  });
}

Result<DecodedImage, JpegError> finish_jpeg_decode(JpegDecoder dec) {
  if (!dec.frame) return err(jpeg_error("missing JPEG frame", 0));
  JpegFrame& frame = *dec.frame;
  for (const JpegComponent& c : frame.components) {
    if (!frame.progressive && !c.scanned) return err(jpeg_error("sequential component omits its scan", 0));
    if (frame.progressive && c.approximation[0] == 0xFF)
      return err(jpeg_error("progressive component omits its DC scan", 0));
  }

  const size_t ncomp = frame.components.size();
  for (const JpegComponent& c : frame.components) {
    if (!dec.quant_tables[c.quant_selector].present)
      return err(jpeg_error("component references an undefined quantization table", 0));
    const uint64_t plane_width = uint64_t(c.padded_blocks_across) * 8;
    const uint64_t plane_height = uint64_t(c.padded_blocks_down) * 8;
    if (plane_width > UINT32_MAX) return err(jpeg_error("JPEG component width overflow", 0));
    if (plane_height > UINT32_MAX) return err(jpeg_error("JPEG component height overflow", 0));
    if (plane_width * plane_height > (uint64_t(1) << 30))
      return err(jpeg_error("JPEG component plane exceeds the image limit", 0));
  }

  // Planes reconstructed during the scan hold when every table is still the
  // one they used; else that scan is decoded again, keeping its coefficients.
  std::vector<Plane> planes;
  if (dec.streamed) {
    JpegStreamedScan& saved = *dec.streamed;
    bool same = true;
    for (size_t ci = 0; ci < ncomp; ++ci)
      same = same && dec.quant_tables[frame.components[ci].quant_selector].values == saved.quant[ci];
    if (same) {
      planes = std::move(saved.planes);
    } else {
      dec.dc_tables = std::move(saved.dc_tables);
      dec.ac_tables = std::move(saved.ac_tables);
      dec.restart_interval = saved.restart_interval;
      dec.stream_planes = false;
      const JpegScan scan = saved.scan;
      const size_t start = saved.start;
      dec.streamed.reset();
      MQ_TRY(size_t end, decode_jpeg_scan(dec, scan, start));
      (void)end;
    }
  }

  // Planes. Only the blocks covering a component's own samples are ever read
  // by resampling, so a plane holds just those. Block rows are independent.
  if (planes.empty()) {
    planes.resize(ncomp);
    struct BlockRow {
      uint32_t component;
      uint32_t row;
    };
    std::vector<BlockRow> block_rows;
    uint64_t samples = 0;
    for (size_t ci = 0; ci < ncomp; ++ci) {
      const JpegComponent& c = frame.components[ci];
      planes[ci].stride = size_t(c.blocks_across) * 8;
      planes[ci].samples.reset(new uint8_t[planes[ci].stride * size_t(c.blocks_down) * 8]);
      samples += planes[ci].stride * size_t(c.blocks_down) * 8;
      for (uint32_t r = 0; r < c.blocks_down; ++r) block_rows.push_back({uint32_t(ci), r});
    }
    jpeg_for_each(block_rows.size(), samples, [&](size_t i) {
      const BlockRow& br = block_rows[i];
      JpegComponent& c = frame.components[br.component];
      int32_t* blocks = c.coefficients.get() + size_t(64) * (size_t(br.row) * c.padded_blocks_across);
      jpeg_reconstruct_row(c, dec.quant_tables[c.quant_selector].values.data(), blocks, br.row, planes[br.component],
                           false);
    });
  }
  for (JpegComponent& c : frame.components) c.coefficients.reset();

  const uint32_t width = frame.width, height = frame.height;
  if (uint64_t(width) * height > kMaxImagePixels) return err(jpeg_error("JPEG output exceeds the image limit", 0));

  DecodedImage image;
  image.width = width;
  image.height = height;
  image.adobe_marker = dec.adobe_transform ? 1 : 0;
  image.adobe_transform = dec.adobe_transform.value_or(0);
  image.color_kind = ncomp == 1 ? ImageColorKind::Gray : ncomp == 3 ? ImageColorKind::Rgb : ImageColorKind::Cmyk;
  if (dec.pixel_buffer) {
    dec.pixel_thread.join();
    if (dec.pixel_buffer->ready) image.pixels = std::move(dec.pixel_buffer->pixels);
  }
  if (image.pixels.size() != size_t(width) * height * 4) image.pixels.resize(size_t(width) * height * 4);

  // Colour model.
  bool ycc = false;
  if (ncomp == 3) {
    const auto& cs = frame.components;
    const bool rgb_ids = cs[0].id == 'R' && cs[1].id == 'G' && cs[2].id == 'B';
    if (dec.jfif_seen)
      ycc = true;
    else if (!dec.adobe_transform)
      ycc = !rgb_ids;
    else
      ycc = *dec.adobe_transform == 1 || (*dec.adobe_transform != 0 && !rgb_ids);
  } else if (ncomp == 4) {
    ycc = dec.adobe_transform && *dec.adobe_transform == 2;
  }
  const bool adobe = dec.adobe_transform.has_value();

  // Sampling geometry of subsampled components; full-resolution components
  // read their plane directly (the resampling formula gives the plane sample
  // unchanged for them).
  std::vector<bool> subsampled(ncomp);
  std::vector<Axis> xs(ncomp), ys(ncomp);
  for (size_t ci = 0; ci < ncomp; ++ci) {
    const JpegComponent& c = frame.components[ci];
    subsampled[ci] = c.h != frame.h_max || c.v != frame.v_max;
    if (subsampled[ci]) {
      xs[ci] = make_axis(width, c.h, frame.h_max);
      ys[ci] = make_axis(height, c.v, frame.v_max);
    }
  }

  // Output rows in bands; each band keeps its own resampling caches.
  constexpr uint32_t kBandRows = 32;
  std::vector<uint32_t> bands;
  for (uint32_t y = 0; y < height; y += kBandRows) bands.push_back(y);
  jpeg_for_each(bands.size(), uint64_t(width) * height, [&](size_t band) {
    const uint32_t first_row = bands[band];
    std::vector<std::unique_ptr<Resampler>> resamplers(ncomp);
    std::vector<std::vector<uint8_t>> rows(ncomp);
    for (size_t ci = 0; ci < ncomp; ++ci) {
      if (!subsampled[ci]) continue;
      resamplers[ci] = std::make_unique<Resampler>(planes[ci], xs[ci], ys[ci], width);
      rows[ci].resize(width);
    }
    const uint8_t* src[4] = {nullptr, nullptr, nullptr, nullptr};
    const uint32_t end = std::min(height, first_row + kBandRows);
    for (uint32_t y = first_row; y < end; ++y) {
      for (size_t ci = 0; ci < ncomp; ++ci)
        src[ci] = resamplers[ci] ? resamplers[ci]->row(y, rows[ci].data())
                                 : planes[ci].samples.get() + size_t(y) * planes[ci].stride;
      write_pixel_row(src, ncomp, ycc, adobe, width, image.pixels.data() + size_t(y) * width * 4);
    }
  });
  return image;
}

}  // namespace miraloten::codec
