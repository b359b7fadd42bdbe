// PNG writer: 8-bit RGBA, one adaptive filter per row, parallel deflate.
// The filters of a row are computed sixteen bytes at a time where SSE2 is
// there; a row equal to the one above is known to filter to zeros.
#include <algorithm>
#include <cstring>

#include "codec/checksum.h"
#include "codec/flate.h"
#include "codec/png.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace miraloten::codec {

namespace {

constexpr size_t kIdatChunk = 1048576;

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 24));
  out.push_back(uint8_t(v >> 16));
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

inline uint64_t cost(uint8_t v) { return v < 128 ? v : 256u - v; }

bool is_all_zero(const uint8_t* p, size_t n) {
  static const uint8_t kZeros[256] = {};
  while (n >= sizeof kZeros) {
    if (std::memcmp(p, kZeros, sizeof kZeros) != 0) return false;
    p += sizeof kZeros;
    n -= sizeof kZeros;
  }
  return std::memcmp(p, kZeros, n) == 0;
}

// The five filtered rows of bytes [from, to) and the sums of their costs;
// a row may hold 2^30 bytes, so the sums need 64 bits.
void filter_candidates_scalar(const uint8_t* row, const uint8_t* up, size_t from, size_t to, uint8_t* const c[5],
                              uint64_t score[5]) {
  for (size_t x = from; x < to; ++x) {
    int a = x >= 4 ? row[x - 4] : 0;
    int b = up[x];
    int cc = x >= 4 ? up[x - 4] : 0;
    uint8_t v = row[x];
    uint8_t f0 = v, f1 = uint8_t(v - a), f2 = uint8_t(v - b), f3 = uint8_t(v - ((a + b) >> 1)),
            f4 = uint8_t(v - paeth(a, b, cc));
    c[0][x] = f0;
    c[1][x] = f1;
    c[2][x] = f2;
    c[3][x] = f3;
    c[4][x] = f4;
    score[0] += cost(f0);
    score[1] += cost(f1);
    score[2] += cost(f2);
    score[3] += cost(f3);
    score[4] += cost(f4);
  }
}

#if defined(__SSE2__)
// Sixteen bytes at a time: the same bytes and sums as the scalar loop.
void filter_candidates(const uint8_t* row, const uint8_t* up, size_t stride, uint8_t* const c[5], uint64_t score[5]) {
  const size_t head = std::min<size_t>(stride, 4);
  filter_candidates_scalar(row, up, 0, head, c, score);
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
  __m128i sums[5] = {zero, zero, zero, zero, zero};
  auto add_cost = [&](int f, __m128i v) {
    // |v| as a signed byte is min(v, -v) as an unsigned one.
    const __m128i m = _mm_min_epu8(v, _mm_sub_epi8(zero, v));
    sums[f] = _mm_add_epi64(sums[f], _mm_sad_epu8(m, zero));
  };
  auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
  // Paeth's choice on eight 16-bit lanes.
  auto paeth16 = [&](__m128i a, __m128i b, __m128i cc) {
    const __m128i pa = _mm_sub_epi16(b, cc), pb = _mm_sub_epi16(a, cc);
    const __m128i pc = abs16(_mm_add_epi16(pa, pb));
    const __m128i apa = abs16(pa), apb = abs16(pb);
    const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(apa, apb), _mm_cmpgt_epi16(apa, pc));
    const __m128i not_b = _mm_cmpgt_epi16(apb, pc);
    const __m128i b_or_c = _mm_or_si128(_mm_andnot_si128(not_b, b), _mm_and_si128(not_b, cc));
    return _mm_or_si128(_mm_andnot_si128(not_a, a), _mm_and_si128(not_a, b_or_c));
  };
  size_t x = head;
  for (; x + 16 <= stride; x += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x - 4));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + x));
    const __m128i cc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + x - 4));
    const __m128i f1 = _mm_sub_epi8(v, a), f2 = _mm_sub_epi8(v, b);
    // floor((a + b) / 2) from the rounding-up average.
    const __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
    const __m128i f3 = _mm_sub_epi8(v, avg);
    const __m128i lo = paeth16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(cc, zero));
    const __m128i hi = paeth16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(cc, zero));
    const __m128i f4 = _mm_sub_epi8(v, _mm_packus_epi16(lo, hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c[0] + x), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c[1] + x), f1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c[2] + x), f2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c[3] + x), f3);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c[4] + x), f4);
    add_cost(0, v);
    add_cost(1, f1);
    add_cost(2, f2);
    add_cost(3, f3);
    add_cost(4, f4);
  }
  for (int f = 0; f < 5; ++f) {
    alignas(16) uint64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sums[f]);
    score[f] += lanes[0] + lanes[1];
  }
  filter_candidates_scalar(row, up, x, stride, c, score);
}
#else
void filter_candidates(const uint8_t* row, const uint8_t* up, size_t stride, uint8_t* const c[5], uint64_t score[5]) {
  filter_candidates_scalar(row, up, 0, stride, c, score);
}
#endif

}  // namespace

