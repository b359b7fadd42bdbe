#include "codec/jpeg.h"

namespace miraloten::codec {

// Placeholder until the decoder lands.
Result<DecodedImage, JpegError> decode_jpeg(std::span<const uint8_t> data) {
  (void)data;
  return err(jpeg_error("JPEG decoding is not yet available", 0));
}

}  // namespace miraloten::codec
