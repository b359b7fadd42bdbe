// `ForwardingFlowable`: the base of the flowables that own one inner
// flowable and answer for it (the shared occurrences of equal words and the
// layout wrappers). Every operation passes on to the inner flowable unless
// the wrapper's set leaves it out: such an operation answers as `Flowable`'s
// default does (in terms of the wrapper's own operations). A wrapper
// overrides only what it changes. The choice is made at compile time: a
// forwarded call costs what a hand-written one did, a left-out one a direct
// call to the default.
//
// A new operation of `Flowable` gets a member of `FlowableOp` and a body
// here.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>

#include "layout/core/flowable.h"

namespace miraloten::layout {

// The operations of `Flowable` with a default body, in their order there.
enum class FlowableOp : uint8_t {
  // A member's value is its position, and that position is its bit number in `OpSet`: `Split` is
  // 0, `Draw` is 5. Sets are built from the names, so a member put in the middle moves the later
  // bits everywhere at once. `clone_box`, `wrap` and `type_name` have no member because they have
  // no default to fall back to, and `forced_break_cause` has none because it follows `BreakHints`.
  Split, SplitForced, WrapWithin, StacksForward, RestProgress, Draw, TextContent, WithText, PositionedRect, Footnotes, SplitBeforeFootnoteLine,
  WithBoxSize, DrawStretched, HasAutoHeight, Margins, HorizontalExtras, ClampWidth, ClampHeight, WrapResolved,
  WrapWithBasis, DrawResolved, DrawWithBasis, DrawAsItem, IntrinsicWidth, IsLeader, DrawInline,
  IsCollapsibleSpace, MinContentWidth, MaxContentWidth, OuterMinContentWidth, OuterMaxContentWidth,
  ContentHeight, SpecifiedHeight, FirstBaseline, LastBaseline, SpansMultipleLines, FirstLineAscent, XHeight,
  FontAscentDescent, LineHeight, ContentExtent, LineBreakHeight, IsOutOfFlow, UsesContainingBlock,
  ContainsOutOfFlow, IsBottomAnchored, TakeBottomAnchored, SingleLineLeading, ContainsReplaced, IsReplaced,
  IsIndivisible, OverflowsFixedHeight, IsCaption, ContentMinWidth, AbsoluteSize, IsPositioned, FloatPlacement,
  // Several members share their name with a type of flowable.h (`BreakHints`, `HeightKeyword`, and
  // `FloatPlacement` and `InlineMetrics` on other lines). The enum is scoped, so the plain names
  // in the method signatures below still mean the types. `IsSelfArranging` is 63, the last bit of
  // the `low` word.
  ClearSide, ZIndex, BreakHints, StartsFigureGroup, SuppressesColumnBalance, HeightKeyword, IsSelfArranging,
  // `TrailingBreakSpace` is 64, so the members from here on live in the `high` word, starting
  // again at bit 0.
  TrailingBreakSpace, HasColumnCount, DefiniteHeight, GridRowSpan, GridColumnSpan, SpanningMaxContentWidth,
  SplitSpanning, CloneDyn, TrySplit, IsSpacer, AsFormattingRoot, AsLineBoxContent, AsLineBoxEnd,
  WithLineAdjust, WithExtraIndent, NeedsWidthReset, WithWidthReset, WithHorizontalPixelSnap,
  WithVerticalPixelSnap, CloneForDefiniteGridHeight, CloneForAutoGridRows, CloneDetached, DrawInColumn,
  WithStretch, IsFixedPosition, MetaEntries, IsRunningElement, WithBidiLevels, OuterMinHeight, OuterMaxHeight,
  RoundsOwnBaselines, InlineBaseline, BaselineOffset, InlineSpacing, VerticalMargins, ExtractPositioned,
  InEveryFragment, InLastFragment, HasStaticBlockPosition, IsStacked, SplitsAtFixedHeight, KeepsTopPadding, SpansAllColumns,
  UsesParentAvailableHeight, UsesParentContentHeight, WantsBaselineOffset, AlignedCopy, WithRoundedBaselines,
  WithoutTopOverflow, WithCssPxShift, WithBaselineOffset, WithoutBaselineOffset, InlineMetrics,
  // Neither this bit nor that of `InlineMetrics` is tested by itself below. Leaving either one out
  // still counts, because both methods compare the complete set with `all()`, so dropping one of
  // the two stops the forwarding of both.
  DrawInCssLineBox,
  // Not an operation but the number of them, 118 at present. It has to stay last, since the size
  // check under `OpSet` relies on it.
  Count
};

// A set of operations, a compile-time argument of `ForwardingFlowable`.
struct OpSet {
  // The type is used as a template argument by value, which requires public, non-mutable data
  // members; making the words private would stop `ForwardingFlowable` from compiling. Two wrappers
  // whose sets hold equal words over the same `Inner` share one base class instantiation, however
  // the sets were written.
  uint64_t low = 0, high = 0;  // bit i: operation i

