// Fuzz target: the JPEG decoder must return an image or an error for any input.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "codec/jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto result = miraloten::codec::decode_jpeg(std::span<const uint8_t>(data, size));
  if (result.ok()) {
    const auto& image = result.value();
    if (image.width == 0 || image.height == 0 || image.pixels.size() != size_t(image.width) * image.height * 4)
      std::abort();
  } else if (result.error().offset > size) {
    std::abort();
  }
  return 0;
}
