/*
 * Turns ellipses and rectangles into closed subpaths and leaves filling or clipping to the caller,
 * who can append several shapes first, as the inset shadow does with a box and its hole.
 */
#include "paint/shape_paths.h"

namespace miraloten::paint {

void draw_bullet_ellipse(canvas::Canvas& canvas, Pt cx, Pt cy, Pt rx, Pt ry) {
  // With rx 10, kx is about 5.52: control points lie that far along the tangent.
  const Pt kx = rx.mul_f32(kEllipseKappa);
  const Pt ky = ry.mul_f32(kEllipseKappa);
  const Pt left = cx - rx, right = cx + rx, top = cy - ry, bottom = cy + ry;
  canvas.move_to(right, cy);
  canvas.curve_to(right, cy + ky, cx + kx, bottom, cx, bottom);
  canvas.curve_to(cx - kx, bottom, left, cy + ky, left, cy);
  canvas.curve_to(left, cy - ky, cx - kx, top, cx, top);
  canvas.curve_to(cx + kx, top, right, cy - ky, right, cy);
  canvas.close_path();
}

void append_rect_path(canvas::Canvas& canvas, Pt x, Pt y, Pt width, Pt height) {
  const Pt right = x + width, bottom = y + height;
  canvas.move_to(x, y);
  canvas.line_to(right, y);
  canvas.line_to(right, bottom);
  canvas.line_to(x, bottom);
  canvas.close_path();
}

}  // namespace miraloten::paint
