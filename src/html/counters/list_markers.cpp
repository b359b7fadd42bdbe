/*
 * Sizes a drawn bullet as fixed fractions of the marker's font size, in integer milli-points, with
 * lower limits on size and stroke.
 */
#include "html/counters/list_markers.h"

#include <algorithm>

namespace miraloten::html {

namespace {

// num / den rounded to a whole number, halves up.
int64_t round_div(int64_t num, int64_t den) {
  const int64_t q = num / den, r = num % den;
  if (num >= 0) return 2 * r >= den ? q + 1 : q;
  // Division truncates toward zero, so an exact negative half stays at q: -7 / 2 gives -3. Needs a
  // positive den.
  return 2 * -r > den ? q - 1 : q;
}

}  // namespace

std::optional<BulletMarker> bullet_marker_metrics(css::ListStyleType type, bool ordered, Pt font_size,
                                                  Pt line_height) {
  using css::ListStyleType;
  BulletMarker b;
  switch (type) {
    case ListStyleType::Disc: b.kind = 0; break;
    case ListStyleType::Circle: b.kind = 1; break;
    case ListStyleType::Square: b.kind = 2; break;
    case ListStyleType::Auto:
      if (ordered) return std::nullopt;
      b.kind = 0;
      break;
    default: return std::nullopt;
  }
  const int64_t m = font_size.to_milli();
  // At 11 pt a circle is 4 pt across, a disc or square 3.5 pt.
  const int64_t d = b.kind == 1 ? round_div(4 * m, 11) : round_div(7 * m, 22);
  b.size = std::max(Pt::from_milli(d), Pt::from_milli(500));
  b.box_height = std::max(b.size, line_height);
  b.raw_stroke_width = Pt::from_milli(round_div(m, 22));
  b.stroke_width = std::max(b.raw_stroke_width, Pt::from_milli(250));
  b.outside_gap = Pt::from_milli(std::max<int64_t>(round_div(3 * m, 4) - round_div(d, 2), 0));
  // Below about 0.375 pt the 0.5 pt minimum size exceeds 4/3 of the font size, so the gap stops at
  // zero.
  b.inside_gap = std::max(Pt::from_milli(round_div(4 * m, 3)) - b.size, Pt());
  return b;
}

}  // namespace miraloten::html
