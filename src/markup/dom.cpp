#include "markup/dom.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "markup/text_utils.h"

namespace miraloten::markup {

// ---- attributes ----

namespace {
bool key_less(const DomAttribute& a, std::string_view ns, std::string_view name) {
  if (a.ns != ns) return a.ns.view() < ns;
  return std::string_view(a.name) < name;
}
}  // namespace

void DomAttributeMap::set(std::string ns, std::string name, std::string value) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), 0, [&](const DomAttribute& a, int) {
    return key_less(a, ns, name);
  });
  if (it != entries_.end() && it->ns == ns && it->name == name) {
    it->value = std::move(value);
    return;
  }
  entries_.insert(it, DomAttribute{AttributeNamespace(ns), std::move(name), std::move(value)});
}

const std::string* DomAttributeMap::find_exact(std::string_view ns, std::string_view name) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), 0, [&](const DomAttribute& a, int) {
    return key_less(a, ns, name);
  });
  if (it != entries_.end() && it->ns == ns && it->name == name) return &it->value;
  return nullptr;
}

DomAttributeMap DomAttributeMap::from_entries(std::vector<DomAttribute> entries) {
  // Most elements carry one or two attributes: no sort buffer for those.
  if (entries.size() > 1) {
    std::stable_sort(entries.begin(), entries.end(), [](const DomAttribute& a, const DomAttribute& b) {
      return key_less(a, b.ns, b.name);
    });
  }
  auto same = [](const DomAttribute& a, const DomAttribute& b) { return a.ns == b.ns && a.name == b.name; };
  entries.erase(std::unique(entries.begin(), entries.end(), same), entries.end());
  DomAttributeMap m;
  m.entries_ = std::move(entries);
  return m;
}

bool DomAttributeMap::operator==(const DomAttributeMap& o) const {
  if (entries_.size() != o.entries_.size()) return false;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const DomAttribute& a = entries_[i];
    const DomAttribute& b = o.entries_[i];
    if (a.ns != b.ns || a.name != b.name || a.value != b.value) return false;
  }
  return true;
}

std::optional<std::string_view> get_attribute(const DomAttributeMap& attributes, std::string_view name) {
  for (const DomAttribute& a : attributes) {
    if (a.ns.empty() && ascii_eq_ignore_case(a.name, name)) return std::string_view(a.value);
  }
  return std::nullopt;
}

void set_attribute_if_absent(DomAttributeMap& attributes, std::string name, std::string value) {
  if (get_attribute(attributes, name)) return;
  attributes.set(std::string(), std::move(name), std::move(value));
}

// ---- node allocation ----

namespace {

// While a document is parsed its nodes come from one arena: allocation is a
// pointer bump in the arena's current chunk. Each chunk counts its live
// nodes and goes back to the heap when the last of them dies, so that a
// tree released part by part (the story compile lets compiled subtrees go)
// gives its memory back as it goes. Each node is preceded by its chunk's
// address, so the allocator keeps no state and the node's control block no
// pointer to the arena. (Chunks aligned to their size would spare that
// address, but the heap hands those out with an equal gap before each.) A
// chunk outlives its arena while it has live nodes. The DOM is
// single-threaded, so the counts are plain integers.
struct NodeArena;

struct ArenaChunk {
  static constexpr std::size_t kSize = 32 * 1024;
  // The arena allocating from this chunk, null once it has moved on to
  // another chunk or is gone: then the last node to die frees the chunk.
  NodeArena* arena;
  std::size_t live = 0;

  static ArenaChunk* make(NodeArena* arena) { return new (::operator new(kSize)) ArenaChunk{arena}; }
  static void free(ArenaChunk* chunk) {
    chunk->~ArenaChunk();
    ::operator delete(static_cast<void*>(chunk));
  }
};

struct NodeArena {
  // Room for the chunk's address; node records need no more alignment.
  static constexpr std::size_t kHeader = sizeof(void*);
  static constexpr std::size_t kFirst = (sizeof(ArenaChunk) + kHeader - 1) & ~(kHeader - 1);
  ArenaChunk* current = nullptr;
  std::size_t used = ArenaChunk::kSize;  // bytes of `current` taken

