// The three predicates the stylesheet walk and the supports test ask about
// compiled rules: whether a declaration block sets anything, and whether a
// selector component depends on the element's position among its siblings
// or on other siblings (the collection's two selector flags).
#pragma once

#include "css/properties/specified_values.h"
#include "css/syntax/selector.h"

namespace miraloten::css {

// True when the record sets nothing at all.
inline bool specified_values_is_empty(const SpecifiedValues& record) { return record.is_empty(); }

// The position-dependent pseudo-classes (first-child ... nth-last-of-type,
// every nth form), found also inside :not(), :is() and :where().
bool selector_component_is_positional(const PseudoClass& component);

// :has() and :nth-child(An+B of S), found also inside :not(), :is() and
// :where().
bool selector_component_needs_siblings(const PseudoClass& component);

}  // namespace miraloten::css
