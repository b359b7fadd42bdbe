/*
 * Turns a fragment's cells into one height per shown row, in three passes over a single vector.
 * The first takes each row's tallest cell that spans no rows, the second raises the rows under
 * row-spanning cells, and the third stretches rows towards the table's minimum height. The order
 * matters, because each later pass measures its shortfall against the heights left before it. Both
 * hand that shortfall out through spread_row_excess, while cell_height sizes a cell for the first
 * two.
 */
#include "layout/tables/table_rows.h"

#include <algorithm>

#include "layout/tables/table_borders.h"
#include "layout/tables/table_cells.h"

namespace miraloten::layout {

namespace {

bool is_collapsed_model(const TableFlowable& table) { return table.border_collapse == BorderCollapse::Collapse; }

// With `row` (shown row r, placed cell j is p) and `above`, each cell's
// collapsed borders are resolved once for the whole row.
Pt cell_height(const TableFlowable& table, size_t r, const PlacedCell& p, std::span<const Pt> widths,
               CollapsedRowBorders* row = nullptr, CollapsedRowBorders* above = nullptr, size_t j = 0,
               SharedCellLines* lines_out = nullptr) {
  const TableCell& cell = *p.cell;
  const Pt w = span_width(widths, p.first, p.span);
  const LookInsets resolved = look_insets(*cell.look, w);
  std::array<Pt, 4> insets = resolved.padding;
  std::array<Pt, 4> borders = resolved.borders;
  // In the collapsed model the look's own borders are replaced by resolved ones. A caller without
  // row records, such as the row-span pass, takes the branch that resolves this one cell by
  // itself.
  if (is_collapsed_model(table) && row && above) {
    const std::array<Pt, 4> own = row->at(table, j, widths).widths;
    const auto [left, top] = neighbour_border_widths(table, *row, *above, j, widths);
    borders = border_insets_from(table, r, p.first, left, top, own);
  } else if (is_collapsed_model(table)) {
    const CollapsedBorder resolved = resolve_collapsed_cell_border(table, r, p.first, p.span, widths, cell);
    borders = cell_border_insets(table, r, p.first, p.span, widths, resolved.widths);
  }
  for (size_t side = 0; side < 4; ++side) insets[side] = insets[side] + borders[side];
  // Insets wider than the cell leave a content width of zero, never a negative one: a 10pt cell
  // with 6pt on each side wraps at 0.
  const Pt content_width = std::max(Pt(), (w - insets[3]) - insets[1]);
  Pt content;
  if (cell.content()) {
    content = cell.content()->wrap(content_width, Pt::UNBOUNDED).height;
  } else {
    SharedCellLines laid = cell_line_layout(cell, content_width, !lines_out);
    const uint64_t lines = laid->size();
    if (lines_out) *lines_out = std::move(laid);
    // The product is taken in 128 bits and clamped before it is narrowed, so a huge line count
    // cannot overflow the 64-bit value.
    const __int128 milli = static_cast<__int128>(cell.look->line_height.to_milli()) * lines;
    content = Pt::from_milli(static_cast<int64_t>(std::clamp<__int128>(milli, -Pt::MAX_MILLI, Pt::MAX_MILLI)));
  }
  // The minimum height covers padding and borders too: with 12pt of text, 3pt insets above and
  // below and a minimum of 20pt, the result is 20pt, not 26pt.
  return std::max(cell.min_height, (insets[0] + content) + insets[2]);
}


}  // namespace

void spread_row_excess(std::vector<Pt>& heights, std::span<const size_t> rows, int64_t excess) {
  if (rows.empty() || excess <= 0) return;
  const int64_t k = static_cast<int64_t>(rows.size());
  // The shares add up to the excess exactly, with no rounding loss: 10 milli-points over three
  // rows give 4, 3 and 3.
  const int64_t each = excess / k, extra = excess % k;
  for (size_t j = 0; j < rows.size(); ++j) {
    heights[rows[j]] = heights[rows[j]] + Pt::from_milli(each + (static_cast<int64_t>(j) < extra ? 1 : 0));
  }
}

Pt row_border_extent(const TableRow& cells, std::span<const Pt> widths, bool separate) {
  Pt widest;
  for (const PlacedCell p : PlacedCells(cells, widths.size())) {
    const TableCell& cell = *p.cell;
    const Pt w = span_width(widths, p.first, p.span);
    const LookInsets resolved = look_insets(*cell.look, w);
    const Pt t = resolved.borders[0], b = resolved.borders[2];
    // With a 2pt top and a 3pt bottom border this gives 5pt, or 8pt in the separate model.
    Pt x = t + b;
    if (separate) x = x + std::max(t, b);
    widest = std::max(widest, x);
  }
  return widest;
}

Pt shown_row_own_height(const TableFlowable& table, size_t r, std::span<const Pt> widths, CollapsedBorderMemo* memo,
                        std::vector<SharedCellLines>* lines, CollapsedRowBorders* kept_row,
                        CollapsedRowBorders* kept_above) {
  const TableRow* row = shown_row(table, r);
  if (!row || row->empty()) return Pt();
  if ((*row)[0].row_collapsed) return row_border_extent(*row, widths, table.border_collapse == BorderCollapse::Separate);
  Pt tallest;
  CollapsedRowBorders own_borders, own_above;
  // Without both records, or in the separate model, the locals serve this one call and nothing is
  // carried to the next row.
  const bool keep = kept_row && kept_above && is_collapsed_model(table);
  CollapsedRowBorders& borders = keep ? *kept_row : own_borders;
  CollapsedRowBorders& above = keep ? *kept_above : own_above;
  // The row before (when the caller's last row) is the one above now.
  if (keep) std::swap(borders, above);
  borders.memo = above.memo = memo;
  if (is_collapsed_model(table)) {
    borders.reset(*row, r, widths.size());
  } else {
    borders.placed = place_row_cells(*row, widths.size());
  }
  for (size_t j = 0; j < borders.placed.size(); ++j) {
    const PlacedCell& p = borders.placed[j];
    if (p.cell->placeholder || span_width(widths, p.first, p.span) <= Pt()) continue;
    // A row-spanning cell must not raise its first row alone; layout_table_rows weighs it against
    // all the rows it covers.
    if (p.cell->rowspan > 1) continue;
    SharedCellLines* out = nullptr;
    if (lines) {
      // The list grows only when a cell is measured, so a row whose cells are all skipped leaves
      // it as it was.
      if (lines->size() < row->size()) lines->resize(row->size());
      out = &(*lines)[j];
    }
    tallest = is_collapsed_model(table)
                  ? std::max(tallest, cell_height(table, r, p, widths, &borders, &above, j, out))
                  : std::max(tallest, cell_height(table, r, p, widths, nullptr, nullptr, 0, out));
  }
  return tallest;
}

bool table_has_content_rows(const TableFlowable& table) {
  const size_t n = shown_row_count(table);
  for (size_t i = 0; i < n; ++i) {
    const TableRow* row = shown_row(table, i);
    if (row && (row->empty() || !(*row)[0].row_collapsed)) return true;
  }
  return false;
}

std::vector<Pt> layout_table_rows(const TableFlowable& table, std::span<const Pt> widths, Pt v) {
  const size_t n = shown_row_count(table);
  std::vector<Pt> heights(n);
  const bool separate = table.border_collapse == BorderCollapse::Separate;

  // Each row's own height; cells that span rows wait for the next step.
  CollapsedBorderMemo memo;
  for (size_t r = 0; r < n; ++r) heights[r] = shown_row_own_height(table, r, widths, &memo);

  // Row-spanning cells raise the rows they cover until they fit.
  std::vector<size_t> covered;
  for (size_t r = 0; r < n; ++r) {
    const TableRow* row = shown_row(table, r);
    if (!row) continue;
    for (const PlacedCell p : PlacedCells(*row, widths.size())) {
      if (p.cell->placeholder) continue;
      // The span is cut to the rows shown here: a rowspan of 5 starting at row 8 of 10 covers 2.
      const uint64_t k = std::min<uint64_t>(std::max<uint64_t>(p.cell->rowspan, 1), n - r);
      if (p.cell->rowspan <= 1) continue;
      const Pt h = span_width(widths, p.first, p.span) > Pt() ? cell_height(table, r, p, widths) : Pt();
      if (k == 1) {
        // A span that starts in the last shown row has only that row to fill.
        heights[r] = std::max(heights[r], h);
        continue;
      }
      // The gaps between covered rows count towards the cell's room, so k rows bring k - 1
      // spacings.
      Pt sum = times_pt(v, static_cast<size_t>(k - 1));
      covered.clear();
      for (size_t j = r; j < r + k; ++j) {
        sum = sum + heights[j];
        covered.push_back(j);
      }
      // Rows of 10pt and 12pt with 2pt spacing offer 24pt; a 30pt cell adds 3pt to each. Heights
      // change in place, so later spans see the raised rows and add only what is still lacking.
      if (sum < h) spread_row_excess(heights, covered, (h - sum).to_milli());
    }
  }

  // The table's specified height stretches the rows that are not collapsed.
  if (table.min_height > Pt()) {
    covered.clear();
    for (size_t r = 0; r < n; ++r) {
      const TableRow* row = shown_row(table, r);
      if (row && (row->empty() || !(*row)[0].row_collapsed)) covered.push_back(r);
    }
    // With no row to stretch the specified height has no effect, and the guard keeps size() - 1
    // from wrapping around.
    if (!covered.empty()) {
      Pt total = times_pt(v, covered.size() - 1);
      for (size_t r : covered) total = total + heights[r];
      // These are the spacings above the first row and below the last: three rows count four in
      // all.
      if (table_has_content_rows(table)) total = total + times_pt(v, 2);
      if (!separate) {
        if (table.fixed_layout) {
          total = total + last_row_bottom_border(table, widths);
        } else {
          const std::array<Pt, 4> outer = collapsed_outer_borders(table, widths, &memo);
          total = total + (half_border(outer[0]) + half_border(outer[2]));
        }
      }
      // Rows are only ever stretched: a 100pt minimum over a total of 88pt gives three rows 4pt
      // each, and a smaller minimum changes nothing.
      if (table.min_height > total) spread_row_excess(heights, covered, (table.min_height - total).to_milli());
    }
  }
  return heights;
}

}  // namespace miraloten::layout
