/*
 * Wraps one content flowable and changes only where it is drawn. The plain, stretched, resolved,
 * basis and inline draws all go through `aligned_draw`, which asks the content for its baselines
 * at the drawn width, gets a vertical move from `css_line_box_shift` and draws the content at the
 * moved position. Sizes and baselines are passed on without that move, because it depends on the
 * `y` known only at draw time. Operations that produce new flowables put them through `rewrap`, or
 * build the wrapper directly where a setting changes, so that split or altered content is still
 * snapped.
 */
#include "layout/text/line_box.h"

#include <cstdio>
#include <string>

#include "layout/core/css_px.h"
#include "parallel/parallel.h"

namespace miraloten::layout {

CssLineBoxFlowable::CssLineBoxFlowable(FlowableBox content, bool round_baseline, bool pass, bool skip)
    : inner(std::move(content)), round(round_baseline), passthrough(pass), skip_top_overflow(skip) {}

// The content is cloned, so the copy owns its own. The base part and every field are listed by
// hand: one added to the class must be added here too, or copies fall back to its default. Empty
// content can be copied, but the drawing, measuring and query methods use `inner` unchecked and
// need it set.
CssLineBoxFlowable::CssLineBoxFlowable(const CssLineBoxFlowable& o)
    : Flowable(o),
      inner(o.inner ? o.inner->clone_box() : nullptr),
      round(o.round),
      passthrough(o.passthrough),
      skip_top_overflow(o.skip_top_overflow) {}

// Null content stays null, so a caller can still tell that the content gave no result; a wrapper
// around nothing would hide that and fail at its first use.
FlowableBox CssLineBoxFlowable::rewrap(FlowableBox content) const {
  if (!content) return nullptr;
  return std::make_unique<CssLineBoxFlowable>(std::move(content), round, passthrough, skip_top_overflow);
}
SplitPair CssLineBoxFlowable::rewrap(SplitPair parts) const {
  if (!parts) return std::nullopt;
  return FlowablePair{rewrap(std::move(parts->first)), rewrap(std::move(parts->rest))};
}

// Returns a move relative to the unsnapped baseline, not a position. With y = 10, b = 9.2 and no
// inline baseline, the baseline is at 19.2 pt: flooring gives 18.75 and a move of -0.45, rounding
// gives 19.5 and a move of +0.3. An inline baseline of 10.2 adds an overflow of 1, so the target
// is 20.2, which floors to 19.5: a move of +0.3.
Pt css_line_box_shift(Pt y, Pt b, std::optional<Pt> ib, bool round, bool skip_top_overflow) {
  Pt top;
  // An inline baseline above the last baseline counts as no overflow, so this term never pulls the
  // content up.
  if (ib) top = std::max(*ib - b, Pt::ZERO);
  const Pt absolute = y + b;
  const Pt target = skip_top_overflow ? absolute : absolute + top;
  int64_t m = target.to_milli();
  if (round) {
    m = nearest_css_px_milli(m);
  } else if (m > 0) {
    m = floor_css_px_milli(m);
  }
  const Pt snapped = Pt::from_milli(m);
  // `phase` in the output is the value returned. The record is built first and written in one
  // call, so that output from other threads does not land in the middle of it.
  if (parallel::baseline_debug_enabled()) {
    const std::string line = "css line baseline y=" + y.debug_string() + " baseline=" + b.debug_string() +
                             " top_overflow=" + top.debug_string() + " absolute=" + absolute.debug_string() +
                             " round=" + (round ? "true" : "false") + " snapped=" + snapped.debug_string() +
                             " phase=" + (snapped - absolute).debug_string() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  return snapped - absolute;
}

// The order of the checks matters: each early return draws the content exactly once, and the shift
// is worked out only when none of them applies. `origin` is set only for a leader and selects the
// content's `draw_inline` over its plain `draw`.
void CssLineBoxFlowable::aligned_draw(Canvas& canvas, Pt x, Pt y, Pt width, Pt height,
                                      std::optional<Pt> origin) const {
  // A leader draws on its line's grid, anchored at the origin.
  auto draw_inner = [&](Pt at_y) {
    if (origin) {
      inner->draw_inline(canvas, x, at_y, width, height, *origin);
    } else {
      inner->draw(canvas, x, at_y, width, height);
    }
  };
  // Checked before anything is asked of the content, so a passthrough box costs no baseline query.
  if (passthrough) {
    draw_inner(y);
    return;
  }
  // A text item draws from the layout it answers the baselines with.
  if (!origin && inner->draw_in_css_line_box(canvas, x, y, width, height, round, skip_top_overflow)) return;
  // Else it may answer the three queries in one call.
  const std::optional<InlineMetrics> metrics = inner->inline_metrics(width, false);
  // Content that rounds its own baselines is drawn at the given `y`; a shift here would move it a
  // second time. When `metrics` is present all three answers come from it, and a baseline missing
  // there is not asked for again.
  if (metrics ? metrics->rounds_own_baselines : inner->rounds_own_baselines(width)) {
    draw_inner(y);
    return;
  }
  const std::optional<Pt> b = metrics ? metrics->last_baseline : inner->last_baseline(width);
  // Without a last baseline there is nothing to align to the grid, so the content stays where it
  // is.
  if (!b) {
    draw_inner(y);
    return;
  }
  const std::optional<Pt> ib = metrics ? metrics->inline_baseline : inner->inline_baseline(width);
  draw_inner(y + css_line_box_shift(y, *b, ib, round, skip_top_overflow));
}

void CssLineBoxFlowable::draw(Canvas& c, Pt x, Pt y, Pt w, Pt h) const { aligned_draw(c, x, y, w, h); }
void CssLineBoxFlowable::draw_stretched(Canvas& c, Pt x, Pt y, Pt w, Pt h) const { aligned_draw(c, x, y, w, h); }
void CssLineBoxFlowable::draw_resolved(Canvas& c, Pt x, Pt y, Pt w, Pt h, bool) const { aligned_draw(c, x, y, w, h); }
// The basis and the stretch flag are dropped in these variants, as the content is drawn by the
// same aligned path whichever entry point is used.
void CssLineBoxFlowable::draw_with_basis(Canvas& c, Pt x, Pt y, Pt w, Pt, Pt h, bool) const {
  aligned_draw(c, x, y, w, h);
}
void CssLineBoxFlowable::draw_inline(Canvas& c, Pt x, Pt y, Pt w, Pt h, Pt origin) const {
  // Only a leader needs the line's origin. Other content gets none, which keeps the
  // `draw_in_css_line_box` path open to it.
  aligned_draw(c, x, y, w, h, inner->is_leader() ? std::optional<Pt>(origin) : std::nullopt);
}

Size CssLineBoxFlowable::wrap(Pt w, Pt h) const { return inner->wrap(w, h); }
// The resolved and basis variants also measure with the plain `wrap`, matching the draws, which
// ignore the same extra arguments.
Size CssLineBoxFlowable::wrap_resolved(Pt w, Pt h) const { return inner->wrap(w, h); }
Size CssLineBoxFlowable::wrap_with_basis(Pt w, Pt, Pt h) const { return inner->wrap(w, h); }

SplitPair CssLineBoxFlowable::split(Pt w, Pt h) const { return rewrap(inner->split(w, h)); }

// `piece` is handed to the content as it is; only the two returned parts are wrapped.
SplitPair CssLineBoxFlowable::split_forced(Pt w, Pt h, ForcedPiece& piece) const {
  return rewrap(inner->split_forced(w, h, piece));
}

// Goes through this class's own `split`, so the parts arrive already wrapped; the other fields of
// the result keep their defaults.
TrySplitResult CssLineBoxFlowable::try_split(Pt w, Pt h) const {
  TrySplitResult out;
  out.parts = split(w, h);
  return out;
}

SplitPair CssLineBoxFlowable::split_before_footnote_line(Pt w, Pt h) const {
  return rewrap(inner->split_before_footnote_line(w, h));
}

FlowableBox CssLineBoxFlowable::with_bidi_levels(std::span<const uint8_t> levels) const {
  return rewrap(inner->with_bidi_levels(levels));
}

// The boxes taken out are wrapped as well as the rest, so they keep the same snapping settings
// once placed elsewhere.
TakenBoxes CssLineBoxFlowable::extract_positioned() const {
  TakenBoxes t = inner->extract_positioned();
  t.rest = rewrap(std::move(t.rest));
  for (FlowableBox& b : t.taken) b = rewrap(std::move(b));
  return t;
}

// Turns rounding on in the new wrapper only if the content returns a changed version of itself. A
// null result from the content makes the whole result null, and this wrapper's own flag stays as
// it was.
FlowableBox CssLineBoxFlowable::with_rounded_baselines() const {
  FlowableBox content = inner->with_rounded_baselines();
  if (!content) return nullptr;
  return std::make_unique<CssLineBoxFlowable>(std::move(content), true, passthrough, skip_top_overflow);
}
// Follows the same pattern, setting `skip_top_overflow` and keeping the rounding mode.
FlowableBox CssLineBoxFlowable::without_top_overflow() const {
  FlowableBox content = inner->without_top_overflow();
  if (!content) return nullptr;
  return std::make_unique<CssLineBoxFlowable>(std::move(content), round, passthrough, true);
}
FlowableBox CssLineBoxFlowable::with_css_px_shift() const { return rewrap(inner->with_css_px_shift()); }
FlowableBox CssLineBoxFlowable::with_baseline_offset(Pt o) const { return rewrap(inner->with_baseline_offset(o)); }
FlowableBox CssLineBoxFlowable::without_baseline_offset() const { return rewrap(inner->without_baseline_offset()); }

std::optional<std::string> CssLineBoxFlowable::text_content() const { return inner->text_content(); }
std::vector<FootnoteRequest> CssLineBoxFlowable::footnotes() const { return inner->footnotes(); }
std::optional<Pt> CssLineBoxFlowable::intrinsic_width() const { return inner->intrinsic_width(); }
std::optional<Pt> CssLineBoxFlowable::min_content_width(Pt w) const { return inner->min_content_width(w); }
std::optional<Pt> CssLineBoxFlowable::max_content_width(Pt w) const { return inner->max_content_width(w); }
std::optional<Pt> CssLineBoxFlowable::content_min_width(Pt w) const { return inner->content_min_width(w); }
std::optional<Pt> CssLineBoxFlowable::outer_min_content_width(Pt w) const { return inner->outer_min_content_width(w); }
std::optional<Pt> CssLineBoxFlowable::outer_max_content_width(Pt w) const { return inner->outer_max_content_width(w); }
// These are the content's baselines before any shift, so a caller that places the box from them
// works with unsnapped positions.
std::optional<Pt> CssLineBoxFlowable::first_baseline(Pt w) const { return inner->first_baseline(w); }
std::optional<Pt> CssLineBoxFlowable::last_baseline(Pt w) const { return inner->last_baseline(w); }
std::optional<Pt> CssLineBoxFlowable::inline_baseline(Pt w) const { return inner->inline_baseline(w); }
std::optional<Pt> CssLineBoxFlowable::first_line_ascent(Pt w) const { return inner->first_line_ascent(w); }
std::optional<Pt> CssLineBoxFlowable::x_height() const { return inner->x_height(); }
std::optional<std::pair<Pt, Pt>> CssLineBoxFlowable::font_ascent_descent() const {
  return inner->font_ascent_descent();
}
std::optional<Pt> CssLineBoxFlowable::line_height() const { return inner->line_height(); }
std::optional<Pt> CssLineBoxFlowable::inline_spacing() const { return inner->inline_spacing(); }
std::optional<Pt> CssLineBoxFlowable::single_line_leading(Pt w) const { return inner->single_line_leading(w); }
bool CssLineBoxFlowable::uses_parent_content_height() const { return inner->uses_parent_content_height(); }
bool CssLineBoxFlowable::wants_baseline_offset() const { return inner->wants_baseline_offset(); }
BreakHints CssLineBoxFlowable::break_hints() const { return inner->break_hints(); }
bool CssLineBoxFlowable::is_out_of_flow() const { return inner->is_out_of_flow(); }
bool CssLineBoxFlowable::contains_out_of_flow() const { return inner->contains_out_of_flow(); }
bool CssLineBoxFlowable::is_positioned() const { return inner->is_positioned(); }
bool CssLineBoxFlowable::is_replaced() const { return inner->is_replaced(); }
bool CssLineBoxFlowable::contains_replaced() const { return inner->contains_replaced(); }
bool CssLineBoxFlowable::is_collapsible_space() const { return inner->is_collapsible_space(); }
// Answering for the content lets a wrapped leader still be recognised as one by whoever lays out
// the line.
bool CssLineBoxFlowable::is_leader() const { return inner->is_leader(); }
bool CssLineBoxFlowable::is_indivisible() const { return inner->is_indivisible(); }
bool CssLineBoxFlowable::splits_at_fixed_height(Pt w, Pt h) const { return inner->splits_at_fixed_height(w, h); }
int32_t CssLineBoxFlowable::z_index() const { return inner->z_index(); }
// The wrapper has no margins, extras or size limits of its own, so the box geometry is entirely
// the content's.
std::optional<MarginSet> CssLineBoxFlowable::margins(Pt b) const { return inner->margins(b); }
Pt CssLineBoxFlowable::horizontal_extras(Pt b) const { return inner->horizontal_extras(b); }
Pt CssLineBoxFlowable::clamp_width(Pt w, Pt b) const { return inner->clamp_width(w, b); }
Pt CssLineBoxFlowable::clamp_height(Pt h, Pt bw, Pt bh) const { return inner->clamp_height(h, bw, bh); }
Pt CssLineBoxFlowable::content_height(Pt w, Pt b) const { return inner->content_height(w, b); }
std::optional<Pt> CssLineBoxFlowable::specified_height(Pt w, Pt b) const { return inner->specified_height(w, b); }
std::optional<Pt> CssLineBoxFlowable::definite_height(Pt w, Pt h) const { return inner->definite_height(w, h); }
std::optional<Pt> CssLineBoxFlowable::outer_min_height(Pt w, Pt h) const { return inner->outer_min_height(w, h); }
std::optional<Pt> CssLineBoxFlowable::outer_max_height(Pt w, Pt h) const { return inner->outer_max_height(w, h); }
bool CssLineBoxFlowable::spans_multiple_lines(Pt w) const { return inner->spans_multiple_lines(w); }
bool CssLineBoxFlowable::uses_containing_block() const { return inner->uses_containing_block(); }
bool CssLineBoxFlowable::is_fixed_position() const { return inner->is_fixed_position(); }
// Passed on whole, including the flag that says whether the content rounds its own baselines; the
// wrapper's settings do not show in it.
std::optional<InlineMetrics> CssLineBoxFlowable::inline_metrics(Pt w, bool intrinsic) const {
  return inner->inline_metrics(w, intrinsic);
}

}  // namespace miraloten::layout
