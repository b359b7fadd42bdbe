// ElementInfo: the facts about one element that selector matching reads,
// prepared by the compile before the element's style is computed. Matching
// never walks the DOM.
//
// Sibling and child records are shared by reference: the tree builder puts
// one record per element of the tree into one shared block (the records of
// one parent's children side by side), and a record's preceding siblings,
// following siblings and children are views into that block. A tree of n
// elements therefore costs one block of n records, never a copy of a
// sibling chain per child. Records outside the block own it; records in it
// point into it without owning it (so that it frees in one go), and a copy
// taken of one of them owns the block again.
//
// Building from the DOM: build_element_info_tree(root, relational_facts) is
// the main path. It builds the records of a whole subtree in time and memory
// linear in its size, however wide its sibling lists. build_element_info
// builds one element's record on its own; it walks the parent's child list
// (and, with relational facts, the parent's whole subtree) on every call, so
// calling it for each child of a parent with n children costs O(n^2): use
// the tree builder for whole documents. A walk that needs no relational
// facts fills a tree as it reaches the elements instead (lazy_element_record),
// each record at the cost of the tree builder's.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/pt.h"
#include "css/syntax/text.h"

namespace miraloten::markup {
class DomNode;
}

namespace miraloten::css {

struct ElementInfo;
struct ElementInfoBlock;
using ElementInfoRef = std::shared_ptr<const ElementInfo>;

// A view of `count` records side by side in a block from `first` on. A
// record outside the block holds the block (`owner`); a record inside it
// only names it (`home`), and a copy of such a view owns the block.
struct ElementInfoRun {
  std::shared_ptr<const ElementInfoBlock> owner;
  const ElementInfoBlock* home = nullptr;
  const ElementInfo* first = nullptr;
  size_t count = 0;

  ElementInfoRun() = default;
  ElementInfoRun(std::shared_ptr<const ElementInfoBlock> o, const ElementInfoBlock* h, const ElementInfo* f,
                 size_t n)
      : owner(std::move(o)), home(h), first(f), count(n) {}
  ElementInfoRun(const ElementInfoRun& o);
  ElementInfoRun(ElementInfoRun&&) = default;
  ElementInfoRun& operator=(const ElementInfoRun& o);
  ElementInfoRun& operator=(ElementInfoRun&&) = default;

  size_t size() const { return count; }
  bool empty() const { return count == 0; }
  const ElementInfo& operator[](size_t i) const;
};

// The preceding element siblings, walked nearest first. In a block the
// nearest sibling is a plain pointer (an empty owner) and `home` names the
// block; a copy owns the block again.
struct PrecedingSiblings {
  ElementInfoRef nearest;  // the immediately preceding sibling, or none
  const ElementInfoBlock* home = nullptr;

  PrecedingSiblings() = default;
  PrecedingSiblings(const PrecedingSiblings& o);
  PrecedingSiblings(PrecedingSiblings&&) = default;
  PrecedingSiblings& operator=(const PrecedingSiblings& o);
  PrecedingSiblings& operator=(PrecedingSiblings&&) = default;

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

// An element's attributes, lowered name to value: one sorted array (one
// allocation to build, copy and free; binary search), iterated in name
// order. Many names at once: append them, then finish().
class AttributeMap {
 public:
  using value_type = std::pair<std::string, std::string>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  AttributeMap() = default;
  AttributeMap(std::initializer_list<value_type> items) {
    for (const value_type& i : items) insert_or_assign(i.first, i.second);
  }
  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }

  const_iterator find(std::string_view name) const {
    auto it = lower(name);
    return it != items_.end() && it->first == name ? it : items_.end();
  }
  iterator find(std::string_view name) {
    auto it = items_.begin() + (lower(name) - items_.cbegin());
    return it != items_.end() && it->first == name ? it : items_.end();
  }
  size_t count(std::string_view name) const { return find(name) != end() ? 1 : 0; }
  bool contains(std::string_view name) const { return find(name) != end(); }
  // Throws std::out_of_range for a missing name, as the standard maps do.
  const std::string& at(std::string_view name) const;
  std::string& operator[](std::string_view name) { return emplace(std::string(name), std::string()).first->second; }
  // Adds the pair unless the name is there already.
  std::pair<iterator, bool> emplace(std::string name, std::string value);
  std::pair<iterator, bool> insert_or_assign(std::string name, std::string value);