  // Lets go of the current chunk: freed now if it holds no node, else by
  // its last node.
  void retire_current() {
    if (!current) return;
    if (current->live == 0) {
      ArenaChunk::free(current);
    } else {
      current->arena = nullptr;
    }
    current = nullptr;
  }

  void* allocate(std::size_t bytes) {
    if (!current || used + kHeader + bytes > ArenaChunk::kSize) {
      retire_current();
      current = ArenaChunk::make(this);
      used = kFirst;
    }
    char* at = reinterpret_cast<char*>(current) + used;
    used += kHeader + ((bytes + kHeader - 1) & ~(kHeader - 1));
    ++current->live;
    std::memcpy(at, &current, sizeof current);
    return at + kHeader;
  }

  static void deallocate(void* p) {
    ArenaChunk* chunk;
    std::memcpy(&chunk, static_cast<char*>(p) - kHeader, sizeof chunk);
    if (--chunk->live == 0 && !chunk->arena) ArenaChunk::free(chunk);
  }

  ~NodeArena() { retire_current(); }
};

thread_local NodeArena* current_arena = nullptr;

// Allocates from the thread's current arena (only called while there is
// one); frees into the chunk the address lies in, on any thread.
template <class T>
struct ArenaAllocator {
  using value_type = T;
  ArenaAllocator() = default;
  template <class U>
  ArenaAllocator(const ArenaAllocator<U>&) {}  // NOLINT: rebinding
  T* allocate(std::size_t n) {
    // Only node records (with their control block) come from here.
    static_assert(sizeof(T) <= ArenaChunk::kSize / 16 && alignof(T) <= NodeArena::kHeader);
    if (n != 1) throw std::bad_alloc();
    return static_cast<T*>(current_arena->allocate(sizeof(T)));
  }
  void deallocate(T* p, std::size_t) { NodeArena::deallocate(p); }
  template <class U>
  bool operator==(const ArenaAllocator<U>&) const {
    return true;
  }
};

}  // namespace

DomNodeRef DomNode::make_node(DomNodeKind kind) {
  if (leaf_kind(kind)) {
    if (current_arena) return std::allocate_shared<DomNode>(ArenaAllocator<DomNode>(), kind, MadeHere());
    return std::make_shared<DomNode>(kind, MadeHere());
  }
  if (current_arena) return std::allocate_shared<Branch>(ArenaAllocator<Branch>(), kind);
  return std::make_shared<Branch>(kind);
}

DomNodeArenaScope::DomNodeArenaScope() : previous_(current_arena), arena_(new NodeArena) {
  current_arena = static_cast<NodeArena*>(arena_);
}

DomNodeArenaScope::~DomNodeArenaScope() {
  current_arena = static_cast<NodeArena*>(previous_);
  delete static_cast<NodeArena*>(arena_);
}

// ---- nodes ----

DomNode::Branch::~Branch() {
  // Release the subtree without recursion and without allocating: this runs
  // while an exhausted allocation unwinds, where a throw ends the process.
  // A child this node holds the last reference to is emptied, deepest last
  // child first, before it dies, so no destructor below ever finds a child
  // vector to release. The way back up is each emptied node's parent link,
  // pointed at the node above it on the way down.
  auto kids_of = [](DomNode& n) -> std::vector<DomNodeRef>* {
    Branch* b = n.branch();
    return b && !b->children.empty() ? &b->children : nullptr;
  };
  while (!children.empty()) {
    const DomNodeRef& root = children.back();
    if (root.use_count() == 1 && kids_of(*root)) {
      DomNodeRef node = root;
      while (true) {
        if (std::vector<DomNodeRef>* kids = kids_of(*node)) {
          DomNodeRef& last = kids->back();
          if (last.use_count() == 1 && kids_of(*last)) {
            last->parent_ = node;
            node = last;
          } else {
            kids->pop_back();
          }
          continue;
        }
        if (node == root) break;
        node = node->parent_.lock();
        node->branch()->children.pop_back();
      }
    }
    children.pop_back();
  }
}

const DomNodeRef& DomNode::released_stand_in() {
  // Made outside any arena: it outlives every document.
  static const DomNodeRef stand_in = std::make_shared<DomNode>(DomNodeKind::Comment, MadeHere());
  return stand_in;
}

