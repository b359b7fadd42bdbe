/*
 * Turns the computed border of a table column into a flat record of its four sides, or into
 * nothing. A side counts when its width may be above zero or its style is hidden, and one such
 * side is enough to record all four. Widths are copied unresolved, so the font sizes travel with
 * them.
 */
#include "style/finishing/column_border.h"

namespace miraloten::style {

namespace {

bool empty_width(const css::LengthValue& v) {
  using K = css::LengthKind;
  switch (v.kind()) {
    case K::Absolute: return v.absolute_pt() <= Pt();
    case K::Percent:
    case K::Em:
    case K::Rem: return !(v.number() > 0);
    // Empty only when no term is positive: calc(2pt - 10%) still counts as a width, as its
    // percentage base is unknown here.
    case K::Calc: {
      const css::CalcLength c = v.calc_length();
      return c.abs <= Pt() && !(c.percent > 0) && !(c.em > 0) && !(c.rem > 0);
    }
    case K::Clamped:
    case K::FontRelative: return false;
    default: return true;  // the keywords
  }
}

}  // namespace

std::optional<ColumnBorderRecord> column_border_record(const ComputedStyle& style) {
  const BoxGroup& box = *style.box;
  bool any = false;
  for (size_t i = 0; i < 4; ++i)
    any = any || !empty_width(box.border_width[i]) || box.border_style[i] == css::BorderStyle::Hidden;
  if (!any) return std::nullopt;
  ColumnBorderRecord r;
  r.widths = box.border_width;
  for (size_t i = 0; i < 4; ++i) {
    r.colours[i] = box.border_side_colors[i] ? *box.border_side_colors[i]
                   : box.border_color        ? *box.border_color
                                             : style.color;
    const uint8_t code = uint8_t(box.border_style[i]);
    r.hidden[i] = box.border_style[i] == css::BorderStyle::Hidden ? 1 : 0;
    r.styles[i] = code < uint8_t(css::BorderStyle::None) ? code : 0;
  }
  r.font_size = style.font_size;
  r.root_font_size = style.root_font_size;
  return r;
}

}  // namespace miraloten::style
