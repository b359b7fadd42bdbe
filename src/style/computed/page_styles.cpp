/*
 * Folds one page style over another, decides whether a rule set needs styles per page kind, and
 * turns margin sides into points. The functions share no state: they read const references and
 * return new values. A descriptor counts as set by its presence, so an explicit zero still
 * overrides. The fold replaces a margin side whole, which the conversion to points relies on.
 */
#include "style/computed/page_styles.h"

namespace miraloten::style {

namespace {

bool side_set(const css::PageMarginSide& s) { return s.absolute || s.percentage; }

template <class T>
void take(std::optional<T>& out, const std::optional<T>& over) {
  if (over) out = over;
}

}  // namespace

css::PageStyle merge_page_styles(const css::PageStyle& base, const css::PageStyle& over) {
  css::PageStyle out = base;
  take(out.size, over.size);
  take(out.bleed, over.bleed);
  take(out.page_orientation, over.page_orientation);
  take(out.marks, over.marks);
  // A side is copied whole, so a 10% override also clears the base's absolute length. Merged part
  // by part, the old length would survive and win in resolve_page_margins, which tests absolute
  // first.
  for (auto [o, b] : {std::pair{&out.margin_top, &over.margin_top}, std::pair{&out.margin_right, &over.margin_right},
                      std::pair{&out.margin_bottom, &over.margin_bottom}, std::pair{&out.margin_left, &over.margin_left}})
    if (side_set(*b)) *o = *b;
  take(out.color, over.color);
  take(out.background_color, over.background_color);
  take(out.font_family, over.font_family);
  take(out.font_size, over.font_size);
  take(out.font_weight, over.font_weight);
  if (over.line_height.kind != css::PageLineHeight::Kind::Unset) out.line_height = over.line_height;
  take(out.counter_reset, over.counter_reset);
  take(out.counter_increment, over.counter_increment);
  take(out.footnote.border_top_width, over.footnote.border_top_width);
  take(out.footnote.border_top_color, over.footnote.border_top_color);
  take(out.footnote.border_top_style, over.footnote.border_top_style);
  take(out.footnote.padding_top, over.footnote.padding_top);
  take(out.footnote.max_height, over.footnote.max_height);
  for (const css::PageMarginBox& box : over.margin_boxes) {
    // Without this skip, two boxes that both lack a position would compare equal below and merge.
    if (!box.position) continue;
    bool merged = false;
    for (css::PageMarginBox& existing : out.margin_boxes) {
      // The search includes boxes appended earlier in this loop, so a position repeated in the
      // override merges into its first entry, later values over earlier ones.
      if (existing.position == box.position) {
        existing = css::merge_margin_box_styles(existing, box);
        merged = true;
        break;
      }
    }
    if (!merged) out.margin_boxes.push_back(box);
  }
  return out;
}

bool page_style_has_text_descriptors(const css::PageStyle& s) {
  return s.color || s.counter_reset || s.counter_increment || s.line_height.kind != css::PageLineHeight::Kind::Unset ||
         s.font_family || s.font_size || s.font_weight || s.footnote != css::FootnoteAreaStyle{};
}

bool page_rules_need_page_kinds(const css::PageRuleSet& rules) {
  // Read without a size check, so the set must hold at least one unnamed style.
  const css::PageStyle& general = rules.unnamed[0];
  if (!general.margin_boxes.empty() || general.bleed || general.marks || general.page_orientation) return true;
  if (!rules.named.empty()) return true;
  for (size_t i = 1; i < rules.unnamed.size(); ++i) {
    const css::PageStyle& s = rules.unnamed[i];
    if (s.size || side_set(s.margin_top) || side_set(s.margin_right) || side_set(s.margin_bottom) ||
        side_set(s.margin_left) || s.background_color || !s.margin_boxes.empty() || page_style_has_text_descriptors(s))
      return true;
  }
  return false;
}

std::optional<std::array<Pt, 4>> resolve_page_margins(const css::PageStyle& s, const std::array<Pt, 4>& defaults,
                                                      Pt page_width, Pt page_height) {
  const css::PageMarginSide* sides[4] = {&s.margin_top, &s.margin_right, &s.margin_bottom, &s.margin_left};
  if (!side_set(*sides[0]) && !side_set(*sides[1]) && !side_set(*sides[2]) && !side_set(*sides[3]))
    return std::nullopt;
  std::array<Pt, 4> out = defaults;
  for (size_t i = 0; i < 4; ++i) {
    if (sides[i]->absolute) {
      out[i] = *sides[i]->absolute;
    } else if (sides[i]->percentage) {
      const float f = *sides[i]->percentage;
      // Even indices are top and bottom. The percentage is a fraction: 0.1 on a 612 by 792 page
      // gives about 79.2 for the top and 61.2 for the right.
      const float base = (i % 2 == 0 ? page_height : page_width).to_f32();
      const float p = f * base;
      // A product that is not finite becomes a zero margin, not the default.
      out[i] = pt_detail::is_finite(f) && pt_detail::is_finite(p) ? Pt::from_f32(p) : Pt();
    }
  }
  return out;
}

}  // namespace miraloten::style
