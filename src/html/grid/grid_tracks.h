// Grid tracks and cells: the column count C and row count R of a grid
// container, its resolved column tracks (auto repeats and implicit columns),
// the flex factor and basis each cell takes from its column, the extents a
// spanning item adds, the row track list and the width of an auto-width
// inline grid. All of it reads computed styles only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "css/properties/grid_values.h"
#include "css/values/lengths.h"
#include "style/computed/computed_style.h"

namespace miraloten::html {

using style::ComputedStyle;

// A length with a percentage part: Percent, or Calc whose percentage
// coefficient is above 2^-23 in magnitude.
bool length_has_percentage(const css::LengthValue& value);
// Present and neither Auto, Inherit nor Initial.
bool length_gives_size(const std::optional<css::LengthValue>& value);

// The count of a repeat(auto-fill | auto-fit, ...) column template, from the
// container's width, column gap and track sizes (1..4096); nothing when the
// width or a track size is not known. `element_children` is N.
std::optional<uint64_t> grid_repeat_count(const ComputedStyle& container, uint64_t element_children);

// The column tracks before implicit columns: the row template with a vertical
// writing mode, else the auto repeat expanded or the column template.
css::TrackList resolved_column_tracks(const ComputedStyle& container, uint64_t element_children);

// C from the tracks, the counts and the areas, widened by the children's
// explicit column lines (the first pass over the element children).
uint64_t grid_column_count(const ComputedStyle& container, const css::TrackList& resolved,
                           std::span<const ComputedStyle* const> element_children);
// R: grid_rows, the row template or ceil(N / C), at least the area rows and 1.
uint64_t grid_row_count(const ComputedStyle& container, uint64_t columns, uint64_t element_children);
// Column flow: C widened by placing the in-flow children (sorted by order)
// on a grid of max(N, C) columns and R rows; children that are not in flow
// (display none or contents, absolute or fixed position) are skipped.
uint64_t grid_column_flow_count(const ComputedStyle& container, uint64_t columns, uint64_t rows,
                                std::span<const ComputedStyle* const> element_children,
                                uint64_t element_count);
// Appends implicit columns from grid_auto_columns (an auto track when that is
// empty) until the list holds `columns` tracks.
void append_implicit_columns(css::TrackList& resolved, const css::TrackList& auto_columns, uint64_t columns);

// calc(100% / C - gap x (C - 1) / C).
css::LengthValue equal_column_basis(uint64_t columns, const css::LengthValue& column_gap);

struct TrackFlexBasis {
  float factor = 0;
  std::optional<css::LengthValue> basis;
  bool operator==(const TrackFlexBasis&) const = default;
};
// The flex factor and basis of a cell in column `column` of `tracks`.
TrackFlexBasis track_flex_basis(const css::TrackList& tracks, uint64_t column,
                                const std::optional<css::LengthValue>& item_basis,
                                const std::optional<css::LengthValue>& equal_basis);

enum class GridAxis : uint8_t { Columns, Rows };
// The size a span adds beyond its first track: gaps and fixed tracks; nothing
// when a gap or a covered track has a percentage or no fixed length.
std::optional<Pt> spanned_track_extent(const ComputedStyle& container, GridAxis axis, uint64_t first_track,
                                       uint64_t span);

// What wraps an item that covers several tracks.
struct GridSpanWrapper {
  Pt extra_width, extra_height;
  uint64_t column_span = 1, row_span = 1;
  uint32_t track_span = 1;
  bool operator==(const GridSpanWrapper&) const = default;
};
std::optional<GridSpanWrapper> grid_span_wrapper(const ComputedStyle& container, const css::TrackList& resolved,
                                                 uint64_t columns, int32_t cell_index, uint64_t column_span,
                                                 uint64_t row_span);

// Row tracks for the cells: the row template (column template when
// vertical), then grid_auto_rows in turn up to max(ceil(K / C), R) tracks.
css::TrackList grid_row_tracks(const ComputedStyle& container, uint64_t cells, uint64_t columns, uint64_t rows);

// The width of an inline-grid with an auto width: the sum of its fixed
// column tracks and gaps; nothing when the width stays.
std::optional<css::LengthValue> inline_grid_width(const ComputedStyle& container, const css::TrackList& resolved,
                                                  uint64_t columns);

}  // namespace miraloten::html
