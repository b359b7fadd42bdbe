// Multi-column containers: the record, the column geometry, the assignment
// of whole children to columns and the painting of column rules. Balancing,
// the column fill and the Flowable face (wrap, split, draw) build on these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "canvas/canvas.h"
#include "core/pt.h"
#include "css/values/lengths.h"
#include "layout/core/shared_child_range.h"
#include "layout/core/flowable.h"

namespace miraloten::layout {

inline constexpr uint64_t kMaxColumns = 256;

struct BalancedSplit;
struct ColumnGeometry;

// Boxes shared by the children lists of a multi-column box, its copies and
// the rests of its splits, with what is summed once over all of them.
struct ColumnChildStorage {
  std::vector<FlowableBox> items;
  std::mutex mutex;  // guards the sums, the counts and the boxes let go
  // forced_pairs[i]: positions j in [1, i) with a forced page break between
  // items j - 1 and j.
  std::shared_ptr<const std::vector<uint32_t>> forced_pairs;
  // The items' heights at one column width and available height (whole
  // milli-points, each at least 0): prefix[i] is the sum of items [0, i),
  // filled[i] the first position at or after i with a height above 0.
  struct Heights {
    int64_t key_width = 0, key_height = 0;
    std::vector<int64_t> prefix;
    std::vector<uint32_t> filled;
  };
  std::vector<std::shared_ptr<const Heights>> heights;  // a few sizes, latest first
  // The items' heights at one column width and available height summed
  // from `start` only as far as a lazy measure has needed them:
  // prefix[i] - prefix[start] is the sum of items [start, i), for i up to
  // `built`.
  struct RunningSums {
    int64_t key_width = 0, key_height = 0;
    size_t start = 0, built = 0;
    std::vector<int64_t> prefix;
  };
  std::vector<RunningSums> running;  // a few sizes, latest first
  // The positions of the items that carry footnotes, in order.
  std::shared_ptr<const std::vector<uint32_t>> noted;
  // The largest trailing break space of an item at one column width (whole
  // milli-points, at least 0): a bound the lazy measure subtracts per column.
  std::optional<std::pair<int64_t, int64_t>> trailing_max;  // (width, amount)
  // Boxes no list reaches any more are let go, as in a block's children,
  // so that columns already placed do not keep their layouts.
  ShareTracking tracking = ShareTracking::Undecided;
  ReleaseCounts counts;

  // For SharedChildRange.
  ReleaseCounts& release_counts() { return counts; }
  ReleaseCounts* release_counts_if_any() { return &counts; }
  void forget_sums() {
    forced_pairs.reset();
    heights.clear();
    trailing_max.reset();
    running.clear();
    noted.reset();
  }
};

// The children of a multi-column box (see shared_child_range.h), with the
// sums kept per shared storage. Mutable access first gives the list boxes
// of its own.
class ColumnChildren : public SharedChildRange<ColumnChildren, ColumnChildStorage> {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = FlowableBox;
    using difference_type = std::ptrdiff_t;
    using pointer = const FlowableBox*;
    using reference = const FlowableBox&;
    const_iterator() = default;
    const_iterator(const ColumnChildren* list, size_t i) : list_(list), i_(i) {}
    reference operator*() const { return (*list_)[i_]; }
    pointer operator->() const { return &(*list_)[i_]; }
    const_iterator& operator++() { ++i_; return *this; }
    const_iterator operator++(int) { const_iterator t = *this; ++i_; return t; }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }

   private:
    const ColumnChildren* list_ = nullptr;
    size_t i_ = 0;
  };

  ColumnChildren() = default;
  ColumnChildren(std::vector<FlowableBox> items)  // NOLINT: implicit, as a vector of boxes
      : SharedChildRange(std::move(items)) {}
  ColumnChildren& operator=(std::vector<FlowableBox> items) { return *this = ColumnChildren(std::move(items)); }

  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size()); }

  // `head`, then the boxes [from, size()) of this list, shared.
  ColumnChildren after(std::vector<FlowableBox> head, size_t from) const {
    ColumnChildren out = slice(from, size());
    out.prepend(std::move(head));
    return out;
  }
  // The first position i in [1, size()) with a forced page break between
  // boxes i - 1 and i.
  std::optional<size_t> first_forced_pair() const;
  // The heights of the shared boxes at a column width and available height,
  // summed once per shared list and size.
  std::shared_ptr<const ColumnChildStorage::Heights> shared_heights(Pt width, Pt height) const;
  // Whether `base` plus the heights of the shared boxes at a column width
  // and available height passes `threshold`; the boxes are measured in
  // order only until it does, and their sums kept for the rests that follow.
  bool shared_sum_exceeds(Pt width, Pt height, int64_t base, int64_t threshold) const;
  // The largest trailing break space of any box of the list at a column
  // width (at least 0), found once per shared list and width.
  Pt trailing_space_bound(Pt width) const;
  // The footnotes of the boxes, in order; the shared boxes that carry any
  // are found once per shared list.
  std::vector<FootnoteRequest> footnotes() const;

  // --- mutable access: boxes of its own first
  void push_back(FlowableBox box) {
    own().push_back(std::move(box));
    to_ = shared_->items.size();
  }
  void reserve(size_t n) { own().reserve(n); }
};

