// Test hooks for the JPEG decoder: decode bytes, hand back pixels or the error
// text so that Python can compare against Pillow.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codec/jpeg.h"

extern "C" {

// Decodes data. On success returns 1, stores a malloc'd RGBA buffer (free it
// with mqh_free) and fills info = {width, height, adobe_marker,
// adobe_transform, color_kind}. On failure returns 0 and copies the error's
// display text (NUL-terminated, cut to cap) into error_text.
int mqh_jpeg_decode(const unsigned char* data, size_t len, unsigned char** pixels, size_t* pixels_len,
                    unsigned int* info, char* error_text, size_t cap) {
  auto result = miraloten::codec::decode_jpeg(std::span<const uint8_t>(data, len));
  if (!result.ok()) {
    std::string text = result.error().to_string();
    if (cap > 0) {
      size_t n = std::min(cap - 1, text.size());
      std::memcpy(error_text, text.data(), n);
      error_text[n] = '\0';
    }
    return 0;
  }
  const auto& image = result.value();
  *pixels_len = image.pixels.size();
  *pixels = static_cast<unsigned char*>(std::malloc(image.pixels.size() ? image.pixels.size() : 1));
  if (!image.pixels.empty()) std::memcpy(*pixels, image.pixels.data(), image.pixels.size());
  info[0] = image.width;
  info[1] = image.height;
  info[2] = image.adobe_marker;
  info[3] = image.adobe_transform;
  info[4] = static_cast<unsigned int>(image.color_kind);
  return 1;
}
}
