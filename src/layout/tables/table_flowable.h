// Whole-table layout: column widths in the automatic and fixed layouts, the
// per-row layout, the layout that all fragments of a simple table share, and
// the drawing of rows and cells. `TableFlowable`'s wrap, split and draw are
// built on these (table_flowable.cpp, table_split.cpp, table_draw.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "layout/tables/table_model.h"

namespace miraloten::layout {

// One width per column (n = max(column_count, 1)) that fills the available
// width: the fixed layout from column specs and the first row, the automatic
// layout from the cells' minimum and maximum widths.
std::vector<Pt> compute_table_column_widths(const TableData& data, Pt available_width, size_t column_count,
                                            bool fixed, bool separate_borders);

// One laid-out row: its height and, per cell, its text lines (null for a
// cell with nested content or without width).
struct TableRowLayout {
  Pt height;
  std::vector<SharedCellLines> cells;
};

// A row at the given column widths, with the cells' own borders (separate
// model). A row whose first cell is collapsed has its border extent and no
// cell layouts. The lines go into the cells' line caches too unless
// `keep_lines` is false.
TableRowLayout layout_table_row(std::span<const TableCell> cells, std::span<const Pt> column_widths,
                                size_t column_count, bool keep_lines = true);

// The layout every fragment of a separate-border table without specified
// height shares (computed once per content). Like the collapsed one below,
// body rows are worked out in row order only as far as a fragment reads them
// (`fill_shared_rows`); with row spans, a group of rows that spanning cells
// join is worked out as one. A fragment whose first or last rows belong to a
// group it cuts (or whose last group meets its footer rows) works those rows
// out itself.
struct SharedTableLayout {
  std::vector<Pt> column_widths;
  std::vector<Pt> header_heights;
  std::vector<std::vector<SharedCellLines>> header_cells;
  Pt header_height;
  // Entries [0, ready) of body_heights and [0, ready] of prefix are set;
  // the vectors have their full length from the start and never move.
  mutable std::vector<Pt> body_heights;  // one per body row, footer rows included
  // Rows without spans keep their line layouts here from their layout until
  // drawn, which empties the entry (a later draw of it lays its lines out
  // anew).
  mutable std::vector<std::vector<SharedCellLines>> body_cells;
  mutable std::vector<int64_t> prefix;  // milli-points: prefix[k] = sum of body_heights[0, k)
  mutable std::atomic<size_t> ready{0};
  mutable std::mutex fill_mutex;
  bool row_spans = false;
  Pt spacing_v;  // spanning cells spread over the rows and the spacing between them
  // The key: content width in milli-points, column count, fixed layout
  // (and the vertical spacing with row spans).
  int64_t key_width = 0;
  size_t key_columns = 0;
  bool key_fixed = false;
};

// Makes body rows [0, end) of `layout` ready (and a few rows past them, and
// the rest of a row group), `table` being any fragment of its content.
void fill_shared_rows(const TableFlowable& table, const SharedTableLayout& layout, size_t end);

// The layout every fragment of a collapsed-border table without row spans
// or specified height shares. A collapsed row's height depends on the rows
// just above and below it (the borders they share) and on whether it is a
// fragment's first or last shown row: `body_heights[k]` is body row k's
// height between body rows k - 1 and k + 1, which every fragment in which
// row k is neither its first nor its last body row shows.
// The heights are worked out in row order only as far as a fragment reads
// them (`fill_collapsed_rows`): a long table lays out the rows of the page in
// hand and a little ahead, so the cells' line layouts are made shortly
// before their row is drawn (which lets them go), not all at once.
struct CollapsedTableLayout {
  std::vector<Pt> column_widths;
  // Entries [0, ready) of body_heights and [0, ready] of prefix are set;
  // the vectors have their full length from the start and never move.
  mutable std::vector<Pt> body_heights;
  mutable std::vector<int64_t> prefix;  // milli-points: prefix[k] = sum of body_heights[0, k)
  // A row's line layouts from its layout until drawn (as in the separate
  // layout); they are kept here, not in the cells' line caches.
  mutable std::vector<std::vector<SharedCellLines>> body_cells;
  mutable std::atomic<size_t> ready{0};
  mutable std::mutex fill_mutex;
  int64_t key_width = 0;  // content width in milli-points
  size_t key_columns = 0;
  bool key_fixed = false;
};

// Makes body rows [0, end) of `layout` ready (and a few rows past them, so
// that reading on row by row fills in steps), `table` being any fragment of
// the content the layout belongs to.
void fill_collapsed_rows(const TableFlowable& table, const CollapsedTableLayout& layout, size_t end);

// The maxima over body rows [a, b) of the left and right borders a
// collapsed-border table takes from its width (collapsed_row_side_borders
// at equal column widths over `key_available`).
struct CollapsedSideMaxima {
  std::vector<int64_t> left, right;  // segment trees of milli-points over the body rows
  size_t rows = 0;
  int64_t key_available = 0;
  size_t key_columns = 0;
  bool key_fixed = false;
  std::pair<Pt, Pt> range(size_t a, size_t b) const;
};

// Facts about a table's content that every fragment asks again: computed
// once per content so that splitting a long table stays linear.
struct TableContentFacts {
  bool has_row_spans = false;
  // Whether every header cell's row span ends within the header rows.
  bool header_spans_inside = true;
  // With row spans: per body row (footer rows included, spans cut at the
  // last row), the first row and the end of the group of rows that
  // spanning cells join it to (the row alone when none does).
  std::vector<size_t> span_group_first, span_group_end;
  size_t column_count = 1;
  std::vector<uint64_t> counted_prefix;  // counted_prefix[k]: counted body rows in [0, k)
  std::vector<uint64_t> forced_prefix;   // forced_prefix[k]: forced breaks before rows 1 .. k - 1
  // The body rows (footer rows included) whose cells call notes, in order.
  std::vector<size_t> noted_rows;
};

// The once-filled slot a TableData holds (in its layout cache).
struct SharedTableLayoutSlot {
  std::once_flag once;
  std::shared_ptr<const SharedTableLayout> layout;
  std::once_flag facts_once;
  TableContentFacts facts;
  // Collapsed borders: a few keys each (a table is laid out at one or two widths).
  std::mutex collapsed_mutex;
  std::vector<std::shared_ptr<const CollapsedSideMaxima>> collapsed_sides;
  std::vector<std::shared_ptr<const CollapsedTableLayout>> collapsed_layouts;
};

const TableContentFacts& table_content_facts(const TableData& data);

// The shared layout's column widths and header rows; no body row is laid
// out yet.
std::shared_ptr<const SharedTableLayout> make_shared_table_layout(const TableFlowable& table, Pt content_width,
                                                                  size_t column_count, Pt spacing_v);

// The geometry that wrap, split and draw compute alike for one fragment.
struct TableLayoutPass {
  // The fragment's fields and width the pass was computed from.
  struct Key {
    int64_t width = 0;
    std::shared_ptr<const TableData> data;  // held: an address never names two contents
    std::pair<size_t, size_t> body_range, footer_range;
    bool show_header = false, show_footer = false, fixed_layout = false, rtl = false;
    BorderCollapse border_collapse = BorderCollapse::Separate;
    Pt font_size, root_font_size, min_height;
    css::LengthValue spacing_h, spacing_v;
    Sides border_widths;
    std::array<RgbColor, 4> border_colors{};
    std::array<bool, 4> border_hidden{};
    std::array<uint8_t, 4> border_styles{};
    bool operator==(const Key&) const = default;
  };
  Key key;
  size_t columns = 1;
  Pt spacing_h, spacing_v;
  Pt content_width;
  Pt chrome;
  std::vector<Pt> column_widths;
  // The shared layouts: row_heights then holds the fragment's header rows
  // and then its footer rows, and its body rows come from body_row_height.
  std::shared_ptr<const SharedTableLayout> shared;  // separate borders
  std::vector<Pt> row_heights;                      // shown rows, without a shared layout
  Pt border_extent;                                 // 0 with separate borders
  std::shared_ptr<const CollapsedTableLayout> collapsed;
  // Body rows [start of the range, lead_end) and [trail_start, end of the
  // range) have heights of the fragment's own, `edge_heights` in row order;
  // the rows between come from the shared layout.
  size_t lead_end = 0, trail_start = 0;
  std::vector<Pt> edge_heights;
  // `table` is the fragment the pass is of: rows not yet worked out are
  // filled through it.
  Pt body_row_height(const TableFlowable& table, size_t k) const;
  Pt body_rows_height(const TableFlowable& table, size_t a, size_t b) const;  // body rows [a, b) of the fragment

