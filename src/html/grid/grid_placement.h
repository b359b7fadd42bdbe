// Grid item placement: line resolution against the explicit grid and its
// line names, one item's cell and spans, and the occupied cells and cursor a
// grid container keeps while its items are placed.
//
// Line indices and spans are clamped to css::kMaxGridTracks, so a hostile
// `grid-row: 700000000` stays within the track limit, and the search for a
// free cell always ends (see place_grid_item).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "css/properties/grid_values.h"
#include "style/computed/computed_style.h"

namespace miraloten::html {

using style::ComputedStyle;
using style::LayoutGroup;

// Line name -> 0-based line indices, one map per axis.
using GridLineNameMap = std::unordered_map<std::string, std::vector<uint64_t>>;

// The name map of one axis: the explicit line names in line order, then
// "<area>-start" / "<area>-end" for each named area of the template.
GridLineNameMap expand_grid_area_line_names(const css::LineNames& line_names, const css::GridAreas& areas,
                                            bool row_axis);

// A 0-based line index, or nothing for auto, spans and lines that do not
// exist. `explicit_count` is the explicit track count of the axis.
std::optional<uint64_t> resolve_grid_line(const css::GridLine& line, uint64_t explicit_count,
                                          const GridLineNameMap& names);

struct GridAxisPlacement {
  uint64_t start = 0;
  uint64_t span = 1;
  bool operator==(const GridAxisPlacement&) const = default;
};
// Start line and span of one axis, or nothing when neither line resolves.
std::optional<GridAxisPlacement> resolve_grid_axis(const css::GridLine& start, const css::GridLine& end,
                                                   uint64_t explicit_count, const GridLineNameMap& names);

// One placed item. With a horizontal writing mode the first span is the
// column span and the cell is row x C + column; otherwise both transpose.
struct GridPlacement {
  uint64_t first_span = 1;
  uint64_t second_span = 1;
  int32_t cell_index = 0;
  bool operator==(const GridPlacement&) const = default;
};

// Occupied cells keyed row x C + column, kept as a sparse bitmap so that a
// rectangle is marked and tested one row (one contiguous key range) at a time.
class GridOccupiedCells {
 public:
  bool empty() const { return count_ == 0; }
  bool contains(uint64_t key) const;
  // Any key in [first, first + length) present.
  bool any_in(uint64_t first, uint64_t length) const;
  void insert_range(uint64_t first, uint64_t length);
  // The largest key present (0 when empty).
  uint64_t max_key() const { return max_key_; }

 private:
  static constexpr uint64_t kBlockBits = 4096;
  using Block = std::vector<uint64_t>;  // kBlockBits / 64 words
  std::unordered_map<uint64_t, Block> blocks_;
  uint64_t count_ = 0;
  uint64_t max_key_ = 0;
};

// Placement state of one grid container: cursor, occupied cells and the
// container's name maps and area boxes, built on first use.
struct GridPlacementState {
  uint64_t cursor = 0;
  GridOccupiedCells occupied;

  struct AreaBox {
    uint64_t first_row, last_row, first_column, last_column;
  };
  bool prepared = false;
  GridLineNameMap column_names, row_names;
  std::unordered_map<std::string, AreaBox> areas;
};

// Places one item (`item` null for an anonymous item) in a grid of C columns
// and R rows (0 counts as 1), updating the cursor and the occupied cells.
//
// A free span is clamped to the grid (C' in row flow, R' in column flow);
// when no reachable candidate is free, an item in a fixed row goes past the
// last column and any other to the row after the last occupied one, so the
// search always ends.
GridPlacement place_grid_item(uint64_t columns, uint64_t rows, const ComputedStyle& container,
                              const ComputedStyle* item, GridPlacementState& state);

}  // namespace miraloten::html
