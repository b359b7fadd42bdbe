// Application steps of fonts and text: size and line height, family, weight
// and the other font fields, text-transform, decoration and emphasis, spacing
// and fragmentation counts, direction and writing mode, alignment.
#include "style/cascade/apply_steps.h"

#include <algorithm>
#include <cmath>

#include "style/finishing/font_metrics.h"

namespace miraloten::style::apply_steps {

namespace {

// letter-spacing and word-spacing in points.
Pt spacing_points(const LengthValue& v, Pt font_size, Pt root_font_size) {
  // A factor or product that is not finite gives zero spacing instead of reaching the fixed-point
  // conversion. An em factor of 0.1 at a font size of 20pt gives 2pt.
  auto scaled = [](float f, Pt base) {
    const float p = f * base.to_f32();
    return is_finite(f) && is_finite(p) ? Pt::from_f32(p) : Pt();
  };
  switch (v.kind()) {
    case LengthKind::Absolute: return v.absolute_pt();
    case LengthKind::Percent:
    case LengthKind::Em: return scaled(v.number(), font_size);
    case LengthKind::Rem: return scaled(v.number(), root_font_size);
    case LengthKind::Calc: return css::resolve_length_expr(v.calc_length(), font_size, font_size, root_font_size);
    case LengthKind::FontRelative:
    case LengthKind::Clamped: return css::resolve_length(v, font_size, font_size, root_font_size);
    default: return Pt();
  }
}

// resolve_font_size: absent when negative.
// The parent's metrics are read only by font-relative sizes.
std::optional<Pt> resolve_font_size(const css::FontSize& fs, Pt parent_size, Pt root_size, Pt vw, Pt vh,
                                    const ComputedStyle& parent) {
  Pt r;
  switch (fs.kind) {
    case css::FontSizeKind::Absolute: r = fs.absolute; break;
    // The product is taken in fixed point and saturates, so factors multiplied down a deep tree
    // stop at the limit and do not wrap round to a negative size. A factor of 1.5 on a 12pt parent
    // gives 18pt.
    case css::FontSizeKind::Factor: r = Pt::from_raw(I32F32::saturating_mul(parent_size.fixed(), fs.factor).bits); break;
    case css::FontSizeKind::Calc: r = resolve_length_terms(fs.calc, parent_size, root_size, vw, vh); break;
    case css::FontSizeKind::FontRelative: {
      const FontMetrics metrics = parent_font_metrics(parent);
      const css::FontRelativeLength f = fs.font_relative.font_relative_length();
      // Font-relative units in a font size refer to the parent, because the element's own size is
      // what is being worked out here. The plain part of the length is resolved first and the
      // metric terms are added to it.
      r = css::resolve_length_expr(f.base, parent_size, parent_size, root_size);
      const std::array<std::pair<float, Pt>, 5> terms{{{f.ex, metrics.ex}, {f.ch, metrics.ch}, {f.cap, metrics.cap},
                                                        {f.lh, metrics.lh}, {f.rlh, metrics.rlh}}};
      for (const auto& [k, m] : terms) {
        // A term that is not finite is left out while the others still count. With a ch metric of
        // 6pt, 2ch adds 12pt to the base.
        const float p = k * m.to_f32();
        if (is_finite(k) && is_finite(p)) r = Pt::add(r, Pt::from_f32(p));
      }
      break;
    }
    case css::FontSizeKind::Inherit: r = parent_size; break;
    case css::FontSizeKind::Initial: r = root_size; break;
  }
  // The sign is checked once, on the finished sum, so a negative term is accepted as long as the
  // total is not below zero. Zero itself is a valid size.
  if (r < Pt()) return std::nullopt;
  return r;
}

// Equal names, shared or not: a list equal to the one inherited is kept, so
// the group stays shared with the parent's.
bool same_family_names(const css::FontFamilyList& a, const css::FontFamilyList& b) {
  // Comparing the pointers first spares the text comparison for shared names and makes two null
  // entries equal. Lists of different lengths are unequal, since both ends are passed to
  // std::equal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x == y || (x && y && *x == *y);
  });
}

