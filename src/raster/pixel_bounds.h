// The pixel rectangle that a shape or an image can touch: the bounding box
// of its finite points, widened by one pixel on each side and clamped to
// the surface.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "raster/geometry.h"
#include "raster/surface.h"

namespace miraloten::raster {

// [x0, x1) x [y0, y1) of the surface.
struct PixelRect {
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  uint32_t width() const { return uint32_t(x1 - x0); }
  uint32_t height() const { return uint32_t(y1 - y0); }
};

class PixelBounds {
 public:
  // Points with a non-finite coordinate are left out.
  void add(Point p) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
    any_ = true;
    min_x_ = std::fmin(min_x_, p.x);
    max_x_ = std::fmax(max_x_, p.x);
    min_y_ = std::fmin(min_y_, p.y);
    max_y_ = std::fmax(max_y_, p.y);
  }
  // From floor(min) - 1 to ceil(max) + 1 on each axis (conversions
  // saturating), clamped; none without points, for an empty box or an
  // empty result.
  std::optional<PixelRect> rect(uint32_t width, uint32_t height) const {
    if (!any_ || width == 0 || height == 0) return std::nullopt;
    if (!(max_x_ > min_x_) || !(max_y_ > min_y_)) return std::nullopt;
    PixelRect r{edge(std::floor(min_x_), -1, width), edge(std::floor(min_y_), -1, height),
                edge(std::ceil(max_x_), 1, width), edge(std::ceil(max_y_), 1, height)};
    if (r.x1 <= r.x0 || r.y1 <= r.y0) return std::nullopt;
    return r;
  }

 private:
  static int64_t edge(float v, int64_t margin, uint32_t limit) {
    const int64_t e = int64_t(saturate_i32(v)) + margin;
    return e < 0 ? 0 : e > int64_t(limit) ? int64_t(limit) : e;
  }
  bool any_ = false;
  float min_x_ = INFINITY, max_x_ = -INFINITY, min_y_ = INFINITY, max_y_ = -INFINITY;
};

}  // namespace miraloten::raster
