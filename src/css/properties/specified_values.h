// `SpecifiedValues`: what one declaration block specifies, already parsed.
// A block compiles into two records, one for its normal and one for its
// !important declarations (css/properties/declaration_block.h); the cascade reads them
// per element.
//
// Layout. Slots are grouped by family; each family is a plain struct behind
// a `Lazy` pointer that stays null until a declaration of the family is
// stored, so a new record allocates nothing and a record's memory follows
// what its block sets. Copies of a record share its families until one of
// them writes (which copies the family then). Readers take
// `record.family.get()` (null: the block sets nothing of the family);
// handlers write through `record.family.edit()` only once a declaration has
// been accepted. A slot that the block does not set is an empty optional
// (or the empty state its type documents).
//
// Adding a family: declare its struct below (or in its own value header,
// included here) with a defaulted operator==, add one `Lazy<...>` member to
// `SpecifiedValues`, and write its handlers (css/properties/property_handlers.h). The
// record's comparison, copy, `all` and emptiness test follow automatically.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "canvas/command.h"
#include "core/boxed_optional.h"
#include "css/properties/blend_mode.h"
#include "css/properties/border_image.h"
#include "css/properties/border_values.h"
#include "css/properties/box_values.h"
#include "css/properties/display.h"
#include "css/properties/effect_values.h"
#include "css/properties/font_family.h"
#include "css/properties/font_values.h"
#include "css/properties/generated_values.h"
#include "css/properties/grid_values.h"
#include "css/properties/layer_values.h"
#include "css/properties/layout_values.h"
#include "css/properties/mask_mode.h"
#include "css/properties/shape_values.h"
#include "css/properties/text_values.h"
#include "css/properties/transform_values.h"
#include "css/values/color.h"
#include "css/values/content_values.h"
#include "css/values/image.h"
#include "css/values/lengths.h"
#include "css/values/list_style.h"
#include "css/values/shared_list.h"

namespace miraloten::css {

namespace lazy_detail {
// The storage of a few recently dropped families of one type, kept by each
// thread for the next record: compiling a block allocates most of its
// families afresh, and the blocks of a sheet come and go in quick turns.
template <class T>
struct FreeFamilies {
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  static constexpr size_t kKept = 8;
  void* slots[kKept];
  size_t count = 0;
  bool closed = false;  // the thread is ending: families dropped later are freed at once
  ~FreeFamilies() {
    closed = true;
    while (count > 0) ::operator delete(slots[--count]);
  }
};

template <class T>
FreeFamilies<T>& free_families() {
  thread_local FreeFamilies<T> families;
  return families;
}

// Storage lent for the families made on this thread while it is installed
// (a stylesheet walk lends the chunks its records are cut from, which
// outlive those records). Families taken from it are destroyed but never
// freed one by one.
struct FamilyArena {
  void* (*take)(void* owner, size_t bytes, size_t align);
  void* owner;
};

inline thread_local FamilyArena* installed_family_arena = nullptr;

// Installs an arena for its scope (the one installed before comes back).
// Every record made or copied inside the scope may hold the arena's
// families: only records that go no later than the arena's owner may be
// made there.
class FamilyArenaScope {
 public:
  explicit FamilyArenaScope(FamilyArena* arena) : before_(installed_family_arena) { installed_family_arena = arena; }
  ~FamilyArenaScope() { installed_family_arena = before_; }
  FamilyArenaScope(const FamilyArenaScope&) = delete;
  FamilyArenaScope& operator=(const FamilyArenaScope&) = delete;

