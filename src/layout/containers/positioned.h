// Positioned boxes. An absolutely positioned (or fixed) box takes no room
// in the flow and places its content against its containing block when it
// is drawn: the innermost entry of the canvas's containing-block stack, or
// the page. A relatively positioned box keeps its place in the flow and
// shifts its content by its offsets when drawn.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "css/values/lengths.h"
#include "layout/core/flowable.h"

namespace miraloten::layout {

// Reports an empty size to the flow and does its real layout in draw, where the containing block
// is known. A container that needs the size earlier asks absolute_size, and one that is being
// split uses the fragment methods to decide which piece carries the box.
class AbsolutePositionedFlowable final : public Flowable {
 public:
  BreakHints hints;
  css::LengthValue inset_left, inset_top, inset_right, inset_bottom;  // Auto: not set
  css::LengthValue width, height;
  // Owned by this box and cloned with it. It may be null: draw then does nothing, and an auto size
  // counts as 0.
  FlowableBox inner;
  // Optional, and drawn at the size and place worked out from inner, so it should have the same
  // measurements as inner.
  FlowableBox aligned_inner;  // drawn instead when the containing block's top is on the CSS pixel grid
  // Passed to every length resolution, for insets and sizes given relative to a font size.
  Pt font_size, root_font_size;
  int32_t z = 0;
  // Makes draw use the page instead of the containing-block stack, puts the box in every fragment,
  // and rules out both bottom anchoring and a static block position.
  bool fixed = false;
  // Only reported through uses_containing_block; the placement in draw does not depend on it.
  bool containing_block = false;
  // Has an effect only when bottom is set while top and height are auto, and the child reports a
  // positive baseline offset.
  bool baseline_adjust = false;
  bool taken = false;  // a copy handed out to the last fragment of its container
  bool grid_placed = false;

  // A child that wants a baseline offset is kept without it.
  AbsolutePositionedFlowable(FlowableBox child, css::LengthValue left, css::LengthValue top, css::LengthValue right,
                             css::LengthValue bottom, css::LengthValue width, css::LengthValue height, int32_t z_index,
                             Pt font_size, Pt root_font_size);
  // A deep copy: inner and aligned_inner are cloned, so the copy can be changed or drawn apart
  // from the original.
  AbsolutePositionedFlowable(const AbsolutePositionedFlowable& o);

