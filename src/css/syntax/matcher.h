// Selector matching against prepared ElementInfo records. The walk is greedy
// right to left and never backtracks; the matcher keeps no state and changes
// nothing, so any number of threads may match at once.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "css/syntax/element_info.h"
#include "css/syntax/selector.h"

namespace miraloten::css {

// What is being matched: the element itself or one of its pseudo-elements.
enum class PseudoTarget : uint8_t {
  Element = 0,
  Before = 1,
  After = 2,
  Marker = 3,
  FootnoteCall = 4,
  FootnoteMarker = 5,
  FirstLetter = 6,
  FirstLine = 7,
};

// The ancestors of an element, outermost first, the parent last.
using AncestorChain = std::span<const ElementInfo>;

// One enclosing @scope rule: its scoping-root and scoping-limit selectors.
struct ScopeCondition {
  std::vector<CssSelector> start;
  std::vector<CssSelector> end;
};

bool match_compound_selector(const CompoundSelector& compound, const ElementInfo& element, PseudoTarget target);
// The attribute and pseudo-class tests of a compound alone (its tag, id and
// classes taken as matching).
bool match_compound_rest(const CompoundSelector& compound, const ElementInfo& element, PseudoTarget target);
// A sibling step of a right-to-left match: the preceding sibling of
// `current` that `left` matches, the immediate one for `+` and the nearest
// one for `~`; null when there is none. `comb` is one of the two.
const ElementInfo* match_sibling_step(Combinator comb, const CompoundSelector& left, const ElementInfo& current,
                                      PseudoTarget target);
// Optional shortcuts for match_selector: a 64-bit name signature per
// compound of the selector and per ancestor (an element's signature has a
// bit for each of its tag, id, classes and attribute names; a compound's
// one for each name it requires, the same hash). An ancestor whose
// signature lacks a bit of a compound's cannot match it and is passed over
// unread; a covering signature still goes to the full compound test. Spans
// of the wrong length are ignored.
// `subject_matched` says the caller knows that the subject compound matches
// the element (a rule found by the one name its subject requires), so the
// walk starts at the next compound.
struct SelectorHints {
  std::span<const uint64_t> compounds;  // per compound of the selector
  std::span<const uint64_t> ancestors;  // per entry of the ancestor chain
  bool subject_matched = false;
};

bool match_selector(const CssSelector& selector, const ElementInfo& element, AncestorChain ancestors,
                    PseudoTarget target, const SelectorHints* hints = nullptr);
bool match_relative_selector(const RelativeSelector& relative, const ElementInfo& element);
bool element_in_scope(std::span<const ScopeCondition> conditions, const ElementInfo& element,
                      AncestorChain ancestors);
// How many of the siblings match at least one of the compound selectors
// (each sibling counted once): the count behind :nth-child(An+B of S).
uint64_t count_siblings_matching_any(const PrecedingSiblings& siblings, std::span<const CompoundSelector> selectors);
// One pseudo-class against a record. match_simple_pseudo takes every kind
// but the list forms (:not, :is, :where, :has, :nth-child(An+B of S)), for
// which it says false; match_pseudo_class takes every kind.
bool match_pseudo_class(const PseudoClass& pseudo, const ElementInfo& element, PseudoTarget target);
bool match_simple_pseudo(PseudoKind kind, std::string_view text, uint64_t index, AnPlusB nth,
                         const ElementInfo& element, PseudoTarget target);
// The value test of an attribute selector (`op` other than Exists) on the
// value an element has.
bool attribute_value_matches(AttrOperator op, bool fold, std::string_view value, std::string_view wanted);
bool dir_matches(std::string_view selector_value, std::string_view element_value);
bool lang_matches(std::string_view selector_value, std::string_view element_value);

}  // namespace miraloten::css
