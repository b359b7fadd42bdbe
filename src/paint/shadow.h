// Box shadows: outer shadows (the border-box shape grown by the spread and
// moved by the offset, sharp or blurred through a filtered form), inset
// shadows clipped to the box, and the banded inset shadow of a rectangle
// that table cells also use.
#pragma once

#include "canvas/canvas.h"
#include "core/pt.h"
#include "css/properties/border_values.h"
#include "paint/box_record.h"
#include "paint/geometry.h"

namespace miraloten::paint {

void paint_outer_box_shadow(const BoxRecord& box, Canvas& canvas, Pt x, Pt y, Pt width, Pt height,
                            const CornerRadii& radii, const css::BoxShadow& shadow);
void paint_inset_box_shadow(const BoxRecord& box, Canvas& canvas, Pt x, Pt y, Pt width, Pt height,
                            const CornerRadii& radii, const css::BoxShadow& shadow);
// The caller limits alpha to 1 and spread and blur to at least 0.
void paint_box_shadow(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, Pt offset_x, float alpha, Pt offset_y,
                      Pt spread, Pt blur, Color color);

// Frames are inward distances: top, right, bottom, left.
SideWidths inset_frame_at(const SideWidths& bands, const SideWidths& side_blurs, Pt limit, float t);
void fill_inset_ring(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, const SideWidths& outer,
                     const SideWidths& inner);

// The margin of a blurred shadow's form around its shape: max(3 sigma + 0.75, 2).
Pt shadow_form_margin(Pt sigma);

}  // namespace miraloten::paint
