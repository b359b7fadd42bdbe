/*
 * Places a margin box on a page from the page size, the margins and the box's kind. The natural
 * rectangle is worked out first, and a fixed width then replaces the width of the top and bottom
 * boxes that are not corners. Halving is done by one shared rounding rule, which other page code
 * uses too.
 */
#include "page/page_geometry.h"

#include <algorithm>

namespace miraloten::page {

Pt half_length(Pt v) {
  const int64_t m = v.to_milli();
  // Negative values are mirrored so that the sign does not change the size: 5 gives 3 and -5 gives
  // -3.
  return Pt::from_milli(m >= 0 ? (m + 1) / 2 : -((-m + 1) / 2));
}

MarginBoxRect margin_box_rect(Pt W, Pt H, const PageMargins& m, css::MarginBoxPosition kind,
                              std::optional<Pt> fixed_width) {
  using K = css::MarginBoxPosition;
  // Margins wider or taller than the page leave a content size of zero, not a negative one.
  const Pt cw = std::max(Pt::ZERO, W - m.left - m.right);
  const Pt ch = std::max(Pt::ZERO, H - m.top - m.bottom);
  const Pt hw = half_length(cw), hh = half_length(ch);
  const Pt right_x = W - m.right, bottom_y = H - m.bottom;
  MarginBoxRect r;
  switch (kind) {
    case K::TopLeftCorner: r = {Pt::ZERO, Pt::ZERO, m.left, m.top, 2}; break;
    case K::TopLeft: r = {m.left, Pt::ZERO, hw, m.top, 0}; break;
    case K::TopCenter: r = {m.left, Pt::ZERO, cw, m.top, 1}; break;
    case K::TopRight: r = {m.left + hw, Pt::ZERO, hw, m.top, 2}; break;
    case K::TopRightCorner: r = {right_x, Pt::ZERO, m.right, m.top, 0}; break;
    case K::BottomLeftCorner: r = {Pt::ZERO, bottom_y, m.left, m.bottom, 2}; break;
    case K::BottomLeft: r = {m.left, bottom_y, hw, m.bottom, 0}; break;
    case K::BottomCenter: r = {m.left, bottom_y, cw, m.bottom, 1}; break;
    case K::BottomRight: r = {m.left + hw, bottom_y, hw, m.bottom, 2}; break;
    case K::BottomRightCorner: r = {right_x, bottom_y, m.right, m.bottom, 0}; break;
    case K::LeftTop: r = {Pt::ZERO, m.top, m.left, hh, 1}; break;
    case K::LeftMiddle: r = {Pt::ZERO, m.top, m.left, ch, 1}; break;
    case K::LeftBottom: r = {Pt::ZERO, m.top + hh, m.left, hh, 1}; break;
    case K::RightTop: r = {right_x, m.top, m.right, hh, 1}; break;
    case K::RightMiddle: r = {right_x, m.top, m.right, ch, 1}; break;
    case K::RightBottom: r = {right_x, m.top + hh, m.right, hh, 1}; break;
  }
  if (!fixed_width) return r;
  // The width is held between zero and the page width, so x below cannot go negative: 200 on a 600
  // wide page centres at x 200 and right-aligns at x 400.
  const Pt w = std::min(std::max(*fixed_width, Pt::ZERO), W);
  switch (kind) {
    case K::TopLeft:
    case K::BottomLeft: r.width = w; break;
    case K::TopCenter:
    case K::BottomCenter:
      r.width = w;
      r.x = half_length(W - w);
      break;
    case K::TopRight:
    case K::BottomRight:
      r.width = w;
      r.x = W - w;
      break;
    default: break;
  }
  return r;
}

}  // namespace miraloten::page
