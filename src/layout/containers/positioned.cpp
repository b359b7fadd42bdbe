// Absolutely and relatively positioned boxes: placement against the
// containing block, the offsets of relative positioning and the interface
// answers of both types.
#include "layout/containers/positioned.h"

#include "layout/containers/container.h"

namespace miraloten::layout {

namespace {
// Only Auto counts as unset. An inset of 0 is set and pins that edge.
bool is_set(const css::LengthValue& v) { return v.kind() != LengthKind::Auto; }
}  // namespace

// ------------------------------------------------------------------ absolute

AbsolutePositionedFlowable::AbsolutePositionedFlowable(FlowableBox child, css::LengthValue left, css::LengthValue top,
                                                       css::LengthValue right, css::LengthValue bottom,
                                                       css::LengthValue w, css::LengthValue h, int32_t z_index,
                                                       Pt fs, Pt rfs)
    : inset_left(left),
      inset_top(top),
      inset_right(right),
      inset_bottom(bottom),
      width(w),
      height(h),
      inner(child && child->wants_baseline_offset() ? child->without_baseline_offset() : std::move(child)),
      font_size(fs),
      root_font_size(rfs),
      z(z_index) {}

// Written out because the box owns its children, which have to be cloned. A field added to the
// class must be added here too, or clone_box and take_bottom_anchored will lose its value.
AbsolutePositionedFlowable::AbsolutePositionedFlowable(const AbsolutePositionedFlowable& o)
    : Flowable(o),
      hints(o.hints),
      inset_left(o.inset_left),
      inset_top(o.inset_top),
      inset_right(o.inset_right),
      inset_bottom(o.inset_bottom),
      width(o.width),
      height(o.height),
      inner(o.inner ? o.inner->clone_box() : nullptr),
      aligned_inner(o.aligned_inner ? o.aligned_inner->clone_box() : nullptr),
      font_size(o.font_size),
      root_font_size(o.root_font_size),
      z(o.z),
      fixed(o.fixed),
      containing_block(o.containing_block),
      baseline_adjust(o.baseline_adjust),
      taken(o.taken),
      grid_placed(o.grid_placed) {}

// With a top inset set, the box hangs from the top and bottom no longer decides its place, so it
// does not count. Fixed boxes are left out as well.
bool AbsolutePositionedFlowable::is_bottom_anchored() const {
  return !fixed && !is_set(inset_top) && is_set(inset_bottom);
}

// With neither vertical inset set, draw keeps the y it is given, so the caller has to pass the
// place the box would have had in the flow.
bool AbsolutePositionedFlowable::has_static_block_position() const {
  return !fixed && !is_set(inset_top) && !is_set(inset_bottom);
}

// A box that is not bottom-anchored comes back as a plain clone with an empty taken list. An
// anchored one goes into the list instead, as a copy marked taken.
TakenBoxes AbsolutePositionedFlowable::take_bottom_anchored() const {
  if (!is_bottom_anchored()) return TakenBoxes{clone_box(), {}};
  auto copy = std::make_unique<AbsolutePositionedFlowable>(*this);
  copy->taken = true;
  TakenBoxes out;
  out.taken.push_back(std::move(copy));
  return out;
}

// Measures without looking at the insets. An auto width is the child's intrinsic width, or its
// wrapped width if it has none, capped at cw: 300 in a containing width of 200 gives 200. A set
// width of 300 stays 300.
std::optional<Size> AbsolutePositionedFlowable::absolute_size(Pt cw, Pt ch) const {
  Pt w;
  if (width.kind() == LengthKind::Auto) {
    const auto iw = inner ? inner->intrinsic_width() : std::nullopt;
    w = iw ? *iw : (inner ? inner->wrap(cw, ch).width : Pt::ZERO);
    w = min_pt(w, cw);
  } else {
    w = resolve(width, cw);
  }
  w = nonneg_pt(w);
  // The height is measured at the final width, so the width must be settled and made non-negative
  // first. It is not capped at ch.
  const Pt h = height.kind() == LengthKind::Auto ? (inner ? inner->wrap(w, ch).height : Pt::ZERO) : resolve(height, ch);
  return Size{w, nonneg_pt(h)};
}

// Finds the containing block, works out the size from insets and lengths, then the position, and
// draws the child there. The width and height passed in are ignored; x and y serve only for an
// axis with no inset set.
void AbsolutePositionedFlowable::draw(Canvas& canvas, Pt x, Pt y, Pt, Pt) const {
  if (!inner) return;
  Pt cbx, cby, cbw = canvas.current_page_size.width, cbh = canvas.current_page_size.height;
  // A fixed box, or one drawn with no box on the stack, is placed against the page.
  if (!fixed && !canvas.box_rect_stack.empty()) {
    const auto& top = canvas.box_rect_stack.back();
    cbx = top[0];
    cby = top[1];
    cbw = top[2];
    cbh = top[3];
  }
  cbw = nonneg_pt(cbw);
  cbh = nonneg_pt(cbh);
  const int64_t top_milli = cby.to_milli();
  // 750 thousandths of a point are one CSS pixel, so a top of 1500 is on the grid and 1600 is not.
  // Adding 750 before the second remainder keeps the result non-negative for tops above the
  // origin. The measuring below still uses inner, whichever child is drawn.
  const Flowable& chosen = aligned_inner && ((top_milli % 750) + 750) % 750 == 0 ? *aligned_inner : *inner;

  const bool l = is_set(inset_left), r = is_set(inset_right), t = is_set(inset_top), b = is_set(inset_bottom);
  const bool ws = is_set(width), hs = is_set(height);
  // Unset insets become 0 here, so the flags, not the values, must decide which edges count.
  const Pt left = l ? resolve(inset_left, cbw) : Pt::ZERO, right = r ? resolve(inset_right, cbw) : Pt::ZERO;
  const Pt top = t ? resolve(inset_top, cbh) : Pt::ZERO, bottom = b ? resolve(inset_bottom, cbh) : Pt::ZERO;
  const Pt w = nonneg_pt(resolve(width, cbw)), h = nonneg_pt(resolve(height, cbh));

  // A set width wins, then the space between the set insets. With a containing width of 400, left
  // 50 and right 30 leave 320, left alone 350, right alone 370, and neither 400. Height follows
  // the same order.
  Pt aw = ws ? w : l && r ? nonneg_pt(cbw - left - right) : l ? nonneg_pt(cbw - left) : r ? nonneg_pt(cbw - right) : cbw;
  const Pt ah = hs ? h : t && b ? nonneg_pt(cbh - top - bottom) : t ? nonneg_pt(cbh - top) : b ? nonneg_pt(cbh - bottom) : cbh;
  Pt used_w;
  Size s;
  // A set width, or both side insets, fixes the used width whatever the content needs. Otherwise
  // the box shrinks to its content, with the intrinsic width capping the space before the child is
  // wrapped.
  if (ws || (l && r)) {
    s = inner->wrap(aw, ah);
    used_w = aw;
  } else {
    if (const auto iw = inner->intrinsic_width()) aw = nonneg_pt(min_pt(*iw, aw));
    s = inner->wrap(aw, ah);
    used_w = nonneg_pt(min_pt(s.width, aw));
  }
  // The height is taken whole when it is set or spanned by both insets; otherwise it is the
  // content height, capped at the space available.
  const Pt used_h = hs || (t && b) ? ah : nonneg_pt(min_pt(s.height, ah));

  Pt px = x, py = y;
  if (l) {
    px = cbx + left;
  } else if (r) {
    // Left wins when both are set. For right alone, a block at 10 with width 400, right 30 and
    // used width 100 puts the box at 280. This needs used_w, so sizes are settled before
    // positions.
    px = cbx + (cbw - right) - used_w;
  }
  if (t) {
    py = cby + top;
  } else if (b) {
    py = cby + (cbh - bottom) - used_h;
    // Applies only to a box placed by its bottom inset with an auto height. It moves down by the
    // child's baseline offset, at most its own height, plus a thousandth of a point.
    if (baseline_adjust && !hs) {
      const auto off = inner->baseline_offset(used_w, used_h);
      if (off && *off > Pt::ZERO) py = py + min_pt(*off, used_h) + Pt::from_milli(1);
    }
  }
  // Stretched drawing is used only when the height comes from both insets; a set height is drawn
  // the ordinary way.
  if (t && b && !hs) {
    chosen.draw_stretched(canvas, px, py, used_w, used_h);
  } else {
    chosen.draw(canvas, px, py, used_w, used_h);
  }
}

// Forwards to draw, which decides about stretching from the insets and not from how it was called.
void AbsolutePositionedFlowable::draw_stretched(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const {
  draw(canvas, x, y, width, height);
}

// ------------------------------------------------------------------ relative

RelativePositionedFlowable::RelativePositionedFlowable(const RelativePositionedFlowable& o)
    : Flowable(o),
      hints(o.hints),
      inset_left(o.inset_left),
      inset_top(o.inset_top),
      inset_right(o.inset_right),
      inset_bottom(o.inset_bottom),
      inner(o.inner ? o.inner->clone_box() : nullptr),
      font_size(o.font_size),
      root_font_size(o.root_font_size),
      z(o.z) {}

// Right and bottom push the other way, so their values are negated: right 20 alone gives a dx of
// -20, while left 10 with right 20 gives 10.
std::pair<Pt, Pt> RelativePositionedFlowable::resolve_offsets(Pt cw, Pt ch) const {
  cw = nonneg_pt(cw);
  ch = nonneg_pt(ch);
  auto res = [&](const css::LengthValue& v, Pt base) { return css::resolve_length(v, base, font_size, root_font_size); };
  const Pt dx = is_set(inset_left) ? res(inset_left, cw) : is_set(inset_right) ? -res(inset_right, cw) : Pt::ZERO;
  const Pt dy = is_set(inset_top) ? res(inset_top, ch) : is_set(inset_bottom) ? -res(inset_bottom, ch) : Pt::ZERO;
  return {dx, dy};
}

// Wraps another child with the same settings and without cloning the present one, which the copy
// constructor would do. A new field must be copied here as well as there.
std::unique_ptr<RelativePositionedFlowable> RelativePositionedFlowable::around(FlowableBox child) const {
  auto out = std::make_unique<RelativePositionedFlowable>();
  out->hints = hints;
  out->inset_left = inset_left;
  out->inset_top = inset_top;
  out->inset_right = inset_right;
  out->inset_bottom = inset_bottom;
  out->inner = std::move(child);
  out->font_size = font_size;
  out->root_font_size = root_font_size;
  out->z = z;
  return out;
}

// Both parts get the full offsets, so each is shifted by itself when drawn.
SplitPair RelativePositionedFlowable::split(Pt w, Pt h) const {
  auto parts = inner->split(w, h);
  if (!parts) return std::nullopt;
  return FlowablePair{around(std::move(parts->first)), around(std::move(parts->rest))};
}
// The child fills in piece; the wrapper passes it through untouched.
SplitPair RelativePositionedFlowable::split_forced(Pt w, Pt h, ForcedPiece& piece) const {
  auto parts = inner->split_forced(w, h, piece);
  if (!parts) return std::nullopt;
  return FlowablePair{around(std::move(parts->first)), around(std::move(parts->rest))};
}

// The offsets resolve against cw and ch; w and h go into the result unchanged.
Rect RelativePositionedFlowable::positioned_rect(Pt x, Pt y, Pt cw, Pt ch, Pt w, Pt h) const {
  const auto [dx, dy] = resolve_offsets(cw, ch);
  return Rect{x + dx, y + dy, w, h};
}

// Takes w and h as the base for the offsets as well as the child's size. The other draw methods
// below do the same and differ only in which child method they call.
void RelativePositionedFlowable::draw(Canvas& canvas, Pt x, Pt y, Pt w, Pt h) const {
  const auto [dx, dy] = resolve_offsets(w, h);
  inner->draw(canvas, x + dx, y + dy, w, h);
}
void RelativePositionedFlowable::draw_stretched(Canvas& canvas, Pt x, Pt y, Pt w, Pt h) const {
  const auto [dx, dy] = resolve_offsets(w, h);
  inner->draw_stretched(canvas, x + dx, y + dy, w, h);
}
void RelativePositionedFlowable::draw_resolved(Canvas& canvas, Pt x, Pt y, Pt w, Pt h, bool stretch) const {
  const auto [dx, dy] = resolve_offsets(w, h);
  inner->draw_resolved(canvas, x + dx, y + dy, w, h, stretch);
}
// The basis is only handed on; the horizontal offset resolves against w.
void RelativePositionedFlowable::draw_with_basis(Canvas& canvas, Pt x, Pt y, Pt w, Pt basis, Pt h,
                                                 bool stretch) const {
  const auto [dx, dy] = resolve_offsets(w, h);
  inner->draw_with_basis(canvas, x + dx, y + dy, w, basis, h, stretch);
}
void RelativePositionedFlowable::draw_as_item(Canvas& canvas, Pt x, Pt y, Pt w, Pt h) const {
  const auto [dx, dy] = resolve_offsets(w, h);
  inner->draw_as_item(canvas, x + dx, y + dy, w, h);
}
// Null from the child is passed on as null. Wrapping it would make a box whose methods dereference
// an empty child. The two snap methods follow the same rule.
FlowableBox RelativePositionedFlowable::with_text(std::string_view text) const {
  auto c = inner->with_text(text);
  return c ? around(std::move(c)) : nullptr;
}
FlowableBox RelativePositionedFlowable::with_horizontal_pixel_snap() const {
  auto c = inner->with_horizontal_pixel_snap();
  return c ? around(std::move(c)) : nullptr;
}
FlowableBox RelativePositionedFlowable::with_vertical_pixel_snap() const {
  auto c = inner->with_vertical_pixel_snap();
  return c ? around(std::move(c)) : nullptr;
}

}  // namespace miraloten::layout
