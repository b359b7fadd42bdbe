// zlib streams: the strict inflater and the deterministic parallel deflater.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace miraloten::codec {

struct InflateError {
  std::string message;
  uint64_t offset = 0;
  // "invalid DEFLATE stream at byte {}: {}"
  std::string to_string() const {
    return "invalid DEFLATE stream at byte " + std::to_string(offset) + ": " + message;
  }
};

// Decodes a whole zlib stream; an output longer than `limit` bytes is an error.
Result<std::vector<uint8_t>, InflateError> inflate_zlib(std::span<const uint8_t> data, uint64_t limit);

// Compresses into a complete zlib stream; the bytes depend only on the input
// and the effort, never on the number of worker threads.
std::vector<uint8_t> deflate_zlib_parallel(std::span<const uint8_t> data, uint32_t effort);

}  // namespace miraloten::codec
