// Collapsed table borders: the contest of cell, row, row-group, column,
// column-group and table borders on each side of a cell, and the table-level
// extents that sizing derives from it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "layout/tables/table_model.h"

namespace miraloten::layout {

class CollapsedBorderMemo;

struct CollapsedBorder {
  std::array<Pt, 4> widths{};  // top, right, bottom, left
  std::array<RgbColor, 4> colors{};
  std::array<uint8_t, 4> styles{};
  bool operator==(const CollapsedBorder&) const = default;
};

// The rows a fragment shows: header rows (when shown), its body range and
// its footer range (when shown). Null past the end of the body rows.
size_t shown_row_count(const TableFlowable& table);
const TableRow* shown_row(const TableFlowable& table, size_t index);

// A cell with the columns the column rule gives it.
struct PlacedCell {
  const TableCell* cell = nullptr;
  size_t first = 0, span = 1;
  size_t end() const { return first + span; }
};
// The placed cells of a row, worked out as they are walked (a loop over
// them allocates nothing).
class PlacedCells {
 public:
  class iterator {
   public:
    using value_type = PlacedCell;
    using difference_type = std::ptrdiff_t;
    iterator(const TableCell* cell, size_t columns, size_t first) : cell_(cell), columns_(columns), first_(first) {}
    PlacedCell operator*() const { return {cell_, first_, span()}; }
    iterator& operator++() {
      const size_t s = span();
      first_ = first_ > SIZE_MAX - s ? SIZE_MAX : first_ + s;
      ++cell_;
      return *this;
    }
    bool operator==(const iterator& o) const { return cell_ == o.cell_; }

   private:
    // The column rule: a cell spans its colspan (at least 1), cut to the
    // columns left from its first (at least 1).
    size_t span() const {
      const uint64_t room = columns_ > first_ ? columns_ - first_ : 1;
      return static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(cell_->colspan, 1), room));
    }
    const TableCell* cell_;
    size_t columns_, first_;
  };
  PlacedCells(const TableRow& row, size_t column_count)
      : row_(row), columns_(std::max<size_t>(column_count, 1)) {}
  iterator begin() const { return {row_.data(), columns_, 0}; }
  iterator end() const { return {row_.data() + row_.size(), columns_, 0}; }

 private:
  const TableRow& row_;
  size_t columns_;
};
std::vector<PlacedCell> place_row_cells(const TableRow& row, size_t column_count);
// The sum of the widths of columns [first, first + span); columns past the list count 0.
Pt span_width(std::span<const Pt> column_widths, size_t first, size_t span);

// Resolved collapsed borders remembered by what they depend on besides the
// table and its column widths: the looks of the cell, of its right neighbour
// and of the cells below, their places, and the row's place among the shown
// rows. Cells of equal looks in equal places resolve once. One memo serves
// one table and one set of column widths (another clears it); it belongs to
// one thread. Cells with row spans are not remembered.
class CollapsedBorderMemo {
 public:
  struct Below {
    uint64_t serial = 0;  // 0: no cell
    uint32_t first = 0, span = 0;
    bool first_in_group = false;
    bool operator==(const Below&) const = default;
  };
  struct Key {
    uint64_t own = 0, right = 0;  // look serials; 0 for no right neighbour
    uint32_t first = 0, span = 0, right_first = 0, right_span = 0;
    uint8_t flags = 0;
    std::array<Below, 4> below{};
    bool operator==(const Key&) const = default;
  };
  static constexpr size_t kMaxSpan = 4;  // wider cells are not remembered

  CollapsedBorderMemo() = default;
  ~CollapsedBorderMemo();
  CollapsedBorderMemo(const CollapsedBorderMemo&) = delete;
  CollapsedBorderMemo& operator=(const CollapsedBorderMemo&) = delete;

  // Makes the memo one of `table` at `column_widths`: emptied when it was
  // another's.
  void bind(const TableFlowable& table, std::span<const Pt> column_widths);
  const CollapsedBorder* find(const Key& key) const;
  void store(const Key& key, const CollapsedBorder& border);

