/*
 * Settles the four borders and two spacings a table is laid out with. resolve_table_frame reads
 * the border and cellspacing attributes through parse_pixel_attribute, then fills all four sides
 * from one source: the attribute when it is positive and has_css_width finds no width on any side,
 * otherwise the computed style. Spacing is chosen apart from that, though a positive border
 * attribute also affects its fallback.
 */
#include "html/tables/table_frame.h"

#include <charconv>
#include <cmath>
#include <string>

namespace miraloten::html {

namespace {

bool has_css_width(const css::LengthValue& v) {
  switch (v.kind()) {
    case css::LengthKind::Absolute: return v.absolute_pt() > Pt::ZERO;
    case css::LengthKind::Percent:
    case css::LengthKind::Em:
    case css::LengthKind::Rem: return v.number() > 0;
    case css::LengthKind::Calc: {
      const css::CalcLength c = v.calc_length();
      // One positive term is enough, as the sum is not resolved here: calc(2pt - 1em) counts
      // through its 2pt.
      return c.abs > Pt::ZERO || c.percent > 0 || c.em > 0 || c.rem > 0;
    }
    case css::LengthKind::Clamped:
    case css::LengthKind::FontRelative: return true;
    default: return false;
  }
}

canvas::Color to_color(const style::Rgb& c) { return {c.r, c.g, c.b}; }

}  // namespace

std::optional<Pt> parse_pixel_attribute(const markup::DomNode& element, std::string_view name) {
  const std::optional<std::string_view> raw = markup::get_attribute(element.attributes(), name);
  if (!raw) return std::nullopt;
  std::string_view t = *raw;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!t.empty() && space(t.front())) t.remove_prefix(1);
  while (!t.empty() && space(t.back())) t.remove_suffix(1);
  if (t.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // from_chars also reads inf and nan, hence the finite check; the end check turns away a tail, so
  // 12px yields nothing.
  if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(value) || value < 0) return std::nullopt;
  const double milli = std::round(value * 750.0);
  // Tested before the cast, since converting a double beyond the int64_t range is undefined.
  if (milli > 2e12) return std::nullopt;
  return Pt::from_milli(static_cast<int64_t>(milli));
}

TableFrame resolve_table_frame(const markup::DomNode& table, const style::ComputedStyle& style) {
  TableFrame frame;
  const std::optional<Pt> border = parse_pixel_attribute(table, "border");
  const std::optional<Pt> spacing = parse_pixel_attribute(table, "cellspacing");
  // A border of 0 parses but does not apply, so the computed borders stay in place.
  const bool border_applies = border && *border > Pt::ZERO;
  const style::BoxGroup& box = *style.box;
  bool any_css_width = false;
  for (const auto& w : box.border_width) any_css_width = any_css_width || has_css_width(w);
  if (border_applies && !any_css_width) {
    const float light = 238.0f / 255.0f, dark = 154.0f / 255.0f;
    for (int side = 0; side < 4; ++side) {
      frame.border_widths[side] = css::LengthValue::absolute(*border);
      // Sides 0 and 3, top and left, are light and the other two dark, which gives a raised look.
      const float g = side == 0 || side == 3 ? light : dark;
      frame.border_colors[side] = {g, g, g};
      frame.border_styles[side] = css::BorderStyle::Solid;
    }
  } else {
    for (int side = 0; side < 4; ++side) {
      frame.border_widths[side] = box.border_width[side];
      const style::OptionalRgb& own = box.border_side_colors[side];
      frame.border_colors[side] = to_color(own ? *own : box.border_color ? *box.border_color : style.color);
      const css::BorderStyle s = box.border_style[side];
      // Kept apart because the style stored next turns hidden into solid.
      frame.border_hidden[side] = s == css::BorderStyle::Hidden;
      frame.border_styles[side] =
          s == css::BorderStyle::None || s == css::BorderStyle::Hidden ? css::BorderStyle::Solid : s;
    }
  }
  const css::LengthValue zero = css::LengthValue::absolute(Pt::ZERO);
  // A cellspacing that parses wins over the computed spacing, even at 0.
  if (spacing) {
    frame.horizontal_spacing = frame.vertical_spacing = css::LengthValue::absolute(*spacing);
  } else if (border_applies && style.border_spacing.horizontal == zero && style.border_spacing.vertical == zero) {
    // 1.5 pt, which is 2 pixels at 0.75 pt each.
    frame.horizontal_spacing = frame.vertical_spacing = css::LengthValue::absolute(Pt::from_milli(1500));
  } else {
    frame.horizontal_spacing = style.border_spacing.horizontal;
    frame.vertical_spacing = style.border_spacing.vertical;
  }
  return frame;
}

}  // namespace miraloten::html
