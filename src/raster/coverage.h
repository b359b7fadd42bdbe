// Coverage rasterisation: a supersampled scanline fill with one 64-bit
// sample word per pixel (L x L samples, L = the thread's sample_factor),
// nonzero and even-odd rules, the union of stroke polygons, clip masks, and
// the shape painters fill_path and stroke_path.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "raster/geometry.h"
#include "raster/paint.h"
#include "raster/surface.h"

namespace miraloten::raster {

// The calling thread's samples per pixel side (initially 4; 1..8).
uint32_t& sample_factor();

struct CoverageMask {
  std::vector<uint8_t> data;  // width * height coverage bytes
  uint32_t x = 0, y = 0, width = 0, height = 0;
};

// The clip of a graphics state over a width x height surface: coverage
// bytes over the box [x0, x1) x [y0, y1) only; every pixel outside the box
// is clipped away. A clip keeps no more than the box of what it lets through.
struct ClipMask {
  std::vector<uint8_t> box;  // (x1 - x0) * (y1 - y0) bytes, row by row
  uint32_t width = 0, height = 0;
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;

  bool empty() const { return x1 <= x0 || y1 <= y0; }
  uint32_t box_width() const { return x1 - x0; }
  // The box's bytes of row y, indexed by x - x0; nullptr outside the box.
  const uint8_t* row(uint32_t y) const {
    return y >= y0 && y < y1 ? box.data() + size_t(y - y0) * box_width() : nullptr;
  }
  // The clip byte of pixel (x, y), 0 outside the box.
  uint8_t at(uint64_t x, uint64_t y) const {
    return x >= x0 && x < x1 && y >= y0 && y < y1 ? box[size_t(y - y0) * box_width() + size_t(x - x0)] : 0;
  }
};

// The bytes of the clip masks alive in one rasterisation. A clip that would
// take them past the limit is refused: nested clips of a hostile file could
// otherwise hold one mask per level. 1 GiB keeps such a page, with its
// surface, within 2 GiB of memory.
inline constexpr uint64_t kMaxLiveClipBytes = uint64_t(1) << 30;
struct ClipBudget {
  // Shared with the masks it counts, which may outlive the budget's holder.
  std::shared_ptr<uint64_t> live = std::make_shared<uint64_t>(0);
  uint64_t limit = kMaxLiveClipBytes;
};

struct RasterPaint {
  PaintSource source;
  bool anti_alias = true;
  uint8_t blend_mode = 0;  // 0..16
};

// Every polyline is filled as if closed.
std::optional<CoverageMask> rasterize_fill(std::span<const Polyline> polylines, bool even_odd, uint32_t width,
                                           uint32_t height, bool anti_alias);
// The union of convex polygons (each filled even-odd, samples OR-ed).
std::optional<CoverageMask> rasterize_polygon_union(const PolygonList& polygons, uint32_t width, uint32_t height,
                                                    bool anti_alias);

void fill_path(RasterSurface& surface, std::span<const RasterPathSeg> segs, const RasterPaint& paint, bool even_odd,
               const RasterTransform& t, const ClipMask* clip);
void stroke_path(RasterSurface& surface, std::span<const RasterPathSeg> segs, const RasterPaint& paint,
                 const StrokeStyle& style, const RasterTransform& t, const ClipMask* clip);
// As above; raw blend mode 17 (PlusDarker) draws through a transparent layer.
void fill_path_blended(RasterSurface& surface, std::span<const RasterPathSeg> segs, const RasterPaint& paint,
                       bool even_odd, const RasterTransform& t, const ClipMask* clip, uint8_t raw_blend_mode);
void stroke_path_blended(RasterSurface& surface, std::span<const RasterPathSeg> segs, const RasterPaint& paint,
                         const StrokeStyle& style, const RasterTransform& t, const ClipMask* clip,
                         uint8_t raw_blend_mode);

// Clears `buffer` (width * height bytes) and writes the path's anti-aliased
// coverage into it.
void rasterize_clip_mask(std::vector<uint8_t>& buffer, uint32_t width, uint32_t height,
                         std::span<const RasterPathSeg> segs, bool even_odd, const RasterTransform& t);

// Narrows the clip by the path (creating it when absent). The narrowed clip
// is a new mask over the box where both let something through; when the
// path changes no byte, the clip stays as it was (shared). With a budget,
// the masks made here are counted while they live, and a mask that would
// pass its limit is refused: false, and the clip is left unchanged.
bool intersect_clip_path(std::shared_ptr<ClipMask>& clip, std::span<const RasterPathSeg> segs, bool even_odd,
                         const RasterTransform& t, uint32_t width, uint32_t height, ClipBudget* budget = nullptr);

}  // namespace miraloten::raster
