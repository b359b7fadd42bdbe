// Flowables that own one child (never null) and change a few of its answers: the metadata
// wrapper, the expanded-width wrapper of spanning items, and the clear, float
// and CSS-pixel-height wrappers. Every flowable a wrapper hands back from a
// split or copy is wrapped again with the same settings.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "layout/core/flowable.h"

namespace miraloten::layout {

using SharedMetaEntries = std::shared_ptr<const std::vector<MetaEntry>>;

// The type name of the flowable under any metadata wrappers.
std::string_view innermost_type_name(const Flowable& flowable);

// Attaches metadata to its child: layout sees through it, its drawing is
// bracketed by scope markers with the entries recorded as Meta commands and
// the owner's box marked, a child of zero height keeps 0.01 pt so that the
// owner does not vanish, and its entries merge into the child's.
class MetaFlowable final : public Flowable {
 public:
  FlowableBox child;
  SharedMetaEntries entries;  // shared by every wrapper derived from this one
  std::string text_before;
  std::string text_after;

  MetaFlowable() = default;
  MetaFlowable(FlowableBox c, SharedMetaEntries e, std::string before = {}, std::string after = {})
      : child(std::move(c)), entries(std::move(e)), text_before(std::move(before)), text_after(std::move(after)) {}
  MetaFlowable(const MetaFlowable& o);

