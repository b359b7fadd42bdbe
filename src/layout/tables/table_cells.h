// Measuring table cells: one-line widths of cell text, the widest line, and
// the text broken into lines for an available width, each through the
// cell's shared caches.
#pragma once

#include <array>
#include <string_view>

#include "layout/tables/table_model.h"

namespace miraloten::layout {

// The width of a text set in the cell's style as one line, with tab stops,
// letter and word spacing.
Pt measure_table_cell(const TableCell& cell, std::string_view text);

// The widest newline-separated line of the cell's text (at least 0), or the
// intrinsic width of its nested content.
Pt max_content_width(const TableCell& cell);

// The cell's text in lines for an available width (below 1 pt counts as
// 1 pt): no-wrap, preserved white space or word wrapping by the cell's flags.
// Kept in the cell's line cache unless `keep` is false (for a caller that
// keeps the lines itself until the cell is drawn).
SharedCellLines cell_line_layout(const TableCell& cell, Pt available_width, bool keep = true);

// A look's padding and border widths resolved against a width (the basis
// of their percentages). Kept per thread by look and width, so that the
// cells of one look and column resolve them once.
struct LookInsets {
  std::array<Pt, 4> padding, borders;
};
LookInsets look_insets(const CellLook& look, Pt basis);

// Lets go of the cell's line layouts and their cache, once no fragment is to
// show them again.
void release_cell_lines(const TableCell& cell);

}  // namespace miraloten::layout
