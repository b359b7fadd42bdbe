/*
 * Binds one record into a worker's DOM. Text slots are rewritten in place first. Each bound
 * element's value is then wrapped, parsed as a document of its own and searched for the wrapper,
 * which the reserved attribute marks. Only when every wrapper has been found and checked for
 * spilled content are the parsed children moved into the live elements. Along the way the bound
 * texts are copied into the DOM's list, which is restarted for each row.
 */
#include "compiled/html_bindings.h"

#include <algorithm>

#include "markup/html_parser.h"
#include "markup/text_utils.h"

namespace miraloten::compiled {

using markup::DomNode;
using markup::DomNodeRef;

namespace {

// The two overloads let one template serve columns held by value and columns held through
// pointers.
const BindingColumn& column_at(std::span<const BindingColumn> columns, std::size_t slot) { return columns[slot]; }
const BindingColumn& column_at(std::span<const BindingColumn* const> columns, std::size_t slot) {
  return *columns[slot];
}

template <class Columns>
std::string_view slot_value(Columns columns, std::size_t slot, std::size_t row) {
  if (slot >= columns.size()) internal_failure("compiled binding slot " + std::to_string(slot) + " has no column");
  const BindingColumn& column = column_at(columns, slot);
  if (row >= column.size()) {
    internal_failure("compiled binding row " + std::to_string(row) + " is outside column " + std::to_string(slot));
  }
  return column[row];
}

Err<Error> reserved_attribute_error() {
  return err(Error{"trusted HTML binding content must not use the reserved " + std::string(kBindingRootAttribute) +
                   " attribute"});
}

// Names the bound element's slot (its name when known, else its id) and
// the record.
Err<Error> materialize_error(const BindingFragments& fragments, std::size_t position) {
  // The position counts bound elements, while the slot id picks the column: the element at
  // position 0 may be bound to slot 3, and the message then names slot 3.
  const ElementSlotBinding& slot = fragments.dom->element_slots[position];
  const std::string name =
      slot.slot < fragments.slot_names.size() ? fragments.slot_names[slot.slot] : std::to_string(slot.slot);
  return err(Error{"failed to materialize <" + slot.tag + "> HTML binding fragment for slot " + name + " of record " +
                   std::to_string(fragments.row)});
}

// The reserved attribute's value as a number: optional "+", then ASCII digits
// that fit a machine word; the value is not trimmed.
std::optional<std::size_t> binding_number(std::string_view v) {
  // One plus sign is dropped at most, so a lone plus leaves nothing and a second one fails the
  // digit test.
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::size_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    std::size_t d = std::size_t(c - '0');
    // Tested before multiplying, since the product could wrap. With a 64-bit size,
    // 1844674407370955161 followed by 5 gives exactly the maximum and passes; followed by 6 the
    // bound drops to 1844674407370955160 and the number is refused.
    if (n > (SIZE_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// Whether anything of the parsed wrapper document lies outside the wrapper
// element, other than the wrapper's ancestors and an empty head.
bool value_spilled(const DomNode& document, const DomNode* wrapper) {
  // The wrapper's ancestors, innermost first. They are the only nodes the walk below opens.
  std::vector<const DomNode*> chain;
  for (DomNodeRef p = wrapper->parent(); p; p = p->parent()) chain.push_back(p.get());
  auto in_chain = [&](const DomNode* n) { return std::find(chain.begin(), chain.end(), n) != chain.end(); };
  // A wrapper that is not attached under this document counts as spilled.
  if (!in_chain(&document)) return true;
  std::vector<const DomNode*> stack{&document};
  while (!stack.empty()) {
    const DomNode* n = stack.back();
    stack.pop_back();
    // Whatever sits inside the wrapper is legitimate content, so its subtree is not entered.
    if (n == wrapper) continue;
    if (in_chain(n)) {
      for (const DomNodeRef& c : n->child_nodes()) stack.push_back(c.get());
      continue;
    }
    // The HTML parser creates a head even when the input has none; one with children can only have
    // got them from the value.
    if (n->is_html_element_named("head") && n->child_nodes().empty()) continue;
    // For a td value that closes its cell and opens another, the second td is a child of the tr,
    // which is an ancestor, but is neither an ancestor nor the wrapper itself, so the walk ends
    // here.
    return true;
  }
  return false;
}

}  // namespace

// The value goes in verbatim, as HTML. Tag td at position 2 gives a table, tbody and tr around a
// td whose reserved attribute is 2.
std::string binding_wrapper_html(std::string_view tag, std::size_t position, std::string_view value) {
  std::string lower = markup::ascii_lowercase(tag);
  // The default for tags without a case below. The wrapper need not match the bound element,
  // because only its children are used.
  std::string_view wrapper = "div";
  static constexpr std::string_view kTable[] = {"table"};
  static constexpr std::string_view kTableBody[] = {"table", "tbody"};
  static constexpr std::string_view kTableRow[] = {"table", "tbody", "tr"};
  static constexpr std::string_view kSelect[] = {"select"};
  std::span<const std::string_view> outer;  // enclosing elements, outermost first
  if (lower == "tr") {
    outer = kTableBody;
    wrapper = "tr";
  } else if (lower == "td" || lower == "th") {
    outer = kTableRow;
    wrapper = tag;
  } else if (lower == "table") {
    wrapper = "table";
  } else if (lower == "thead" || lower == "tbody" || lower == "tfoot") {
    outer = kTable;
    wrapper = tag;
  } else if (lower == "colgroup") {
    outer = kTable;
    wrapper = "colgroup";
  } else if (lower == "select") {
    wrapper = "select";
  } else if (lower == "optgroup") {
    outer = kSelect;
    wrapper = "optgroup";
  }
  std::string html;
  html.reserve(value.size() + 96);
  for (std::string_view e : outer) html.append("<").append(e).append(">");
  html.append("<").append(wrapper).append(" ").append(kBindingRootAttribute).append("=\"");
  html.append(std::to_string(position)).append("\">");
  html.append(value);
  html.append("</").append(wrapper).append(">");
  // Closed innermost first, the reverse of the opening order.
  for (auto it = outer.rbegin(); it != outer.rend(); ++it) html.append("</").append(*it).append(">");
  return html;
}

Result<std::optional<std::vector<DomNodeRef>>> next_binding_fragment(BindingFragments& fragments) {
  std::size_t i = fragments.position;
  if (i >= fragments.roots.size()) return std::optional<std::vector<DomNodeRef>>();
  const DomNodeRef& root = fragments.roots[i];
  // A null root means the parser kept no element carrying the attribute. The position is not
  // advanced on failure, so calling again reports the same element.
  if (!root || value_spilled(*fragments.documents[i], root.get())) {
    return materialize_error(fragments, i);
  }
  ++fragments.position;
  return std::optional<std::vector<DomNodeRef>>(DomNode::children(*root));
}

namespace {

template <class Columns>
Result<Unit> bind_row(WorkerDom& dom, Columns columns, std::size_t row, std::span<const std::string> slot_names) {
  dom.bound_texts.clear();

  for (const TextSlotBinding& b : dom.text_slots) {
    if (!b.node || !b.node->is_text()) {
      internal_failure("internal error: entered unreachable code: compiled text binding must reference a text node");
    }
    std::string& text = b.node->text();
    // The text is rebuilt from all its segments for each row: a literal "No. " followed by a slot
    // holding "7" gives "No. 7", and no segments give an empty text.
    text.clear();
    for (std::size_t i = 0; i < b.segment_count; ++i) {
      const TextSegment& s = (*b.segments)[i];
      text.append(s.kind == TextSegment::Kind::Literal ? s.literal : slot_value(columns, s.slot, row));
    }
    // A copy, so that the recorded text stays as it is when the next row rewrites this node.
    dom.bound_texts.push_back(std::make_shared<const std::string>(text));
  }

  const std::size_t n = dom.element_slots.size();
  if (n == 0) return Unit{};

  // Parse every wrapper apart and find its root; any element of a value that
  // carries the reserved attribute is refused (its number is malformed, out
  // of range, another slot's, or a repeat of this one).
  BindingFragments fragments;
  fragments.dom = &dom;
  fragments.row = row;
  fragments.slot_names = slot_names;
  fragments.documents.reserve(n);
  // Sized up front, so that an entry still null after the search means its wrapper was not found.
  fragments.roots.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const ElementSlotBinding& slot = dom.element_slots[i];
    DomNodeRef doc =
        markup::parse_html_document(binding_wrapper_html(slot.tag, i, slot_value(columns, slot.slot, row)));
    // Pre-order over the child vectors in place (nothing edits the fragment here).
    std::vector<const DomNodeRef*> stack;
    // Pushed in reverse so that the first child is popped first.
    for (auto it = doc->child_nodes().rbegin(); it != doc->child_nodes().rend(); ++it) stack.push_back(&*it);
    while (!stack.empty()) {
      const DomNodeRef& node = *stack.back();
      stack.pop_back();
      if (!node->is_element()) continue;
      for (auto it = node->child_nodes().rbegin(); it != node->child_nodes().rend(); ++it) stack.push_back(&*it);
      std::optional<std::string_view> v = markup::get_attribute(node->attributes(), kBindingRootAttribute);
      if (!v) continue;
      std::optional<std::size_t> number = binding_number(*v);
      // For element 1 of 3, the first element marked 1 becomes the root; a second 1, a 0, a 7 or a
      // non-number fails the row.
      if (!number || *number >= n || *number != i || fragments.roots[i]) return reserved_attribute_error();
      fragments.roots[i] = node;
    }
    fragments.documents.push_back(std::move(doc));
  }

  std::vector<std::vector<DomNodeRef>> contents;
  contents.reserve(n);
  for (;;) {
    // Every fragment is taken before any element changes, so a failure in the last slot leaves the
    // earlier elements untouched too.
    MQ_TRY(std::optional<std::vector<DomNodeRef>> content, next_binding_fragment(fragments));
    if (!content) break;
    contents.push_back(std::move(*content));
  }

  for (std::size_t i = 0; i < n; ++i) {
    // The texts of the new content, in document order.
    std::vector<const DomNode*> stack;
    // Collected before the nodes are moved out of the list below.
    for (auto it = contents[i].rbegin(); it != contents[i].rend(); ++it) stack.push_back(it->get());
    while (!stack.empty()) {
      const DomNode* node = stack.back();
      stack.pop_back();
      if (node->is_text()) dom.bound_texts.push_back(std::make_shared<const std::string>(node->text()));
      for (auto it = node->child_nodes().rbegin(); it != node->child_nodes().rend(); ++it) stack.push_back(it->get());
    }
    const DomNodeRef& element = dom.element_slots[i].node;
    std::vector<DomNodeRef> old = std::move(element->mutable_children());
    // A moved-from vector has no guaranteed contents, so it is emptied explicitly before the
    // appends.
    element->mutable_children().clear();
    // Detached first, so that an old child still referenced elsewhere does not name a parent that
    // no longer lists it.
    for (const DomNodeRef& c : old) c->clear_parent();
    old.clear();
    for (DomNodeRef& c : contents[i]) DomNode::append_child(element, std::move(c));
  }
  return Unit{};
}

}  // namespace

Result<Unit> bind_compiled_html(WorkerDom& dom, std::span<const BindingColumn> columns, std::size_t row,
                                std::span<const std::string> slot_names) {
  return bind_row(dom, columns, row, slot_names);
}

// Each pointer a slot uses must be non-null, as it is dereferenced without a check.
Result<Unit> bind_compiled_html(WorkerDom& dom, std::span<const BindingColumn* const> columns, std::size_t row,
                                std::span<const std::string> slot_names) {
  return bind_row(dom, columns, row, slot_names);
}

}  // namespace miraloten::compiled
