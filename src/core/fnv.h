// 64-bit FNV-1a: each byte is XOR-ed into the state, which is then
// multiplied by the FNV prime modulo 2^64. Callers pick the start state
// (the usual offset basis, or a value of their own to separate uses).
#pragma once

#include <cstdint>
#include <string_view>

namespace miraloten::core {

inline constexpr uint64_t kFnv1a64Offset = 0xCBF29CE484222325ull;
inline constexpr uint64_t kFnv1a64Prime = 0x100000001B3ull;

inline constexpr uint64_t fnv1a_64_byte(uint64_t state, uint8_t byte) { return (state ^ byte) * kFnv1a64Prime; }

inline constexpr uint64_t fnv1a_64_update(uint64_t state, std::string_view bytes) {
  for (char c : bytes) state = fnv1a_64_byte(state, static_cast<uint8_t>(c));
  return state;
}

}  // namespace miraloten::core
