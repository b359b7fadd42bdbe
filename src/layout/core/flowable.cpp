// Default bodies of the flowable interface.
#include "layout/core/flowable.h"

#include <algorithm>
#include <ostream>

#include "core/fnv.h"
#include "core/text_tools.h"

namespace miraloten::layout {

// Values outside the list fall to the default and return false, so make_float_area does not end
// its band on their account; it asks this about the hint before a piece and the hint after it.
bool is_forced_break(BreakBetween value) {
  switch (value) {
    case BreakBetween::Always:
    case BreakBetween::All:
    case BreakBetween::Page:
    case BreakBetween::Left:
    case BreakBetween::Right:
    case BreakBetween::Recto:
    case BreakBetween::Verso:
      return true;
    default:
      return false;
  }
}

std::string_view break_between_name(BreakBetween value) {
  // The enum's numeric value is the index, so the table must keep the enum's order: value 5 reads
  // "Page". With 14 entries, a value of 14 or more fails the bounds test and reads as "Auto"
  // instead of running past the end.
  static constexpr std::string_view kNames[] = {"Auto",  "Avoid", "Always", "All",         "AvoidPage",
                                                "Page",  "Left",  "Right",  "Recto",       "Verso",
                                                "AvoidColumn", "Column", "AvoidRegion", "Region"};
  const auto i = static_cast<size_t>(value);
  return i < std::size(kNames) ? kNames[i] : std::string_view("Auto");
}

// Works like break_between_name with a table of five, so value 4 gives "AvoidRegion" and value 5
// falls back to "Auto". The returned view points at a string literal and stays valid after the
// call.
std::string_view break_inside_name(BreakInside value) {
  static constexpr std::string_view kNames[] = {"Auto", "Avoid", "AvoidPage", "AvoidColumn", "AvoidRegion"};
  const auto i = static_cast<size_t>(value);
  return i < std::size(kNames) ? kNames[i] : std::string_view("Auto");
}

// Trimming comes before hashing, so two names that differ just in the whitespace trimmed off share
// a key. The key is a 64-bit hash: the name cannot be read back from it, and equal keys do not
// strictly prove equal names.
PageKey page_key(std::string_view page_name) {
  return core::fnv1a_64_update(core::kFnv1a64Offset, core::trim_unicode_whitespace(page_name));
}

// The request owns its body, so a copy needs its own clone; a null body stays null rather than
// being dereferenced.
FootnoteRequest::FootnoteRequest(const FootnoteRequest& other)
    : FootnoteArea(other),
      body(other.body ? other.body->clone_box() : nullptr),
      arrangement(other.arrangement),
      keep(other.keep) {}

FootnoteRequest& FootnoteRequest::operator=(const FootnoteRequest& other) {
  // The copy is finished before the target changes, so a clone that throws leaves the target as it
  // was. The inner assignment takes a temporary and relies on the class having a move assignment;
  // without one it would pick this same operator again and recurse without end.
  if (this != &other) *this = FootnoteRequest(other);
  return *this;
}

FootnoteRequest::~FootnoteRequest() = default;

std::vector<FlowableBox> clone_all(std::span<const FlowableBox> boxes) {
  std::vector<FlowableBox> out;
  out.reserve(boxes.size());
  // A null box keeps its slot as null instead of being skipped, so indexes in the copy match the
  // source. FloatAreaFlowable's copy constructor depends on that, because it pairs each piece with
  // the gap at the same index.
  for (const FlowableBox& b : boxes) out.push_back(b ? b->clone_box() : nullptr);
  return out;
}

// Hands back a copy of the record's second part; the first part plays no role in the result.
std::optional<css::LengthValue> box_geometry_snapshot(const BoxGeometryLengths& record) { return record.second; }

namespace {
Pt non_negative(Pt v) { return v < Pt::ZERO ? Pt::ZERO : v; }
}  // namespace

// An empty result means that no cut is possible. FloatAreaFlowable::split then gives up altogether
// if the piece is a float taller than the room, but moves the piece on whole if it is content
// beside the floats.
SplitPair Flowable::split(Pt, Pt) const { return std::nullopt; }
// The ForcedPiece argument is left untouched, so it holds no news for the caller when the result
// is empty.
SplitPair Flowable::split_forced(Pt, Pt, ForcedPiece&) const { return std::nullopt; }
// Paints nothing. The default draw_stretched, draw_resolved, draw_with_basis, draw_in_column,
// draw_as_item and draw_inline all end up here, so a type that overrides draw alone is painted
// through each of them.
void Flowable::draw(Canvas&, Pt, Pt, Pt, Pt) const {}
std::optional<std::string> Flowable::text_content() const { return std::nullopt; }
// Null says that no such copy can be made, so callers must test for it. with_box_size and
// with_bidi_levels answer the same way, unlike the with_ methods further down that fall back to a
// plain clone.
FlowableBox Flowable::with_text(std::string_view) const { return nullptr; }
Rect Flowable::positioned_rect(Pt x, Pt y, Pt, Pt, Pt width, Pt height) const { return Rect{x, y, width, height}; }
// A container has to override this to pass on its children's notes, as FloatAreaFlowable does for
// the content beside its floats; otherwise they are not reported.
std::vector<FootnoteRequest> Flowable::footnotes() const { return {}; }
SplitPair Flowable::split_before_footnote_line(Pt, Pt) const { return std::nullopt; }
FlowableBox Flowable::with_box_size(Pt, Pt) const { return nullptr; }
void Flowable::draw_stretched(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const {
  draw(canvas, x, y, width, height);
}
bool Flowable::has_auto_height() const { return false; }
std::optional<MarginSet> Flowable::margins(Pt) const { return std::nullopt; }
Pt Flowable::horizontal_extras(Pt) const { return Pt::ZERO; }
// With no limits of its own, the base just raises negative widths to zero: -3 pt becomes 0 and 40
// pt stays 40 pt. The second argument is ignored, and clamp_height treats its extra arguments
// likewise.
Pt Flowable::clamp_width(Pt width, Pt) const { return non_negative(width); }
Pt Flowable::clamp_height(Pt height, Pt, Pt) const { return non_negative(height); }
Size Flowable::wrap_resolved(Pt available_width, Pt available_height) const {
  return wrap(available_width, available_height);
}
// The middle argument, the basis, is dropped here and in draw_with_basis. A type whose size
// depends on it should override both, or it will be measured and drawn by different rules.
Size Flowable::wrap_with_basis(Pt available_width, Pt, Pt available_height) const {
  return wrap(available_width, available_height);
}
// The flag chooses between two virtual paths, which differ once a type overrides draw_stretched;
// with the base bodies both reach draw with the same rectangle.
void Flowable::draw_resolved(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, bool stretch) const {
  if (stretch) {
    draw_stretched(canvas, x, y, width, height);
  } else {
    draw(canvas, x, y, width, height);
  }
}
void Flowable::draw_with_basis(Canvas& canvas, Pt x, Pt y, Pt width, Pt, Pt height, bool stretch) const {
  draw_resolved(canvas, x, y, width, height, stretch);
}
FlowableBox Flowable::clone_for_definite_grid_height() const { return nullptr; }
FlowableBox Flowable::clone_for_auto_grid_rows() const { return nullptr; }
FlowableBox Flowable::clone_detached() const { return clone_box(); }
void Flowable::draw_in_column(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const {
  draw(canvas, x, y, width, height);
}
// Items take the stretched path by default, whereas draw_in_column goes straight to draw, so an
// override of draw_stretched affects the first and not the second.
void Flowable::draw_as_item(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const {
  draw_stretched(canvas, x, y, width, height);
}
std::optional<Pt> Flowable::intrinsic_width() const { return std::nullopt; }
bool Flowable::is_leader() const { return false; }
void Flowable::draw_inline(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, Pt) const {
  draw(canvas, x, y, width, height);
}
bool Flowable::is_collapsible_space() const { return false; }
// Both content widths fall back to intrinsic_width, so overriding that one method sets the two
// together. The outer_ variants do not follow it and stay empty until overridden themselves.
std::optional<Pt> Flowable::min_content_width(Pt) const { return intrinsic_width(); }
std::optional<Pt> Flowable::max_content_width(Pt) const { return intrinsic_width(); }
// An empty answer has an effect: when the band is narrower than 18000 milli-points,
// make_float_area stops at such a piece and leaves it in the queue, since it cannot tell whether
// the piece fits.
std::optional<Pt> Flowable::outer_min_content_width(Pt) const { return std::nullopt; }
std::optional<Pt> Flowable::outer_max_content_width(Pt) const { return std::nullopt; }
Pt Flowable::content_height(Pt, Pt) const { return Pt::ZERO; }
std::optional<Pt> Flowable::specified_height(Pt, Pt) const { return std::nullopt; }
std::optional<Pt> Flowable::first_baseline(Pt) const { return std::nullopt; }
// The baseline defaults form a chain: first_line_ascent asks last_baseline, which asks
// first_baseline. Overriding the first sets all three. If a type answers 9 pt for the first
// baseline and 33 pt for the last, first_line_ascent gives 33 pt unless it is overridden too.
std::optional<Pt> Flowable::last_baseline(Pt available_width) const { return first_baseline(available_width); }
bool Flowable::spans_multiple_lines(Pt) const { return false; }
std::optional<Pt> Flowable::first_line_ascent(Pt available_width) const { return last_baseline(available_width); }
std::optional<Pt> Flowable::x_height() const { return std::nullopt; }
std::optional<std::pair<Pt, Pt>> Flowable::font_ascent_descent() const { return std::nullopt; }
std::optional<Pt> Flowable::line_height() const { return std::nullopt; }
std::optional<std::pair<Pt, Pt>> Flowable::content_extent(Pt) const { return std::nullopt; }
std::optional<Pt> Flowable::line_break_height() const { return std::nullopt; }
bool Flowable::is_out_of_flow() const { return false; }
bool Flowable::uses_containing_block() const { return false; }
bool Flowable::contains_out_of_flow() const { return false; }
bool Flowable::is_bottom_anchored() const { return false; }
// The whole box comes back as a copy with an empty list of taken boxes, so nothing is lost when a
// type has nothing to hand over; extract_positioned does the same.
TakenBoxes Flowable::take_bottom_anchored() const { return TakenBoxes{clone_box(), {}}; }
std::optional<Pt> Flowable::single_line_leading(Pt) const { return std::nullopt; }
bool Flowable::contains_replaced() const { return false; }
bool Flowable::is_replaced() const { return false; }
bool Flowable::is_indivisible() const { return false; }
bool Flowable::overflows_fixed_height(Pt, Pt) const { return false; }
bool Flowable::is_caption() const { return false; }
std::optional<Pt> Flowable::content_min_width(Pt) const { return std::nullopt; }
std::optional<Size> Flowable::absolute_size(Pt, Pt) const { return std::nullopt; }
bool Flowable::is_positioned() const { return false; }
// Empty means that the box is not a float. FloatAreaFlowable::split asks both halves of a cut
// float and abandons the cut if either gives no placement, so a float's pieces must go on
// answering.
std::optional<FloatPlacement> Flowable::float_placement(Pt, Pt) const { return std::nullopt; }
// As make_float_area reads the codes, 0 clears left floats, 1 right floats and 2 both. An empty
// value asks for no clearance.
std::optional<uint8_t> Flowable::clear_side() const { return std::nullopt; }
int32_t Flowable::z_index() const { return 0; }
BreakHints Flowable::break_hints() const { return BreakHints{}; }
std::shared_ptr<const ForcedBreakCause> Flowable::forced_break_cause() const { return nullptr; }
bool Flowable::starts_figure_group() const { return false; }
bool Flowable::suppresses_column_balance() const { return false; }
std::optional<HeightKeyword> Flowable::height_keyword() const { return std::nullopt; }
bool Flowable::is_self_arranging() const { return false; }
std::optional<std::pair<Pt, Pt>> Flowable::trailing_break_space(Pt) const { return std::nullopt; }
bool Flowable::has_column_count() const { return false; }
std::optional<Pt> Flowable::definite_height(Pt, Pt) const { return std::nullopt; }
uint64_t Flowable::grid_row_span() const { return 1; }
uint64_t Flowable::grid_column_span() const { return 1; }
std::optional<Pt> Flowable::spanning_max_content_width(Pt, Pt) const { return std::nullopt; }
SplitPair Flowable::split_spanning(Pt, Pt) const { return std::nullopt; }
FlowableBox Flowable::clone_dyn(Pt) const { return clone_box(); }
TrySplitResult Flowable::try_split(Pt available_width, Pt available_height) const {
  TrySplitResult out;
  out.parts = split(available_width, available_height);
  // Set whatever split returned, so it does not tell whether a cut was made; look at parts for
  // that.
  out.fits = true;
  return out;
}
bool Flowable::is_spacer() const { return false; }
// From here on, variants that a type does not support return an unchanged clone rather than null,
// so the caller gets a box it can use in place of the original. The arguments of such defaults are
// ignored.
FlowableBox Flowable::as_formatting_root() const { return clone_box(); }
FlowableBox Flowable::as_line_box_content() const { return clone_box(); }
FlowableBox Flowable::as_line_box_end() const { return clone_box(); }
FlowableBox Flowable::with_line_adjust() const { return clone_box(); }
FlowableBox Flowable::with_extra_indent(Pt) const { return clone_box(); }
bool Flowable::needs_width_reset() const { return false; }
FlowableBox Flowable::with_width_reset() const { return clone_box(); }
FlowableBox Flowable::with_horizontal_pixel_snap() const { return clone_box(); }
FlowableBox Flowable::with_vertical_pixel_snap() const { return clone_box(); }
FlowableBox Flowable::with_stretch() const { return clone_box(); }
bool Flowable::is_fixed_position() const { return false; }
std::vector<MetaEntry> Flowable::meta_entries() const { return {}; }

std::ostream& operator<<(std::ostream& os, const MetaKey& k) { return os << k.view(); }
bool Flowable::is_running_element() const { return false; }

FlowableBox Flowable::with_bidi_levels(std::span<const uint8_t>) const { return nullptr; }
std::optional<Pt> Flowable::outer_min_height(Pt, Pt) const { return std::nullopt; }
std::optional<Pt> Flowable::outer_max_height(Pt, Pt) const { return std::nullopt; }
bool Flowable::rounds_own_baselines(Pt) const { return false; }
std::optional<Pt> Flowable::inline_baseline(Pt) const { return std::nullopt; }
std::optional<Pt> Flowable::baseline_offset(Pt, Pt) const { return std::nullopt; }
std::optional<Pt> Flowable::inline_spacing() const { return std::nullopt; }
std::optional<InlineMetrics> Flowable::inline_metrics(Pt, bool) const { return std::nullopt; }
// False comes back with the canvas untouched, so the caller still has the box to draw.
bool Flowable::draw_in_css_line_box(Canvas&, Pt, Pt, Pt, Pt, bool, bool) const { return false; }
std::optional<std::pair<Pt, Pt>> Flowable::vertical_margins(Pt) const { return std::nullopt; }
std::optional<Size> Flowable::wrap_within(Pt w, Pt h, Pt) const { return wrap(w, h); }
bool Flowable::stacks_forward(Pt) const { return false; }
std::optional<std::pair<uint64_t, Pt>> Flowable::rest_progress(Pt) const { return std::nullopt; }

namespace {
// One flag per thread, off at the start: switching it on in one thread does not change layout
// running in another.
thread_local bool lazy_stacking_on = false;
}  // namespace
bool lazy_stacking() { return lazy_stacking_on; }
// The old value is saved in the initialiser, before the body overwrites the flag. Scopes must end
// in reverse order on the thread that opened them: an outer scope set to true saves false, an
// inner one set to false saves true, and unwinding restores true, then false. Ending the outer one
// first would leave the flag on.
ScopedLazyStacking::ScopedLazyStacking(bool on) : previous_(lazy_stacking_on) { lazy_stacking_on = on; }
ScopedLazyStacking::~ScopedLazyStacking() { lazy_stacking_on = previous_; }
TakenBoxes Flowable::extract_positioned() const { return TakenBoxes{clone_box(), {}}; }
bool Flowable::in_every_fragment() const { return false; }
bool Flowable::in_last_fragment() const { return false; }
bool Flowable::has_static_block_position() const { return false; }
bool Flowable::is_stacked() const { return false; }
bool Flowable::splits_at_fixed_height(Pt, Pt) const { return false; }
bool Flowable::keeps_top_padding() const { return false; }
bool Flowable::spans_all_columns() const { return false; }
bool Flowable::uses_parent_available_height() const { return false; }
bool Flowable::uses_parent_content_height() const { return false; }
bool Flowable::wants_baseline_offset() const { return false; }
FlowableBox Flowable::aligned_copy() const { return clone_box(); }
FlowableBox Flowable::with_rounded_baselines() const { return clone_box(); }
FlowableBox Flowable::without_top_overflow() const { return clone_box(); }
FlowableBox Flowable::with_css_px_shift() const { return clone_box(); }
// The offset is discarded, which agrees with wants_baseline_offset returning false; a type that
// overrides one needs to look at the other.
FlowableBox Flowable::with_baseline_offset(Pt) const { return clone_box(); }
FlowableBox Flowable::without_baseline_offset() const { return clone_box(); }

}  // namespace miraloten::layout