DomNodeRef DomNode::new_document() { return make_node(DomNodeKind::Document); }

DomNodeRef DomNode::new_doctype(std::string name) {
  auto n = make_node(DomNodeKind::Doctype);
  n->data_ = std::move(name);
  return n;
}

DomNodeRef DomNode::new_text(std::string text) {
  auto n = make_node(DomNodeKind::Text);
  n->data_ = std::move(text);
  return n;
}

DomNodeRef DomNode::new_comment(std::string text) {
  auto n = make_node(DomNodeKind::Comment);
  n->data_ = std::move(text);
  return n;
}

DomNodeRef DomNode::new_element(std::string local_name, std::string_view ns, DomAttributeMap attributes) {
  auto n = make_node(DomNodeKind::Element);
  n->data_ = std::move(local_name);
  // The three parser namespaces are known by their kind; others are copied.
  if (ns == kXhtmlNamespace) {
    n->ns_kind_ = DomNamespace::Xhtml;
  } else if (ns == kSvgNamespace) {
    n->ns_kind_ = DomNamespace::Svg;
  } else if (ns == kMathmlNamespace) {
    n->ns_kind_ = DomNamespace::Mathml;
  } else if (!ns.empty()) {
    n->branch()->extra = std::make_unique<ElementExtra>(ElementExtra{{}, std::string(ns)});
  }
  if (!attributes.empty()) n->mutable_attributes() = std::move(attributes);
  return n;
}

DomAttributeMap& DomNode::mutable_attributes() {
  if (Branch* b = branch()) {
    if (!b->extra) b->extra = std::make_unique<ElementExtra>();
    return b->extra->attributes;
  }
  thread_local DomAttributeMap none;
  none = DomAttributeMap();
  return none;
}

std::vector<DomNodeRef>& DomNode::mutable_children() {
  if (Branch* b = branch()) return b->children;
  thread_local std::vector<DomNodeRef> none;
  none.clear();
  return none;
}

bool DomNode::is_element_named(std::string_view name) const {
  return kind_ == DomNodeKind::Element && ascii_eq_ignore_case(data_, name);
}

bool DomNode::is_html_element_named(std::string_view name) const {
  return ns_kind_ == DomNamespace::Xhtml && is_element_named(name);
}

void DomNode::append_child(const DomNodeRef& parent, DomNodeRef child) {
  Branch* b = parent->branch();
  if (!b) return;
  child->parent_ = parent;
  // Room for a few children at once: most parents get more than one, and
  // growing one by one would allocate at the second and third.
  if (b->children.capacity() == 0) b->children.reserve(4);
  b->children.push_back(std::move(child));
}

void DomNode::insert_before(const DomNodeRef& parent, const DomNode* reference, DomNodeRef child) {
  Branch* b = parent->branch();
  if (!b) return;
  auto& kids = b->children;
  auto it = std::find_if(kids.begin(), kids.end(), [&](const DomNodeRef& c) { return c.get() == reference; });
  child->parent_ = parent;
  kids.insert(it, std::move(child));
}

std::string& DomNode::text() {
  if (has_text_data()) return data_;
  thread_local std::string none;
  none.clear();
  return none;
}

void DomNode::append_text(const DomNodeRef& node, std::string_view text) {
  if (text.empty()) return;
  const std::vector<DomNodeRef>& kids = node->child_nodes();
  if (!kids.empty() && kids.back()->kind_ == DomNodeKind::Text) {
    kids.back()->data_.append(text);
    return;
  }
  append_child(node, new_text(std::string(text)));
}

void DomNode::text_content(const DomNode& node, std::string& out) {
  if (node.kind_ == DomNodeKind::Text) {
    out += node.data_;
    return;
  }
  // Walk with an explicit stack of (node, next child index): no recursion.
  std::vector<std::pair<const DomNode*, std::size_t>> stack;
  stack.emplace_back(&node, 0);
  while (!stack.empty()) {
    auto& [n, i] = stack.back();
    const std::vector<DomNodeRef>& kids = n->child_nodes();
    if (i >= kids.size()) {
      stack.pop_back();
      continue;
    }
    const DomNode* c = kids[i++].get();
    if (c->kind_ == DomNodeKind::Text) {
      out += c->data_;
    } else if (!c->child_nodes().empty()) {
      stack.emplace_back(c, 0);
    }
  }
}

