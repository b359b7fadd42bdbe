// The DOM: shared, reference-counted nodes with a weak parent link and a child
// vector. This header is the interface that the rest of the engine reads
// (queries, style, compile, accessibility checks).
//
// - A node is held by `DomNodeRef` (std::shared_ptr<DomNode>). Identity is the
//   object: two references denote one node exactly when they point at the same
//   DomNode. Parents hold children strongly, children hold their parent weakly,
//   so a tree lives as long as someone holds its root (normally the document).
// - Five kinds: Document, Doctype (name), Text (text), Comment (text) and
//   Element (namespace URI, local name, attribute map).
// - A DOM belongs to one thread. Nothing here is synchronised; never hand a
//   node to another thread (parsed nodes share a per-document arena whose
//   count is not atomic).
// - Releasing a tree, however deep, does not recurse: the destructor unlinks
//   descendants iteratively. No walk in this header recurses either.
// - Reading a tree: `kind()`, then `local_name()`, `namespace_uri()` /
//   `namespace_kind()` and `attributes()` (with `get_attribute`) for elements,
//   `text()` for text and comments; `child_nodes()` to read the children in
//   place, `DomNode::children` for a snapshot that survives tree edits,
//   `DomDescendants` for a pre-order walk, `parent()` to go up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace miraloten::markup {

// Namespace names of the three namespaces that the HTML parser creates.
inline constexpr std::string_view kXhtmlNamespace = "http://www.w3.org/1999/xhtml";
inline constexpr std::string_view kSvgNamespace = "http://www.w3.org/2000/svg";
inline constexpr std::string_view kMathmlNamespace = "http://www.w3.org/1998/Math/MathML";

enum class DomNodeKind : uint8_t { Document, Doctype, Text, Comment, Element };

// Which of the parser's namespaces an element is in (Other for any other
// namespace, and for nodes that are not elements).
enum class DomNamespace : uint8_t { Xhtml, Svg, Mathml, Other };

// An attribute's namespace, one pointer wide: almost every attribute has
// none (the HTML parser never sets one), which is stored as null.
class AttributeNamespace {
 public:
  AttributeNamespace() = default;
  AttributeNamespace(std::string_view ns)  // NOLINT: as the text
      : p_(ns.empty() ? nullptr : std::make_unique<const std::string>(ns)) {}
  AttributeNamespace(const char* ns) : AttributeNamespace(std::string_view(ns)) {}  // NOLINT: as the text
  AttributeNamespace(const AttributeNamespace& o) : AttributeNamespace(o.view()) {}
  AttributeNamespace(AttributeNamespace&&) noexcept = default;
  AttributeNamespace& operator=(const AttributeNamespace& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<const std::string>(*o.p_) : nullptr;
    return *this;
  }
  AttributeNamespace& operator=(AttributeNamespace&&) noexcept = default;

  std::string_view view() const { return p_ ? std::string_view(*p_) : std::string_view(); }
  operator std::string_view() const { return view(); }  // NOLINT: as the text
  bool empty() const { return !p_; }
  bool operator==(const AttributeNamespace& o) const { return view() == o.view(); }
  bool operator==(std::string_view o) const { return view() == o; }

 private:
  std::unique_ptr<const std::string> p_;
};

struct DomAttribute {
  AttributeNamespace ns;  // the HTML parser stores none
  std::string name;
  std::string value;
};

// An attribute map ordered by (namespace, name), each compared bytewise.
// Iteration visits entries in that key order, not in source order.
class DomAttributeMap {
 public:
  using const_iterator = std::vector<DomAttribute>::const_iterator;

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const DomAttribute& operator[](std::size_t i) const { return entries_[i]; }

  // Builds a map from entries in any order; of entries with the same exact
  // key the first one is kept. O(n log n).
  static DomAttributeMap from_entries(std::vector<DomAttribute> entries);

  // Inserts or replaces the value under the exact key (namespace, name).
  void set(std::string ns, std::string name, std::string value);
  // Value under the exact key (binary search), or null.
  const std::string* find_exact(std::string_view ns, std::string_view name) const;

  bool operator==(const DomAttributeMap& o) const;

 private:
  std::vector<DomAttribute> entries_;
};

// Value of the first entry (in key order) with an empty namespace whose name
// equals `name` ignoring ASCII case. Namespaced entries are never found.
std::optional<std::string_view> get_attribute(const DomAttributeMap& attributes, std::string_view name);

// Adds (empty namespace, name) = value unless get_attribute finds the name:
// the first occurrence of an attribute wins.
void set_attribute_if_absent(DomAttributeMap& attributes, std::string name, std::string value);

class DomNode;
using DomNodeRef = std::shared_ptr<DomNode>;