// Leaves one null face for each family name and no resolved font. The number of faces is taken
// from font_families, so call this after the new list has been stored.
void clear_font_cache(ComputedStyle& s) {
  // A group whose cache is clear already is left shared.
  const InheritedGroup& held = *s.inherited;
  // The size is compared as well as the contents: when a list of two names has just been replaced
  // by one of three, two null faces are not a clear cache and the vector has to be resized.
  const bool clear = !held.resolved_font && held.family_faces.size() == held.font_families.size() &&
                     std::all_of(held.family_faces.begin(), held.family_faces.end(),
                                 [](const auto& faces) { return faces == nullptr; });
  if (!clear) {
    InheritedGroup& g = s.inherited.edit();
    g.family_faces.assign(g.font_families.size(), nullptr);
    g.resolved_font = nullptr;
  }
  // The key and flags live in the style itself, not in the shared group, so they are reset even
  // when the group was left alone.
  s.resolved_font_key = {0, uint64_t(1) << 32};
  s.resolved_font_flags = {false, false};
}

// One string made at the first call and shared by every style that uses it, so that equal names
// are usually settled by the pointer comparison.
const SharedText& helvetica_text() {
  static const SharedText name = std::make_shared<const std::string>("Helvetica");
  return name;
}

// Shared by the two colour-follower steps: Inherit of text-emphasis-color
// copies the follower flag too.
void apply_follower_color(Rgb& field, bool& is_current, const css::SlotColor& c, const Rgb& parent_value,
                          bool parent_is_current, const Rgb& color, bool inherit_copies_flag) {
  // Initial behaves as currentcolor: the field takes the element's colour now and the flag marks
  // it as a follower. An explicit colour clears the flag, without which a later refresh could
  // overwrite it. An absent tag changes neither.
  switch (c.tag) {
    case css::SlotColorTag::Colour: field = Rgb{c.r, c.g, c.b}, is_current = false; break;
    case css::SlotColorTag::Inherit:
      field = parent_value;
      is_current = inherit_copies_flag ? parent_is_current : false;
      break;
    case css::SlotColorTag::Initial:
    case css::SlotColorTag::CurrentColor: field = color, is_current = true; break;
    default: break;
  }
}

}  // namespace

// Spacing in ems and filter texts read s.font_size directly, so this step has to come before
// step_spacing_breaks and step_filters.
void step_fonts_size(Ctx& c) {
  const css::FontSlots* f = c.sp.font.get();
  if (!f) return;
  ComputedStyle& s = c.s;
  if (f->size) {
    if (s.pending->font_size) s.pending.edit().font_size.reset();
    std::optional<Pt> size = resolve_font_size(*f->size, c.in.parent_font_size, c.in.root_font_size,
                                               c.in.viewport_width, c.in.viewport_height, c.parent);
    // A size that came out negative falls back to the parent's: under a 12pt parent, a calc that
    // sums to -3pt ends as 12pt.
    s.font_size = size.value_or(c.in.parent_font_size);
  } else if (f->size_pending) {
    // The parent's size is stored beside the pending text, so whatever reads the font size before
    // that text is settled finds a usable value and not one left from an earlier declaration.
    s.font_size = c.in.parent_font_size;
    s.pending.edit().font_size = f->size_pending;
  }
  if (f->size_adjust) {
    switch (f->size_adjust->kind) {
      case css::FontSizeAdjustKind::Number: s.font_size_adjust = f->size_adjust->number; break;
      case css::FontSizeAdjustKind::Inherit: s.font_size_adjust = c.parent.font_size_adjust; break;
      default: s.font_size_adjust.reset(); break;
    }
  }
  if (f->line_height) {
    if (s.pending->line_height) s.pending.edit().line_height.reset();
    switch (f->line_height->kind) {
      // The inherited line height comes from the step's inputs, as the parent font size does, and
      // not from c.parent. The pending case below uses the same source.
      case css::LineHeightKind::Inherit: s.line_height = c.in.parent_line_height; break;
      case css::LineHeightKind::Initial: s.line_height = css::LineHeight{}; break;
      default: s.line_height = *f->line_height; break;
    }
  } else if (f->line_height_pending) {
    s.line_height = c.in.parent_line_height;
    s.pending.edit().line_height = f->line_height_pending;
  }
}