std::vector<DomNodeRef> DomNode::preceding_element_siblings(const DomNodeRef& node) {
  std::vector<DomNodeRef> out;
  DomNodeRef p = node->parent();
  if (!p) return out;
  for (const DomNodeRef& c : children(*p)) {
    if (c.get() == node.get()) break;
    if (c->is_element()) out.push_back(c);
  }
  return out;
}

// ---- walker ----

DomDescendants DomDescendants::of(const DomNode& node) {
  DomDescendants w;
  w.stack_.assign(node.child_nodes().rbegin(), node.child_nodes().rend());
  return w;
}

DomDescendants::DomDescendants(const std::vector<DomNodeRef>& roots) : stack_(roots.rbegin(), roots.rend()) {}

std::optional<DomNodeRef> DomDescendants::next() {
  if (stack_.empty()) return std::nullopt;
  DomNodeRef n = std::move(stack_.back());
  stack_.pop_back();
  const auto& kids = n->child_nodes();
  stack_.insert(stack_.end(), kids.rbegin(), kids.rend());
  return n;
}

// ---- span ----

std::size_t span_attribute(const DomNode& element) {
  if (!element.is_element()) return 1;
  std::optional<std::string_view> v = get_attribute(element.attributes(), "span");
  if (!v) return 1;
  std::string_view s = trim_unicode_white_space(*v);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return 1;
  std::size_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 1;
    std::size_t d = std::size_t(c - '0');
    if (value > (SIZE_MAX - d) / 10) return 1;  // overflows a machine word
    value = value * 10 + d;
  }
  if (value == 0) return 1;
  return std::min(value, kMaxSpan);
}

// ---- dump ----

namespace {

constexpr std::size_t kMaxDumpIndent = 100;

void append_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out.push_back(c);
    }
  }
  out.push_back('"');
}

void dump_line(std::string& out, const DomNode& n, std::size_t depth) {
  // Beyond kMaxDumpIndent levels the indentation stops growing and the line
  // names its depth, so that dumps of very deep trees stay linear in size.
  if (depth <= kMaxDumpIndent) {
    out.append(depth * 2, ' ');
  } else {
    out.append(kMaxDumpIndent * 2, ' ');
    out += "[" + std::to_string(depth) + "] ";
  }
  switch (n.kind()) {
    case DomNodeKind::Document: out += "#document"; break;
    case DomNodeKind::Doctype: out += "<!DOCTYPE " + n.doctype_name() + ">"; break;
    case DomNodeKind::Text: append_quoted(out, n.text()); break;
    case DomNodeKind::Comment: out += "<!-- " + n.text() + " -->"; break;
    case DomNodeKind::Element: {
      out.push_back('<');
      if (n.namespace_uri() == kSvgNamespace) {
        out += "svg ";
      } else if (n.namespace_uri() == kMathmlNamespace) {
        out += "math ";
      } else if (n.namespace_uri() != kXhtmlNamespace) {
        out += "{" + std::string(n.namespace_uri()) + "} ";
      }
      out += n.local_name();
      for (const DomAttribute& a : n.attributes()) {
        out.push_back(' ');
        if (!a.ns.empty()) out += "{" + std::string(a.ns.view()) + "}";
        out += a.name;
        out.push_back('=');
        append_quoted(out, a.value);
      }
      out.push_back('>');
      break;
    }
  }
  out.push_back('\n');
}

}  // namespace

std::string dump_dom(const DomNode& node) {
  std::string out;
  std::vector<std::pair<const DomNode*, std::size_t>> stack;
  stack.emplace_back(&node, 0);
  while (!stack.empty()) {
    auto [n, depth] = stack.back();
    stack.pop_back();
    dump_line(out, *n, depth);
    const auto& kids = n->child_nodes();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.emplace_back(it->get(), depth + 1);
  }
  return out;
}

}  // namespace miraloten::markup
