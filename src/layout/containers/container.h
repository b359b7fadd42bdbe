// The block container: the flowable of every CSS block box that holds other
// flowables. The box compile fills one record per element (field copies
// and the setters below); afterwards only its layout memo changes.
//
// Layout stacks the in-flow children with margin collapsing, clearance and
// floats (`layout_children`), memoised per available size (`cached_layout`);
// `split` cuts the box between or inside its children, or by its own fixed
// height; `draw` runs the compositing roots (opacity and blending,
// isolation, filter, clip, backdrop, will-change, mask) and then paints the
// box's decorations and its children in stacking order.
#pragma once

#include <array>
#include <initializer_list>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "canvas/command.h"
#include "css/properties/border_values.h"
#include "css/properties/effect_values.h"
#include "css/properties/layer_values.h"
#include "css/properties/mask_mode.h"
#include "css/properties/shape_values.h"
#include "css/properties/transform_values.h"
#include "css/values/compact_length.h"
#include "css/values/image.h"
#include "css/values/lengths.h"
#include "css/values/positions.h"
#include "layout/containers/child_list.h"
#include "layout/core/memo_ref.h"
#include "layout/core/word_lock.h"
#include "core/boxed_optional.h"
#include "layout/core/flowable.h"
#include "paint/border_image.h"
#include "paint/box_record.h"

namespace miraloten::layout {

// Two adjoining margins collapsed: the largest positive plus the most negative.
inline Pt collapse_margins(Pt a, Pt b) { return max_pt(Pt::ZERO, max_pt(a, b)) + min_pt(Pt::ZERO, min_pt(a, b)); }

using css::LengthKind;
using css::LengthValue;

// Used box values at one available width: margins (auto margins and margins
// collapsed through the edges applied), borders, insets (padding plus the
// scrollbar gutter), content width and border-box width. Sides top, right,
// bottom, left.
struct BoxMetrics {
  std::array<Pt, 4> margin{};
  std::array<Pt, 4> border{};
  std::array<Pt, 4> inset{};
  Pt content_width;
  Pt border_box_width;
};

// A child margin that collapses through the container's top or bottom edge.
struct EdgeMargin {
  size_t child = 0;
  Pt amount;
};

struct EdgeMargins {
  std::optional<EdgeMargin> top, bottom;
};

// One layout of the children at an available size. Child positions are not
// kept: they follow from the sizes and the stacking rules.
struct ContainerLayout {
  std::vector<std::optional<Size>> child_sizes;  // none for floats and out-of-flow children
  // The children past `child_sizes` stacked as a run of shared boxes: their
  // sizes are the summary's, from index `run_offset` + i.
  std::shared_ptr<const StackSummary> run_sizes;
  size_t run_offset = 0;
  std::optional<Size> child_size(size_t i) const {
    if (i < child_sizes.size()) return child_sizes[i];
    if (run_sizes && run_offset + i < run_sizes->sizes.size()) return run_sizes->sizes[run_offset + i];
    return std::nullopt;
  }
  // The margins of the first and last in-flow child that collapsed through
  // the container's top and bottom edges (0 for every other child).
  std::optional<EdgeMargin> collapsed_top_margin, collapsed_bottom_margin;
  int64_t key_width = 0, key_height = 0;  // milli-points
  // Laid out the same at every available height (an auto height, no forced
  // breaks, no min or max height relative to it): the memo answers any
  // height at key_width with it.
  bool height_free = false;
  std::array<Pt, 4> margin{}, border{}, inset{};
  Pt content_width;
  Pt natural_height;
  Pt border_box_width;
  Pt content_height;
  Pt border_box_height;
  Pt outer_width, outer_height;
  Pt child_available_height;

