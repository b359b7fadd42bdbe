// CSS transforms of a box: the two-dimensional functions recorded as canvas
// transform commands, and the full 4x4 matrix of a list with its origin and
// an enclosing perspective.
#pragma once

#include <optional>
#include <span>

#include "canvas/canvas.h"
#include "canvas/matrix.h"
#include "core/pt.h"
#include "css/properties/transform_values.h"
#include "paint/box_record.h"

namespace miraloten::paint {

struct PerspectiveContext {
  Pt origin_x, origin_y, distance;
};

// True when every function is translate, scale, rotate, skew or matrix.
bool is_two_dimensional(std::span<const css::TransformFunction> functions);

void apply_css_transform_list(const BoxRecord& box, canvas::Canvas& canvas,
                              std::span<const css::TransformFunction> functions, Pt box_width, Pt box_height);
canvas::Matrix4 compute_css_transform_matrix(const BoxRecord& box, std::span<const css::TransformFunction> functions,
                                             const std::optional<PerspectiveContext>& perspective, Pt ox, Pt oy, Pt oz,
                                             Pt box_width, Pt box_height);

}  // namespace miraloten::paint