 private:
  FamilyArena* before_;
};

// A family with the count of the records that share it and the arena that
// holds it (null: an allocation of its own).
template <class T>
struct FamilyNode {
  std::atomic<uint32_t> refs{1};
  const FamilyArena* arena;
  T value;
  template <class... Args>
  explicit FamilyNode(const FamilyArena* a, Args&&... args) : arena(a), value(std::forward<Args>(args)...) {}
};

template <class T, class... Args>
FamilyNode<T>* new_family(Args&&... args) {
  using Node = FamilyNode<T>;
  if (FamilyArena* arena = installed_family_arena) {
    // On a throw the storage stays with the arena.
    void* p = arena->take(arena->owner, sizeof(Node), alignof(Node));
    return ::new (p) Node(arena, std::forward<Args>(args)...);
  }
  FreeFamilies<Node>& kept = free_families<Node>();
  void* p = kept.count > 0 ? kept.slots[--kept.count] : ::operator new(sizeof(Node));
  try {
    return ::new (p) Node(nullptr, std::forward<Args>(args)...);
  } catch (...) {
    ::operator delete(p);
    throw;
  }
}

// The family for one more record: the same one, or a copy when it lives in
// an arena other than the installed one (whose chunks may go before the
// new record does).
template <class T>
FamilyNode<T>* share_family(FamilyNode<T>* node) {
  if (node->arena && node->arena != installed_family_arena) return new_family<T>(node->value);
  node->refs.fetch_add(1, std::memory_order_relaxed);
  return node;
}

template <class T>
void drop_family(FamilyNode<T>* node) {
  // A sole owner needs no atomic step: no other record can take it.
  if (node->refs.load(std::memory_order_acquire) != 1 && node->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
    return;
  const bool lent = node->arena != nullptr;
  node->~FamilyNode();
  if (lent) return;
  FreeFamilies<FamilyNode<T>>& kept = free_families<FamilyNode<T>>();
  if (!kept.closed && kept.count < FreeFamilies<FamilyNode<T>>::kKept) kept.slots[kept.count++] = node;
  else ::operator delete(static_cast<void*>(node));
}
}  // namespace lazy_detail

// A family's slots, allocated on first write. Copies of a record share its
// families until one of them writes: the first write to a shared family
// copies it. A null pointer compares equal to a default-constructed family.
template <class T>
class Lazy {
 public:
  Lazy() = default;
  Lazy(const Lazy& o) : node_(o.node_ ? lazy_detail::share_family(o.node_) : nullptr) {}
  Lazy(Lazy&& o) noexcept : node_(std::exchange(o.node_, nullptr)) {}
  ~Lazy() { drop(); }
  Lazy& operator=(const Lazy& o) {
    if (this != &o) {
      Node* shared = o.node_ ? lazy_detail::share_family(o.node_) : nullptr;
      drop();
      node_ = shared;
    }
    return *this;
  }
  Lazy& operator=(Lazy&& o) noexcept {
    if (this != &o) {
      drop();
      node_ = std::exchange(o.node_, nullptr);
    }
    return *this;
  }

  // Null when nothing of the family was stored.
  const T* get() const { return node_ ? &node_->value : nullptr; }
  const T* operator->() const { return get(); }
  const T& operator*() const { return node_->value; }
  explicit operator bool() const { return node_ != nullptr; }
  // The slots, allocated (all empty) on first use, and this record's own.
  T& edit() {
    if (!node_) {
      node_ = lazy_detail::new_family<T>();
    } else if (node_->refs.load(std::memory_order_acquire) != 1) {
      Node* own = lazy_detail::new_family<T>(node_->value);
      drop();
      node_ = own;
    }
    return node_->value;
  }
  // Every slot of the family empty again.
  void reset() { drop(); }

  bool operator==(const Lazy& o) const {
    if (node_ == o.node_) return true;
    if (node_ && o.node_) return node_->value == o.node_->value;
    static const T kEmpty{};
    return (node_ ? node_->value : o.node_->value) == kEmpty;
  }

 private:
  using Node = lazy_detail::FamilyNode<T>;
  // Most records leave most families null: the drop stays off their path.
  void drop() {
    if (node_) [[unlikely]]
      lazy_detail::drop_family(std::exchange(node_, nullptr));
  }

