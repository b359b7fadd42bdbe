// SipHash-1-3 with both keys zero: the content hash that decides the sharing
// of PDF resources and that names render fingerprints. The same on every run
// and platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace miraloten::core {

// Incremental SipHash-1-3 (keys 0, 0) over little-endian fed bytes.
class SipHasher13 {
 public:
  void write(const uint8_t* data, size_t len);
  void write(std::span<const uint8_t> bytes) { write(bytes.data(), bytes.size()); }
  void write(std::string_view text) { write(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }
  void write_u8(uint8_t v) { write_word(v, 1); }
  void write_u32(uint32_t v);
  void write_u64(uint64_t v);
  void write_f32_bits(float v);
  uint64_t finish() const;

 private:
  void compress(uint64_t m);
  void write_word(uint64_t v, unsigned n);
  uint64_t v0_ = 0x736f6d6570736575ULL, v1_ = 0x646f72616e646f6dULL;
  uint64_t v2_ = 0x6c7967656e657261ULL, v3_ = 0x7465646279746573ULL;
  uint64_t tail_ = 0;
  uint64_t length_ = 0;
};

// The hash of the data's length as 8 little-endian bytes followed by the data.
uint64_t stable_hash_bytes(std::span<const uint8_t> data);
uint64_t stable_hash_bytes(std::string_view data);

// The hash of the bytes alone, no length in front: content-derived names of
// SVG drawings (the hash Python gives bytes under PYTHONHASHSEED=0).
uint64_t sip_hash13(std::string_view data);

// 16 lower-case hexadecimal digits, leading zeros kept.
std::string hex16(uint64_t v);

}  // namespace miraloten::core
