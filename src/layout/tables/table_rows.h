// Row heights of a table fragment: each row's own height from its cells,
// the extra height of tall row-spanning cells, and the stretch to the
// table's specified height.
#pragma once

#include <span>
#include <vector>

#include "layout/tables/table_model.h"

namespace miraloten::layout {

class CollapsedBorderMemo;
struct CollapsedRowBorders;

// One height per shown row for the given column widths and vertical border
// spacing.
std::vector<Pt> layout_table_rows(const TableFlowable& table, std::span<const Pt> column_widths, Pt spacing_v);

// Shown row r's own height: that of its tallest cell that spans no rows (or
// its border extent when the row is collapsed); the first step of
// layout_table_rows. Collapsed borders go through `memo` when given. With
// `lines`, the text cells' line layouts go there (one entry per cell of the
// row, null for the others) and not into the cells' line caches.
// With `kept_row` and `kept_above` (collapsed borders), a caller going down
// the rows in order keeps each row's resolved borders for the row below.
Pt shown_row_own_height(const TableFlowable& table, size_t r, std::span<const Pt> column_widths,
                        CollapsedBorderMemo* memo = nullptr, std::vector<SharedCellLines>* lines = nullptr,
                        CollapsedRowBorders* kept_row = nullptr, CollapsedRowBorders* kept_above = nullptr);

// The height of a collapsed row: the widest top plus bottom border of its
// cells (plus the larger of the two in the separate model).
Pt row_border_extent(const TableRow& cells, std::span<const Pt> column_widths, bool separate);

// Whether some shown row is not collapsed (a row without cells counts).
bool table_has_content_rows(const TableFlowable& table);

// Adds `excess` milli-points over the listed rows: each gets excess div k
// and the first excess mod k one milli-point more, in list order.
void spread_row_excess(std::vector<Pt>& heights, std::span<const size_t> rows, int64_t excess);

}  // namespace miraloten::layout
