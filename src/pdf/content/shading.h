// Gradients in the content stream: axial and radial shadings with their
// function objects (translucent stops painted through a luminosity mask of
// their alphas), conic gradients as fans of solid wedges, and the gradient
// reshaping that vector soft masks use.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "canvas/command.h"
#include "core/pt.h"

namespace miraloten::pdf {

// Two neighbouring stops at one offset (within 1e-6) with different alphas.
bool has_hard_color_stop(std::span<const canvas::Command> commands);
// Every stop becomes (offset, a, a, a, 1), a the alpha clamped to [0, 1].
canvas::Shading alpha_ramp_stops(const canvas::Shading& shading);
// Opaque stops that follow premultiplied interpolation (128 per interval).
canvas::Shading unpremultiplied_color_stops(const canvas::Shading& shading);
// The grey program of a mask layer drawn purely with gradients, or none.
std::optional<std::vector<canvas::Command>> vector_mask_commands(std::span<const canvas::Command> commands);
// The sharing key of a shading drawn in content of height H.
uint64_t hash_resource_key(const canvas::Shading& shading, Pt content_height);

// Object bodies numbered from the first number given, in list order.
struct ShadingObjects {
  std::vector<std::string> bodies;
  uint64_t referenced = 0;
  uint64_t next = 0;
};
ShadingObjects write_shading_object(const canvas::Shading& shading, uint64_t first, Pt content_height, bool cmyk);
ShadingObjects write_shading_function(std::span<const canvas::ShadingStop> stops, uint64_t first, bool cmyk);

}  // namespace miraloten::pdf
