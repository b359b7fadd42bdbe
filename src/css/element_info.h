// ElementInfo: the facts about one element that selector matching reads,
// prepared by the compile before the element's style is computed. Matching
// never walks the DOM.
//
// Sibling and child records are shared by reference: a record's preceding
// siblings are reached through the immediately preceding sibling's record
// (which carries its own preceding siblings in turn), and the following
// siblings and the children are views into one shared list per parent. A
// parent with n children therefore costs O(n) records and pointers in all,
// never a copy of the sibling chain per child.
//
// Building an ElementInfo from a DomNode (ElementInfo::new over the DOM, with
// the relational-facts switch) lands with the DOM; ElementInfoTreeBuilder
// below builds the same records from a plain description of a tree.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace miraloten::css {

struct ElementInfo;
using ElementInfoRef = std::shared_ptr<const ElementInfo>;
using ElementInfoVector = std::vector<ElementInfoRef>;

// A view of a shared, immutable list of records from `begin` on.
struct ElementInfoRun {
  std::shared_ptr<const ElementInfoVector> items;
  size_t begin = 0;

  size_t size() const { return items && items->size() > begin ? items->size() - begin : 0; }
  bool empty() const { return size() == 0; }
  const ElementInfo& operator[](size_t i) const { return *(*items)[begin + i]; }
};

// The preceding element siblings, walked nearest first.
struct PrecedingSiblings {
  ElementInfoRef nearest;  // the immediately preceding sibling, or none

  class iterator {
   public:
    explicit iterator(const ElementInfo* p) : p_(p) {}
    const ElementInfo& operator*() const { return *p_; }
    iterator& operator++();
    bool operator==(const iterator& o) const { return p_ == o.p_; }

   private:
    const ElementInfo* p_;
  };
  iterator begin() const { return iterator(nearest.get()); }
  iterator end() const { return iterator(nullptr); }
  bool empty() const { return !nearest; }
};

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using AttributeMap = std::unordered_map<std::string, std::string, StringHash, std::equal_to<>>;

struct ElementInfo {
  std::string tag;                        // local name, ASCII-lowered
  std::optional<std::string> id;          // ASCII-lowered
  std::vector<std::string> classes;       // ASCII-lowered, in attribute order
  AttributeMap attributes;                // lowered name -> value as written
  std::optional<std::string> lang;        // inherited, as written
  std::optional<std::string> dir;         // inherited, as written
  uint64_t index = 1;                     // 1-based among the parent's element children
  uint64_t sibling_count = 1;
  uint64_t type_index = 1;                // the same among children with this tag
  uint64_t type_count = 1;
  bool root = false;
  bool empty = true;                      // no element child, no non-empty text
  bool simple_name = true;                // local name without "-"
  PrecedingSiblings preceding_siblings;
  ElementInfoRun following_siblings;      // nearest first
  ElementInfoRun children;                // document order

  ElementInfo() = default;
  ElementInfo(const ElementInfo&) = default;
  ElementInfo(ElementInfo&&) = default;
  ElementInfo& operator=(const ElementInfo&) = default;
  ElementInfo& operator=(ElementInfo&&) = default;
  // Releases long sibling and child chains iteratively, so that dropping the
  // records of a huge or deep tree cannot exhaust the stack.
  ~ElementInfo();
};

inline PrecedingSiblings::iterator& PrecedingSiblings::iterator::operator++() {
  p_ = p_->preceding_siblings.nearest.get();
  return *this;
}

// A plain description of an element subtree, for building records without a
// DOM (tests, benchmarks and tools).
struct ElementSpec {
  std::string tag;
  std::vector<std::pair<std::string, std::string>> attributes;  // in order, names as written
  std::vector<ElementSpec> children;                            // element children
  bool has_text = false;                                        // a text child with non-empty text
};

// The records built for one tree: `element` is the record to match the element
// itself against (with following siblings and children), the ancestor chain of
// each element is the `element` records of its ancestors, outermost first.
struct ElementInfoTree {
  struct Node {
    ElementInfo element;
    size_t parent = SIZE_MAX;  // index into nodes
  };
  std::vector<Node> nodes;  // pre-order: every parent before its children

  // The ancestor chain of node i, outermost first.
  std::vector<ElementInfo> ancestors(size_t i) const;
};

// Builds every record of the tree in time and memory linear in its size. The
// outermost spec is the document element (root flag set). Iterative: tree
// depth does not consume stack.
ElementInfoTree build_element_info_tree(const ElementSpec& root);

// Splits a class attribute at Unicode white space, lowering each piece.
std::vector<std::string> split_class_attribute(std::string_view value);

}  // namespace miraloten::css