 private:
  // The fragment's own height of body row k, null for a row of the shared layout.
  const Pt* edge_height(const TableFlowable& table, size_t k) const;
};

TableLayoutPass table_layout_pass(const TableFlowable& table, Pt available_width);
// The fragment's pass at this width as its memo keeps it, computed when the
// memo holds another.
std::shared_ptr<const TableLayoutPass> held_table_layout_pass(const TableFlowable& table, Pt available_width);

// Whether the shared layout may serve this table at all.
bool table_uses_shared_layout(const TableFlowable& table);
// Whether the collapsed shared layout may serve this fragment.
bool table_uses_collapsed_layout(const TableFlowable& table);
// Whether any header or body cell spans rows or is a span placeholder.
bool table_has_row_spans(const TableData& data);

// The number of rows the fragment shows that are not collapsed.
size_t counted_row_count(const TableFlowable& table);
// Counted header and footer rows of the fragment.
size_t counted_header_rows(const TableFlowable& table);
size_t counted_footer_rows(const TableFlowable& table);

// A forced break between body rows m - 1 and m.
bool forced_break_before_row(const TableData& data, size_t m);

// --- drawing ---

// A copy without the cell fields: no cell key, row-span end, header cells or
// issues, and no row key unless kept; the table and group keys stay.
std::shared_ptr<const canvas::TableSemanticNode> without_cell_fields(
    const std::shared_ptr<const canvas::TableSemanticNode>& node, bool keep_row_key);

struct CollapsedRowBorders;

// The four borders of one box: one uniform painter when colours, alphas and
// styles agree (or in the separate model), else side by side.
struct CellBorderSet {
  std::array<Pt, 4> widths{};
  std::array<canvas::Color, 4> colors{};
  std::array<float, 4> alphas{1, 1, 1, 1};
  std::array<uint8_t, 4> styles{};
};
void paint_cell_borders(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, const CellBorderSet& borders, bool separate);

// Draws one shown row's cells: row and cell tags, markers, backgrounds,
// shadows, borders and content. Returns the row height.
Pt draw_table_body(const TableFlowable& table, Canvas& canvas, Pt x0, Pt y, std::span<const Pt> column_widths,
                   Pt spacing_h, const TableRow& cells, Pt row_height, size_t drawn_row,
                   const std::vector<SharedCellLines>* line_layouts, std::span<const Pt> drawn_heights,
                   Pt spacing_v,
                   CollapsedRowBorders* row_borders = nullptr, CollapsedRowBorders* above = nullptr);

struct CellTextBox {
  Pt row_y, cell_height, inset_top, inset_bottom;
  Pt x, top, width, height;  // the content box
};
// A text cell's lines placed in its content box by its vertical alignment.
void draw_cell_text_lines(const TableFlowable& table, const TableCell& cell, Canvas& canvas, size_t drawn_row,
                          size_t cell_index, const CellTextBox& box, const SharedCellLines& lines, Pt spacing_v);
// One line (or a piece of one) at (x, y), tab stops included.
void draw_cell_text(const TableCell& cell, Canvas& canvas, Pt x, Pt y, std::string_view text);

}  // namespace miraloten::layout