class DomNode {
 public:
  // --- construction: every new node is detached (no parent, no children) ---
  static DomNodeRef new_document();
  static DomNodeRef new_doctype(std::string name);
  static DomNodeRef new_text(std::string text);
  static DomNodeRef new_comment(std::string text);
  // Namespace is copied from `ns`; local name and attributes are taken over.
  static DomNodeRef new_element(std::string local_name, std::string_view ns, DomAttributeMap attributes);

  DomNodeKind kind() const { return kind_; }
  bool is_element() const { return kind_ == DomNodeKind::Element; }
  bool is_text() const { return kind_ == DomNodeKind::Text; }

  // Element: namespace URI and local name (lower-case for HTML, mixed case for
  // adjusted SVG names). Empty for other kinds.
  std::string_view namespace_uri() const {
    switch (ns_kind_) {
      case DomNamespace::Xhtml: return kXhtmlNamespace;
      case DomNamespace::Svg: return kSvgNamespace;
      case DomNamespace::Mathml: return kMathmlNamespace;
      case DomNamespace::Other: break;
    }
    const ElementExtra* extra = element_extra();
    return extra ? std::string_view(extra->ns) : std::string_view();
  }
  // The same, as a quick classification.
  DomNamespace namespace_kind() const { return ns_kind_; }
  const std::string& local_name() const { return kind_ == DomNodeKind::Element ? data_ : empty_string(); }
  // True for an element whose local name equals `name` ignoring ASCII case.
  bool is_element_named(std::string_view name) const;
  // ... and which is in the XHTML namespace.
  bool is_html_element_named(std::string_view name) const;
  // Element: its attributes; an empty map when it has none.
  inline const DomAttributeMap& attributes() const;
  // The same, to change them (makes room for them when there are none).
  // Text, comment and doctype nodes have none: what is written to theirs
  // goes nowhere.
  DomAttributeMap& mutable_attributes();
  // Doctype: its name.
  const std::string& doctype_name() const { return kind_ == DomNodeKind::Doctype ? data_ : empty_string(); }
  // Text and Comment: their data (changeable).
  // Other kinds have no data: they read empty, and what is written to
  // theirs goes nowhere.
  std::string& text();
  const std::string& text() const { return has_text_data() ? data_ : empty_string(); }

  // The parent, or null when there is none or it has been released.
  DomNodeRef parent() const { return parent_.lock(); }
  // The child vector itself, for reading without a snapshot. Do not change the
  // tree while iterating over it.
  // Text, comment and doctype nodes never have children.
  const std::vector<DomNodeRef>& child_nodes() const;
  DomNodeRef last_child() const {
    const std::vector<DomNodeRef>& kids = child_nodes();
    return kids.empty() ? nullptr : kids.back();
  }

  // A snapshot of the children: later changes to the tree do not affect it,
  // and holding it keeps the children alive.
  static std::vector<DomNodeRef> children(const DomNode& node) { return node.child_nodes(); }

  // Makes `child` the last child of `parent` and points its parent link at
  // `parent`. It is not removed from a previous parent's child vector. A
  // text, comment or doctype parent takes no children: they go nowhere.
  static void append_child(const DomNodeRef& parent, DomNodeRef child);
  // Inserts `child` before the first child identical to `reference`; appends
  // when `reference` is not a child of `parent`.
  static void insert_before(const DomNodeRef& parent, const DomNode* reference, DomNodeRef child);
  static void insert_before(const DomNodeRef& parent, const DomNodeRef& reference, DomNodeRef child) {
    insert_before(parent, reference.get(), std::move(child));
  }
  // Appends text to the last child when it is a Text node, else adds a Text
  // node. Empty text adds nothing.
  static void append_text(const DomNodeRef& node, std::string_view text);
  // Appends the text of every Text node of the subtree (node included) in
  // document order. Iterative: any depth is fine.
  static void text_content(const DomNode& node, std::string& out);
  // Element children of the parent that come before `node`, in document order;
  // empty without a (live) parent.
  static std::vector<DomNodeRef> preceding_element_siblings(const DomNodeRef& node);

  // One empty comment node, shared by every thread and never changed: what a
  // child slot holds once the subtree that was there has been let go.
  static const DomNodeRef& released_stand_in();

  // Low-level edits for code that takes nodes out of a tree itself: the child
  // vector (of a node that can have children; others hand out a scratch
  // vector whose content goes nowhere) and the parent link.
  std::vector<DomNodeRef>& mutable_children();
  void set_parent(const DomNodeRef& parent) { parent_ = parent; }
  void clear_parent() { parent_.reset(); }

  // Use the factories above; the constructor is public only for allocation.
 private:
  struct MadeHere {
    explicit MadeHere() = default;
  };