  // Appends without ordering; finish() then sorts, a later pair of a name
  // replacing an earlier one.
  void append(std::string name, std::string value) { items_.emplace_back(std::move(name), std::move(value)); }
  void reserve(size_t n) { items_.reserve(n); }
  void finish();

  bool operator==(const AttributeMap&) const = default;

  // The first pair whose name is not below `name`.
  const_iterator lower_bound(std::string_view name) const { return lower(name); }

 private:
  const_iterator lower(std::string_view name) const {
    return std::lower_bound(items_.begin(), items_.end(), name,
                            [](const value_type& a, std::string_view n) { return std::string_view(a.first) < n; });
  }
  std::vector<value_type> items_;
};

// An inherited attribute value (lang, dir), shared by reference between a
// parent's record and the records that inherit it: one string per value
// written, not one per element. Reads like std::optional<std::string>.
class InheritedText {
 public:
  InheritedText() = default;
  InheritedText(std::nullopt_t) {}
  InheritedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  InheritedText(const char* text) : InheritedText(std::string(text)) {}
  InheritedText(const std::optional<std::string>& text) {
    if (text) text_ = std::make_shared<const std::string>(*text);
  }

  bool has_value() const { return text_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const std::string& operator*() const { return *text_; }
  const std::string* operator->() const { return text_.get(); }
  std::string value_or(std::string_view fallback) const { return text_ ? *text_ : std::string(fallback); }
  std::optional<std::string> to_optional() const {
    return text_ ? std::optional<std::string>(*text_) : std::nullopt;
  }

  friend bool operator==(const InheritedText& a, const InheritedText& b) {
    return a.text_ == b.text_ || (a.text_ && b.text_ && *a.text_ == *b.text_);
  }
  friend bool operator==(const InheritedText& a, std::string_view b) { return a.text_ && *a.text_ == b; }
  friend bool operator==(const InheritedText& a, const char* b) { return a == std::string_view(b); }
  friend bool operator==(const InheritedText& a, std::nullopt_t) { return !a.text_; }

 private:
  std::shared_ptr<const std::string> text_;
};

// The facts a container query reads from a query container: the computed
// container names and type (0 normal, 1 inline-size, 2 size) and the
// computed sizes that are known without layout.
struct QueryContainerFacts {
  std::vector<std::string> container_names;
  uint8_t container_type = 0;
  std::optional<Pt> width;
  std::optional<Pt> height;
  std::optional<Pt> inline_size;
  std::optional<Pt> block_size;
};

struct ElementInfo {
  std::string tag;                        // local name, ASCII-lowered
  std::optional<std::string> id;          // ASCII-lowered
  std::vector<std::string> classes;       // ASCII-lowered, in attribute order
  AttributeMap attributes;                // lowered name -> value as written
  InheritedText lang;                     // inherited, as written
  InheritedText dir;                      // inherited, as written
  uint32_t index = 1;                     // 1-based among the parent's element children
  uint32_t sibling_count = 1;
  uint32_t type_index = 1;                // the same among children with this tag
  uint32_t type_count = 1;
  bool root = false;
  bool empty = true;                      // no element child, no non-empty text
  bool simple_name = true;                // local name without "-"
  PrecedingSiblings preceding_siblings;
  // Name blooms (name_bloom_bits): the element's own tag, id, classes and
  // attribute names, and those of all its preceding siblings together. All
  // bits set means unknown (records not made by build_element_info_tree),
  // so a test against them never rules anything out.
  uint64_t name_bloom = ~uint64_t(0);
  uint64_t preceding_bloom = ~uint64_t(0);
  // Stands for the record's names (tag, id, classes, attribute names):
  // records with the same key, 0 aside, have the same names. The tree
  // builder gives each record it makes a key no other record has (copies
  // share it); 0 means unknown. Whoever changes the names of a record that
  // has a key sets it to 0 (and name_bloom to all bits): a stale key, unlike
  // a stale bloom, gives wrong matches.
  uint64_t names_key = 0;
  ElementInfoRun following_siblings;      // nearest first
  ElementInfoRun children;                // document order

