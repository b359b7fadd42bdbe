// Checksums of the zlib and PNG formats.
#pragma once

#include <cstdint>
#include <span>

namespace miraloten::codec {

// Adler-32 (RFC 1950) of data; 1 for empty data.
uint32_t adler32(std::span<const uint8_t> data);

// Folds the Adler-32 value of a following range (its own checksum `next` over
// `next_len` bytes) into `prefix`.
uint32_t adler32_combine(uint32_t prefix, uint32_t next, uint64_t next_len);

// CRC-32 with the reflected polynomial 0xEDB88320, as PNG and zlib use it.
// `crc` is the running value of a previous call (0 to start).
uint32_t crc32_update(uint32_t crc, std::span<const uint8_t> data);
inline uint32_t crc32(std::span<const uint8_t> data) { return crc32_update(0, data); }

}  // namespace miraloten::codec
