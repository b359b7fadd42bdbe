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
      for (auto& item : items)
        if (item && item.use_count() == 1) pending.push_back(std::move(item));
      continue;
    }
    ElementInfoRef ref = std::move(pending.back());
    pending.pop_back();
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
    if (i > start) out.push_back(ascii_lowercase(value.substr(start, i - start)));
  }
  return out;
}

std::vector<ElementInfo> ElementInfoTree::ancestors(size_t i) const {
  std::vector<ElementInfo> chain;
  for (size_t p = nodes[i].parent; p != SIZE_MAX; p = nodes[p].parent) chain.push_back(nodes[p].element);
  return std::vector<ElementInfo>(chain.rbegin(), chain.rend());
}

namespace {

// Basic facts of one element, without relational lists.
ElementInfo basic_info(const ElementSpec& spec, uint64_t index, uint64_t count, uint64_t type_index,
                       uint64_t type_count, bool root, const std::optional<std::string>& parent_lang,
                       const std::optional<std::string>& parent_dir) {
  ElementInfo info;
  info.tag = ascii_lowercase(spec.tag);
  info.index = index;
  info.sibling_count = count;
  info.type_index = type_index;
  info.type_count = type_count;
  info.root = root;
  info.simple_name = spec.tag.find('-') == std::string::npos;
  info.empty = spec.children.empty() && !spec.has_text;
  info.lang = parent_lang;
  info.dir = parent_dir;
  for (const auto& [name, value] : spec.attributes) {
    std::string key = ascii_lowercase(name);
    if (key == "id") info.id = ascii_lowercase(value);
    if (key == "class") info.classes = split_class_attribute(value);
    if (key == "lang") info.lang = value;
    if (key == "dir") info.dir = value;
    info.attributes[std::move(key)] = value;
  }
  return info;
}

}  // namespace

ElementInfoTree build_element_info_tree(const ElementSpec& root_spec) {
  // Pass 1 (pre-order): positions and inherited attributes; collect the specs.
  struct Item {
    const ElementSpec* spec;
    size_t parent;
    uint64_t index, count, type_index, type_count;
  };
  std::vector<Item> items;
  items.push_back({&root_spec, SIZE_MAX, 1, 1, 1, 1});
  ElementInfoTree tree;
  std::vector<std::vector<size_t>> child_nodes;
  for (size_t n = 0; n < items.size(); ++n) {
    const Item it = items[n];
    const ElementInfo* parent = it.parent == SIZE_MAX ? nullptr : &tree.nodes[it.parent].element;
    static const std::optional<std::string> none;
    tree.nodes.push_back({basic_info(*it.spec, it.index, it.count, it.type_index, it.type_count, n == 0,
                                     parent ? parent->lang : none, parent ? parent->dir : none),
                          it.parent});
    child_nodes.emplace_back();
    // Type positions in one pass over the children: count per tag.
    const auto& kids = it.spec->children;
    std::unordered_map<std::string, uint64_t> type_totals, type_seen;
    std::vector<std::string> lowered;
    lowered.reserve(kids.size());
    for (const auto& k : kids) ++type_totals[lowered.emplace_back(ascii_lowercase(k.tag))];
    for (size_t k = 0; k < kids.size(); ++k) {
      uint64_t ti = ++type_seen[lowered[k]];
      child_nodes[n].push_back(items.size());
      items.push_back({&kids[k], n, k + 1, kids.size(), ti, type_totals[lowered[k]]});
    }
  }
  // Pass 2 (children before parents): the shared records that lists hold.
  // Each carries its preceding-sibling chain and its children, no following
  // list (that would tie a record to the list that holds it).
  std::vector<std::shared_ptr<const ElementInfoVector>> child_lists(items.size());
  for (size_t n = items.size(); n-- > 0;) {
    auto list = std::make_shared<ElementInfoVector>();
    list->reserve(child_nodes[n].size());
    ElementInfoRef previous;
    for (size_t c : child_nodes[n]) {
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
      size_t k = size_t(items[n].index) - 1;
      if (k > 0) el.preceding_siblings.nearest = (*child_lists[parent])[k - 1];
      el.following_siblings = ElementInfoRun{child_lists[parent], k + 1};
    }
  }
  return tree;
}

}  // namespace miraloten::css
