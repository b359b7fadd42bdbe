// JPEG decoding: baseline, extended sequential and progressive Huffman-coded
// frames with one, three or four components.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "codec/image.h"
#include "core/result.h"

namespace miraloten::codec {

struct JpegError {
  std::string message;
  uint64_t offset = 0;
  // "invalid JPEG at byte {}: {}"
  std::string to_string() const { return "invalid JPEG at byte " + std::to_string(offset) + ": " + message; }
};

inline JpegError jpeg_error(std::string message, uint64_t offset) { return JpegError{std::move(message), offset}; }

// Decodes a complete JPEG file held in memory into RGBA pixels.
Result<DecodedImage, JpegError> decode_jpeg(std::span<const uint8_t> data);

}  // namespace miraloten::codec