  FlowableBox clone_box() const override;
  Size wrap(Pt w, Pt h) const override;
  SplitPair split(Pt w, Pt h) const override;
  SplitPair split_forced(Pt w, Pt h, ForcedPiece& piece) const override;
  void draw(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  std::optional<std::string> text_content() const override;
  FlowableBox with_text(std::string_view text) const override;
  Rect positioned_rect(Pt x, Pt y, Pt cw, Pt ch, Pt w, Pt h) const override;
  std::vector<FootnoteRequest> footnotes() const override;
  SplitPair split_before_footnote_line(Pt w, Pt h) const override;
  FlowableBox with_box_size(Pt w, Pt h) const override;
  void draw_stretched(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  bool has_auto_height() const override;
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
  bool is_leader() const override;
  void draw_inline(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, Pt origin) const override;
  bool is_collapsible_space() const override;
  std::optional<Pt> min_content_width(Pt w) const override;
  std::optional<Pt> max_content_width(Pt w) const override;
  std::optional<Pt> outer_min_content_width(Pt w) const override;
  std::optional<Pt> outer_max_content_width(Pt w) const override;
  Pt content_height(Pt w, Pt basis) const override;
  std::optional<Pt> specified_height(Pt w, Pt basis) const override;
  std::optional<Pt> first_baseline(Pt w) const override;
  std::optional<Pt> last_baseline(Pt w) const override;
  bool spans_multiple_lines(Pt w) const override;
  std::optional<Pt> first_line_ascent(Pt w) const override;
  std::optional<Pt> x_height() const override;
  std::optional<std::pair<Pt, Pt>> font_ascent_descent() const override;
  std::optional<Pt> line_height() const override;
  std::optional<std::pair<Pt, Pt>> content_extent(Pt w) const override;
  std::optional<Pt> line_break_height() const override;
  bool is_out_of_flow() const override;
  bool uses_containing_block() const override;
  bool contains_out_of_flow() const override;
  bool is_bottom_anchored() const override;
  TakenBoxes take_bottom_anchored() const override;
  std::optional<Pt> single_line_leading(Pt w) const override;
  bool contains_replaced() const override;
  bool is_replaced() const override;
  bool is_indivisible() const override;
  bool overflows_fixed_height(Pt w, Pt h) const override;
  bool is_caption() const override;
  std::optional<Pt> content_min_width(Pt w) const override;
  std::optional<Size> absolute_size(Pt cw, Pt ch) const override;
  bool is_positioned() const override;
  std::optional<FloatPlacement> float_placement(Pt w, Pt h) const override;
  std::optional<uint8_t> clear_side() const override;
  int32_t z_index() const override;
  BreakHints break_hints() const override;
  bool starts_figure_group() const override;
  bool suppresses_column_balance() const override;
  std::optional<HeightKeyword> height_keyword() const override;
  bool is_self_arranging() const override;
  bool has_column_count() const override;
  std::optional<Pt> definite_height(Pt w, Pt h) const override;
  uint64_t grid_row_span() const override;
  uint64_t grid_column_span() const override;
  std::optional<Pt> spanning_max_content_width(Pt w, Pt basis) const override;
  SplitPair split_spanning(Pt w, Pt h) const override;
  FlowableBox clone_dyn(Pt amount) const override;
  TrySplitResult try_split(Pt w, Pt h) const override;
  bool is_spacer() const override;
  FlowableBox as_formatting_root() const override;
  FlowableBox as_line_box_content() const override;
  FlowableBox as_line_box_end() const override;
  FlowableBox with_line_adjust() const override;
  FlowableBox with_extra_indent(Pt amount) const override;
  bool needs_width_reset() const override;
  FlowableBox with_width_reset() const override;
  FlowableBox with_horizontal_pixel_snap() const override;
  FlowableBox with_vertical_pixel_snap() const override;
  FlowableBox with_stretch() const override;
  bool is_fixed_position() const override;
  std::string_view type_name() const override { return "miraloten::flowable::MetaFlowable"; }
  std::vector<MetaEntry> meta_entries() const override;
  bool is_running_element() const override;

  FlowableBox with_bidi_levels(std::span<const uint8_t> levels) const override;
  std::optional<Pt> outer_min_height(Pt w, Pt h) const override;
  std::optional<Pt> outer_max_height(Pt w, Pt h) const override;
  bool rounds_own_baselines(Pt w) const override;
  std::optional<Pt> inline_baseline(Pt w) const override;
  std::optional<Pt> baseline_offset(Pt w, Pt h) const override;
  std::optional<Pt> inline_spacing() const override;
  std::optional<std::pair<Pt, Pt>> vertical_margins(Pt w) const override;
  TakenBoxes extract_positioned() const override;
  bool in_every_fragment() const override;
  bool in_last_fragment() const override;
  bool is_stacked() const override;
  bool splits_at_fixed_height(Pt w, Pt h) const override;
  bool keeps_top_padding() const override;
  bool spans_all_columns() const override;
  bool uses_parent_available_height() const override;
  bool uses_parent_content_height() const override;
  bool wants_baseline_offset() const override;
  FlowableBox aligned_copy() const override;
  FlowableBox with_rounded_baselines() const override;
  FlowableBox without_top_overflow() const override;
  FlowableBox with_css_px_shift() const override;
  FlowableBox with_baseline_offset(Pt offset) const override;
  FlowableBox without_baseline_offset() const override;

 private:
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
class ExpandedWidthFlowable final : public Flowable {
 public:
  FlowableBox child;
  Pt extra_width;
  Pt extra_height;
  uint64_t column_span = 1;
  uint64_t row_span = 1;
  int32_t width_multiplier = 1;

  ExpandedWidthFlowable() = default;
  ExpandedWidthFlowable(const ExpandedWidthFlowable& o);

  // The conversions of widths and heights between the track and the child.
  Pt widen(Pt w) const;
  Pt grow(Pt h) const;
  Pt narrow(Pt r) const;

  FlowableBox clone_box() const override { return std::make_unique<ExpandedWidthFlowable>(*this); }
  Size wrap(Pt w, Pt h) const override;
  SplitPair split(Pt w, Pt h) const override;
  void draw(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  void draw_stretched(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  bool has_auto_height() const override;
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
  bool is_out_of_flow() const override;
  bool uses_containing_block() const override;
  bool contains_out_of_flow() const override;
  bool is_caption() const override;
  std::optional<Size> absolute_size(Pt cw, Pt ch) const override;
  bool is_positioned() const override;
  int32_t z_index() const override;
  BreakHints break_hints() const override;
  uint64_t grid_row_span() const override { return row_span; }
  uint64_t grid_column_span() const override { return column_span; }
  std::optional<Pt> spanning_max_content_width(Pt w, Pt basis) const override;
  SplitPair split_spanning(Pt w, Pt h) const override;
  FlowableBox clone_dyn(Pt amount) const override;
  TrySplitResult try_split(Pt w, Pt h) const override;
  std::string_view type_name() const override { return "miraloten::flowable::ExpandedWidthFlowable"; }
  std::vector<MetaEntry> meta_entries() const override;

 private:
  FlowableBox rewrap(FlowableBox inner, bool one_row = false) const;
};

// Carries the clear value of a box that must start below earlier floats.
class ClearFlowable final : public Flowable {
 public:
  FlowableBox child;
  uint8_t clear = 0;

  ClearFlowable() = default;
  ClearFlowable(FlowableBox c, uint8_t side) : child(std::move(c)), clear(side) {}
  ClearFlowable(const ClearFlowable& o);

  FlowableBox clone_box() const override { return std::make_unique<ClearFlowable>(*this); }
  Size wrap(Pt w, Pt h) const override;
  SplitPair split(Pt w, Pt h) const override;
  SplitPair split_forced(Pt w, Pt h, ForcedPiece& piece) const override;
  void draw(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  Rect positioned_rect(Pt x, Pt y, Pt cw, Pt ch, Pt w, Pt h) const override;
  void draw_stretched(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  bool has_auto_height() const override;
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
  Pt content_height(Pt w, Pt basis) const override;
  std::optional<Pt> specified_height(Pt w, Pt basis) const override;
  std::optional<Pt> first_baseline(Pt w) const override;
  std::optional<Pt> last_baseline(Pt w) const override;
  bool is_out_of_flow() const override;
  bool contains_out_of_flow() const override;
  std::optional<Size> absolute_size(Pt cw, Pt ch) const override;
  bool is_positioned() const override;
  std::optional<FloatPlacement> float_placement(Pt w, Pt h) const override;
  std::optional<uint8_t> clear_side() const override { return clear; }
  int32_t z_index() const override;
  BreakHints break_hints() const override;
  std::optional<HeightKeyword> height_keyword() const override;
  bool is_fixed_position() const override;
  std::string_view type_name() const override { return "miraloten::flowable::ClearFlowable"; }
  std::vector<MetaEntry> meta_entries() const override;
};

// Takes its child out of the flow (it wraps to nothing) and draws it at the
// left or right edge of the room it is given.
class FloatFlowable final : public Flowable {
 public:
  FlowableBox child;
  FloatSide side = FloatSide::Left;

  FloatFlowable() = default;
  FloatFlowable(FlowableBox c, FloatSide s) : child(std::move(c)), side(s) {}
  FloatFlowable(const FloatFlowable& o);

  FlowableBox clone_box() const override { return std::make_unique<FloatFlowable>(*this); }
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
  std::optional<Pt> intrinsic_width() const override;
  std::optional<Pt> min_content_width(Pt w) const override;
  std::optional<Pt> max_content_width(Pt w) const override;
  bool is_out_of_flow() const override { return true; }
  bool contains_out_of_flow() const override { return true; }
  bool is_caption() const override;
  std::optional<FloatPlacement> float_placement(Pt w, Pt h) const override;
  BreakHints break_hints() const override;
  std::string_view type_name() const override { return "miraloten::flowable::FloatFlowable"; }
  std::vector<MetaEntry> meta_entries() const override;

 private:
  Pt fit_width(Pt width) const;
  void place(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const;
};

// Rounds the child's measured height to whole CSS pixels (0.75 pt).
class CssPixelHeightFlowable final : public Flowable {
 public:
  FlowableBox child;
  // On the first part of a split: the height it was cut for. Its rounded
  // height never exceeds that room (it rounds down instead), or the part
  // the split made to fit would no longer fit.
  std::optional<Pt> split_room;

  CssPixelHeightFlowable() = default;
  explicit CssPixelHeightFlowable(FlowableBox c) : child(std::move(c)) {}
  CssPixelHeightFlowable(const CssPixelHeightFlowable& o);

  FlowableBox clone_box() const override { return std::make_unique<CssPixelHeightFlowable>(*this); }
  Size wrap(Pt w, Pt h) const override;
  SplitPair split(Pt w, Pt h) const override;
  SplitPair split_forced(Pt w, Pt h, ForcedPiece& piece) const override;
  void draw(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  std::optional<std::string> text_content() const override;
  // The footnotes called inside, which would be lost without them.
  std::vector<FootnoteRequest> footnotes() const override;
  SplitPair split_before_footnote_line(Pt w, Pt h) const override;
  FlowableBox with_text(std::string_view text) const override;
  void draw_stretched(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  bool has_auto_height() const override;
  std::optional<MarginSet> margins(Pt basis_width) const override;
  std::optional<std::pair<Pt, Pt>> vertical_margins(Pt w) const override;
  Pt horizontal_extras(Pt basis_width) const override;
  Pt clamp_width(Pt width, Pt basis_width) const override;
  Pt clamp_height(Pt height, Pt basis_width, Pt basis_height) const override;
  Size wrap_resolved(Pt w, Pt h) const override;
  Size wrap_with_basis(Pt w, Pt basis, Pt h) const override;
  void draw_resolved(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, bool stretch) const override;
  void draw_with_basis(Canvas& canvas, Pt x, Pt y, Pt width, Pt basis, Pt height, bool stretch) const override;
  void draw_as_item(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  std::optional<Pt> intrinsic_width() const override;
  void draw_inline(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, Pt origin) const override;
  std::optional<Pt> min_content_width(Pt w) const override;
  std::optional<Pt> max_content_width(Pt w) const override;
  std::optional<Pt> outer_min_content_width(Pt w) const override;
  std::optional<Pt> outer_max_content_width(Pt w) const override;
  Pt content_height(Pt w, Pt basis) const override;
  std::optional<Pt> specified_height(Pt w, Pt basis) const override;
  std::optional<Pt> first_baseline(Pt w) const override;
  std::optional<Pt> last_baseline(Pt w) const override;
  std::optional<Pt> first_line_ascent(Pt w) const override;
  std::optional<Pt> x_height() const override;
  std::optional<std::pair<Pt, Pt>> font_ascent_descent() const override;
  std::optional<Pt> line_height() const override;
  std::optional<std::pair<Pt, Pt>> content_extent(Pt w) const override;
  bool is_out_of_flow() const override;
  bool uses_containing_block() const override;
  bool contains_out_of_flow() const override;
  std::optional<Pt> single_line_leading(Pt w) const override;
  bool contains_replaced() const override;
  bool is_replaced() const override;
  bool is_indivisible() const override;
  bool overflows_fixed_height(Pt w, Pt h) const override;
  std::optional<Pt> content_min_width(Pt w) const override;
  std::optional<Size> absolute_size(Pt cw, Pt ch) const override;
  bool is_positioned() const override;
  std::optional<FloatPlacement> float_placement(Pt w, Pt h) const override;
  std::optional<uint8_t> clear_side() const override;
  int32_t z_index() const override;
  BreakHints break_hints() const override;
  std::optional<HeightKeyword> height_keyword() const override;
  FlowableBox as_line_box_content() const override;
  FlowableBox as_line_box_end() const override;
  FlowableBox with_line_adjust() const override;
  bool is_fixed_position() const override;
  std::string_view type_name() const override { return "miraloten::flowable::CssPixelHeightFlowable"; }
  std::vector<MetaEntry> meta_entries() const override;

 private:
  FlowableBox rewrap(FlowableBox inner) const;
  SplitPair rewrap(SplitPair parts) const;
  Pt snapped_height(Pt child_height) const;
};

// A height snapped to whole CSS pixels: integer milli-points, then the
// nearest multiple of 750, halves away from zero.
Pt snap_to_css_pixels(Pt height);

}  // namespace miraloten::layout
