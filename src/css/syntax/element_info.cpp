/*
 * Builds the per-element facts that selector matching needs (tag, id, classes, attributes, place
 * among siblings, inherited lang and dir) from DOM nodes or from plain specs. Records come either
 * in one go, as a whole tree, or one at a time on demand, where the tree keeps per-parent child
 * positions so that siblings share the counting work. Both ways run attributes through a sink that
 * appends them unsorted, so the attribute map has to be finished before it is searched. A tree
 * finds records by node address through a hash index, which has to be updated after a record is
 * added. The rest handles ownership when sibling views are copied or destroyed, and small text
 * helpers for attribute pairs and selector text.
 */
#include "css/syntax/element_info.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "core/inline_list.h"
#include "core/text_tools.h"
#include "css/syntax/text.h"
#include "markup/dom.h"

namespace miraloten::css {

using markup::DomNode;
using markup::DomNodeRef;

// Hands out `count` consecutive keys and returns the first; the counter starts at 1. Relaxed order
// is enough because the atomic addition alone keeps ranges from overlapping, and no other data is
// published through it.
uint64_t reserve_names_keys(size_t count) {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(count, std::memory_order_relaxed);
}

const std::string& AttributeMap::at(std::string_view name) const {
  auto it = find(name);
  if (it == end()) throw std::out_of_range("no attribute " + std::string(name));
  return it->second;
}

// Relies on the items being sorted by name, since lower() gives both the match and the insertion
// point. An existing name keeps its old value and the result says false. The offset arithmetic
// turns the const position into a mutable iterator.
std::pair<AttributeMap::iterator, bool> AttributeMap::emplace(std::string name, std::string value) {
  auto it = items_.begin() + (lower(name) - items_.cbegin());
  if (it != items_.end() && it->first == name) return {it, false};
  return {items_.emplace(it, std::move(name), std::move(value)), true};
}

// The empty string is only a placeholder: whether the name was new or already there, the value is
// written through the returned iterator afterwards.
std::pair<AttributeMap::iterator, bool> AttributeMap::insert_or_assign(std::string name, std::string value) {
  auto [it, added] = emplace(std::move(name), std::string());
  it->second = std::move(value);
  return {it, added};
}

// Turns appended pairs into the sorted, duplicate-free form that lookups need. For a=1, b=2, a=3
// the stable sort gives a=1, a=3, b=2, and the second pass leaves a=3, b=2.
void AttributeMap::finish() {
  if (items_.size() < 2) return;
  const auto by_name = [](const value_type& a, const value_type& b) { return a.first < b.first; };
  if (items_.size() <= 16) {
    // The common few attributes: an insertion sort in place, stable and
    // without the merge sort's scratch buffer.
    for (size_t i = 1; i < items_.size(); ++i) {
      // Equal names count as in order, so a later duplicate never moves ahead of an earlier one;
      // the pass below depends on that to keep the last value.
      if (!by_name(items_[i], items_[i - 1])) continue;
      value_type moving = std::move(items_[i]);
      size_t j = i;
      for (; j > 0 && by_name(moving, items_[j - 1]); --j) items_[j] = std::move(items_[j - 1]);
      items_[j] = std::move(moving);
    }
  } else {
    std::stable_sort(items_.begin(), items_.end(), by_name);
  }
  // Of each run of one name the last pair stays.
  size_t out = 0;
  for (size_t i = 0; i < items_.size(); ++i) {
    // Reading items_[i] here is valid although earlier items were moved down: `out` never exceeds
    // i, so the pairs at i and beyond are still in place.
    if (i + 1 < items_.size() && items_[i + 1].first == items_[i].first) continue;
    if (out != i) items_[out] = std::move(items_[i]);
    ++out;
  }
  items_.resize(out);
}

// A copy of a view from inside a block owns the block: the copy may outlive
// every record that held it.
ElementInfoRun::ElementInfoRun(const ElementInfoRun& o)
    : owner(o.owner || !o.home ? o.owner : o.home->shared_from_this()), first(o.first), count(o.count) {}

// The temporary takes ownership of the block through the copy constructor and is then moved in, so
// assignment and copy construction follow the same ownership rule.
ElementInfoRun& ElementInfoRun::operator=(const ElementInfoRun& o) {
  if (this != &o) *this = ElementInfoRun(o);
  return *this;
}

// A use count of 0 on a non-null pointer means it refers to a record without owning it, as between
// records of one block. The copy then shares ownership of the whole block while still pointing at
// the same record. A pointer that already owns its record is copied as it is.
PrecedingSiblings::PrecedingSiblings(const PrecedingSiblings& o)
    : nearest(o.home && o.nearest && o.nearest.use_count() == 0
                  ? ElementInfoRef(o.home->shared_from_this(), o.nearest.get())
                  : o.nearest) {}

PrecedingSiblings& PrecedingSiblings::operator=(const PrecedingSiblings& o) {
  if (this != &o) *this = PrecedingSiblings(o);
  return *this;
}

ElementInfo::~ElementInfo() {
  // A chain of records made one by one (each holding the one before) is
  // released here link by link, so that a long one cannot exhaust the
  // stack. Records in a block hold nothing and free with it.
  if (!preceding_siblings.nearest || preceding_siblings.nearest.use_count() != 1) return;
  // Taking the pointer out leaves this record without a link, so the member destructor that
  // follows has nothing left to release.
  ElementInfoRef link = std::move(preceding_siblings.nearest);
  // The walk stops at a record that someone else also holds: it must stay intact, and dropping
  // `link` merely lowers its count.
  while (link && link.use_count() == 1) {
    // The last owner may strip the record: it was created mutable by its
    // builder and nobody else can see it any more.
    ElementInfoRef next = std::move(const_cast<ElementInfo&>(*link).preceding_siblings.nearest);
    // This destroys the record `link` held. Its own link was just taken away, so its destructor
    // returns at the first test and the depth does not grow with the chain.
    link = std::move(next);
  }
}

// Splits at white space and folds ASCII letters to lower case, keeping order and duplicates: " Foo
// bar " gives "foo" and "bar". An empty or blank value gives an empty list.
std::vector<std::string> split_class_attribute(std::string_view value) {
  // One pass finds the pieces; the list is then made with one allocation.
  core::InlineList<std::pair<size_t, size_t>, 8> found;
  size_t i = 0;
  while (i < value.size()) {
    // White space is measured in bytes and may be longer than one, so both loops advance by whole
    // characters and never cut inside a UTF-8 sequence.
    while (i < value.size())
      if (const size_t n = white_space_length_at(value, i)) i += n;
      else break;
    const size_t start = i;
    while (i < value.size() && !white_space_length_at(value, i)) i += utf8_char_len(value, i);
    // Only trailing white space gets here with nothing collected; the outer loop then ends because
    // i is at the end.
    if (i == start) continue;
    found.push_back({start, i});
  }
  std::vector<std::string> out;
  out.reserve(found.size());
  for (size_t k = 0; k < found.size(); ++k) {
    const auto [from, to] = found.data()[k];
    out.push_back(core::fold_ascii_lower(value.substr(from, to - from)));
  }
  return out;
}

// Follows parent slots up to SIZE_MAX, passing over nodes that are not elements. The chain is
// gathered from the nearest ancestor outwards and reversed on return, so the outermost comes
// first.
std::vector<ElementInfo> ElementInfoTree::ancestors(size_t i) const {
  std::vector<ElementInfo> chain;
  for (size_t p = nodes[i].parent; p != SIZE_MAX; p = nodes[p].parent)
    if (nodes[p].is_element) chain.push_back(nodes[p].element);
  return std::vector<ElementInfo>(chain.rbegin(), chain.rend());
}

namespace {

// Spreads the address bits before masking, because aligned addresses share their low bits and
// would otherwise crowd into few slots. `mask` must be a power of two minus one.
size_t source_slot(const void* source, size_t mask) {
  uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(source));
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return size_t(h) & mask;
}

}  // namespace

