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

// The clip of a graphics state: one coverage byte per surface pixel.
struct ClipMask {
  std::vector<uint8_t> data;
  uint32_t width = 0, height = 0;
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

// Narrows the clip by the path (creating it when absent). A clip shared with
// saved states is copied first; one held only here is narrowed in place.
void intersect_clip_path(std::shared_ptr<ClipMask>& clip, std::span<const RasterPathSeg> segs, bool even_odd,
                         const RasterTransform& t, uint32_t width, uint32_t height);

}  // namespace miraloten::raster