  // The set of just the listed operations: a wrapper built on it forwards these and answers the
  // rest with the defaults. An empty list gives two zero words, and a repeated operation changes
  // nothing because the bits are merged with OR.
  static constexpr OpSet only(std::initializer_list<FlowableOp> ops) {
    OpSet s;
    for (const FlowableOp op : ops) {
      // The index picks both word and bit. `Draw` is 5, so it sets bit 5 of `low` (the value 32);
      // `IsStacked` is 103, so it sets bit 103 - 64 = 39 of `high`. The 1 being shifted has to be
      // 64 bits wide, as the shift goes up to 63.
      const auto i = static_cast<unsigned>(op);
      (i < 64 ? s.low : s.high) |= uint64_t(1) << (i % 64);
    }
    return s;
  }
  // The usual way to describe a wrapper that changes a few answers: name those, forward the
  // others. An operation added to `FlowableOp` later is forwarded by such a set without an edit,
  // while a set made with `only` leaves it to the default until it is listed.
  static constexpr OpSet all_but(std::initializer_list<FlowableOp> ops) {
    const OpSet s = only(ops);
    // The complement also sets the bits that belong to no operation (118 to 127 at present). `has`
    // is not asked about those, but they take part when two sets are compared word by word.
    return OpSet{~s.low, ~s.high};
  }
  // Both words come out as all ones. A set made by listing every operation in `only` would not
  // equal this one, because its bits past the last operation stay zero; `inline_metrics` and
  // `draw_in_css_line_box` compare against this value, so a wrapper that forwards everything has
  // to say `all()` or `all_but({})`.
  static constexpr OpSet all() { return all_but({}); }
  // Mirrors the indexing of `only`; the two have to change together, or a set would answer for
  // other operations than those it was built from.
  constexpr bool has(FlowableOp op) const {
    const auto i = static_cast<unsigned>(op);
    // Moves the wanted bit down to position 0 and masks off the others. For `HasColumnCount`, 65,
    // that is `high` shifted right by 1, then the lowest bit.
    return (((i < 64 ? low : high) >> (i % 64)) & 1) != 0;
  }
};
// Indices run up to `Count` - 1, so 128 operations still fit (the last would be 127), ten more
// than now. Past that an index of 128 would land on bit 0 of `high` and be confused with
// `TrailingBreakSpace`; a third word would then be needed in `only`, `all_but`, `has` and the two
// comparisons with `all()`.
static_assert(static_cast<unsigned>(FlowableOp::Count) <= 128);

// `Inner` owns the inner flowable: a `FlowableBox` (copies clone it) or a
// `std::shared_ptr<const Flowable>` (copies share it).
template <class Inner, OpSet kForwarded>
class ForwardingFlowable : public Flowable {
 public:
  // Every forwarded call dereferences this without a check. The default constructor leaves it
  // null, so a wrapper built that way has to set it before any operation is called. It is public,
  // so code holding the concrete wrapper can reach the inner flowable directly.
  Inner child;  // never null once the wrapper is in use

  // Forwarded whatever the set says, because `Flowable` has no body for it. A wrapper that changes
  // its size overrides this, and then also has to see to the operations that depend on the size:
  // any of them still in the set go on answering with the child's own measurements.
  Size wrap(Pt w, Pt h) const override { return child->wrap(w, h); }
  // The wrapper is invisible by name: whoever asks sees the child's type unless the wrapper
  // overrides this. `clone_box` is not defined here at all, so each concrete wrapper has to supply
  // it; a copy made by the child would lose the wrapper.
  std::string_view type_name() const override { return child->type_name(); }

