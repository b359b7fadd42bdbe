/*
 * Computes SHA-256 digests, either over data fed in pieces or in one call. A state starts in
 * sha256_new, takes updates of whatever size, and is closed by one finalize, which pads in place
 * and so uses the state up. Updating and finalizing are written once and receive the block
 * function as a parameter; that function is the portable loop or the x86 SHA version, chosen at
 * run time. Both block functions read and write the same eight-word state, so they are
 * interchangeable between blocks.
 */
#include "audit/sha256.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// Defined only where the x86 headers above were included, so the intrinsics below are left out on
// other targets.
#define MIRALOTEN_SHA256_X86 1
#endif

namespace miraloten::audit {
namespace {

constexpr uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// The alignment is needed by the x86 path, which reads four constants at a time with an aligned
// load; the portable path takes them one by one.
alignas(16) constexpr uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must lie in 1 to 31, since 0 would shift by 32, which is undefined for a 32-bit value. The
// calls here use 2 to 25. For example, rotr(1, 2) is 0x40000000.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void compress_portable(uint32_t h[8], const uint8_t* block) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) {
    // Words are read most significant byte first, whatever the byte order of the machine: 61 62 63
    // 80 gives 0x61626380. The casts come before the shifts because a uint8_t would otherwise be
    // promoted to signed int, and a byte of 0x80 or more does not fit there after a shift by 24.
    w[i] = (uint32_t(block[4 * i]) << 24) | (uint32_t(block[4 * i + 1]) << 16) |
           (uint32_t(block[4 * i + 2]) << 8) | uint32_t(block[4 * i + 3]);
  }
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    // Each word depends on words up to 16 places back, so the schedule has to be filled in
    // ascending order. Sums wrap modulo 2^32, as the algorithm requires.
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  // The rounds work on copies because the old state is needed again for the addition at the end.
  // The last one is called hh as h is the array.
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t S1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
    uint32_t ch = (e & f) ^ (~e & g);
    uint32_t t1 = hh + S1 + ch + kK[i] + w[i];
    uint32_t S0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
    uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
    uint32_t t2 = S0 + maj;
    // The variables move down one place, starting from the last, so each is read before it is
    // overwritten. t1 and t2 are already computed from the old values, and e must take d before d
    // takes c.
    hh = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Adding the rounds' result to the previous state, instead of replacing it, chains this block to
  // those before it.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += hh;
}

void blocks_portable(uint32_t h[8], const uint8_t* data, size_t blocks) {
  for (; blocks > 0; --blocks, data += 64) compress_portable(h, data);
}

#ifdef MIRALOTEN_SHA256_X86
// The x86 SHA extensions. The state travels as the two registers the
// instructions use: ABEF and CDGH. Each group of four rounds takes four
// schedule words; sha256msg1 and sha256msg2 extend the schedule four words at
// a time, the W[g+3..g] registers rotating through four variables.
__attribute__((target("sha,sse4.1,ssse3"))) void blocks_sha_ni(uint32_t h[8], const uint8_t* data, size_t blocks) {
  // Reverses the bytes within each 32-bit lane, so that the little-endian load yields the
  // big-endian message words.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4));
  // The names list lanes from highest to lowest. The shuffles and the two merges regroup a to h
  // into the pairs the round instruction expects; the state stays in that form across blocks and
  // is turned back only once, after the loop.
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

  for (; blocks > 0; --blocks, data += 64) {
    // Kept for the addition that closes the block, as both registers are overwritten by the
    // rounds.
    const __m128i abef_in = abef, cdgh_in = cdgh;
    __m128i w[4];
#pragma GCC unroll 16
    for (int g = 0; g < 16; ++g) {
      // The first four groups load the 64 message bytes, 16 at a time. Later groups find their
      // words already in w, placed there by the extension steps of earlier turns.
      if (g < 4)
        w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), byte_swap);
      __m128i msg = _mm_add_epi32(w[g % 4], _mm_load_si128(reinterpret_cast<const __m128i*>(kK + 4 * g)));
      // This call performs two rounds using the low two lanes of msg. Afterwards the variable cdgh
      // holds the new ABEF, while the old abef serves as the new CDGH.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, msg);
      // The shuffle brings the upper two lanes of msg down for the other two rounds. The swapped
      // roles return to their names here, so no register move is needed.
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(msg, 0x0E));
      // Turn g finishes the words of group g + 1, so turns 3 to 14 produce groups 4 to 15. At g =
      // 3 the carry picks W[9..12], the words seven places before W[16..19], and w[0] receives the
      // new four.
      if (g >= 3 && g <= 14) {
        __m128i carry = _mm_alignr_epi8(w[g % 4], w[(g + 3) % 4], 4);
        w[(g + 1) % 4] = _mm_sha256msg2_epu32(_mm_add_epi32(w[(g + 1) % 4], carry), w[g % 4]);
      }
      // Begins the extension that the block above completes two turns later: w[0] is started at g
      // = 1 and finished at g = 3. It has to follow that block, because the carry still needs the
      // unmodified w[(g + 3) % 4].
      if (g >= 1 && g <= 12) w[(g + 3) % 4] = _mm_sha256msg1_epu32(w[(g + 3) % 4], w[g % 4]);
    }
    abef = _mm_add_epi32(abef, abef_in);
    cdgh = _mm_add_epi32(cdgh, cdgh_in);
  }

  // Undoes the regrouping done on entry, so that h again holds a to d in its first half and e to h
  // in its second.
  __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// Tests the three instruction sets named in the target attribute of blocks_sha_ni, as running it