void step_font_family_weight(Ctx& c) {
  const css::FontSlots* f = c.sp.font.get();
  if (!f) return;
  ComputedStyle& s = c.s;
  const ComputedStyle& p = c.parent;
  if (f->family) {
    switch (f->family->kind) {
      // The faces, the resolved font, its key and its flags are copied along with the names, so
      // the parent's lookup is reused. They describe one list and have to move together, which is
      // why the cache is not cleared in this case.
      case css::FontFamilyKind::Inherit: {
        InheritedGroup& g = s.inherited.edit();
        g.font_families = p.inherited->font_families;
        g.family_faces = p.inherited->family_faces;
        g.resolved_font = p.inherited->resolved_font;
        s.font_name = p.font_name;
        s.resolved_font_key = p.resolved_font_key;
        s.resolved_font_flags = p.resolved_font_flags;
        break;
      }
      case css::FontFamilyKind::Initial:
        s.inherited.edit().font_families = css::FontFamilyList{helvetica_text()};
        s.font_name = helvetica_text();
        clear_font_cache(s);
        break;
      case css::FontFamilyKind::List:
        // An equal list is not written, but the font name and the cache are still reset below. The
        // cache is cleared after the names are stored because its length follows theirs.
        if (!same_family_names(s.inherited->font_families, f->family->names))
          s.inherited.edit().font_families = f->family->names;
        // An empty list still gets a font name, so font_name is not left pointing at a family from
        // an earlier declaration.
        s.font_name = f->family->names.empty() ? helvetica_text() : f->family->names.front();
        clear_font_cache(s);
        break;
    }
    if (s.pending->font_family) s.pending.edit().font_family.reset();
  }
  // This is not an else branch: when a block has both a family and a pending text, the list is
  // stored and the pending text is kept too, because the reset above has already run. The cache is
  // dropped since the names are due to change.
  if (f->family_pending) {
    s.pending.edit().font_family = f->family_pending;
    clear_font_cache(s);
  }
  if (f->weight) {
    if (s.pending->font_weight) s.pending.edit().font_weight.reset();
    s.font_weight = css::applied_font_weight(*f->weight, p.font_weight);
  } else if (f->weight_pending) {
    s.pending.edit().font_weight = f->weight_pending;
  }
  // The third argument is the code for inherit, followed by the parent's value that it selects;
  // the last is the property's own initial value, which differs between these fields.
  apply_code<uint8_t>(s.font_kerning, f->kerning, 2, p.font_kerning, 1);
  apply_code<uint8_t>(s.font_ligatures, f->ligatures, 2, p.font_ligatures, 1);
  apply_code<uint8_t>(s.font_small_caps, f->caps, 2, p.font_small_caps, 0);
  if (f->stretch) {
    switch (f->stretch->kind) {
      case css::FontStretchKind::Value: s.font_stretch = f->stretch->value; break;
      case css::FontStretchKind::Inherit: s.font_stretch = p.font_stretch; break;
      case css::FontStretchKind::Initial: s.font_stretch = 1000; break;
    }
  }
  // Codes 0 and 1 are the property's own values and 3 resets to 1. Any remaining code takes the
  // parent's value.
  auto synthesis = [](uint8_t& field, uint8_t code, uint8_t parent_value) {
    if (code == css::kAbsentCode) return;
    if (code <= 1) field = code;
    else if (code == 3) field = 1;
    else field = parent_value;  // 2 Inherit, 4 revert-layer
  };
  synthesis(s.font_synthesis_weight, f->synthesis_weight, p.font_synthesis_weight);
  synthesis(s.font_synthesis_small_caps, f->synthesis_small_caps, p.font_synthesis_small_caps);
  synthesis(s.font_synthesis_position, f->synthesis_position, p.font_synthesis_position);
  if (f->synthesis_style != css::kAbsentCode) {
    const uint8_t code = f->synthesis_style;
    // Style has one more value of its own than the other synthesis fields, so the codes shift: 0
    // to 2 are stored, 4 resets to 0 and the rest take the parent's value. Code 4 therefore means
    // something else here than in the lambda above, and the two must not be merged.
    s.font_synthesis_style = code <= 2 ? code : code == 4 ? 0 : p.font_synthesis_style;
  }
  if (f->style) {
    s.font_style = *f->style;
    if (s.pending->font_style) s.pending.edit().font_style.reset();
  } else if (f->style_pending) {
    s.pending.edit().font_style = f->style_pending;
  }
}