  Pt collapsed_top(size_t i) const {
    return collapsed_top_margin && collapsed_top_margin->child == i ? collapsed_top_margin->amount : Pt::ZERO;
  }
  Pt collapsed_bottom(size_t i) const {
    return collapsed_bottom_margin && collapsed_bottom_margin->child == i ? collapsed_bottom_margin->amount : Pt::ZERO;
  }
};

// Below this many shared children a container stacks them one by one (and
// asks each of them for footnotes); from it on, their summary serves.
inline constexpr size_t kSummaryMinRun = 32;

// The last layout of a container and the last box metrics, shared by the
// container's plain copies. The lock (one word: a long story's boxes each
// get a memo as their page comes) is held only to look up or store.
class ContainerFlowable;

struct ContainerMemo {
  WordLock mutex;
  std::shared_ptr<const ContainerLayout> layout;  // the latest
  // The layouts before it at other sizes, for a box of few children: a box
  // nested in boxes that measure it at two widths before they lay it out
  // (flex items, table cells) would otherwise lay out its subtree anew at
  // each, in time exponential in the nesting depth.
  static constexpr size_t kEarlier = 3;
  static constexpr size_t kEarlierChildren = 16;
  std::array<std::shared_ptr<const ContainerLayout>, kEarlier> earlier;
  uint8_t next_earlier = 0;
  struct Metrics {
    int64_t key_width = 0;
    BoxMetrics box;
    EdgeMargins edges;
  };
  // Kept only while no layout at its width holds the same values.
  core::BoxedOptional<Metrics> metrics;
  // The break hints and the column-balance answer, which nested boxes ask
  // of each other at every level.
  std::optional<BreakHints> hints;
  std::optional<bool> suppresses_balance;
  std::optional<bool> has_footnotes;
  // Whether a child floats (-1 not known yet, read without the lock on
  // every wrap, split and draw), and the copy whose floats are laid out with
  // the content beside them, at one content width (key in milli-points).
  std::atomic<int8_t> has_floats{-1};
  int64_t floats_key = INT64_MIN;
  std::shared_ptr<const ContainerFlowable> with_floats;
};

// A container's memo, made on its first use.
using ContainerMemoRef = MemoRef<ContainerMemo>;

// Background layers in declaration order (index 0 on top) with their
// per-layer lists; a short list repeats.
struct BackgroundLayers {
  std::vector<css::CssImage> images;
  std::vector<css::BackgroundSize> sizes;
  std::vector<css::LayerPosition> positions;
  std::vector<css::RepeatPair> repeats;
  std::vector<css::BackgroundAttachment> attachments;
  std::vector<css::BackgroundBox> origins;
  std::vector<css::BackgroundBox> clips;
  std::vector<uint8_t> blend_modes;
};

// The empty background layers every container starts with, shared.
const std::shared_ptr<const BackgroundLayers>& no_background_layers();

// Mask layers and the mask border.
struct MaskRecord {
  core::BoxedOptional<paint::BorderImage> border;
  std::vector<css::CssImage> images;
  std::vector<css::BackgroundSize> sizes;
  std::vector<css::LayerPosition> positions;
  std::vector<css::RepeatPair> repeats;
  std::vector<css::BackgroundBox> origins;
  std::vector<css::BackgroundBox> clips;
  std::vector<css::MaskMode> modes;
  std::vector<css::MaskComposite> composites;
};

// The extent of a filter's effect around a box (relative to the box, grown
// outwards only).
struct FilterRegion {
  Pt x0, y0, x1, y1;
  bool operator==(const FilterRegion&) const = default;
};
void extend_filter_region_for_blur(FilterRegion& region, Pt radius);
void extend_filter_region_for_drop_shadow(FilterRegion& region, Pt dx, Pt dy, Pt blur);

// A filter is its identity (and stored as none) when every amount is
// neutral within 1e-6, it has no blur, no drop shadow and no operation.
bool is_identity_filter(const css::PaintFilterSpec& filter);
// The canvas form of a CSS filter (an SVG program travels as an empty one).
canvas::PaintFilterSpec to_canvas_filter(const css::PaintFilterSpec& filter);

// Left, Right, Recto and Verso unchanged, every other value Page.
BreakBetween forced_break_kind(BreakBetween value);

// Side and corner lengths in the compact form the record keeps.
using CompactSides = std::array<css::CompactLength, 4>;
using CompactRadii = std::array<css::CompactLength, 8>;
template <size_t N>
std::array<css::CompactLength, N> compact_lengths(const std::array<LengthValue, N>& values) {
  std::array<css::CompactLength, N> out;
  for (size_t i = 0; i < N; ++i) out[i] = values[i];
  return out;
}
template <size_t N>
std::array<LengthValue, N> full_lengths(const std::array<css::CompactLength, N>& values) {
  std::array<LengthValue, N> out;
  for (size_t i = 0; i < N; ++i) out[i] = values[i].value();
  return out;
}

// Scrollbar gutters kept out of line: almost every box has none (all zero).
// Writing a side through [] makes the four sides.
class CompactGutters {
 public:
  const css::CompactLength& operator[](size_t side) const;
  css::CompactLength& operator[](size_t side);

