/*
 * Computes the points that font-relative units stand for and rewrites a style's lengths with them.
 * Fixed ratios of the font size give the starting values, and a registry that knows one of the
 * families replaces ex, ch and cap, but not the two line heights. The font size adjustment uses
 * the same lookup at the size scaled by the selected face's factor, so face selection has to come
 * first. Lengths are scanned before they are changed, because editing a shared group gives the
 * style its own copy.
 */
#include "style/finishing/font_metrics.h"

#include <cmath>
#include <optional>

#include "font/faces/registry.h"

namespace miraloten::style {

using css::LengthKind;
using css::LengthValue;

namespace {

// 0.5, 0.6 and 0.7 of the size, each rounded half up to the thousandth.
FontRelativeContext fixed_metrics(Pt size, const css::LineHeight& line_height, Pt root_line_height) {
  // Integer thousandths keep the rounding exact: a size of 12.345 pt has e = 12345, so ex is 12346
  // / 2 = 6173, or 6.173 pt. Division truncates toward zero, so half up holds for sizes that are
  // not negative.
  const int64_t e = size.to_milli();
  FontRelativeContext m;
  m.ex = Pt::from_milli((e + 1) / 2);
  m.ch = Pt::from_milli((3 * e + 2) / 5);
  m.cap = Pt::from_milli((7 * e + 5) / 10);
  m.lh = resolve_style_length_pt(line_height, size);
  m.rlh = root_line_height;
  return m;
}

// ex, ch and cap of the first family of the list that names a registered face.
std::optional<font::FontRelativeUnits> registry_units(const ComputedStyle& style, const font::FontRegistry* registry,
                                                      Pt size) {
  if (!registry) return std::nullopt;
  for (const SharedText& family : style.inherited->font_families) {
    if (!family) continue;
    // A family the registry cannot answer for is passed over, so the units may come from a
    // fallback.
    if (std::optional<font::FontRelativeUnits> u = registry->font_relative_unit(*family, size)) return u;
  }
  return std::nullopt;
}

}  // namespace

FontRelativeContext font_relative_context(const ComputedStyle& style, const font::FontRegistry* registry) {
  FontRelativeContext m = fixed_metrics(style.font_size, style.line_height, style.root_line_height);
  // Looked up at the final font size, so the size must be settled before this is called.
  if (std::optional<font::FontRelativeUnits> u = registry_units(style, registry, style.font_size)) {
    m.ex = u->ex;
    m.ch = u->ch;
    m.cap = u->cap;
  }
  return m;
}

FontMetrics parent_font_metrics(const ComputedStyle& parent) {
  return fixed_metrics(parent.font_size, parent.line_height, parent.root_line_height);
}

FontMetrics style_font_metrics(const ComputedStyle& style) {
  return fixed_metrics(style.font_size, style.line_height, style.root_line_height);
}

void apply_font_size_adjust(ComputedStyle& style, const font::FontRegistry* registry) {
  constexpr I32F32 kOne{int64_t(1) << 32};
  style.font_size_adjust_factor = kOne;
  if (!style.font_size_adjust) return;
  // The size after the face's size factor, whose raw fixed-point bits select_font_faces left in
  // entry 1 of the key.
  const Pt g = Pt::from_raw(
      I32F32::saturating_mul(style.font_size.fixed(), I32F32{int64_t(style.resolved_font_key[1])}).bits);
  if (!(g > Pt())) return;
  Pt x = Pt::from_milli((g.to_milli() + 1) / 2);
  if (std::optional<font::FontRelativeUnits> u = registry_units(style, registry, g)) x = u->ex;
  if (!(x > Pt())) return;
  // The wanted x-height. At 12 pt with an adjustment of 0.5 it is 6 pt; a face whose x-height is 5
  // pt then gets a factor of 6 / 5 = 1.2.
  const Pt t = Pt::from_raw(I32F32::saturating_mul(*style.font_size_adjust, style.font_size.fixed()).bits);
  const float r = t.to_f32() / x.to_f32();
  if (std::isnan(r) || std::isinf(r) || r < 0) return;
  // The cap bounds the product at 2^42, which fits the 64-bit fixed-point value.
  const double scaled = std::nearbyint(double(std::min(r, 1024.0f)) * 0x1p32);
  style.font_size_adjust_factor = I32F32{int64_t(scaled)};
}

namespace {

// points plus each font unit's count times its metric.
Pt add_font_units(Pt r, const FontMetrics& m, const css::FontUnitCounts& f) {
  const std::array<std::pair<float, Pt>, 5> terms{{{f.ex, m.ex}, {f.ch, m.ch}, {f.cap, m.cap}, {f.lh, m.lh},
                                                    {f.rlh, m.rlh}}};
  for (const auto& [k, metric] : terms) {
    const float p = k * metric.to_f32();
    // A term that is not finite is dropped and the others still count, so one bad number cannot
    // spoil the sum.
    if (is_finite(k) && is_finite(p)) r = Pt::add(r, Pt::from_f32(p));
  }
  return r;
}

// A clamp() whose bounds are in the font's units, with the bounds in points:
// the same value as the clamp written with those points.
LengthValue resolve_clamp_bounds(const FontMetrics& m, const css::ClampedLength& c) {
  // The font unit counts are left empty because the lines below add them to the bounds in points;
  // keeping them would count them twice.
  css::ClampedLength out{c.value, c.min, c.max, {}, {}};
  if (out.min) out.min = add_font_units(*out.min, m, c.min_font);
  if (out.max) out.max = add_font_units(*out.max, m, c.max_font);
  const bool plain = !(std::fabs(c.value.percent) > 1e-6f) && !(std::fabs(c.value.em) > 1e-6f) &&
                     !(std::fabs(c.value.rem) > 1e-6f);
  // A percentage, em or rem in the value has no base here, so the clamp stays and only its bounds
  // are settled.
  if (!plain) return LengthValue::clamped(out);
  Pt v = c.value.abs;
  // The maximum goes first so that the minimum wins when they cross: a value of 20 with maximum 10
  // and minimum 15 gives 15.
  if (out.max && *out.max < v) v = *out.max;
  if (out.min && *out.min > v) v = *out.min;
  return LengthValue::absolute(v);
}

// Out of line, so that the inline test below is a mere comparison of kinds for a length that is
// not clamped.
[[gnu::noinline]] bool clamp_has_font_bounds(const LengthValue& v) { return v.clamped_length().has_font_bounds(); }

// Inline: finishing asks it of every length field of the style.
inline bool has_font_units(const LengthValue& v) {
  const LengthKind k = v.kind();
  return k == LengthKind::FontRelative || (k == LengthKind::Clamped && clamp_has_font_bounds(v));
}

}  // namespace

LengthValue resolve_font_relative_units(const FontMetrics& m, const LengthValue& value) {
  if (value.kind() == LengthKind::Clamped && value.clamped_length().has_font_bounds())
    return resolve_clamp_bounds(m, value.clamped_length());
  if (value.kind() != LengthKind::FontRelative) return value;
  const css::FontRelativeLength f = value.font_relative_length();
  const Pt r = add_font_units(f.base.abs, m, css::FontUnitCounts{f.ex, f.ch, f.cap, f.lh, f.rlh});
  const float pc = f.base.percent, em = f.base.em, rem = f.base.rem;
  auto small = [](float x) { return !(std::fabs(x) > 1e-6f); };
  if (small(pc) && small(em) && small(rem)) return LengthValue::absolute(r);
  // With no points left, a single remaining unit returns to its own kind rather than a calc(). For
  // example, 1ex at 12 pt by the fixed ratios is absolute 6 pt, 0ex plus 2em is 2em, and 1ex plus
  // 2em stays a calc().
  if (std::fabs(r.to_f32()) <= 1e-6f) {
    const int count = !small(pc) + !small(em) + !small(rem);
    if (count == 1) {
      if (!small(pc)) return LengthValue::percent(pc);
      if (!small(em)) return LengthValue::em(em);
      return LengthValue::rem(rem);
    }
  }
  return LengthValue::calc(css::CalcLength{r, pc, em, rem});
}

void resolve_font_relative_lengths(ComputedStyle& style, const font::FontRegistry* registry) {
  // The bases are looked up once some length needs them; the lengths fixed
  // here are not among what they read.
  std::optional<FontRelativeContext> bases;
  auto needs = [](const LengthValue& v) { return has_font_units(v); };
  auto fix = [&](LengthValue& v) {
    if (!needs(v)) return;
    if (!bases) bases = font_relative_context(style, registry);
    v = resolve_font_relative_units(*bases, v);
  };
  // The groups of initial values hold no font-relative length.
  if (!style.box.is_initial()) {
    const BoxGroup& b = *style.box;
    // Only a length with a shared payload holds font units.
    bool any = false;
    if (b.may_hold_rare_length()) BoxGroup::for_each_length(b, [&](const LengthValue& v) { any = any || needs(v); });
    // Initial radii are zero lengths.
    bool radii = false;
    if (!b.border_radius.is_initial())
      for (const LengthValue& r : *b.border_radius) radii = radii || needs(r);
    // The radii hang from the box group, so a change to them alone also needs an edit of the box.
    if (any || radii) {
      BoxGroup& w = style.box.edit();
      BoxGroup::for_each_length(w, fix);
      if (radii)
        for (LengthValue& v : w.border_radius.edit()) fix(v);
    }
  }
  if (!style.layout.is_initial()) {
    const LayoutGroup& l = *style.layout;
    // The fields tested here and those fixed below must be the same list: one missing from the
    // test could keep its font units.
    if (needs(l.flex_basis) || needs(l.row_gap) || needs(l.gap) || needs(l.column_width) ||
        needs(l.column_rule_width)) {
      LayoutGroup& w = style.layout.edit();
      for (LengthValue* v : {&w.flex_basis, &w.row_gap, &w.gap, &w.column_width, &w.column_rule_width}) fix(*v);
    }
  }
  fix(style.text_indent);
  if (style.tab_size.kind == TabSizeKindComputed::Length) fix(style.tab_size.length);
  bool custom = false;
  // Read through the shared maps first; they are opened for editing only when an entry needs it.
  for (const auto& entry : style.custom->custom_lengths) custom = custom || needs(entry.second);
  if (custom)
    for (auto& entry : edit_custom_maps(style).custom_lengths) fix(entry.second);
}

}  // namespace miraloten::style
