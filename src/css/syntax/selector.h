// Selector parser: one selector text becomes compound selectors joined by
// combinators, with a specificity. The parser is lenient: unknown or
// malformed pseudo-classes become Unsupported (never matching) and only an
// empty compound makes a selector fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/small_vector.h"

namespace miraloten::css {

// Selector arguments (:not, :is, :where, :has and the "of" list) nest at
// most this deep; a functional pseudo-class whose arguments would lie deeper
// is Unsupported. This bounds parse, match and specificity recursion.
inline constexpr uint32_t kMaxSelectorNesting = 64;
// :has() and the "of S" list of :nth-child() search a subtree or a sibling
// list for every candidate; nested inside one another their costs would
// multiply, level by level. So inside the arguments of either, a further
// :has() or "of S" form is Unsupported.

enum class Combinator : uint8_t { Descendant = 0, Child = 1, NextSibling = 2, SubsequentSibling = 3 };

enum class AttrOperator : uint8_t { Exists = 0, Equals, Includes, DashMatch, Prefix, Suffix, Substring };

struct AttributeSelector {
  std::string name;
  AttrOperator op = AttrOperator::Exists;
  std::optional<std::string> value;
  bool case_insensitive = false;
  bool operator==(const AttributeSelector&) const = default;
};

struct AnPlusB {
  int32_t a = 0;
  int32_t b = 0;
  bool operator==(const AnPlusB&) const = default;
};

enum class PseudoKind : uint8_t {
  Root,
  Scope,
  Empty,
  Defined,
  Dir,
  Lang,
  FirstChild,
  LastChild,
  OnlyChild,
  FirstOfType,
  LastOfType,
  OnlyOfType,
  NthChildEven,
  NthChildOdd,
  NthChildIndex,
  NthChild,
  NthChildOf,
  NthLastChild,
  NthOfTypeEven,
  NthOfTypeOdd,
  NthOfTypeIndex,
  NthOfType,
  NthLastOfType,
  Hover,
  Before,
  After,
  Marker,
  FootnoteCall,
  FootnoteMarker,
  FirstLetter,
  FirstLine,
  Unsupported,
  Not,
  Is,
  Where,
  Has,
};

struct CompoundSelector;
struct RelativeSelector;

// The selector records have constructors of their own so that a record made
// empty (in place, in a list) is not zeroed byte by byte before its fields
// are set, as value-initialisation would do with a defaulted one.
struct PseudoClass {
  PseudoClass();  // below, where its lists' items are complete
  PseudoKind kind = PseudoKind::Unsupported;
  std::string text;                      // Dir, Lang
  uint64_t index = 0;                    // NthChildIndex, NthOfTypeIndex
  AnPlusB nth;                           // NthChild, NthChildOf, NthLastChild, NthOfType, NthLastOfType
  std::vector<CompoundSelector> list;    // NthChildOf, Not, Is, Where
  std::vector<RelativeSelector> relative;  // Has
};

// A compound rarely holds more than one class or one pseudo-class, and a
// selector often one compound and a few combinators: the first stay in the
// record, so that a common selector is made without allocating. Later
// compounds and attribute tests, larger or rarer, go to the heap (a second
// compound kept in place too would nearly double a one-compound selector).
struct CompoundSelector {
  CompoundSelector() {}
  std::optional<std::string> tag;
  std::optional<std::string> id;
  core::SmallVector<std::string, 1> classes;
  std::vector<AttributeSelector> attributes;
  core::SmallVector<PseudoClass, 1> pseudos;
};

struct RelativeSelector {
  Combinator combinator = Combinator::Descendant;
  CompoundSelector compound;
};

inline PseudoClass::PseudoClass() {}

struct CssSelector {
  CssSelector() {}
  core::SmallVector<CompoundSelector, 1> compounds;  // at least one
  core::SmallVector<Combinator, 8> combinators;  // one fewer than compounds
};

struct Specificity {
  uint16_t ids = 0;
  uint16_t classes = 0;
  uint16_t types = 0;
  auto operator<=>(const Specificity&) const = default;
  // Count by count, saturating at 65535.
  Specificity& operator+=(const Specificity& o);
};

std::optional<CssSelector> parse_complex_selector(std::string_view text);
// The same, with the selector's specificity (selector_specificity of the
// result) written to `specificity` when the text parses.
std::optional<CssSelector> parse_complex_selector(std::string_view text, Specificity& specificity);
// The same into `out`, an empty record that stays where it is; false (the
// record then partly filled) when the text does not parse.
bool parse_complex_selector_into(std::string_view text, CssSelector& out, Specificity& specificity);
// depth counts enclosing selector arguments (0 at the top level); inside_scan
// tells that one of them belongs to a :has() or an "of S" list.
std::optional<CompoundSelector> parse_compound_selector(std::string_view text, uint32_t depth = 0,
                                                       bool inside_scan = false);
std::optional<RelativeSelector> parse_relative_selector(std::string_view text, uint32_t depth = 0,
                                                       bool inside_scan = false);
std::optional<AnPlusB> parse_an_plus_b(std::string_view text);

struct NthOfSplit {
  std::string an_plus_b;
  std::string selectors;
};
std::optional<NthOfSplit> split_nth_of_selector(std::string_view text);

Specificity compound_specificity(const CompoundSelector& compound);
Specificity selector_specificity(const CssSelector& selector);

}  // namespace miraloten::css