 private:
  core::BoxedOptional<CompactSides> sides_;
};

namespace lean_detail {
// The shared auto and zero lengths (read only through a length pointing at
// them, never during static initialisation).
inline const css::CompactLength auto_length{};
inline const css::CompactLength zero_length = LengthValue::absolute(Pt());
inline bool is_zero(const css::CompactLength& v) {
  return v.kind() == LengthKind::Absolute && v.absolute_pt() == Pt::ZERO;
}
}  // namespace lean_detail

// A value one pointer wide: its common values point at shared constants
// (`Derived::shared_default()`, which a new or moved-from value holds, and
// those `Derived::is_shared` names), any other is owned out of line. A copy
// takes the value through Derived's assignment, which picks a constant or
// owns a copy.
template <class Derived, class T>
class LeanPointer {
 public:
  LeanPointer(const LeanPointer& o) : p_(Derived::is_shared(o.p_) ? o.p_ : new T(*o.p_)) {}
  LeanPointer(LeanPointer&& o) noexcept : p_(std::exchange(o.p_, &Derived::shared_default())) {}
  LeanPointer& operator=(const LeanPointer& o) {
    if (this != &o) static_cast<Derived&>(*this) = *o.p_;
    return *this;
  }
  LeanPointer& operator=(LeanPointer&& o) noexcept {
    if (this != &o) {
      drop();
      p_ = std::exchange(o.p_, &Derived::shared_default());
    }
    return *this;
  }
  ~LeanPointer() { drop(); }

  const T& get() const { return *p_; }

 protected:
  LeanPointer() = default;
  bool owned() const { return !Derived::is_shared(p_); }
  void drop() noexcept {
    if (owned()) delete p_;
    p_ = &Derived::shared_default();
  }

  const T* p_ = &Derived::shared_default();
};

// A length that is almost always auto or zero, one pointer wide: those two
// point at shared constants, any other value is owned out of line.
class LeanLength : public LeanPointer<LeanLength, css::CompactLength> {
 public:
  LeanLength() = default;  // auto
  LeanLength(const LengthValue& v) { *this = css::CompactLength(v); }  // NOLINT: as a CompactLength
  LeanLength& operator=(const css::CompactLength& v);
  LeanLength& operator=(const LengthValue& v) { return *this = css::CompactLength(v); }

  LengthKind kind() const { return p_->kind(); }
  LengthValue value() const { return p_->value(); }
  bool is_keyword() const { return p_->is_keyword(); }
  Pt absolute_pt() const { return p_->absolute_pt(); }
  float number() const { return p_->number(); }
  css::CalcLength calc_length() const { return p_->calc_length(); }
  css::ClampedLength clamped_length() const { return p_->clamped_length(); }
  css::FontRelativeLength font_relative_length() const { return p_->font_relative_length(); }
  operator LengthValue() const { return p_->value(); }  // NOLINT: as a CompactLength
  bool operator==(const LeanLength& o) const { return *p_ == *o.p_; }

 private:
  friend class LeanPointer<LeanLength, css::CompactLength>;
  static const css::CompactLength& shared_default() { return lean_detail::auto_length; }
  static const css::CompactLength& zero_length() { return lean_detail::zero_length; }
  static bool is_shared(const css::CompactLength* p) { return p == &shared_default() || p == &zero_length(); }
};

// Four side lengths one pointer wide: four zeros (the borders and paddings
// of almost every box, the margins of many) point at a shared constant, any
// other sides are owned out of line. Read a side through [], write one
// through `set` (a record made all zero again lets its copy go).
class LeanSides : public LeanPointer<LeanSides, CompactSides> {
 public:
  LeanSides() = default;  // four zeros
  LeanSides(const CompactSides& v) { *this = v; }  // NOLINT: as the four sides
  LeanSides& operator=(const CompactSides& v);

