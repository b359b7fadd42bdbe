// DOM queries: find elements of a DomNode tree by a comma-separated list of
// simple selectors (type, #id, .class, [attribute] tests joined by the
// descendant, ">", "+" and "~" combinators). This is not the stylesheet's
// selector engine: no pseudo-classes, no specificity, no caching; every query
// parses its text again and walks the whole subtree. Errors are texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "markup/dom.h"

namespace miraloten::markup {

enum class DomCombinator : uint8_t {
  Descendant = 0,         // white space
  Child = 1,              // ">"
  NextSibling = 2,        // "+"
  SubsequentSibling = 3,  // "~"
};

enum class DomAttributeOp : uint8_t {
  Exists = 0,     // [name]
  Equals = 1,     // =
  Includes = 2,   // ~=
  DashMatch = 3,  // |=
  Prefix = 4,     // ^=
  Suffix = 5,     // $=
  Substring = 6,  // *=
};

struct DomAttributeTest {
  std::string name;   // ASCII lower-cased, never empty
  std::string value;  // case kept; empty for Exists
  DomAttributeOp op = DomAttributeOp::Exists;
};

struct DomCompound {
  std::vector<std::string> classes;  // case kept, source order
  std::vector<DomAttributeTest> attribute_tests;
  std::optional<std::string> tag;  // ASCII lower-cased; "*" for the universal selector
  std::optional<std::string> id;   // case kept; the last "#" of the compound
};

struct DomSelector {
  std::vector<DomCompound> compounds;        // left to right, at least one
  std::vector<DomCombinator> combinators;    // combinators[k] joins compounds[k] and [k + 1]
};

// Parses one member of a selector list.
Result<DomSelector> parse_dom_selector(std::string_view member);

// Whether `element` matches compounds[k] with everything to its left.
bool match_simple_selector(const DomSelector& selector, const DomNodeRef& element, std::size_t k);

// Every element among `root` (when it is one) and its descendants that
// matches a member of the list, in document order, each once.
Result<std::vector<DomNodeRef>> query_selector_all(const DomNodeRef& root, std::string_view selectors);

// The first element of query_selector_all; "selector matched no elements"
// when there is none.
Result<DomNodeRef> query_selector(const DomNodeRef& root, std::string_view selectors);

// The first element, in document order among `root` and its descendants,
// whose "id" attribute equals `id` byte for byte; null when there is none.
// Any id text works, including ones with ".", ":" or spaces.
DomNodeRef find_element_by_id(const DomNodeRef& root, std::string_view id);

// The title and language a parsed document declares: the text content of the
// first "html > head > title" and the lang of the first html element, each
// trimmed of Unicode white space; absent when the element or attribute is.
struct DocumentMetadata {
  std::optional<std::string> title;
  std::optional<std::string> lang;
};
DocumentMetadata read_document_metadata(const DomNodeRef& document);

}  // namespace miraloten::markup
