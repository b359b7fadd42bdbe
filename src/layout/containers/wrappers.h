// Flowables that own one child (never null) and change a few of its answers: the metadata
// wrapper, the expanded-width wrapper of spanning items, and the clear, float
// and CSS-pixel-height wrappers. Every flowable a wrapper hands back from a
// split or copy is wrapped again with the same settings.
//
// Each passes on to its child the operations of its set (the others answer
// as Flowable's defaults do, in terms of the wrapper's own operations) and
// overrides what it changes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/boxed_optional.h"
#include "layout/core/forwarding_flowable.h"

namespace miraloten::layout {

using SharedMetaEntries = std::shared_ptr<const std::vector<MetaEntry>>;

// The type name of the flowable under any metadata wrappers.
std::string_view innermost_type_name(const Flowable& flowable);

// What each wrapper passes on to its child.
namespace wrapper_ops {
using enum FlowableOp;
// All but five, answered as Flowable's defaults do: no trailing break
// space, no grid replacements, a detached copy of the wrapper itself and a
// column draw through its own scoped draw.
inline constexpr OpSet kMeta =
    OpSet::all_but({TrailingBreakSpace, CloneForDefiniteGridHeight, CloneForAutoGridRows, CloneDetached, DrawInColumn});
inline constexpr OpSet kExpandedWidth = OpSet::only(
    {HasAutoHeight, IsOutOfFlow, UsesContainingBlock, ContainsOutOfFlow, IsCaption, IsPositioned, ZIndex, BreakHints,
     MetaEntries});
inline constexpr OpSet kClear = OpSet::only(
    {Draw, PositionedRect, DrawStretched, HasAutoHeight, Margins, HorizontalExtras, ClampWidth, ClampHeight,
     WrapResolved, WrapWithBasis, DrawResolved, DrawWithBasis, DrawAsItem, IntrinsicWidth, MinContentWidth,
     MaxContentWidth, OuterMinContentWidth, OuterMaxContentWidth, ContentHeight, SpecifiedHeight, FirstBaseline,
     LastBaseline, IsOutOfFlow, ContainsOutOfFlow, AbsoluteSize, IsPositioned, FloatPlacement, ZIndex, BreakHints,
     HeightKeyword, IsFixedPosition, MetaEntries});
inline constexpr OpSet kFloat = OpSet::only({IntrinsicWidth, IsCaption, BreakHints, MetaEntries});
inline constexpr OpSet kCssPixelHeight = OpSet::only(
    {TextContent, Footnotes, HasAutoHeight, Margins, VerticalMargins, HorizontalExtras, ClampWidth, ClampHeight,
     IntrinsicWidth, MinContentWidth, MaxContentWidth, OuterMinContentWidth, OuterMaxContentWidth, ContentHeight,
     SpecifiedHeight, FirstBaseline, LastBaseline, FirstLineAscent, XHeight, FontAscentDescent, LineHeight,
     ContentExtent, IsOutOfFlow, UsesContainingBlock, SingleLineLeading, ContainsReplaced, IsReplaced, IsIndivisible,
     OverflowsFixedHeight, ContentMinWidth, AbsoluteSize, IsPositioned, FloatPlacement, ClearSide, ZIndex, BreakHints,
     HeightKeyword, IsFixedPosition, MetaEntries});
}  // namespace wrapper_ops

extern template class ForwardingFlowable<FlowableBox, wrapper_ops::kMeta>;
extern template class ForwardingFlowable<FlowableBox, wrapper_ops::kExpandedWidth>;
extern template class ForwardingFlowable<FlowableBox, wrapper_ops::kClear>;
extern template class ForwardingFlowable<FlowableBox, wrapper_ops::kFloat>;
extern template class ForwardingFlowable<FlowableBox, wrapper_ops::kCssPixelHeight>;

// Attaches metadata to its child: layout sees through it, its drawing is
// bracketed by scope markers with the entries recorded as Meta commands and
// the owner's box marked, a child of zero height keeps 0.01 pt so that the
// owner does not vanish, and its entries merge into the child's.
class MetaFlowable final : public ForwardingFlowable<FlowableBox, wrapper_ops::kMeta> {
 public:
  SharedMetaEntries entries;  // shared by every wrapper derived from this one
  // Text read before and after the child's: almost every wrapper has none,
  // so the two are kept out of line (every element's items get a wrapper).
  struct Affixes {
    std::string before, after;
  };
  core::BoxedOptional<Affixes> affixes;
  const std::string& text_before() const { return affixes ? affixes->before : no_text(); }
  const std::string& text_after() const { return affixes ? affixes->after : no_text(); }

  MetaFlowable() = default;
  MetaFlowable(FlowableBox c, SharedMetaEntries e, std::string before = {}, std::string after = {})
      : ForwardingFlowable(std::move(c)), entries(std::move(e)) {
    if (!before.empty() || !after.empty()) affixes = Affixes{std::move(before), std::move(after)};
  }