 public:
  DomNode(DomNodeKind kind, MadeHere) : kind_(kind) {}
  DomNode(const DomNode&) = delete;
  DomNode& operator=(const DomNode&) = delete;

 private:
  struct Branch;
  static DomNodeRef make_node(DomNodeKind kind);
  // Text, comment and doctype nodes are records of this class alone;
  // document and element nodes are Branch records, which add the children
  // and the element's rarer parts. Long documents hold as many text nodes
  // (many of them white space between rows and cells) as elements.
  static bool leaf_kind(DomNodeKind kind) { return kind != DomNodeKind::Element && kind != DomNodeKind::Document; }
  bool is_leaf() const { return leaf_kind(kind_); }
  inline const Branch* branch() const;
  inline Branch* branch();

  static const std::string& empty_string() {
    static const std::string empty;
    return empty;
  }

  // What few elements have: attributes, or a namespace other than the
  // three. Most elements of long documents (rows, cells) have neither, so
  // they sit behind one pointer, null for those.
  struct ElementExtra {
    DomAttributeMap attributes;
    std::string ns;
  };
  inline const ElementExtra* element_extra() const;

  DomNodeKind kind_;
  DomNamespace ns_kind_ = DomNamespace::Other;
  std::weak_ptr<DomNode> parent_;
  bool has_text_data() const { return kind_ == DomNodeKind::Text || kind_ == DomNodeKind::Comment; }

  // Element local name, doctype name, or text or comment data: a node has
  // one of them at most, so they share one string.
  std::string data_;
};

// A document or element node: a DomNode with children. The shared pointer's
// control block destroys it as what it was made as.
struct DomNode::Branch final : DomNode {
  explicit Branch(DomNodeKind kind) : DomNode(kind, MadeHere()) {}
  ~Branch();
  std::vector<DomNodeRef> children;
  std::unique_ptr<ElementExtra> extra;
};

inline const DomNode::Branch* DomNode::branch() const {
  return is_leaf() ? nullptr : static_cast<const Branch*>(this);
}
inline DomNode::Branch* DomNode::branch() { return is_leaf() ? nullptr : static_cast<Branch*>(this); }

inline const DomNode::ElementExtra* DomNode::element_extra() const {
  const Branch* b = branch();
  return b ? b->extra.get() : nullptr;
}

namespace dom_detail {
// What nodes without children or attributes read: constant-initialised, so
// reading them costs no guard.
inline const std::vector<DomNodeRef> no_children;
inline const DomAttributeMap no_attributes;
}  // namespace dom_detail

inline const std::vector<DomNodeRef>& DomNode::child_nodes() const {
  const Branch* b = branch();
  return b ? b->children : dom_detail::no_children;
}

inline const DomAttributeMap& DomNode::attributes() const {
  const ElementExtra* extra = element_extra();
  return extra ? extra->attributes : dom_detail::no_attributes;
}

// While one of these lives on a thread, the node factories of that thread
// draw node memory from one shared arena, released when the scope and every
// node made under it are gone. The parser uses one per document; nodes made
// outside any scope are allocated one by one.
class DomNodeArenaScope {
 public:
  DomNodeArenaScope();
  ~DomNodeArenaScope();
  DomNodeArenaScope(const DomNodeArenaScope&) = delete;
  DomNodeArenaScope& operator=(const DomNodeArenaScope&) = delete;

 private:
  void* previous_;
  void* arena_;
};

// Pre-order walker over a stack of strong references; never recurses.
class DomDescendants {
 public:
  // Walks the descendants of `node` (not `node` itself).
  static DomDescendants of(const DomNode& node);
  // Walks the given nodes and their descendants, first node first.
  explicit DomDescendants(const std::vector<DomNodeRef>& roots);
  std::optional<DomNodeRef> next();

 private:
  DomDescendants() = default;
  std::vector<DomNodeRef> stack_;
};

// The element's "span" attribute as a count: trimmed, optional '+', ASCII
// digits. Missing, malformed, zero or overflowing values give 1; values above
// 1000 give 1000, so that table code never allocates for absurd spans.
std::size_t span_attribute(const DomNode& element);
inline constexpr std::size_t kMaxSpan = 1000;

// A compact dump of the subtree, one line per node indented by two spaces per
// level: `#document`, `<!DOCTYPE name>`, `<name a="v">` (foreign elements as
// `<svg name>` or `<math name>`, other namespaces as `<{uri} name>`),
// `"text"` and `<!-- text -->`. In quoted texts \, ", LF, CR and TAB are
// escaped. Iterative: any depth is fine. Below depth 100 lines are indented
// no further and start with "[depth] " instead.
std::string dump_dom(const DomNode& node);

}  // namespace miraloten::markup
