// The decoder's error texts as the JPEG tests compare them.
#pragma once

#include <string>

#include "codec/jpeg.h"
#include "jpeg_builder.h"

namespace jpegtest {

// The text of the decoder's error, or "ok".
inline std::string decode_error(const Bytes& data) {
  auto r = miraloten::codec::decode_jpeg(data);
  return r.ok() ? "ok" : r.error().to_string();
}

// The error text of a malformed stream at `offset`.
inline std::string at(size_t offset, const std::string& message) {
  return "invalid JPEG at byte " + std::to_string(offset) + ": " + message;
}

}  // namespace jpegtest
