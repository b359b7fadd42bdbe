// The block container's answers to the query and flex size operations of
// the interface, and its stretched measuring and drawing.
#include "layout/containers/container.h"

namespace miraloten::layout {

// ------------------------------------------------------------------ queries

std::optional<std::string> ContainerFlowable::text_content() const {
  // An empty optional means the box is not inline text. An inline box with no in-flow children
  // gives an empty string instead.
  if (!inline_text) return std::nullopt;
  std::string out;
  for (const FlowableBox& c : children) {
    if (c->is_out_of_flow()) continue;
    if (auto t = c->text_content()) {
      out += *t;
    } else {
      // A child with no text stands as one U+FFFC object replacement character. Its three UTF-8
      // bytes are the 3 that with_bidi_levels counts for such a child, so the two must change
      // together.
      out += "\xEF\xBF\xBC";
    }
  }
  return out;
}

// The levels run holds one entry for each byte of text_content() and is cut up in child order.
// With children "ab", a picture and "c", they take entries 0-1, 2-4 and 5. Null comes back when
// the box is not inline text or the run is too short.
FlowableBox ContainerFlowable::with_bidi_levels(std::span<const uint8_t> levels) const {
  if (!inline_text) return nullptr;
  auto copy = clone_record(true);
  size_t o = 0;
  for (FlowableBox& c : copy->children) {
    if (c->is_out_of_flow()) continue;
    const auto t = c->text_content();
    const size_t n = t ? t->size() : 3;
    // The first test catches a sum that wraps around, the second keeps subspan inside the run.
    // Levels left over after the last child are ignored.
    if (o + n < o || o + n > levels.size()) return nullptr;
    // A child that answers null stays as it was in the copy, but its bytes are still skipped so
    // that later children keep their offsets.
    if (FlowableBox r = c->with_bidi_levels(levels.subspan(o, n))) c = std::move(r);
    o += n;
  }
  return copy;
}

std::vector<FootnoteRequest> ContainerFlowable::footnotes() const {
  // The answer is kept only in a memo the box already has: the first
  // placement asks the whole story, and a memo made for every box not yet
  // laid out would hold memory in proportion to the document (the shared
  // runs of boxes keep their own counts).
  if (ContainerMemo* memo = layout_memo.if_made()) {
    std::lock_guard lock(memo->mutex);
    // Only a known "no" ends the search here. After a "yes" the children are walked again, because
    // the memo keeps the fact and not the requests.
    if (memo->has_footnotes == false) return {};
  }
  std::vector<FootnoteRequest> out;
  // A long shared run is asked once whether any of its boxes holds a note.
  const size_t head = children.head_size();
  // The children from head on form the shared run. A run shorter than kSummaryMinRun is simply
  // walked with the others.
  const bool run_asked = children.size() - head >= kSummaryMinRun && !children.shared_has_footnotes();
  const size_t end = run_asked ? head : children.size();
  for (size_t i = 0; i < end; ++i) {
    auto v = children[i]->footnotes();
    for (auto& r : v) out.push_back(std::move(r));
  }
  // The lock is not held while the children are walked, so the memo is looked up again here; one
  // may have been made in the meantime.
  if (ContainerMemo* memo = layout_memo.if_made()) {
    std::lock_guard lock(memo->mutex);
    memo->has_footnotes = !out.empty();
  }
  return out;
}

// Gives the spacing of the last in-flow child, but only if every in-flow child has one. A single
// child without it, or no such child at all, makes the answer empty.
std::optional<Pt> ContainerFlowable::inline_spacing() const {
  std::optional<Pt> last;
  bool any = false;
  for (const FlowableBox& c : children) {
    if (c->is_out_of_flow() || c->is_running_element()) continue;
    const auto v = c->inline_spacing();
    if (!v) return std::nullopt;
    last = v;
    any = true;
  }
  return any ? last : std::nullopt;
}

std::optional<std::pair<Pt, Pt>> ContainerFlowable::vertical_margins(Pt a) const {
  const BoxMetrics m = resolve_box(a);
  return std::pair<Pt, Pt>{m.margin[0], m.margin[2]};
}

// Asks the children only. Whether this box is itself out of flow plays no part, and a box without
// children answers false.
bool ContainerFlowable::contains_out_of_flow() const {
  return std::any_of(children.begin(), children.end(), [](const FlowableBox& c) { return c->contains_out_of_flow(); });
}
bool ContainerFlowable::contains_replaced() const {
  return std::any_of(children.begin(), children.end(), [](const FlowableBox& c) { return c->contains_replaced(); });
}
bool ContainerFlowable::wants_baseline_offset() const {
  return std::any_of(children.begin(), children.end(),
                     [](const FlowableBox& c) { return c->wants_baseline_offset(); });
}
bool ContainerFlowable::is_caption() const { return structure_role && *structure_role == "Caption"; }
bool ContainerFlowable::uses_parent_available_height() const {
  if (height.kind() == LengthKind::Percent) return true;
  // A calc length depends on the parent only through its percent part: calc(50% - 10pt) does,
  // calc(10pt + 5pt) does not.
  if (height.kind() != LengthKind::Calc) return false;
  const float p = height.calc_length().percent;
  return !(p == 0.0f);  // a NaN coefficient counts as not 0
}

// ------------------------------------------------------------------ flex size queries

bool ContainerFlowable::has_auto_height() const { return is_auto_like(height); }

// An auto margin stays empty, so a caller can tell it from a margin of 0. The slots follow the
// side order used throughout: 0 top, 1 right, 2 bottom, 3 left.
std::optional<MarginSet> ContainerFlowable::margins(Pt a) const {
  MarginSet out;
  std::optional<Pt>* slots[4] = {&out.top, &out.right, &out.bottom, &out.left};
  for (int s = 0; s < 4; ++s)
    if (margin[s].kind() != LengthKind::Auto) *slots[s] = resolve(margin[s], a);
  return out;
}

Pt ContainerFlowable::horizontal_extras(Pt a) const {
  return resolve(margin[3], a) + resolve(border_width[3], a) + resolve(padding[3], a) + resolve(padding[1], a) +
         resolve(border_width[1], a) + resolve(margin[1], a);
}

// Turns a CSS size into an outer size. With box_sizing 1, v already includes border and padding
// and cannot fall below them; otherwise they are added. For v 100, bp 20 and margins of 5 each,
// the result is 110 or 130.
Pt ContainerFlowable::outer_form(Pt v, Pt bp, Pt m1, Pt m2) const {
  const Pt box = box_sizing == 1 ? max_pt(v, bp) : nonneg_pt(v) + bp;
  return box + m1 + m2;
}

Pt ContainerFlowable::clamp_width(Pt v, Pt a) const {
  const Pt hbp = resolve(border_width[3], a) + resolve(padding[3], a) + resolve(padding[1], a) +
                 resolve(border_width[1], a);
  return outer_form(v, hbp, resolve(margin[3], a), resolve(margin[1], a));
}

// Percentages in the vertical margins and padding go by a, the same base as for the horizontal
// ones, as CSS asks.
Pt ContainerFlowable::clamp_height(Pt v, Pt a, Pt) const {
  const Pt vbp = resolve(border_width[0], a) + resolve(padding[0], a) + resolve(padding[2], a) +
                 resolve(border_width[2], a);
  return outer_form(v, vbp, resolve(margin[0], a), resolve(margin[2], a));
}

std::optional<Pt> ContainerFlowable::outer_width_constraint(const LengthValue& v, Pt a, bool is_min) const {
  const Pt hbp = resolve(border_width[3], a) + resolve(padding[3], a) + resolve(padding[1], a) +
                 resolve(border_width[1], a);
  const Pt ml = resolve(margin[3], a), mr = resolve(margin[1], a);
  switch (v.kind()) {
    case LengthKind::Auto:
    case LengthKind::Inherit:
    case LengthKind::Initial: {
      // An auto maximum sets no limit, while an auto minimum is worked out from the content as for
      // a flex item.
      if (!is_min) return std::nullopt;
      // When overflow_x is not 0 the content does not hold the box open, so only margins, border
      // and padding remain.
      if (overflow_x != 0) return hbp + ml + mr;
      const auto c = min_content_width(a);
      if (!c) return std::nullopt;
      // A stated width caps the automatic minimum: with a min-content width of 200 and an outer
      // width of 150, the answer is 150.
      const LengthKind wk = width.kind();
      if (wk == LengthKind::Absolute || wk == LengthKind::Percent || wk == LengthKind::Em ||
          wk == LengthKind::Rem || wk == LengthKind::Calc)
        return min_pt(*c, outer_form(nonneg_pt(resolve(width, a)), hbp, ml, mr));
      return c;
    }
    case LengthKind::Content:
    case LengthKind::MaxContent: return max_content_width(a);
    case LengthKind::MinContent: return min_content_width(a);
    case LengthKind::FitContent: {
      const auto mx = max_content_width(a), mn = min_content_width(a);
      if (!mx || !mn) return std::nullopt;
      // Takes the available width, held between the two content widths. For a minimum of 80 and a
      // maximum of 300, a = 200 gives 200, a = 50 gives 80 and a = 400 gives 300.
      return min_pt(*mx, max_pt(a, *mn));
    }
    default: return outer_form(nonneg_pt(resolve(v, a)), hbp, ml, mr);
  }
}

std::optional<Pt> ContainerFlowable::outer_min_content_width(Pt a) const {
  return outer_width_constraint(min_width, a, true);
}
std::optional<Pt> ContainerFlowable::outer_max_content_width(Pt a) const {
  return outer_width_constraint(max_width, a, false);
}

// Here a is the width that margins and padding resolve against, and h is the base for percentage
// heights.
std::optional<Pt> ContainerFlowable::outer_min_height(Pt a, Pt h) const {
  const BoxMetrics m = resolve_box(a);
  const Pt vbp = m.border[0] + m.border[2] + m.inset[0] + m.inset[2];
  const Pt mt = m.margin[0], mb = m.margin[2];
  if (!is_auto_like(min_height)) return outer_form(nonneg_pt(resolve(min_height, h)), vbp, mt, mb);
  if (overflow_y != 0) return vbp + mt + mb;
  Pt content;
  // Measures each in-flow child afresh at the content width with no height limit, so the cost
  // grows with the content.
  for (const FlowableBox& c : children)
    if (!c->is_out_of_flow()) content = content + c->wrap(m.content_width, UNBOUNDED_HEIGHT).height;
  const Pt total = (content + vbp) + (mt + mb);
  const LengthKind hk = height.kind();
  if (hk == LengthKind::Absolute || hk == LengthKind::Percent || hk == LengthKind::Em || hk == LengthKind::Rem ||
      hk == LengthKind::Calc)
    return min_pt(total, outer_form(nonneg_pt(resolve(height, h)), vbp, mt, mb));
  return total;
}

std::optional<Pt> ContainerFlowable::outer_max_height(Pt a, Pt h) const {
  if (is_auto_like(max_height)) return std::nullopt;
  const BoxMetrics m = resolve_box(a);
  const Pt vbp = m.border[0] + m.border[2] + m.inset[0] + m.inset[2];
  return outer_form(nonneg_pt(resolve(max_height, h)), vbp, m.margin[0], m.margin[2]);
}

// ------------------------------------------------------------------ stretched measuring and drawing

Pt ContainerFlowable::filled_width(Pt w) const {
  // Finds the width value that makes the outer box come to w. For w 300, margins 10 each, borders
  // 1 each and padding 5 each, that is 280 with box_sizing 1 and 268 otherwise. Each step stops at
  // 0.
  Pt fw = nonneg_pt(w - resolve(margin[3], w) - resolve(margin[1], w));
  if (box_sizing != 1)
    fw = nonneg_pt(fw - resolve(border_width[3], w) - resolve(border_width[1], w) - resolve(padding[3], w) -
                resolve(padding[1], w));
  return fw;
}

std::unique_ptr<ContainerFlowable> ContainerFlowable::fill_width_copy(Pt w) const {
  auto c = clone_record(true);
  c->width = LengthValue::absolute(filled_width(w));
  return c;
}

// Turns percentages into fixed lengths measured against p, so that a later layout at another width
// cannot resolve them again. Padding of 10% with p 400 stays 40 even when the box is laid out at
// 150. The width is left alone because fill_width_copy overwrites it.
std::unique_ptr<ContainerFlowable> ContainerFlowable::percent_base_copy(Pt p) const {
  auto c = clone_record(true);
  auto freeze = [&](auto& slot) {
    const LengthValue v = slot.value();
    if (std::fabs(percent_part(v)) > 1.1920929e-7f &&
        (v.kind() == LengthKind::Percent || v.kind() == LengthKind::Calc || v.kind() == LengthKind::FontRelative ||
         v.kind() == LengthKind::Clamped))
      slot = LengthValue::absolute(resolve(v, p));
  };
  auto freeze_side = [&](LeanSides& sides, size_t s) {
    // The side is copied out, frozen and put back through set(), which keeps the storage rules of
    // LeanSides.
    css::CompactLength slot = sides[s];
    freeze(slot);
    sides.set(s, slot);
  };
  for (size_t s = 0; s < 4; ++s) freeze_side(c->margin, s), freeze_side(c->padding, s);
  freeze(c->min_width);
  freeze(c->max_width);
  return c;
}

Size ContainerFlowable::wrap_resolved(Pt w, Pt h) const { return fill_width_copy(w)->wrap(w, h); }

// Freezing comes first, so filled_width subtracts margins and padding based on p rather than on w.
Size ContainerFlowable::wrap_with_basis(Pt w, Pt p, Pt h) const { return percent_base_copy(p)->wrap_resolved(w, h); }

void ContainerFlowable::draw_resolved(Canvas& canvas, Pt x, Pt y, Pt w, Pt h, bool stretch) const {
  auto c = fill_width_copy(w);
  if (stretch) {
    c->draw_stretched(canvas, x, y, w, h);
  } else {
    c->draw(canvas, x, y, w, h);
  }
}

void ContainerFlowable::draw_with_basis(Canvas& canvas, Pt x, Pt y, Pt w, Pt p, Pt h, bool stretch) const {
  percent_base_copy(p)->draw_resolved(canvas, x, y, w, h, stretch);
}

// Replaces the height even if the box states one, unlike draw_stretched. Percentage margins and
// padding go by w.
void ContainerFlowable::draw_fill_height(Canvas& canvas, Pt x, Pt y, Pt w, Pt h) const {
  Pt fh = nonneg_pt(h - resolve(margin[0], w) - resolve(margin[2], w));
  if (box_sizing != 1)
    fh = nonneg_pt(fh - resolve(border_width[0], w) - resolve(border_width[2], w) - resolve(padding[0], w) -
                resolve(padding[2], w));
  auto c = clone_record(true);
  c->height = LengthValue::absolute(fh);
  c->draw(canvas, x, y, w, h);
}

void ContainerFlowable::draw_as_item(Canvas& canvas, Pt x, Pt y, Pt w, Pt h) const {
  draw_fill_height(canvas, x, y, w, h);
}

void ContainerFlowable::draw_stretched(Canvas& canvas, Pt x, Pt y, Pt w, Pt h) const {
  // A stated height wins over stretching.
  if (!is_auto_like(height)) {
    draw(canvas, x, y, w, h);
    return;
  }
  const BoxMetrics m = resolve_box(w);
  Pt sh = nonneg_pt(h - m.margin[0] - m.margin[2]);
  if (box_sizing != 1) sh = nonneg_pt(sh - m.border[0] - m.border[2] - m.inset[0] - m.inset[2]);
  auto c = clone_record(true);
  c->height = LengthValue::absolute(sh);
  // Only the copy's child list is changed; this box keeps its own children.
  for (FlowableBox& k : c->children) k = k->with_stretch();
  c->draw(canvas, x, y, w, h);
}

}  // namespace miraloten::layout