void step_text_transform(Ctx& c) {
  if (const css::TextSlots* t = c.sp.text.get())
    apply_code<uint8_t>(c.s.text_transform, t->text_transform, css::kTextTransformInherit, c.parent.text_transform, 0);
}

// The decoration and emphasis colours may take s.color as it stands, so the element's own colour
// should be applied before this step. Each property with a pending text follows one rule: a parsed
// value clears the old text, and a new text is stored only when no parsed value is present.
void step_decoration(Ctx& c) {
  ComputedStyle& s = c.s;
  const ComputedStyle& p = c.parent;
  const css::DecorationSlots* d = c.sp.decoration.get();
  const css::TextSlots* t = c.sp.text.get();
  if (d) {
    if (!d->line.absent()) {
      // Inherit and initial for the whole property are coded in the underline field, so it is
      // tested before the other two lines are looked at. Otherwise each line is on only when its
      // code is exactly 1.
      if (d->line.underline == css::kTextDecorationInherit) s.text_decoration = p.text_decoration;
      else if (d->line.underline == css::kTextDecorationInitial) s.text_decoration = DecorationLines{};
      else s.text_decoration = DecorationLines{d->line.underline == 1, d->line.overline == 1, d->line.line_through == 1};
      s.text_decoration_flag = false;
    }
    if (d->color.tag != css::SlotColorTag::Absent) {
      // The last argument is false, so inheriting fixes the parent's colour: under a parent whose
      // decoration follows red, a blue element that inherits keeps a red decoration and does not
      // turn it blue.
      apply_follower_color(s.text_decoration_color, s.text_decoration_color_is_current, d->color,
                           p.text_decoration_color, p.text_decoration_color_is_current, s.color, false);
      if (s.pending->text_decoration_color) s.pending.edit().text_decoration_color.reset();
    } else if (d->color_pending) {
      s.pending.edit().text_decoration_color = d->color_pending;
    }
    if (d->thickness) {
      if (s.pending->text_decoration_thickness) s.pending.edit().text_decoration_thickness.reset();
      switch (d->thickness->kind) {
        case css::DecorationThicknessKind::Inherit: s.text_decoration_thickness = p.text_decoration_thickness; break;
        case css::DecorationThicknessKind::Initial: s.text_decoration_thickness = ComputedThickness{}; break;
        case css::DecorationThicknessKind::Width: {
          const css::LineThickness& w = d->thickness->width;
          if (w.kind != css::LineThicknessKind::Length) {
            s.text_decoration_thickness = ComputedThickness{w.kind, {}};
            break;
          }
          const LengthValue& l = w.length;
          bool ok = false;
          // Checks the sign only where it can be read directly. A calc is accepted as it is,
          // because its sign depends on sizes not resolved here. A negative width such as -2pt, or
          // a kind not listed, ends as the initial thickness.
          switch (l.kind()) {
            case LengthKind::Absolute: ok = l.absolute_pt() >= Pt(); break;
            case LengthKind::Percent:
            case LengthKind::Em:
            case LengthKind::Rem: ok = l.number() >= 0; break;  // NaN fails
            case LengthKind::Calc: ok = true; break;
            default: break;
          }
          s.text_decoration_thickness = ok ? ComputedThickness{css::LineThicknessKind::Length, l} : ComputedThickness{};
          break;
        }
      }
    } else if (d->thickness_pending) {
      s.pending.edit().text_decoration_thickness = d->thickness_pending;
    }
    apply_code<uint8_t>(s.text_decoration_style, d->style, 5, p.text_decoration_style, 0);
    apply_code<uint8_t>(s.text_decoration_skip_ink, d->skip_ink, 3, p.text_decoration_skip_ink, 0);
    apply_code<uint8_t>(s.text_emphasis_style, d->emphasis_style, 2, p.text_emphasis_style, 0);
    if (d->emphasis_color.tag != css::SlotColorTag::Absent)
      apply_follower_color(s.text_emphasis_color, s.text_emphasis_color_is_current, d->emphasis_color,
                           p.text_emphasis_color, p.text_emphasis_color_is_current, s.color, true);
    apply_code<uint8_t>(s.text_emphasis_position, d->emphasis_position, 2, p.text_emphasis_position, 0);
  }
  if (t) {
    switch (t->initial_letter.kind) {
      case css::InitialLetterKind::Value:
        s.initial_letter = ComputedInitialLetter{t->initial_letter.size, t->initial_letter.sink, 1};
        break;
      case css::InitialLetterKind::Inherit: s.initial_letter = p.initial_letter; break;
      case css::InitialLetterKind::Normal: s.initial_letter = ComputedInitialLetter{0, 0, 3}; break;
      default: break;
    }
  }
  if (d) {
    if (d->underline_offset) {
      if (s.pending->text_underline_offset) s.pending.edit().text_underline_offset.reset();
      switch (d->underline_offset->kind) {
        case css::UnderlineOffsetKind::Length: s.text_underline_offset = {false, d->underline_offset->length}; break;
        case css::UnderlineOffsetKind::Inherit: s.text_underline_offset = p.text_underline_offset; break;
        default: s.text_underline_offset = ComputedUnderlineOffset{}; break;
      }
    } else if (d->underline_offset_pending) {
      s.pending.edit().text_underline_offset = d->underline_offset_pending;
    }
    if (d->underline_position.vertical != css::kAbsentCode) {
      if (s.pending->text_underline_position) s.pending.edit().text_underline_position.reset();
      const uint8_t v = d->underline_position.vertical;
      // The vertical code speaks for the whole property: 3 copies both parts from the parent and 4
      // resets both. The block's side is read only when the vertical code is a plain value.
      if (v == 3) s.text_underline_position = p.text_underline_position;
      else if (v == 4) s.text_underline_position = {0, 2};
      else s.text_underline_position = {v, d->underline_position.side};
    } else if (d->underline_position_pending) {
      s.pending.edit().text_underline_position = d->underline_position_pending;
    }
    if (d->text_shadow) {
      if (s.pending->text_shadow) s.pending.edit().text_shadow.reset();
      switch (d->text_shadow->kind) {
        case css::ShadowListKind::Inherit: s.inherited.edit().text_shadow = p.inherited->text_shadow; break;
        case css::ShadowListKind::Initial:
          // Clearing an empty list would change nothing but would still make the inherited group
          // writable, so that case is skipped.
          if (!s.inherited->text_shadow.empty()) s.inherited.edit().text_shadow.clear();
          break;
        case css::ShadowListKind::List: s.inherited.edit().text_shadow = d->text_shadow->shadows; break;
      }
    } else if (d->text_shadow_pending) {
      s.pending.edit().text_shadow = d->text_shadow_pending;
    }
  }
  if (const css::BoxSlots* b = c.sp.box.get(); b && b->text_overflow) {
    switch (*b->text_overflow) {
      case css::TextOverflow::Inherit: s.text_overflow = p.text_overflow; break;
      case css::TextOverflow::Initial: s.text_overflow = css::TextOverflow::Clip; break;
      default: s.text_overflow = *b->text_overflow; break;
    }
  }
  if (t && t->text_indent.length) {
    const LengthValue& l = *t->text_indent.length;
    // The length also carries the keywords for the whole property. With inherit or initial, the
    // two flags follow the length and the block's own hanging and each_line are ignored, so an
    // indent is not paired with flags from another declaration.
    if (l.kind() == LengthKind::Inherit) {
      s.text_indent = p.text_indent;
      s.text_indent_hanging = p.text_indent_hanging;
      s.text_indent_each_line = p.text_indent_each_line;
    } else if (l.kind() == LengthKind::Initial) {
      s.text_indent = kZero;
      s.text_indent_hanging = s.text_indent_each_line = false;
    } else {
      s.text_indent = l;
      s.text_indent_hanging = t->text_indent.hanging;
      s.text_indent_each_line = t->text_indent.each_line;
    }
  }
}

