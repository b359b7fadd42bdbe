// `ComputedStyle`: the per-element result of the cascade, the one record that
// layout and painting read.
//
// Layout. Scalars live in the record itself; lists, texts, maps and the large
// groups of box lengths live in copy-on-write groups (`Cow<T>`): an immutable
// value shared by counted reference until a writer asks for `edit()`, which
// clones it when anyone else holds it. Copying a record (a child's starting
// style, the `all: unset` base, a cascade-group snapshot) therefore copies
// the scalars and raises a few reference counts; no list is duplicated until
// one side changes it. A default group is the process-wide group of initial
// values. Groups are immutable once shared, so records that share them may
// be read from any number of threads.
//
// Inheritance follows the groups: `inherited` and the custom properties come
// from the parent, the other groups start from the initial values.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/boxed_optional.h"
#include "core/pt.h"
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
#include "css/rules/counter_style.h"
#include "css/rules/font_face.h"
#include "css/syntax/element_info.h"
#include "css/values/content_values.h"
#include "css/values/image.h"
#include "css/values/lengths.h"
#include "css/values/list_style.h"
#include "css/values/shared_list.h"

namespace miraloten::style {

using pt_detail::is_finite;

// Freed blocks of one size, kept per thread for the next group of that size:
// a style's groups are made and dropped at every element, and blocks this
// large miss the general allocator's small caches (and go back to the
// system and come again). At most kKeptGroupBlocks a size; a block freed on
// another thread joins that thread's list; a thread's lists go when it ends.
inline constexpr size_t kKeptGroupBlocks = 32;
template <size_t Size>
struct KeptGroupBlocks {
  void* items[kKeptGroupBlocks];
  size_t count = 0;
  ~KeptGroupBlocks() {
    for (size_t i = 0; i < count; ++i) ::operator delete(items[i]);
    count = 0;
    gone() = true;
  }
  // Set once the thread's list is destroyed (trivially destructible, so
  // readable to the thread's end): blocks freed after that are deleted.
  static bool& gone() {
    thread_local bool value = false;
    return value;
  }
  static KeptGroupBlocks* get() {
    if (gone()) return nullptr;
    thread_local KeptGroupBlocks kept;
    return &kept;
  }
};

// The allocator of the groups' shared blocks, over the per-thread lists.
template <class T>
struct GroupAllocator {
  using value_type = T;
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  GroupAllocator() noexcept = default;
  template <class U>
  GroupAllocator(const GroupAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n == 1)
      if (KeptGroupBlocks<sizeof(T)>* kept = KeptGroupBlocks<sizeof(T)>::get(); kept && kept->count)
        return static_cast<T*>(kept->items[--kept->count]);
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept {
    if (n == 1)
      if (KeptGroupBlocks<sizeof(T)>* kept = KeptGroupBlocks<sizeof(T)>::get();
          kept && kept->count < kKeptGroupBlocks) {
        kept->items[kept->count++] = p;
        return;
      }
    ::operator delete(p);
  }
  template <class U>
  bool operator==(const GroupAllocator<U>&) const noexcept {
    return true;
  }
};

// A shared immutable value, cloned on the first write while shared. `Make`,
// when given, makes the initial value (else a default-constructed one).
// The initial value is held as a null pointer: a style or group copied or
// dropped then touches no reference count for the values left initial (the
// process-wide initial value's count would be raised and lowered by every
// thread at every element).
template <class T, auto Make = nullptr>
class Cow {
  // Told by the parameter's type: comparing a function's address with null
  // is no constant expression for g++ under -fsanitize=undefined.
  static constexpr bool kMakes = !std::is_same_v<decltype(Make), std::nullptr_t>;

