// Pending values: the texts of declarations that held var(), resolved once
// every block of an element has been applied, in a fixed order. Each text is
// substituted against the element's custom properties and read again by its
// property's own reader; a text that does not resolve leaves its field as
// the application left it.
#pragma once

#include <string>
#include <vector>

#include "style/computed/computed_style.h"
#include "style/computed/custom_properties.h"

namespace miraloten::style {

// Resolves and drops every pending text (font size and line height apart,
// which resolve_pending_font_size and resolve_pending_line_height handle).
void resolve_pending_values(ComputedStyle& style, VarBudget& budget);

// The pending font size (line height): stored and dropped when it resolves,
// kept otherwise.
void resolve_pending_font_size(ComputedStyle& style, Pt viewport_width, Pt viewport_height, VarBudget& budget);
void resolve_pending_line_height(ComputedStyle& style, VarBudget& budget);

// The pending texts that would not resolve, in the trace's order (nothing
// is stored).
std::vector<std::string> collect_unresolved_vars(const ComputedStyle& style, Pt viewport_width, Pt viewport_height,
                                                 const VarBudget& budget);

}  // namespace miraloten::style