  const css::CompactLength& operator[](size_t side) const { return (*p_)[side]; }
  void set(size_t side, const css::CompactLength& v);
  bool operator==(const LeanSides& o) const { return *p_ == *o.p_; }

 private:
  friend class LeanPointer<LeanSides, CompactSides>;
  static const CompactSides& shared_default();
  static bool is_shared(const CompactSides* p) { return p == &shared_default(); }
};

// Corner radii kept out of line: almost every box has square corners (all
// zero), which are stored as nothing.
class CompactCorners {
 public:
  CompactCorners& operator=(const CompactRadii& values);
  const css::CompactLength& operator[](size_t corner) const;
  // Writing a corner makes the eight.
  css::CompactLength& operator[](size_t corner);
  void fill(const css::CompactLength& value) { *this = CompactRadii{value, value, value, value, value, value, value, value}; }
  // Sets the given corners to zero (nothing to do on square corners).
  void set_zero(std::initializer_list<size_t> corners);
  std::array<LengthValue, 8> full() const;

 private:
  core::BoxedOptional<CompactRadii> corners_;
};
inline std::array<LengthValue, 8> full_lengths(const CompactCorners& corners) { return corners.full(); }

// A transform or perspective origin kept out of line: almost every box has
// the initial one (50% 50% 0), which is stored as nothing.
class CompactOrigin {
 public:
  static const css::OriginPosition& initial();
  CompactOrigin& operator=(const css::OriginPosition& value);
  const css::OriginPosition& get() const { return value_ ? *value_ : initial(); }
  const css::OriginPosition* operator->() const { return &get(); }

 private:
  core::BoxedOptional<css::OriginPosition> value_;
};

// The fields of a container that almost every box leaves at their
// initial values (line clamps, outlines, transforms, shadows, filters,
// clips, masks and the like), kept together out of line: a long story
// holds a container per element, and these would be most of each.
struct ContainerRareFields {
  std::optional<uint32_t> line_clamp;
  Pt line_clamp_line_height;
  std::optional<Pt> min_outer_height;
  std::optional<float> aspect_ratio;  // width / height
  core::BoxedOptional<css::BasicShape> clip_path;
  core::BoxedOptional<paint::BorderImage> border_image;
  core::BoxedOptional<MaskRecord> mask;  // none without mask layers or a mask border
  LeanLength outline_width = LengthValue::absolute(Pt());
  LeanLength outline_offset = LengthValue::absolute(Pt());
  canvas::Color outline_color;
  css::BorderStyle outline_style{};
  bool outline_visible = false;
  CompactOrigin transform_origin;
  CompactOrigin perspective_origin;
  LeanLength overflow_clip_margin = LengthValue::absolute(Pt());
  CompactGutters scrollbar_gutter;
  core::BoxedOptional<paint::SideLengths> clip_rect;  // CSS clip of absolute and fixed boxes
  core::BoxedOptional<css::BoxShadow> first_box_shadow;
  core::BoxedOptional<LengthValue> perspective;
  std::vector<css::BoxShadow> box_shadows;
  std::vector<css::TransformFunction> transforms;
  core::BoxedOptional<css::PaintFilterSpec> filter;
  core::BoxedOptional<css::PaintFilterSpec> backdrop_filter;
  core::BoxedOptional<std::string> list_numbering;
  // A rest of a split that begins at a forced break: the box that asked for it.
  std::shared_ptr<const ForcedBreakCause> forced_break_cause;
};

class ContainerFlowable final : public Flowable {
 public:
  // Read through `rare()`, written through `edit_rare()`; none while every
  // field is initial.
  core::BoxedOptional<ContainerRareFields> rare_fields;
  const ContainerRareFields& rare() const { return rare_fields.value_or_initial(); }
  ContainerRareFields& edit_rare() { return rare_fields.ensure(); }

  // --- fragmentation and sizing
  BreakHints fragmentation;

  // --- clipping, border image, background image and mask
  core::BoxedOptional<css::CssImage> background_image;

  // --- box model (lengths kept compact: most are points or keywords)
  LeanSides margin, border_width;  // zero
  CompactCorners border_radius;
  LeanSides padding;  // zero
  LeanLength width, max_width, min_width, height, min_height, max_height;  // Auto

