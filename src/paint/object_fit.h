// Fitting replaced content (images, SVG) into its box by object-fit and
// object-position.
#pragma once

#include <array>
#include <optional>
#include <utility>

#include "core/pt.h"
#include "css/properties/layer_values.h"

namespace miraloten::paint {

using css::ObjectFit;

struct FitRect {
  Pt x_offset, y_offset, width, height;
  bool fitted = false;
  bool operator==(const FitRect&) const = default;
};

// Horizontal, then vertical.
using ObjectPosition = std::array<css::PositionAxis, 2>;
// The two bases handed to the length resolver after the percentage base.
using LengthBases = std::pair<Pt, Pt>;

// Unfitted (offsets 0, the box size) without an intrinsic size, for an empty
// box or object, and for Fill.
FitRect object_fit_rect(ObjectFit fit, const ObjectPosition& position, const std::optional<std::pair<Pt, Pt>>& intrinsic,
                        Pt box_width, Pt box_height, const LengthBases& bases);
// Percentages refer to the free space, box size minus object size.
Pt object_position_offset(const css::PositionAxis& component, Pt box_size, Pt object_size, const LengthBases& bases);

}  // namespace miraloten::paint
