// A document's @page rules as the page templates that pagination fills: one
// template per page kind (first, left, right, blank, and each of them per
// named page), with page size, content frame, bleed and marks, page
// counters, and painters for the page background, the printer's marks and
// the margin boxes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "css/rules/page_rules.h"
#include "layout/core/pages.h"
#include "page/page_geometry.h"
#include "page/page_painters.h"

namespace miraloten::style {
struct ComputedStyle;
}

namespace miraloten::page {

// Page number (from 1) -> margins, as configured on the engine.
using PerPageMargins = std::map<uint64_t, PageMargins>;

// What every margin-box painter keeps: the engine's fonts and the
// document's root style, the base of the boxes' text styles.
struct PageSetupContext {
  std::shared_ptr<const font::FontRegistry> fonts;
  std::shared_ptr<const style::ComputedStyle> root_style;  // none: the default text style
  // The stylesheets' context while the templates are made: margin boxes
  // find @font-face families through it (none: registered names only).
  const style::StyleContext* styles = nullptr;
};

enum class PageKind : uint32_t {
  Sequential = 0,
  Page = 1,
  First = 2,
  Left = 3,
  Right = 4,
  BlankLeft = 5,
  BlankRight = 6,
  Named = 7,
  NamedFirst = 8,
  NamedLeft = 9,
  NamedRight = 10,
  NamedBlankLeft = 11,
  NamedBlankRight = 12,
};

// The templates of a document. A per-page margin table gives one template
// per page number it keys (pages past the last key use the last one) and
// one for the pages between the keys; else @page rules that need page
// kinds give 5 + 6 x named pages + 1 templates; else the single "Page1".
std::vector<layout::PageTemplate> select_page_rules(Pt page_width, Pt page_height, const PageMargins& margins,
                                                    const PerPageMargins& per_page, const css::PageRuleSet& rules,
                                                    const PageSetupContext& context);

// Kinds Page to BlankRight.
layout::PageTemplate build_page_template(PageKind kind, std::string name, Pt page_width, Pt page_height,
                                         const PageMargins& margins, const css::PageStyle& style,
                                         const PageSetupContext& context);
// Kinds Named to NamedBlankRight.
layout::PageTemplate build_named_page_template(PageKind kind, std::string name, uint64_t page_key, Pt page_width,
                                               Pt page_height, const PageMargins& margins,
                                               const css::PageStyle& style, const PageSetupContext& context);

layout::PageTemplate attach_page_background(layout::PageTemplate tmpl, Pt page_width, Pt page_height, Pt bleed,
                                            const Rgba& color);
// Unchanged when neither crop nor cross marks are asked for.
layout::PageTemplate attach_page_marks(layout::PageTemplate tmpl, Pt page_width, Pt page_height,
                                       const canvas::PagePresentation& presentation);
layout::PageTemplate attach_margin_box_painters(layout::PageTemplate tmpl, Pt page_width, Pt page_height,
                                                const PageMargins& margins, const css::PageStyle& style,
                                                const PageSetupContext& context);

}  // namespace miraloten::page