// Rebuilds the whole open-addressing table. A slot holds the record number plus one, so that 0 can
// mean empty. The size is a power of two at least twice the record count (10 records give 32
// slots), which leaves free slots to end every probe.
void ElementInfoTree::index_sources() {
  size_t size = 16;
  while (size < nodes.size() * 2) size *= 2;
  by_source.assign(size, 0);
  sources.resize(nodes.size());
  const size_t mask = size - 1;
  // Slots hold 32-bit indices: records past them are not indexed (a find
  // misses them, and the caller builds them on their own).
  const size_t indexed = std::min<size_t>(nodes.size(), UINT32_MAX);
  for (size_t n = 0; n < indexed; ++n) {
    // The address is copied into `sources` even when null, so that positions there match record
    // numbers and lookups need not touch the nodes.
    const void* source = sources[n] = nodes[n].source;
    if (!source) continue;
    size_t i = source_slot(source, mask);
    while (by_source[i] && sources[by_source[i] - 1] != source) i = (i + 1) & mask;
    if (!by_source[i]) by_source[i] = uint32_t(n + 1);  // the first record of a source stays
  }
}

// Adds record n to the index; the lower-numbered records are expected to be there already. The
// table grows before it would be more than half full: with 16 slots, n = 7 still fits (16 needed),
// while n = 8 needs 18 and doubles it to 32.
void ElementInfoTree::index_source(size_t n) {
  if (n >= UINT32_MAX) return;  // not indexed, as in index_sources
  if (sources.size() <= n) sources.resize(n + 1, nullptr);
  const void* source = sources[n] = nodes[n].source;
  if (!source) return;
  if (by_source.size() < 2 * (n + 1)) {
    size_t size = std::max<size_t>(16, by_source.size());
    while (size < 2 * (n + 1)) size *= 2;
    by_source.assign(size, 0);
    const size_t mask = size - 1;
    // Growing changes the mask and with it the home slot of each address, so the earlier records
    // are placed again. They are read from `sources` rather than from the nodes, which may have
    // been released. Record n itself goes in below.
    for (size_t m = 0; m < n; ++m) {
      const void* s = sources[m];
      if (!s) continue;
      size_t i = source_slot(s, mask);
      while (by_source[i] && sources[by_source[i] - 1] != s) i = (i + 1) & mask;
      if (!by_source[i]) by_source[i] = uint32_t(m + 1);
    }
  }
  const size_t mask = by_source.size() - 1;
  size_t i = source_slot(source, mask);
  while (by_source[i] && sources[by_source[i] - 1] != source) i = (i + 1) & mask;
  if (!by_source[i]) by_source[i] = uint32_t(n + 1);
}