 public:
  Cow() = default;
  const T& operator*() const { return *get_ptr(); }
  const T* operator->() const { return get_ptr(); }
  const T& get() const { return *get_ptr(); }
  T& edit() {
    if (p_.use_count() != 1) [[unlikely]]
      clone();
    return const_cast<T&>(*p_);
  }
  // A new value: written in place when held alone, else a fresh one.
  Cow& operator=(const T& v) {
    if (p_.use_count() == 1) const_cast<T&>(*p_) = v;
    else p_ = std::allocate_shared<T>(GroupAllocator<T>(), v);
    return *this;
  }
  // Back to the initial values.
  void reset() { p_.reset(); }
  // (A held value is never the initial one: comparing the pointers held tells it.)
  bool shares_with(const Cow& o) const { return p_ == o.p_; }
  // Shares o's value; gives back the value held before.
  std::shared_ptr<const T> share_value_of(const Cow& o) { return std::exchange(p_, o.p_); }
  // Whether it holds the initial values (a null pointer).
  bool is_initial() const { return !p_; }
  // One value held by both (or both initial) is told inline, the common
  // case when a style is compared with a copy of itself.
  bool operator==(const Cow& o) const { return p_ == o.p_ || equal_values(o); }

 private:
  [[gnu::noinline]] bool equal_values(const Cow& o) const {
    const T* a = get_ptr();
    const T* b = o.get_ptr();
    return a == b || *a == *b;
  }
  const T* get_ptr() const {
    if (!p_) return initial().get();
    return p_.get();
  }
  // Out of line: writers call edit() often, and the group is theirs alone
  // after its first call. A group leaving the initial values is made as
  // they are made (the same value, without reading and testing each field
  // of the shared one).
  // The fresh value is default-initialized, not value-initialized: an
  // aggregate group would be zero-filled before its member initializers
  // run, so its fields must all be classes or carry initializers.
  [[gnu::noinline]] void clone() {
    if constexpr (!kMakes) {
      if (!p_) {
        // A group may keep one given up earlier on this thread, made initial again.
        if constexpr (requires { T::take_spare(); })
          if ((p_ = T::take_spare())) return;
        p_ = std::allocate_shared_for_overwrite<T>(GroupAllocator<T>());
        return;
      }
    }
    p_ = std::allocate_shared<T>(GroupAllocator<T>(), *get_ptr());
  }
  static const std::shared_ptr<const T>& initial() {
    static const std::shared_ptr<const T> value = [] {
      if constexpr (!kMakes) return std::make_shared<const T>();
      else return std::make_shared<const T>(Make());
    }();
    return value;
  }
  std::shared_ptr<const T> p_;
};

// A computed colour: three channels in [0, 1], no alpha.
struct Rgb {
  float r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
using OptionalRgb = std::optional<Rgb>;

using SharedText = std::shared_ptr<const std::string>;

// Writing modes and directions as the logical side tables number them.
enum WritingModeCode : uint8_t { kHorizontalTb, kVerticalRl, kVerticalLr, kSidewaysRl, kSidewaysLr };

// Physical sides as side numbers: 0 left, 1 top, 2 right, 3 bottom. Box
// groups store their sides top, right, bottom, left.
inline constexpr size_t box_slot_of_side(int side) { return side == 1 ? 0 : side == 2 ? 1 : side == 3 ? 2 : 3; }

// The text decoration lines.
struct DecorationLines {
  bool underline = false, overline = false, line_through = false;
  bool any() const { return underline || overline || line_through; }
  bool operator==(const DecorationLines&) const = default;
};

enum class TabSizeKindComputed : uint8_t { Number, Length };
struct ComputedTabSize {
  TabSizeKindComputed kind = TabSizeKindComputed::Number;
  float number = 8;
  css::LengthValue length{};
  bool operator==(const ComputedTabSize&) const = default;
};

// vertical-align: a keyword or a length.
struct ComputedVerticalAlign {
  std::optional<css::VerticalAlignKeyword> keyword = css::VerticalAlignKeyword::Baseline;
  css::LengthValue length{};
  bool operator==(const ComputedVerticalAlign&) const = default;
};

// auto, from-font or a length.
struct ComputedThickness {
  css::LineThicknessKind kind = css::LineThicknessKind::Auto;
  css::LengthValue length{};
  bool operator==(const ComputedThickness&) const = default;
};

struct ComputedUnderlineOffset {
  bool is_auto = true;
  css::LengthValue length{};
  bool operator==(const ComputedUnderlineOffset&) const = default;
};

struct ComputedInitialLetter {
  float size = 0;
  uint64_t sink = 0;
  uint32_t kind = 0;  // 1 a size, 3 normal
  bool operator==(const ComputedInitialLetter&) const = default;
};

// One quote pair.
using QuotePair = std::pair<std::string, std::string>;

// A counter of counter-reset, counter-increment or counter-set: the
// declaration's own entry, so that the computed list shares its items.
using ComputedCounter = css::CounterEntry;

// The parts of border-image or mask-border.
struct ComputedBorderImage {
  std::optional<css::CssImage> source;
  css::FourSides<css::SliceValue> slice{};
  css::FourSides<css::BorderImageWidthValue> width{};
  css::FourSides<css::BorderImageOutsetValue> outset{};
  bool fill = false;
  css::BorderImageRepeatPair repeat{};
  bool operator==(const ComputedBorderImage&) const = default;
};
// The values a reset of the whole group gives.
ComputedBorderImage initial_border_image();
// Four zero corners, both radii of each.
css::BorderRadii zero_border_radii();
// The centre of the box, at depth 0: the initial transform and perspective origins.
css::OriginPosition centre_origin();

// The rarely set large values of the groups, each shared on its own so that a
// group copied for one written field copies a pointer in their place.
using SharedBorderImage = Cow<ComputedBorderImage, initial_border_image>;
using SharedBorderRadii = Cow<css::BorderRadii, zero_border_radii>;
using SharedOrigin = Cow<css::OriginPosition, centre_origin>;

// --- Groups ---

// Inherited text settings that hold lists or texts.
struct InheritedGroup {
  css::FontFamilyList font_families;  // shared names
  std::vector<std::shared_ptr<const css::UnicodeRangeList>> family_faces;  // one slot per family
  SharedText resolved_font;
  css::SharedList<css::ShadowSpec> text_shadow;
  std::optional<std::string> hyphenate_character;
  css::SharedList<QuotePair> quotes;
  std::optional<std::string> list_style_marker;
  std::optional<css::CounterStyleSpec> list_style_symbols;
  std::optional<std::string> list_style_image;
  std::optional<css::CssImage> list_style_image_paint;
  InheritedGroup();
  bool operator==(const InheritedGroup&) const = default;
};

// Four zero lengths, as the box's edges start.
inline constexpr std::array<css::LengthValue, 4> zero_edges() {
  const css::LengthValue zero = css::LengthValue::absolute(Pt());
  return {zero, zero, zero, zero};
}

// Margins, paddings, borders, outline, sizes and insets.
struct BoxGroup {
  // Made in place by the member initializers (a fresh group is stored, not
  // assigned over), and user-provided, so that making one zero-fills nothing.
  BoxGroup();
  std::array<css::LengthValue, 4> margin = zero_edges(), padding = zero_edges(),
                                  border_width = zero_edges();  // top, right, bottom, left
  std::array<css::BorderStyle, 4> border_style{css::BorderStyle::None, css::BorderStyle::None,
                                               css::BorderStyle::None, css::BorderStyle::None};
  OptionalRgb border_color;
  std::array<OptionalRgb, 4> border_side_colors;  // top, right, bottom, left
  std::array<float, 4> border_side_alphas{1, 1, 1, 1};
  // Colours that are currentcolor and follow `color` when it resolves late: bits 0-3 the side
  // colours (top, right, bottom, left), bit 4 border_color.
  uint8_t border_current_colors = 0;
  SharedBorderRadii border_radius;
  SharedBorderImage border_image;
  css::LengthValue outline_width = css::LengthValue::absolute(Pt::from_milli(1500));
  css::LengthValue outline_offset = css::LengthValue::absolute(Pt());
  css::BorderStyle outline_style = css::BorderStyle::Solid;
  bool outline_visible = false;
  OptionalRgb outline_color;
  css::LengthValue width, height, min_width, min_height, max_width, max_height;  // auto
  std::optional<float> aspect_ratio;
  css::LengthValue inset_left, inset_top, inset_right, inset_bottom;  // auto
  bool operator==(const BoxGroup&) const = default;