  // Query-container facts, filled once the element's style is computed
  // and only for an element that names a container or has a container
  // type: most elements are no container, and their records stay small.
  std::shared_ptr<const QueryContainerFacts> container;

  // The query-container facts, the defaults (no container) when unset.
  const QueryContainerFacts& container_facts() const {
    static const QueryContainerFacts none;
    return container ? *container : none;
  }

  // The basic facts of a DOM element: its own name, attributes, type
  // position among its parent's element children and empty flag, the
  // inherited lang and dir, and the position, root flag and preceding
  // siblings the caller passes. The following-sibling and children lists
  // stay empty. Positions passed as 0 are raised to 1.
  static ElementInfo from_element(const markup::DomNode& element, uint64_t index, uint64_t sibling_count,
                                  bool root, PrecedingSiblings preceding);

  ElementInfo() = default;
  ElementInfo(const ElementInfo&) = default;
  ElementInfo(ElementInfo&&) = default;
  ElementInfo& operator=(const ElementInfo&) = default;
  ElementInfo& operator=(ElementInfo&&) = default;
  // Releases long sibling and child chains iteratively, so that dropping the
  // records of a huge or deep tree cannot exhaust the stack.
  ~ElementInfo();
};

// The shared records of one built tree: the children of each parent side by
// side, in chunks of a few dozen records (small enough for the allocator to
// reuse freed ones, where one block per tree would be fresh memory each
// time); a chunk never grows past the room it was made with, so records
// never move.
struct ElementInfoBlock : std::enable_shared_from_this<ElementInfoBlock> {
  static constexpr size_t kChunkRecords = 48;
  std::vector<std::vector<ElementInfo>> chunks;

  // A chunk with room for `n` more records side by side.
  std::vector<ElementInfo>& room_for(size_t n) {
    if (chunks.empty() || chunks.back().capacity() - chunks.back().size() < n)
      chunks.emplace_back().reserve(std::max(n, kChunkRecords));
    return chunks.back();
  }
};

inline const ElementInfo& ElementInfoRun::operator[](size_t i) const { return first[i]; }

// The bloom bit of one name: kind 0 tag, 1 id, 2 class, 3 attribute.
inline uint64_t name_bloom_bit(uint8_t kind, std::string_view name) {
  uint64_t h = 0x9e3779b97f4a7c15ull * (kind + 1u);
  for (unsigned char ch : name) h = (h ^ ch) * 0x100000001b3ull;
  return uint64_t(1) << ((h ^ (h >> 29) ^ (h >> 47)) & 63);
}

// The bloom of a record's own names, from its fields.
inline uint64_t own_name_bloom(const ElementInfo& e);

// The first of `count` names keys no record has had so far (see
// ElementInfo::names_key); thread-safe.
uint64_t reserve_names_keys(size_t count);

inline PrecedingSiblings::iterator& PrecedingSiblings::iterator::operator++() {
  p_ = p_->preceding_siblings.nearest.get();
  return *this;
}

inline uint64_t own_name_bloom(const ElementInfo& e) {
  uint64_t bloom = name_bloom_bit(0, e.tag);
  if (e.id) bloom |= name_bloom_bit(1, *e.id);
  for (const std::string& c : e.classes) bloom |= name_bloom_bit(2, c);
  for (const auto& attribute : e.attributes) bloom |= name_bloom_bit(3, attribute.first);
  return bloom;
}

// One record of a built tree (ElementInfoTree::Node).
struct ElementInfoTreeNode {
  ElementInfo element;
  size_t parent = SIZE_MAX;      // index into the tree's nodes
  const void* source = nullptr;  // the node the record was built from
  bool is_element = true;
};

// The records of a tree in chunks of 64, which never move once made, so
// that a walk done with some records can let them go (`release`) while it
// still reads the others: a chunk is freed once its last record is
// released. A released record must not be read again (`live` tells).
class ElementInfoNodes {
 public:
  using Node = ElementInfoTreeNode;
  static constexpr size_t kChunkShift = 6;
  static constexpr size_t kChunkNodes = size_t(1) << kChunkShift;