  Node* node_ = nullptr;
};

using core::BoxedOptional;

enum class CssWideKeyword : uint8_t { Inherit, Initial, Unset };

// Trimmed, ASCII case-insensitive: "inherit", "initial", "unset". "revert" and
// "revert-layer" are not among them.
std::optional<CssWideKeyword> parse_css_wide_keyword(std::string_view text);

// The revert-layer marks, numbered as the cascade's rollback reads them. A
// mark is set by an accepted "revert-layer" of its property and cleared by
// any other value stored into the property's slot.
enum class RevertFlag : uint8_t {
  FontSynthesisWeight = 0, FontSynthesisStyle, FontSynthesisSmallCaps, FontSynthesisPosition,
  Color = 4, BackgroundColor, Width, Height, BoxSizing, Display, Visibility, Position, Float,
  FootnotePolicy = 13, FootnoteDisplay, Clear, ZIndex, Perspective, Direction, UnicodeBidi, WritingMode,
  TextOrientation = 21, Opacity, Filter, BackdropFilter, WillChange, Mask, ClipPath, Clip, BoxShadow,
  TextShadow = 30, TextDecorationLine, TextDecorationColor, TextDecorationThickness, TextDecorationStyle,
  TextDecorationSkipInk = 35, TextEmphasisStyle, TextEmphasisColor, TextEmphasisPosition, TextUnderlineOffset,
  TextUnderlinePosition = 40, TextOverflow, TextIndent, LetterSpacing, WordSpacing, TabSize, TextAlign,
  TextAlignLast = 47, TextJustify, TextTransform, WhiteSpace, TextWrapMode, TextWrapStyle, VerticalAlign,
  ListStyleType = 54, ListStyleImage, ListStylePosition, WordBreak, OverflowWrap, LineBreak, Hyphens,
  HyphenateCharacter = 61, MixBlendMode, Isolation, OverflowX, OverflowY, OverflowInline, OverflowBlock,
  OutlineWidth = 68, OutlineStyle, OutlineColor, OutlineOffset,
  MarginTop = 72, MarginRight, MarginBottom, MarginLeft,
  PaddingTop = 76, PaddingRight, PaddingBottom, PaddingLeft,
  BorderTopColor = 80, BorderRightColor, BorderBottomColor, BorderLeftColor,
  BorderTopWidth = 84, BorderRightWidth, BorderBottomWidth, BorderLeftWidth,
  BorderTopStyle = 88, BorderRightStyle, BorderBottomStyle, BorderLeftStyle,
  InsetTop = 92, InsetRight, InsetBottom, InsetLeft,
  MarginInlineStart = 96, MarginInlineEnd, MarginBlockStart, MarginBlockEnd,
  PaddingInlineStart = 100, PaddingInlineEnd, PaddingBlockStart, PaddingBlockEnd,
  BorderInlineStartColor = 104, BorderInlineEndColor, BorderBlockStartColor, BorderBlockEndColor,
  BorderInlineStartWidth = 108, BorderInlineEndWidth, BorderBlockStartWidth, BorderBlockEndWidth,
  BorderInlineStartStyle = 112, BorderInlineEndStyle, BorderBlockStartStyle, BorderBlockEndStyle,
  InsetInlineStart = 116, InsetInlineEnd, InsetBlockStart, InsetBlockEnd,
};
inline constexpr size_t kRevertFlagCount = 120;

// The flag `index` places after `first` (sides in the order of their group).
constexpr RevertFlag revert_flag_at(RevertFlag first, size_t index) {
  return RevertFlag(uint8_t(first) + index);
}

class RevertLayerFlags {
 public:
  bool test(RevertFlag f) const { return (bits_[size_t(f) >> 6] >> (size_t(f) & 63)) & 1; }
  void set(RevertFlag f, bool on = true) {
    const uint64_t m = uint64_t(1) << (size_t(f) & 63);
    bits_[size_t(f) >> 6] = on ? bits_[size_t(f) >> 6] | m : bits_[size_t(f) >> 6] & ~m;
  }
  void clear(RevertFlag f) { set(f, false); }
  // True when no mark is set.
  bool empty() const { return (bits_[0] | bits_[1]) == 0; }
  bool operator==(const RevertLayerFlags&) const = default;