void step_spacing_breaks(Ctx& c) {
  ComputedStyle& s = c.s;
  const ComputedStyle& p = c.parent;
  if (const css::TextSlots* t = c.sp.text.get()) {
    // Spacing is stored in points, so inherit passes on the parent's result and not its factor:
    // 0.1em on a 20pt parent is 2pt, and a 10pt child that inherits gets 2pt, not 1pt. The
    // element's own em values use s.font_size, which must be final by now.
    auto spacing = [&](const std::optional<LengthValue>& v, Pt& field, Pt parent_value) {
      if (!v) return;
      if (v->kind() == LengthKind::Inherit) field = parent_value;
      else if (v->kind() == LengthKind::Initial) field = Pt();
      else field = spacing_points(*v, s.font_size, c.in.root_font_size);
    };
    spacing(t->letter_spacing, s.letter_spacing, p.letter_spacing);
    spacing(t->word_spacing, s.word_spacing, p.word_spacing);
    if (t->tab_size) {
      switch (t->tab_size->kind) {
        case css::TabSizeKind::Number: {
          const float n = t->tab_size->number;
          // A number that is not finite becomes 8, and zero or a negative one becomes 0, so a
          // stored count is finite and not below zero.
          s.tab_size = ComputedTabSize{TabSizeKindComputed::Number, !is_finite(n) ? 8.0f : n > 0 ? n : 0.0f, {}};
          break;
        }
        case css::TabSizeKind::Length: s.tab_size = ComputedTabSize{TabSizeKindComputed::Length, 0, t->tab_size->length}; break;
        case css::TabSizeKind::Inherit: s.tab_size = p.tab_size; break;
        case css::TabSizeKind::Initial: s.tab_size = ComputedTabSize{}; break;
      }
    }
  }
  if (const css::FragmentationSlots* f = c.sp.fragmentation.get()) {
    if (f->break_before) s.break_before = *f->break_before;
    if (f->break_after) s.break_after = *f->break_after;
    if (f->break_inside) s.break_inside = *f->break_inside;
    if (f->page) s.page = *f->page;
    // Initial gives 2 lines. A count of 0 is stored here unchanged; close_block raises it to 1 at
    // the end of the block.
    auto lines = [&](const std::optional<css::LineCount>& v, uint64_t& field, uint64_t parent_value) {
      if (!v) return;
      if (v->kind == css::LineCountKind::Value) field = v->count;
      else if (v->kind == css::LineCountKind::Inherit) field = parent_value;
      else field = 2;
    };
    lines(f->orphans, s.orphans, p.orphans);
    lines(f->widows, s.widows, p.widows);
  }
}

