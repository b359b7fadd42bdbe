/*
 * Computes Adler-32 and CRC-32 over byte ranges, and joins two Adler-32 values without rereading
 * their bytes. Both Adler loops put off the modulo to the end of a block; with SSE2 the vector
 * loop takes groups of sixteen bytes and leaves the remainder to the scalar loop. The CRC takes
 * eight bytes a step through shared tables, then finishes byte by byte.
 */
#include "codec/checksum.h"

#include <algorithm>
#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace miraloten::codec {

namespace {

constexpr uint32_t kAdlerMod = 65521;
// Largest block whose sums cannot overflow 32 bits before a reduction.
constexpr size_t kAdlerBlock = 5552;

// Slicing-by-8 tables for the reflected CRC-32.
const std::array<std::array<uint32_t, 256>, 8>& crc_tables() {
  // Built once, on the first call; later calls share the same tables.
  static const auto tables = [] {
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    // Entry t[s][i] is the CRC step of byte i followed by s zero bytes. It derives from t[s - 1]
    // and t[0], so t[0] must be complete first.
    for (uint32_t i = 0; i < 256; ++i)
      for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    return t;
  }();
  return tables;
}

}  // namespace

uint32_t adler32(std::span<const uint8_t> data) {
  uint32_t a = 1, b = 0;
  const uint8_t* p = data.data();
  size_t n = data.size();
#if defined(__SSE2__)
  // Blocks of sixteen bytes: a gains the byte sum, b gains 16·a plus the
  // bytes weighted 16 … 1, kept in lanes and folded once per kAdlerBlock.
  const __m128i zero = _mm_setzero_si128();
  const __m128i weights_lo = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
  const __m128i weights_hi = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
  while (n >= 16) {
    const size_t blocks = std::min(n, kAdlerBlock) / 16;
    n -= blocks * 16;
    __m128i sum = zero, before = zero, weighted = zero;
    for (size_t k = 0; k < blocks; ++k, p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // Must come before sum is updated: it adds the bytes of earlier blocks only, which count
      // sixteen more times in b for this block.
      before = _mm_add_epi32(before, sum);
      sum = _mm_add_epi32(sum, _mm_sad_epu8(v, zero));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weights_lo));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weights_hi));
    }
    alignas(16) uint32_t s[4], w[4], e[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(s), sum);
    _mm_store_si128(reinterpret_cast<__m128i*>(w), weighted);
    _mm_store_si128(reinterpret_cast<__m128i*>(e), before);
    const uint64_t bytes = uint64_t(s[0]) + s[1] + s[2] + s[3];
    const uint64_t earlier = uint64_t(e[0]) + e[1] + e[2] + e[3];
    const uint64_t weights = uint64_t(w[0]) + w[1] + w[2] + w[3];
    // Uses a from before this run, so b is updated first. Sixteen bytes of 1 from a = 1, b = 0
    // give b = 16 + 136 = 152, then a = 17.
    b = uint32_t((b + uint64_t(blocks) * 16 * a + 16 * earlier + weights) % kAdlerMod);
    a = uint32_t((a + bytes) % kAdlerMod);
  }
#endif
  while (n > 0) {
    size_t block = n < kAdlerBlock ? n : kAdlerBlock;
    n -= block;
    while (block >= 8) {
      a += p[0]; b += a; a += p[1]; b += a; a += p[2]; b += a; a += p[3]; b += a;
      a += p[4]; b += a; a += p[5]; b += a; a += p[6]; b += a; a += p[7]; b += a;
      p += 8;
      block -= 8;
    }
    while (block--) {
      a += *p++;
      b += a;
    }
    a %= kAdlerMod;
    b %= kAdlerMod;
  }
  return (b << 16) | a;
}

uint32_t adler32_combine(uint32_t prefix, uint32_t next, uint64_t next_len) {
  if (next_len == 0) return prefix;
  uint64_t a1 = prefix & 0xFFFF, b1 = prefix >> 16;
  uint64_t a2 = next & 0xFFFF, b2 = next >> 16;
  // Both values include the initial 1, so one is taken off; adding the modulus first keeps the
  // unsigned result from going below zero.
  uint64_t a = (a1 + a2 + kAdlerMod - 1) % kAdlerMod;
  // The prefix's byte sum, a1 - 1, counts once more for each following byte. Joining the sums of
  // single bytes 1 and 2 gives b = 1 * 1 + 2 + 3 = 6.
  uint64_t b = ((a1 + kAdlerMod - 1) * (next_len % kAdlerMod) + b1 + b2) % kAdlerMod;
  return uint32_t((b << 16) | a);
}

uint32_t crc32_update(uint32_t crc, std::span<const uint8_t> data) {
  const auto& t = crc_tables();
  // Undoes the final complement of the previous call, so a stream can be fed in pieces.
  uint32_t c = ~crc;
  const uint8_t* p = data.data();
  size_t n = data.size();
  while (n >= 8) {
    // Assembled byte by byte, so the result depends on neither host byte order nor alignment.
    uint32_t lo = c ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][p[4]] ^
        t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    p += 8;
    n -= 8;
  }
  while (n--) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  return ~c;
}

}  // namespace miraloten::codec