 private:
  std::array<uint64_t, 2> bits_{};
};

// --- Families ---

// Four sides of margin, padding or inset: top, right, bottom, left; or the
// logical inline-start, inline-end, block-start, block-end.
struct SideGroup {
  std::array<LengthSlot, 4> sides;
  bool operator==(const SideGroup&) const = default;
};
// Empties side 1..4 (top, right, bottom, left) of the group, both halves, or
// all four sides for any other id. The revert-layer marks stay.
void reset_side_slots(SideGroup& group, int side_id);

// The twelve sizes and aspect-ratio.
enum SizeProperty : uint8_t {
  kWidth, kHeight, kMinWidth, kMinHeight, kMaxWidth, kMaxHeight,
  kBlockSize, kInlineSize, kMinBlockSize, kMinInlineSize, kMaxBlockSize, kMaxInlineSize,
  kSizePropertyCount,
};
struct SizeSlots {
  std::array<LengthSlot, kSizePropertyCount> sizes;
  std::optional<AspectRatio> aspect_ratio;
  bool operator==(const SizeSlots&) const = default;
};

// Positioning, floats, stacking, visibility, overflow and the table and box
// keywords.
struct BoxSlots {
  std::optional<PositionValue> position;
  std::optional<FloatValue> float_;
  std::optional<ClearValue> clear;
  std::optional<ZIndex> z_index;
  std::optional<Visibility> visibility;
  std::optional<Overflow> overflow_x, overflow_y, overflow_inline, overflow_block;
  std::optional<CaptionSide> caption_side;
  std::optional<BoxSizing> box_sizing;
  std::optional<ScrollbarGutter> scrollbar_gutter;
  std::optional<BorderCollapse> border_collapse;
  std::optional<EmptyCells> empty_cells;
  std::optional<TableLayout> table_layout;
  std::optional<TextOverflow> text_overflow;
  BoxedOptional<LengthValue> overflow_clip_margin;
  BoxedOptional<BorderSpacing> border_spacing;
  std::optional<DisplaySpecified> display;
  bool operator==(const BoxSlots&) const = default;
};

// One side of the border slots.
struct BorderSideSlots {
  LengthSlot width;
  std::optional<BorderStyle> style;
  std::optional<LineColor> color;
  std::optional<std::string> pending_color;
  bool operator==(const BorderSideSlots&) const = default;
};
enum class BorderComponent : uint8_t { Width, Style, Color };
// One entry of the border history: a side (0..8) and the value assigned.
struct BorderAssignment {
  BorderComponent component = BorderComponent::Width;
  uint8_t side = 0;
  BorderWidth width;       // Width
  BorderStyle style = BorderStyle::None;  // Style
  BorderColorValue color;  // Color
  bool operator==(const BorderAssignment&) const = default;
};
struct BorderSlots {
  // Side ids 1..8 at index id - 1: top, right, bottom, left, inline-start,
  // inline-end, block-start, block-end.
  std::array<BorderSideSlots, 8> sides;
  // The last whole-border colour while no single side has changed since.
  std::optional<LineColor> all_color;
  std::optional<std::string> all_pending_color;
  std::vector<BorderAssignment> history;  // in declaration order
  BorderSideSlots& side(uint8_t id) { return sides[id - 1]; }
  const BorderSideSlots& side(uint8_t id) const { return sides[id - 1]; }
  bool operator==(const BorderSlots&) const = default;
};

// A whole set of radii (border-radius) or one corner longhand.
struct RadiusAssignment {
  bool whole = true;
  BorderRadii radii;    // whole
  CornerRadius corner;  // !whole
  bool operator==(const RadiusAssignment&) const = default;
};
struct RadiusSlots {
  BoxedOptional<BorderRadii> radii;
  std::optional<std::string> pending;
  std::vector<RadiusAssignment> history;  // in declaration order
  bool operator==(const RadiusSlots&) const = default;
};

struct OutlineSlots {
  std::optional<LengthValue> width;
  std::optional<BorderStyle> style;  // empty: no line (also in a new record)
  std::optional<bool> visible;
  std::optional<LineColor> color;
  LengthSlot offset;
  bool operator==(const OutlineSlots&) const = default;
};

struct ShadowSlots {
  std::optional<SharedList<BoxShadow>> list;  // empty list: none
  std::optional<BoxShadow> first;
  bool operator==(const ShadowSlots&) const = default;
};

struct FlexSlots {
  std::optional<FlexDirection> direction;
  std::optional<FlexWrap> wrap;
  std::optional<float> grow, shrink;
  LengthSlot basis;
  std::optional<int32_t> order;
  bool operator==(const FlexSlots&) const = default;
};

// Box alignment and the gutters.
struct AlignmentSlots {
  std::optional<JustifyContent> justify_content;
  std::optional<AlignContent> align_content;
  std::optional<AlignItems> justify_items, align_items;
  std::optional<AlignSelf> justify_self, align_self;
  LengthSlot row_gap, column_gap;
  bool column_gap_normal = false;
  bool operator==(const AlignmentSlots&) const = default;
};

// One axis of the grid template; all parts are written together.
struct GridAxisTemplate {
  uint64_t track_count = 0;
  TrackList tracks;
  LineNames line_names;
  bool subgrid = false;
  std::optional<AutoRepeat> auto_repeat;
  std::optional<std::string> pending;  // the value as declared
  bool operator==(const GridAxisTemplate&) const = default;
};
struct GridSlots {
  std::optional<GridAxisTemplate> rows, columns;
  std::optional<TrackList> auto_rows, auto_columns;
  std::optional<GridAreas> areas;
  std::optional<GridAutoFlow> auto_flow;
  std::optional<GridLine> row_start, row_end, column_start, column_end;
  uint32_t row_start_number = 0, column_start_number = 0;  // written with the start lines
  std::optional<std::string> area_name;
  bool operator==(const GridSlots&) const = default;
};

// Multi-column, column rule and container slots.
struct ColumnSlots {
  std::optional<ColumnCount> count;
  std::optional<LengthValue> width;
  std::optional<ColumnFill> fill;
  std::optional<ColumnSpan> span;
  std::optional<LengthValue> rule_width;
  std::optional<BorderStyle> rule_style;
  std::optional<LineColor> rule_color;
  std::optional<ContainerType> container_type;
  std::optional<ContainerNames> container_names;
  bool operator==(const ColumnSlots&) const = default;
};

// Breaks, orphans and widows, footnotes, pages, line clamping and box
// decoration breaks.
struct FragmentationSlots {
  std::optional<BreakValue> break_before, break_after;
  std::optional<BreakInsideValue> break_inside;
  std::optional<LineCount> orphans, widows;
  std::optional<FootnoteDisplay> footnote_display;
  std::optional<FootnotePolicy> footnote_policy;
  std::optional<BoxDecorationBreak> box_decoration_break;
  std::optional<PageValue> page;
  std::optional<LineClamp> line_clamp;
  bool operator==(const FragmentationSlots&) const = default;
};

// Generated content, counters, named strings and list styles.
struct ContentSlots {
  std::optional<ContentValue> content;
  std::optional<QuotesValue> quotes;
  std::optional<SharedList<CounterEntry>> counter_increment, counter_reset, counter_set;  // empty: none
  std::optional<StringSetValue> string_set;
  std::optional<ListStyleTypeValue> list_style_type;
  BoxedOptional<ListStyleImageValue> list_style_image;
  std::optional<ListStylePosition> list_style_position;
  bool operator==(const ContentSlots&) const = default;
};

// Text decoration: the line slot in the byte codes of the text properties
// (the first byte 0/1, or 2 Inherit, 3 Initial, 255 absent, the other two 0
// with a marker). The text family adds its decoration and emphasis slots
// here.
struct TextDecorationLine {
  uint8_t underline = 255;
  uint8_t overline = 0;
  uint8_t line_through = 0;
  bool absent() const { return underline == 255; }
  bool operator==(const TextDecorationLine&) const = default;
};
inline constexpr uint8_t kTextDecorationInherit = 2;
inline constexpr uint8_t kTextDecorationInitial = 3;
// The line words of a text: "none" ends the reading with no lines,
// "underline", "overline" and "line-through" set their flag, other words are
// skipped; nothing when no word was "none" or a line word.
std::optional<TextDecorationLine> scan_text_decoration_lines(std::string_view text);

// Decoration, emphasis and text shadows. Byte slots hold their codes
// (css/properties/text_values.h) with 255 for absent; a pending text holds a value with
// var() (lower case) while its slot is absent.
struct DecorationSlots {
  TextDecorationLine line;
  SlotColor color;
  std::optional<std::string> color_pending;
  uint8_t style = kAbsentCode;
  BoxedOptional<DecorationThickness> thickness;
  std::optional<std::string> thickness_pending;
  uint8_t skip_ink = kAbsentCode;
  BoxedOptional<TextUnderlineOffset> underline_offset;
  std::optional<std::string> underline_offset_pending;
  TextUnderlinePosition underline_position;
  std::optional<std::string> underline_position_pending;
  uint8_t emphasis_style = kAbsentCode;
  SlotColor emphasis_color;
  uint8_t emphasis_position = kAbsentCode;
  std::optional<ShadowList> text_shadow;
  std::optional<std::string> text_shadow_pending;
  bool operator==(const DecorationSlots&) const = default;
};

// Fonts. A pending text (lower case, or for the family and the font
// shorthand the value as written) stands while its slot is absent.
struct FontSlots {
  std::optional<FontFamilyValue> family;
  std::optional<std::string> family_pending;
  std::optional<FontSize> size;
  std::optional<std::string> size_pending;
  std::optional<LineHeight> line_height;
  std::optional<std::string> line_height_pending;
  std::optional<FontSizeAdjust> size_adjust;
  std::optional<FontWeight> weight;
  std::optional<std::string> weight_pending;
  std::optional<FontStyle> style;
  std::optional<std::string> style_pending;
  std::optional<FontStretch> stretch;
  // 0 off, 1 on (caps: 0 normal, 1 small-caps), 2 Inherit, 3 Initial.
  uint8_t kerning = kAbsentCode, ligatures = kAbsentCode, caps = kAbsentCode;
  // The synthesis codes of css/font_values.h.
  uint8_t synthesis_weight = kAbsentCode, synthesis_style = kAbsentCode, synthesis_small_caps = kAbsentCode,
          synthesis_position = kAbsentCode;
  bool operator==(const FontSlots&) const = default;
};

// White space and line breaking, alignment, spacing, writing modes and
// vertical alignment (direction lives in the record itself).
struct TextSlots {
  BoxedOptional<TabSize> tab_size;
  uint8_t white_space = kAbsentCode, text_wrap_mode = kAbsentCode, text_wrap_style = kAbsentCode,
          word_break = kAbsentCode, line_break = kAbsentCode, overflow_wrap = kAbsentCode, hyphens = kAbsentCode;
  std::optional<std::string> white_space_pending, text_wrap_mode_pending, text_wrap_style_pending,
      line_break_pending, hyphens_pending;
  HyphenateCharacter hyphenate_character;
  std::optional<std::string> hyphenate_character_pending;  // letter case kept
  uint8_t text_align = kAbsentCode, text_align_last = kAbsentCode, text_justify = kAbsentCode,
          text_transform = kAbsentCode;
  std::optional<std::string> text_justify_pending;
  TextIndent text_indent;  // absent while its length is
  BoxedOptional<LengthValue> letter_spacing, word_spacing;
  InitialLetter initial_letter;
  uint8_t unicode_bidi = kAbsentCode, writing_mode = kAbsentCode, text_orientation = kAbsentCode;
  BoxedOptional<VerticalAlign> vertical_align;
  std::optional<std::string> vertical_align_pending;
  bool operator==(const TextSlots&) const = default;
};

// transform, translate, rotate and scale (indexed by TransformProperty) with
// their pending texts; the origins, perspective and transform-style.
struct TransformSlots {
  std::array<std::optional<TransformListValue>, kTransformPropertyCount> lists;
  std::array<std::optional<std::string>, kTransformPropertyCount> pending;
  BoxedOptional<TransformOriginValue> origin, perspective_origin;
  BoxedOptional<PerspectiveValue> perspective;
  uint8_t transform_style = kAbsentCode;
  bool operator==(const TransformSlots&) const = default;
};

// Filters (the parsed value with the text the cascade parses again), blend
// mode, isolation, opacity, will-change and clipping.
struct EffectSlots {
  std::optional<PaintFilterSpec> filter, backdrop_filter;
  std::optional<std::string> filter_text, backdrop_filter_text;  // trimmed, case kept
  uint8_t mix_blend_mode = kAbsentCode;
  uint8_t isolation = kAbsentCode;
  std::optional<OpacityValue> opacity;
  std::optional<std::string> opacity_pending;
  uint8_t will_change = kWillChangeNotSet;
  BoxedOptional<ClipPathValue> clip_path;
  BoxedOptional<ClipValue> clip;
  bool operator==(const EffectSlots&) const = default;
};

// The border-image and mask-border groups. The reset flag asks the cascade
// to reset the whole group to its initial values before the parts present
// apply; a group whose flag is false and whose parts are all absent sets
// nothing. The fill flag is written with the slice (absent when a shorthand
// gives no slice).
struct BorderImageGroup {
  bool reset = false;
  BoxedOptional<CssImage> source;  // the image value None for "none"
  std::optional<FourSides<SliceValue>> slice;
  std::optional<bool> fill;
  BoxedOptional<FourSides<BorderImageWidthValue>> width;
  BoxedOptional<FourSides<BorderImageOutsetValue>> outset;
  std::optional<BorderImageRepeatPair> repeat;
  bool operator==(const BorderImageGroup&) const = default;
};

// The color property: an opaque colour (translucent ones are composited
// over white) or a marker ("currentcolor" is stored as Inherit), or the
// lower-case value kept for the cascade when it holds var() or a
// color-mix() that did not read. At most one of the two is set.
struct ColorSlots {
  std::optional<std::variant<canvas::Color, WideMarker>> color;
  std::optional<std::string> pending;
  bool operator==(const ColorSlots&) const = default;
};

struct BackgroundColorValue {
  enum class Kind : uint8_t { Color = 0, Transparent = 1, Inherit = 2, Initial = 3, CurrentColor = 4 };
  Kind kind = Kind::Initial;
  CssColor color;  // Color only; alpha in (0, 1]
  bool operator==(const BackgroundColorValue&) const = default;
};

// Every layered list holds one entry per layer in the order written (the
// first is the top layer); the lists are independent of each other.
struct BackgroundSlots {
  // Set by the shorthand and by a CSS-wide keyword on it: the cascade resets
  // the whole group (Initial, Unset) or inherits it before the slots apply.
  std::optional<CssWideKeyword> reset;
  std::optional<BackgroundColorValue> color;
  // The trimmed value, as written, of a declaration whose colour depends on
  // the cascade (var(), currentcolor, color-mix()).
  std::optional<std::string> pending;
  std::optional<CssImage> first_image;  // a copy of images->front()
  // The layer lists are shared, so that a computed style takes a block's
  // list by reference.
  std::optional<SharedList<CssImage>> images;
  std::optional<SharedList<LayerPosition>> positions;
  std::optional<std::vector<PositionAxis>> positions_x, positions_y;
  std::optional<SharedList<BackgroundSize>> sizes;
  std::optional<SharedList<RepeatPair>> repeats;
  std::optional<SharedList<BackgroundAttachment>> attachments;
  std::optional<SharedList<BlendMode>> blend_modes;
  std::optional<SharedList<BackgroundBox>> origins, clips;
  bool operator==(const BackgroundSlots&) const = default;
};

struct MaskSlots {
  // True when some layer has an image other than none.
  std::optional<bool> present;
  std::optional<SharedList<CssImage>> images;
  std::optional<SharedList<MaskMode>> modes;
  std::optional<SharedList<RepeatPair>> repeats;
  std::optional<SharedList<LayerPosition>> positions;
  std::optional<SharedList<BackgroundSize>> sizes;
  std::optional<SharedList<BackgroundBox>> origins, clips;
  std::optional<SharedList<MaskComposite>> composites;
  bool operator==(const MaskSlots&) const = default;
};

struct ImageSlots {
  std::optional<ObjectFitValue> object_fit;
  std::optional<ObjectPositionValue> object_position;
  std::optional<ImageRendering> image_rendering;
  std::optional<TransformBox> transform_box;
  bool operator==(const ImageSlots&) const = default;
};

// Custom properties, keyed by the lower-cased name with its "--". A name is
// in `raw` and in exactly one of the other groups (colors with
// color_alphas, texts, lengths, font_families).
struct CustomProperties {
  std::map<std::string, std::string, std::less<>> raw;  // trimmed, case kept
  std::map<std::string, std::array<float, 3>, std::less<>> colors;  // opaque r, g, b
  std::map<std::string, float, std::less<>> color_alphas;  // always 1
  std::map<std::string, std::string, std::less<>> texts;  // unresolved, lower case
  std::map<std::string, LengthValue, std::less<>> lengths;
  std::map<std::string, FontFamilyList, std::less<>> font_families;
  void remove(std::string_view name);
  bool operator==(const CustomProperties&) const = default;
};

// Declarations whose value held var() in a shorthand (or a property) that
// has no pending slot of its own: kept as written, in order, and read again
// by the property's handler once the references substitute.
struct VarDeclaration {
  std::string name;  // lower case
  std::string value;
  bool operator==(const VarDeclaration&) const = default;
};
struct VarDeclarations {
  std::vector<VarDeclaration> items;
  bool operator==(const VarDeclarations&) const = default;
};

// --- The record ---

struct SpecifiedValues {
  // Defined once in specified_values.cpp: copying or freeing every family
  // inline would repeat that code in each file that copies a record.
  SpecifiedValues();
  SpecifiedValues(const SpecifiedValues&);
  SpecifiedValues(SpecifiedValues&&) noexcept;
  SpecifiedValues& operator=(const SpecifiedValues&);
  SpecifiedValues& operator=(SpecifiedValues&&) noexcept;
  ~SpecifiedValues();

