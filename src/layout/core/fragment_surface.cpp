#include "layout/core/fragment_surface.h"

#include "canvas/canvas.h"

namespace miraloten::layout {

CompiledFragmentSurfaceFlowable::CompiledFragmentSurfaceFlowable(BreakHints hints, FlowableBox inner, Pt width,
                                                                 Pt height, std::string key,
                                                                 std::shared_ptr<const std::string> role)
    : hints_(hints),
      inner_(std::move(inner)),
      key_(std::make_shared<const std::string>(std::move(key))),
      recording_(std::make_shared<FragmentSurfaceCell>()),
      width_(width),
      full_height_(height),
      visible_height_(height),
      offset_(),
      role_(std::move(role)) {}

CompiledFragmentSurfaceFlowable::CompiledFragmentSurfaceFlowable(const CompiledFragmentSurfaceFlowable& other)
    : Flowable(other),
      hints_(other.hints_),
      inner_(other.inner_ ? other.inner_->clone_box() : nullptr),
      key_(other.key_),
      recording_(other.recording_),
      width_(other.width_),
      full_height_(other.full_height_),
      visible_height_(other.visible_height_),
      offset_(other.offset_),
      role_(other.role_) {}

FlowableBox CompiledFragmentSurfaceFlowable::clone_box() const {
  return std::make_unique<CompiledFragmentSurfaceFlowable>(*this);
}

Size CompiledFragmentSurfaceFlowable::wrap(Pt, Pt) const { return Size{width_, visible_height_}; }

SplitPair CompiledFragmentSurfaceFlowable::split(Pt, Pt available_height) const {
  const int64_t h = available_height.to_milli();
  const int64_t visible = visible_height_.to_milli();
  if (h <= 0 || h >= visible) return std::nullopt;
  const int64_t rest = visible - h;
  if (rest <= 0) return std::nullopt;
  auto first = std::make_unique<CompiledFragmentSurfaceFlowable>(*this);
  first->visible_height_ = Pt::from_milli(h);
  first->hints_.break_before = BreakBetween::Auto;
  first->hints_.break_after = BreakBetween::Auto;
  auto second = std::make_unique<CompiledFragmentSurfaceFlowable>(*this);
  second->visible_height_ = Pt::from_milli(rest);
  second->offset_ = Pt::from_milli(offset_.to_milli() + h);
  second->hints_.break_before = BreakBetween::Auto;
  return FlowablePair{std::move(first), std::move(second)};
}

TrySplitResult CompiledFragmentSurfaceFlowable::try_split(Pt available_width, Pt available_height) const {
  TrySplitResult r;
  r.parts = split(available_width, available_height);
  return r;
}

void CompiledFragmentSurfaceFlowable::draw(Canvas& canvas, Pt x, Pt y, Pt, Pt) const {
  const Flowable* inner = inner_.get();
  const SurfaceCommands& commands =
      recording_->get(width_, full_height_, [inner](canvas::Canvas& c, Pt cx, Pt cy, Pt w, Pt h) {
        if (inner) inner->draw(c, cx, cy, w, h);
      });
  canvas.define_form(*key_, width_, full_height_,
                     commands ? *commands : std::vector<canvas::Command>{});
  if (role_) canvas.begin_tag(*role_, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false);
  canvas.save_state();
  canvas.clip_rect(x, y, width_, visible_height_);
  canvas.draw_form(x, y - offset_, width_, full_height_, *key_);
  canvas.restore_state();
  if (role_) canvas.end_tag();
}

}  // namespace miraloten::layout
