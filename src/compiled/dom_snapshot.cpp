#include "compiled/dom_snapshot.h"

#include <cstdint>
#include <utility>

#include "core/slots.h"
#include "core/result.h"
#include "core/text_tools.h"

namespace miraloten::compiled {

using markup::DomNode;
using markup::DomNodeKind;
using markup::DomNodeRef;

CompiledDomNode::~CompiledDomNode() {
  // Releases the subtree without recursion and without allocating: this runs
  // while an exhausted allocation unwinds, where a throw ends the process.
  // The deepest last child that owns children is emptied first, so no
  // destructor below this one finds a subtree to release. On the way down a
  // node's `slot`, never read again, holds the address of the node above it:
  // the way back up.
  static_assert(sizeof(std::uintptr_t) <= sizeof(std::size_t));
  CompiledDomNode* node = this;
  while (true) {
    if (!node->children.empty()) {
      CompiledDomNode& last = node->children.back();
      if (last.children.empty()) {
        node->children.pop_back();
      } else {
        last.slot = reinterpret_cast<std::uintptr_t>(node);
        node = &last;
      }
      continue;
    }
    if (node == this) return;
    node = reinterpret_cast<CompiledDomNode*>(node->slot);
    node->children.pop_back();
  }
}

namespace {

std::size_t slot_id(const SlotIds& slot_ids, std::string_view name, const char* missing) {
  auto it = slot_ids.find(name);
  if (it == slot_ids.end()) internal_failure(missing);
  return it->second;
}

void lower_text(const DomNode& src, CompiledDomNode& dst, const SlotIds& slot_ids) {
  dst.kind = CompiledNodeKind::Text;
  dst.text = src.text();
  std::vector<core::SlotPlaceholder> found = core::scan_slot_placeholders(dst.text);
  if (found.empty()) return;
  std::vector<TextSegment> segments;
  segments.reserve(found.size() * 2 + 1);
  std::size_t cursor = 0;
  for (const core::SlotPlaceholder& p : found) {
    if (p.start > cursor) segments.push_back(TextSegment::literal_text(dst.text.substr(cursor, p.start - cursor)));
    segments.push_back(
        TextSegment::slot_ref(slot_id(slot_ids, p.name, "all compiled text slots were collected before lowering")));
    cursor = p.end;
  }
  if (cursor < dst.text.size()) segments.push_back(TextSegment::literal_text(dst.text.substr(cursor)));
  dst.segment_count = segments.size();
  dst.segments = std::make_shared<const std::vector<TextSegment>>(std::move(segments));
}

}  // namespace

CompiledDomNode lower_dom_node(const DomNode& node, const SlotIds& slot_ids) {
  CompiledDomNode root;
  // Each entry's target lives in a children vector sized once, before its
  // entries are pushed, so the pointers stay valid.
  std::vector<std::pair<const DomNode*, CompiledDomNode*>> stack;
  stack.emplace_back(&node, &root);
  while (!stack.empty()) {
    auto [src, dst] = stack.back();
    stack.pop_back();
    bool has_children = false;
    switch (src->kind()) {
      case DomNodeKind::Document:
        dst->kind = CompiledNodeKind::Document;
        has_children = true;
        break;
      case DomNodeKind::Doctype:
        dst->kind = CompiledNodeKind::Doctype;
        dst->name = src->doctype_name();
        break;
      case DomNodeKind::Text:
        lower_text(*src, *dst, slot_ids);
        break;
      case DomNodeKind::Comment:
        dst->kind = CompiledNodeKind::Comment;
        dst->text = src->text();
        break;
      case DomNodeKind::Element: {
        dst->kind = CompiledNodeKind::Element;
        dst->namespace_uri = src->namespace_uri();
        dst->name = src->local_name();
        dst->attributes = src->attributes();
        if (auto bind = markup::get_attribute(dst->attributes, kBindHtmlAttribute)) {
          dst->kind = CompiledNodeKind::BoundElement;
          dst->slot = slot_id(slot_ids, core::trim_unicode_whitespace(*bind),
                              "all structural HTML slots were collected before lowering");
        }
        has_children = true;
        break;
      }
    }
    if (!has_children) continue;
    const auto& kids = src->child_nodes();
    dst->children.resize(kids.size());
    for (std::size_t i = kids.size(); i-- > 0;) stack.emplace_back(kids[i].get(), &dst->children[i]);
  }
  return root;
}

DomNodeRef clone_compiled_node(const CompiledDomNode& node, std::vector<TextSlotBinding>& text_slots,
                               std::vector<ElementSlotBinding>& element_slots) {
  // Pre-order, first child first, so both tables come out in document order.
  // `parents` holds the nodes that receive children; entries name one by index.
  std::vector<DomNodeRef> parents;
  std::vector<std::pair<const CompiledDomNode*, std::size_t>> stack;
  constexpr std::size_t kNoParent = ~std::size_t(0);
  stack.emplace_back(&node, kNoParent);
  DomNodeRef root;
  while (!stack.empty()) {
    auto [src, parent] = stack.back();
    stack.pop_back();
    DomNodeRef made;
    bool expand = false;
    switch (src->kind) {
      case CompiledNodeKind::Document:
        made = DomNode::new_document();
        expand = true;
        break;
      case CompiledNodeKind::Doctype:
        made = DomNode::new_doctype(src->name);
        break;
      case CompiledNodeKind::Text:
        if (src->segments) {
          std::string room;
          room.reserve(src->text.size());
          made = DomNode::new_text(std::move(room));
          text_slots.push_back(TextSlotBinding{made, src->segments, src->segment_count});
        } else {
          made = DomNode::new_text(src->text);
        }
        break;
      case CompiledNodeKind::Comment:
        made = DomNode::new_comment(src->text);
        break;
      case CompiledNodeKind::Element:
        made = DomNode::new_element(src->name, src->namespace_uri, src->attributes);
        expand = true;
        break;
      case CompiledNodeKind::BoundElement:
        made = DomNode::new_element(src->name, src->namespace_uri, src->attributes);
        element_slots.push_back(ElementSlotBinding{src->name, made, src->slot});
        break;
    }
    if (parent == kNoParent) {
      root = made;
    } else {
      DomNode::append_child(parents[parent], made);
    }
    if (expand && !src->children.empty()) {
      std::size_t index = parents.size();
      parents.push_back(std::move(made));
      for (std::size_t i = src->children.size(); i-- > 0;) stack.emplace_back(&src->children[i], index);
    }
  }
  return root;
}

WorkerDom clone_compiled_dom(const CompiledDomSnapshot& snapshot) {
  WorkerDom dom;
  dom.text_slots.reserve(snapshot.text_slot_count);
  dom.element_slots.reserve(snapshot.element_slot_count);
  // The worker's nodes share one arena: they live as long as the worker DOM.
  markup::DomNodeArenaScope arena;
  dom.root = clone_compiled_node(snapshot.root, dom.text_slots, dom.element_slots);
  return dom;
}

}  // namespace miraloten::compiled
