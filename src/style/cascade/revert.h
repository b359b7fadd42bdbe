// Revert-layer rollback: the properties a block marked "revert-layer" go
// back to the snapshot taken when the current cascade group began; and the
// border finalisation that brings widths and the shared border colour into
// agreement with the styles.
#pragma once

#include "css/properties/specified_values.h"
#include "style/computed/computed_style.h"

namespace miraloten::style {

void revert_to_cascade_snapshot(ComputedStyle& style, const css::RevertLayerFlags& flags,
                                const ComputedStyle& snapshot);

// Side numbered 0 left, 1 top, 2 right, 3 bottom.
void revert_border_side_color(ComputedStyle& style, int side, const ComputedStyle& snapshot);
void revert_inset_side(ComputedStyle& style, int side, const ComputedStyle& snapshot);

// Widths of sides styled none or hidden become 0, the outline width 0 while
// the outline is not visible, and border_color the colour all non-zero
// sides share (when it was absent and they all have one).
void finalize_border_widths(ComputedStyle& style);
bool border_width_is_zero(const css::LengthValue& value);

}  // namespace miraloten::style