void write_png_chunk(std::vector<uint8_t>& out, const char type[4], std::span<const uint8_t> data) {
  put_be32(out, uint32_t(data.size()));
  size_t type_at = out.size();
  out.resize(type_at + 4 + data.size());
  std::memcpy(out.data() + type_at, type, 4);
  if (!data.empty()) std::memcpy(out.data() + type_at + 4, data.data(), data.size());
  uint32_t crc = crc32(std::span<const uint8_t>(out.data() + type_at, 4 + data.size()));
  put_be32(out, crc);
}

Result<std::vector<uint8_t>, ImageError> encode_png(std::span<const uint8_t> pixels, uint32_t width, uint32_t height) {
  if (uint64_t(width) * height > kMaxImagePixels) return err(ImageError{"PNG dimensions exceed the image limit", 0});
  if (width == 0 || height == 0) return err(ImageError{"PNG dimensions must be nonzero", 0});
  const size_t stride = size_t(width) * 4;
  if (pixels.size() != stride * height) return err(ImageError{"RGBA buffer length does not match dimensions", 0});
  return encode_png_rows(width, height,
                         [&](uint32_t y, uint8_t* out) { std::memcpy(out, pixels.data() + size_t(y) * stride, stride); });
}

Result<std::vector<uint8_t>, ImageError> encode_png_rows(uint32_t width, uint32_t height, const PngRowSource& source) {
  if (uint64_t(width) * height > kMaxImagePixels) return err(ImageError{"PNG dimensions exceed the image limit", 0});
  if (width == 0 || height == 0) return err(ImageError{"PNG dimensions must be nonzero", 0});
  const size_t stride = size_t(width) * 4;

  std::vector<uint8_t> out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  uint8_t ihdr[13] = {uint8_t(width >> 24), uint8_t(width >> 16), uint8_t(width >> 8), uint8_t(width),
                      uint8_t(height >> 24), uint8_t(height >> 16), uint8_t(height >> 8), uint8_t(height),
                      8, 6, 0, 0, 0};
  write_png_chunk(out, "IHDR", ihdr);
  // The compressed stream is cut into IDAT chunks of kIdatChunk bytes as it
  // comes, the last one shorter.
  std::vector<uint8_t> idat;
  idat.reserve(kIdatChunk);
  ZlibStreamWriter z(uint64_t(stride + 1) * height, 64, [&](std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
      const size_t take = std::min(bytes.size(), kIdatChunk - idat.size());
      idat.insert(idat.end(), bytes.begin(), bytes.begin() + take);
      bytes = bytes.subspan(take);
      if (idat.size() == kIdatChunk) {
        write_png_chunk(out, "IDAT", idat);
        idat.clear();
      }
    }
  });

  std::vector<uint8_t> rows[2] = {std::vector<uint8_t>(stride, 0), std::vector<uint8_t>(stride, 0)};
  std::vector<uint8_t> cand[5];
  for (auto& c : cand) c.resize(stride);
  std::vector<uint8_t> filtered(stride + 1);
  bool zero_filtered = false;  // filtered[1..] is all zero
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = rows[y & 1].data();
    const uint8_t* up = rows[(y & 1) ^ 1].data();  // zeros above the first row
    source(y, row);
    if (std::memcmp(row, up, stride) == 0) {
      // Up gives zeros; None and Sub score zero only on an all-zero row, where
      // None wins the tie. Either way the filtered bytes are all zero.
      if (!zero_filtered) std::memset(filtered.data() + 1, 0, stride);
      zero_filtered = true;
      filtered[0] = uint8_t(is_all_zero(row, stride) ? 0 : 2);
      z.write(filtered);
      continue;
    }
    uint8_t* c[5] = {cand[0].data(), cand[1].data(), cand[2].data(), cand[3].data(), cand[4].data()};
    uint64_t score[5] = {0, 0, 0, 0, 0};
    filter_candidates(row, up, stride, c, score);
    int best = 0;
    for (int f = 1; f < 5; ++f)
      if (score[f] < score[best]) best = f;
    filtered[0] = uint8_t(best);
    std::memcpy(filtered.data() + 1, c[best], stride);
    zero_filtered = false;
    z.write(filtered);
  }
  z.finish();
  if (!idat.empty()) write_png_chunk(out, "IDAT", idat);
  static const uint8_t kEmpty[1] = {0};
  write_png_chunk(out, "IEND", std::span<const uint8_t>(kEmpty, 0));
  // The buffer grew by doubling: callers that hold many pages keep only
  // their bytes.
  out.shrink_to_fit();
  return out;
}

}  // namespace miraloten::codec