  FlowableBox clone_box() const override;
  std::string_view type_name() const override { return "miraloten::flowable::MetaFlowable"; }
  Size wrap(Pt w, Pt h) const override;
  Size wrap_resolved(Pt w, Pt h) const override;
  Size wrap_with_basis(Pt w, Pt basis, Pt h) const override;
  std::optional<Size> wrap_within(Pt w, Pt h, Pt limit) const override;
  void draw(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  void draw_stretched(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  void draw_resolved(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, bool stretch) const override;
  void draw_with_basis(Canvas& canvas, Pt x, Pt y, Pt width, Pt basis, Pt height, bool stretch) const override;
  void draw_as_item(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  void draw_inline(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, Pt origin) const override;
  std::optional<std::string> text_content() const override;
  FlowableBox with_text(std::string_view text) const override;
  std::vector<MetaEntry> meta_entries() const override;
  SplitPair split(Pt w, Pt h) const override;
  SplitPair split_forced(Pt w, Pt h, ForcedPiece& piece) const override;
  SplitPair split_before_footnote_line(Pt w, Pt h) const override;
  SplitPair split_spanning(Pt w, Pt h) const override;
  TrySplitResult try_split(Pt w, Pt h) const override;
  TakenBoxes take_bottom_anchored() const override;
  TakenBoxes extract_positioned() const override;
  FlowableBox with_box_size(Pt w, Pt h) const override;
  FlowableBox clone_dyn(Pt amount) const override;
  FlowableBox as_formatting_root() const override;
  FlowableBox as_line_box_content() const override;
  FlowableBox as_line_box_end() const override;
  FlowableBox with_line_adjust() const override;
  FlowableBox with_extra_indent(Pt amount) const override;
  FlowableBox with_width_reset() const override;
  FlowableBox with_horizontal_pixel_snap() const override;
  FlowableBox with_vertical_pixel_snap() const override;
  FlowableBox with_stretch() const override;
  FlowableBox with_bidi_levels(std::span<const uint8_t> levels) const override;
  FlowableBox aligned_copy() const override;
  FlowableBox with_rounded_baselines() const override;
  FlowableBox without_top_overflow() const override;
  FlowableBox with_css_px_shift() const override;
  FlowableBox with_baseline_offset(Pt offset) const override;
  FlowableBox without_baseline_offset() const override;

 private:
  static const std::string& no_text() {
    static const std::string empty;
    return empty;
  }
  FlowableBox rewrap(FlowableBox inner) const;
  SplitPair rewrap(SplitPair pair) const;
  TakenBoxes rewrap(TakenBoxes taken) const;
  Size keep_visible(Size s) const;
  // Scope markers and entries around `paint`; the owner box is measured
  // (by `measure`) only when an owner source id asks for it.
  template <class Paint, class Measure>
  void draw_scoped(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, Paint paint, Measure measure) const;
};

// Lays out a child spanning several tracks against the width of one track:
// widths go to the child multiplied and widened by the gaps, finite heights
// grow by `extra_height`, and widths that come back are narrowed again.
class ExpandedWidthFlowable final : public ForwardingFlowable<FlowableBox, wrapper_ops::kExpandedWidth> {
 public:
  Pt extra_width;
  Pt extra_height;
  uint64_t column_span = 1;
  uint64_t row_span = 1;
  int32_t width_multiplier = 1;

  // The conversions of widths and heights between the track and the child.
  Pt widen(Pt w) const;
  Pt grow(Pt h) const;
  Pt narrow(Pt r) const;

  FlowableBox clone_box() const override { return std::make_unique<ExpandedWidthFlowable>(*this); }
  std::string_view type_name() const override { return "miraloten::flowable::ExpandedWidthFlowable"; }
  Size wrap(Pt w, Pt h) const override;
  SplitPair split(Pt w, Pt h) const override;
  void draw(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  void draw_stretched(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  std::optional<MarginSet> margins(Pt basis_width) const override;
  Pt horizontal_extras(Pt basis_width) const override;
  Pt clamp_width(Pt width, Pt basis_width) const override;
  Pt clamp_height(Pt height, Pt basis_width, Pt basis_height) const override;
  Size wrap_resolved(Pt w, Pt h) const override;
  Size wrap_with_basis(Pt w, Pt basis, Pt h) const override;
  void draw_resolved(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, bool stretch) const override;
  void draw_with_basis(Canvas& canvas, Pt x, Pt y, Pt width, Pt basis, Pt height, bool stretch) const override;
  void draw_as_item(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  std::optional<Pt> intrinsic_width() const override;
  std::optional<Pt> min_content_width(Pt w) const override;
  std::optional<Pt> max_content_width(Pt w) const override;
  std::optional<Pt> outer_min_content_width(Pt w) const override;
  std::optional<Pt> outer_max_content_width(Pt w) const override;
  std::optional<Pt> first_baseline(Pt w) const override;
  std::optional<Pt> last_baseline(Pt w) const override;
  std::optional<std::pair<Pt, Pt>> content_extent(Pt w) const override;
  std::optional<Size> absolute_size(Pt cw, Pt ch) const override;
  uint64_t grid_row_span() const override { return row_span; }
  uint64_t grid_column_span() const override { return column_span; }
  std::optional<Pt> spanning_max_content_width(Pt w, Pt basis) const override;
  SplitPair split_spanning(Pt w, Pt h) const override;
  FlowableBox clone_dyn(Pt amount) const override;
  TrySplitResult try_split(Pt w, Pt h) const override;

 private:
  FlowableBox rewrap(FlowableBox inner, bool one_row = false) const;
};

// Carries the clear value of a box that must start below earlier floats.
class ClearFlowable final : public ForwardingFlowable<FlowableBox, wrapper_ops::kClear> {
 public:
  uint8_t clear = 0;

  ClearFlowable() = default;
  ClearFlowable(FlowableBox c, uint8_t side) : ForwardingFlowable(std::move(c)), clear(side) {}

  FlowableBox clone_box() const override { return std::make_unique<ClearFlowable>(*this); }
  std::string_view type_name() const override { return "miraloten::flowable::ClearFlowable"; }
  SplitPair split(Pt w, Pt h) const override;
  SplitPair split_forced(Pt w, Pt h, ForcedPiece& piece) const override;
  std::optional<uint8_t> clear_side() const override { return clear; }
};

// Takes its child out of the flow (it wraps to nothing) and draws it at the
// left or right edge of the room it is given.
class FloatFlowable final : public ForwardingFlowable<FlowableBox, wrapper_ops::kFloat> {
 public:
  FloatSide side = FloatSide::Left;

  FloatFlowable() = default;
  FloatFlowable(FlowableBox c, FloatSide s) : ForwardingFlowable(std::move(c)), side(s) {}

  FlowableBox clone_box() const override { return std::make_unique<FloatFlowable>(*this); }
  std::string_view type_name() const override { return "miraloten::flowable::FloatFlowable"; }
  Size wrap(Pt, Pt) const override { return {}; }
  // A float taller than the room is cut through its content: both parts
  // float on the same side.
  SplitPair split(Pt available_width, Pt available_height) const override;
  void draw(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  void draw_stretched(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  Size wrap_resolved(Pt, Pt) const override { return {}; }
  Size wrap_with_basis(Pt, Pt, Pt) const override { return {}; }
  void draw_resolved(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, bool stretch) const override;
  void draw_with_basis(Canvas& canvas, Pt x, Pt y, Pt width, Pt basis, Pt height, bool stretch) const override;
  void draw_as_item(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  void draw_inline(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, Pt origin) const override;
  // The child's intrinsic width stands for both content widths.
  std::optional<Pt> min_content_width(Pt w) const override;
  std::optional<Pt> max_content_width(Pt w) const override;
  bool is_out_of_flow() const override { return true; }
  bool contains_out_of_flow() const override { return true; }
  std::optional<FloatPlacement> float_placement(Pt w, Pt h) const override;

 private:
  Pt fit_width(Pt width) const;
  void place(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const;
};

// Rounds the child's measured height to whole CSS pixels (0.75 pt).
class CssPixelHeightFlowable final : public ForwardingFlowable<FlowableBox, wrapper_ops::kCssPixelHeight> {
 public:
  // On the first part of a split: the height it was cut for. Its rounded
  // height never exceeds that room (it rounds down instead), or the part
  // the split made to fit would no longer fit.
  std::optional<Pt> split_room;

  CssPixelHeightFlowable() = default;
  explicit CssPixelHeightFlowable(FlowableBox c) : ForwardingFlowable(std::move(c)) {}

  FlowableBox clone_box() const override { return std::make_unique<CssPixelHeightFlowable>(*this); }
  std::string_view type_name() const override { return "miraloten::flowable::CssPixelHeightFlowable"; }
  Size wrap(Pt w, Pt h) const override;
  bool stacks_forward(Pt w) const override;
  Size wrap_resolved(Pt w, Pt h) const override;
  Size wrap_with_basis(Pt w, Pt basis, Pt h) const override;
  SplitPair split(Pt w, Pt h) const override;
  SplitPair split_forced(Pt w, Pt h, ForcedPiece& piece) const override;
  SplitPair split_before_footnote_line(Pt w, Pt h) const override;
  // Drawn at a height of at least zero; inline, drawn as a block.
  void draw(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  void draw_stretched(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  void draw_resolved(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, bool stretch) const override;
  void draw_with_basis(Canvas& canvas, Pt x, Pt y, Pt width, Pt basis, Pt height, bool stretch) const override;
  void draw_as_item(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  void draw_inline(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, Pt origin) const override;
  FlowableBox with_text(std::string_view text) const override;
  FlowableBox as_line_box_content() const override;
  FlowableBox as_line_box_end() const override;
  FlowableBox with_line_adjust() const override;
  // Whether the child itself is out of flow.
  bool contains_out_of_flow() const override;

 private:
  FlowableBox rewrap(FlowableBox inner) const;
  SplitPair rewrap(SplitPair parts) const;
  Pt snapped_height(Pt child_height) const;
};

// A height snapped to whole CSS pixels: integer milli-points, then the
// nearest multiple of 750, halves away from zero.
Pt snap_to_css_pixels(Pt height);

}  // namespace miraloten::layout
