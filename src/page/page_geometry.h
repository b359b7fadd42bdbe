// Page margins and the rectangles of the sixteen margin boxes.
#pragma once

#include <cstdint>
#include <optional>

#include "core/pt.h"
#include "css/rules/page_rules.h"

namespace miraloten::page {

struct PageMargins {
  Pt top, right, bottom, left;
  bool operator==(const PageMargins&) const = default;
};

struct MarginBoxRect {
  Pt x, y, width, height;
  uint8_t alignment = 0;  // 0 left, 1 centre, 2 right
  bool operator==(const MarginBoxRect&) const = default;
};

// Half a length on the milli-point grid, halves rounded away from zero.
Pt half_length(Pt v);

// A fixed width counts for the six top and bottom boxes that are not
// corners: left boxes keep their x, centre boxes are centred on the page,
// right boxes end at the page's right edge.
MarginBoxRect margin_box_rect(Pt page_width, Pt page_height, const PageMargins& margins, css::MarginBoxPosition kind,
                              std::optional<Pt> fixed_width);

}  // namespace miraloten::page