  // This body is the pattern for the rest. When forwarded, both parts are the child's own pieces
  // with no wrapper around them, so a wrapper whose effect must survive a page break overrides
  // this and wraps the parts again.
  SplitPair split(Pt w, Pt h) const override {
    // The choice depends only on the template argument, so the branch not taken is discarded when
    // the class is instantiated. The qualified `Flowable::` call in the other branch bypasses
    // virtual dispatch; an unqualified call there would come straight back to this method and
    // recurse without end. Inside the default, calls to other operations are virtual again and
    // reach the wrapper's overrides.
    if constexpr (forwards(FlowableOp::Split)) return child->split(w, h);
    else return Flowable::split(w, h);
  }
  // `piece` is handed through by reference, so it is the child that fills it in, and what it names
  // there is the child's piece, not the wrapper.
  SplitPair split_forced(Pt w, Pt h, ForcedPiece& piece) const override {
    if constexpr (forwards(FlowableOp::SplitForced)) return child->split_forced(w, h, piece);
    else return Flowable::split_forced(w, h, piece);
  }
  // Has to agree with `wrap`, since it stands in for it while pagination stacks lazily. A wrapper
  // that adds, say, 10 pt to the child's height cannot leave this forwarded: a child of 95 pt
  // passes a limit of 100 although the wrapper measures 105. Left out of the set, it is answered
  // by the default, which is documented as the wrapper's own `wrap`.
  std::optional<Size> wrap_within(Pt w, Pt h, Pt limit) const override {
    if constexpr (forwards(FlowableOp::WrapWithin)) return child->wrap_within(w, h, limit);
    else return Flowable::wrap_within(w, h, limit);
  }
  // A true answer is a promise about the wrapped height and the top margin. A wrapper that changes
  // either one, for example by a negative margin, cannot let the child make that promise for it;
  // the default answer, false, is the cautious one.
  bool stacks_forward(Pt w) const override {
    if constexpr (forwards(FlowableOp::StacksForward)) return child->stacks_forward(w);
    else return Flowable::stacks_forward(w);
  }
  // Comparable only between rests counted in the same way, as the paginator looks for a pair
  // smaller than at the previous split. A wrapper that cuts itself by other rules than its child
  // leaves this out, and the whole heights are compared instead.
  std::optional<std::pair<uint64_t, Pt>> rest_progress(Pt w) const override {
    if constexpr (forwards(FlowableOp::RestProgress)) return child->rest_progress(w);
    else return Flowable::rest_progress(w);
  }
  // The rectangle goes to the child unchanged, so the child paints in the wrapper's own
  // coordinates. A wrapper that shifts or insets its child overrides this, and has to consider the
  // other draw operations too: those left in the set go directly to the child and do not pass
  // through this override.
  void draw(Canvas& c, Pt x, Pt y, Pt w, Pt h) const override {
    if constexpr (forwards(FlowableOp::Draw)) return child->draw(c, x, y, w, h);
    else return Flowable::draw(c, x, y, w, h);
  }
  std::optional<std::string> text_content() const override {
    if constexpr (forwards(FlowableOp::TextContent)) return child->text_content();
    else return Flowable::text_content();
  }
  // Belongs with `text_content`: the length in bytes of the piece passed in has to match the text
  // reported there, so a wrapper that changes one of the two answers cannot forward the other.
  // When forwarded, the result is a copy of the child without the wrapper, or null when the text
  // does not fit.
  FlowableBox with_text(std::string_view text) const override {
    if constexpr (forwards(FlowableOp::WithText)) return child->with_text(text);
    else return Flowable::with_text(text);
  }
  Rect positioned_rect(Pt x, Pt y, Pt cw, Pt ch, Pt w, Pt h) const override {
    if constexpr (forwards(FlowableOp::PositionedRect)) return child->positioned_rect(x, y, cw, ch, w, h);
    else return Flowable::positioned_rect(x, y, cw, ch, w, h);
  }
  std::vector<FootnoteRequest> footnotes() const override {
    if constexpr (forwards(FlowableOp::Footnotes)) return child->footnotes();
    else return Flowable::footnotes();
  }
  SplitPair split_before_footnote_line(Pt w, Pt h) const override {
    if constexpr (forwards(FlowableOp::SplitBeforeFootnoteLine)) return child->split_before_footnote_line(w, h);
    else return Flowable::split_before_footnote_line(w, h);
  }
  // As with the other operations that return a box, a forwarded call gives back what the child
  // made, and the wrapper is not part of it. A wrapper that has to be kept overrides the operation
  // and wraps the result, taking care to pass a null answer on as null.
  FlowableBox with_box_size(Pt w, Pt h) const override {
    if constexpr (forwards(FlowableOp::WithBoxSize)) return child->with_box_size(w, h);
    else return Flowable::with_box_size(w, h);
  }
  void draw_stretched(Canvas& c, Pt x, Pt y, Pt w, Pt h) const override {
    if constexpr (forwards(FlowableOp::DrawStretched)) return child->draw_stretched(c, x, y, w, h);
    else return Flowable::draw_stretched(c, x, y, w, h);
  }
  bool has_auto_height() const override {
    if constexpr (forwards(FlowableOp::HasAutoHeight)) return child->has_auto_height();
    else return Flowable::has_auto_height();
  }
  // Only the child's margins are reported. A wrapper with margins of its own also has to look at
  // `vertical_margins`, `horizontal_extras` and `stacks_forward`, which are separate operations
  // and are forwarded separately.
  std::optional<MarginSet> margins(Pt bw) const override {
    if constexpr (forwards(FlowableOp::Margins)) return child->margins(bw);
    else return Flowable::margins(bw);
  }
  Pt horizontal_extras(Pt bw) const override {
    if constexpr (forwards(FlowableOp::HorizontalExtras)) return child->horizontal_extras(bw);
    else return Flowable::horizontal_extras(bw);
  }
  Pt clamp_width(Pt w, Pt bw) const override {
    if constexpr (forwards(FlowableOp::ClampWidth)) return child->clamp_width(w, bw);
    else return Flowable::clamp_width(w, bw);
  }
  Pt clamp_height(Pt h, Pt bw, Pt bh) const override {
    if constexpr (forwards(FlowableOp::ClampHeight)) return child->clamp_height(h, bw, bh);
    else return Flowable::clamp_height(h, bw, bh);
  }
  Size wrap_resolved(Pt w, Pt h) const override {
    if constexpr (forwards(FlowableOp::WrapResolved)) return child->wrap_resolved(w, h);
    else return Flowable::wrap_resolved(w, h);
  }
  // The available width and the basis are passed on as two values. The argument order differs from
  // `draw_with_basis`, where the basis stands between width and height after the position; all of
  // them are `Pt`, so the compiler does not notice a swap.
  Size wrap_with_basis(Pt w, Pt basis, Pt h) const override {
    if constexpr (forwards(FlowableOp::WrapWithBasis)) return child->wrap_with_basis(w, basis, h);
    else return Flowable::wrap_with_basis(w, basis, h);
  }
  void draw_resolved(Canvas& c, Pt x, Pt y, Pt w, Pt h, bool stretch) const override {
    if constexpr (forwards(FlowableOp::DrawResolved)) return child->draw_resolved(c, x, y, w, h, stretch);
    else return Flowable::draw_resolved(c, x, y, w, h, stretch);
  }
  void draw_with_basis(Canvas& c, Pt x, Pt y, Pt w, Pt basis, Pt h, bool stretch) const override {
    if constexpr (forwards(FlowableOp::DrawWithBasis)) return child->draw_with_basis(c, x, y, w, basis, h, stretch);
    else return Flowable::draw_with_basis(c, x, y, w, basis, h, stretch);
  }
  void draw_as_item(Canvas& c, Pt x, Pt y, Pt w, Pt h) const override {
    if constexpr (forwards(FlowableOp::DrawAsItem)) return child->draw_as_item(c, x, y, w, h);
    else return Flowable::draw_as_item(c, x, y, w, h);
  }
  std::optional<Pt> intrinsic_width() const override {
    if constexpr (forwards(FlowableOp::IntrinsicWidth)) return child->intrinsic_width();
    else return Flowable::intrinsic_width();
  }
  bool is_leader() const override {
    if constexpr (forwards(FlowableOp::IsLeader)) return child->is_leader();
    else return Flowable::is_leader();
  }
  void draw_inline(Canvas& c, Pt x, Pt y, Pt w, Pt h, Pt origin) const override {
    if constexpr (forwards(FlowableOp::DrawInline)) return child->draw_inline(c, x, y, w, h, origin);
    else return Flowable::draw_inline(c, x, y, w, h, origin);
  }
  bool is_collapsible_space() const override {
    if constexpr (forwards(FlowableOp::IsCollapsibleSpace)) return child->is_collapsible_space();
    else return Flowable::is_collapsible_space();
  }
  std::optional<Pt> min_content_width(Pt w) const override {
    if constexpr (forwards(FlowableOp::MinContentWidth)) return child->min_content_width(w);
    else return Flowable::min_content_width(w);
  }
  std::optional<Pt> max_content_width(Pt w) const override {
    if constexpr (forwards(FlowableOp::MaxContentWidth)) return child->max_content_width(w);
    else return Flowable::max_content_width(w);
  }
  std::optional<Pt> outer_min_content_width(Pt w) const override {
    if constexpr (forwards(FlowableOp::OuterMinContentWidth)) return child->outer_min_content_width(w);
    else return Flowable::outer_min_content_width(w);
  }
  std::optional<Pt> outer_max_content_width(Pt w) const override {
    if constexpr (forwards(FlowableOp::OuterMaxContentWidth)) return child->outer_max_content_width(w);
    else return Flowable::outer_max_content_width(w);
  }
  Pt content_height(Pt w, Pt basis) const override {
    if constexpr (forwards(FlowableOp::ContentHeight)) return child->content_height(w, basis);
    else return Flowable::content_height(w, basis);
  }
  std::optional<Pt> specified_height(Pt w, Pt basis) const override {
    if constexpr (forwards(FlowableOp::SpecifiedHeight)) return child->specified_height(w, basis);
    else return Flowable::specified_height(w, basis);
  }
  std::optional<Pt> first_baseline(Pt w) const override {
    if constexpr (forwards(FlowableOp::FirstBaseline)) return child->first_baseline(w);
    else return Flowable::first_baseline(w);
  }
  std::optional<Pt> last_baseline(Pt w) const override {
    if constexpr (forwards(FlowableOp::LastBaseline)) return child->last_baseline(w);
    else return Flowable::last_baseline(w);
  }
  bool spans_multiple_lines(Pt w) const override {
    if constexpr (forwards(FlowableOp::SpansMultipleLines)) return child->spans_multiple_lines(w);
    else return Flowable::spans_multiple_lines(w);
  }
  std::optional<Pt> first_line_ascent(Pt w) const override {
    if constexpr (forwards(FlowableOp::FirstLineAscent)) return child->first_line_ascent(w);
    else return Flowable::first_line_ascent(w);
  }
  std::optional<Pt> x_height() const override {
    if constexpr (forwards(FlowableOp::XHeight)) return child->x_height();
    else return Flowable::x_height();
  }
  std::optional<std::pair<Pt, Pt>> font_ascent_descent() const override {
    if constexpr (forwards(FlowableOp::FontAscentDescent)) return child->font_ascent_descent();
    else return Flowable::font_ascent_descent();
  }
  std::optional<Pt> line_height() const override {
    if constexpr (forwards(FlowableOp::LineHeight)) return child->line_height();
    else return Flowable::line_height();
  }
  std::optional<std::pair<Pt, Pt>> content_extent(Pt w) const override {
    if constexpr (forwards(FlowableOp::ContentExtent)) return child->content_extent(w);
    else return Flowable::content_extent(w);
  }
  std::optional<Pt> line_break_height() const override {
    if constexpr (forwards(FlowableOp::LineBreakHeight)) return child->line_break_height();
    else return Flowable::line_break_height();
  }
  bool is_out_of_flow() const override {
    if constexpr (forwards(FlowableOp::IsOutOfFlow)) return child->is_out_of_flow();
    else return Flowable::is_out_of_flow();
  }
  bool uses_containing_block() const override {
    if constexpr (forwards(FlowableOp::UsesContainingBlock)) return child->uses_containing_block();
    else return Flowable::uses_containing_block();
  }
  bool contains_out_of_flow() const override {
    if constexpr (forwards(FlowableOp::ContainsOutOfFlow)) return child->contains_out_of_flow();
    else return Flowable::contains_out_of_flow();
  }
  bool is_bottom_anchored() const override {
    if constexpr (forwards(FlowableOp::IsBottomAnchored)) return child->is_bottom_anchored();
    else return Flowable::is_bottom_anchored();
  }
  // A null `rest` says that the object itself is the anchored box. Forwarded, the box taken out is
  // then the child's and no longer carries the wrapper; a non-null `rest` is likewise the child
  // without its wrapper.
  TakenBoxes take_bottom_anchored() const override {
    if constexpr (forwards(FlowableOp::TakeBottomAnchored)) return child->take_bottom_anchored();
    else return Flowable::take_bottom_anchored();
  }
  std::optional<Pt> single_line_leading(Pt w) const override {
    if constexpr (forwards(FlowableOp::SingleLineLeading)) return child->single_line_leading(w);
    else return Flowable::single_line_leading(w);
  }
  bool contains_replaced() const override {
    if constexpr (forwards(FlowableOp::ContainsReplaced)) return child->contains_replaced();
    else return Flowable::contains_replaced();
  }
  bool is_replaced() const override {
    if constexpr (forwards(FlowableOp::IsReplaced)) return child->is_replaced();
    else return Flowable::is_replaced();
  }
  bool is_indivisible() const override {
    if constexpr (forwards(FlowableOp::IsIndivisible)) return child->is_indivisible();
    else return Flowable::is_indivisible();
  }
  bool overflows_fixed_height(Pt w, Pt h) const override {
    if constexpr (forwards(FlowableOp::OverflowsFixedHeight)) return child->overflows_fixed_height(w, h);
    else return Flowable::overflows_fixed_height(w, h);
  }
  bool is_caption() const override {
    if constexpr (forwards(FlowableOp::IsCaption)) return child->is_caption();
    else return Flowable::is_caption();
  }
  std::optional<Pt> content_min_width(Pt w) const override {
    if constexpr (forwards(FlowableOp::ContentMinWidth)) return child->content_min_width(w);
    else return Flowable::content_min_width(w);
  }
  std::optional<Size> absolute_size(Pt cw, Pt ch) const override {
    if constexpr (forwards(FlowableOp::AbsoluteSize)) return child->absolute_size(cw, ch);
    else return Flowable::absolute_size(cw, ch);
  }
  bool is_positioned() const override {
    if constexpr (forwards(FlowableOp::IsPositioned)) return child->is_positioned();
    else return Flowable::is_positioned();
  }
  std::optional<FloatPlacement> float_placement(Pt w, Pt h) const override {
    if constexpr (forwards(FlowableOp::FloatPlacement)) return child->float_placement(w, h);
    else return Flowable::float_placement(w, h);
  }
  std::optional<uint8_t> clear_side() const override {
    if constexpr (forwards(FlowableOp::ClearSide)) return child->clear_side();
    else return Flowable::clear_side();
  }
  int32_t z_index() const override {
    if constexpr (forwards(FlowableOp::ZIndex)) return child->z_index();
    else return Flowable::z_index();
  }
  BreakHints break_hints() const override {
    if constexpr (forwards(FlowableOp::BreakHints)) return child->break_hints();
    else return Flowable::break_hints();
  }
  // Tied to the `BreakHints` bit on purpose of the set: hints and their cause describe the same
  // break, so they come from the same object. A wrapper that leaves `BreakHints` out reports the
  // default cause as well, and has to override this method if it wants to name one.
  std::shared_ptr<const ForcedBreakCause> forced_break_cause() const override {
    if constexpr (forwards(FlowableOp::BreakHints)) return child->forced_break_cause();
    else return Flowable::forced_break_cause();
  }
  bool starts_figure_group() const override {
    if constexpr (forwards(FlowableOp::StartsFigureGroup)) return child->starts_figure_group();
    else return Flowable::starts_figure_group();
  }
  bool suppresses_column_balance() const override {
    if constexpr (forwards(FlowableOp::SuppressesColumnBalance)) return child->suppresses_column_balance();
    else return Flowable::suppresses_column_balance();
  }
  std::optional<HeightKeyword> height_keyword() const override {
    if constexpr (forwards(FlowableOp::HeightKeyword)) return child->height_keyword();
    else return Flowable::height_keyword();
  }
  bool is_self_arranging() const override {
    if constexpr (forwards(FlowableOp::IsSelfArranging)) return child->is_self_arranging();
    else return Flowable::is_self_arranging();
  }
  std::optional<std::pair<Pt, Pt>> trailing_break_space(Pt w) const override {
    if constexpr (forwards(FlowableOp::TrailingBreakSpace)) return child->trailing_break_space(w);
    else return Flowable::trailing_break_space(w);
  }
  bool has_column_count() const override {
    if constexpr (forwards(FlowableOp::HasColumnCount)) return child->has_column_count();
    else return Flowable::has_column_count();
  }
  std::optional<Pt> definite_height(Pt w, Pt h) const override {
    if constexpr (forwards(FlowableOp::DefiniteHeight)) return child->definite_height(w, h);
    else return Flowable::definite_height(w, h);
  }
  uint64_t grid_row_span() const override {
    if constexpr (forwards(FlowableOp::GridRowSpan)) return child->grid_row_span();
    else return Flowable::grid_row_span();
  }
  uint64_t grid_column_span() const override {
    if constexpr (forwards(FlowableOp::GridColumnSpan)) return child->grid_column_span();
    else return Flowable::grid_column_span();
  }
  std::optional<Pt> spanning_max_content_width(Pt w, Pt basis) const override {
    if constexpr (forwards(FlowableOp::SpanningMaxContentWidth)) return child->spanning_max_content_width(w, basis);
    else return Flowable::spanning_max_content_width(w, basis);
  }
  SplitPair split_spanning(Pt w, Pt h) const override {
    if constexpr (forwards(FlowableOp::SplitSpanning)) return child->split_spanning(w, h);
    else return Flowable::split_spanning(w, h);
  }
  FlowableBox clone_dyn(Pt amount) const override {
    if constexpr (forwards(FlowableOp::CloneDyn)) return child->clone_dyn(amount);
    else return Flowable::clone_dyn(amount);
  }
  // A separate operation from `split`: overriding `split` alone does not change this answer while
  // `TrySplit` is forwarded, since the call goes to the child's `try_split`. Such a wrapper
  // overrides both or leaves this one to the default.
  TrySplitResult try_split(Pt w, Pt h) const override {
    if constexpr (forwards(FlowableOp::TrySplit)) return child->try_split(w, h);
    else return Flowable::try_split(w, h);
  }
  bool is_spacer() const override {
    if constexpr (forwards(FlowableOp::IsSpacer)) return child->is_spacer();
    else return Flowable::is_spacer();
  }
  FlowableBox as_formatting_root() const override {
    if constexpr (forwards(FlowableOp::AsFormattingRoot)) return child->as_formatting_root();
    else return Flowable::as_formatting_root();
  }
  FlowableBox as_line_box_content() const override {
    if constexpr (forwards(FlowableOp::AsLineBoxContent)) return child->as_line_box_content();
    else return Flowable::as_line_box_content();
  }
  FlowableBox as_line_box_end() const override {
    if constexpr (forwards(FlowableOp::AsLineBoxEnd)) return child->as_line_box_end();
    else return Flowable::as_line_box_end();
  }
  FlowableBox with_line_adjust() const override {
    if constexpr (forwards(FlowableOp::WithLineAdjust)) return child->with_line_adjust();
    else return Flowable::with_line_adjust();
  }
  FlowableBox with_extra_indent(Pt amount) const override {
    if constexpr (forwards(FlowableOp::WithExtraIndent)) return child->with_extra_indent(amount);
    else return Flowable::with_extra_indent(amount);
  }
  // The question and the answer to it, `with_width_reset`, belong together. If only one of them
  // were forwarded, the child could ask for a reset that the wrapper then does not carry out.
  bool needs_width_reset() const override {
    if constexpr (forwards(FlowableOp::NeedsWidthReset)) return child->needs_width_reset();
    else return Flowable::needs_width_reset();
  }
  FlowableBox with_width_reset() const override {
    if constexpr (forwards(FlowableOp::WithWidthReset)) return child->with_width_reset();
    else return Flowable::with_width_reset();
  }
  FlowableBox with_horizontal_pixel_snap() const override {
    if constexpr (forwards(FlowableOp::WithHorizontalPixelSnap)) return child->with_horizontal_pixel_snap();
    else return Flowable::with_horizontal_pixel_snap();
  }
  FlowableBox with_vertical_pixel_snap() const override {
    if constexpr (forwards(FlowableOp::WithVerticalPixelSnap)) return child->with_vertical_pixel_snap();
    else return Flowable::with_vertical_pixel_snap();
  }
  // Null means that the object itself is to be drawn. If the child answers with a replacement,
  // that box takes the place of the wrapper too, so a wrapper with an effect of its own leaves
  // this out or wraps the replacement.
  FlowableBox clone_for_definite_grid_height() const override {
    if constexpr (forwards(FlowableOp::CloneForDefiniteGridHeight)) return child->clone_for_definite_grid_height();
    else return Flowable::clone_for_definite_grid_height();
  }
  FlowableBox clone_for_auto_grid_rows() const override {
    if constexpr (forwards(FlowableOp::CloneForAutoGridRows)) return child->clone_for_auto_grid_rows();
    else return Flowable::clone_for_auto_grid_rows();
  }
  // Matters most for a shared `Inner`: copying such a wrapper keeps pointing at the same child,
  // and so at any layout cache inside it. Forwarding asks the child for a detached copy. Left out,
  // the answer is documented as the wrapper's `clone_box`, which is only detached if that method
  // does not share the child.
  FlowableBox clone_detached() const override {
    if constexpr (forwards(FlowableOp::CloneDetached)) return child->clone_detached();
    else return Flowable::clone_detached();
  }
  // Documented to default to `draw`. A wrapper that overrides `draw` but still forwards this one
  // is painted without its change in a column flex container; left out of the set, the default
  // reaches the override.
  void draw_in_column(Canvas& c, Pt x, Pt y, Pt w, Pt h) const override {
    if constexpr (forwards(FlowableOp::DrawInColumn)) return child->draw_in_column(c, x, y, w, h);
    else return Flowable::draw_in_column(c, x, y, w, h);
  }
  FlowableBox with_stretch() const override {
    if constexpr (forwards(FlowableOp::WithStretch)) return child->with_stretch();
    else return Flowable::with_stretch();
  }
  bool is_fixed_position() const override {
    if constexpr (forwards(FlowableOp::IsFixedPosition)) return child->is_fixed_position();
    else return Flowable::is_fixed_position();
  }
  std::vector<MetaEntry> meta_entries() const override {
    if constexpr (forwards(FlowableOp::MetaEntries)) return child->meta_entries();
    else return Flowable::meta_entries();
  }
  bool is_running_element() const override {
    if constexpr (forwards(FlowableOp::IsRunningElement)) return child->is_running_element();
    else return Flowable::is_running_element();
  }
  // The levels are counted by the bytes of the text the object gave its inline context, so a
  // wrapper that adds to or shortens the child's text cannot pass the span on as it is. The span
  // does not own its bytes; a result that needs them later has to keep its own copy.
  FlowableBox with_bidi_levels(std::span<const uint8_t> levels) const override {
    if constexpr (forwards(FlowableOp::WithBidiLevels)) return child->with_bidi_levels(levels);
    else return Flowable::with_bidi_levels(levels);
  }
  std::optional<Pt> outer_min_height(Pt w, Pt h) const override {
    if constexpr (forwards(FlowableOp::OuterMinHeight)) return child->outer_min_height(w, h);
    else return Flowable::outer_min_height(w, h);
  }
  std::optional<Pt> outer_max_height(Pt w, Pt h) const override {
    if constexpr (forwards(FlowableOp::OuterMaxHeight)) return child->outer_max_height(w, h);
    else return Flowable::outer_max_height(w, h);
  }
  bool rounds_own_baselines(Pt w) const override {
    if constexpr (forwards(FlowableOp::RoundsOwnBaselines)) return child->rounds_own_baselines(w);
    else return Flowable::rounds_own_baselines(w);
  }
  std::optional<Pt> inline_baseline(Pt w) const override {
    if constexpr (forwards(FlowableOp::InlineBaseline)) return child->inline_baseline(w);
    else return Flowable::inline_baseline(w);
  }
  std::optional<Pt> baseline_offset(Pt w, Pt h) const override {
    if constexpr (forwards(FlowableOp::BaselineOffset)) return child->baseline_offset(w, h);
    else return Flowable::baseline_offset(w, h);
  }
  std::optional<Pt> inline_spacing() const override {
    if constexpr (forwards(FlowableOp::InlineSpacing)) return child->inline_spacing();
    else return Flowable::inline_spacing();
  }
  std::optional<std::pair<Pt, Pt>> vertical_margins(Pt w) const override {
    if constexpr (forwards(FlowableOp::VerticalMargins)) return child->vertical_margins(w);
    else return Flowable::vertical_margins(w);
  }
  // Forwarded, `rest` is the child's version of itself, without the wrapper. A wrapper that has to
  // stay around the remaining content overrides this and puts itself around `rest`.
  TakenBoxes extract_positioned() const override {
    if constexpr (forwards(FlowableOp::ExtractPositioned)) return child->extract_positioned();
    else return Flowable::extract_positioned();
  }
  bool in_every_fragment() const override {
    if constexpr (forwards(FlowableOp::InEveryFragment)) return child->in_every_fragment();
    else return Flowable::in_every_fragment();
  }
  bool in_last_fragment() const override {
    if constexpr (forwards(FlowableOp::InLastFragment)) return child->in_last_fragment();
    else return Flowable::in_last_fragment();
  }
  bool has_static_block_position() const override {
    if constexpr (forwards(FlowableOp::HasStaticBlockPosition)) return child->has_static_block_position();
    else return Flowable::has_static_block_position();
  }
  bool is_stacked() const override {
    if constexpr (forwards(FlowableOp::IsStacked)) return child->is_stacked();
    else return Flowable::is_stacked();
  }
  bool splits_at_fixed_height(Pt w, Pt h) const override {
    if constexpr (forwards(FlowableOp::SplitsAtFixedHeight)) return child->splits_at_fixed_height(w, h);
    else return Flowable::splits_at_fixed_height(w, h);
  }
  bool keeps_top_padding() const override {
    if constexpr (forwards(FlowableOp::KeepsTopPadding)) return child->keeps_top_padding();
    else return Flowable::keeps_top_padding();
  }
  bool spans_all_columns() const override {
    if constexpr (forwards(FlowableOp::SpansAllColumns)) return child->spans_all_columns();
    else return Flowable::spans_all_columns();
  }
  bool uses_parent_available_height() const override {
    if constexpr (forwards(FlowableOp::UsesParentAvailableHeight)) return child->uses_parent_available_height();
    else return Flowable::uses_parent_available_height();
  }
  bool uses_parent_content_height() const override {
    if constexpr (forwards(FlowableOp::UsesParentContentHeight)) return child->uses_parent_content_height();
    else return Flowable::uses_parent_content_height();
  }
  bool wants_baseline_offset() const override {
    if constexpr (forwards(FlowableOp::WantsBaselineOffset)) return child->wants_baseline_offset();
    else return Flowable::wants_baseline_offset();
  }
  FlowableBox aligned_copy() const override {
    if constexpr (forwards(FlowableOp::AlignedCopy)) return child->aligned_copy();
    else return Flowable::aligned_copy();
  }
  FlowableBox with_rounded_baselines() const override {
    if constexpr (forwards(FlowableOp::WithRoundedBaselines)) return child->with_rounded_baselines();
    else return Flowable::with_rounded_baselines();
  }
  FlowableBox without_top_overflow() const override {
    if constexpr (forwards(FlowableOp::WithoutTopOverflow)) return child->without_top_overflow();
    else return Flowable::without_top_overflow();
  }
  FlowableBox with_css_px_shift() const override {
    if constexpr (forwards(FlowableOp::WithCssPxShift)) return child->with_css_px_shift();
    else return Flowable::with_css_px_shift();
  }
  // The offset reaches the child as given. `wants_baseline_offset`, `baseline_offset` and
  // `without_baseline_offset` deal with the same value, so a wrapper that changes one of them
  // checks the other three.
  FlowableBox with_baseline_offset(Pt offset) const override {
    if constexpr (forwards(FlowableOp::WithBaselineOffset)) return child->with_baseline_offset(offset);
    else return Flowable::with_baseline_offset(offset);
  }
  FlowableBox without_baseline_offset() const override {
    if constexpr (forwards(FlowableOp::WithoutBaselineOffset)) return child->without_baseline_offset();
    else return Flowable::without_baseline_offset();
  }
  // Gathers the answers of several operations: passed on only by a wrapper
  // that passes on all of them (one that changes some answers none).
  std::optional<InlineMetrics> inline_metrics(Pt w, bool intrinsic) const override {
    // One changed answer is enough to make the child's collected metrics wrong for the wrapper,
    // hence the test of the complete set and not of one bit. The set knows nothing of overrides: a
    // wrapper declared with `all()` that overrides, say, `x_height` would still hand out the
    // child's value here, so it has to leave that operation out of the set as well. `wrap` has no
    // bit, so a wrapper that overrides only `wrap` has to leave some operation out too.
    if constexpr (kForwarded.low == OpSet::all().low && kForwarded.high == OpSet::all().high)
      return child->inline_metrics(w, intrinsic);
    else return Flowable::inline_metrics(w, intrinsic);
  }
  // Draws from the answers of several operations: the same.
  bool draw_in_css_line_box(Canvas& c, Pt x, Pt y, Pt w, Pt h, bool round, bool skip_top_overflow) const override {
    // Here the child both measures and paints, so none of the wrapper's own baselines or draw
    // overrides would be asked. With any operation left out the default answers false, and the
    // line box then asks the baselines and draws through the wrapper's own operations.
    if constexpr (kForwarded.low == OpSet::all().low && kForwarded.high == OpSet::all().high)
      return child->draw_in_css_line_box(c, x, y, w, h, round, skip_top_overflow);
    else return Flowable::draw_in_css_line_box(c, x, y, w, h, round, skip_top_overflow);
  }