  // --- positioned and painted extras
  core::BoxedOptional<paint::WholeBoxGeometry> fragment_box;  // the whole box a fragment was cut from

  // --- lists
  ChildList children;  // shared with copies and split rests
  // Immutable once set, so containers (and their copies) with equal layers
  // share one record.
  std::shared_ptr<const BackgroundLayers> background_layers = no_background_layers();

  // --- colours, identity and flags
  std::optional<canvas::Color> background_color;
  ContainerMemoRef layout_memo;
  // The sides' colours, opacities and styles, read only where a side has a
  // border: kept out of line (most boxes have none), the defaults without.
  struct BorderPaint {
    std::array<canvas::Color, 4> color{};
    std::array<float, 4> alpha{1, 1, 1, 1};
    std::array<css::BorderStyle, 4> style{};
  };
  core::BoxedOptional<BorderPaint> border_paint;
  const BorderPaint& border_sides_paint() const { return border_paint.value_or_initial(); }
  BorderPaint& edit_border_paint() { return border_paint.ensure(); }
  std::shared_ptr<const std::string> structure_role;
  Pt font_size, root_font_size;
  float background_alpha = 1;
  float opacity = 1;
  uint8_t box_sizing = 0;  // 0 content-box, 1 border-box
  uint8_t overflow_x = 0, overflow_y = 0;  // 0 visible, 1 hidden, 2 clip
  css::GeometryBox clip_path_box = css::GeometryBox::BorderBox;
  uint8_t mix_blend_mode = 0;
  uint8_t fragment_mark = 0;  // 1 on the first fragment of a child split
  // The switches in bits: a long story holds a record per element box.
  bool will_change_backdrop_root : 1 = false;
  bool mask_backdrop_root : 1 = false;
  bool isolation : 1 = false;
  bool forms_bfc : 1 = false;
  bool visible : 1 = true;
  bool figure_group : 1 = false;
  bool positioned_or_transformed : 1 = false;
  bool inline_text : 1 = false;
  bool decoration_clone : 1 = false;
  bool stacking_context : 1 = false;
  bool column_span_all : 1 = false;
  bool snap_x : 1 = false;
  bool snap_y : 1 = false;
  bool transform_box_content : 1 = false;  // transforms refer to the content box
  bool single_child_tolerance : 1 = false;
  bool display_inline : 1 = false;
  // Set by the draw on the copies it composites, so a root applies once.
  bool clip_root_applied : 1 = false;
  bool will_change_root_applied : 1 = false;
  bool mask_root_applied : 1 = false;

  ContainerFlowable(std::vector<FlowableBox> kids, Pt font_size, Pt root_font_size);
  // Shares the memo, the role and the children with `other`.
  ContainerFlowable(const ContainerFlowable& other);
  ContainerFlowable& operator=(const ContainerFlowable&) = delete;
  ~ContainerFlowable() override;  // defined once in container.cpp

  // --- setters; each returns the container so the box compile can chain them
  ContainerFlowable& set_box_shadows(std::vector<css::BoxShadow> list);
  ContainerFlowable& set_filter(std::optional<css::PaintFilterSpec> value);
  ContainerFlowable& set_backdrop_filter(std::optional<css::PaintFilterSpec> value);
  ContainerFlowable& set_background_image(std::optional<css::CssImage> image);
  ContainerFlowable& set_background_layers(std::vector<css::CssImage> images, std::vector<css::BackgroundSize> sizes,
                                           std::vector<css::LayerPosition> positions,
                                           std::vector<css::RepeatPair> repeats,
                                           std::vector<css::BackgroundAttachment> attachments,
                                           std::vector<css::BackgroundBox> origins,
                                           std::vector<css::BackgroundBox> clips);
  // Shared layers; the first image becomes `background_image`.
  ContainerFlowable& set_shared_background_layers(std::shared_ptr<const BackgroundLayers> layers);
  ContainerFlowable& set_structure_role(std::string role);

