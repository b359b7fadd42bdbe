// SHA-256 (FIPS 180-4): one-shot digests and an incremental state. The one
// hash implementation of the system: registry digests, PDF identifiers, font
// cache namespaces and the hash files of outputs all use it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace miraloten::audit {

using Sha256Digest = std::array<uint8_t, 32>;

struct Sha256State {
  uint8_t block[64];
  uint32_t h[8];
  uint64_t buffered;  // valid bytes in block, 0..63 between calls
  uint64_t total;     // message bytes absorbed so far
};

Sha256State sha256_new();
void sha256_update(Sha256State& state, const uint8_t* data, size_t len);
inline void sha256_update(Sha256State& state, std::string_view bytes) {
  sha256_update(state, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}
Sha256Digest sha256_finalize(Sha256State& state);
Sha256Digest sha256_digest(const uint8_t* data, size_t len);
inline Sha256Digest sha256_digest(std::string_view bytes) {
  return sha256_digest(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}
void sha256_compress(uint32_t h[8], const uint8_t block[64]);

// Compression of whole 64-byte blocks. The system uses the processor's SHA
// instructions where it has them (x86 SHA extensions, chosen once per
// process), else the portable code; both give the same digests.
using Sha256Blocks = void (*)(uint32_t h[8], const uint8_t* data, size_t blocks);
Sha256Blocks sha256_portable_blocks();
Sha256Blocks sha256_accelerated_blocks();  // null when the processor lacks them
// The digest through the given compression (tests compare the two).
Sha256Digest sha256_digest_using(Sha256Blocks blocks, const uint8_t* data, size_t len);
// 64 lower-case hexadecimal characters, first byte first.
std::string sha256_hex(const Sha256Digest& digest);

}  // namespace miraloten::audit
