// The blur of a single-coloured shadow layer: codec::gaussian_blur_alpha's
// three cascaded boxes, byte for byte, in 32-bit sums, each distinct line
// of a pass blurred once.
#pragma once

#include "raster/surface.h"

namespace miraloten::raster {

// `layer` becomes what codec::gaussian_blur_alpha(layer, sigma) gives.
void blur_shadow_layer(RasterSurface& layer, double sigma);

}  // namespace miraloten::raster
