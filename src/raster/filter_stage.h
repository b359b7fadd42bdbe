// The CSS filter stage: a filtered form's layer (premultiplied RGBA the size
// of the target surface) run through its PaintFilterSpec and composited onto
// the target; the backdrop filter, which filters the painted surface in place
// under a rounded rectangle; and the drop shadow shared with SVG filter
// programs. SVG operations run their filter program; url() operations leave
// the layer as it is.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "canvas/command.h"
#include "raster/coverage.h"
#include "raster/geometry.h"
#include "raster/surface.h"

namespace miraloten::raster {

// Filters `layer` and composites it onto `target` with the blend mode and
// clip. `device` is the form's device transform (its linear part scales
// lengths). Returns the affected region (x0, y0, x1, y1) when a blur in list
// order recorded one.
std::optional<std::array<int32_t, 4>> apply_filter_stage(RasterSurface& target, RasterSurface layer,
                                                         const canvas::PaintFilterSpec& filter, bool css_shadow,
                                                         const RasterTransform& device, uint8_t blend_mode,
                                                         const ClipMask* clip);

// Filters the pixels already painted under the rounded rectangle (x, y its
// lower-left corner in the upward space that `device` maps to pixels; corner
// radius `radius`), in place: blur and the colour functions in their fixed
// order, mixed in by the shape's coverage (times the clip) and the filter's
// opacity; the drop shadows of the backdrop are composited with the blend
// mode and clip. A neutral filter or an empty or non-finite rectangle changes
// nothing; list-order operations are not applied here.
void apply_backdrop_filter(RasterSurface& surface, float x, float y, float width, float height, float radius,
                           const canvas::PaintFilterSpec& filter, const RasterTransform& device, uint8_t blend_mode,
                           const ClipMask* clip);

// The layer over its shadow; none when a blur would exceed 2^28 pixels.
std::optional<RasterSurface> render_drop_shadow(const RasterSurface& layer, const canvas::FilterDropShadowSpec& shadow,
                                                const RasterTransform& device, bool linear, bool svg);

}  // namespace miraloten::raster
