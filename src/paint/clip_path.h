// The clip rectangle (`clip`) and the clip-path of a block box as clip
// commands, recorded before the box's content. A true answer leaves exactly
// one saved graphics state for the caller to restore after the content.
#pragma once

#include <array>

#include "canvas/canvas.h"
#include "core/pt.h"
#include "css/properties/shape_values.h"
#include "paint/box_record.h"
#include "paint/geometry.h"

namespace miraloten::paint {

bool apply_clip_path(const BoxRecord& box, Canvas& canvas, Pt x, Pt y, const BoxLayout& layout);
// Auto edges: 0 for top and left, the full extent for right and bottom;
// right and bottom are offsets from the left and top edges.
Rect resolve_clip_rect(const BoxRecord& box, const SideLengths& lengths, Pt x, Pt y, Pt w, Pt h);
Pt shape_radius_extent(const BoxRecord& box, const css::ShapeRadius& radius, Pt center, Pt start, Pt extent);
Pt corner_distance(Pt cx, Pt cy, Pt x, Pt y, Pt w, Pt h, bool farthest);

}  // namespace miraloten::paint
