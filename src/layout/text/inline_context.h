// Inline formatting contexts: `InlineBlockLayoutFlowable` places inline
// items (text runs, inline blocks, images, leaders, collapsible spaces and
// forced breaks) side by side on lines, breaks lines where the width runs
// out, aligns the items on a shared baseline, reorders right-to-left text
// and aligns every line. `InlineBackgroundFlowable` paints an inline
// element's background band behind one of its fragments.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/poison_mutex.h"
#include "core/pt.h"
#include "layout/core/flowable.h"
#include "layout/core/memo_ref.h"
#include "style/computed/computed_style.h"

namespace miraloten::layout {

enum class InlineAlignKind : uint8_t { Baseline, BaselineShift, Top, TextTop, Middle, TextBottom, Bottom };

// How an item sits in its line; `shift` (BaselineShift only) moves it down
// when positive.
struct InlineVerticalAlign {
  InlineAlignKind kind = InlineAlignKind::Baseline;
  Pt shift;
  bool baseline_aligned() const { return kind == InlineAlignKind::Baseline || kind == InlineAlignKind::BaselineShift; }
  bool operator==(const InlineVerticalAlign&) const = default;
};

// Items never change once built: copies of a context (and the parts of its
// splits) share them. A long text holds one item a word and one a space,
// and nearly all sit on the baseline, so an item is its pointer alone (16
// bytes): a rare other alignment is kept by the pointer's own control
// block, in a deleter that holds the plain pointer and deletes nothing
// (`flowable` points at the item all the same). Change the pointer through
// `set_flowable`, which keeps the alignment; assigning `flowable` drops it.
struct InlineItem {
  std::shared_ptr<const Flowable> flowable;

  InlineItem() = default;
  InlineItem(FlowableBox f, InlineVerticalAlign a) : flowable(std::move(f)) { set_vertical_align(a); }
  InlineVerticalAlign vertical_align() const {
    const AlignedRef* held = std::get_deleter<AlignedRef>(flowable);
    return held ? held->align : InlineVerticalAlign{};
  }
  void set_vertical_align(InlineVerticalAlign a) {
    if (const AlignedRef* held = std::get_deleter<AlignedRef>(flowable)) flowable = held->plain;
    if (a == InlineVerticalAlign{} || !flowable) return;
    const Flowable* raw = flowable.get();
    flowable = std::shared_ptr<const Flowable>(raw, AlignedRef{a, std::move(flowable)});
  }
  void set_flowable(std::shared_ptr<const Flowable> f) {
    const InlineVerticalAlign a = vertical_align();
    flowable = std::move(f);
    set_vertical_align(a);
  }

 private:
  struct AlignedRef {
    InlineVerticalAlign align;
    std::shared_ptr<const Flowable> plain;
    void operator()(const Flowable*) const noexcept {}  // `plain` owns it
  };
};
static_assert(sizeof(InlineItem) <= 16);

// What a line keeps of each item (a line of a long text holds many: what
// only finishing the line reads stays with the line being built).
struct PlacedInlineItem {
  std::optional<Pt> baseline;  // top to baseline
  InlineVerticalAlign vertical_align;
  size_t item_index = 0;
  // Drawn instead of the item (the item with its line's embedding levels).
  std::shared_ptr<const Flowable> replacement;
  Pt x;  // from the context's left edge
  Pt width;
  Pt height;
};

struct InlineLine {
  std::optional<Pt> baseline;  // from the line top
  std::vector<PlacedInlineItem> items;  // logical order
  Pt height;
  Pt natural_height;  // before the CSS-pixel rules
  Pt content_width;   // what the layout's width takes the widest of
  Pt font_ascent, font_descent;
  bool ends_with_forced_break = false;
  // The first item of the line (of its forced break when it holds none):
  // a split before the line gives the rest the items from here on.
  size_t first_item = 0;
};

struct InlineLayout {
  std::vector<InlineLine> lines;  // a whole layout's own lines (none in a part)
  Pt avail_width;  // the width laid out for
  Pt width;        // widest line content
  Pt height;       // sum of the line heights
  // A part of a split is a view of the whole it was cut from: `part_lines`
  // lines of `whole` from `first_line` on, whose item indices are
  // `item_shift` more than the part's own (the page after page splits of a
  // long context copy no line).
  std::shared_ptr<const InlineLayout> whole;
  size_t first_line = 0, part_lines = 0, item_shift = 0;
  // Of a whole layout: the line heights summed before each line, and the
  // widest content from each line to the end (one more entry than lines).
  std::vector<Pt> height_before, widest_from;