// The last balanced split asked of a container and its copies: the key
// (column count, width and height in milli-points) and the answer.
struct BalancedSplitCache {
  struct Entry {
    uint64_t column_count = 0;
    int64_t width = 0, height = 0;
    std::shared_ptr<const BalancedSplit> result;
  };
  std::mutex mutex;  // held only for lookup and store
  std::optional<Entry> entry;
};

// A multi-column container: its children in equal columns, balanced unless
// column-fill is auto, split across pages and drawn with its rules.
class MultiColumnFlowable final : public Flowable {
 public:
  css::LengthValue column_width;  // Auto: auto
  css::LengthValue column_gap;    // ignored with gap_normal
  css::LengthValue rule_width;
  ColumnChildren children;
  std::optional<std::vector<uint64_t>> preset_columns;  // one per child, fixed by a split
  std::shared_ptr<BalancedSplitCache> split_cache = std::make_shared<BalancedSplitCache>();
  uint64_t column_count = 1;                             // 1..256
  // The following column set of a chain, shared by copies (never changed).
  std::shared_ptr<const MultiColumnFlowable> next_set;
  Pt em_base, rem_base;
  canvas::Color rule_color;
  bool count_auto = true;
  bool rtl = false;
  bool gap_normal = true;
  bool rule_visible = false;
  bool rule_content_check = false;
  bool fill_auto = false;
  uint8_t writing_mode = 0;
  uint8_t rule_style = 0;  // css::BorderStyle numbering
  // A piece that ends at a column break in every column: the bottom margin
  // of each column's last child is truncated there.
  bool column_end_margins_truncated = false;

  MultiColumnFlowable() = default;
  // Shares the children, the chain and the split cache.
  MultiColumnFlowable(const MultiColumnFlowable& o);
  MultiColumnFlowable(MultiColumnFlowable&&) = default;
  MultiColumnFlowable& operator=(MultiColumnFlowable&&) = default;

  // A copy holding these children and presets, no chain, a fresh cache.
  std::unique_ptr<MultiColumnFlowable> with_children(ColumnChildren kids,
                                                     std::optional<std::vector<uint64_t>> preset) const;