// step_custom_and_close uses the direction and writing mode to map logical margins, paddings and
// borders to physical sides, so this step has to run before it.
void step_direction(Ctx& c) {
  ComputedStyle& s = c.s;
  const ComputedStyle& p = c.parent;
  // The direction code sits in the block itself, so it is applied even when the block has no text
  // slots.
  apply_code<uint8_t>(s.direction, c.sp.direction, 2, p.direction, 0);
  if (const css::TextSlots* t = c.sp.text.get()) {
    apply_code<uint8_t>(s.unicode_bidi, t->unicode_bidi, 6, p.unicode_bidi, 0);
    apply_code<uint8_t>(s.writing_mode, t->writing_mode, 5, p.writing_mode, 0);
    apply_code<uint8_t>(s.text_orientation, t->text_orientation, 3, p.text_orientation, 0);
  }
}

void step_text_align(Ctx& c) {
  ComputedStyle& s = c.s;
  const ComputedStyle& p = c.parent;
  if (const css::TextSlots* t = c.sp.text.get()) {
    // Code 2 is inherit, and every other present code is stored as it is, with no separate case
    // for initial.
    if (t->text_align != css::kAbsentCode) s.text_align = t->text_align == 2 ? p.text_align : t->text_align;
    apply_code<uint8_t>(s.text_align_last, t->text_align_last, css::kTextAlignLastInherit, p.text_align_last, 0);
    // Codes below `own` are the property's values, `initial_code` gives `initial_value` and
    // whatever is left inherits. For hyphens, with 3, 4 and 1, codes 0 to 2 are stored, 4 gives 1
    // and 3 takes the parent's value. A pending text counts only when the code is absent, and it
    // leaves the field as it was.
    auto pending_code = [&](uint8_t code, uint8_t& field, uint8_t parent_value, uint8_t own, uint8_t initial_code,
                            uint8_t initial_value, const std::optional<std::string>& pending_text,
                            PendingText PendingTexts::*pending) {
      if (code != css::kAbsentCode) {
        if ((*s.pending).*pending) s.pending.edit().*pending = std::nullopt;
        field = code < own ? code : code == initial_code ? initial_value : parent_value;
      } else if (pending_text) {
        s.pending.edit().*pending = pending_text;
      }
    };
    pending_code(t->text_justify, s.text_justify, p.text_justify, 4, 5, 0, t->text_justify_pending, &PendingTexts::text_justify);
    pending_code(t->hyphens, s.hyphens, p.hyphens, 3, 4, 1, t->hyphens_pending, &PendingTexts::hyphens);
    const css::HyphenateCharacter& hc = t->hyphenate_character;
    if (hc.kind != css::HyphenateCharacterKind::Absent) {
      if (s.pending->hyphenate_character) s.pending.edit().hyphenate_character.reset();
      // The character is held in the shared inherited group, so a present value makes that group
      // writable. A kind that is neither text nor inherit clears it.
      InheritedGroup& g = s.inherited.edit();
      if (hc.kind == css::HyphenateCharacterKind::Text) g.hyphenate_character = hc.text;
      else if (hc.kind == css::HyphenateCharacterKind::Inherit) g.hyphenate_character = p.inherited->hyphenate_character;
      else g.hyphenate_character.reset();
    } else if (t->hyphenate_character_pending) {
      s.pending.edit().hyphenate_character = t->hyphenate_character_pending;
    }
    pending_code(t->text_wrap_mode, s.text_wrap_mode, p.text_wrap_mode, 2, 3, 0, t->text_wrap_mode_pending,
                 &PendingTexts::text_wrap_mode);
    pending_code(t->text_wrap_style, s.text_wrap_style, p.text_wrap_style, 5, 6, 0, t->text_wrap_style_pending,
                 &PendingTexts::text_wrap_style);
    if (t->vertical_align) {
      if (s.pending->vertical_align) s.pending.edit().vertical_align.reset();
      // Initial is recognised only when no keyword is set, so a keyword is not lost because the
      // length beside it has the Initial kind. In the last case both parts are stored together.
      if (t->vertical_align->is_inherit()) s.vertical_align = p.vertical_align;
      else if (t->vertical_align->length.kind() == LengthKind::Initial && !t->vertical_align->keyword)
        s.vertical_align = ComputedVerticalAlign{};
      else s.vertical_align = ComputedVerticalAlign{t->vertical_align->keyword, t->vertical_align->length};
    } else if (t->vertical_align_pending) {
      s.pending.edit().vertical_align = t->vertical_align_pending;
    }
  }
  // Runs for a block without text slots as well, since the element's colour can change without
  // them. It relies on the follower flags, so the steps that set those have to come first.
  refresh_color_followers(s);
}

}  // namespace miraloten::style::apply_steps