  std::span<const InlineLine> line_list() const {
    if (!whole) return lines;
    return std::span<const InlineLine>(whole->lines).subspan(first_line, part_lines);
  }
};
// Layouts are shared read-only between the memo and its readers.
using SharedInlineLayout = std::shared_ptr<const InlineLayout>;

struct InlineLayoutMemo {
  core::PoisonMutex mutex;
  SharedInlineLayout layout;
  // The items as one shared list, made at the first split: the parts of
  // splits view it instead of copying the rest.
  std::shared_ptr<const std::vector<InlineItem>> shared_items;
  std::optional<bool> has_footnotes;  // once an item was asked, or known from a split
};

class InlineBlockLayoutFlowable final : public Flowable {
 public:
  // (`with_item_range` copies every field one by one: keep it in step.)
  std::optional<Pt> min_line_height;  // the strut
  BreakHints fragmentation;
  std::vector<InlineItem> items;
  // The part of a split views `items_count` items of a shared list from
  // `items_from` on (its own `items` then stays empty): read the items
  // through `item_list`.
  std::shared_ptr<const std::vector<InlineItem>> shared_items;
  size_t items_from = 0, items_count = 0;
  MemoRef<InlineLayoutMemo> memo;  // made on first use
  Pt item_gap;
  std::shared_ptr<const std::vector<uint8_t>> bidi_levels;
  bool no_wrap = false;
  bool snap_to_css_px = false;
  bool baseline_from_first_line = false;
  bool rtl = false;
  // Set by the box compile: the content the run belongs to holds no block
  // items / holds both inline and block items. Layout does not read them.
  bool inline_only = true;
  bool mixed_content = false;
  // Alignment of every line: 0 left, 1 centre, 2 right, 3 justify (lines
  // go to the start side).
  uint8_t text_align = 0;

  InlineBlockLayoutFlowable() = default;
  InlineBlockLayoutFlowable(std::vector<InlineItem> items, std::optional<Pt> min_line_height);
  // Base direction and alignment code; the copy gets a fresh memo.
  InlineBlockLayoutFlowable with_direction(bool rtl, uint8_t text_align) const;
  // A plain copy sharing the memo and the levels; `fresh_memo` gives it an
  // empty memo of its own.
  InlineBlockLayoutFlowable copy(bool fresh_memo) const;
  // The items of the context.
  std::span<const InlineItem> item_list() const {
    if (!shared_items) return items;
    return std::span<const InlineItem>(*shared_items).subspan(items_from, items_count);
  }

  FlowableBox clone_box() const override { return std::make_unique<InlineBlockLayoutFlowable>(copy(false)); }
  Size wrap(Pt available_width, Pt available_height) const override;
  void draw(Canvas& canvas, Pt x, Pt y, Pt available_width, Pt available_height) const override;
  std::string_view type_name() const override { return "miraloten::flowable::InlineBlockLayoutFlowable"; }
  BreakHints break_hints() const override { return fragmentation; }

