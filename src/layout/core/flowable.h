// The one interface of every layout object. The story is a list of boxed
// flowables; pagination measures them with `wrap`, cuts them with `split` and
// paints them with `draw`, and containers, tables, flex and multi-column boxes
// call the same operations on their children.
//
// Every operation but `clone_box`, `wrap` and `type_name` has a default body:
// either a constant answer (none, false, zero, empty, an unchanged copy) or a
// body written in terms of other operations of the same object, so that a
// type overriding the inner operation changes the default's answer too. A
// new operation also gets its forwarding body in `ForwardingFlowable`.
//
// Rules every implementation keeps:
// - Boxes are uniquely owned and never shared; copies go through `clone_box`
//   (or a copy operation), and every result holding flowables hands out new
//   boxes. A null `FlowableBox` answer means "none".
// - Operations never change the object (they are const). A memo inside a
//   type is a cache behind its own mutex and never changes an answer, so a
//   flowable may be read from several threads at once and moved between them.
// - There are no error results: an operation that cannot be honoured answers
//   its default.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "canvas/command.h"
#include "core/key_text.h"
#include "core/pt.h"
#include "css/properties/generated_values.h"
#include "css/values/lengths.h"

namespace miraloten::canvas {
class Canvas;
}

namespace miraloten::layout {

using canvas::Canvas;
using canvas::Size;

class Flowable;
using FlowableBox = std::unique_ptr<Flowable>;

// An available height of 1e9 pt asks for the natural height.
inline constexpr Pt UNBOUNDED_HEIGHT = Pt::UNBOUNDED;

// Break values in their CSS order (the values the cascade computes).
using BreakBetween = css::BreakValue;
using BreakInside = css::BreakInsideValue;

// Always, All, Page, Left, Right, Recto and Verso force a page break.
bool is_forced_break(BreakBetween value);
// "Auto", "AvoidPage", ...: the variant's own name.
std::string_view break_between_name(BreakBetween value);
std::string_view break_inside_name(BreakInside value);

// A named page is identified by its page key: the 64-bit FNV-1a hash of the
// name trimmed of white space, as @page rules key their named groups.
using PageKey = uint64_t;
PageKey page_key(std::string_view page_name);

// Orphans and widows are held in 32 bits, larger counts saturated (see
// `line_count_hint`): no text has that many lines, so every comparison
// with a line count answers alike.
struct BreakHints {
  std::optional<PageKey> page_name;
  uint32_t orphans = 2;
  uint32_t widows = 2;
  BreakInside break_inside = BreakInside::Auto;
  BreakBetween break_before = BreakBetween::Auto;
  BreakBetween break_after = BreakBetween::Auto;
  bool operator==(const BreakHints&) const = default;
};
inline uint32_t line_count_hint(uint64_t count) { return static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX)); }

// The settings of a footnote area: the page style's @footnote block, as
// every footnote call carries it. The maximum bounds the notes' own height;
// the rule and the gap under it come on top.
struct FootnoteArea {
  std::optional<Pt> max_height;
  Pt rule_thickness;
  Pt rule_gap;
  canvas::Color rule_color;
  bool has_rule = false;
};

// One footnote that placed content carries, with the settings of its area;
// only the first request of a list decides those.
struct FootnoteRequest : FootnoteArea {
  FlowableBox body;
  uint8_t arrangement = 0;  // 0 block, 1 inline, 2 inline that wraps
  uint8_t keep = 0;         // place it even past the area's maximum height

  FootnoteRequest() = default;
  // Copies clone the body.
  FootnoteRequest(const FootnoteRequest& other);
  FootnoteRequest& operator=(const FootnoteRequest& other);
  FootnoteRequest(FootnoteRequest&&) noexcept = default;
  FootnoteRequest& operator=(FootnoteRequest&&) noexcept = default;
  ~FootnoteRequest();
};

