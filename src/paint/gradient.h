// One CSS image painted into a rectangle: a reference as one DrawImage, a
// gradient as one clipped shading (or, for a repeating linear gradient of
// opaque hard bands, one filled polygon per band), with the stop resolver
// and the stop tiling of repeating gradients.
#pragma once

#include <optional>
#include <vector>

#include "canvas/canvas.h"
#include "core/pt.h"
#include "css/values/image.h"

namespace miraloten::paint {

using canvas::ShadingStop;

void paint_gradient(canvas::Canvas& canvas, Pt x, Pt y, Pt width, Pt height, const css::CssImage& image);

// Positions (fraction x length + length) to offsets, clipped to [0, 1].
std::vector<ShadingStop> resolve_gradient_stops(const std::vector<ShadingStop>& stops,
                                                const std::optional<css::StopPositions>& positions, float length);
// The stops tiled over [0, 1] by the repeat period, clipped to [0, 1].
std::vector<ShadingStop> repeat_gradient_stops(const std::vector<ShadingStop>& stops, const css::GradientRepeat& repeat,
                                               float length);
// Opaque stops whose colour changes only where two offsets coincide.
bool is_hard_band_list(const std::vector<ShadingStop>& stops);

}  // namespace miraloten::paint
