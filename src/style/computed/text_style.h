// `TextStyle`: the text settings of a paragraph or text run, built from the
// computed style of its element. Text layout and painting read it.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/boxed_optional.h"
#include "core/pt.h"
#include "css/syntax/element_info.h"
#include "style/computed/computed_style.h"

namespace miraloten::style {

struct TextStyle {
  // Defined once in text_style.cpp, as for ComputedStyle.
  TextStyle();
  TextStyle(const TextStyle&);
  TextStyle(TextStyle&&) noexcept;
  TextStyle& operator=(const TextStyle&);
  TextStyle& operator=(TextStyle&&) noexcept;
  ~TextStyle();

  SharedText font_name;                 // the first family
  css::FontFamilyList fallback_families;  // the others, in order
  // The unicode-range coverage of each family, entry 0 for font_name and
  // entry i for fallback i - 1; null where the family is not restricted,
  // and so for every family past the list's end (empty by default: a
  // default style allocates nothing).
  std::vector<std::shared_ptr<const css::UnicodeRangeList>> font_unicode_ranges;
  Pt font_size = Pt::from_points(12);
  Pt line_height = Pt::from_milli(14400);
  bool normal_line_height = true;  // layout uses the face's own line spacing
  bool visible = true;
  bool from_computed_style = false;  // the default text style has it cleared
  Pt letter_spacing, word_spacing;
  Pt root_font_size = Pt::from_points(12);
  css::FontStyle font_style{css::FontStyleKind::Normal, 0};
  uint16_t font_weight = 400;
  uint16_t font_stretch = 1000;
  Rgb color;
  DecorationLines text_decoration;
  Rgb text_decoration_color;
  uint8_t text_decoration_style = 0;
  ComputedThickness text_decoration_thickness;
  ComputedUnderlineOffset text_underline_offset;
  std::array<uint8_t, 2> text_underline_position{0, 2};
  std::vector<css::ShadowSpec> text_shadow;
  core::BoxedOptional<std::string> hyphenate_character;  // rarely set: one pointer wide
  uint8_t hyphens = 1;
  css::LengthValue text_indent = css::LengthValue::absolute(Pt());
  bool text_indent_hanging = false, text_indent_each_line = false;
  ComputedTabSize tab_size;
  css::TextOverflow text_overflow = css::TextOverflow::Clip;
  uint8_t direction = 0, writing_mode = 0, text_orientation = 0, unicode_bidi = 0;
  uint8_t text_justify = 0, word_break = 0, line_break = 0, overflow_wrap = 0;
  uint8_t text_align = 0, text_align_last = 0, text_transform = 0;
  uint8_t white_space = 0, text_wrap_mode = 0, text_wrap_style = 0;
  uint8_t font_kerning = 1, font_ligatures = 1, font_small_caps = 0;  // 1: applied / small-caps
  uint8_t text_emphasis_style = 0, text_emphasis_position = 0;
  Rgb text_emphasis_color;
  uint8_t skip_ink = 0;  // text-decoration-skip-ink: 0 auto, 1 none, 2 all
  std::optional<uint64_t> line_clamp;  // 0 or absent: no clamp
  // font-synthesis, and whether the faces the cascade chose already have the
  // requested weight or slant (then nothing is synthesised).
  bool font_synthesis_weight = true, font_synthesis_small_caps = true, font_synthesis_position = true;
  uint8_t font_synthesis_style = 0;  // 0 auto, 1 none, 2 oblique-only
  bool font_face_satisfies_weight = false, font_face_satisfies_style = false;
  // The weight came from an author rule: small bold text may be synthesised.
  bool small_size_bold_synthesis = false;
  // The decoration lines were inherited rather than declared on the element.
  bool decorations_inherited = false;

  // Sizes, baselines and line boxes snap to the CSS pixel grid (0.75 pt) for
  // every style built from a computed style.
  bool pixel_metrics() const { return from_computed_style; }
  // The shaping switches, true when the feature group is applied.
  bool kerning() const { return font_kerning != 0; }
  bool ligatures() const { return font_ligatures != 0; }
  bool italic() const { return font_style.kind != css::FontStyleKind::Normal; }
  bool small_caps() const { return font_small_caps == 1; }
  bool text_overflow_ellipsis() const { return text_overflow == css::TextOverflow::Ellipsis; }
  bool emphasis() const { return text_emphasis_style != 0; }
  bool emphasis_under() const { return text_emphasis_position == 1; }
  bool operator==(const TextStyle&) const = default;
};

// The default text style: 12 pt Helvetica, normal line height, not built
// from a computed style.
TextStyle default_text_style();

// A text style held as one immutable record that copies share: a long story
// holds a paragraph per distinct word, most of them in a handful of styles.
// Read through `->`, `*` or as a `const TextStyle&`; `edit` gives the holder
// a record of its own first when another holds it too (copy on write).
// Equal when the records are, compared by address first.
class SharedTextStyle {
 public:
  // The default text style (one record for every default).
  SharedTextStyle();
  SharedTextStyle(TextStyle style);  // NOLINT: a style stands where a shared one is asked
  SharedTextStyle& operator=(TextStyle style);

  const TextStyle& operator*() const { return *p_; }
  const TextStyle* operator->() const { return p_.get(); }
  operator const TextStyle&() const { return *p_; }  // NOLINT: read as the style
  TextStyle& edit();

  bool operator==(const SharedTextStyle& o) const { return p_ == o.p_ || *p_ == *o.p_; }

 private:
  std::shared_ptr<TextStyle> p_;  // never changed while another holds it
};

TextStyle build_text_style(const ComputedStyle& style);

// A length resolved without a percentage base (absolute, em, rem and calc
// without a percentage); nothing otherwise.
std::optional<Pt> resolve_table_cell_length(const css::LengthValue& value, const ComputedStyle& style);

// The element record's container names, type and sizes from its computed
// style (inline and block sizes follow the writing mode).
void fill_query_container_fields(css::ElementInfo& record, const ComputedStyle& style);

}  // namespace miraloten::style