  // Calls f with each length of `group` (a BoxGroup, const or not) but the
  // radii, which sit behind their own pointer.
  template <class Group, class F>
  static void for_each_length(Group& group, F&& f) {
    // Written out, so that a test of every length compiles to straight code.
    for (size_t i = 0; i < 4; ++i) f(group.margin[i]), f(group.padding[i]), f(group.border_width[i]);
    f(group.outline_width), f(group.outline_offset), f(group.width), f(group.height), f(group.min_width);
    f(group.min_height), f(group.max_width), f(group.max_height), f(group.inset_left), f(group.inset_top);
    f(group.inset_right), f(group.inset_bottom);
  }
  // Whether a length may hold a shared payload (clamp() or font-relative
  // units): false when none does (Inherit and Initial lengths answer true).
  bool may_hold_rare_length() const;
  // A finished style mostly gives its group up for an equal one made
  // before: the thread keeps one such group, and the next style that leaves
  // the initial values takes it (made initial again) instead of a new one.
  // The kept group made initial, or null when none is kept.
  static std::shared_ptr<const BoxGroup> take_spare();
  // Keeps `group` when no one else holds it and it owns nothing beyond its
  // own bytes (else it is dropped as usual).
  static void keep_spare(std::shared_ptr<const BoxGroup> group);
};

// Flex, alignment, gaps, grid and columns.
struct LayoutGroup {
  // Defined once in computed_style.cpp, as for ComputedStyle.
  LayoutGroup();
  LayoutGroup(const LayoutGroup&);
  LayoutGroup(LayoutGroup&&) noexcept;
  LayoutGroup& operator=(const LayoutGroup&);
  LayoutGroup& operator=(LayoutGroup&&) noexcept;
  ~LayoutGroup();