  FlowableBox clone_box() const override { return std::make_unique<MultiColumnFlowable>(*this); }
  Size wrap(Pt available_width, Pt available_height) const override;
  // Stacking lazily, the children are measured in order only until their
  // heights prove the columns taller than `limit` (and too tall to
  // balance), so that a long container lays out what a page or two holds.
  std::optional<Size> wrap_within(Pt available_width, Pt available_height, Pt limit) const override;
  // No margins of its own, and columns of no negative height.
  bool stacks_forward(Pt available_width) const override;
  // Stacking lazily: the children left after the first, and the first's
  // height in a column (or its own progress).
  std::optional<std::pair<uint64_t, Pt>> rest_progress(Pt available_width) const override;
  // The footnotes of every column's content, and of the sets after it.
  std::vector<FootnoteRequest> footnotes() const override;
  // A split whose first part, beside the footnotes it calls, would not fit
  // the room is made lower, so that the notes fit on the page of their calls.
  SplitPair split(Pt available_width, Pt available_height) const override;
  // The last resort of an empty frame: the columns filled in turn, a child
  // that can neither fit an empty column nor be cut taken whole (or by its
  // own last resort) so that what follows it goes on in the next column.
  SplitPair split_forced(Pt available_width, Pt available_height, ForcedPiece& piece) const override;
  void draw(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  bool contains_out_of_flow() const override;
  bool contains_replaced() const override;
  bool is_self_arranging() const override { return true; }
  std::string_view type_name() const override { return "miraloten::flowable::MultiColumnFlowable"; }

 private:
  void draw_vertical(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const;
  // The height of this column set alone (horizontal writing), without the
  // sets that follow it in a chain.
  Pt set_height(Pt available_width, Pt available_height) const;
  // The columns filled in turn at height `ah` (children split at column
  // ends) and what is left for the next piece, balanced again on its own;
  // none when the fill fails or everything fits.
  SplitPair split_by_fill(const ColumnGeometry& g, Pt ah) const;
  // The split of the columns alone, footnotes not counted.
  SplitPair split_columns(Pt available_width, Pt available_height) const;
};

struct ColumnGeometry {
  uint64_t count = 1;
  Pt column_width;
  Pt gap;
  bool operator==(const ColumnGeometry&) const = default;
};

// Count, width and gap of the columns in an available inline size: a given
// column width is a minimum deciding the count; the columns share the whole
// size.
ColumnGeometry column_geometry(const MultiColumnFlowable& multicol, Pt available);

// A column per child from the children's heights, about total / k each;
// a usable preset wins.
std::vector<uint64_t> assign_columns(const MultiColumnFlowable& multicol, const std::vector<Size>& sizes,
                                     uint64_t columns);
// The same over widths for vertical writing, filled in turn with fill_auto.
std::vector<uint64_t> assign_columns_vertical(const MultiColumnFlowable& multicol, const std::vector<Size>& sizes,
                                              uint64_t columns, Pt available_width);

// One pour of children into k columns of width W and height H.
struct ColumnFill {
  std::vector<FlowableBox> placed;    // whole children and first parts
  std::vector<uint64_t> columns;      // one per placed fragment, never decreasing
  std::vector<FlowableBox> remaining; // what did not fit, in order
  bool page_break = false;            // filling stopped at a forced page break inside a child
  size_t untouched = 0;               // position of the first input child not taken
};
// Fills columns in turn, splitting a child across a column end, honouring
// forced column breaks and the avoid rules; none when the fill fails. Filling
// for a page (`allow_monolithic_move` false), a child's rest that starts with
// a forced page break ends the fill.
// `allow_monolithic_move` lets indivisible children move to the next column
// and accepts splits that do not shorten the child.
// `truncate_margins` places a child that overflows by no more than its
// bottom margin and ends the column after it. With `forced` (the last
// resort), a child that neither fits an empty column nor can be cut there
// is taken by its own last resort or whole, and `forced` names the piece.
std::optional<ColumnFill> fill_columns(std::vector<FlowableBox> children, uint64_t columns, Pt column_width,
                                       Pt column_height, bool allow_monolithic_move, bool truncate_margins = false,
                                       ForcedPiece* forced = nullptr);
// The same fill over a shared list, cloning only the children it takes:
// `remaining` holds what it took and did not place, and the children from
// `untouched` on follow it.
std::optional<ColumnFill> fill_columns(const ColumnChildren& children, uint64_t columns, Pt column_width,
                                       Pt column_height, bool allow_monolithic_move, bool truncate_margins = false,
                                       ForcedPiece* forced = nullptr);

struct BalancedSplit {
  std::vector<FlowableBox> fragments;
  std::vector<Size> sizes;
  std::vector<uint64_t> columns;
  Pt column_height;
};
// Whether copies of the children all fit k columns of height H, and how.
std::optional<BalancedSplit> probe_column_height(const std::vector<FlowableBox>& children, uint64_t columns,
                                                 Pt column_width, Pt column_height);

// The lowest column height at which all children fit k columns of width W,
// trying whether splitting a column's first child evens the columns; none
// when it does not apply or nothing fits. Remembered per container.
std::shared_ptr<const BalancedSplit> balanced_column_split(const MultiColumnFlowable& multicol, uint64_t columns,
                                                           Pt column_width, Pt available_height);
// For a container drawn at the height it measured without a bound, where
// its whole children would overflow that height: the layout of that
// measure (whose column height, trailing space included, may exceed it)
// when its content fits; none otherwise.
std::shared_ptr<const BalancedSplit> measured_balanced_split(const MultiColumnFlowable& multicol, uint64_t columns,
                                                             Pt column_width, Pt height);
// The tallest column total minus the shortest.
Pt column_spread(const BalancedSplit& split, uint64_t columns);
// The height of a balanced layout's fullest column, without the trailing
// space of each column's last fragment.
Pt balanced_content_height(const BalancedSplit& split, uint64_t columns, Pt column_width);
// Whether the child splits at h into a first part within h and a non-empty
// rest laid out at h + cursor.
bool probe_child_split(const Flowable& child, Pt column_width, Pt cursor, Pt h);

// Column sets of one height, each filled in turn (no moving of indivisible
// children, no split that does not shorten a child); none when a fill fails.
std::unique_ptr<MultiColumnFlowable> build_column_set_chain(const MultiColumnFlowable& multicol,
                                                            std::vector<FlowableBox> children, uint64_t columns,
                                                            Pt column_width, Pt column_height);

// The rules between k columns of width W and gap G, from y down H.
void draw_column_rules(const MultiColumnFlowable& multicol, canvas::Canvas& canvas, Pt x, Pt y, Pt height,
                       uint64_t columns, Pt column_width, Pt gap);

}  // namespace miraloten::layout
