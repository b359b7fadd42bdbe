// Raster images: decoding PNG and JPEG sources to premultiplied RGBA, and
// drawing an image through an affine transform (nearest or bilinear, clip,
// opacity, blend mode). Image edges are not anti-aliased.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "raster/coverage.h"
#include "raster/geometry.h"
#include "raster/surface.h"

namespace miraloten::raster {

struct RasterImage {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;  // premultiplied RGBA, rows top to bottom
};

// PNG or JPEG bytes, chosen by the media type of a data URI when given, else
// by signature. Any failure gives no image.
std::optional<RasterImage> decode_raster_image_source(std::span<const uint8_t> bytes,
                                                      std::optional<std::string_view> media_type_hint);

// Straight RGBA pixels (width * height * 4 bytes) premultiplied exactly as
// a decoded PNG of them would be; none when the length does not match.
std::optional<RasterImage> raster_image_from_straight_rgba(std::vector<uint8_t> pixels, uint32_t width,
                                                           uint32_t height);

struct ImageDrawParams {
  float opacity = 1;
  uint8_t blend_mode = 0;  // 0..16
  bool interpolate = false;
};

// `t` maps image pixel coordinates ((0, 0) top-left corner) to device pixels.
// Draws from raw premultiplied RGBA bytes (width * height * 4).
void draw_image_pixels(RasterSurface& surface, const uint8_t* pixels, uint32_t width, uint32_t height,
                       const ImageDrawParams& params, const RasterTransform& t, const ClipMask* clip);
void draw_image(RasterSurface& surface, const RasterImage& image, const ImageDrawParams& params,
                const RasterTransform& t, const ClipMask* clip);
// Raw blend mode 17 (PlusDarker) draws through a transparent layer.
void draw_image_blended(RasterSurface& surface, const RasterImage& image, const ImageDrawParams& params,
                        const RasterTransform& t, const ClipMask* clip, uint8_t raw_blend_mode);
void draw_surface_blended(RasterSurface& surface, const RasterSurface& layer, const ImageDrawParams& params,
                          const RasterTransform& t, const ClipMask* clip, uint8_t raw_blend_mode);

}  // namespace miraloten::raster
