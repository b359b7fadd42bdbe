/*
 * Implements SipHash-1-3 as a byte stream cut into 64-bit little-endian words. Writes of different
 * widths share tail_, which holds the bytes of an unfinished word, and length_, whose low three
 * bits tell how many bytes that is. Full words go through compress into the four state words;
 * finish mixes the leftover bytes and the length into a copy of the state. The free functions each
 * run one hasher from start to end.
 */
#include "core/stable_hash.h"

#include <bit>
#include <cstring>

namespace miraloten::core {

namespace {

// b must lie in 1 to 63, since a shift by 64 is undefined; the rounds use 13 to 32.
inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

}  // namespace

void SipHasher13::compress(uint64_t m) {
  v3_ ^= m;
  sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

void SipHasher13::write(const uint8_t* data, size_t len) {
  // Read before length_ grows: this is the number of bytes already waiting in tail_.
  size_t fill = length_ & 7;
  length_ += len;
  size_t i = 0;
  if (fill) {
    while (fill < 8 && i < len) tail_ |= uint64_t(data[i++]) << (8 * fill++);
    // The word is still incomplete, so its bytes stay in tail_ for the next write.
    if (fill < 8) return;
    compress(tail_);
    tail_ = 0;
  }
  for (; i + 8 <= len; i += 8) {
    uint64_t m = 0;
    for (int k = 0; k < 8; ++k) m |= uint64_t(data[i + k]) << (8 * k);
    compress(m);
  }
  // tail_ is zero here, so the up to seven leftover bytes can be ORed in from bit 0.
  for (int k = 0; i < len; ++i, ++k) tail_ |= uint64_t(data[i]) << (8 * k);
}

// The low n bytes of v (1 to 8, the rest zero), little-endian, straight
// into the tail: the same as writing those bytes, without a byte loop.
void SipHasher13::write_word(uint64_t v, unsigned n) {
  const unsigned fill = unsigned(length_ & 7);
  length_ += n;
  tail_ |= v << (8 * fill);
  if (fill + n < 8) return;
  compress(tail_);
  // The bytes that did not fit start the next word. With fill 6 and n 4, two bytes complete the
  // old word and v >> 16 leaves the other two. With fill 0 nothing is left, and the shift would be
  // by 64, which is undefined.
  tail_ = fill ? v >> (8 * (8 - fill)) : 0;
}

void SipHasher13::write_u32(uint32_t v) { write_word(v, 4); }

void SipHasher13::write_u64(uint64_t v) { write_word(v, 8); }

// Hashes the bit pattern, so 0.0 and -0.0 give different input.
void SipHasher13::write_f32_bits(float v) { write_u32(std::bit_cast<uint32_t>(v)); }

uint64_t SipHasher13::finish() const {
  // Works on copies, so more can be written after a call and finish called again.
  uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // tail_ holds at most seven bytes, which leaves the top byte free for the length modulo 256.
  const uint64_t b = (length_ << 56) | tail_;
  v3 ^= b;
  sip_round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  for (int r = 0; r < 3; ++r) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

uint64_t stable_hash_bytes(std::span<const uint8_t> data) {
  SipHasher13 h;
  h.write_u64(data.size());
  h.write(data);
  return h.finish();
}

uint64_t sip_hash13(std::string_view data) {
  SipHasher13 h;
  h.write(data);
  return h.finish();
}

uint64_t stable_hash_bytes(std::string_view data) {
  return stable_hash_bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

std::string hex16(uint64_t v) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4) out[size_t(i)] = kHex[v & 15];
  return out;
}

}  // namespace miraloten::core