// without them would raise an illegal instruction fault. A processor lacking either cpuid leaf
// counts as unsupported.
bool has_sha_ni() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  // These bits must be saved now, since the next query overwrites c.
  bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return ssse3 && sse41 && (b & (1u << 29));
}
#endif

// The choice is made on first use and then kept, so the public functions that do not take a block
// function all run the same one.
Sha256Blocks chosen_blocks() {
  static const Sha256Blocks blocks = [] {
    Sha256Blocks fast = sha256_accelerated_blocks();
    return fast ? fast : blocks_portable;
  }();
  return blocks;
}

// Keeps fewer than 64 bytes in the buffer between calls. With 60 buffered and 200 arriving, 4
// bytes fill the buffer, 192 are processed directly as three blocks, and the last 4 are buffered.
void update_using(Sha256Blocks blocks, Sha256State& s, const uint8_t* data, size_t n) {
  if (n == 0) return;  // an empty update may come with a null pointer, which memcpy must not see
  // The total includes bytes that are only buffered, because finalize derives the message length
  // from it.
  s.total += n;
  if (s.buffered > 0) {
    size_t k = std::min<size_t>(n, 64 - s.buffered);
    std::memcpy(s.block + s.buffered, data, k);
    s.buffered += k;
    data += k;
    n -= k;
    // Without this return the last line would set buffered to the remaining n, which is 0 here,
    // and the bytes just stored would be lost.
    if (s.buffered < 64) return;
    blocks(s.h, s.block, 1);
    s.buffered = 0;
  }
  if (n >= 64) {
    // Whole blocks are read straight from the caller's memory without passing through the buffer,
    // which is empty at this point.
    blocks(s.h, data, n / 64);
    // The pointer must advance before n is reduced, since the step is computed from the old n.
    data += n - n % 64;
    n %= 64;
  }
  if (n > 0) std::memcpy(s.block, data, n);
  s.buffered = n;
}

// Padding is a 0x80 byte, zeros, then the length in bits in the last eight bytes. The state is not
// reset, so a new message needs a new state.
Sha256Digest finalize_using(Sha256Blocks blocks, Sha256State& s) {
  // There is room for this byte because an update leaves at most 63 bytes buffered.
  s.block[s.buffered++] = 0x80;
  // Bytes 56 to 63 are reserved for the length. A message of 55 bytes reaches exactly 56 with its
  // marker and fits one block; one of 56 bytes reaches 57, so this block is zero-filled and
  // processed, and the length goes into a second one.
  if (s.buffered > 56) {
    std::memset(s.block + s.buffered, 0, 64 - s.buffered);
    blocks(s.h, s.block, 1);
    std::memset(s.block, 0, 56);
  } else {
    std::memset(s.block + s.buffered, 0, 56 - s.buffered);
  }
  uint64_t bits = s.total * 8;
  // The length is stored most significant byte first: three message bytes make 24 bits, so the
  // block ends in 0x18.
  for (int i = 0; i < 8; ++i) s.block[56 + i] = uint8_t(bits >> (56 - 8 * i));
  blocks(s.h, s.block, 1);
  Sha256Digest out;
  for (int i = 0; i < 8; ++i) {
    out[4 * i] = uint8_t(s.h[i] >> 24);
    out[4 * i + 1] = uint8_t(s.h[i] >> 16);
    out[4 * i + 2] = uint8_t(s.h[i] >> 8);
    out[4 * i + 3] = uint8_t(s.h[i]);
  }
  return out;
}

}  // namespace

Sha256Blocks sha256_portable_blocks() { return blocks_portable; }

// Returns null when there is no accelerated version for this target or processor, so the result
// must be tested before it is called. The processor is queried once and the answer kept.
Sha256Blocks sha256_accelerated_blocks() {
#ifdef MIRALOTEN_SHA256_X86
  static const bool available = has_sha_ni();
  if (available) return blocks_sha_ni;
#endif
  return nullptr;
}

Sha256State sha256_new() {
  // The braces zero the byte total and the buffer count, which the first update relies on; only
  // the chaining words need other values.
  Sha256State s{};
  std::memcpy(s.h, kInit, sizeof kInit);
  return s;
}

// Processes exactly one 64-byte block and adds neither padding nor length, so the result in h is a
// chaining state and not a digest.
void sha256_compress(uint32_t h[8], const uint8_t block[64]) { chosen_blocks()(h, block, 1); }

void sha256_update(Sha256State& s, const uint8_t* data, size_t n) { update_using(chosen_blocks(), s, data, n); }

Sha256Digest sha256_finalize(Sha256State& s) { return finalize_using(chosen_blocks(), s); }

// Lets a caller fix the block function, for instance to compare the two versions on the same
// input. `blocks` must not be null, because finalizing calls it even for an empty message. With n
// = 0 the data pointer is not read.
Sha256Digest sha256_digest_using(Sha256Blocks blocks, const uint8_t* data, size_t n) {
  Sha256State s = sha256_new();
  update_using(blocks, s, data, n);
  return finalize_using(blocks, s);
}

Sha256Digest sha256_digest(const uint8_t* data, size_t n) { return sha256_digest_using(chosen_blocks(), data, n); }

std::string sha256_hex(const Sha256Digest& d) {
  static const char kHex[] = "0123456789abcdef";
  std::string out(64, '0');
  for (size_t i = 0; i < 32; ++i) {
    // The high four bits come first, so byte 0xab is written as "ab" and the 32 bytes fill all 64
    // characters.
    out[2 * i] = kHex[d[i] >> 4];
    out[2 * i + 1] = kHex[d[i] & 15];
  }
  return out;
}

}  // namespace miraloten::audit