// Gives up the contents of record i and the child positions kept for its node. The index entry
// stays, so find() still answers i for that node.
void ElementInfoTree::release(size_t i) {
  if (!child_positions.empty() && i < sources.size()) {
    // `last_positions` points into the entry erased below, so the shortcut has to be cleared with
    // it or the next child of this parent would read freed memory.
    if (sources[i] == last_parent) {
      last_parent = nullptr;
      last_positions = nullptr;
      last_parent_slot.reset();
    }
    child_positions.erase(sources[i]);
  }
  nodes.release(i);
}

// Probes from the home slot until the address or an empty slot turns up. The loop needs no bound
// because the table is kept at most half full.
std::optional<size_t> ElementInfoTree::find(const void* source) const {
  if (!source || by_source.empty()) return std::nullopt;
  const size_t mask = by_source.size() - 1;
  for (size_t i = source_slot(source, mask);; i = (i + 1) & mask) {
    if (!by_source[i]) return std::nullopt;
    if (sources[by_source[i] - 1] == source) return size_t(by_source[i] - 1);
  }
}

namespace detail {

// Fed once per attribute. The id, class, lang and dir fields take the first occurrence of their
// name, while the map receives each pair and keeps the last one when finish() runs. Id and classes
// are folded to lower case; lang and dir keep their spelling.
void AttributeSink::operator()(std::string_view name, std::string_view value) {
  std::string key = core::fold_ascii_lower(name);
  // True just once per flag: the assignment inside the condition marks the name as seen.
  auto first = [](bool& seen) { return !seen && (seen = true); };
  const std::string_view k = key;  // compared inline, length first
  if (k == "id" && first(id)) info.id = core::fold_ascii_lower(value);
  if (k == "class" && first(cls)) info.classes = split_class_attribute(value);
  if (k == "lang" && first(lang)) info.lang = std::string(value);
  if (k == "dir" && first(dir)) info.dir = std::string(value);
  // Moving `key` ends the use of the view `k`, so this has to stay the last step.
  info.attributes.append(std::move(key), std::string(value));
}

}  // namespace detail