  FlowableBox clone_box() const override { return std::make_unique<AbsolutePositionedFlowable>(*this); }
  // The empty size is what keeps the box from taking room among its siblings. It says nothing
  // about the drawn size.
  Size wrap(Pt, Pt) const override { return {}; }
  void draw(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  void draw_stretched(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  std::string_view type_name() const override { return "miraloten::flowable::AbsolutePositionedFlowable"; }

  BreakHints break_hints() const override { return hints; }
  int32_t z_index() const override { return z; }
  bool is_fixed_position() const override { return fixed; }
  bool uses_containing_block() const override { return containing_block; }
  bool is_out_of_flow() const override { return true; }
  bool contains_out_of_flow() const override { return true; }
  bool is_positioned() const override { return true; }
  bool is_stacked() const override { return true; }
  bool is_bottom_anchored() const override;
  TakenBoxes take_bottom_anchored() const override;
  // Bottom-anchored boxes leave a container that is split, for its last fragment.
  TakenBoxes extract_positioned() const override { return take_bottom_anchored(); }
  // Fixed boxes repeat in each fragment, and bottom-anchored ones wait for the last. The two
  // answers are never both true, because is_bottom_anchored excludes fixed boxes.
  bool in_every_fragment() const override { return fixed; }
  bool in_last_fragment() const override { return is_bottom_anchored(); }
  bool has_static_block_position() const override;
  // Never empty for this type, and neither side is negative. The insets play no part, so the
  // result can differ from the size draw uses when opposite insets span the block.
  std::optional<Size> absolute_size(Pt containing_width, Pt containing_height) const override;

 private:
  // The base must match the axis: the containing width for left, right and width, the containing
  // height for top, bottom and height. The result may be negative, so callers clamp where a size
  // is needed.
  Pt resolve(const css::LengthValue& v, Pt base) const {
    return css::resolve_length(v, base, font_size, root_font_size);
  }
};

// Wraps a child and lets it answer nearly all layout questions. The offsets enter only in the draw
// methods and positioned_rect, so siblings are laid out as if the child had not moved. Splitting
// and the rewriting methods wrap their results again through around, which keeps the offsets on
// each new piece.
class RelativePositionedFlowable final : public Flowable {
 public:
  BreakHints hints;
  css::LengthValue inset_left, inset_top, inset_right, inset_bottom;  // Auto: not set
  // Must be set before any layout or draw call, since the methods use it without a null check;
  // only copying allows for an empty one.
  FlowableBox inner;
  Pt font_size, root_font_size;
  int32_t z = 0;

  // Leaves inner empty. around starts from this and fills in the fields, the child included.
  RelativePositionedFlowable() = default;
  RelativePositionedFlowable(const RelativePositionedFlowable& o);

  // (dx, dy) against the containing size (negative sizes count as 0);
  // left wins over right and top over bottom.
  std::pair<Pt, Pt> resolve_offsets(Pt containing_width, Pt containing_height) const;

  FlowableBox clone_box() const override { return std::make_unique<RelativePositionedFlowable>(*this); }
  // The child's size without the offsets, so the room kept in the flow is that of the unshifted
  // box.
  Size wrap(Pt w, Pt h) const override { return inner->wrap(w, h); }
  SplitPair split(Pt w, Pt h) const override;
  SplitPair split_forced(Pt w, Pt h, ForcedPiece& piece) const override;
  void draw(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  std::string_view type_name() const override { return "miraloten::flowable::RelativePositionedFlowable"; }

  BreakHints break_hints() const override { return hints; }
  // Reported by the wrapper itself, not taken from the child, as are the break hints.
  int32_t z_index() const override { return z; }
  bool is_positioned() const override { return true; }
  bool is_stacked() const override { return true; }
  bool uses_parent_available_height() const override { return true; }
  Rect positioned_rect(Pt x, Pt y, Pt cw, Pt ch, Pt w, Pt h) const override;
  void draw_stretched(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  void draw_resolved(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, bool stretch) const override;
  void draw_with_basis(Canvas& canvas, Pt x, Pt y, Pt width, Pt basis, Pt height, bool stretch) const override;
  void draw_as_item(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  FlowableBox with_text(std::string_view text) const override;
  FlowableBox with_horizontal_pixel_snap() const override;
  FlowableBox with_vertical_pixel_snap() const override;

  // From here on the child's answers are passed through unchanged. Margins, baselines and content
  // widths therefore describe the unshifted box, and a parent measures the wrapper just as it
  // would measure the child.
  std::optional<std::string> text_content() const override { return inner->text_content(); }
  std::optional<MarginSet> margins(Pt b) const override { return inner->margins(b); }
  Pt horizontal_extras(Pt b) const override { return inner->horizontal_extras(b); }
  Pt clamp_width(Pt w, Pt b) const override { return inner->clamp_width(w, b); }
  Pt clamp_height(Pt h, Pt bw, Pt bh) const override { return inner->clamp_height(h, bw, bh); }
  Size wrap_resolved(Pt w, Pt h) const override { return inner->wrap_resolved(w, h); }
  Size wrap_with_basis(Pt w, Pt b, Pt h) const override { return inner->wrap_with_basis(w, b, h); }
  std::optional<Pt> intrinsic_width() const override { return inner->intrinsic_width(); }
  std::optional<Pt> min_content_width(Pt w) const override { return inner->min_content_width(w); }
  std::optional<Pt> max_content_width(Pt w) const override { return inner->max_content_width(w); }
  std::optional<Pt> outer_min_content_width(Pt w) const override { return inner->outer_min_content_width(w); }
  std::optional<Pt> outer_max_content_width(Pt w) const override { return inner->outer_max_content_width(w); }
  Pt content_height(Pt w, Pt b) const override { return inner->content_height(w, b); }
  std::optional<Pt> specified_height(Pt w, Pt b) const override { return inner->specified_height(w, b); }
  std::optional<Pt> first_baseline(Pt w) const override { return inner->first_baseline(w); }
  std::optional<Pt> last_baseline(Pt w) const override { return inner->last_baseline(w); }
  std::optional<Pt> line_height() const override { return inner->line_height(); }
  std::optional<std::pair<Pt, Pt>> content_extent(Pt w) const override { return inner->content_extent(w); }
  // Asked of the child too, so a wrapper around an out-of-flow box is itself out of flow, although
  // it always counts as positioned.
  bool is_out_of_flow() const override { return inner->is_out_of_flow(); }
  bool contains_out_of_flow() const override { return inner->contains_out_of_flow(); }
  bool contains_replaced() const override { return inner->contains_replaced(); }
  bool is_replaced() const override { return inner->is_replaced(); }
  bool is_indivisible() const override { return inner->is_indivisible(); }
  bool overflows_fixed_height(Pt w, Pt h) const override { return inner->overflows_fixed_height(w, h); }
  std::optional<Pt> content_min_width(Pt w) const override { return inner->content_min_width(w); }
  std::optional<Size> absolute_size(Pt cw, Pt ch) const override { return inner->absolute_size(cw, ch); }

 private:
  // Takes ownership of child, which must not be null; methods that may get null from the child
  // test for it first.
  std::unique_ptr<RelativePositionedFlowable> around(FlowableBox child) const;
};

}  // namespace miraloten::layout