  css::FlexDirection flex_direction = css::FlexDirection::Row;
  css::FlexWrap flex_wrap = css::FlexWrap::NoWrap;
  css::LengthValue flex_basis;  // auto
  float flex_grow = 0, flex_shrink = 1;
  int32_t order = 0;
  css::JustifyContent justify_content = css::JustifyContent::FlexStart;
  css::AlignItems align_items = css::AlignItems::Stretch, justify_items = css::AlignItems::Stretch;
  css::AlignSelf align_self = css::AlignSelf::Auto, justify_self = css::AlignSelf::Auto;
  css::AlignContent align_content = css::AlignContent::Stretch;
  css::LengthValue row_gap = css::LengthValue::absolute(Pt()), gap = css::LengthValue::absolute(Pt());
  bool column_gap_normal = true;
  std::optional<uint64_t> grid_columns, grid_rows, grid_column_start, grid_row_start;
  css::TrackList grid_template_columns, grid_template_rows;
  bool grid_template_columns_subgrid = false, grid_template_rows_subgrid = false;
  css::LineNames grid_column_line_names, grid_row_line_names;
  css::TrackList grid_auto_columns, grid_auto_rows;
  css::GridAutoFlow grid_auto_flow = css::GridAutoFlow::Row;
  std::optional<css::AutoRepeat> grid_column_auto_repeat, grid_row_auto_repeat;
  css::GridAreas grid_template_areas;
  std::optional<css::GridLine> grid_column_start_line, grid_column_end_line, grid_row_start_line, grid_row_end_line;
  std::optional<std::string> grid_area_name;
  uint64_t column_count = 1;
  bool column_count_auto = true;
  css::LengthValue column_width;  // auto
  css::LengthValue column_rule_width = css::LengthValue::absolute(Pt::from_milli(2250));
  css::BorderStyle column_rule_style = css::BorderStyle::Solid;
  bool column_rule_visible = false;
  OptionalRgb column_rule_color;
  css::ColumnFill column_fill = css::ColumnFill::Balance;
  css::ColumnSpan column_span = css::ColumnSpan::None;
  std::vector<std::string> container_name;
  css::ContainerType container_type = css::ContainerType::Normal;
  css::SharedList<css::StringSetEntry> string_set;
  bool operator==(const LayoutGroup&) const = default;
};

// Backgrounds, masks, transforms, filters, shadows and clipping. The layer
// and transform lists are shared by reference (a copied group raises their
// counts; an empty one holds nothing), the clip shapes are boxed and the mask
// border and origins shared on their own.
struct PaintGroup {
  std::optional<css::CssImage> background_paint;
  css::SharedList<css::CssImage> background_images;
  css::SharedList<css::BackgroundSize> background_sizes;
  css::SharedList<css::LayerPosition> background_positions;
  css::SharedList<css::RepeatPair> background_repeats;
  css::SharedList<css::BackgroundAttachment> background_attachments;
  css::SharedList<css::BlendMode> background_blend_modes;
  css::SharedList<css::BackgroundBox> background_origins, background_clips;
  css::SharedList<css::CssImage> mask_images;
  css::SharedList<css::BackgroundSize> mask_sizes;
  css::SharedList<css::LayerPosition> mask_positions;
  css::SharedList<css::RepeatPair> mask_repeats;
  css::SharedList<css::BackgroundBox> mask_origins, mask_clips;
  css::SharedList<css::MaskMode> mask_modes;
  css::SharedList<css::MaskComposite> mask_composites;
  SharedBorderImage mask_border;
  css::SharedList<css::TransformFunction> translate, rotate, scale, transform_list, transform;
  SharedOrigin transform_origin, perspective_origin;
  std::optional<css::LengthValue> perspective;
  std::optional<css::PaintFilterSpec> paint_filter, backdrop_filter;
  css::SharedList<css::ShadowSpec> box_shadows;
  std::optional<css::ShadowSpec> first_box_shadow;
  core::BoxedOptional<css::BasicShape> clip_path;
  css::GeometryBox clip_path_box = css::GeometryBox::BorderBox;
  core::BoxedOptional<css::BasicShape> clip_path_inset;
  core::BoxedOptional<css::ClipValue> clip;
  bool operator==(const PaintGroup&) const = default;
};

// Generated content and counters.
struct ContentGroup {
  std::optional<std::string> content_text;
  std::optional<std::vector<css::ContentItem>> content_items;
  // The @counter-style definition of each content item that names one (by
  // item position; empty when none is attached).
  std::vector<std::optional<css::CounterStyleSpec>> item_counter_styles;
  css::SharedList<ComputedCounter> counter_reset, counter_increment, counter_set;
  bool operator==(const ContentGroup&) const = default;
};

// A text that waits for var() substitution: immutable and shared by
// counted reference, so that a record of them copies without copying its
// texts, and the same text set on many fields or elements (the font
// shorthand's sets five) is held once. Read like an optional string.
class PendingText {
 public:
  PendingText() = default;
  PendingText(std::nullopt_t) {}
  // Texts recently made on this thread are shared again instead of copied.
  PendingText(const std::optional<std::string>& text) : rep_(text ? held(*text) : nullptr) {}
  PendingText(const std::string& text) : rep_(held(text)) {}
  PendingText(std::string_view text) : rep_(held(text)) {}
  PendingText(const char* text) : rep_(held(text)) {}
  PendingText(const PendingText& o) noexcept : rep_(o.rep_) {
    if (rep_) rep_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  PendingText(PendingText&& o) noexcept : rep_(std::exchange(o.rep_, nullptr)) {}
  PendingText& operator=(PendingText o) noexcept {
    std::swap(rep_, o.rep_);
    return *this;
  }
  ~PendingText() { release(rep_); }
  void reset() noexcept { release(std::exchange(rep_, nullptr)); }
  bool has_value() const { return rep_ != nullptr; }
  explicit operator bool() const { return rep_ != nullptr; }
  const std::string& operator*() const { return rep_->text; }
  const std::string* operator->() const { return &rep_->text; }
  const std::string& value() const { return rep_->text; }
  bool operator==(const PendingText& o) const {
    return rep_ == o.rep_ || (rep_ && o.rep_ && rep_->text == o.rep_->text);
  }
  bool operator==(std::nullopt_t) const { return rep_ == nullptr; }

  struct Rep {
    std::atomic<uint32_t> refs{1};
    std::string text;
  };

 private:
  static Rep* held(std::string_view text);
  static void release(Rep* rep) noexcept {
    if (rep && rep->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete rep;
  }
  Rep* rep_ = nullptr;
};

// The texts that wait for var() substitution.
struct PendingTexts {
  using Text = PendingText;
  Text font_size, line_height, color, background, border_color, border_top_color, border_right_color,
      border_bottom_color, border_left_color, text_decoration_color, text_decoration_thickness,
      text_underline_offset, text_underline_position, text_shadow, line_break, font_family, font_weight,
      font_style, width, height, min_width, min_height, max_width, max_height, text_justify, hyphens,
      hyphenate_character, text_wrap_mode, text_wrap_style, white_space, vertical_align, translate, rotate, scale,
      transform, border_radius, opacity, outline_offset, inset_left, inset_top, inset_right, inset_bottom,
      flex_basis, grid_template_columns, grid_template_rows, gap, row_gap;
  bool operator==(const PendingTexts&) const = default;
};

struct TransparentHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using NameMap = std::unordered_map<std::string, V, TransparentHash, std::equal_to<>>;

// The six custom-property maps, keyed by the name with its "--".
struct CustomMaps {
  NameMap<css::LengthValue> custom_lengths;
  NameMap<Rgb> custom_colors;
  NameMap<float> custom_color_alphas;
  NameMap<std::string> custom_texts;       // lower case
  NameMap<std::string> custom_raw_values;  // as written
  NameMap<css::FontFamilyList> custom_font_families;
  // Equal stamps mean equal maps: a copy keeps the stamp and every writer
  // takes a new one (edit_custom_maps), so a var() resolution made against
  // one stamp serves every style whose maps carry it. Not compared.
  uint64_t stamp = 0;
  bool empty() const { return custom_raw_values.empty() && custom_texts.empty() && custom_lengths.empty() &&
                              custom_colors.empty() && custom_font_families.empty(); }
  bool operator==(const CustomMaps& o) const {
    return custom_lengths == o.custom_lengths && custom_colors == o.custom_colors &&
           custom_color_alphas == o.custom_color_alphas && custom_texts == o.custom_texts &&
           custom_raw_values == o.custom_raw_values && custom_font_families == o.custom_font_families;
  }
};

// --- The record ---

// The fields that copy as plain bytes (the record's base): a style copied,
// moved or assigned copies them in one piece, and the fields that hold a
// length, a text or a group (ComputedStyle's own) one by one.
struct ComputedScalars {
  // Box kind and positioning.
  css::DisplayValue display = css::DisplayValue::Inline;
  css::Visibility visibility = css::Visibility::Visible;  // inherited
  css::PositionKind position = css::PositionKind::Static;
  css::FloatValue float_ = css::FloatValue::None;
  css::ClearValue clear = css::ClearValue::None;
  int32_t z_index = 0;
  bool z_index_auto = true;
  css::BoxSizing box_sizing = css::BoxSizing::ContentBox;
  css::BoxDecorationBreak box_decoration_break = css::BoxDecorationBreak::Slice;
  css::ObjectFit object_fit = css::ObjectFit::Fill;
  css::ImageRendering image_rendering = css::ImageRendering::Auto;  // inherited
  css::Overflow overflow_x = css::Overflow::Visible, overflow_y = css::Overflow::Visible,
                overflow = css::Overflow::Visible;
  css::ScrollbarGutter scrollbar_gutter = css::ScrollbarGutter::Auto;
  // Tables (all inherited but table_layout).
  css::BorderCollapse border_collapse = css::BorderCollapse::Separate;
  css::CaptionSide caption_side = css::CaptionSide::Top;
  css::TableLayout table_layout = css::TableLayout::Auto;
  css::EmptyCells empty_cells = css::EmptyCells::Show;
  // Fragmentation and paging.
  css::BreakValue break_before = css::BreakValue::Auto, break_after = css::BreakValue::Auto;
  css::BreakInsideValue break_inside = css::BreakInsideValue::Auto;
  uint64_t orphans = 2, widows = 2;  // inherited
  css::PageValue page;              // inherited
  std::optional<uint64_t> line_clamp;
  css::FootnoteDisplay footnote_display = css::FootnoteDisplay::Block;
  css::FootnotePolicy footnote_policy = css::FootnotePolicy::Auto;

  // Fonts (inherited).
  Pt font_size = Pt::from_points(12);
  std::optional<I32F32> font_size_adjust;
  I32F32 font_size_adjust_factor{int64_t(1) << 32};  // restarts at 1.0
  uint16_t font_weight = 400;
  bool font_weight_from_author = false;
  uint16_t font_stretch = 1000;
  css::FontStyle font_style{css::FontStyleKind::Normal, 0};
  uint8_t font_kerning = 1, font_ligatures = 1, font_small_caps = 0;
  uint8_t font_synthesis_weight = 1, font_synthesis_small_caps = 1, font_synthesis_position = 1,
          font_synthesis_style = 0;
  std::array<uint64_t, 2> resolved_font_key{0, uint64_t(1) << 32};
  std::array<bool, 2> resolved_font_flags{false, false};

  // Lines and text (inherited unless noted).
  css::LineHeight line_height;
  Pt letter_spacing, word_spacing;
  bool text_indent_hanging = false, text_indent_each_line = false;
  Pt root_font_size = Pt::from_points(12);
  Pt root_line_height = Pt::from_milli(14400);
  uint8_t text_align = 0, text_align_last = 0, text_justify = 0, text_transform = 0;
  uint8_t white_space = 0, text_wrap_mode = 0, text_wrap_style = 0;
  uint8_t word_break = 0, overflow_wrap = 0, line_break = 0, hyphens = 1;
  css::TextOverflow text_overflow = css::TextOverflow::Clip;  // not inherited
  uint8_t direction = 0, writing_mode = 0, text_orientation = 0;
  uint8_t unicode_bidi = 0;  // not inherited
  std::optional<ComputedInitialLetter> initial_letter;  // not inherited

  // Decoration and emphasis.
  DecorationLines text_decoration;
  bool text_decoration_flag = false;
  Rgb text_decoration_color;
  bool text_decoration_color_is_current = true;
  uint8_t text_decoration_style = 0, text_decoration_skip_ink = 0;
  std::array<uint8_t, 2> text_underline_position{0, 2};
  uint8_t text_emphasis_style = 0;
  Rgb text_emphasis_color;
  bool text_emphasis_color_is_current = true;
  uint8_t text_emphasis_position = 0;

  // Colour and effects.
  Rgb color;
  OptionalRgb background, background_color_raw;
  float background_alpha = 1;
  float opacity = 1;
  css::BlendMode mix_blend_mode{};
  bool isolation = false;
  bool will_change_backdrop_root = false, mask_backdrop_root = false;
  bool filter_present = false;
  uint8_t transform_box = 0, transform_style = 0;

  // Lists and generated content.
  css::ListStyleType list_style_type = css::ListStyleType::Auto;  // inherited
  css::ListStylePosition list_style_position = css::ListStylePosition::Outside;  // inherited
  bool marker_content_from_rule = false;
  // The background colour was given as currentcolor, and the drop-shadows
  // of filter or backdrop-filter include one that follows the colour: a
  // colour resolved later (through var()) refreshes them. The two fill the
  // tail, so that the record has no tail padding: a base with tail padding
  // may share it with the derived record's fields, and g++ then copies the
  // base through a temporary.
  bool background_is_current = false, drop_shadow_follows_color = false;

  bool operator==(const ComputedScalars&) const = default;
};
static_assert(std::is_trivially_copyable_v<ComputedScalars>);
static_assert(offsetof(ComputedScalars, drop_shadow_follows_color) + 1 == sizeof(ComputedScalars));

struct ComputedStyle : ComputedScalars {
  // Defined once in computed_style.cpp (the record is large: inline copies
  // would repeat in each file that copies a style).
  ComputedStyle();
  ComputedStyle(const ComputedStyle&);
  ComputedStyle(ComputedStyle&&) noexcept;
  ComputedStyle& operator=(const ComputedStyle&);
  ComputedStyle& operator=(ComputedStyle&&) noexcept;
  ~ComputedStyle();
  // The plain fields of `scalars`, the others initial.
  explicit ComputedStyle(const ComputedScalars& scalars);

  // Box kind and positioning.
  SharedText running_name;
  css::LayerPosition object_position{{css::PositionAnchor::Center, css::LengthValue::absolute(Pt())},
                                     {css::PositionAnchor::Center, css::LengthValue::absolute(Pt())}};  // inherited
  css::LengthValue overflow_clip_margin = css::LengthValue::absolute(Pt());
  css::BorderSpacing border_spacing{css::LengthValue::absolute(Pt()), css::LengthValue::absolute(Pt())};  // inherited

  // Fonts (inherited).
  SharedText font_name;

  // Lines and text (inherited unless noted).
  ComputedTabSize tab_size;
  css::LengthValue text_indent = css::LengthValue::absolute(Pt());
  ComputedVerticalAlign vertical_align, parent_vertical_align;

  // Decoration.
  ComputedThickness text_decoration_thickness;
  ComputedUnderlineOffset text_underline_offset;

  // Groups.
  Cow<InheritedGroup> inherited;
  Cow<BoxGroup> box;
  Cow<LayoutGroup> layout;
  Cow<PaintGroup> paint;
  Cow<ContentGroup> content;
  Cow<PendingTexts> pending;
  Cow<CustomMaps> custom;

  // Field by field, the plain base too: its bytes are no value to compare
  // (padding, and the payloads of empty optionals, are left unwritten, and
  // a copy of a member may bring unwritten bytes of a temporary along).
  bool operator==(const ComputedStyle&) const;

 private:
  friend ComputedStyle start_element_style(const ComputedStyle& parent);
  // The parent's plain fields, and its inherited fields outside the base
  // made as copies (not made initial and then assigned); the others initial.
  struct InheritedFrom {};
  ComputedStyle(const ComputedStyle& parent, InheritedFrom);
};

// The style's custom-property maps for writing, with a new stamp.
CustomMaps& edit_custom_maps(ComputedStyle& style);
// The initial font family name, one shared text for the process.
const SharedText& helvetica_family();

// The 120 keys of the computed-style report, in order.
extern const std::array<std::string_view, 120> kComputedStyleKeys;

struct StyleContext;

// Every field at its initial value: font_size and root_font_size the
// context's base font size, root_line_height 1.2 times it, "Helvetica" as the
// family, one quote pair of U+0022; then the context's registered custom
// properties.
ComputedStyle initial_computed_style(const StyleContext& context);
// The same without a context: a base font size of 12 pt and no
// registrations.
ComputedStyle initial_computed_style();

// The style an element has before its own declarations: inherited fields
// from the parent, the others initial, and the derived decoration,
// vertical-align and font-size-adjust fields.
ComputedStyle start_element_style(const ComputedStyle& parent);

// The overflow shorthand value of two axes.
css::Overflow combined_overflow(css::Overflow x, css::Overflow y);

// The line height in points at a font size: normal is 1.2 times the size.
Pt resolve_style_length_pt(const css::LineHeight& line_height, Pt font_size);

// The physical side (0 left, 1 top, 2 right, 3 bottom) of a logical side:
// 0 inline-start, 1 inline-end, 2 block-start, 3 block-end.
int physical_side(int logical_side, uint8_t writing_mode, uint8_t direction);

}  // namespace miraloten::style
