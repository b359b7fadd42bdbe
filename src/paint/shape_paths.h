// Path builders shared by markers and box painters: they append path
// segments to the canvas and paint nothing.
#pragma once

#include "canvas/canvas.h"
#include "core/pt.h"

namespace miraloten::paint {

// The cubic Bézier control-point factor of a quarter ellipse.
inline constexpr float kEllipseKappa = 0.5522848f;

// A closed ellipse of four cubic arcs centred at (cx, cy), starting at the
// rightmost point and going through the bottom, left and top points.
void draw_bullet_ellipse(canvas::Canvas& canvas, Pt cx, Pt cy, Pt rx, Pt ry);

// MoveTo (x, y), LineTo the three other corners clockwise, ClosePath; points
// go through the flattening matrix when the canvas has one.
void append_rect_path(canvas::Canvas& canvas, Pt x, Pt y, Pt width, Pt height);

}  // namespace miraloten::paint
