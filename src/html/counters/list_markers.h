// Geometry of the drawn list bullets: a disc, circle or square sized from
// the marker's font size, and its gap to the item body.
#pragma once

#include <cstdint>
#include <optional>

#include "core/pt.h"
#include "css/values/list_style.h"

namespace miraloten::html {

struct BulletMarker {
  uint8_t kind = 0;  // 0 disc, 1 circle, 2 square
  Pt size;           // diameter or side, at least 0.5 pt
  Pt box_height;     // the larger of size and line height
  Pt stroke_width;   // at least 0.25 pt
  Pt raw_stroke_width;
  Pt outside_gap;  // between an outside bullet and the body
  Pt inside_gap;   // between an inside bullet and the text after it
  bool operator==(const BulletMarker&) const = default;
};

// The bullet of a marker style: disc, circle and square, and auto in an
// unordered list; nothing for any other list style.
std::optional<BulletMarker> bullet_marker_metrics(css::ListStyleType type, bool ordered, Pt font_size,
                                                  Pt line_height);

}  // namespace miraloten::html
