/*
 * Fills, queries and tears down the element records that selector matching reads. A tree of
 * ElementSpec goes through SpecAccess into the builder template of the header, which calls
 * apply_attribute for each attribute. The finished records hold each other by shared pointers, so
 * the destructor and take_links unlink them with two explicit work stacks instead of recursion.
 */
#include "css/element_info.h"

#include <utility>

#include "css/text.h"

namespace miraloten::css {

namespace {

// Moves out of `ref` the links of a record that is about to die with it, so
// that its destruction recurses no further.
void take_links(ElementInfoRef& ref, std::vector<ElementInfoRef>& pending,
                std::vector<std::shared_ptr<const ElementInfoVector>>& lists) {
  // The last owner may strip the record: it was created mutable by its
  // builder and nobody else can see it any more.
  auto& rec = const_cast<ElementInfo&>(*ref);
  // A count of one means this record is the last owner. A link with other owners stays, since
  // dropping it only lowers a count.
  if (rec.preceding_siblings.nearest && rec.preceding_siblings.nearest.use_count() == 1)
    pending.push_back(std::move(rec.preceding_siblings.nearest));
  for (ElementInfoRun* run : {&rec.following_siblings, &rec.children})
    if (run->items && run->items.use_count() == 1) lists.push_back(std::move(run->items));
}

}  // namespace

ElementInfo::~ElementInfo() {
  const bool chain = preceding_siblings.nearest && preceding_siblings.nearest.use_count() == 1;
  const bool following = following_siblings.items && following_siblings.items.use_count() == 1;
  const bool kids = children.items && children.items.use_count() == 1;
  // Without a solely owned link nothing can recurse, so no work stacks are set up. Records
  // stripped by take_links also leave here.
  if (!chain && !following && !kids) return;
  std::vector<ElementInfoRef> pending;
  std::vector<std::shared_ptr<const ElementInfoVector>> lists;
  if (chain) pending.push_back(std::move(preceding_siblings.nearest));
  if (following) lists.push_back(std::move(following_siblings.items));
  if (kids) lists.push_back(std::move(children.items));
  while (!pending.empty() || !lists.empty()) {
    if (!lists.empty()) {
      auto list = std::move(lists.back());
      lists.pop_back();
      auto& items = const_cast<ElementInfoVector&>(*list);
      // In a list a, b, c that nothing else holds, b still holds a and c holds b, so only c is
      // taken here. take_links then reaches b through c, and a through b.
      for (auto& item : items)
        if (item && item.use_count() == 1) pending.push_back(std::move(item));
      continue;
    }
    ElementInfoRef ref = std::move(pending.back());
    pending.pop_back();
    // Strip before `ref` goes out of scope, or its destructor would start a nested teardown.
    take_links(ref, pending, lists);
  }
}

std::vector<std::string> split_class_attribute(std::string_view value) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < value.size()) {
    while (size_t n = unicode_space_at(value, i)) i += n;
    size_t start = i;
    while (i < value.size() && !unicode_space_at(value, i)) i += utf8_char_len(value, i);
    // Trailing white space leaves start equal to i, so no empty class is added.
    if (i > start) out.push_back(ascii_lowercase(value.substr(start, i - start)));
  }
  return out;
}

std::vector<ElementInfo> ElementInfoTree::ancestors(size_t i) const {
  std::vector<ElementInfo> chain;
  // With parents 2 -> 1 -> 0 this collects 1, 0, and the reversed copy returns 0, 1. The root
  // gives an empty chain.
  for (size_t p = nodes[i].parent; p != SIZE_MAX; p = nodes[p].parent) chain.push_back(nodes[p].element);
  return std::vector<ElementInfo>(chain.rbegin(), chain.rend());
}

namespace detail {

void apply_attribute(ElementInfo& info, std::string_view name, std::string_view value) {
  std::string key = ascii_lowercase(name);
  if (key == "id") info.id = ascii_lowercase(value);
  if (key == "class") info.classes = split_class_attribute(value);
  if (key == "lang") info.lang = std::string(value);
  if (key == "dir") info.dir = std::string(value);
  // The key is moved from here, so this must stay after the comparisons. A repeated name keeps its
  // last value.
  info.attributes.insert_or_assign(std::move(key), std::string(value));
}

}  // namespace detail

namespace {

struct SpecAccess {
  std::string_view local_name(const ElementSpec& s) const { return s.tag; }
  template <class F>
  void for_each_attribute(const ElementSpec& s, F&& f) const {
    for (const auto& [k, v] : s.attributes) f(k, v);
  }
  template <class F>
  void for_each_element_child(const ElementSpec& s, F&& f) const {
    for (const auto& c : s.children) f(c);
  }
  bool has_nonempty_text_child(const ElementSpec& s) const { return s.has_text; }
};

}  // namespace

ElementInfoTree build_element_info_tree(const ElementSpec& root) { return build_element_info_tree(root, SpecAccess{}); }

}  // namespace miraloten::css
