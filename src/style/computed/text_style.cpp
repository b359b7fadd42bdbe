/*
 * Flattens a computed style into the self-contained TextStyle, and shares such styles through a
 * copy-on-write handle. The handle writes in place only while it is the sole owner; otherwise it
 * allocates a new style first. The remaining functions resolve lengths that depend on font sizes
 * alone and use them to record an element's container sizes for queries.
 */
#include "style/computed/text_style.h"

#include <algorithm>
#include <cmath>

namespace miraloten::style {

namespace {


// Multiplies in fixed point without a detour through float; an overflowing product saturates
// instead of wrapping.
Pt fixed_mul(Pt size, I32F32 factor) { return Pt::from_raw(I32F32::saturating_mul(size.fixed(), factor).bits); }

}  // namespace

TextStyle default_text_style() {
  TextStyle t;
  t.font_name = helvetica_family();
  return t;
}

// The static pointer keeps a reference of its own, so a handle on the default sees a use count of
// at least 2. Both edit and assignment therefore allocate before writing, and the common default
// stays unchanged.
SharedTextStyle::SharedTextStyle() {
  static const std::shared_ptr<TextStyle> shared_default = std::make_shared<TextStyle>(default_text_style());
  p_ = shared_default;
}

SharedTextStyle::SharedTextStyle(TextStyle style) : p_(std::make_shared<TextStyle>(std::move(style))) {}

SharedTextStyle& SharedTextStyle::operator=(TextStyle style) {
  // A sole owner reuses its allocation. With other owners the handle moves to a new style, and
  // they keep the old value.
  if (p_.use_count() == 1) {
    *p_ = std::move(style);
  } else {
    p_ = std::make_shared<TextStyle>(std::move(style));
  }
  return *this;
}

// Needs a non-null pointer. Use the returned reference before copying the handle: a later write
// through it would also show in the copy.
TextStyle& SharedTextStyle::edit() {
  if (p_.use_count() != 1) p_ = std::make_shared<TextStyle>(*p_);
  return *p_;
}

TextStyle build_text_style(const ComputedStyle& s) {
  TextStyle t;
  const css::FontFamilyList& families = s.inherited->font_families;
  if (families.empty()) {
    t.font_name = helvetica_family();
  } else {
    t.font_name = families.front();
    // The first family is already in font_name, so a list of A, B, C leaves B and C as fallbacks.
    t.fallback_families.assign(families.begin() + 1, families.end());
  }
  const auto& faces = s.inherited->family_faces;
  // Only a restricted family needs an entry; those past the end are null.
  size_t ranges = faces.size();
  while (ranges > 0 && !faces[ranges - 1]) --ranges;
  // Trimming stops at the last non-null face, so null, X, null keeps two entries and X stays at
  // index 1.
  t.font_unicode_ranges.assign(faces.begin(), faces.begin() + ptrdiff_t(ranges));
  const Pt size = s.font_size;
  // The key's value is taken as raw fixed-point bits, not converted as an integer. Only font_size
  // gets the two factors; the line heights below use the unscaled size.
  t.font_size = fixed_mul(fixed_mul(size, I32F32{int64_t(s.resolved_font_key[1])}), s.font_size_adjust_factor);
  t.normal_line_height = false;
  switch (s.line_height.kind) {
    case css::LineHeightKind::Number: {
      // A number of 1.5 at 12pt gives 18pt; a number or product that is not finite gives zero.
      const float n = s.line_height.number, p = n * size.to_f32();
      t.line_height = is_finite(n) && is_finite(p) ? Pt::from_f32(p) : Pt();
      break;
    }
    case css::LineHeightKind::Absolute: t.line_height = s.line_height.absolute; break;
    case css::LineHeightKind::Factor: t.line_height = fixed_mul(size, s.line_height.factor); break;
    case css::LineHeightKind::Calc: t.line_height = resolve_length_terms(s.line_height.calc, size, s.root_font_size, Pt(), Pt()); break;
    default:
      // The remaining kinds resolve a default-constructed line height, and the flag lets readers
      // tell this result from a height the style gave.
      t.line_height = resolve_style_length_pt(css::LineHeight{}, size);
      t.normal_line_height = true;
      break;
  }
  t.letter_spacing = s.letter_spacing;
  t.word_spacing = s.word_spacing;
  t.root_font_size = s.root_font_size;
  t.font_style = s.font_style;
  t.font_weight = s.font_weight;
  t.font_stretch = s.font_stretch;
  t.color = s.color;
  t.text_decoration = s.text_decoration;
  t.text_decoration_color = s.text_decoration_color;
  t.text_decoration_style = s.text_decoration_style;
  t.text_decoration_thickness = s.text_decoration_thickness;
  t.text_underline_offset = s.text_underline_offset;
  t.text_underline_position = s.text_underline_position;
  t.text_shadow = s.inherited->text_shadow;
  t.hyphenate_character = s.inherited->hyphenate_character;
  t.hyphens = s.hyphens;
  t.text_indent = s.text_indent;
  t.text_indent_hanging = s.text_indent_hanging;
  t.text_indent_each_line = s.text_indent_each_line;
  t.tab_size = s.tab_size;
  t.text_overflow = s.text_overflow;
  t.direction = s.direction;
  t.writing_mode = s.writing_mode;
  t.text_orientation = s.text_orientation;
  t.unicode_bidi = s.unicode_bidi;
  t.text_justify = s.text_justify;
  t.word_break = s.word_break;
  t.line_break = s.line_break;
  t.overflow_wrap = s.overflow_wrap;
  t.text_align = s.text_align;
  t.text_align_last = s.text_align_last;
  t.text_transform = s.text_transform;
  t.white_space = s.white_space;
  t.text_wrap_mode = s.text_wrap_mode;
  t.text_wrap_style = s.text_wrap_style;
  t.font_kerning = s.font_kerning;
  t.font_ligatures = s.font_ligatures;
  t.font_small_caps = s.font_small_caps;
  t.text_emphasis_style = s.text_emphasis_style;
  t.text_emphasis_position = s.text_emphasis_position;
  t.text_emphasis_color = s.text_emphasis_color;
  t.skip_ink = s.text_decoration_skip_ink;
  t.line_clamp = s.line_clamp;
  t.font_synthesis_weight = s.font_synthesis_weight != 0;
  t.font_synthesis_small_caps = s.font_synthesis_small_caps != 0;
  t.font_synthesis_position = s.font_synthesis_position != 0;
  t.font_synthesis_style = s.font_synthesis_style;
  t.font_face_satisfies_weight = s.resolved_font_flags[0];
  t.font_face_satisfies_style = s.resolved_font_flags[1];
  t.small_size_bold_synthesis = s.font_weight_from_author;
  t.decorations_inherited = s.text_decoration_flag;
  // Any visibility other than Visible, not just a hidden one, clears this.
  t.visible = s.visibility == css::Visibility::Visible;
  t.from_computed_style = true;
  return t;
}

// Yields a value only for lengths that need no containing size: 2em at 12pt gives 24pt, while a
// percentage gives nothing. An em or rem result that is not finite becomes zero, so it still
// counts as resolved.
std::optional<Pt> resolve_table_cell_length(const css::LengthValue& v, const ComputedStyle& s) {
  auto scaled = [](float f, Pt base) {
    const float p = f * base.to_f32();
    return is_finite(f) && is_finite(p) ? Pt::from_f32(p) : Pt();
  };
  switch (v.kind()) {
    case css::LengthKind::Absolute: return v.absolute_pt();
    case css::LengthKind::Em: return scaled(v.number(), s.font_size);
    case css::LengthKind::Rem: return scaled(v.number(), s.root_font_size);
    case css::LengthKind::Calc:
      // A percent part this close to zero is treated as absent, which is why a zero percentage
      // base can be passed. A NaN percent fails the comparison and leaves the length unresolved.
      if (std::fabs(v.calc_length().percent) <= 1.1920929e-7f)
        return css::resolve_length_expr(v.calc_length(), Pt(), s.font_size, s.root_font_size);
      return std::nullopt;
    default: return std::nullopt;
  }
}

void fill_query_container_fields(css::ElementInfo& record, const ComputedStyle& s) {
  const css::ContainerType type = s.layout->container_type;
  const uint8_t container_type = type == css::ContainerType::InlineSize ? 1 : type == css::ContainerType::Size ? 2 : 0;
  // No container: no facts (the sizes are read only through a type).
  if (!container_type && s.layout->container_name.empty()) {
    record.container = nullptr;
    return;
  }
  // Facts are built afresh and the pointer replaced, so a record sharing the earlier object keeps
  // its values. An element with a name but no container type also gets here, with type 0.
  auto facts = std::make_shared<css::QueryContainerFacts>();
  facts->container_names = s.layout->container_name;
  facts->container_type = container_type;
  facts->width = resolve_table_cell_length(s.box->width, s);
  facts->height = resolve_table_cell_length(s.box->height, s);
  // In other writing modes the axes swap: a 200pt width with an unresolved height gives a block
  // size of 200pt and an empty inline size.
  if (s.writing_mode == kHorizontalTb) {
    facts->inline_size = facts->width;
    facts->block_size = facts->height;
  } else {
    facts->inline_size = facts->height;
    facts->block_size = facts->width;
  }
  record.container = std::move(facts);
}

// Being defaulted, these pick up a member added to TextStyle without a change here. The noexcept
// moves let a growing std::vector move styles instead of copying them.
TextStyle::TextStyle() = default;
TextStyle::TextStyle(const TextStyle&) = default;
TextStyle::TextStyle(TextStyle&&) noexcept = default;
TextStyle& TextStyle::operator=(const TextStyle&) = default;
TextStyle& TextStyle::operator=(TextStyle&&) noexcept = default;
TextStyle::~TextStyle() = default;

}  // namespace miraloten::style