// The key of a metadata entry. The engine's own keys are literals, named
// without a copy (most are longer than a short string holds in place, and
// every significant element carries several); any other key is owned.
class MetaKey {
 public:
  MetaKey() = default;
  MetaKey(std::string_view text) : text_(text) {}
  MetaKey(const std::string& text) : MetaKey(std::string_view(text)) {}
  MetaKey(const char* text) : MetaKey(std::string_view(text)) {}
  // A key whose text lives as long as the process (a literal).
  static MetaKey literal(std::string_view text) {
    MetaKey k;
    k.text_ = core::KeyText::literal(text.data(), text.size());
    return k;
  }

  std::string_view view() const { return text_.view(); }
  operator std::string_view() const { return view(); }
  bool empty() const { return view().empty(); }
  size_t size() const { return view().size(); }
  bool starts_with(std::string_view prefix) const { return view().starts_with(prefix); }

  friend bool operator==(const MetaKey& a, const MetaKey& b) { return a.view() == b.view(); }
  friend bool operator==(const MetaKey& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const MetaKey& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const MetaKey& a, const char* b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& os, const MetaKey& k);

 private:
  // Two words: every significant element carries several entries.
  core::KeyText text_;
};
static_assert(sizeof(MetaKey) == 2 * sizeof(void*));

struct MetaEntry {
  MetaKey key;
  std::string value;
  bool operator==(const MetaEntry&) const = default;
};

enum class FloatSide : uint8_t { Left = 0, Right = 1 };

struct FloatPlacement {
  FloatSide side = FloatSide::Left;
  Pt width;
  Pt height;
  bool operator==(const FloatPlacement&) const = default;
};

// Resolved margins, top, right, bottom, left; an automatic margin is absent.
struct MarginSet {
  std::optional<Pt> top, right, bottom, left;
  bool operator==(const MarginSet&) const = default;
};

struct Rect {
  Pt x, y, width, height;
  bool operator==(const Rect&) const = default;
};

// The kind of a keyword height (as the box compile numbers them) and its factor.
struct HeightKeyword {
  uint8_t kind = 0;
  float factor = 1;
  bool operator==(const HeightKeyword&) const = default;
};

struct FlowablePair {
  FlowableBox first;
  FlowableBox rest;
};
// None: the object cannot be split at that size.
using SplitPair = std::optional<FlowablePair>;

// The piece a last-resort split took whole although it is taller than the
// room: its type, its owner entries and its height.
struct ForcedPiece {
  std::string_view type_name;  // a static text
  std::vector<MetaEntry> owner;
  Pt height;
};

// The box whose forced break (or change of named page) a rest of a split
// begins at: the reason pagination reports the page move with
// ("break_before_page", "break_after_page" or "named_page_transition"), the
// box's type and its owner entries.
struct ForcedBreakCause {
  std::string_view reason;     // a static text
  std::string_view type_name;  // a static text
  std::vector<MetaEntry> owner;
};

// NotSplit (no parts), or the parts with the `fits` flag: false when the
// first part is still taller than the available height.
struct TrySplitResult {
  std::optional<FlowablePair> parts;
  bool fits = true;
  bool is_split() const { return parts.has_value(); }
};

// The object without some of its positioned boxes (null: the object is one
// itself) and the boxes taken out.
struct TakenBoxes {
  FlowableBox rest;
  std::vector<FlowableBox> taken;
};

// What inline layout asks of an item it places, answered in one call:
// each field is what the operation of its name answers (`size` is `wrap`'s
// at the available width and an unbounded height, `rounds_own_baselines`
// and the baselines are at the available width); `intrinsic_width` is
// asked only when wanted (absent otherwise).
struct InlineMetrics {
  Size size;
  std::optional<Pt> x_height, intrinsic_width, inline_spacing, last_baseline, inline_baseline;
  std::optional<std::pair<Pt, Pt>> font_ascent_descent;
  bool rounds_own_baselines = false;
};

