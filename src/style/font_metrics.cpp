/*
 * Turns ex, ch, cap, lh and rlh lengths into points using metrics derived from a style's font size
 * and line height. A computed style gives a FontMetrics, which then serves to rewrite single
 * lengths, or the box, layout and indent lengths of a whole style. The metrics are read once at
 * the start of that whole-style pass, so font size, line height and root line height must be final
 * before it runs.
 */
#include "style/font_metrics.h"

#include <cmath>

namespace miraloten::style {

using css::LengthKind;
using css::LengthValue;

namespace {

FontMetrics fixed_metrics(Pt size, const css::LineHeight& line_height, Pt root_line_height) {
  FontMetrics m;
  m.ex = m.ch = Pt::from_f32(size.to_f32() * 0.5f);
  m.cap = Pt::from_f32(size.to_f32() * 0.7f);
  // A line height relative to the font is resolved against this same size, while rlh is handed in
  // already in points.
  m.lh = resolve_style_length_pt(line_height, size);
  m.rlh = root_line_height;
  return m;
}

}  // namespace

FontMetrics parent_font_metrics(const ComputedStyle& parent) {
  return fixed_metrics(parent.font_size, parent.line_height, parent.root_line_height);
}

FontMetrics style_font_metrics(const ComputedStyle& style) {
  return fixed_metrics(style.font_size, style.line_height, style.root_line_height);
}

// Sums the five metric terms into the absolute part and keeps percent, em and rem for later. At
// 10pt, 2ex gives 2 * 5 = 10pt absolute, and 2ex + 1em gives a calc of 10pt and 1em.
LengthValue resolve_font_relative_units(const FontMetrics& m, const LengthValue& value) {
  if (value.kind() != LengthKind::FontRelative) return value;
  const css::FontRelativeLength f = value.font_relative_length();
  Pt r = f.base.abs;
  const std::array<std::pair<float, Pt>, 5> terms{{{f.ex, m.ex}, {f.ch, m.ch}, {f.cap, m.cap}, {f.lh, m.lh},
                                                    {f.rlh, m.rlh}}};
  for (const auto& [k, metric] : terms) {
    const float p = k * metric.to_f32();
    // A term that is not finite is skipped, so it cannot spoil the rest of the sum.
    if (is_finite(k) && is_finite(p)) r = Pt::add(r, Pt::from_f32(p));
  }
  const float pc = f.base.percent, em = f.base.em, rem = f.base.rem;
  // The negated test makes NaN count as small too.
  auto small = [](float x) { return !(std::fabs(x) > 1e-6f); };
  if (small(pc) && small(em) && small(rem)) return LengthValue::absolute(r);
  // With no absolute part and a single relative one left, the plain kind is returned instead of a
  // calc.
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

void finalize_font_relative_lengths(ComputedStyle& style) {
  const FontMetrics m = style_font_metrics(style);
  auto needs = [](const LengthValue& v) { return v.kind() == LengthKind::FontRelative; };
  auto fix = [&](LengthValue& v) { v = resolve_font_relative_units(m, v); };
  {
    const BoxGroup& b = *style.box;
    // This test must name every field fixed below: one missing here would stay font-relative when
    // no other field needs the edit.
    bool any = needs(b.outline_width) || needs(b.outline_offset) || needs(b.width) || needs(b.height) ||
               needs(b.min_width) || needs(b.min_height) || needs(b.max_width) || needs(b.max_height) ||
               needs(b.inset_left) || needs(b.inset_top) || needs(b.inset_right) || needs(b.inset_bottom);
    for (size_t i = 0; i < 4 && !any; ++i)
      any = needs(b.margin[i]) || needs(b.padding[i]) || needs(b.border_width[i]);
    for (const LengthValue& r : b.border_radius) any = any || needs(r);
    if (any) {
      BoxGroup& w = style.box.edit();
      for (auto* group : {&w.margin, &w.padding, &w.border_width})
        for (LengthValue& v : *group) fix(v);
      for (LengthValue& v : w.border_radius) fix(v);
      for (LengthValue* v : {&w.outline_width, &w.outline_offset, &w.width, &w.height, &w.min_width, &w.min_height,
                             &w.max_width, &w.max_height, &w.inset_left, &w.inset_top, &w.inset_right,
                             &w.inset_bottom})
        fix(*v);
    }
  }
  {
    const LayoutGroup& l = *style.layout;
    if (needs(l.flex_basis) || needs(l.row_gap) || needs(l.gap) || needs(l.column_width) ||
        needs(l.column_rule_width)) {
      LayoutGroup& w = style.layout.edit();
      for (LengthValue* v : {&w.flex_basis, &w.row_gap, &w.gap, &w.column_width, &w.column_rule_width}) fix(*v);
    }
  }
  // Needs no test first, since other kinds come back unchanged.
  fix(style.text_indent);
}

}  // namespace miraloten::style
