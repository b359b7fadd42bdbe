/*
 * Decides whether a document can be rendered by rebinding its text and HTML slots, and builds the
 * program for that. A depth-first walk over an explicit stack checks each visited node, gathering
 * slot names and binding counts into shared locals, and stops at the first broken rule, whose
 * message becomes the result. When the walk ends cleanly with at least one name, the names are
 * numbered in sorted order first, because the DOM is lowered against those numbers.
 */
#include "compiled/reflow_program.h"

#include <set>
#include <string_view>
#include <utility>

#include "compiled/binding_program.h"
#include "core/slots.h"
#include "core/text_tools.h"
#include "markup/text_utils.h"

namespace miraloten::compiled {

using markup::DomNode;
using markup::DomNodeKind;

namespace {

// Lists names in the order they were found, so a name used twice in one text reaches the list
// twice.
std::string slot_name_list(const std::vector<core::SlotPlaceholder>& found) {
  std::vector<std::string_view> names;
  names.reserve(found.size());
  for (const core::SlotPlaceholder& p : found) names.push_back(p.name);
  return format_name_list(names);
}

bool named(const DomNode& node, std::string_view name) {
  return node.kind() == DomNodeKind::Element && markup::ascii_eq_ignore_case(node.local_name(), name);
}

// One node of the walk with what its ancestors say about it.
struct WalkEntry {
  // Borrowed, like raw_text: the walk owns no nodes, so the document must stay alive and unchanged
  // until it ends.
  const DomNode* node;
  bool in_body;              // an ancestor is a body element
  const DomNode* raw_text;   // the nearest style or script ancestor, or null
};

// The first broken rule of `node`, or empty.
std::string check_node(const WalkEntry& at, std::set<std::string, std::less<>>& names, uint64_t& text_bindings,
                       uint64_t& html_bindings) {
  const DomNode& node = *at.node;
  if (node.kind() == DomNodeKind::Text) {
    const std::vector<core::SlotPlaceholder> found = core::scan_slot_placeholders(node.text());
    if (found.empty()) return {};
    // Tested before the body rule, so a slot in a style element outside the body is reported by
    // its tag rather than as being outside the body.
    if (at.raw_text)
      return "compiled reflow bindings do not execute inside <" + at.raw_text->local_name() +
             "> text: " + slot_name_list(found);
    if (!at.in_body) return "compiled reflow bindings must be inside the document body: " + slot_name_list(found);
    // Counts text nodes, not placeholders: "{{a}} {{b}}" adds one here but two names below. A
    // repeated name is kept once by the set.
    ++text_bindings;
    for (const core::SlotPlaceholder& p : found) names.emplace(p.name);
    return {};
  }
  if (node.kind() == DomNodeKind::Comment) {
    const std::vector<core::SlotPlaceholder> found = core::scan_slot_placeholders(node.text());
    if (!found.empty()) return "compiled reflow bindings do not execute inside HTML comments: " + slot_name_list(found);
    return {};
  }
  if (node.kind() != DomNodeKind::Element) return {};
  const std::string& tag = node.local_name();
  if (std::optional<std::string_view> bind = markup::get_attribute(node.attributes(), kBindHtmlAttribute)) {
    // The rules apply to the trimmed name, while the error below quotes the attribute value as
    // written.
    const std::string_view name = core::trim_unicode_whitespace(*bind);
    if (!core::is_slot_name(name))
      return "invalid data-mq-bind-html slot name " + core::quote_debug_text(*bind) + " on <" + tag + ">";
    if (named(node, "style") || named(node, "script")) return "data-mq-bind-html is not supported on <" + tag + ">";
    // in_body speaks of ancestors only, so the body element itself has to be let through by name.
    if (!at.in_body && !named(node, "body"))
      return "data-mq-bind-html target <" + tag + "> must be inside the document body";
    // A "{{slot}}" text child is not blank and fails here. A comment child passes even if it holds
    // a slot, and is rejected when the walk reaches it.
    for (const markup::DomNodeRef& child : node.child_nodes()) {
      const bool blank = child->kind() == DomNodeKind::Comment ||
                         (child->kind() == DomNodeKind::Text && core::trim_unicode_whitespace(child->text()).empty());
      if (!blank) return "data-mq-bind-html target <" + tag + "> must be empty apart from whitespace/comments";
    }
    ++html_bindings;
    names.emplace(name);
  }
  // Runs for elements with a valid HTML binding too. The counts raised above don't matter on
  // failure, since the caller then drops them.
  for (const markup::DomAttribute& attribute : node.attributes()) {
    const std::vector<core::SlotPlaceholder> found = core::scan_slot_placeholders(attribute.value);
    if (!found.empty())
      return "compiled reflow bindings currently support text nodes only; attribute " + attribute.name + " on <" +
             tag + "> contains " + slot_name_list(found);
  }
  return {};
}

}  // namespace

ReflowProgramSlot compile_reflow_program(const DomNode& document, const engine::CompiledHtmlDocument& prepared,
                                         const engine::PdfEngine& engine) {
  std::set<std::string, std::less<>> names;
  // Starts at one for the document node, which is never pushed on the stack itself.
  uint64_t node_count = 1, text_bindings = 0, html_bindings = 0;
  std::vector<WalkEntry> stack;
  const auto push_children = [&stack](const DomNode& parent, bool in_body, const DomNode* raw_text) {
    const auto& kids = parent.child_nodes();
    // Pushed last to first so that the first child is popped first, with its whole subtree before
    // its next sibling. This document order decides which broken rule is found first.
    for (size_t i = kids.size(); i-- > 0;) stack.push_back(WalkEntry{kids[i].get(), in_body, raw_text});
  };
  push_children(document, false, nullptr);
  while (!stack.empty()) {
    // Copied, not referenced: the pop and the pushes below would invalidate a reference into the
    // vector.
    const WalkEntry at = stack.back();
    stack.pop_back();
    if (node_count != UINT64_MAX) ++node_count;
    std::string broken = check_node(at, names, text_bindings, html_bindings);
    if (!broken.empty()) return broken;
    const DomNode& node = *at.node;
    if (node.kind() != DomNodeKind::Element && node.kind() != DomNodeKind::Document) continue;
    const bool raw = named(node, "style") || named(node, "script");
    // Being in the body is inherited by all descendants, while a nested style or script replaces
    // the outer one as the nearest.
    push_children(node, at.in_body || named(node, "body"), raw ? &node : at.raw_text);
  }
  // Checked only after the full walk, so a document without valid bindings can still return a
  // broken rule's message.
  if (names.empty()) return std::monostate{};

  auto program = std::make_shared<ReflowProgram>();
  SlotIds ids;
  for (const std::string& name : names) {
    // The id is the size before the push, hence the name's index in the vector. Names "b" and "a"
    // become a = 0 and b = 1, whatever their order in the document.
    ids.emplace(name, program->reflow_slot_names.size());
    program->reflow_slot_names.push_back(name);
  }
  program->dom.root = lower_dom_node(document, ids);
  program->dom.text_slot_count = text_bindings;
  program->dom.element_slot_count = html_bindings;
  program->node_count = node_count;
  program->text_binding_node_count = text_bindings;
  program->html_binding_node_count = html_bindings;
  program->prepared = prepared;
  program->engine = std::make_shared<const engine::PdfEngine>(engine.snapshot());
  return std::shared_ptr<const ReflowProgram>(std::move(program));
}

}  // namespace miraloten::compiled