  ElementInfoNodes() = default;
  ElementInfoNodes(ElementInfoNodes&&) noexcept = default;
  ElementInfoNodes& operator=(ElementInfoNodes&&) noexcept = default;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void reserve(size_t n) { chunks_.reserve((n + kChunkNodes - 1) >> kChunkShift); }
  Node& operator[](size_t i) { return chunks_[i >> kChunkShift]->at(i & (kChunkNodes - 1)); }
  const Node& operator[](size_t i) const { return chunks_[i >> kChunkShift]->at(i & (kChunkNodes - 1)); }
  Node& push_back(Node node) { return emplace_back(std::move(node)); }
  Node& emplace_back(Node&& node);
  // Whether record i is there to read (made and not released).
  bool live(size_t i) const {
    const Chunk* c = i < size_ ? chunks_[i >> kChunkShift].get() : nullptr;
    return c && (c->live >> (i & (kChunkNodes - 1)) & 1);
  }
  // Destroys record i (once), freeing its chunk with the chunk's last one.
  void release(size_t i);

 private:
  struct Chunk {
    uint64_t live = 0;  // a bit per record made and not released
    alignas(Node) unsigned char bytes[kChunkNodes * sizeof(Node)];
    Node& at(size_t k) { return *std::launder(reinterpret_cast<Node*>(bytes) + k); }
    const Node& at(size_t k) const { return *std::launder(reinterpret_cast<const Node*>(bytes) + k); }
    Chunk() = default;
    Chunk(const Chunk&) = delete;
    Chunk& operator=(const Chunk&) = delete;
    ~Chunk() {
      for (size_t k = 0; k < kChunkNodes; ++k)
        if (live >> k & 1) at(k).~Node();
    }
  };
  std::vector<std::unique_ptr<Chunk>> chunks_;
  std::unique_ptr<Chunk> spare_;  // an emptied chunk, for the next one made
  size_t size_ = 0;
};

inline ElementInfoNodes::Node& ElementInfoNodes::emplace_back(Node&& node) {
  const size_t k = size_ & (kChunkNodes - 1);
  if (k == 0) {
    // A chunk whose records were all released while it still filled serves
    // again, as does one freed before: a walk that makes and releases its
    // records as it goes reuses a few chunks instead of cutting the heap.
    std::unique_ptr<Chunk> fresh;
    if (!chunks_.empty() && chunks_.back() && !chunks_.back()->live) fresh = std::move(chunks_.back());
    else if (spare_) fresh = std::move(spare_);
    else fresh = std::make_unique<Chunk>();
    chunks_.push_back(std::move(fresh));
  }
  Chunk& c = *chunks_.back();
  Node* made = new (c.bytes + k * sizeof(Node)) Node(std::move(node));
  c.live |= uint64_t(1) << k;
  ++size_;
  return *made;
}

inline void ElementInfoNodes::release(size_t i) {
  if (!live(i)) return;
  std::unique_ptr<Chunk>& c = chunks_[i >> kChunkShift];
  const size_t k = i & (kChunkNodes - 1);
  c->at(k).~Node();
  c->live &= ~(uint64_t(1) << k);
  // A chunk still filling (the last one) stays for the records to come;
  // one emptied before is kept for the next chunk.
  if (!c->live && (i >> kChunkShift) + 1 < chunks_.size()) {
    if (!spare_) spare_ = std::move(c);
    else c.reset();
  }
}

// The positions of one parent's element children, for records built one
// by one (lazy_element_record): made in one pass over the children, so that
// each record costs no walk over its siblings.
struct ElementChildPositions {
  std::vector<const void*> kids;                   // the element children in order
  std::vector<uint32_t> type_index, type_count;    // by child
  std::vector<std::pair<const void*, uint32_t>> by_node;  // sorted, made on a first lookup out of order
  size_t cursor = 0;                               // the child found last
  uint64_t first_key = 0;                          // names keys: first_key + child number
  bool above = false;                              // an element among the parent and its ancestors
  InheritedText lang, dir;                         // inherited from the parent
};

// The records built for one tree, parents before their children (breadth
// first). `element` is the record to match the element itself against; the
// ancestor chain of a node is the `element` records of its element
// ancestors, outermost first. A tree built from a document node holds a
// placeholder record for it (`is_element` false) that no chain includes.
struct ElementInfoTree {
  using Node = ElementInfoTreeNode;
  ElementInfoNodes nodes;
  // source -> index into nodes: open addressing over a power-of-two array
  // at most half full, each slot the index + 1 of a node (0 empty), whose
  // source `sources` keeps apart from the records (a walk may release those).
  std::vector<uint32_t> by_source;
  std::vector<const void*> sources;

