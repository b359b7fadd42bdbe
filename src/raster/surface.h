// The canvas rasteriser's pixel buffer and the conversion of page lengths to
// whole pixels. Pixels are premultiplied RGBA, 8 bits a channel, rows from
// the top; geometry and colour work in 32-bit floats.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"

namespace miraloten::raster {

struct RasterSurface {
  std::vector<uint8_t> pixels;  // width * height * 4 bytes
  uint32_t width = 0;
  uint32_t height = 0;

  // All bytes `fill` (0: transparent black, 255: opaque white).
  static RasterSurface filled(uint32_t width, uint32_t height, uint8_t fill = 0) {
    RasterSurface s;
    s.width = width;
    s.height = height;
    s.pixels.assign(size_t(width) * height * 4, fill);
    return s;
  }
  uint8_t* pixel(uint32_t x, uint32_t y) { return pixels.data() + (size_t(y) * width + x) * 4; }
  const uint8_t* pixel(uint32_t x, uint32_t y) const { return pixels.data() + (size_t(y) * width + x) * 4; }
};

// Surfaces of more pixels than this are refused (2^28).
inline constexpr uint64_t kMaxSurfacePixels = uint64_t(1) << 28;

// pt_milli * dpi / 72000 rounded half away from zero, or one of the messages
// "dpi must be > 0", "pixel conversion overflow: ...", "pixel dimension out
// of range: ..." and "invalid non-positive pixel dimension ...".
Result<uint32_t, Error> pixels_from_milli_points(int64_t pt_milli, uint32_t dpi);

// a * b / 255 rounded to nearest, for bytes.
inline uint32_t mul255(uint32_t a, uint32_t b) {
  uint32_t c = a * b + 127;
  return (c + (c >> 8)) >> 8;
}

// A float in [0, 1] to a byte: clamp, times 255, round half away from zero.
// NaN gives 0.
inline uint8_t unit_to_byte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v > 1.0f) v = 1.0f;
  const float x = v * 255.0f;
  int t = int(x);  // x - t is exact below 2^23: a half rounds up
  return uint8_t(t + (x - float(t) >= 0.5f ? 1 : 0));
}

// Float to signed 32-bit as a saturating cast: NaN gives 0.
inline int32_t saturate_i32(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483648.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return int32_t(v);
}

}  // namespace miraloten::raster
