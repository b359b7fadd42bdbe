// Flex containers: the item and container records and the line routines that
// size the items of one row or column line (basis, growing, shrinking and the
// minimum/maximum passes). Positions, wrapping into several lines, the grid
// column rules, split and draw build on these.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "core/pt.h"
#include "css/properties/grid_values.h"
#include "css/values/lengths.h"
#include "layout/flowable.h"

namespace miraloten::layout {

struct FlexItem {
  std::optional<css::LengthValue> basis;  // none: sized from the content
  FlowableBox child;
  float grow = 0;
  float shrink = 1;
  int32_t z_index = 0;  // paint order key; the layout keeps item order
  uint8_t align_self = 255;    // AlignItems numbering, 255 = container's
  uint8_t justify_self = 255;  // grid items, 255 = container's
};

// What the compile hands over per item.
struct CompiledFlexItem {
  std::optional<css::LengthValue> basis;
  FlowableBox child;
  float grow = 0;
  float shrink = 1;
  uint8_t align = 255;
};

using GridTrack = css::TrackSize;

// The record of a flex or grid container.
struct FlexFlowable {
  std::vector<FlexItem> items;
  bool column = false;
  bool main_reverse = false, cross_reverse = false;
  bool wrap = false, wrap_reverse = false;
  css::LengthValue vertical_gap, horizontal_gap;
  uint8_t justify_content = 0, align_items = 3, align_content = 3, justify_items = 3;
  bool inline_level = false;
  bool definite_height = false, draw_with_definite_layout = false;
  std::optional<uint64_t> grid_columns;
  std::vector<GridTrack> column_tracks, row_tracks;
  uint64_t row_track_offset = 0;
  std::optional<std::vector<Pt>> column_widths;
  Pt em_base, rem_base;
  BreakHints break_hints;

  // Factors below 0 or NaN become 0; both gaps take `gap`.
  static FlexFlowable make(std::vector<CompiledFlexItem> compiled, bool column, uint8_t justify_content,
                           uint8_t align_items, uint8_t align_content, const css::LengthValue& gap, bool wrap,
                           Pt em_base, Pt rem_base);
};

// An item's outer main size from a basis; none when the basis fixes none.
std::optional<Pt> resolve_flex_basis(const FlexFlowable& flex, size_t item, const css::LengthValue& basis,
                                     Pt available_width);
// The width the child is laid out at for an outer width: less its margins.
Pt inner_width(std::span<const FlexItem> items, size_t item, Pt outer_width, Pt available_width);
// The gap between vertically stacked boxes; percentages count 0 under an
// unbounded height.
Pt resolve_vertical_gap(const FlexFlowable& flex, Pt available_height);

// Clamps the sizes of a line to its items' limits, then hands the difference
// to the items that can still take it. `column` chooses heights over widths.
void clamp_line_sizes(const FlexFlowable& flex, std::span<const size_t> line, std::vector<Pt>& sizes, Pt target,
                      Pt available_width, Pt available_height, bool column);

struct FlexLineSizes {
  std::vector<Pt> outer_widths, inner_widths;
  std::vector<Size> sizes;
  Pt cross_size;
};
// The items of one line of a row flex container.
FlexLineSizes layout_flex_row_line(const FlexFlowable& flex, std::span<const size_t> line, Pt available_width,
                                   Pt available_height);

struct FlexColumnSizes {
  std::vector<Size> sizes;
  Pt cross_size;
};
// The items of one line of a column flex container, stacked top to bottom.
FlexColumnSizes layout_flex_column_line(const FlexFlowable& flex, std::span<const size_t> line, Pt available_width,
                                        Pt available_height);

// The item indices of each line: one line without wrap, runs of
// `grid_columns` in a grid, else items while their widths and gaps fit.
std::vector<std::vector<size_t>> break_flex_lines(const FlexFlowable& flex, Pt available_width, Pt available_height);

struct FlexRowLine {
  std::vector<size_t> items;
  std::vector<Pt> outer_widths, inner_widths;
  std::vector<Size> sizes;
  Pt cross_size;  // the line's height
};
struct FlexColumnLine {
  std::vector<size_t> items;
  std::vector<Size> sizes;
  Pt cross_size;  // the line's width
};
struct FlexSingleRow {
  std::vector<Pt> outer_widths, inner_widths;
  std::vector<Size> sizes;
  Pt height;
};
struct FlexRows {
  std::vector<FlexRowLine> lines;
  Pt height;
};
struct FlexSingleColumn {
  std::vector<Size> sizes;
  Pt height;
};
struct FlexColumns {
  std::vector<FlexColumnLine> lines;
  Pt height;
};

struct FlexLayout {
  std::optional<uint64_t> line_count;
  std::variant<FlexSingleRow, FlexRows, FlexSingleColumn, FlexColumns> shape;
  int64_t key_width = 0, key_height = 0;  // the available size, in milli-points
  Pt height() const;
};

// Main-axis distribution of a line of n items with free space `free`: the
// offset of the first item and the spacing added to every gap.
struct FlexJustification {
  Pt start, spacing;
  bool operator==(const FlexJustification&) const = default;
};
FlexJustification justify_flex_line(uint8_t justify_content, size_t n, Pt free);

// Cross-axis offset of a box of `size` in `space` and whether it stretches,
// from its alignment and which of its cross margins are fixed (not auto).
std::pair<Pt, bool> flex_align_offset(Pt space, Pt size, bool start_fixed, bool end_fixed, uint8_t alignment);

// Lines, item sizes and the content height for an available size.
FlexLayout layout_flex_lines(const FlexFlowable& flex, Pt available_width, Pt available_height, bool definite_height);

}  // namespace miraloten::layout
