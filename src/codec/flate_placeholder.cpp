#include "codec/flate.h"

namespace miraloten::codec {

// Placeholders until the codecs land (this file is then removed).
Result<std::vector<uint8_t>, InflateError> inflate_zlib(std::span<const uint8_t>, uint64_t) {
  return err(InflateError{"inflate is not yet available", 0});
}
std::vector<uint8_t> deflate_zlib_parallel(std::span<const uint8_t>, uint32_t) {
  internal_failure("deflate is not yet available");
}

}  // namespace miraloten::codec
