// The compiled DOM snapshot: an owned, immutable copy of a parsed DOM in which
// every binding site is resolved to a slot id, so that a compiled document
// can keep its HTML and let each reflow worker build its own DOM from it.
//
// - Text slots: "{{name}}" placeholders inside text nodes become segments.
// - Structural slots: elements carrying "data-mq-bind-html" become
//   `BoundElement`s, whose content each row's HTML replaces.
//
// A snapshot shares nothing with a DomNode tree and is never changed after
// lowering, so any number of threads may read and clone it at once (the
// segment arrays are shared with thread-safe counts). What cloning makes, a
// `WorkerDom`, belongs to the calling thread. Lowering, cloning and releasing
// never recurse, whatever the depth of the tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "markup/dom.h"

namespace miraloten::compiled {

// The attribute that marks a structural slot; its trimmed value names the slot.
inline constexpr std::string_view kBindHtmlAttribute = "data-mq-bind-html";

// One piece of a slot text: a literal (never empty) or a slot id.
struct TextSegment {
  enum class Kind : uint8_t { Literal, Slot };
  Kind kind = Kind::Literal;
  std::string literal;
  std::size_t slot = 0;

  static TextSegment literal_text(std::string text) { return TextSegment{Kind::Literal, std::move(text), 0}; }
  static TextSegment slot_ref(std::size_t id) { return TextSegment{Kind::Slot, std::string(), id}; }
  bool operator==(const TextSegment&) const = default;
};

using TextSegments = std::shared_ptr<const std::vector<TextSegment>>;

enum class CompiledNodeKind : uint8_t { Element, BoundElement, Document, Doctype, Text, Comment };

// One snapshot node; it owns its children.
struct CompiledDomNode {
  CompiledNodeKind kind = CompiledNodeKind::Document;
  std::size_t slot = 0;                  // BoundElement: the structural slot id; 0 otherwise
  std::string namespace_uri;             // Element, BoundElement
  std::string name;                      // Element, BoundElement: local name; Doctype: name
  std::string text;                      // Text, Comment (placeholders included)
  markup::DomAttributeMap attributes;    // Element, BoundElement
  std::vector<CompiledDomNode> children; // Document, Element, BoundElement (never materialised)
  TextSegments segments;                 // Text with at least one placeholder
  std::size_t segment_count = 0;         // the length of `segments`, or 0

  CompiledDomNode() = default;
  CompiledDomNode(CompiledDomNode&&) noexcept = default;
  CompiledDomNode& operator=(CompiledDomNode&&) noexcept = default;
  CompiledDomNode(const CompiledDomNode&) = delete;
  CompiledDomNode& operator=(const CompiledDomNode&) = delete;
  // Releases the subtree without recursion and without allocating.
  ~CompiledDomNode();
};

// Slot name -> slot id, for every text and structural slot of a document.
using SlotIds = std::map<std::string, std::size_t, std::less<>>;

// The snapshot of the subtree at `node`. Every placeholder and bound-element
// name must be in `slot_ids` (an internal failure otherwise: the compiled
// document collects all names before lowering).
CompiledDomNode lower_dom_node(const markup::DomNode& node, const SlotIds& slot_ids);

// What a compiled document keeps: the snapshot root and the numbers of text
// and structural slot sites, used as the initial capacities of the tables.
struct CompiledDomSnapshot {
  CompiledDomNode root;
  std::size_t text_slot_count = 0;
  std::size_t element_slot_count = 0;
};

struct TextSlotBinding {
  markup::DomNodeRef node;  // the Text node to rewrite
  TextSegments segments;    // shared with the snapshot
  std::size_t segment_count = 0;
};

struct ElementSlotBinding {
  std::string tag;          // the element's local name
  markup::DomNodeRef node;  // the element whose content is replaced
  std::size_t slot = 0;     // the structural slot id
};

// A worker's own DOM built from a snapshot, with its slot tables in document
// order. Owned by one thread; rebound for every row.
struct WorkerDom {
  std::vector<TextSlotBinding> text_slots;
  std::vector<ElementSlotBinding> element_slots;
  std::string scratch;                                     // the per-row compile's working text
  std::vector<std::shared_ptr<const std::string>> bound_texts;  // filled per row by the binding
  markup::DomNodeRef root;                                 // the materialised document
};

WorkerDom clone_compiled_dom(const CompiledDomSnapshot& snapshot);

// Materialises one snapshot subtree, appending slot sites to the tables.
markup::DomNodeRef clone_compiled_node(const CompiledDomNode& node, std::vector<TextSlotBinding>& text_slots,
                                       std::vector<ElementSlotBinding>& element_slots);

}  // namespace miraloten::compiled
