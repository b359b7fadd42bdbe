/*
 * Makes the styles an element's cascade starts from, and the shared pieces those styles hold. An
 * initial style comes from base_initial_style, while a child's style comes from
 * start_element_style, which copies its parent's plain and inherited fields and then puts back the
 * plain ones that do not inherit. Small per-thread stores, a ring of pending texts and one spare
 * box group, let successive elements reuse allocations. The remaining functions resolve line
 * heights, combined overflow and logical sides to concrete values. Whole-style equality, defined
 * near the end, is what style sharing relies on to compare parents.
 */
#include "style/computed/computed_style.h"

#include <atomic>
#include <memory>

#include "style/computed/custom_properties.h"
#include "style/computed/style_context.h"

namespace miraloten::style {

// One string for the process: the initial font name and the first family of a new InheritedGroup
// both refer to it, so making either allocates no text.
const SharedText& helvetica_family() {
  static const SharedText name = std::make_shared<const std::string>("Helvetica");
  return name;
}

// Each call takes a new stamp, even if the caller then changes nothing, so no two calls in the
// process hand out the same one. Relaxed order is enough because only the uniqueness of the number
// matters, not its order against other memory.
CustomMaps& edit_custom_maps(ComputedStyle& style) {
  static std::atomic<uint64_t> next_stamp{1};
  CustomMaps& m = style.custom.edit();
  m.stamp = next_stamp.fetch_add(1, std::memory_order_relaxed);
  return m;
}

namespace {

// The pending texts last made on this thread, each holding a reference: an
// element's texts mostly repeat those of the elements before it.
struct RecentPendingTexts {
  static constexpr size_t kCount = 8;
  static constexpr size_t kMaxKeptSize = 256;  // longer texts are not kept
  std::array<PendingText::Rep*, kCount> reps{};
  size_t next = 0;
  // At thread exit the ring gives back its references. Styles may still hold some of these texts,
  // so a rep is deleted here only when the ring's reference was the last. The acquire-release
  // decrement makes other holders' earlier use of the rep happen before the delete.
  ~RecentPendingTexts() {
    for (PendingText::Rep* r : reps)
      if (r && r->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete r;
  }
};

}  // namespace

// Returns a rep carrying a reference for the caller. A short text equal to one in this thread's
// ring shares that rep; any other text gets a new one. Texts over 256 bytes skip both the search
// and the ring, so one long text cannot stay alive merely because it was recent.
PendingText::Rep* PendingText::held(std::string_view text) {
  thread_local RecentPendingTexts recent;
  if (text.size() <= RecentPendingTexts::kMaxKeptSize) {
    for (Rep* r : recent.reps) {
      if (r && r->text.size() == text.size() && std::string_view(r->text) == text) {
        // The ring's own reference keeps the rep alive during this add, so relaxed order suffices.
        r->refs.fetch_add(1, std::memory_order_relaxed);
        return r;
      }
    }
  }
  Rep* rep = new Rep;
  rep->text.assign(text);
  if (text.size() <= RecentPendingTexts::kMaxKeptSize) {
    // Slots are replaced in turn, and a hit does not move its text: after eight short misses, the
    // ninth takes the slot of the first even if that text was just used. The add below is the
    // ring's own reference, beside the caller's.
    Rep*& slot = recent.reps[recent.next];
    recent.next = (recent.next + 1) % RecentPendingTexts::kCount;
    release(slot);
    rep->refs.fetch_add(1, std::memory_order_relaxed);
    slot = rep;
  }
  return rep;
}

// Percentages are held as fractions, so the slice of 1.0 is 100%, while the width of 1.0 is a
// plain number, a multiple of the border width.
ComputedBorderImage initial_border_image() {
  ComputedBorderImage b;
  b.source = css::CssImage(css::image::None{});
  for (css::SliceValue& s : b.slice) s = {css::SliceValue::Kind::Percent, 1.0f};
  for (css::BorderImageWidthValue& w : b.width) w = {css::BorderImageWidthValue::Kind::Number, {}, 1.0f};
  for (css::BorderImageOutsetValue& o : b.outset) o = css::BorderImageOutsetValue{};
  b.fill = false;
  b.repeat = {css::BorderImageRepeat::Stretch, css::BorderImageRepeat::Stretch};
  return b;
}

InheritedGroup::InheritedGroup() {
  font_families.push_back(helvetica_family());
  family_faces.resize(1);
  // One list for the process, so that groups made from the initial values
  // share it with the initial group (and compare by identity).
  static const css::SharedList<QuotePair> initial_quotes{QuotePair{"\"", "\""}};
  quotes = initial_quotes;
}

css::BorderRadii zero_border_radii() {
  css::BorderRadii r;
  r.fill(css::LengthValue::absolute(Pt()));
  return r;
}

css::OriginPosition centre_origin() {
  return {css::LengthValue::percent(0.5f), css::LengthValue::percent(0.5f), css::LengthValue::absolute(Pt())};
}

BoxGroup::BoxGroup() = default;

// Adding 6 puts the kinds from Clamped on in the range 16 to 31, where bit 4 is set: Clamped, 10,
// gives 16, while the kind before it gives 15. Since an or never clears a bit, one such length
// anywhere in the group makes the answer true. Inherit and Initial count too, hence "may".
bool BoxGroup::may_hold_rare_length() const {
  // Bit 4 of a kind plus 6 is set from Clamped on (the kinds with a
  // payload, then Inherit and Initial): one add and one or a length.
  static_assert(unsigned(css::LengthKind::Clamped) + 6 == 16 && unsigned(css::LengthKind::FontRelative) + 6 == 17 &&
                unsigned(css::LengthKind::Initial) + 6 < 32);
  unsigned any = 0;
  for_each_length(*this, [&any](const css::LengthValue& v) { any |= unsigned(v.kind()) + 6; });
  return any & 16;
}

namespace {

// At most one group per thread; keeping another replaces it.
thread_local std::shared_ptr<const BoxGroup> spare_box;

}  // namespace

// Null when nothing is kept. Moving out empties the slot, so one group is never handed to two
// callers.
std::shared_ptr<const BoxGroup> BoxGroup::take_spare() {
  std::shared_ptr<const BoxGroup> g = std::move(spare_box);
  // Its destructor would do nothing (keep_spare): the initial values are
  // made over it in place.
  if (g) std::construct_at(const_cast<BoxGroup*>(g.get()));
  return g;
}

// The group must have no other owner, since take_spare overwrites it in place, and must hold
// nothing that needs destroying, since its destructor is not run first. A caller has to move its
// pointer in: passing a copy makes the count 2 and nothing is kept. A null pointer has count 0 and
// stops at the first test. A refused group is simply released.
void BoxGroup::keep_spare(std::shared_ptr<const BoxGroup> group) {
  if (group.use_count() == 1 && group->border_radius.is_initial() && group->border_image.is_initial() &&
      !group->may_hold_rare_length())
    spare_box = std::move(group);
}

// The count is part of the type: adding a name needs it raised, and removing one without lowering
// it would leave an empty name at the end.
const std::array<std::string_view, 120> kComputedStyleKeys = {
    "display", "visibility", "position", "font_name", "font_size", "line_height", "font_weight", "font_style",
    "text_transform", "letter_spacing", "word_spacing", "tab_size", "text_indent", "text_indent_hanging",
    "text_indent_each_line", "transform", "transform_origin", "text_decoration", "text_decoration_color",
    "text_decoration_thickness", "text_decoration_style", "text_underline_offset", "text_underline_position",
    "text_shadow", "text_overflow", "word_break", "overflow_wrap", "line_break", "object_fit", "object_position",
    "text_align", "text_align_last", "text_justify", "hyphens", "hyphenate_character", "direction",
    "writing_mode", "text_orientation", "vertical_align", "white_space", "text_wrap_mode", "text_wrap_style",
    "list_style_type", "list_style_marker", "list_style_symbols", "list_style_image", "list_style_position",
    "color", "background", "background_paint", "background_paint_count", "background_size_count",
    "background_position_count", "background_repeat_count", "background_attachment_count",
    "background_blend_mode_count", "background_origin_count", "background_clip_count", "clip_path_inset",
    "clip_path", "paint_filter", "backdrop_filter", "will_change_backdrop_root", "mask_backdrop_root",
    "mix_blend_mode", "isolation", "opacity", "border_width", "border_style", "border_color", "border_top_color",
    "border_right_color", "border_bottom_color", "border_left_color", "border_collapse", "caption_side",
    "border_spacing", "table_layout", "empty_cells", "border_radius", "outline_width", "outline_offset",
    "outline_style", "outline_color", "outline_visible", "margin", "padding", "width", "max_width", "min_width",
    "height", "min_height", "max_height", "box_sizing", "inset_left", "inset_top", "inset_right", "inset_bottom",
    "row_gap", "gap", "grid_columns", "grid_rows", "grid_column_start", "grid_row_start", "flex_direction",
    "flex_wrap", "justify_content", "align_items", "align_self", "align_content", "flex_basis", "order",
    "flex_grow", "flex_shrink", "overflow", "break_before", "break_after", "break_inside", "orphans", "widows",
};

namespace {

// The root sizes start equal to the element's own, as if it were the root; children then inherit
// them with the plain fields.
ComputedStyle base_initial_style(Pt base_font_size) {
  ComputedStyle s;
  s.font_name = helvetica_family();
  s.font_size = base_font_size;
  s.root_font_size = base_font_size;
  s.root_line_height = resolve_style_length_pt(css::LineHeight{}, base_font_size);
  return s;
}

}  // namespace

ComputedStyle initial_computed_style() { return base_initial_style(Pt::from_points(12)); }

// Registered properties are applied last, over a style whose font sizes are already set.
ComputedStyle initial_computed_style(const StyleContext& context) {
  ComputedStyle s = base_initial_style(context.base_font_size);
  apply_registered_properties(s, context.registrations());
  return s;
}

// start_element_style takes the fields of ComputedStyle outside its plain
// base one by one: a field added there changes this size (on 64-bit
// targets), and must be given its inherited or initial value below.
static_assert(sizeof(void*) != 8 || sizeof(ComputedStyle) - sizeof(ComputedScalars) == 448,
              "a field outside ComputedScalars: say in start_element_style whether it inherits, and compare "
              "it in operator==");

// A new plain field inherits by default, because the constructor copies all of ComputedScalars;
// one that should not inherit must be reset here. The 12pt size of kInitial never reaches the
// child, as no font or root size is read from it.
ComputedStyle start_element_style(const ComputedStyle& parent) {
  // The parent's plain fields and the inherited ones that are not plain
  // (the groups that do not inherit are never copied, so their counts are
  // not touched), then the plain fields that do not inherit put back to
  // their initial values.
  static const ComputedStyle kInitial = initial_computed_style();
  ComputedStyle s(parent, ComputedStyle::InheritedFrom{});
  const ComputedStyle& i = kInitial;
  s.display = i.display;
  s.position = i.position;
  s.float_ = i.float_;
  s.clear = i.clear;
  s.z_index = i.z_index;
  s.z_index_auto = i.z_index_auto;
  s.box_sizing = i.box_sizing;
  s.box_decoration_break = i.box_decoration_break;
  s.object_fit = i.object_fit;
  // The combined value is set along with both axes, and agrees with combined_overflow for two
  // visible axes.
  s.overflow_x = s.overflow_y = s.overflow = css::Overflow::Visible;
  s.scrollbar_gutter = i.scrollbar_gutter;
  s.table_layout = i.table_layout;
  s.break_before = s.break_after = css::BreakValue::Auto;
  s.break_inside = css::BreakInsideValue::Auto;
  s.line_clamp.reset();
  s.footnote_display = i.footnote_display;
  s.footnote_policy = i.footnote_policy;
  s.font_size_adjust_factor = i.font_size_adjust_factor;
  s.text_overflow = i.text_overflow;
  s.unicode_bidi = i.unicode_bidi;
  s.initial_letter.reset();
  s.background.reset();
  s.background_color_raw.reset();
  s.background_alpha = 1;
  s.background_is_current = false;
  s.drop_shadow_follows_color = false;
  s.opacity = 1;
  s.mix_blend_mode = i.mix_blend_mode;
  s.isolation = false;
  s.will_change_backdrop_root = s.mask_backdrop_root = false;
  s.filter_present = false;
  s.transform_box = s.transform_style = 0;
  s.marker_content_from_rule = false;
  // Decoration in effect.
  s.text_decoration_flag = parent.text_decoration.any();
  if (s.text_decoration_flag) {
    s.text_decoration_thickness = parent.text_decoration_thickness;
  } else {
    s.text_decoration_color = parent.color;
    s.text_decoration_color_is_current = true;
    s.text_decoration_style = 0;
  }
  return s;
}

// The order of the tests is the precedence: Hidden on one axis and Clip on the other gives Hidden.
css::Overflow combined_overflow(css::Overflow x, css::Overflow y) {
  if (x == css::Overflow::Hidden || y == css::Overflow::Hidden) return css::Overflow::Hidden;
  if (x == css::Overflow::Clip || y == css::Overflow::Clip) return css::Overflow::Clip;
  return css::Overflow::Visible;
}

Pt resolve_style_length_pt(const css::LineHeight& lh, Pt size) {
  switch (lh.kind) {
    case css::LineHeightKind::Number: {
      const float p = lh.number * size.to_f32();
      // A non-finite number or an overflowing product gives zero rather than reaching the
      // conversion.
      return is_finite(lh.number) && is_finite(p) ? Pt::from_f32(p) : Pt();
    }
    case css::LineHeightKind::Absolute: return lh.absolute;
    case css::LineHeightKind::Factor: return Pt::from_raw(I32F32::saturating_mul(size.fixed(), lh.factor).bits);
    case css::LineHeightKind::Calc: return resolve_length_terms(lh.calc, size, size, Pt(), Pt());
    default: {
      const int64_t m = size.to_milli();
      // 1.2 times the size, rounded to the nearest thousandth: 12000 gives 72002 / 5 = 14400, and
      // 13 gives 80 / 5 = 16. Division truncates towards zero, so a negative size is rounded as
      // its magnitude and negated: -13 gives -16.
      const int64_t r = m >= 0 ? (6 * m + 2) / 5 : -((2 - 6 * m) / 5);
      return Pt::from_milli(r);
    }
  }
}

// Sides are numbered 0 left, 1 top, 2 right, 3 bottom. The direction swaps only the inline sides;
// block sides depend on the writing mode alone.
int physical_side(int logical, uint8_t wm, uint8_t dir) {
  const bool rtl = dir == 1;
  switch (logical) {
    case 0:  // inline-start
      if (wm == kHorizontalTb) return rtl ? 2 : 0;
      // Lines run upwards in this mode, so left-to-right text starts at the bottom, 3, where the
      // other vertical modes start at the top, 1.
      if (wm == kSidewaysLr) return rtl ? 1 : 3;
      return rtl ? 3 : 1;
    case 1:  // inline-end
      if (wm == kHorizontalTb) return rtl ? 0 : 2;
      if (wm == kSidewaysLr) return rtl ? 3 : 1;
      return rtl ? 1 : 3;
    case 2: {  // block-start
      // Indexed by writing mode, and kEnd below holds the opposite side of each entry. A value
      // past the table reads entry 0, which keeps the index in bounds.
      static constexpr int kStart[5] = {1, 2, 0, 2, 0};
      return kStart[wm < 5 ? wm : 0];
    }
    default: {  // block-end
      static constexpr int kEnd[5] = {3, 0, 2, 0, 2};
      return kEnd[wm < 5 ? wm : 0];
    }
  }
}

LayoutGroup::LayoutGroup() = default;
LayoutGroup::LayoutGroup(const LayoutGroup&) = default;
LayoutGroup::LayoutGroup(LayoutGroup&&) noexcept = default;
LayoutGroup& LayoutGroup::operator=(const LayoutGroup&) = default;
LayoutGroup& LayoutGroup::operator=(LayoutGroup&&) noexcept = default;
LayoutGroup::~LayoutGroup() = default;

ComputedStyle::ComputedStyle() = default;
ComputedStyle::ComputedStyle(const ComputedStyle&) = default;
ComputedStyle::ComputedStyle(ComputedStyle&&) noexcept = default;
ComputedStyle& ComputedStyle::operator=(const ComputedStyle&) = default;
ComputedStyle& ComputedStyle::operator=(ComputedStyle&&) noexcept = default;
ComputedStyle::~ComputedStyle() = default;
ComputedStyle::ComputedStyle(const ComputedScalars& scalars) : ComputedScalars(scalars) {}

// Every field outside the plain base must be listed here. Style sharing compares parents with this
// operator, so a forgotten field could give an element a style computed from a different parent.
bool ComputedStyle::operator==(const ComputedStyle& o) const {
  if (!(static_cast<const ComputedScalars&>(*this) == static_cast<const ComputedScalars&>(o))) return false;
  return running_name == o.running_name && object_position == o.object_position &&
         overflow_clip_margin == o.overflow_clip_margin && border_spacing == o.border_spacing &&
         font_name == o.font_name && tab_size == o.tab_size && text_indent == o.text_indent &&
         vertical_align == o.vertical_align && parent_vertical_align == o.parent_vertical_align &&
         text_decoration_thickness == o.text_decoration_thickness &&
         text_underline_offset == o.text_underline_offset && inherited == o.inherited && box == o.box &&
         layout == o.layout && paint == o.paint && content == o.content && pending == o.pending &&
         custom == o.custom;
}
// Members not named here, such as box, layout, paint and pending, start from their defaults.
// parent_vertical_align takes the parent's own vertical_align, not the value the parent recorded
// from its parent, so it reaches back exactly one level.
ComputedStyle::ComputedStyle(const ComputedStyle& p, InheritedFrom)
    : ComputedScalars(p),
      object_position(p.object_position),
      border_spacing(p.border_spacing),
      font_name(p.font_name),
      tab_size(p.tab_size),
      text_indent(p.text_indent),
      parent_vertical_align(p.vertical_align),
      text_underline_offset(p.text_underline_offset),
      inherited(p.inherited),
      custom(p.custom) {}

}  // namespace miraloten::style