 private:
  struct Slot {
    bool used = false;
    Key key;
    CollapsedBorder border;
  };
  static constexpr size_t kSlots = 64;
  static size_t slot_of(const Key& key);
  // The thread's slots of its last memo, taken by its next one: a memo
  // lives for one pass over some rows, and its slots are a large block.
  static std::unique_ptr<Slot[]>& spare_slots();
  const TableFlowable* table_ = nullptr;
  std::vector<Pt> widths_;
  std::unique_ptr<Slot[]> slots_;
};

CollapsedBorder resolve_collapsed_cell_border(const TableFlowable& table, size_t row, size_t first, size_t span,
                                              std::span<const Pt> column_widths, const TableCell& cell,
                                              CollapsedBorderMemo* memo = nullptr);

// top, right, bottom, left
std::array<Pt, 4> collapsed_outer_borders(const TableFlowable& table, std::span<const Pt> column_widths,
                                          CollapsedBorderMemo* memo = nullptr);
// The top and bottom of collapsed_outer_borders alone: read from the first
// and the last shown row, without the rows between.
std::pair<Pt, Pt> collapsed_top_bottom_borders(const TableFlowable& table, std::span<const Pt> column_widths,
                                               CollapsedBorderMemo* memo = nullptr);
// What shown row `row` gives the left and right outer borders at equal
// column widths over `available`: of collapsed_outer_borders (`fixed`
// false) or, the left then 0, of collapsed_right_border_allowance (`fixed`
// true). Without row spans a row's left and right borders are its own, so
// the maximum over rows is the maximum of these.
std::pair<Pt, Pt> collapsed_row_side_borders(const TableFlowable& table, size_t row, Pt available,
                                             size_t column_count, bool fixed, CollapsedBorderMemo* memo = nullptr);
// table_column_space of a collapsed-border table from the maxima of
// collapsed_row_side_borders over its shown rows.
Pt collapsed_column_space(const TableFlowable& table, Pt available, Pt left, Pt right);
Pt collapsed_right_border_allowance(const TableFlowable& table, Pt available_width, size_t column_count);
Pt last_row_bottom_border(const TableFlowable& table, std::span<const Pt> column_widths,
                          CollapsedBorderMemo* memo = nullptr);
Pt table_column_space(const TableFlowable& table, Pt available_width, size_t column_count);
Pt right_border_allowance(const TableFlowable& table, Pt width);
// (left, above): the right border of the left neighbour and the widest
// bottom border of the cells above.
std::pair<Pt, Pt> neighbour_border_widths(const TableFlowable& table, size_t row, size_t first, size_t span,
                                          std::span<const Pt> column_widths);
// How far the borders reach into the cell in the collapsed models.
std::array<Pt, 4> cell_border_insets(const TableFlowable& table, size_t row, size_t first, size_t span,
                                     std::span<const Pt> column_widths, const std::array<Pt, 4>& own_widths);

// cell_border_insets from the neighbours' widths that neighbour_border_widths gives.
std::array<Pt, 4> border_insets_from(const TableFlowable& table, size_t row, size_t first, Pt left, Pt above,
                                     const std::array<Pt, 4>& own_widths);

// The collapsed borders of one shown row's cells, each resolved once however
// often the row's measuring and drawing (and the row below) ask for it.
struct CollapsedRowBorders {
  const TableRow* row = nullptr;
  size_t index = SIZE_MAX;  // the shown row
  std::vector<PlacedCell> placed;
  std::vector<std::optional<CollapsedBorder>> resolved;
  CollapsedBorderMemo* memo = nullptr;  // kept by reset

  // Shown row `index` of the table, with nothing resolved yet.
  void reset(const TableRow& cells, size_t shown_index, size_t column_count);
  bool holds(const TableRow* cells, size_t shown_index) const { return row == cells && index == shown_index; }
  // Placed cell j's borders (resolve_collapsed_cell_border).
  const CollapsedBorder& at(const TableFlowable& table, size_t j, std::span<const Pt> column_widths);
  // The placed cell covering column k; SIZE_MAX when none does.
  size_t covering(size_t k) const;
};

// neighbour_border_widths of placed cell j of `row` (which `above` must hold
// the shown row before, when there is one), from the two rows' records.
std::pair<Pt, Pt> neighbour_border_widths(const TableFlowable& table, CollapsedRowBorders& row,
                                          CollapsedRowBorders& above, size_t j, std::span<const Pt> column_widths);

// x as a single-precision float times 0.5.
Pt half_border(Pt x);

}  // namespace miraloten::layout
