// `CssLineBoxFlowable`: a flowable placed as a CSS line box. When drawn it
// moves its content so that the last baseline lands on the CSS pixel grid
// (rounded, or floored), optionally after the content's top overflow; every
// other operation answers for the content, and the operations that make new
// flowables wrap them again with the same settings.
#pragma once

#include "layout/core/flowable.h"

namespace miraloten::layout {

// How far a line box moves its content drawn at `y` whose last baseline lies
// `last_baseline` below it: onto the CSS pixel grid (the nearest line with
// `round`, else the one at or above), after the top overflow that the inline
// baseline shows unless `skip_top_overflow`.
Pt css_line_box_shift(Pt y, Pt last_baseline, std::optional<Pt> inline_baseline, bool round, bool skip_top_overflow);

class CssLineBoxFlowable final : public Flowable {
 public:
  FlowableBox inner;
  bool round = false;              // nearest 0.75 pt multiple, else the one at or below
  bool passthrough = false;        // draw unchanged
  bool skip_top_overflow = false;  // snap the baseline without the top overflow

  CssLineBoxFlowable() = default;
  CssLineBoxFlowable(FlowableBox inner, bool round, bool passthrough, bool skip_top_overflow);
  CssLineBoxFlowable(const CssLineBoxFlowable& o);

  // The aligned draw.
  void draw(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  void draw_stretched(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  void draw_resolved(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, bool stretch) const override;
  void draw_with_basis(Canvas& canvas, Pt x, Pt y, Pt width, Pt basis, Pt height, bool stretch) const override;
  void draw_inline(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, Pt origin) const override;

  FlowableBox clone_box() const override { return std::make_unique<CssLineBoxFlowable>(*this); }
  Size wrap(Pt available_width, Pt available_height) const override;
  Size wrap_resolved(Pt available_width, Pt available_height) const override;
  Size wrap_with_basis(Pt available_width, Pt basis, Pt available_height) const override;
  SplitPair split(Pt available_width, Pt available_height) const override;
  SplitPair split_forced(Pt available_width, Pt available_height, ForcedPiece& piece) const override;
  TrySplitResult try_split(Pt available_width, Pt available_height) const override;
  SplitPair split_before_footnote_line(Pt available_width, Pt available_height) const override;
  FlowableBox with_bidi_levels(std::span<const uint8_t> levels) const override;
  TakenBoxes extract_positioned() const override;
  FlowableBox with_rounded_baselines() const override;
  FlowableBox without_top_overflow() const override;
  FlowableBox with_css_px_shift() const override;
  FlowableBox with_baseline_offset(Pt offset) const override;
  FlowableBox without_baseline_offset() const override;
  std::string_view type_name() const override { return "miraloten::flowable::CssLineBoxFlowable"; }

  // Answered by the content.
  std::optional<std::string> text_content() const override;
  std::vector<FootnoteRequest> footnotes() const override;
  std::optional<Pt> intrinsic_width() const override;
  std::optional<Pt> min_content_width(Pt available_width) const override;
  std::optional<Pt> max_content_width(Pt available_width) const override;
  std::optional<Pt> content_min_width(Pt available_width) const override;
  std::optional<Pt> outer_min_content_width(Pt available_width) const override;
  std::optional<Pt> outer_max_content_width(Pt available_width) const override;
  std::optional<Pt> first_baseline(Pt available_width) const override;
  std::optional<Pt> last_baseline(Pt available_width) const override;
  std::optional<Pt> inline_baseline(Pt available_width) const override;
  std::optional<Pt> first_line_ascent(Pt available_width) const override;
  std::optional<Pt> x_height() const override;
  std::optional<std::pair<Pt, Pt>> font_ascent_descent() const override;
  std::optional<Pt> line_height() const override;
  std::optional<Pt> inline_spacing() const override;
  std::optional<Pt> single_line_leading(Pt available_width) const override;
  bool uses_parent_content_height() const override;
  bool wants_baseline_offset() const override;
  BreakHints break_hints() const override;
  bool is_out_of_flow() const override;
  bool contains_out_of_flow() const override;
  bool is_positioned() const override;
  bool is_replaced() const override;
  bool contains_replaced() const override;
  bool is_collapsible_space() const override;
  bool is_leader() const override;
  bool is_indivisible() const override;
  bool splits_at_fixed_height(Pt available_width, Pt available_height) const override;
  int32_t z_index() const override;
  std::optional<MarginSet> margins(Pt basis_width) const override;
  Pt horizontal_extras(Pt basis_width) const override;
  Pt clamp_width(Pt width, Pt basis_width) const override;
  Pt clamp_height(Pt height, Pt basis_width, Pt basis_height) const override;
  Pt content_height(Pt available_width, Pt basis) const override;
  std::optional<Pt> specified_height(Pt available_width, Pt basis) const override;
  std::optional<Pt> definite_height(Pt available_width, Pt available_height) const override;
  std::optional<Pt> outer_min_height(Pt available_width, Pt available_height) const override;
  std::optional<Pt> outer_max_height(Pt available_width, Pt available_height) const override;
  bool spans_multiple_lines(Pt available_width) const override;
  bool uses_containing_block() const override;
  bool is_fixed_position() const override;
  std::optional<InlineMetrics> inline_metrics(Pt available_width, bool intrinsic) const override;

 private:
  void aligned_draw(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, std::optional<Pt> origin = std::nullopt) const;
  FlowableBox rewrap(FlowableBox content) const;
  SplitPair rewrap(SplitPair parts) const;
};

}  // namespace miraloten::layout
