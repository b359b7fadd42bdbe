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
// FOLLOW-UP (needs the DOM): ElementInfo::new from a DomNode and the per-element
// build_element_info with its relational-facts switch. build_element_info_tree
// below already builds the records over any tree through a small accessor;
// a DomNode accessor (element children, local name, attributes without
// namespace, non-empty text child) is all the DOM side has to add.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "css/text.h"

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

// The records built for one tree, in pre-order (every parent before its
// children). `element` is the record to match the element itself against;
// the ancestor chain of a node is the `element` records of its ancestors,
// outermost first.
struct ElementInfoTree {
  struct Node {
    ElementInfo element;
    size_t parent = SIZE_MAX;  // index into nodes
  };
  std::vector<Node> nodes;

  // The ancestor chain of node i, outermost first.
  std::vector<ElementInfo> ancestors(size_t i) const;
};

// Read access to a tree of elements, for build_element_info_tree:
//   std::string_view local_name(const N&);
//   void for_each_attribute(const N&, F(std::string_view name, std::string_view value));  // no namespace only
//   void for_each_element_child(const N&, F(const N&));                                   // document order
//   bool has_nonempty_text_child(const N&);
//
// Builds the record of every element of the tree below `root` (the document
// element: root flag set when its name is "html") in time and memory linear
// in the tree's size. Iterative: tree depth costs no stack.
template <class N, class Access>
ElementInfoTree build_element_info_tree(const N& root, const Access& access);

// A plain description of an element subtree, for building records without a
// DOM (tests, benchmarks, tools).
struct ElementSpec {
  std::string tag;
  std::vector<std::pair<std::string, std::string>> attributes;  // in order, names as written
  std::vector<ElementSpec> children;                            // element children
  bool has_text = false;                                        // a text child with non-empty text
};

ElementInfoTree build_element_info_tree(const ElementSpec& root);

// Splits a class attribute at Unicode white space, lowering each piece.
std::vector<std::string> split_class_attribute(std::string_view value);

namespace detail {
// Fills the basic facts of one element (without relational lists).
void apply_attribute(ElementInfo& info, std::string_view name, std::string_view value);
}  // namespace detail

template <class N, class Access>
ElementInfoTree build_element_info_tree(const N& root, const Access& access) {
  // Pass 1 (pre-order): basic facts, positions and inherited attributes.
  struct Item {
    const N* node;
    size_t parent;
    std::vector<size_t> children;
  };
  std::vector<Item> items;
  items.push_back({&root, SIZE_MAX, {}});
  ElementInfoTree tree;
  std::unordered_map<std::string, uint64_t> type_totals, type_seen;
  std::vector<const N*> kid_nodes;
  std::vector<std::string> kid_tags;
  for (size_t n = 0; n < items.size(); ++n) {
    if (n == 0) {
      ElementInfo info;
      std::string_view name = access.local_name(root);
      info.tag = ascii_lowercase(name);
      info.root = info.tag == "html";
      tree.nodes.push_back({std::move(info), SIZE_MAX});
    }
    {
      ElementInfo& info = tree.nodes[n].element;
      const N& node = *items[n].node;
      std::string_view name = access.local_name(node);
      info.simple_name = name.find('-') == std::string_view::npos;
      access.for_each_attribute(node, [&](std::string_view k, std::string_view v) { detail::apply_attribute(info, k, v); });
      info.empty = !access.has_nonempty_text_child(node);
    }
    kid_nodes.clear();
    kid_tags.clear();
    type_totals.clear();
    type_seen.clear();
    access.for_each_element_child(*items[n].node, [&](const N& child) {
      kid_nodes.push_back(&child);
      ++type_totals[kid_tags.emplace_back(ascii_lowercase(access.local_name(child)))];
    });
    if (!kid_nodes.empty()) tree.nodes[n].element.empty = false;
    for (size_t k = 0; k < kid_nodes.size(); ++k) {
      ElementInfo info;
      info.tag = kid_tags[k];
      info.index = k + 1;
      info.sibling_count = kid_nodes.size();
      info.type_index = ++type_seen[kid_tags[k]];
      info.type_count = type_totals[kid_tags[k]];
      info.lang = tree.nodes[n].element.lang;  // inherited; the child's own attribute replaces it
      info.dir = tree.nodes[n].element.dir;
      items[n].children.push_back(items.size());
      items.push_back({kid_nodes[k], n, {}});
      tree.nodes.push_back({std::move(info), n});
    }
  }
  // Pass 2 (children before parents): the shared records that lists hold.
  // Each carries its preceding-sibling chain and its children, no following
  // list (that would tie a record to the list that holds it).
  std::vector<std::shared_ptr<const ElementInfoVector>> child_lists(items.size());
  for (size_t n = items.size(); n-- > 0;) {
    if (items[n].children.empty()) continue;  // leaves share no list at all
    auto list = std::make_shared<ElementInfoVector>();
    list->reserve(items[n].children.size());
    ElementInfoRef previous;
    for (size_t c : items[n].children) {
      auto rec = std::make_shared<ElementInfo>(tree.nodes[c].element);
      rec->children = ElementInfoRun{child_lists[c], 0};
      rec->preceding_siblings.nearest = previous;
      previous = rec;
      list->push_back(std::move(rec));
    }
    child_lists[n] = std::move(list);
  }
  // Pass 3: each element's own record adds the following siblings, a view
  // into the parent's shared child list.
  for (size_t n = 0; n < items.size(); ++n) {
    ElementInfo& el = tree.nodes[n].element;
    el.children = ElementInfoRun{child_lists[n], 0};
    size_t parent = items[n].parent;
    if (parent != SIZE_MAX) {
      size_t k = size_t(el.index) - 1;
      if (k > 0) el.preceding_siblings.nearest = (*child_lists[parent])[k - 1];
      el.following_siblings = ElementInfoRun{child_lists[parent], k + 1};
    }
  }
  return tree;
}

}  // namespace miraloten::css
