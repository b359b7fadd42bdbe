#include "css/rules/rule_traits.h"

namespace miraloten::css {

namespace {

// Whether `test` holds for the component or, through the selector-list
// pseudo-classes, for a component nested in it. Nesting is bounded by the
// selector parser.
template <class Test>
bool holds_nested(const PseudoClass& component, Test test) {
  if (test(component.kind)) return true;
  if (component.kind != PseudoKind::Not && component.kind != PseudoKind::Is && component.kind != PseudoKind::Where)
    return false;
  for (const CompoundSelector& compound : component.list)
    for (const PseudoClass& nested : compound.pseudos)
      if (holds_nested(nested, test)) return true;
  return false;
}

}  // namespace

bool selector_component_is_positional(const PseudoClass& component) {
  return holds_nested(component,
                      [](PseudoKind k) { return k >= PseudoKind::FirstChild && k <= PseudoKind::NthLastOfType; });
}

bool selector_component_needs_siblings(const PseudoClass& component) {
  return holds_nested(component, [](PseudoKind k) { return k == PseudoKind::Has || k == PseudoKind::NthChildOf; });
}

}  // namespace miraloten::css
