// Cells and lengths shared by the table model and table flowable tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "layout/points.h"
#include "layout/tables/table_model.h"
#include "style/computed/text_style.h"

namespace miraloten::layout::table_testing {

using test_points::pt;

inline css::LengthValue len(double v) { return css::LengthValue::absolute(pt(v)); }
inline Sides sides(double v) { return {len(v), len(v), len(v), len(v)}; }

// A text cell in a `font`-point face with a line height of 1.2.
inline TableCell cell(std::string text = "", uint64_t colspan = 1, double font = 10) {
  style::TextStyle st = style::default_text_style();
  st.font_size = pt(font);
  st.line_height = pt(font * 1.2);
  st.normal_line_height = false;
  return TableCell::new_cell(std::move(text), st, 0, {}, sides(0), std::nullopt, sides(0), {}, std::nullopt, nullptr,
                             std::nullopt, colspan, pt(12), nullptr, false, false);
}

// A cell of fixed height: its minimum height with no text.
inline TableCell tall(double h, uint64_t rowspan = 1) {
  TableCell c = cell();
  c.min_height = pt(h);
  c.rowspan = rowspan;
  return c;
}

}  // namespace miraloten::layout::table_testing
