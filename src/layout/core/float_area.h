// A float with the flow content beside it: the float sits at the left or
// right edge of the area it is placed in, and the content that follows it in
// the flow is laid out in the narrowed band beside it, one piece under the
// other, until the band is filled. The pagination loop builds one when it
// meets a float in the page flow; the rest of the content goes on below at
// the full width.
#pragma once

#include <deque>
#include <vector>

#include "layout/core/flowable.h"

namespace miraloten::layout {

class FloatAreaFlowable final : public Flowable {
 public:
  // A float (it answers float_placement) and its outer size.
  struct Placed {
    FlowableBox flowable;
    FloatSide side = FloatSide::Left;
    Pt width, height;
  };
  // Floats that stand side by side at the top: left ones from the left edge
  // inwards, right ones from the right edge inwards.
  std::vector<Placed> floats;
  std::vector<FlowableBox> beside;  // in-flow pieces drawn in the narrowed band
  std::vector<Pt> gaps;             // space above each piece (a clear below the floats of one side)

  FloatAreaFlowable() = default;
  FloatAreaFlowable(const FloatAreaFlowable& o);
  FlowableBox clone_box() const override { return std::make_unique<FloatAreaFlowable>(*this); }
  Size wrap(Pt available_width, Pt available_height) const override;
  // Only floats taller than an empty frame (the last resort) cut the area:
  // through the floats and the content beside them at the same height.
  SplitPair split(Pt available_width, Pt available_height) const override;
  void draw(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  std::vector<FootnoteRequest> footnotes() const override;
  BreakHints break_hints() const override;
  std::string_view type_name() const override { return "miraloten::flowable::FloatAreaFlowable"; }

  Pt side_width(FloatSide side) const;
  Pt side_height(FloatSide side) const;
  Pt floats_height() const;
};

// Takes the float `floated`, the floats that follow it at once while they fit
// beside it, and, from the front of `queue`, the flow content that goes
// beside them at the width `width`: whole pieces while they end beside the
// floats, then the part of the next piece whose lines start beside them (the
// piece's rest goes back to the front of the queue). Content stops at another
// float, at a piece that clears the floats of both sides or of the taller
// side, at a forced break and at a piece too wide for the band; a piece that
// clears only the shorter side starts beside the taller one, below the other.
FlowableBox make_float_area(FlowableBox floated, const FloatPlacement& placement, std::deque<FlowableBox>& queue,
                            Pt width);

}  // namespace miraloten::layout