  // --- box metrics and layout
  BoxMetrics resolve_box(Pt available_width) const;
  std::optional<Pt> resolve_width_size(const LengthValue& value, Pt available_width) const;
  std::optional<Pt> resolve_height_size(const LengthValue& value, Pt available_height) const;
  EdgeMargins collapse_through_margins(Pt content_width, Pt border_top, Pt border_bottom, Pt inset_top,
                                       Pt inset_bottom) const;
  ContainerLayout layout_children(Pt available_width, Pt available_height, bool count_forced_breaks) const;
  // The memo's layout at that size, else a new one that replaces it.
  std::shared_ptr<const ContainerLayout> cached_layout(Pt available_width, Pt available_height) const;
  paint::WholeBoxGeometry cached_layout_into(Pt available_width, Pt available_height) const;
  bool has_definite_height() const;

  // A copy with the memo shared; `fresh_memo` gives it an empty one.
  std::unique_ptr<ContainerFlowable> clone_record(bool fresh_memo = false) const;
  // A copy without children, with a fresh memo.
  std::unique_ptr<ContainerFlowable> copy_without_children() const;
  // With floats among the children: the copy whose floats stand in the flow
  // with the content beside them (see FloatAreaFlowable), for the available
  // width `a`; null without floats.
  std::shared_ptr<const ContainerFlowable> floats_in_flow(Pt a) const;

  // --- draw steps
  static void begin_structure_tag(Canvas& canvas, std::string_view role, const std::string* numbering,
                                  bool figure_group);
  bool push_perspective(Canvas& canvas, Pt box_x, Pt box_y, Pt box_width, Pt box_height) const;
  // The painters' view of the record.
  paint::BoxRecord box_record() const;