  std::optional<Pt> intrinsic_width() const override;
  std::optional<Pt> max_content_width(Pt available_width) const override;
  std::optional<Pt> min_content_width(Pt available_width) const override;
  std::optional<Pt> content_min_width(Pt available_width) const override;
  std::optional<Pt> first_baseline(Pt available_width) const override;
  std::optional<Pt> last_baseline(Pt available_width) const override;
  std::optional<Pt> inline_baseline(Pt available_width) const override { return last_baseline(available_width); }
  std::optional<Pt> single_line_leading(Pt available_width) const override;
  std::optional<std::string> text_content() const override;
  std::vector<FootnoteRequest> footnotes() const override;
  // Splits between line boxes, orphans and widows honoured as a paragraph's.
  SplitPair split(Pt available_width, Pt available_height) const override;
  SplitPair split_before_footnote_line(Pt available_width, Pt available_height) const override;
  std::optional<Pt> inline_spacing() const override;
  bool contains_out_of_flow() const override;
  bool contains_replaced() const override;
  bool uses_parent_content_height() const override;
  bool wants_baseline_offset() const override;
  FlowableBox with_bidi_levels(std::span<const uint8_t> levels) const override;
  FlowableBox with_rounded_baselines() const override;
  FlowableBox without_top_overflow() const override;
  FlowableBox with_css_px_shift() const override;
  FlowableBox without_baseline_offset() const override;
  FlowableBox with_baseline_offset(Pt offset) const override;
  TakenBoxes extract_positioned() const override;

 private:
  // A copy with a fresh memo that owns its items (a part's view copied).
  InlineBlockLayoutFlowable owned_copy() const;
  template <class Change>
  FlowableBox with_items_changed(Change&& change) const;
  // The context cut before item `first` (a line's first item) into the
  // items before and from there on.
  // A copy holding items [from, to) (a view of a shared list) with a fresh
  // memo; every other field is copied (a field added to the record is added
  // there too).
  InlineBlockLayoutFlowable with_item_range(size_t from, size_t to) const;
  struct Cut {
    std::unique_ptr<InlineBlockLayoutFlowable> head, tail;
  };
  Cut cut_at_item(size_t first) const;
  std::optional<Pt> inline_intrinsic_width(bool max_content, Pt available_width) const;
};

// The lines of the context at the available width, memoised per width.
SharedInlineLayout layout_inline_block(const InlineBlockLayoutFlowable& context, Pt available_width);

class InlineBackgroundFlowable final : public Flowable {
 public:
  BreakHints fragmentation;
  FlowableBox inner;
  Pt band_height;  // never negative
  Pt band_offset;
  style::Rgb color;
  bool snap_to_css_px = false;

  InlineBackgroundFlowable() = default;
  InlineBackgroundFlowable(BreakHints fragmentation, FlowableBox inner, Pt band_height, Pt band_offset,
                           style::Rgb color, bool snap_to_css_px);
  InlineBackgroundFlowable(const InlineBackgroundFlowable& o);

  FlowableBox clone_box() const override { return std::make_unique<InlineBackgroundFlowable>(*this); }
  Size wrap(Pt available_width, Pt available_height) const override;
  void draw(Canvas& canvas, Pt x, Pt y, Pt available_width, Pt available_height) const override;
  std::string_view type_name() const override { return "miraloten::flowable::InlineBackgroundFlowable"; }
  BreakHints break_hints() const override { return fragmentation; }

  std::optional<std::string> text_content() const override;
  std::optional<Pt> intrinsic_width() const override;
  std::optional<Pt> min_content_width(Pt available_width) const override;
  std::optional<Pt> max_content_width(Pt available_width) const override;
  std::optional<Pt> first_baseline(Pt available_width) const override;
  std::optional<Pt> last_baseline(Pt available_width) const override;
  std::optional<Pt> inline_baseline(Pt available_width) const override;
  std::optional<Pt> x_height() const override;
  std::optional<std::pair<Pt, Pt>> font_ascent_descent() const override;
  std::optional<Pt> inline_spacing() const override;
  bool is_collapsible_space() const override;
  bool is_replaced() const override;
  bool contains_replaced() const override;
  std::optional<Pt> content_min_width(Pt available_width) const override;
  std::optional<Pt> single_line_leading(Pt available_width) const override;
  bool wants_baseline_offset() const override;
  std::optional<Pt> outer_min_content_width(Pt available_width) const override;
  std::optional<Pt> outer_max_content_width(Pt available_width) const override;
  bool is_indivisible() const override;
  FlowableBox with_bidi_levels(std::span<const uint8_t> levels) const override;
  FlowableBox with_baseline_offset(Pt offset) const override;
  FlowableBox without_baseline_offset() const override;
  FlowableBox with_css_px_shift() const override;

 private:
  FlowableBox around(FlowableBox new_inner) const;
};

}  // namespace miraloten::layout
