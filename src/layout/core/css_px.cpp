/*
 * Places a line inside its available width and rounds positive lengths up to the pixel grid,
 * computing in whole milli-points.
 */
#include "layout/core/css_px.h"

namespace miraloten::layout {

Pt text_align_offset(uint8_t align, Pt available_width, Pt line_width) {
  const int64_t free_milli = available_width.to_milli() - line_width.to_milli();
  if (free_milli <= 0) return Pt::ZERO;
  // Five spare milli-points give 3, four give 2.
  if (align == 1) return Pt::from_milli((free_milli + 1) / 2);
  if (align == 2) return Pt::from_milli(free_milli);
  return Pt::ZERO;
}

Pt ceil_to_css_px(Pt value) {
  const int64_t m = value.to_milli();
  if (m <= 0) return value;
  return Pt::from_milli(ceil_css_px_milli(m));
}

}  // namespace miraloten::layout