  // --- the interface
  FlowableBox clone_box() const override;
  Size wrap(Pt available_width, Pt available_height) const override;
  std::optional<Size> wrap_within(Pt available_width, Pt available_height, Pt limit) const override;
  bool stacks_forward(Pt available_width) const override;
  std::optional<std::pair<uint64_t, Pt>> rest_progress(Pt available_width) const override;
  // True when drawing the box never reads the height of the whole box it
  // is a fragment of (backgrounds, shadows, borders, clip paths and masks
  // do).
  bool whole_height_unread() const;
  SplitPair split(Pt available_width, Pt available_height) const override;
  SplitPair split_forced(Pt available_width, Pt available_height, ForcedPiece& piece) const override;
  void draw(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  std::string_view type_name() const override { return "miraloten::flowable::ContainerFlowable"; }

  std::optional<std::string> text_content() const override;
  FlowableBox with_bidi_levels(std::span<const uint8_t> levels) const override;
  std::vector<FootnoteRequest> footnotes() const override;
  std::optional<Pt> inline_spacing() const override;
  std::optional<std::pair<Pt, Pt>> vertical_margins(Pt available_width) const override;
  bool contains_out_of_flow() const override;
  bool contains_replaced() const override;
  bool wants_baseline_offset() const override;
  bool is_caption() const override;
  bool is_positioned() const override { return stacking_context; }
  bool is_stacked() const override { return stacking_context; }
  bool spans_all_columns() const override { return column_span_all; }
  bool uses_parent_available_height() const override;
  bool starts_figure_group() const override { return figure_group; }

  std::optional<Pt> intrinsic_width() const override;
  std::optional<Pt> min_content_width(Pt available_width) const override;
  std::optional<Pt> max_content_width(Pt available_width) const override;
  std::optional<Pt> content_min_width(Pt available_width) const override;
  std::optional<Pt> first_baseline(Pt available_width) const override;
  std::optional<Pt> last_baseline(Pt available_width) const override;
  std::optional<Pt> single_line_leading(Pt available_width) const override;

  Size wrap_resolved(Pt available_width, Pt available_height) const override;
  Size wrap_with_basis(Pt available_width, Pt basis, Pt available_height) const override;
  void draw_stretched(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  void draw_resolved(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, bool stretch) const override;
  void draw_with_basis(Canvas& canvas, Pt x, Pt y, Pt width, Pt basis, Pt height, bool stretch) const override;
  void draw_as_item(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const override;
  // Drawn with its height imposed (the margin box `height` tall).
  void draw_fill_height(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const;

  BreakHints break_hints() const override;
  std::shared_ptr<const ForcedBreakCause> forced_break_cause() const override { return rare().forced_break_cause; }
  bool suppresses_column_balance() const override;
  bool is_indivisible() const override;
  TrySplitResult try_split(Pt available_width, Pt available_height) const override;
  SplitPair split_before_footnote_line(Pt available_width, Pt available_height) const override;
  bool splits_at_fixed_height(Pt available_width, Pt available_height) const override;
  bool overflows_fixed_height(Pt available_width, Pt available_height) const override;
  // (overflows, the total height the flow needs).
  std::pair<bool, Pt> fixed_height_overflow(Pt available_width, Pt available_height) const;
  TakenBoxes extract_positioned() const override;
  FlowableBox clone_dyn(Pt amount) const override;
  FlowableBox as_formatting_root() const override;
  FlowableBox with_horizontal_pixel_snap() const override;
  FlowableBox with_vertical_pixel_snap() const override;
  FlowableBox with_rounded_baselines() const override;
  FlowableBox without_top_overflow() const override;
  FlowableBox with_css_px_shift() const override;
  FlowableBox with_baseline_offset(Pt offset) const override;
  FlowableBox without_baseline_offset() const override;

  bool has_auto_height() const override;
  std::optional<MarginSet> margins(Pt basis_width) const override;
  Pt horizontal_extras(Pt basis_width) const override;
  Pt clamp_width(Pt width, Pt basis_width) const override;
  Pt clamp_height(Pt height, Pt basis_width, Pt basis_height) const override;
  std::optional<Pt> outer_min_content_width(Pt available_width) const override;
  std::optional<Pt> outer_max_content_width(Pt available_width) const override;
  std::optional<Pt> outer_min_height(Pt available_width, Pt available_height) const override;
  std::optional<Pt> outer_max_height(Pt available_width, Pt available_height) const override;

  // --- shared with the split and draw
  Pt resolve(const LengthValue& v, Pt base) const { return css::resolve_length(v, base, font_size, root_font_size); }
  // Box metrics and edge margins at a width, memoised beside the layout.
  ContainerMemo::Metrics metrics_at(Pt available_width) const;

 private:
  ContainerFlowable(const ContainerFlowable& other, bool with_children);
  ContainerMemo::Metrics compute_metrics(Pt available_width) const;
  // layout_children; with `limit`, stops once the box is certainly taller
  // than it (`taller` set; the layout then holds only the outer width).
  ContainerLayout layout_children_within(Pt available_width, Pt available_height, bool count_forced,
                                         const Pt* limit, bool* taller) const;
  std::shared_ptr<const ContainerLayout> store_layout(std::shared_ptr<const ContainerLayout> fresh) const;
  SplitPair split_with(Pt available_width, Pt available_height, ForcedPiece* forced) const;
  BreakHints compute_break_hints() const;
  std::optional<Pt> intrinsic_children_width(bool max_content, Pt available_width) const;
  std::optional<Pt> content_width_answer(bool max_content, Pt available_width) const;
  Pt filled_width(Pt available_width) const;
  std::unique_ptr<ContainerFlowable> fill_width_copy(Pt available_width) const;
  std::unique_ptr<ContainerFlowable> percent_base_copy(Pt basis) const;
  std::unique_ptr<ContainerFlowable> map_children(FlowableBox (Flowable::*op)() const) const;
  std::optional<Pt> outer_width_constraint(const LengthValue& value, Pt available_width, bool is_min) const;
  Pt outer_form(Pt v, Pt bp, Pt m1, Pt m2) const;
  void draw_main(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const;
  bool draw_roots(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) const;
  void paint_decorations(Canvas& canvas, Pt bx, Pt by, Pt bw, Pt bh, const ContainerLayout& layout,
                         const paint::CornerRadii& radii) const;
  void paint_border_strategy(Canvas& canvas, Pt bx, Pt dy, Pt bw, Pt dh, const paint::SideWidths& borders,
                             const paint::CornerRadii& radii) const;
};

// Helpers on lengths shared by the container and the positioned boxes.
inline bool is_auto_like(const LengthValue& v) {
  return v.kind() == LengthKind::Auto || v.kind() == LengthKind::Inherit || v.kind() == LengthKind::Initial;
}
using css::percent_part;

}  // namespace miraloten::layout
