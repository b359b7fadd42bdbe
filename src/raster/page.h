// Pages of a document to PNG images: the page-to-pixel transform (scale,
// bleed margin, rotation), the background, the command interpreter and the
// PNG encoding.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "canvas/command.h"
#include "canvas/meta.h"
#include "core/result.h"
#include "raster/interpreter.h"
#include "raster/surface.h"

namespace miraloten::raster {

struct RasterPageOptions {
  uint32_t dpi = 150;  // 0 means 150
  bool use_shaping = false;
  bool transparent = false;
  bool pdf_luminance = false;
  const AssetFileReader* assets = nullptr;
  const font::FontRegistry* registry = nullptr;  // faces of text commands
};

// The matrix from the upward page space to pixels.
RasterTransform page_base_transform(const canvas::PageGeometry& geometry, uint32_t dpi);

// One page's commands painted on a fresh surface, sharing the call's forms
// and images. Refuses surfaces above 2^28 pixels before allocating them.
Result<RasterSurface, Error> rasterize_page(std::span<const canvas::Command> commands, Pt default_width,
                                            Pt default_height, const RasterPageOptions& options,
                                            RasterResources& resources);

// Un-premultiplies a surface and encodes it as an RGBA PNG.
Result<std::vector<uint8_t>, Error> encode_surface_png(const RasterSurface& surface);

// Every page to a PNG, in page order; the first failing page ends the call.
Result<std::vector<std::vector<uint8_t>>, Error> rasterize_pages_to_png(const canvas::Document& document,
                                                                        const RasterPageOptions& options);

}  // namespace miraloten::raster