  RevertLayerFlags revert_layer;
  // Set only by the all property.
  std::optional<CssWideKeyword> all;
  // The direction byte of the text properties (0 ltr, 1 rtl, 2 Inherit,
  // 3 Initial, 255 absent); kept here because all keeps it.
  uint8_t direction = 255;

  Lazy<BoxSlots> box;
  Lazy<SizeSlots> sizes;
  Lazy<SideGroup> margin, padding, inset;                          // top, right, bottom, left
  Lazy<SideGroup> margin_logical, padding_logical, inset_logical;  // inline-start, inline-end, block-start, block-end
  Lazy<BorderSlots> border;
  Lazy<RadiusSlots> radius;
  Lazy<OutlineSlots> outline;
  Lazy<ShadowSlots> box_shadow;
  Lazy<FlexSlots> flex;
  Lazy<AlignmentSlots> alignment;
  Lazy<GridSlots> grid;
  Lazy<ColumnSlots> columns;
  Lazy<FragmentationSlots> fragmentation;
  Lazy<ContentSlots> content;
  Lazy<DecorationSlots> decoration;
  Lazy<FontSlots> font;
  Lazy<TextSlots> text;
  Lazy<TransformSlots> transform;
  Lazy<EffectSlots> effects;
  Lazy<BorderImageGroup> border_image, mask_border;
  Lazy<ColorSlots> color;
  Lazy<BackgroundSlots> background;
  Lazy<MaskSlots> mask;
  Lazy<ImageSlots> images;
  Lazy<CustomProperties> custom;
  Lazy<VarDeclarations> var_declarations;

  // True when the record holds nothing at all (what the support test asks).
  bool is_empty() const;
  bool operator==(const SpecifiedValues&) const = default;
};

// The handler of the all property: a CSS-wide keyword empties the record but
// for the custom properties and direction (with its mark) and records the
// keyword; any other value is refused and changes nothing.
bool apply_all_keyword(SpecifiedValues& record, std::string_view value);

}  // namespace miraloten::css
