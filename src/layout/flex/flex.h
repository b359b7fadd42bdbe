// Flex containers: the item and container records and the line routines that
// size the items of one row or column line (basis, growing, shrinking and the
// minimum/maximum passes). Positions, wrapping into several lines, the grid
// column rules, split and draw build on these.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "core/pt.h"
#include "css/properties/grid_values.h"
#include "css/values/lengths.h"
#include "layout/core/flowable.h"
#include "layout/core/memo_ref.h"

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

class FlexFlowable;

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

// The one-entry layout memo that every copy of a container shares, made on
// its first use; locked only to look up and to store, never during a layout.
struct FlexLayoutMemo {
  std::mutex mutex;
  std::shared_ptr<const FlexLayout> layout;
  // The forced page breaks between the lines of that layout's width (the
  // children's break values never change).
  std::optional<uint64_t> forced_breaks;
  // A grid's column widths from its spanning items at one width (milli-points):
  // every line reads them, and working them out reads every item.
  int64_t grid_widths_key = INT64_MIN;
  std::optional<std::vector<Pt>> grid_widths;
};

// A box the draw hands to one item's child.
struct FlexPaintEntry {
  size_t index = 0;
  Pt x, y, width, height;
  bool stretched = false, resized = false;
};

// The record of a flex or grid container, and its Flowable face: wrap,
// split between items or lines (grid rows may divide), draw in paint order.
class FlexFlowable final : public Flowable {
 public:
  std::vector<FlexItem> items;
  bool column = false;
  bool main_reverse = false, cross_reverse = false;
  bool flex_wrap = false, wrap_reverse = false;  // flex_wrap: items may form several lines
  css::LengthValue vertical_gap, horizontal_gap;
  uint8_t justify_content = 0, align_items = 3, align_content = 3, justify_items = 3;
  bool inline_level = false;
  bool definite_height = false, draw_with_definite_layout = false;
  std::optional<uint64_t> grid_columns;
  std::vector<GridTrack> column_tracks, row_tracks;
  uint64_t row_track_offset = 0;
  std::optional<std::vector<Pt>> column_widths;
  Pt em_base, rem_base;
  BreakHints break_hints_value;
  MemoRef<FlexLayoutMemo> layout_memo;

  FlexFlowable() = default;
  // Copies every child; shares the layout memo.
  FlexFlowable(const FlexFlowable& other);
  FlexFlowable(FlexFlowable&&) = default;
  FlexFlowable& operator=(FlexFlowable&&) = default;

  // Factors below 0 or NaN become 0; both gaps take `gap`.
  static FlexFlowable make(std::vector<CompiledFlexItem> compiled, bool column, uint8_t justify_content,
                           uint8_t align_items, uint8_t align_content, const css::LengthValue& gap, bool wrap,
                           Pt em_base, Pt rem_base);
  // A fragment with the source's settings and these items, a fresh memo,
  // no break-before, and the break-after only on a rest (`first` false).
  static FlexFlowable with_items(const FlexFlowable& source, std::vector<FlexItem> items, bool first);
  // Settings changed after a layout: forget it.
  void reset_memo() { layout_memo.fresh(); }

  FlowableBox clone_box() const override { return std::make_unique<FlexFlowable>(*this); }
  FlowableBox clone_detached() const override;
  Size wrap(Pt available_width, Pt available_height) const override;
  SplitPair split(Pt available_width, Pt available_height) const override;
  TrySplitResult try_split(Pt available_width, Pt available_height) const override;
  // The notes called in the items, in item order; a split part holds only
  // the calls of its own items or item parts.
  std::vector<FootnoteRequest> footnotes() const override;
  void draw(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  std::optional<Pt> min_content_width(Pt available_width) const override { return content_width(available_width, 0); }
  std::optional<Pt> max_content_width(Pt available_width) const override { return content_width(available_width, 1); }
  BreakHints break_hints() const override { return break_hints_value; }
  bool is_self_arranging() const override { return true; }
  std::string_view type_name() const override { return "miraloten::flowable::FlexFlowable"; }

  // Min-content (mode 0) or max-content (mode 1) width from the items.
  std::optional<Pt> content_width(Pt available_width, uint8_t mode) const;
  // Each item's box for a draw at (x, y) in that available size, in
  // placement order (lines, then items).
  std::vector<FlexPaintEntry> placement(Pt x, Pt y, Pt width, Pt height) const;
  // Sorts the entries into paint order and draws each item in its box.
  void paint_entries(Canvas& canvas, Pt available_width, std::vector<FlexPaintEntry> entries) const;

 private:
  // The cut between items, lines or rows, before room is left for notes.
  SplitPair split_items(Pt available_width, Pt available_height) const;
};

// The container's layout for an available size, from its memo or laid out
// afresh (and then remembered); shared, never changed.
std::shared_ptr<const FlexLayout> flex_layout_memo(const FlexFlowable& flex, Pt available_width, Pt available_height);

// Paint order: z-index, then non-positioned before positioned, then index.
void sort_flex_paint_entries(const FlexFlowable& flex, std::vector<FlexPaintEntry>& entries);

// Divides one grid row whose items all split; none when the row cannot be
// cut this way.
SplitPair split_flex_rows(const FlexFlowable& flex, Pt available_width, std::span<const size_t> line, size_t line_index,
                          std::span<const Pt> column_widths, std::vector<FlowableBox> first_parts,
                          std::vector<FlowableBox> second_parts, Pt remaining);
// Divides one item of a grid row (spanning `span` rows) into a first row
// of height `remaining` and a rest row of `overflow`.
SplitPair split_grid_row_fragments(const FlexFlowable& flex, Pt available_width, size_t item, size_t line_index,
                                   uint64_t span, FlowableBox first_part, FlowableBox second_part, Pt remaining,
                                   Pt overflow);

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
