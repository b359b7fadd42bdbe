/*
 * Implements layout wrappers that adjust the arguments of a call, hand it to their one child and
 * adjust the answer on its way back. Measuring, splitting and drawing have to apply the same
 * adjustment, or a box would be drawn at another size than the one it was measured at. Pieces and
 * copies that come back from the child pass through a rewrap helper, or are wrapped in place, so
 * that metadata, spans, clear values and float sides survive pagination. Beyond the shared pointer
 * to the metadata entries, a wrapper's settings are plain values copied into the new wrapper.
 */
#include "layout/containers/wrappers.h"

#include <algorithm>
#include <cstdio>

#include "canvas/canvas.h"
#include "canvas/meta.h"
#include "layout/core/css_px.h"
#include "parallel/parallel.h"

namespace miraloten::layout {

namespace {

// Takes a 128-bit value so that a product of 64-bit milli-points and a multiplier can be formed
// without overflow, then saturates it at plus or minus MAX_MILLI. The clamp has to come before the
// cast, which would otherwise drop the high bits.
Pt clamp_milli(__int128 v) {
  const __int128 lim = Pt::MAX_MILLI;
  return Pt::from_milli(static_cast<int64_t>(std::clamp(v, -lim, lim)));
}

// An entry with this key does not by itself make a wrapper an owner in keep_visible: a zero-height
// child that carries nothing else stays at zero.
constexpr std::string_view kReadingLayout = "mq.reading.layout";
// Stands for a child without text when text_content has a prefix or suffix to attach to something.
// It takes three bytes in UTF-8, which count in byte offsets.
constexpr std::string_view kObjectReplacement = "\xEF\xBF\xBC";  // U+FFFC
// 10 milli-points are 0.01 pt, enough for a height to test as greater than zero.
const Pt kMinimumOwnerHeight = Pt::from_milli(10);

}  // namespace

// These definitions pair with the extern template declarations in the header, which stop other
// translation units from instantiating the bases themselves. A wrapper with a new operation set
// needs a line in both places, or linking can fail.
template class ForwardingFlowable<FlowableBox, wrapper_ops::kMeta>;
template class ForwardingFlowable<FlowableBox, wrapper_ops::kExpandedWidth>;
template class ForwardingFlowable<FlowableBox, wrapper_ops::kClear>;
template class ForwardingFlowable<FlowableBox, wrapper_ops::kFloat>;
template class ForwardingFlowable<FlowableBox, wrapper_ops::kCssPixelHeight>;

// ===================== MetaFlowable =====================

std::string_view innermost_type_name(const Flowable& flowable) {
  // Metadata wrappers can be nested, so the loop peels them until the cast fails. It relies on the
  // child never being null; other wrappers are not looked through, and their own name is returned.
  const Flowable* f = &flowable;
  while (const auto* meta = dynamic_cast<const MetaFlowable*>(f)) f = meta->child.get();
  return f->type_name();
}

// A null from the child means that it has no such copy, and it must stay null: a wrapper around
// nothing would look like a result and break the rule that a child exists. The entries are shared
// through the pointer, not copied, while the affixes are assigned separately because the
// constructor call leaves them empty.
FlowableBox MetaFlowable::rewrap(FlowableBox inner) const {
  if (!inner) return nullptr;
  auto m = std::make_unique<MetaFlowable>(std::move(inner), entries);
  m->affixes = affixes;
  return m;
}
// No split stays no split. Each half goes through the null check of the single-box overload, so a
// missing half stays missing.
SplitPair MetaFlowable::rewrap(SplitPair pair) const {
  if (!pair) return std::nullopt;
  return FlowablePair{rewrap(std::move(pair->first)), rewrap(std::move(pair->rest))};
}
// Boxes taken out of the child leave its tree, so each gets a wrapper of its own; otherwise it
// would lose the entries as soon as it is placed elsewhere. The order of the taken boxes is kept.
TakenBoxes MetaFlowable::rewrap(TakenBoxes taken) const {
  TakenBoxes out;
  out.rest = rewrap(std::move(taken.rest));
  out.taken.reserve(taken.taken.size());
  for (FlowableBox& b : taken.taken) out.taken.push_back(rewrap(std::move(b)));
  return out;
}

FlowableBox MetaFlowable::clone_box() const { return std::make_unique<MetaFlowable>(*this); }

// Applied to the result of the measuring methods below so that they agree on the height. A
// positive height passes unchanged; zero or less becomes 0.01 pt if at least one entry has a key
// other than the reading layout. An out-of-flow child is exempt, since it must not take up room in
// the flow. The width is left alone.
Size MetaFlowable::keep_visible(Size s) const {
  if (s.height > Pt::ZERO || !entries || entries->empty()) return s;
  const bool owner = std::any_of(entries->begin(), entries->end(),
                                 [](const MetaEntry& e) { return e.key != kReadingLayout; });
  if (owner && !child->is_out_of_flow()) s.height = kMinimumOwnerHeight;
  return s;
}

Size MetaFlowable::wrap(Pt w, Pt h) const { return keep_visible(child->wrap(w, h)); }
std::optional<Size> MetaFlowable::wrap_within(Pt w, Pt h, Pt limit) const {
  // An empty answer is passed on as it is; only a real size may be raised to the minimum height.
  const auto s = child->wrap_within(w, h, limit);
  if (!s) return std::nullopt;
  return keep_visible(*s);
}
Size MetaFlowable::wrap_resolved(Pt w, Pt h) const { return keep_visible(child->wrap_resolved(w, h)); }
Size MetaFlowable::wrap_with_basis(Pt w, Pt basis, Pt h) const {
  return keep_visible(child->wrap_with_basis(w, basis, h));
}

// Common path of the draw methods. The order matters: the opening marker and the entries precede
// the child's commands, the box is marked after them, and the closing marker comes last, so nested
// wrappers give properly nested scopes. Paint and measure are called before this returns, so the
// callers' lambdas can capture by reference.
template <class Paint, class Measure>
void MetaFlowable::draw_scoped(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, Paint paint, Measure measure) const {
  canvas.meta(canvas::markers::DIAG_SCOPE_BEGIN, "flowable");
  if (entries)
    for (const MetaEntry& e : *entries) canvas.meta(e.key, e.value);
  paint();
  // Measuring can cost a full layout of the child, so it happens only for the first owner source
  // id with a value, and the break prevents a second box. The size comes from the child directly,
  // without the 0.01 pt minimum, and a negative width or height leaves the box unmarked.
  if (entries) {
    for (const MetaEntry& e : *entries) {
      if (e.key != canvas::markers::OWNER_SOURCE_ID || e.value.empty()) continue;
      const Size m = measure();
      if (m.width >= Pt::ZERO && m.height >= Pt::ZERO) {
        const Rect r = child->positioned_rect(x, y, width, height, m.width, m.height);
        canvas.mark_bbox(r.x, r.y, r.width, r.height);
      }
      break;
    }
  }
  canvas.meta(canvas::markers::DIAG_SCOPE_END, "flowable");
}

// Each draw variant passes the measuring call that matches its own way of layout, so that the
// marked box agrees with what was painted. A new variant has to choose its pair in the same way.
void MetaFlowable::draw(Canvas& c, Pt x, Pt y, Pt w, Pt h) const {
  draw_scoped(c, x, y, w, h, [&] { child->draw(c, x, y, w, h); }, [&] { return child->wrap(w, h); });
}
void MetaFlowable::draw_stretched(Canvas& c, Pt x, Pt y, Pt w, Pt h) const {
  draw_scoped(c, x, y, w, h, [&] { child->draw_stretched(c, x, y, w, h); }, [&] { return child->wrap(w, h); });
}
void MetaFlowable::draw_as_item(Canvas& c, Pt x, Pt y, Pt w, Pt h) const {
  draw_scoped(c, x, y, w, h, [&] { child->draw_as_item(c, x, y, w, h); }, [&] { return child->wrap(w, h); });
}
void MetaFlowable::draw_resolved(Canvas& c, Pt x, Pt y, Pt w, Pt h, bool stretch) const {
  draw_scoped(c, x, y, w, h, [&] { child->draw_resolved(c, x, y, w, h, stretch); },
              [&] { return child->wrap_resolved(w, h); });
}
void MetaFlowable::draw_with_basis(Canvas& c, Pt x, Pt y, Pt w, Pt basis, Pt h, bool stretch) const {
  draw_scoped(c, x, y, w, h, [&] { child->draw_with_basis(c, x, y, w, basis, h, stretch); },
              [&] { return child->wrap_with_basis(w, basis, h); });
}
void MetaFlowable::draw_inline(Canvas& c, Pt x, Pt y, Pt w, Pt h, Pt origin) const {
  // Inline drawing already receives the size of the item, so that size is used for the box instead
  // of measuring again.
  draw_scoped(c, x, y, w, h, [&] { child->draw_inline(c, x, y, w, h, origin); }, [&] { return Size{w, h}; });
}

// Without affixes the child's answer passes through, including "no text". With them the result is
// always a string: a child without text between "(" and ")" gives "(", U+FFFC, ")", five bytes in
// all.
std::optional<std::string> MetaFlowable::text_content() const {
  std::optional<std::string> inner = child->text_content();
  if (text_before().empty() && text_after().empty()) return inner;
  std::string out = text_before();
  if (inner) {
    out += *inner;
  } else {
    out += kObjectReplacement;
  }
  out += text_after();
  return out;
}

// Undoes what text_content adds: the text must include the prefix and suffix, which are cut off by
// byte length without comparing their characters. With "ab" before and "c" after, "abXYZc" hands
// substr(2, 3), "XYZ", to the child. The length check also keeps the unsigned subtraction from
// wrapping around.
FlowableBox MetaFlowable::with_text(std::string_view text) const {
  const size_t affix_size = text_before().size() + text_after().size();
  if (text.size() < affix_size) return nullptr;
  return rewrap(child->with_text(text.substr(text_before().size(), text.size() - affix_size)));
}

// The outer wrapper wins: a key that the child already has keeps its position but takes the new
// value, and other keys are appended. A child with a=1 under entries a=2, b=3 gives a=2, b=3. If a
// key is repeated within the entries, the last value stays, because the search also covers what
// was just appended.
std::vector<MetaEntry> MetaFlowable::meta_entries() const {
  std::vector<MetaEntry> out = child->meta_entries();
  if (!entries) return out;
  for (const MetaEntry& e : *entries) {
    auto it = std::find_if(out.begin(), out.end(), [&](const MetaEntry& o) { return o.key == e.key; });
    if (it != out.end()) {
      it->value = e.value;
    } else {
      out.push_back(e);
    }
  }
  return out;
}

SplitPair MetaFlowable::split(Pt w, Pt h) const { return rewrap(child->split(w, h)); }
// The child runs first, so with nested wrappers the inner one fills in the owner and the outer
// ones find it set. An inner wrapper whose merged entries are empty leaves the owner empty, and
// the next one out gets its turn.
SplitPair MetaFlowable::split_forced(Pt w, Pt h, ForcedPiece& piece) const {
  SplitPair parts = child->split_forced(w, h, piece);
  // The piece named inside takes the nearest owner's entries.
  if (!piece.type_name.empty() && piece.owner.empty()) piece.owner = meta_entries();
  return rewrap(std::move(parts));
}
SplitPair MetaFlowable::split_before_footnote_line(Pt w, Pt h) const {
  return rewrap(child->split_before_footnote_line(w, h));
}
SplitPair MetaFlowable::split_spanning(Pt w, Pt h) const { return rewrap(child->split_spanning(w, h)); }
// Only the parts are wrapped again; whatever else the result carries is the child's answer
// unchanged.
TrySplitResult MetaFlowable::try_split(Pt w, Pt h) const {
  TrySplitResult r = child->try_split(w, h);
  r.parts = rewrap(std::move(r.parts));
  return r;
}
// From here on the copying operations follow one pattern: the child makes the changed copy, and
// rewrap restores the metadata or passes on a null. An operation that returned the child's box
// directly would drop the entries from the output.
TakenBoxes MetaFlowable::take_bottom_anchored() const { return rewrap(child->take_bottom_anchored()); }
TakenBoxes MetaFlowable::extract_positioned() const { return rewrap(child->extract_positioned()); }
FlowableBox MetaFlowable::with_box_size(Pt w, Pt h) const { return rewrap(child->with_box_size(w, h)); }
FlowableBox MetaFlowable::clone_dyn(Pt amount) const { return rewrap(child->clone_dyn(amount)); }
FlowableBox MetaFlowable::as_formatting_root() const { return rewrap(child->as_formatting_root()); }
FlowableBox MetaFlowable::as_line_box_content() const { return rewrap(child->as_line_box_content()); }
FlowableBox MetaFlowable::as_line_box_end() const { return rewrap(child->as_line_box_end()); }
FlowableBox MetaFlowable::with_line_adjust() const { return rewrap(child->with_line_adjust()); }
FlowableBox MetaFlowable::with_extra_indent(Pt amount) const { return rewrap(child->with_extra_indent(amount)); }
FlowableBox MetaFlowable::with_width_reset() const { return rewrap(child->with_width_reset()); }
FlowableBox MetaFlowable::with_horizontal_pixel_snap() const { return rewrap(child->with_horizontal_pixel_snap()); }
FlowableBox MetaFlowable::with_vertical_pixel_snap() const { return rewrap(child->with_vertical_pixel_snap()); }
FlowableBox MetaFlowable::with_stretch() const { return rewrap(child->with_stretch()); }
FlowableBox MetaFlowable::with_bidi_levels(std::span<const uint8_t> levels) const {
  // The levels cover the prefix and suffix too: the child gets its own.
  const size_t affix_size = text_before().size() + text_after().size();
  // Offsets are byte counts of the affixes, so the span needs one level per byte of text_content.
  // With 2 bytes before and 1 after, 6 levels give the child the 3 from index 2. The next check
  // must precede the subtraction, which would wrap around on a shorter span.
  if (affix_size == 0) return rewrap(child->with_bidi_levels(levels));
  if (levels.size() < affix_size) return nullptr;
  return rewrap(child->with_bidi_levels(levels.subspan(text_before().size(), levels.size() - affix_size)));
}
FlowableBox MetaFlowable::aligned_copy() const { return rewrap(child->aligned_copy()); }
FlowableBox MetaFlowable::with_rounded_baselines() const { return rewrap(child->with_rounded_baselines()); }
FlowableBox MetaFlowable::without_top_overflow() const { return rewrap(child->without_top_overflow()); }
FlowableBox MetaFlowable::with_css_px_shift() const { return rewrap(child->with_css_px_shift()); }
FlowableBox MetaFlowable::with_baseline_offset(Pt offset) const { return rewrap(child->with_baseline_offset(offset)); }
FlowableBox MetaFlowable::without_baseline_offset() const { return rewrap(child->without_baseline_offset()); }

// ===================== ExpandedWidthFlowable =====================

Pt ExpandedWidthFlowable::widen(Pt w) const {
  // The gaps are added after the multiplication, so they are not multiplied. A track of 100 pt
  // with multiplier 2 and 10 pt extra gives 210 pt.
  return clamp_milli(static_cast<__int128>(w.to_milli()) * width_multiplier) + extra_width;
}
// UNBOUNDED_HEIGHT marks a height without limit. Adding to it would produce a value that no longer
// equals the marker, so it and anything above it pass unchanged.
Pt ExpandedWidthFlowable::grow(Pt h) const { return h < UNBOUNDED_HEIGHT ? h + extra_height : h; }
// Reverses widen: the gaps come off first, not below zero, then the rest is divided by the
// multiplier, taken as at least 1 to avoid a division by zero. 210 pt with 10 pt extra and
// multiplier 2 gives (400000 + 2) / 4 = 100000 milli-points, 100 pt. A remainder of 5 milli-points
// gives 12 / 4 = 3, so 2.5 goes up.
Pt ExpandedWidthFlowable::narrow(Pt r) const {
  const int64_t m = max_pt(r - extra_width, Pt::ZERO).to_milli();
  const int64_t d = std::max<int64_t>(width_multiplier, 1);
  return Pt::from_milli((2 * m + d) / (2 * d));  // nearest, halves upwards
}

// The fields are copied one by one, so a new setting must be added here or pieces will lose it.
// With one_row the piece counts as sitting in a single row: its row span is 1 and it adds no extra
// height, while the column settings stay.
FlowableBox ExpandedWidthFlowable::rewrap(FlowableBox inner, bool one_row) const {
  if (!inner) return nullptr;
  auto w = std::make_unique<ExpandedWidthFlowable>();
  w->child = std::move(inner);
  w->extra_width = extra_width;
  w->extra_height = one_row ? Pt::ZERO : extra_height;
  w->column_span = column_span;
  w->row_span = one_row ? 1 : row_span;
  w->width_multiplier = width_multiplier;
  return w;
}

// The size returned is the child's own, measured across the whole span; it is not narrowed to one
// track, unlike the content widths below.
Size ExpandedWidthFlowable::wrap(Pt w, Pt h) const { return child->wrap(widen(w), grow(h)); }
Size ExpandedWidthFlowable::wrap_resolved(Pt w, Pt h) const { return child->wrap_resolved(widen(w), grow(h)); }
Size ExpandedWidthFlowable::wrap_with_basis(Pt w, Pt b, Pt h) const {
  // The basis is widened like the width, so that both describe the same spanned area.
  return child->wrap_with_basis(widen(w), widen(b), grow(h));
}
void ExpandedWidthFlowable::draw(Canvas& c, Pt x, Pt y, Pt w, Pt h) const { child->draw(c, x, y, widen(w), grow(h)); }
void ExpandedWidthFlowable::draw_stretched(Canvas& c, Pt x, Pt y, Pt w, Pt h) const {
  child->draw_stretched(c, x, y, widen(w), grow(h));
}
void ExpandedWidthFlowable::draw_as_item(Canvas& c, Pt x, Pt y, Pt w, Pt h) const {
  child->draw_as_item(c, x, y, widen(w), grow(h));
}
void ExpandedWidthFlowable::draw_resolved(Canvas& c, Pt x, Pt y, Pt w, Pt h, bool stretch) const {
  // Diagnostic output to stderr, printed only when the switch is on. The strings from debug_string
  // are temporaries that live until the fprintf call ends, so their c_str pointers stay valid for
  // it.
  if (parallel::scroll_debug_enabled()) {
    std::fprintf(stderr, "expanded grid draw input_width=%s multiplier=%d extra=%s output_width=%s height=%s\n",
                 w.debug_string().c_str(), width_multiplier, extra_width.debug_string().c_str(),
                 widen(w).debug_string().c_str(), h.debug_string().c_str());
  }
  child->draw_resolved(c, x, y, widen(w), grow(h), stretch);
}
void ExpandedWidthFlowable::draw_with_basis(Canvas& c, Pt x, Pt y, Pt w, Pt b, Pt h, bool stretch) const {
  child->draw_with_basis(c, x, y, widen(w), widen(b), grow(h), stretch);
}
SplitPair ExpandedWidthFlowable::split(Pt w, Pt h) const {
  SplitPair p = child->split(widen(w), grow(h));
  if (!p) return std::nullopt;
  return FlowablePair{rewrap(std::move(p->first)), rewrap(std::move(p->rest))};
}
TrySplitResult ExpandedWidthFlowable::try_split(Pt w, Pt h) const {
  TrySplitResult r = child->try_split(widen(w), grow(h));
  // The parts are wrapped only when present; the rest of the result passes through even when there
  // was no split.
  if (r.parts) r.parts = FlowablePair{rewrap(std::move(r.parts->first)), rewrap(std::move(r.parts->rest))};
  return r;
}
std::optional<Size> ExpandedWidthFlowable::absolute_size(Pt cw, Pt ch) const {
  return child->absolute_size(widen(cw), grow(ch));
}
// A missing width stays missing and does not turn into zero: callers can tell "no answer" from "no
// width". The content-width methods below do the same, but also widen the width they are asked
// about.
std::optional<Pt> ExpandedWidthFlowable::intrinsic_width() const {
  auto v = child->intrinsic_width();
  return v ? std::optional<Pt>(narrow(*v)) : std::nullopt;
}
std::optional<Pt> ExpandedWidthFlowable::min_content_width(Pt w) const {
  auto v = child->min_content_width(widen(w));
  return v ? std::optional<Pt>(narrow(*v)) : std::nullopt;
}
std::optional<Pt> ExpandedWidthFlowable::max_content_width(Pt w) const {
  auto v = child->max_content_width(widen(w));
  return v ? std::optional<Pt>(narrow(*v)) : std::nullopt;
}
std::optional<Pt> ExpandedWidthFlowable::outer_min_content_width(Pt w) const {
  auto v = child->outer_min_content_width(widen(w));
  return v ? std::optional<Pt>(narrow(*v)) : std::nullopt;
}
std::optional<Pt> ExpandedWidthFlowable::outer_max_content_width(Pt w) const {
  auto v = child->outer_max_content_width(widen(w));
  return v ? std::optional<Pt>(narrow(*v)) : std::nullopt;
}
Pt ExpandedWidthFlowable::horizontal_extras(Pt b) const { return narrow(child->horizontal_extras(widen(b))); }
std::optional<MarginSet> ExpandedWidthFlowable::margins(Pt b) const { return child->margins(widen(b)); }
std::optional<std::pair<Pt, Pt>> ExpandedWidthFlowable::content_extent(Pt w) const {
  return child->content_extent(widen(w));
}
// A baseline is a vertical position, so only the width it is computed for is converted, not the
// result.
std::optional<Pt> ExpandedWidthFlowable::first_baseline(Pt w) const { return child->first_baseline(widen(w)); }
std::optional<Pt> ExpandedWidthFlowable::last_baseline(Pt w) const { return child->last_baseline(widen(w)); }
Pt ExpandedWidthFlowable::clamp_width(Pt w, Pt b) const { return child->clamp_width(w, widen(b)); }
Pt ExpandedWidthFlowable::clamp_height(Pt h, Pt bw, Pt bh) const { return child->clamp_height(h, widen(bw), bh); }
// Answers only for an item of two or more columns. The width goes to the child unwidened and the
// result is not narrowed, so it describes the whole span, where max_content_width speaks of a
// single track.
std::optional<Pt> ExpandedWidthFlowable::spanning_max_content_width(Pt w, Pt) const {
  if (column_span < 2) return std::nullopt;
  return child->max_content_width(w);
}
// Splits an item between the rows it spans, so a row span of 0 or 1 has nothing to offer. The
// height is passed without extra_height, and both parts are made one-row items: their
// grid_row_span is 1 and a later split_spanning on them returns nothing.
SplitPair ExpandedWidthFlowable::split_spanning(Pt w, Pt h) const {
  if (row_span <= 1) return std::nullopt;
  SplitPair p = child->split(widen(w), h);
  if (!p) return std::nullopt;
  return FlowablePair{rewrap(std::move(p->first), true), rewrap(std::move(p->rest), true)};
}
FlowableBox ExpandedWidthFlowable::clone_dyn(Pt amount) const {
  // A negative amount is raised to zero before it reaches the child.
  return rewrap(child->clone_dyn(max_pt(amount, Pt::ZERO)));
}

// ===================== ClearFlowable =====================

SplitPair ClearFlowable::split(Pt w, Pt h) const {
  // Both parts carry the clear value, so the continuation also reports it through clear_side.
  SplitPair p = child->split(w, h);
  if (!p) return std::nullopt;
  return FlowablePair{std::make_unique<ClearFlowable>(std::move(p->first), clear),
                      std::make_unique<ClearFlowable>(std::move(p->rest), clear)};
}
SplitPair ClearFlowable::split_forced(Pt w, Pt h, ForcedPiece& piece) const {
  // The child fills in the piece, which is passed on without change.
  SplitPair p = child->split_forced(w, h, piece);
  if (!p) return std::nullopt;
  return FlowablePair{std::make_unique<ClearFlowable>(std::move(p->first), clear),
                      std::make_unique<ClearFlowable>(std::move(p->rest), clear)};
}

// ===================== FloatFlowable =====================

// A float without a width of its own shrinks to fit its content: its
// max-content width, not below its min-content width nor past the room.
Pt FloatFlowable::fit_width(Pt width) const {
  // Measured without a height limit so that only the width decides. A child that comes out
  // narrower than the room already has a width of its own, and the full room is returned; place
  // then uses the width that wrap reports.
  if (child->wrap(width, UNBOUNDED_HEIGHT).width < width) return width;
  // The content answer leaves out the widths that boxes inside set for
  // themselves; the intrinsic one keeps them.
  auto most = child->max_content_width(width);
  if (const auto own = child->intrinsic_width()) most = most ? max_pt(*most, *own) : *own;
  // With neither a content width nor an intrinsic one there is nothing to shrink to, so the child
  // gets the whole room.
  if (!most) return width;
  const Pt least = child->min_content_width(width).value_or(Pt::ZERO);
  // The order of the limits decides conflicts: the minimum beats the maximum, and the room beats
  // both. In a room of 300 pt, max 120 and min 40 give 120; max 50 and min 80 give 80; max 500
  // gives 300. A negative room gives zero.
  return max_pt(min_pt(max_pt(*most, least), width), Pt::ZERO);
}

// The given height only limits the measurement; the child is drawn at its own measured size. For a
// right float at x = 10 in a room of 300 pt, a child 120 pt wide starts at 10 + 180 = 190. The
// lower limit on the shift matters for a negative room, which would otherwise push the float to
// the left.
void FloatFlowable::place(Canvas& c, Pt x, Pt y, Pt width, Pt height) const {
  const Size s = child->wrap(fit_width(width), height);
  const Pt drawn_w = max_pt(min_pt(s.width, width), Pt::ZERO);
  if (side == FloatSide::Right) x = x + max_pt(width - drawn_w, Pt::ZERO);
  child->draw(c, x, y, drawn_w, max_pt(s.height, Pt::ZERO));
}
SplitPair FloatFlowable::split(Pt w, Pt h) const {
  // Cut at the same fitted width that place uses, so that the content breaks as it is drawn. A
  // split lacking either half counts as no split. Each part works out its fitted width again from
  // its own content.
  SplitPair parts = child->split(fit_width(w), h);
  if (!parts || !parts->first || !parts->rest) return std::nullopt;
  return FlowablePair{std::make_unique<FloatFlowable>(std::move(parts->first), side),
                      std::make_unique<FloatFlowable>(std::move(parts->rest), side)};
}
// All draw variants end in place: a float sizes itself, so stretching, the basis and the inline
// origin have no effect on it.
void FloatFlowable::draw(Canvas& c, Pt x, Pt y, Pt w, Pt h) const { place(c, x, y, w, h); }
void FloatFlowable::draw_stretched(Canvas& c, Pt x, Pt y, Pt w, Pt h) const { place(c, x, y, w, h); }
void FloatFlowable::draw_resolved(Canvas& c, Pt x, Pt y, Pt w, Pt h, bool) const { place(c, x, y, w, h); }
void FloatFlowable::draw_with_basis(Canvas& c, Pt x, Pt y, Pt w, Pt, Pt h, bool) const { place(c, x, y, w, h); }
void FloatFlowable::draw_as_item(Canvas& c, Pt x, Pt y, Pt w, Pt h) const { place(c, x, y, w, h); }
void FloatFlowable::draw_inline(Canvas& c, Pt x, Pt y, Pt w, Pt h, Pt) const { place(c, x, y, w, h); }
std::optional<Pt> FloatFlowable::min_content_width(Pt) const { return child->intrinsic_width(); }
std::optional<Pt> FloatFlowable::max_content_width(Pt) const { return child->intrinsic_width(); }
// Since wrap reports an empty size, this is where the float's real extent can be learned. It
// measures with the same fitted width as place, so the reserved and the drawn sizes come from the
// same calculation.
std::optional<FloatPlacement> FloatFlowable::float_placement(Pt w, Pt h) const {
  const Size s = child->wrap(fit_width(w), h);
  return FloatPlacement{side, s.width, s.height};
}

// ===================== CssPixelHeightFlowable =====================

Pt snap_to_css_pixels(Pt height) {
  // Works on the magnitude because integer division cuts towards zero; adding 375, half a pixel,
  // first turns that into rounding to the nearest. 1100 gives 1475 / 750 = 1, so 750; 1125 gives
  // 1500 / 750 = 2, so 1500; and -1125 gives -1500.
  const int64_t milli = height.to_milli();
  const int64_t mag = milli < 0 ? -milli : milli;
  const int64_t snapped = (mag + 375) / 750 * 750;
  return Pt::from_milli(milli < 0 ? -snapped : snapped);
}

Pt CssPixelHeightFlowable::snapped_height(Pt child_height) const {
  const Pt snapped = snap_to_css_pixels(child_height);
  // For a room of 9.7 pt and a child of 9.6 pt, the nearest multiple is 9.75 pt, which is too
  // tall, so the height drops to 9 pt. A child that is itself taller than the room keeps the
  // nearest value, since rounding is not what makes it overflow.
  if (split_room && snapped > *split_room && child_height <= *split_room) return floor_css_px(child_height);
  return snapped;
}

// The new wrapper has no split_room: the limit belongs to one particular cut and says nothing
// about another copy or piece.
FlowableBox CssPixelHeightFlowable::rewrap(FlowableBox inner) const {
  if (!inner) return nullptr;
  return std::make_unique<CssPixelHeightFlowable>(std::move(inner));
}
SplitPair CssPixelHeightFlowable::rewrap(SplitPair parts) const {
  if (!parts) return std::nullopt;
  return FlowablePair{rewrap(std::move(parts->first)), rewrap(std::move(parts->rest))};
}

// The child is measured with the height as given, and only the result is rounded. The two other
// wrap variants do the same, so the ways of measuring agree.
Size CssPixelHeightFlowable::wrap(Pt w, Pt h) const {
  Size s = child->wrap(w, h);
  s.height = snapped_height(s.height);
  return s;
}
// Rounding is monotone: the rounded height stays at least a top margin
// that is whole CSS pixels (and at least zero) when the child's does.
bool CssPixelHeightFlowable::stacks_forward(Pt w) const {
  if (!child->stacks_forward(w)) return false;
  const auto m = child->vertical_margins(w);
  // A child that reports no margins passes. Otherwise only the top margin is tested, as the one
  // the rounded height is compared with.
  return !m || (snap_to_css_pixels(m->first) == m->first && floor_css_px(m->first) == m->first);
}
Size CssPixelHeightFlowable::wrap_resolved(Pt w, Pt h) const {
  Size s = child->wrap_resolved(w, h);
  s.height = snapped_height(s.height);
  return s;
}
Size CssPixelHeightFlowable::wrap_with_basis(Pt w, Pt b, Pt h) const {
  Size s = child->wrap_with_basis(w, b, h);
  s.height = snapped_height(s.height);
  return s;
}
SplitPair CssPixelHeightFlowable::split(Pt w, Pt h) const {
  SplitPair p = child->split(w, h);
  if (!p) return std::nullopt;
  auto first = std::make_unique<CssPixelHeightFlowable>(std::move(p->first));
  // Only the first part has to fit into h, so it alone remembers it; the rest is placed in a room
  // not yet known and rounds to the nearest.
  first->split_room = h;
  return FlowablePair{std::move(first), rewrap(std::move(p->rest))};
}
SplitPair CssPixelHeightFlowable::split_forced(Pt w, Pt h, ForcedPiece& piece) const {
  // A forced split records no room, so both parts round to the nearest pixel.
  return rewrap(child->split_forced(w, h, piece));
}
void CssPixelHeightFlowable::draw(Canvas& c, Pt x, Pt y, Pt w, Pt h) const {
  // The height is not rounded again here: callers pass in the height to draw at, and this method
  // only keeps it from being negative. The other draw variants follow the same rule.
  child->draw(c, x, y, w, max_pt(h, Pt::ZERO));
}
void CssPixelHeightFlowable::draw_stretched(Canvas& c, Pt x, Pt y, Pt w, Pt h) const {
  child->draw_stretched(c, x, y, w, max_pt(h, Pt::ZERO));
}
void CssPixelHeightFlowable::draw_resolved(Canvas& c, Pt x, Pt y, Pt w, Pt h, bool s) const {
  child->draw_resolved(c, x, y, w, max_pt(h, Pt::ZERO), s);
}
void CssPixelHeightFlowable::draw_with_basis(Canvas& c, Pt x, Pt y, Pt w, Pt b, Pt h, bool s) const {
  child->draw_with_basis(c, x, y, w, b, max_pt(h, Pt::ZERO), s);
}
void CssPixelHeightFlowable::draw_as_item(Canvas& c, Pt x, Pt y, Pt w, Pt h) const {
  child->draw_as_item(c, x, y, w, max_pt(h, Pt::ZERO));
}
void CssPixelHeightFlowable::draw_inline(Canvas& c, Pt x, Pt y, Pt w, Pt h, Pt) const {
  // Calls the child's draw, not draw_inline, so the inline origin is dropped and the child paints
  // from x and y.
  child->draw(c, x, y, w, max_pt(h, Pt::ZERO));
}
// These copies round to the nearest pixel even when made from the first part of a split, because
// rewrap does not pass on its room.
FlowableBox CssPixelHeightFlowable::with_text(std::string_view text) const { return rewrap(child->with_text(text)); }
FlowableBox CssPixelHeightFlowable::as_line_box_content() const { return rewrap(child->as_line_box_content()); }
FlowableBox CssPixelHeightFlowable::as_line_box_end() const { return rewrap(child->as_line_box_end()); }
FlowableBox CssPixelHeightFlowable::with_line_adjust() const { return rewrap(child->with_line_adjust()); }
bool CssPixelHeightFlowable::contains_out_of_flow() const { return child->is_out_of_flow(); }
SplitPair CssPixelHeightFlowable::split_before_footnote_line(Pt w, Pt h) const {
  return rewrap(child->split_before_footnote_line(w, h));
}

}  // namespace miraloten::layout
