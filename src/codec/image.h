// The records shared by every image codec: the decoded image, the colour model
// of its source, and the one error value of the image codecs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace miraloten::codec {

// Largest decoded or encoded image, in pixels (2^28).
inline constexpr uint64_t kMaxImagePixels = uint64_t(1) << 28;

struct ImageError {
  std::string message;
  uint64_t offset = 0;  // byte offset into the image data, 0 where none applies
  // "invalid image at byte {}: {}"
  std::string to_string() const { return "invalid image at byte " + std::to_string(offset) + ": " + message; }
};

enum class ImageColorKind : uint8_t { Gray = 0, GrayAlpha = 1, Rgb = 2, Rgba = 3, Cmyk = 4 };

struct DecodedImage {
  std::vector<uint8_t> pixels;  // width*height*4 bytes, RGBA, straight alpha, rows top to bottom
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t adobe_marker = 0;     // 1 when a JPEG carried an Adobe APP14 segment
  uint8_t adobe_transform = 0;  // that segment's transform byte
  ImageColorKind color_kind = ImageColorKind::Rgba;
};

}  // namespace miraloten::codec
