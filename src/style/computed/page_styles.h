// Page styles of a concrete page kind, folded from the @page rules from the
// least to the most specific, and page margins in points.
#pragma once

#include <array>
#include <optional>

#include "core/pt.h"
#include "css/rules/page_rules.h"

namespace miraloten::style {

// Each field the override sets wins; margin boxes merge by position.
css::PageStyle merge_page_styles(const css::PageStyle& base, const css::PageStyle& override_style);

// Whether anything beyond the general page box needs per-page-kind styles.
bool page_rules_need_page_kinds(const css::PageRuleSet& rules);
bool page_style_has_text_descriptors(const css::PageStyle& style);

// Top, right, bottom, left in points: percentages of the page height (top,
// bottom) or width (left, right), unset sides the defaults; nothing when
// the style sets no margin.
std::optional<std::array<Pt, 4>> resolve_page_margins(const css::PageStyle& style, const std::array<Pt, 4>& defaults,
                                                      Pt page_width, Pt page_height);

}  // namespace miraloten::style
