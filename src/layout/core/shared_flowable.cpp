/*
 * Answers every layout, measuring, splitting and drawing call defined here by passing it, with the
 * arguments unchanged, to the one flowable that several places point to. Nothing is cached,
 * adjusted or checked on the way, so the pointer must not be null, and an empty result goes back
 * to the caller as an empty result. Positions, widths and heights come in with each call, so
 * places of one flowable differ only in what their callers pass. Calls that return boxes hand back
 * what the shared flowable made, without wrapping it as a shared place again.
 */
#include "layout/core/shared_flowable.h"

#include "canvas/canvas.h"

namespace miraloten::layout {

// Every operation is the shared flowable's.
Size SharedFlowable::wrap(Pt available_width, Pt available_height) const { return shared->wrap(available_width, available_height); }
// Both parts come straight from the shared flowable's split. This place is not cut by the call: it
// still points to the whole flowable, as the other places do, and the caller has to put the parts
// in its stead.
SplitPair SharedFlowable::split(Pt available_width, Pt available_height) const { return shared->split(available_width, available_height); }
// The piece is handed on by reference, so whatever the shared flowable writes into it reaches the
// caller. It is neither read nor reset here.
SplitPair SharedFlowable::split_forced(Pt available_width, Pt available_height, ForcedPiece& piece) const { return shared->split_forced(available_width, available_height, piece); }
// The position is an argument and not a stored field, which is what lets one flowable appear more
// than once: places at x 10 and x 50 run the same draw twice with a different x.
void SharedFlowable::draw(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const { return shared->draw(canvas, x, y, width, height); }
std::optional<std::string> SharedFlowable::text_content() const { return shared->text_content(); }
// The new text goes into the returned box only. The other places keep pointing to the flowable
// this was called on and go on showing the old text.
FlowableBox SharedFlowable::with_text(std::string_view text) const { return shared->with_text(text); }
// Six lengths of the same type follow each other: the position, the containing size, then the
// flowable's own size. A swapped pair would still compile, so keep the order equal to the
// declaration.
Rect SharedFlowable::positioned_rect(Pt x, Pt y, Pt containing_width, Pt containing_height, Pt width, Pt height) const { return shared->positioned_rect(x, y, containing_width, containing_height, width, height); }
// Requests are asked for place by place and nothing here merges them: a flowable with one footnote
// that stands in two places gives that request twice, once for each.
std::vector<FootnoteRequest> SharedFlowable::footnotes() const { return shared->footnotes(); }
SplitPair SharedFlowable::split_before_footnote_line(Pt available_width, Pt available_height) const { return shared->split_before_footnote_line(available_width, available_height); }
FlowableBox SharedFlowable::with_box_size(Pt width, Pt height) const { return shared->with_box_size(width, height); }
// Kept apart from draw because the two can differ in the target: an OverlayFlowable, for one,
// passes the stretched form on to its layers, and forwarding to draw would lose that.
void SharedFlowable::draw_stretched(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const { return shared->draw_stretched(canvas, x, y, width, height); }
bool SharedFlowable::has_auto_height() const { return shared->has_auto_height(); }
// No value is an answer of its own here and in the other optional results, and must not be turned
// into a zero length or zero margins.
std::optional<MarginSet> SharedFlowable::margins(Pt basis_width) const { return shared->margins(basis_width); }
Pt SharedFlowable::horizontal_extras(Pt basis_width) const { return shared->horizontal_extras(basis_width); }
Pt SharedFlowable::clamp_width(Pt width, Pt basis_width) const { return shared->clamp_width(width, basis_width); }
Pt SharedFlowable::clamp_height(Pt height, Pt basis_width, Pt basis_height) const { return shared->clamp_height(height, basis_width, basis_height); }
Size SharedFlowable::wrap_resolved(Pt available_width, Pt available_height) const { return shared->wrap_resolved(available_width, available_height); }
// The basis stands between the available width and height, all three of one type, so the order has
// to be watched when this call or draw_with_basis is edited.
Size SharedFlowable::wrap_with_basis(Pt available_width, Pt basis, Pt available_height) const { return shared->wrap_with_basis(available_width, basis, available_height); }
void SharedFlowable::draw_resolved(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, bool stretch) const { return shared->draw_resolved(canvas, x, y, width, height, stretch); }
void SharedFlowable::draw_with_basis(Canvas& canvas, Pt x, Pt y, Pt width, Pt basis, Pt height, bool stretch) const { return shared->draw_with_basis(canvas, x, y, width, basis, height, stretch); }
void SharedFlowable::draw_as_item(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const { return shared->draw_as_item(canvas, x, y, width, height); }
// Callers tell no width from a width of zero: an overlay with one layer that has none reports none
// itself, and a running element marker falls back to the width it was given.
std::optional<Pt> SharedFlowable::intrinsic_width() const { return shared->intrinsic_width(); }
bool SharedFlowable::is_leader() const { return shared->is_leader(); }
// The origin is passed on as given and not made relative to this place's x, so patterns drawn in
// different places can line up on a common origin.
void SharedFlowable::draw_inline(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, Pt origin) const { return shared->draw_inline(canvas, x, y, width, height, origin); }
bool SharedFlowable::is_collapsible_space() const { return shared->is_collapsible_space(); }
// The available width belongs to the call, so two places in columns of different widths may get
// different answers from the same flowable. No answer is kept here that could go stale between
// them.
std::optional<Pt> SharedFlowable::min_content_width(Pt available_width) const { return shared->min_content_width(available_width); }
std::optional<Pt> SharedFlowable::max_content_width(Pt available_width) const { return shared->max_content_width(available_width); }
std::optional<Pt> SharedFlowable::outer_min_content_width(Pt available_width) const { return shared->outer_min_content_width(available_width); }
std::optional<Pt> SharedFlowable::outer_max_content_width(Pt available_width) const { return shared->outer_max_content_width(available_width); }
Pt SharedFlowable::content_height(Pt available_width, Pt basis) const { return shared->content_height(available_width, basis); }
std::optional<Pt> SharedFlowable::specified_height(Pt available_width, Pt basis) const { return shared->specified_height(available_width, basis); }
// A list item adds its y to the baselines it asks for, so they count from the flowable's own top.
// A place therefore has no offset of its own to add.
std::optional<Pt> SharedFlowable::first_baseline(Pt available_width) const { return shared->first_baseline(available_width); }
std::optional<Pt> SharedFlowable::last_baseline(Pt available_width) const { return shared->last_baseline(available_width); }
bool SharedFlowable::spans_multiple_lines(Pt available_width) const { return shared->spans_multiple_lines(available_width); }
std::optional<Pt> SharedFlowable::first_line_ascent(Pt available_width) const { return shared->first_line_ascent(available_width); }
std::optional<Pt> SharedFlowable::x_height() const { return shared->x_height(); }
std::optional<std::pair<Pt, Pt>> SharedFlowable::font_ascent_descent() const { return shared->font_ascent_descent(); }
std::optional<Pt> SharedFlowable::line_height() const { return shared->line_height(); }
std::optional<std::pair<Pt, Pt>> SharedFlowable::content_extent(Pt available_width) const { return shared->content_extent(available_width); }
std::optional<Pt> SharedFlowable::line_break_height() const { return shared->line_break_height(); }
// An overlay asks this together with uses_containing_block to decide whether to push its rectangle
// on the canvas before drawing a layer. Both answers must come from the same flowable, or a shared
// layer would be drawn without the rectangle it is placed against.
bool SharedFlowable::is_out_of_flow() const { return shared->is_out_of_flow(); }
bool SharedFlowable::uses_containing_block() const { return shared->uses_containing_block(); }
bool SharedFlowable::contains_out_of_flow() const { return shared->contains_out_of_flow(); }
bool SharedFlowable::is_bottom_anchored() const { return shared->is_bottom_anchored(); }
// Whatever the name suggests, the place is const and sees its target as const: the boxes come back
// by value, and the place goes on pointing to the same flowable afterwards.
TakenBoxes SharedFlowable::take_bottom_anchored() const { return shared->take_bottom_anchored(); }
std::optional<Pt> SharedFlowable::single_line_leading(Pt available_width) const { return shared->single_line_leading(available_width); }
bool SharedFlowable::contains_replaced() const { return shared->contains_replaced(); }
bool SharedFlowable::is_replaced() const { return shared->is_replaced(); }
bool SharedFlowable::is_indivisible() const { return shared->is_indivisible(); }
bool SharedFlowable::overflows_fixed_height(Pt available_width, Pt available_height) const { return shared->overflows_fixed_height(available_width, available_height); }
bool SharedFlowable::is_caption() const { return shared->is_caption(); }
std::optional<Pt> SharedFlowable::content_min_width(Pt available_width) const { return shared->content_min_width(available_width); }
std::optional<Size> SharedFlowable::absolute_size(Pt containing_width, Pt containing_height) const { return shared->absolute_size(containing_width, containing_height); }
bool SharedFlowable::is_positioned() const { return shared->is_positioned(); }
std::optional<FloatPlacement> SharedFlowable::float_placement(Pt available_width, Pt available_height) const { return shared->float_placement(available_width, available_height); }
std::optional<uint8_t> SharedFlowable::clear_side() const { return shared->clear_side(); }
int32_t SharedFlowable::z_index() const { return shared->z_index(); }
// The hints hold for each place: a shared flowable that asks for a page break before and after
// itself asks for it wherever it stands.
BreakHints SharedFlowable::break_hints() const { return shared->break_hints(); }
bool SharedFlowable::starts_figure_group() const { return shared->starts_figure_group(); }
bool SharedFlowable::suppresses_column_balance() const { return shared->suppresses_column_balance(); }
std::optional<HeightKeyword> SharedFlowable::height_keyword() const { return shared->height_keyword(); }
bool SharedFlowable::is_self_arranging() const { return shared->is_self_arranging(); }
std::optional<std::pair<Pt, Pt>> SharedFlowable::trailing_break_space(Pt available_width) const { return shared->trailing_break_space(available_width); }
bool SharedFlowable::has_column_count() const { return shared->has_column_count(); }
std::optional<Pt> SharedFlowable::definite_height(Pt available_width, Pt available_height) const { return shared->definite_height(available_width, available_height); }
uint64_t SharedFlowable::grid_row_span() const { return shared->grid_row_span(); }
uint64_t SharedFlowable::grid_column_span() const { return shared->grid_column_span(); }
std::optional<Pt> SharedFlowable::spanning_max_content_width(Pt available_width, Pt basis) const { return shared->spanning_max_content_width(available_width, basis); }
SplitPair SharedFlowable::split_spanning(Pt available_width, Pt available_height) const { return shared->split_spanning(available_width, available_height); }
// Differs from clone_box, which only makes another place of the same flowable: this call reaches
// the flowable itself and returns the box it makes.
FlowableBox SharedFlowable::clone_dyn(Pt amount) const { return shared->clone_dyn(amount); }
// Goes to the target's own try_split and is not built from split above, since its result type can
// differ in what it tells the caller.
TrySplitResult SharedFlowable::try_split(Pt available_width, Pt available_height) const { return shared->try_split(available_width, available_height); }
bool SharedFlowable::is_spacer() const { return shared->is_spacer(); }
// This and the variants below return the target's box as it is. SharedFlowable::of can therefore
// give null for the result even though it was asked of a shared place.
FlowableBox SharedFlowable::as_formatting_root() const { return shared->as_formatting_root(); }
FlowableBox SharedFlowable::as_line_box_content() const { return shared->as_line_box_content(); }
FlowableBox SharedFlowable::as_line_box_end() const { return shared->as_line_box_end(); }
FlowableBox SharedFlowable::with_line_adjust() const { return shared->with_line_adjust(); }
// The amount is not noted in the place. Two calls with 5 on the same place each start from the
// same flowable, so they do not add up to 10.
FlowableBox SharedFlowable::with_extra_indent(Pt amount) const { return shared->with_extra_indent(amount); }
bool SharedFlowable::needs_width_reset() const { return shared->needs_width_reset(); }
// Does not ask needs_width_reset first; a caller that wants the reset only where it is needed has
// to test for itself.
FlowableBox SharedFlowable::with_width_reset() const { return shared->with_width_reset(); }
FlowableBox SharedFlowable::with_horizontal_pixel_snap() const { return shared->with_horizontal_pixel_snap(); }
FlowableBox SharedFlowable::with_vertical_pixel_snap() const { return shared->with_vertical_pixel_snap(); }
FlowableBox SharedFlowable::clone_for_definite_grid_height() const { return shared->clone_for_definite_grid_height(); }
FlowableBox SharedFlowable::clone_for_auto_grid_rows() const { return shared->clone_for_auto_grid_rows(); }
FlowableBox SharedFlowable::clone_detached() const { return shared->clone_detached(); }
void SharedFlowable::draw_in_column(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const { return shared->draw_in_column(canvas, x, y, width, height); }
FlowableBox SharedFlowable::with_stretch() const { return shared->with_stretch(); }
bool SharedFlowable::is_fixed_position() const { return shared->is_fixed_position(); }
// As with footnotes, each place that is asked gives the full list again.
std::vector<MetaEntry> SharedFlowable::meta_entries() const { return shared->meta_entries(); }
bool SharedFlowable::is_running_element() const { return shared->is_running_element(); }
// The span is only a view of the caller's bytes and is passed on without a copy, so those bytes
// must stay alive at least until the call returns.
FlowableBox SharedFlowable::with_bidi_levels(std::span<const uint8_t> levels) const { return shared->with_bidi_levels(levels); }
std::optional<Pt> SharedFlowable::outer_min_height(Pt available_width, Pt available_height) const { return shared->outer_min_height(available_width, available_height); }
std::optional<Pt> SharedFlowable::outer_max_height(Pt available_width, Pt available_height) const { return shared->outer_max_height(available_width, available_height); }
bool SharedFlowable::rounds_own_baselines(Pt available_width) const { return shared->rounds_own_baselines(available_width); }
std::optional<Pt> SharedFlowable::inline_baseline(Pt available_width) const { return shared->inline_baseline(available_width); }
std::optional<Pt> SharedFlowable::baseline_offset(Pt available_width, Pt available_height) const { return shared->baseline_offset(available_width, available_height); }
std::optional<Pt> SharedFlowable::inline_spacing() const { return shared->inline_spacing(); }
std::optional<std::pair<Pt, Pt>> SharedFlowable::vertical_margins(Pt available_width) const { return shared->vertical_margins(available_width); }
// As with take_bottom_anchored, the result is returned by value and this place keeps its pointer.
TakenBoxes SharedFlowable::extract_positioned() const { return shared->extract_positioned(); }
bool SharedFlowable::in_every_fragment() const { return shared->in_every_fragment(); }
bool SharedFlowable::in_last_fragment() const { return shared->in_last_fragment(); }
bool SharedFlowable::is_stacked() const { return shared->is_stacked(); }
bool SharedFlowable::splits_at_fixed_height(Pt available_width, Pt available_height) const { return shared->splits_at_fixed_height(available_width, available_height); }
bool SharedFlowable::keeps_top_padding() const { return shared->keeps_top_padding(); }
bool SharedFlowable::spans_all_columns() const { return shared->spans_all_columns(); }
bool SharedFlowable::uses_parent_available_height() const { return shared->uses_parent_available_height(); }
bool SharedFlowable::uses_parent_content_height() const { return shared->uses_parent_content_height(); }
bool SharedFlowable::wants_baseline_offset() const { return shared->wants_baseline_offset(); }
FlowableBox SharedFlowable::aligned_copy() const { return shared->aligned_copy(); }
FlowableBox SharedFlowable::with_rounded_baselines() const { return shared->with_rounded_baselines(); }
FlowableBox SharedFlowable::without_top_overflow() const { return shared->without_top_overflow(); }
FlowableBox SharedFlowable::with_css_px_shift() const { return shared->with_css_px_shift(); }
// The offset goes to the returned box and leaves the place as it was, so two places of one
// flowable can be given different offsets.
FlowableBox SharedFlowable::with_baseline_offset(Pt offset) const { return shared->with_baseline_offset(offset); }
// There is no offset stored in the place to clear; whether there is one to drop is for the target
// to know.
FlowableBox SharedFlowable::without_baseline_offset() const { return shared->without_baseline_offset(); }

}  // namespace miraloten::layout