class Flowable {
 public:
  virtual ~Flowable() = default;

  // --- core ---
  virtual FlowableBox clone_box() const = 0;
  virtual Size wrap(Pt available_width, Pt available_height) const = 0;
  virtual SplitPair split(Pt available_width, Pt available_height) const;
  // The last resort at the top of an empty frame, once `split` gave nothing:
  // the first piece that can neither be cut nor fit is taken whole as the
  // first part (taller than the room), so that what follows it goes on.
  // `piece` names that piece. None by default.
  virtual SplitPair split_forced(Pt available_width, Pt available_height, ForcedPiece& piece) const;
  // The wrap, or none when the object is certainly taller than `limit`:
  // a long box answers that from the children it has laid out so far,
  // without laying out the rest (asked by the placement while pagination
  // stacks lazily). Default: the wrap.
  virtual std::optional<Size> wrap_within(Pt available_width, Pt available_height, Pt limit) const;
  // Stacked in a block at this width, the object never moves the next one
  // up: its wrapped height is at least its top margin and at least zero.
  // False when that is not known without laying it out (the default).
  virtual bool stacks_forward(Pt available_width) const;
  // While pagination stacks lazily, how far a rest of a split still has to
  // go, without laying out all of it: (boxes left after the one in hand,
  // height of the one in hand), compared in that order; not smaller than at
  // the previous split means no progress. None (the default): the
  // paginator compares the rest's whole height.
  virtual std::optional<std::pair<uint64_t, Pt>> rest_progress(Pt available_width) const;
  virtual void draw(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const;

  virtual std::optional<std::string> text_content() const;
  // A copy with the piece of `text` (as long in bytes as `text_content`)
  // that stands for this object; null when it does not fit.
  virtual FlowableBox with_text(std::string_view text) const;
  virtual Rect positioned_rect(Pt x, Pt y, Pt containing_width, Pt containing_height, Pt width, Pt height) const;
  virtual std::vector<FootnoteRequest> footnotes() const;
  virtual SplitPair split_before_footnote_line(Pt available_width, Pt available_height) const;
  virtual FlowableBox with_box_size(Pt width, Pt height) const;
  virtual void draw_stretched(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const;
  virtual bool has_auto_height() const;
  virtual std::optional<MarginSet> margins(Pt basis_width) const;
  virtual Pt horizontal_extras(Pt basis_width) const;
  virtual Pt clamp_width(Pt width, Pt basis_width) const;
  virtual Pt clamp_height(Pt height, Pt basis_width, Pt basis_height) const;
  virtual Size wrap_resolved(Pt available_width, Pt available_height) const;
  virtual Size wrap_with_basis(Pt available_width, Pt basis, Pt available_height) const;
  virtual void draw_resolved(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, bool stretch) const;
  virtual void draw_with_basis(Canvas& canvas, Pt x, Pt y, Pt width, Pt basis, Pt height, bool stretch) const;
  virtual void draw_as_item(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const;
  virtual std::optional<Pt> intrinsic_width() const;
  virtual bool is_leader() const;
  virtual void draw_inline(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, Pt origin) const;
  virtual bool is_collapsible_space() const;
  virtual std::optional<Pt> min_content_width(Pt available_width) const;
  virtual std::optional<Pt> max_content_width(Pt available_width) const;
  virtual std::optional<Pt> outer_min_content_width(Pt available_width) const;
  virtual std::optional<Pt> outer_max_content_width(Pt available_width) const;
  virtual Pt content_height(Pt available_width, Pt basis) const;
  virtual std::optional<Pt> specified_height(Pt available_width, Pt basis) const;
  virtual std::optional<Pt> first_baseline(Pt available_width) const;
  virtual std::optional<Pt> last_baseline(Pt available_width) const;
  virtual bool spans_multiple_lines(Pt available_width) const;
  virtual std::optional<Pt> first_line_ascent(Pt available_width) const;
  virtual std::optional<Pt> x_height() const;
  virtual std::optional<std::pair<Pt, Pt>> font_ascent_descent() const;  // (ascent, descent)
  virtual std::optional<Pt> line_height() const;
  virtual std::optional<std::pair<Pt, Pt>> content_extent(Pt available_width) const;
  virtual std::optional<Pt> line_break_height() const;
  virtual bool is_out_of_flow() const;
  virtual bool uses_containing_block() const;
  virtual bool contains_out_of_flow() const;
  virtual bool is_bottom_anchored() const;
  virtual TakenBoxes take_bottom_anchored() const;
  virtual std::optional<Pt> single_line_leading(Pt available_width) const;
  virtual bool contains_replaced() const;
  virtual bool is_replaced() const;
  virtual bool is_indivisible() const;
  virtual bool overflows_fixed_height(Pt available_width, Pt available_height) const;
  virtual bool is_caption() const;
  virtual std::optional<Pt> content_min_width(Pt available_width) const;
  virtual std::optional<Size> absolute_size(Pt containing_width, Pt containing_height) const;
  virtual bool is_positioned() const;
  virtual std::optional<FloatPlacement> float_placement(Pt available_width, Pt available_height) const;
  virtual std::optional<uint8_t> clear_side() const;
  virtual int32_t z_index() const;
  virtual BreakHints break_hints() const;
  // A rest of a split that begins at a forced break: the box that asked for
  // it. None by default.
  virtual std::shared_ptr<const ForcedBreakCause> forced_break_cause() const;
  virtual bool starts_figure_group() const;
  virtual bool suppresses_column_balance() const;
  virtual std::optional<HeightKeyword> height_keyword() const;
  virtual bool is_self_arranging() const;
  // The block-end space dropped when the object ends a column (second
  // member); none by default.
  virtual std::optional<std::pair<Pt, Pt>> trailing_break_space(Pt available_width) const;
  virtual bool has_column_count() const;
  virtual std::optional<Pt> definite_height(Pt available_width, Pt available_height) const;
  virtual uint64_t grid_row_span() const;
  virtual uint64_t grid_column_span() const;
  virtual std::optional<Pt> spanning_max_content_width(Pt available_width, Pt basis) const;
  virtual SplitPair split_spanning(Pt available_width, Pt available_height) const;
  virtual FlowableBox clone_dyn(Pt amount) const;
  virtual TrySplitResult try_split(Pt available_width, Pt available_height) const;
  virtual bool is_spacer() const;
  virtual FlowableBox as_formatting_root() const;
  virtual FlowableBox as_line_box_content() const;
  virtual FlowableBox as_line_box_end() const;
  virtual FlowableBox with_line_adjust() const;
  virtual FlowableBox with_extra_indent(Pt amount) const;
  virtual bool needs_width_reset() const;
  virtual FlowableBox with_width_reset() const;
  virtual FlowableBox with_horizontal_pixel_snap() const;
  virtual FlowableBox with_vertical_pixel_snap() const;
  // Grid items: a replacement drawn in a grid with a definite height, or in
  // one whose rows are all auto; null (the object itself) by default.
  virtual FlowableBox clone_for_definite_grid_height() const;
  virtual FlowableBox clone_for_auto_grid_rows() const;
  // A copy sharing no layout cache with this object; default clone_box.
  virtual FlowableBox clone_detached() const;
  // The draw a column flex container asks of its items; default draw.
  virtual void draw_in_column(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const;
  virtual FlowableBox with_stretch() const;
  virtual bool is_fixed_position() const;
  // "miraloten::flowable::" and the type's name, or the type's own short text.
  virtual std::string_view type_name() const = 0;
  virtual std::vector<MetaEntry> meta_entries() const;
  virtual bool is_running_element() const;

  // --- asked by text layout, block containers and the box compile ---
  // A copy laying out with these embedding levels (one a byte of the text
  // the object gave its inline context); null by default.
  virtual FlowableBox with_bidi_levels(std::span<const uint8_t> levels) const;
  virtual std::optional<Pt> outer_min_height(Pt available_width, Pt available_height) const;
  virtual std::optional<Pt> outer_max_height(Pt available_width, Pt available_height) const;
  virtual bool rounds_own_baselines(Pt available_width) const;
  // The baseline offered when the object is aligned as an inline atom.
  virtual std::optional<Pt> inline_baseline(Pt available_width) const;
  virtual std::optional<Pt> baseline_offset(Pt available_width, Pt available_height) const;
  // Spacing a text-like item offers after itself.
  virtual std::optional<Pt> inline_spacing() const;
  // (top, bottom) margins a parent may collapse with.
  virtual std::optional<std::pair<Pt, Pt>> vertical_margins(Pt available_width) const;
  // The object without its positioned descendants, and those descendants;
  // default (a copy, nothing).
  virtual TakenBoxes extract_positioned() const;
  virtual bool in_every_fragment() const;
  virtual bool in_last_fragment() const;
  // An out-of-flow box whose vertical place is its static position (no
  // top or bottom inset): it follows the flow into the fragment holding it.
  virtual bool has_static_block_position() const;
  virtual bool is_stacked() const;
  virtual bool splits_at_fixed_height(Pt available_width, Pt available_height) const;
  virtual bool keeps_top_padding() const;
  virtual bool spans_all_columns() const;
  virtual bool uses_parent_available_height() const;
  virtual bool uses_parent_content_height() const;
  virtual bool wants_baseline_offset() const;
  // Adjusted copies; default a copy.
  virtual FlowableBox aligned_copy() const;
  virtual FlowableBox with_rounded_baselines() const;
  virtual FlowableBox without_top_overflow() const;
  virtual FlowableBox with_css_px_shift() const;
  virtual FlowableBox with_baseline_offset(Pt offset) const;
  virtual FlowableBox without_baseline_offset() const;
  // The answers of `InlineMetrics` in one call, for a type that gives them
  // at less than the cost of asking each; none by default (ask each).
  virtual std::optional<InlineMetrics> inline_metrics(Pt available_width, bool intrinsic) const;
  // Draws the object as the content of a CSS line box (`CssLineBoxFlowable`)
  // with its last baseline moved onto the CSS pixel grid, from the one
  // layout it answers the baselines with; false (the default) when it drew
  // nothing, and the line box asks the baselines and draws.
  virtual bool draw_in_css_line_box(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, bool round,
                                    bool skip_top_overflow) const;

 protected:
  Flowable() = default;
  Flowable(const Flowable&) = default;
  Flowable& operator=(const Flowable&) = default;
};

// Whether pagination on this thread stacks lazily: long boxes lay out their
// children only as far as the page in hand needs (see `wrap_within`), and
// the whole heights that only the pagination events would record are not
// computed. Set for the length of a pagination that records no trace.
bool lazy_stacking();
class ScopedLazyStacking {
 public:
  explicit ScopedLazyStacking(bool on);
  ~ScopedLazyStacking();
  ScopedLazyStacking(const ScopedLazyStacking&) = delete;
  ScopedLazyStacking& operator=(const ScopedLazyStacking&) = delete;

 private:
  bool previous_;
};

// Copies of a list of boxes, each through its own `clone_box`.
std::vector<FlowableBox> clone_all(std::span<const FlowableBox> boxes);

// The grid, flex and box compile read the snapshot length only when the
// first value is absent.
struct BoxGeometryLengths {
  std::optional<css::LengthValue> first;
  std::optional<css::LengthValue> second;
};
std::optional<css::LengthValue> box_geometry_snapshot(const BoxGeometryLengths& record);

}  // namespace miraloten::layout