  // A tree filled as its records are asked for (lazy_element_record), in
  // the order they are asked for, without relational facts; the positions
  // of a parent's children are kept until the parent's record is released.
  bool lazy = false;
  std::unordered_map<const void*, std::unique_ptr<ElementChildPositions>> child_positions;  // by parent
  // The parent of the record made last, its positions and its record's
  // slot: siblings are mostly asked for one after the other.
  const void* last_parent = nullptr;
  ElementChildPositions* last_positions = nullptr;
  std::optional<size_t> last_parent_slot;

  // Fills by_source from the nodes.
  void index_sources();
  // Adds record n (the last one made) to by_source, which grows as needed.
  void index_source(size_t n);
  // Releases record i and the positions kept for its children.
  void release(size_t i);

  // The ancestor chain of node i, outermost first (none of them released).
  std::vector<ElementInfo> ancestors(size_t i) const;
  // Index of the record built from `source`, if any.
  std::optional<size_t> find(const void* source) const;
};

// Facts about the root of a tree that lie outside it. The defaults fit a
// document element: position 1 of 1, nothing above it.
struct ElementInfoTreeOptions {
  bool relational_facts = true;  // fill preceding, following and children lists
  uint64_t root_index = 1, root_sibling_count = 1, root_type_index = 1, root_type_count = 1;
  bool element_above_root = false;            // an element among the root's ancestors
  std::optional<std::string> inherited_lang;  // lang and dir from above the root
  std::optional<std::string> inherited_dir;
};

// Read access to a tree, for build_element_info_tree:
//   bool is_element(const N&);
//   std::string_view local_name(const N&);
//   void for_each_attribute(const N&, F(std::string_view name, std::string_view value));  // no namespace only, map order
//   size_t attribute_count(const N&);  // optional: at least as many as for_each_attribute visits
//   void for_each_element_child(const N&, F(const N&));                                   // document order
//   bool has_nonempty_text_child(const N&);
//
// Builds the record of every element of the tree below and including `root`
// in time and memory linear in the tree's size. The root flag is set on an
// element named "html" with no element above it. Iterative: tree depth costs
// no stack.
template <class N, class Access>
ElementInfoTree build_element_info_tree(const N& root, const Access& access, const ElementInfoTreeOptions& options = {});

// A plain description of an element subtree, for building records without a
// DOM (tests, benchmarks, tools).
struct ElementSpec {
  std::string tag;
  std::vector<std::pair<std::string, std::string>> attributes;  // in order, names as written
  std::vector<ElementSpec> children;                            // element children
  bool has_text = false;                                        // a text child with non-empty text
};

ElementInfoTree build_element_info_tree(const ElementSpec& root);

// The records of the DOM subtree at `root` (a document or an element); an
// element root gets its position, root flag, inherited lang and dir and,
// with relational facts, its siblings from the live DOM around it.
ElementInfoTree build_element_info_tree(const markup::DomNode& root, bool relational_facts);

// The slot of `element`'s record in a lazily filled tree (ElementInfoTree::
// lazy), made when the tree has none: the same facts as the eager tree
// builder's without relational facts (a names key of its own; the preceding
// siblings' bloom unknown). A record once made is never made again: a
// released one's slot is returned as it is. Absent for a non-element, an
// element its parent does not list, or past 2^32 records.
std::optional<size_t> lazy_element_record(ElementInfoTree& tree, const markup::DomNode& element);
// The record lazy_element_record makes for `element` when the tree has none,
// made into `out` without keeping it (false, `out` empty, where that one is
// absent): a look ahead that would otherwise keep a record for every row of
// a long table until the row's turn. Only the positions of the parent's
// children stay, as they would with a kept record.
bool unkept_element_record(ElementInfoTree& tree, const markup::DomNode& element, std::optional<ElementInfo>& out);

// The record of one element: position among its parent's element children
// (1 of 1 without a parent), the root flag, and with relational facts the
// preceding siblings, following siblings and children with their subtrees.
// Costs a walk over the parent's children, with relational facts over the
// parent's whole subtree: quadratic when called for every child of a wide
// list (see the top of this header).
ElementInfo build_element_info(const markup::DomNode& element, bool relational_facts);

// The record of an element without sibling lists whose children list holds
// the records of all its element descendants.
ElementInfo build_element_info_deep(const markup::DomNode& element);

// The value of `name` on the node or its nearest element ancestor that has
// it (no namespace, name ASCII case-insensitive); an empty value ends the
// search too. Non-elements on the chain are passed over.
std::optional<std::string> inherited_attribute(const markup::DomNode& node, std::string_view name);

// The value of the first attribute, in map order and in any namespace,
// whose local name equals `name` ASCII case-insensitively; absent on
// non-elements.
std::optional<std::string> svg_filter_attribute_value(const markup::DomNode& node, std::string_view name);

// "key = value; key2=value2;" pairs, each side trimmed of Unicode white
// space. Pieces without "=" or with an empty key are skipped; keys may repeat.
struct AttributePair {
  std::string key;
  std::string value;
  bool operator==(const AttributePair&) const = default;
};
std::vector<AttributePair> parse_attribute_pairs(std::string_view text);
// One step of parse_attribute_pairs: the next pair from `pos` on, moving
// `pos` past it; absent at the end of the text.
std::optional<AttributePair> next_attribute_pair(std::string_view text, size_t& pos);

// tag[#id][.c1[.c2[.c3]]]:nth-of-type(k), from the record's lowered names.
std::string element_selector_text(const ElementInfo& info);

// Splits a class attribute at Unicode white space, lowering each piece.
std::vector<std::string> split_class_attribute(std::string_view value);

namespace detail {

// Collects an element's attributes into its record: every name lowered into
// the map (a later name that lowers alike replaces the value, once the map
// is finished); id, class, lang and dir from the first attribute of that
// name.
struct AttributeSink {
  ElementInfo& info;
  bool id = false, cls = false, lang = false, dir = false;
  void operator()(std::string_view name, std::string_view value);
};

template <class M>
void clear_if_used(M& map) {
  if (!map.empty()) map.clear();  // clear() costs the bucket count even when empty
}

// Numbers the distinct tag names of one parent's children 0, 1, 2, ... in
// order of appearance: a short list while the names are few (the common
// case), a hash map past that. The names must outlive the numbering's use.
class TagNumbering {
 public:
  void clear() {
    small_.clear();
    clear_if_used(large_);
    count_ = 0;
  }
  size_t size() const { return count_; }
  size_t number_of(std::string_view tag) {
    if (large_.empty()) {
      for (const auto& [name, n] : small_)
        if (name == tag) return n;
      if (small_.size() < 16) {
        small_.emplace_back(tag, count_);
        return count_++;
      }
      for (const auto& [name, n] : small_) large_.emplace(name, n);
      small_.clear();
    }
    const auto [it, added] = large_.emplace(tag, count_);
    if (added) ++count_;
    return it->second;
  }

