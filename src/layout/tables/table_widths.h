// Column width bounds gathered from the cells: minimum, maximum and explicit
// width per column in milli-points, with the widths of spanning cells
// distributed over the columns they cover.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "layout/tables/table_model.h"

namespace miraloten::layout {

struct ColumnWidthBounds {
  std::vector<int64_t> min, max, pref;
  explicit ColumnWidthBounds(size_t columns = 0) : min(columns), max(columns), pref(columns) {}
  bool operator==(const ColumnWidthBounds&) const = default;
};

struct ColumnWidthContext {
  size_t column_count = 1;
  Pt column_basis;  // available width / column count
  Pt width_basis;   // the base of percentage cell widths
  bool full_borders = true;  // separate borders count in full, collapsed ones half
  bool verbose = false;
  uintptr_t table_address = 0;
};

// What one cell adds to the bounds, measured but not yet folded in.
struct CellWidthContribution {
  size_t column = 0, span = 1;
  int64_t pref = 0, min = 0, max = 0;
};

// Raises columns [column, column + span) so that they hold at least value:
// one column takes the larger value, several get the excess spread in
// proportion to their entries (evenly when they hold nothing).
void distribute_column_width(std::vector<int64_t>& entries, size_t column, size_t span, int64_t value);

// The contributions of one row's cells, in order (placeholders and cells
// past the last column give none). Safe to run on several threads.
std::vector<CellWidthContribution> measure_row_widths(const ColumnWidthContext& context,
                                                      std::span<const TableCell> cells);
// Folds a row's contributions into the bounds: explicit width, then minimum,
// then maximum, cell by cell.
void fold_row_widths(std::span<const CellWidthContribution> contributions, ColumnWidthBounds& bounds);

// One row measured and folded, with the verbose debug lines.
void table_cell_widths(const ColumnWidthContext& context, std::string_view section, size_t row_index,
                       std::span<const TableCell> cells, ColumnWidthBounds& bounds);

// The bounds of rows [start, end) of one section, from zero.
ColumnWidthBounds parallel_chunk_run(std::span<const TableRow> rows, size_t start, size_t end,
                                     const ColumnWidthContext& context, std::string_view section);

// Raises every entry of acc to the chunk's where that is larger.
void merge_column_width_bounds(ColumnWidthBounds& acc, const ColumnWidthBounds& chunk);

// The bounds of the header rows then the body rows. Rows are measured in
// parallel (64 rows or more, not verbose) but always folded in row order, so
// the result does not depend on the worker count.
ColumnWidthBounds table_column_width_bounds(const ColumnWidthContext& context, std::span<const TableRow> header_rows,
                                            std::span<const TableRow> body_rows);

}  // namespace miraloten::layout