 protected:
  // For wrappers that fill in `child` after construction. Constructors are protected because this
  // class is meant as a base only.
  ForwardingFlowable() = default;
  // Takes the argument by value and moves it in, so a `FlowableBox` passed here hands over its
  // ownership, while a shared pointer can be passed as a copy. Null is not rejected.
  explicit ForwardingFlowable(Inner inner) : child(std::move(inner)) {}
  // Written by hand because a `FlowableBox` cannot be copied by the implicit constructor.
  // Declaring it also means there is no implicit move constructor: moving a wrapper ends up here,
  // so an owned child is cloned and the source keeps its own.
  ForwardingFlowable(const ForwardingFlowable& other) : Flowable(other), child(copy_of(other.child)) {}

 private:
  // Usable in the method bodies above although it is declared after them, since bodies of member
  // functions see the complete class. It has to stay `constexpr` for `if constexpr` to accept it.
  static constexpr bool forwards(FlowableOp op) { return kForwarded.has(op); }
  // Overload resolution on the type of `child` picks the kind of copy. This one is deep, through
  // the child's own `clone_box`; the null test allows a wrapper whose child has not been set yet
  // to be copied.
  static FlowableBox copy_of(const FlowableBox& inner) { return inner ? inner->clone_box() : nullptr; }
  // Only the reference count goes up. Sharing works because the child is const and operations do
  // not change a flowable, so many wrappers can stand on one child, as with repeated equal words.
  static std::shared_ptr<const Flowable> copy_of(const std::shared_ptr<const Flowable>& inner) { return inner; }
};

}  // namespace miraloten::layout
