// Compositing of one premultiplied float source colour into one byte pixel,
// with the eighteen blend modes; the layer composite of PlusDarker.
#pragma once

#include <array>
#include <cstdint>

#include "raster/surface.h"

namespace miraloten::raster {

using Rgb = std::array<float, 3>;

// Blend mode numbers (BlendMode ordinals).
inline constexpr uint8_t kBlendNormal = 0;
inline constexpr uint8_t kBlendPlusLighter = 16;
inline constexpr uint8_t kBlendPlusDarker = 17;

// Blends `source` (premultiplied r, g, b, a) at `coverage` into the four
// bytes at `dst` with mode 0..16.
void composite_pixel(uint8_t* dst, const std::array<float, 4>& source, uint8_t blend_mode, float coverage);

Rgb set_lum(Rgb c, float l);
Rgb set_sat(Rgb c, float s);

// Combines a whole layer into the target with the plus-darker formula;
// nothing when the sizes differ.
void composite_plus_darker(RasterSurface& target, const RasterSurface& layer);

}  // namespace miraloten::raster

namespace miraloten::raster {

// Rotates the hue of one pixel's r, g, b (each in [0, 255]) by `angle`
// radians in place; nothing when |angle| <= 1e-6.
void hue_rotate_pixel(float& r, float& g, float& b, float angle);

}  // namespace miraloten::raster
