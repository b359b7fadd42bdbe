// The front door of the image codecs: decode by signature, probe the size.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include "codec/image.h"
#include "core/result.h"

namespace miraloten::codec {

// PNG by its signature, JPEG by FF D8, else "unrecognized image signature".
Result<DecodedImage, ImageError> sniff_image(std::span<const uint8_t> data);

// (width, height) from the PNG header or the first JPEG frame header.
Result<std::pair<uint32_t, uint32_t>, ImageError> probe_image_size(std::span<const uint8_t> data);

}  // namespace miraloten::codec