 private:
  std::vector<std::pair<std::string_view, size_t>> small_;
  std::unordered_map<std::string_view, size_t> large_;
  size_t count_ = 0;
};

}  // namespace detail

template <class N, class Access>
ElementInfoTree build_element_info_tree(const N& root, const Access& access, const ElementInfoTreeOptions& options) {
  // Pass 1 (parents first): basic facts, positions and inherited attributes.
  struct Item {
    const N* node;
    size_t parent;
    bool element_above;  // an element among this node's ancestors
    size_t first_child = 0, child_count = 0;  // children sit side by side
  };
  // Counted first, so that the records never move while the lists grow.
  size_t total = 0;
  {
    std::vector<const N*> stack{&root};
    while (!stack.empty()) {
      const N* node = stack.back();
      stack.pop_back();
      ++total;
      access.for_each_element_child(*node, [&](const N& child) { stack.push_back(&child); });
    }
  }
  std::vector<Item> items;
  items.reserve(total);
  items.push_back({&root, SIZE_MAX, options.element_above_root});
  ElementInfoTree tree;
  tree.nodes.reserve(total);
  {
    ElementInfo info;
    const bool element = access.is_element(root);
    info.tag = ascii_lowercase(access.local_name(root));
    info.root = element && !options.element_above_root && info.tag == "html";
    info.index = std::max<uint64_t>(options.root_index, 1);
    info.sibling_count = std::max<uint64_t>(options.root_sibling_count, 1);
    info.type_index = std::max<uint64_t>(options.root_type_index, 1);
    info.type_count = std::max<uint64_t>(options.root_type_count, 1);
    info.lang = options.inherited_lang;
    info.dir = options.inherited_dir;
    tree.nodes.push_back({std::move(info), SIZE_MAX, &root, element});
  }
  detail::TagNumbering tag_numbers;
  std::vector<const N*> kid_nodes;
  std::vector<std::string> kid_tags;
  std::vector<size_t> kid_tag_numbers;
  std::vector<uint64_t> type_totals, type_seen;  // by tag number
  for (size_t n = 0; n < items.size(); ++n) {
    const N& node = *items[n].node;
    {
      ElementInfo& info = tree.nodes[n].element;
      std::string_view name = access.local_name(node);
      info.simple_name = name.find('-') == std::string_view::npos;
      if constexpr (requires { access.attribute_count(node); }) info.attributes.reserve(access.attribute_count(node));
      access.for_each_attribute(node, detail::AttributeSink{info});
      info.attributes.finish();
      info.empty = !access.has_nonempty_text_child(node);
    }
    kid_nodes.clear();
    kid_tags.clear();
    kid_tag_numbers.clear();
    tag_numbers.clear();
    access.for_each_element_child(node, [&](const N& child) {
      kid_nodes.push_back(&child);
      kid_tags.emplace_back(ascii_lowercase(access.local_name(child)));
    });
    // One lookup per child (the list no longer grows): its tag's number,
    // then the counts by number.
    for (const std::string& tag : kid_tags) kid_tag_numbers.push_back(tag_numbers.number_of(tag));
    type_totals.assign(tag_numbers.size(), 0);
    type_seen.assign(tag_numbers.size(), 0);
    for (const size_t number : kid_tag_numbers) ++type_totals[number];
    if (!kid_nodes.empty()) tree.nodes[n].element.empty = false;
    const bool above = items[n].element_above || tree.nodes[n].is_element;
    items[n].first_child = items.size();
    items[n].child_count = kid_nodes.size();
    for (size_t k = 0; k < kid_nodes.size(); ++k) {
      // Built in place: the nodes were reserved, so `tree.nodes[n]` stays put.
      ElementInfo& info = tree.nodes.emplace_back(ElementInfoTree::Node{{}, n, kid_nodes[k], true}).element;
      info.tag = std::move(kid_tags[k]);  // the numbering reads the names no more
      info.index = k + 1;
      info.sibling_count = kid_nodes.size();
      info.type_index = ++type_seen[kid_tag_numbers[k]];
      info.type_count = type_totals[kid_tag_numbers[k]];
      info.root = !above && info.tag == "html";
      info.lang = tree.nodes[n].element.lang;  // inherited; the child's own attribute replaces it
      info.dir = tree.nodes[n].element.dir;
      items.push_back({kid_nodes[k], n, above});
    }
  }
  // Name blooms: each element's own, and a running union over each
  // parent's children for the preceding siblings.
  // Names keys too: one each.
  const uint64_t first_key = reserve_names_keys(items.size());
  for (size_t n = 0; n < items.size(); ++n) {
    tree.nodes[n].element.name_bloom = own_name_bloom(tree.nodes[n].element);
    tree.nodes[n].element.names_key = first_key + n;
    if (n == 0) tree.nodes[n].element.preceding_bloom = ~uint64_t(0);  // siblings outside the tree
  }
  for (size_t n = 0; n < items.size(); ++n) {
    uint64_t seen = 0;
    for (size_t c = items[n].first_child; c < items[n].first_child + items[n].child_count; ++c) {
      tree.nodes[c].element.preceding_bloom = seen;
      seen |= tree.nodes[c].element.name_bloom;
    }
  }
  tree.index_sources();
  if (!options.relational_facts) return tree;
  // Pass 2: the block of shared records that the lists view, each
  // parent's children side by side. Each carries its preceding siblings and
  // its children, no following list (that would tie a record to the list
  // that holds it).
  auto block = std::make_shared<ElementInfoBlock>();
  block->chunks.reserve(items.size() / ElementInfoBlock::kChunkRecords + 1);
  std::vector<ElementInfo*> shared(items.size(), nullptr);  // by tree index; none for the root
  for (size_t n = 0; n < items.size(); ++n) {
    const Item& item = items[n];
    if (!item.child_count) continue;
    std::vector<ElementInfo>& chunk = block->room_for(item.child_count);
    for (size_t c = item.first_child; c < item.first_child + item.child_count; ++c)
      shared[c] = &chunk.emplace_back(tree.nodes[c].element);
  }
  const ElementInfoBlock* home = block.get();
  for (size_t n = 0; n < items.size(); ++n) {
    const Item& item = items[n];
    ElementInfo& el = tree.nodes[n].element;
    if (item.child_count) {
      ElementInfo* first = shared[item.first_child];
      if (shared[n]) shared[n]->children = ElementInfoRun{nullptr, home, first, item.child_count};
      el.children = ElementInfoRun{block, nullptr, first, item.child_count};
    }
    // Pass 3 in the same go: each element's own record adds the following
    // siblings, a view into the block.
    if (item.parent == SIZE_MAX) continue;
    const size_t k = size_t(el.index) - 1;
    if (k > 0) {
      shared[n]->preceding_siblings.nearest = ElementInfoRef(ElementInfoRef(), shared[n - 1]);
      shared[n]->preceding_siblings.home = home;
      el.preceding_siblings.nearest = ElementInfoRef(block, shared[n - 1]);
    }
    if (const size_t after = size_t(el.sibling_count) - k - 1)
      el.following_siblings = ElementInfoRun{block, nullptr, shared[n + 1], after};
  }
  return tree;
}

}  // namespace miraloten::css
