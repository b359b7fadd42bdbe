// Big-endian reads of font data (callers check bounds first with `fits`;
// offsets are 64-bit so that offset + length sums cannot wrap), and the
// writes of the subsetters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace miraloten::font {

using Bytes = std::span<const uint8_t>;

// True when [offset, offset + length) lies inside `b`.
inline bool fits(Bytes b, uint64_t offset, uint64_t length) {
  return offset <= b.size() && length <= b.size() - offset;
}

inline uint16_t be16(Bytes b, uint64_t offset) { return uint16_t(b[offset] << 8 | b[offset + 1]); }
inline int16_t be16s(Bytes b, uint64_t offset) { return int16_t(be16(b, offset)); }
inline uint32_t be32(Bytes b, uint64_t offset) {
  return uint32_t(b[offset]) << 24 | uint32_t(b[offset + 1]) << 16 | uint32_t(b[offset + 2]) << 8 | b[offset + 3];
}

// Checked reads: 0 (or `fallback`) when the field leaves the bytes.
inline uint16_t be16_or(Bytes b, uint64_t offset, uint16_t fallback = 0) {
  return fits(b, offset, 2) ? be16(b, offset) : fallback;
}
inline int16_t be16s_or(Bytes b, uint64_t offset, int16_t fallback = 0) {
  return fits(b, offset, 2) ? be16s(b, offset) : fallback;
}

inline void append_be16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
inline void append_be32(std::vector<uint8_t>& b, uint32_t v) {
  append_be16(b, v >> 16);
  append_be16(b, v & 0xFFFF);
}
inline void store_be16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}
inline void store_be32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  store_be16(b, at, v >> 16);
  store_be16(b, at + 2, v & 0xFFFF);
}

}  // namespace miraloten::font
