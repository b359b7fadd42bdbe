/*
 * Turns a page length in thousandths of a point into a positive 32-bit pixel count, with every
 * failure returned as an error.
 */
#include "raster/surface.h"

namespace miraloten::raster {

Result<uint32_t, Error> pixels_from_milli_points(int64_t pt_milli, uint32_t dpi) {
  if (dpi == 0) return err(Error{"dpi must be > 0"});
  using i128 = __int128;
  i128 p = i128(pt_milli) * dpi;
  // Division truncates toward zero, so negatives are mirrored to round alike: 36000 gives 1,
  // -36000 gives -1.
  i128 n = p >= 0 ? (p + 36000) / 72000 : -((-p + 36000) / 72000);
  if (n > i128(INT64_MAX) || n < i128(INT64_MIN))
    return err(Error{"pixel conversion overflow: pt_milli=" + std::to_string(pt_milli) + " dpi=" + std::to_string(dpi)});
  const std::string tail = " for pt_milli=" + std::to_string(pt_milli) + " dpi=" + std::to_string(dpi);
  int64_t v = int64_t(n);
  if (v <= 0) return err(Error{"invalid non-positive pixel dimension " + std::to_string(v) + tail});
  if (v >= (int64_t(1) << 32)) return err(Error{"pixel dimension out of range: " + std::to_string(v) + tail});
  return uint32_t(v);
}

}  // namespace miraloten::raster
