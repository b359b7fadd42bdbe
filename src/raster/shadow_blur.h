// The blur of a single-coloured shadow layer: codec::gaussian_blur_alpha's
// three cascaded boxes, byte for byte, in 32-bit sums, each distinct line
// of a pass blurred once.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "raster/surface.h"

namespace miraloten::raster {

// What codec::gaussian_blur_alpha makes of a layer, before it is spread over
// the pixels: the blurred alpha plane and the straight colour, channel c of
// a pixel of alpha s being (colour[c] * s + 127) / 255.
struct ShadowAlpha {
  std::vector<uint8_t> alpha;
  uint32_t colour[3] = {0, 0, 0};
};

// None when that blur leaves the layer as it is, or when its sums would not
// fit in 32 bits (blur_shadow_layer then runs the general blur).
std::optional<ShadowAlpha> blur_shadow_alpha(const RasterSurface& layer, double sigma);

// `layer` becomes what codec::gaussian_blur_alpha(layer, sigma) gives.
void blur_shadow_layer(RasterSurface& layer, double sigma);

}  // namespace miraloten::raster
