// `SharedFlowable`: one place in a story of a flowable that several places
// share. Equal words of inline text (the same text in the same style) are
// one paragraph, laid out once per width, however often they occur; each
// occurrence answers every operation as that flowable does.
#pragma once

#include <memory>
#include <utility>

#include "layout/core/flowable.h"

namespace miraloten::layout {

class SharedFlowable final : public Flowable {
 public:
  std::shared_ptr<const Flowable> shared;  // never null

  explicit SharedFlowable(std::shared_ptr<const Flowable> f) : shared(std::move(f)) {}

  // A copy is another place of the same flowable.
  FlowableBox clone_box() const override { return std::make_unique<SharedFlowable>(shared); }
  std::string_view type_name() const override { return shared->type_name(); }

  Size wrap(Pt available_width, Pt available_height) const override;
  SplitPair split(Pt available_width, Pt available_height) const override;
  SplitPair split_forced(Pt available_width, Pt available_height, ForcedPiece& piece) const override;
  void draw(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  std::optional<std::string> text_content() const override;
  FlowableBox with_text(std::string_view text) const override;
  Rect positioned_rect(Pt x, Pt y, Pt containing_width, Pt containing_height, Pt width, Pt height) const override;
  std::vector<FootnoteRequest> footnotes() const override;
  SplitPair split_before_footnote_line(Pt available_width, Pt available_height) const override;
  FlowableBox with_box_size(Pt width, Pt height) const override;
  void draw_stretched(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  bool has_auto_height() const override;
  std::optional<MarginSet> margins(Pt basis_width) const override;
  Pt horizontal_extras(Pt basis_width) const override;
  Pt clamp_width(Pt width, Pt basis_width) const override;
  Pt clamp_height(Pt height, Pt basis_width, Pt basis_height) const override;
  Size wrap_resolved(Pt available_width, Pt available_height) const override;
  Size wrap_with_basis(Pt available_width, Pt basis, Pt available_height) const override;
  void draw_resolved(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, bool stretch) const override;
  void draw_with_basis(Canvas& canvas, Pt x, Pt y, Pt width, Pt basis, Pt height, bool stretch) const override;
  void draw_as_item(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  std::optional<Pt> intrinsic_width() const override;
  bool is_leader() const override;
  void draw_inline(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, Pt origin) const override;
  bool is_collapsible_space() const override;
  std::optional<Pt> min_content_width(Pt available_width) const override;
  std::optional<Pt> max_content_width(Pt available_width) const override;
  std::optional<Pt> outer_min_content_width(Pt available_width) const override;
  std::optional<Pt> outer_max_content_width(Pt available_width) const override;
  Pt content_height(Pt available_width, Pt basis) const override;
  std::optional<Pt> specified_height(Pt available_width, Pt basis) const override;
  std::optional<Pt> first_baseline(Pt available_width) const override;
  std::optional<Pt> last_baseline(Pt available_width) const override;
  bool spans_multiple_lines(Pt available_width) const override;
  std::optional<Pt> first_line_ascent(Pt available_width) const override;
  std::optional<Pt> x_height() const override;
  std::optional<std::pair<Pt, Pt>> font_ascent_descent() const override;
  std::optional<Pt> line_height() const override;
  std::optional<std::pair<Pt, Pt>> content_extent(Pt available_width) const override;
  std::optional<Pt> line_break_height() const override;
  bool is_out_of_flow() const override;
  bool uses_containing_block() const override;
  bool contains_out_of_flow() const override;
  bool is_bottom_anchored() const override;
  TakenBoxes take_bottom_anchored() const override;
  std::optional<Pt> single_line_leading(Pt available_width) const override;
  bool contains_replaced() const override;
  bool is_replaced() const override;
  bool is_indivisible() const override;
  bool overflows_fixed_height(Pt available_width, Pt available_height) const override;
  bool is_caption() const override;
  std::optional<Pt> content_min_width(Pt available_width) const override;
  std::optional<Size> absolute_size(Pt containing_width, Pt containing_height) const override;
  bool is_positioned() const override;
  std::optional<FloatPlacement> float_placement(Pt available_width, Pt available_height) const override;
  std::optional<uint8_t> clear_side() const override;
  int32_t z_index() const override;
  BreakHints break_hints() const override;
  bool starts_figure_group() const override;
  bool suppresses_column_balance() const override;
  std::optional<HeightKeyword> height_keyword() const override;
  bool is_self_arranging() const override;
  std::optional<std::pair<Pt, Pt>> trailing_break_space(Pt available_width) const override;
  bool has_column_count() const override;
  std::optional<Pt> definite_height(Pt available_width, Pt available_height) const override;
  uint64_t grid_row_span() const override;
  uint64_t grid_column_span() const override;
  std::optional<Pt> spanning_max_content_width(Pt available_width, Pt basis) const override;
  SplitPair split_spanning(Pt available_width, Pt available_height) const override;
  FlowableBox clone_dyn(Pt amount) const override;
  TrySplitResult try_split(Pt available_width, Pt available_height) const override;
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
  FlowableBox clone_for_definite_grid_height() const override;
  FlowableBox clone_for_auto_grid_rows() const override;
  FlowableBox clone_detached() const override;
  void draw_in_column(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  FlowableBox with_stretch() const override;
  bool is_fixed_position() const override;
  std::vector<MetaEntry> meta_entries() const override;
  bool is_running_element() const override;
  FlowableBox with_bidi_levels(std::span<const uint8_t> levels) const override;
  std::optional<Pt> outer_min_height(Pt available_width, Pt available_height) const override;
  std::optional<Pt> outer_max_height(Pt available_width, Pt available_height) const override;
  bool rounds_own_baselines(Pt available_width) const override;
  std::optional<Pt> inline_baseline(Pt available_width) const override;
  std::optional<Pt> baseline_offset(Pt available_width, Pt available_height) const override;
  std::optional<Pt> inline_spacing() const override;
  std::optional<std::pair<Pt, Pt>> vertical_margins(Pt available_width) const override;
  TakenBoxes extract_positioned() const override;
  bool in_every_fragment() const override;
  bool in_last_fragment() const override;
  bool is_stacked() const override;
  bool splits_at_fixed_height(Pt available_width, Pt available_height) const override;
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
};

}  // namespace miraloten::layout