namespace {

// Lets the shared tree builder read a plain spec through the same calls that DomAccess offers for
// DOM nodes.
struct SpecAccess {
  bool is_element(const ElementSpec&) const { return true; }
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

struct DomAccess {
  bool is_element(const DomNode& n) const { return n.is_element(); }
  std::string_view local_name(const DomNode& n) const { return n.local_name(); }
  // Counts namespaced attributes too, which for_each_attribute leaves out, so it is an upper bound
  // fit for reserving space and not an exact count.
  size_t attribute_count(const DomNode& n) const { return n.is_element() ? n.attributes().size() : 0; }
  template <class F>
  void for_each_attribute(const DomNode& n, F&& f) const {
    if (!n.is_element()) return;
    for (const auto& a : n.attributes())
      if (a.ns.empty()) f(a.name, a.value);
  }
  template <class F>
  void for_each_element_child(const DomNode& n, F&& f) const {
    for (const auto& c : n.child_nodes())
      if (c && c->is_element()) f(*c);
  }
  bool has_nonempty_text_child(const DomNode& n) const {
    for (const auto& c : n.child_nodes())
      if (c && c->is_text() && !c->text().empty()) return true;
    return false;
  }
};

// An element's place among its parent's element children.
struct SiblingPosition {
  uint64_t index = 1, count = 1, type_index = 1, type_count = 1;
};

// Positions count from 1, and types are compared without regard to ASCII case. For the last child
// of p, div, P this gives index 3 of 3 and type index 2 of 2. Without a parent, all four values
// stay 1.
SiblingPosition position_of(const DomNode& element) {
  SiblingPosition pos;
  DomNodeRef parent = element.parent();
  if (!parent) return pos;
  uint64_t index = 0, count = 0, type_index = 0, type_count = 0;
  const std::string& name = element.local_name();
  for (const auto& c : parent->child_nodes()) {
    if (!c || !c->is_element()) continue;
    ++count;
    const bool same_type = ascii_eq_ignore_case(c->local_name(), name);
    if (same_type) ++type_count;
    if (c.get() == &element) {
      index = count;
      type_index = type_count;
    }
  }
  // An element missing from its parent's child list leaves index at 0; the lower bound of 1 keeps
  // positions valid even then.
  pos.index = std::max<uint64_t>(index, 1);
  pos.count = std::max<uint64_t>(count, 1);
  pos.type_index = std::max<uint64_t>(type_index, 1);
  pos.type_count = std::max<uint64_t>(type_count, 1);
  return pos;
}

bool element_above(const DomNode& node) {
  for (DomNodeRef p = node.parent(); p; p = p->parent())
    if (p->is_element()) return true;
  return false;
}

// Only an html element with no element above it counts, so a nested html or a top-level element of
// another name is not a root.
bool is_root_element(const DomNode& element) {
  return element.is_element() && ascii_eq_ignore_case(element.local_name(), "html") && !element_above(element);
}

// Collects what a tree starting at `root` cannot see for itself: whether elements lie above, the
// inherited lang and dir, and the root's place among its siblings.
ElementInfoTreeOptions options_for(const DomNode& root, bool relational_facts) {
  ElementInfoTreeOptions options;
  options.relational_facts = relational_facts;
  options.element_above_root = element_above(root);
  if (DomNodeRef parent = root.parent()) {
    // Read from the parent, not from the root, so that these are purely the values coming from
    // above.
    options.inherited_lang = inherited_attribute(*parent, "lang");
    options.inherited_dir = inherited_attribute(*parent, "dir");
  }
  if (root.is_element()) {
    SiblingPosition pos = position_of(root);
    options.root_index = pos.index;
    options.root_sibling_count = pos.count;
    options.root_type_index = pos.type_index;
    options.root_type_count = pos.type_count;
  }
  return options;
}

}  // namespace

ElementInfoTree build_element_info_tree(const ElementSpec& root) { return build_element_info_tree(root, SpecAccess{}); }

// Takes index, sibling count and root flag from the caller but works out the type positions itself
// by scanning the parent's children, so each call costs time in proportion to the number of
// siblings.
ElementInfo ElementInfo::from_element(const DomNode& element, uint64_t index, uint64_t sibling_count, bool root,
                                      PrecedingSiblings preceding) {
  ElementInfo info;
  DomAccess access;
  const std::string& name = element.local_name();
  info.tag = ascii_lowercase(name);
  SiblingPosition pos = position_of(element);
  info.type_index = pos.type_index;
  info.type_count = pos.type_count;
  access.for_each_attribute(element, detail::AttributeSink{info});
  info.attributes.finish();
  // lang and dir come from the nearest element that has them, this one first.
  info.lang = inherited_attribute(element, "lang");
  // Like lang above, this replaces what the sink stored, so an element without its own value gets
  // the nearest ancestor's.
  info.dir = inherited_attribute(element, "dir");
  // Empty text nodes and nodes that are neither text nor element, such as comments, do not stop an
  // element from being empty.
  info.empty = true;
  for (const auto& c : element.child_nodes())
    if (c && (c->is_element() || (c->is_text() && !c->text().empty()))) {
      info.empty = false;
      break;
    }
  info.simple_name = name.find('-') == std::string::npos;
  info.index = std::max<uint64_t>(index, 1);
  info.sibling_count = std::max<uint64_t>(sibling_count, 1);
  info.root = root;
  info.preceding_siblings = std::move(preceding);
  return info;
}

ElementInfoTree build_element_info_tree(const DomNode& root, bool relational_facts) {
  ElementInfoTree tree = build_element_info_tree(root, DomAccess{}, options_for(root, relational_facts));
  if (relational_facts && root.is_element() && root.parent()) {
    // The root's own siblings lie outside the tree.
    ElementInfo outside = build_element_info(root, true);
    tree.nodes[0].element.preceding_siblings = std::move(outside.preceding_siblings);
    tree.nodes[0].element.following_siblings = std::move(outside.following_siblings);
  }
  return tree;
}

namespace {

// Computes the positions of all element children of one parent in two passes, instead of scanning
// the siblings once per child. For p, div, P the type totals are 2, 1, 2 and the type indexes 1,
// 1, 2.
std::unique_ptr<ElementChildPositions> child_positions_of(const DomNode& parent) {
  auto pos = std::make_unique<ElementChildPositions>();
  detail::TagNumbering numbers;
  std::vector<uint32_t> number_of;
  for (const auto& c : parent.child_nodes())
    if (c && c->is_element()) pos->kids.push_back(c.get());
  // The numbering views the lowered names: reserved, so they never move.
  std::vector<std::string> lowered;
  lowered.reserve(pos->kids.size());
  number_of.reserve(pos->kids.size());
  for (const void* k : pos->kids) {
    lowered.push_back(ascii_lowercase(static_cast<const DomNode*>(k)->local_name()));
    number_of.push_back(uint32_t(numbers.number_of(lowered.back())));
  }
  std::vector<uint32_t> totals(numbers.size(), 0), seen(numbers.size(), 0);
  for (const uint32_t n : number_of) ++totals[n];
  pos->type_index.reserve(pos->kids.size());
  pos->type_count.reserve(pos->kids.size());
  for (const uint32_t n : number_of) {
    pos->type_index.push_back(++seen[n]);
    pos->type_count.push_back(totals[n]);
  }
  // One consecutive range for all children: child k gets first_key + k, so no key has to be stored
  // per child.
  pos->first_key = reserve_names_keys(pos->kids.size());
  pos->above = parent.is_element() || element_above(parent);
  pos->lang = inherited_attribute(parent, "lang");
  pos->dir = inherited_attribute(parent, "dir");
  return pos;
}

// The child number of `element` among the parent's element children.
std::optional<size_t> child_number(ElementChildPositions& pos, const DomNode& element) {
  const void* node = &element;
  // Tries the child found last and the one after it, so a walk in document order costs constant
  // time per child and never builds the sorted table.
  for (size_t k = pos.cursor; k < pos.cursor + 2 && k < pos.kids.size(); ++k)
    if (pos.kids[k] == node) return pos.cursor = k;
  // The first out-of-order request sorts the children by address once; later ones use binary
  // search.
  if (pos.by_node.empty() && !pos.kids.empty()) {
    pos.by_node.reserve(pos.kids.size());
    for (size_t k = 0; k < pos.kids.size(); ++k) pos.by_node.emplace_back(pos.kids[k], uint32_t(k));
    std::sort(pos.by_node.begin(), pos.by_node.end());
  }
  // Pairing the address with 0, the smallest child number, makes the search land on the entry for
  // this node if there is one.
  const auto it = std::lower_bound(pos.by_node.begin(), pos.by_node.end(), std::pair<const void*, uint32_t>(node, 0));
  if (it == pos.by_node.end() || it->first != node) return std::nullopt;
  return pos.cursor = it->second;
}

}  // namespace

namespace {

// Fills `info` (a default record) with the record lazy_element_record
// makes for `element`, and gives the slot of its parent's record (SIZE_MAX
// for none); false where that one is absent.
bool make_lazy_record(ElementInfoTree& tree, const DomNode& element, ElementInfo& info, size_t& parent_slot) {
  if (!element.is_element()) return false;
  const DomNodeRef parent = element.parent();
  info.tag = ascii_lowercase(element.local_name());
  bool above = false;
  parent_slot = SIZE_MAX;
  if (parent) {
    // Consecutive children of one parent skip the map lookup. The child list is read when the
    // parent's entry is first made, so later changes to it go unseen while that entry exists.
    if (tree.last_parent != parent.get()) {
      std::unique_ptr<ElementChildPositions>& slot = tree.child_positions[parent.get()];
      if (!slot) slot = child_positions_of(*parent);
      tree.last_parent = parent.get();
      tree.last_positions = slot.get();
      // The remembered slot belonged to the previous parent.
      tree.last_parent_slot.reset();
    }
    ElementChildPositions& pos = *tree.last_positions;
    const std::optional<size_t> k = child_number(pos, element);
    if (!k) return false;  // a parent link without the matching child entry
    info.index = uint32_t(*k + 1);
    info.sibling_count = uint32_t(pos.kids.size());
    info.type_index = pos.type_index[*k];
    info.type_count = pos.type_count[*k];
    info.names_key = pos.first_key + *k;
    // The inherited values go in first and the attribute sink below overwrites them with the
    // element's own, so the order matters.
    info.lang = pos.lang;
    info.dir = pos.dir;
    above = pos.above;
    // A parent's record, once made, keeps its slot.
    if (!tree.last_parent_slot) tree.last_parent_slot = tree.find(parent.get());
    if (tree.last_parent_slot) parent_slot = *tree.last_parent_slot;
  } else {
    // With no parent there is no shared key range, so the element reserves a key of its own; its
    // positions keep the record's defaults.
    info.names_key = reserve_names_keys(1);
  }
  info.root = !above && info.tag == "html";
  info.simple_name = element.local_name().find('-') == std::string::npos;
  DomAccess access;
  info.attributes.reserve(access.attribute_count(element));
  access.for_each_attribute(element, detail::AttributeSink{info});
  info.attributes.finish();
  info.empty = true;
  for (const auto& c : element.child_nodes())
    if (c && (c->is_element() || (c->is_text() && !c->text().empty()))) {
      info.empty = false;
      break;
    }
  // Comes after the tag, id, classes and attributes are in place, because it is computed from the
  // record as it stands.
  info.name_bloom = own_name_bloom(info);
  // With all bits set the filter can rule out no name, so a test against it never wrongly
  // concludes that a preceding sibling lacks one.
  info.preceding_bloom = ~uint64_t(0);  // the siblings are not read
  return true;
}

}  // namespace

// Returns the existing record's slot or appends a new one. The parent slot is fixed at this
// moment: if the parent has no record yet it stays SIZE_MAX, so make records from the outside in
// when the ancestor chain is needed.
std::optional<size_t> lazy_element_record(ElementInfoTree& tree, const DomNode& element) {
  if (const std::optional<size_t> at = tree.find(&element)) return at;
  if (tree.nodes.size() >= UINT32_MAX) return std::nullopt;
  size_t parent_slot = SIZE_MAX;
  ElementInfo info;
  if (!make_lazy_record(tree, element, info, parent_slot)) return std::nullopt;
  const size_t n = tree.nodes.size();
  tree.nodes.emplace_back(ElementInfoTree::Node{std::move(info), parent_slot, &element, true});
  // Has to follow the append, since it reads the new node's source; without it the next request
  // would build a second record for the same element.
  tree.index_source(n);
  return n;
}

// Builds the same record without adding it to the tree, though the per-parent positions are still
// cached there. On failure `out` is emptied, so a half-filled record never reaches the caller.
bool unkept_element_record(ElementInfoTree& tree, const DomNode& element, std::optional<ElementInfo>& out) {
  size_t parent_slot = SIZE_MAX;
  if (make_lazy_record(tree, element, out.emplace(), parent_slot)) return true;
  out.reset();
  return false;
}

ElementInfo build_element_info(const DomNode& element, bool relational_facts) {
  if (!relational_facts) {
    SiblingPosition pos = position_of(element);
    return ElementInfo::from_element(element, pos.index, pos.count, is_root_element(element), {});
  }
  // With relational facts the siblings and children come with their whole
  // subtrees: build the records of the parent's subtree (or of the element's
  // own subtree when it has no parent) and take the element's record.
  DomNodeRef parent = element.parent();
  // Starting at the parent brings the siblings into the tree; a parentless element has none and
  // can serve as the top itself.
  const DomNode& top = parent ? *parent : element;
  ElementInfoTreeOptions options = options_for(top, true);
  ElementInfoTree tree = build_element_info_tree(top, DomAccess{}, options);
  auto at = tree.find(&element);
  if (!at) {  // a parent link without the matching child entry
    SiblingPosition pos = position_of(element);
    return ElementInfo::from_element(element, pos.index, pos.count, is_root_element(element), {});
  }
  return std::move(tree.nodes[*at].element);
}

// Starts at the element itself, so its descendants are covered but its siblings are not gathered;
// its position and inherited values still come from options_for. The root is always node 0.
ElementInfo build_element_info_deep(const DomNode& element) {
  ElementInfoTree tree = build_element_info_tree(element, DomAccess{}, options_for(element, true));
  return std::move(tree.nodes[0].element);
}

// Looks at the node first and then at each element above it, and the nearest hit wins. A node that
// is not an element simply starts the search at its ancestors.
std::optional<std::string> inherited_attribute(const DomNode& node, std::string_view name) {
  if (node.is_element())
    if (auto v = markup::get_attribute(node.attributes(), name)) return std::string(*v);
  for (DomNodeRef p = node.parent(); p; p = p->parent())
    if (p->is_element())
      if (auto v = markup::get_attribute(p->attributes(), name)) return std::string(*v);
  return std::nullopt;
}

// Looks at this element alone, with no inheritance. The first name that matches without regard to
// ASCII case wins, and namespaces are not considered.
std::optional<std::string> svg_filter_attribute_value(const DomNode& node, std::string_view name) {
  if (!node.is_element()) return std::nullopt;
  for (const auto& a : node.attributes())
    if (ascii_eq_ignore_case(a.name, name)) return a.value;
  return std::nullopt;
}

// Reads from `pos` and leaves it after the piece it used, so repeated calls walk the text. In
// "a=1;b;c= x=y" the first call gives a and 1 with pos 4; the second skips "b", which has no
// equals sign, and gives c and "x=y", as only the first equals sign splits. Pieces with an empty
// key are skipped too, but an empty value is allowed.
std::optional<AttributePair> next_attribute_pair(std::string_view text, size_t& pos) {
  while (pos < text.size()) {
    size_t end = text.find(';', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = trim_unicode_whitespace(text.substr(pos, end - pos));
    pos = end < text.size() ? end + 1 : end;
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim_unicode_whitespace(piece.substr(0, eq));
    if (key.empty()) continue;
    return AttributePair{std::string(key), std::string(trim_unicode_whitespace(piece.substr(eq + 1)))};
  }
  return std::nullopt;
}

// Keeps the pairs in text order, including repeated keys; choosing between duplicates is left to
// the caller.
std::vector<AttributePair> parse_attribute_pairs(std::string_view text) {
  std::vector<AttributePair> pairs;
  size_t pos = 0;
  while (auto pair = next_attribute_pair(text, pos)) pairs.push_back(std::move(*pair));
  return pairs;
}

// Writes tag, id, at most three classes and the type position: a second div with id main and
// classes a, b, c, d gives "div#main.a.b.c:nth-of-type(2)".
std::string element_selector_text(const ElementInfo& info) {
  // Sized first: one allocation for the text.
  char digits[24];
  // A 64-bit number has at most 20 digits, so the buffer always suffices and the error code need
  // not be checked.
  const char* end = std::to_chars(std::begin(digits), std::end(digits), info.type_index).ptr;
  const std::string_view number(digits, size_t(end - digits));
  constexpr std::string_view kNth = ":nth-of-type(";
  const size_t shown = std::min<size_t>(info.classes.size(), 3);
  // The extra 1 is the closing parenthesis. In the example above this is 3 + 13 + 1 + 1 = 18; the
  // id adds 5 and the classes 6, making 29.
  size_t size = info.tag.size() + kNth.size() + number.size() + 1;
  if (info.id) size += 1 + info.id->size();
  for (size_t i = 0; i < shown; ++i) size += 1 + info.classes[i].size();
  std::string out;
  out.reserve(size);
  out.append(info.tag);
  if (info.id) out.append(1, '#').append(*info.id);
  for (size_t i = 0; i < shown; ++i) out.append(1, '.').append(info.classes[i]);
  out.append(kNth).append(number).append(1, ')');
  return out;
}

}  // namespace miraloten::css
