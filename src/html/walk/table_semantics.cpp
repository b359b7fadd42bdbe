#include "html/walk/table_semantics.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/result.h"

namespace miraloten::html::walk {

namespace {

using canvas::TableSemanticNode;
using markup::DomNode;

// An element's first slot: its address mixed (nodes are aligned, and lie
// close together), cut to the table.
size_t slot_of(const DomNode* element, size_t mask) {
  uint64_t h = reinterpret_cast<uintptr_t>(element);
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return size_t(h) & mask;
}

// Space, tab, line feed, form feed, carriage return.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

enum class Part : uint8_t { Other, Table, Group, Row, HeaderCell, DataCell };

// The table part an element is, by its exact local name (all start with 't').
Part part_of(const DomNode& e) {
  const std::string& name = e.local_name();
  if (name.size() < 2 || name[0] != 't') return Part::Other;
  if (name.size() == 2) return name[1] == 'r' ? Part::Row : name[1] == 'h' ? Part::HeaderCell
                                                          : name[1] == 'd' ? Part::DataCell : Part::Other;
  if (name == "table") return Part::Table;
  if (name == "thead" || name == "tbody" || name == "tfoot") return Part::Group;
  return Part::Other;
}

using Context = TablePartContext;

std::optional<uint64_t> key_or_none(uint64_t key) { return key ? std::optional<uint64_t>(key) : std::nullopt; }

// The context of a part's own record: the one passed to it with the part
// itself in its place.
Context with_part(Part part, uint64_t own, Context ctx) {
  if (part == Part::Table) ctx.table = own;
  if (part == Part::Group) ctx.group = own;
  if (part == Part::Row) ctx.row = own;
  return ctx;
}

// The record of a part (ctx.table set) before "headers" is resolved.
TableSemanticNode part_node(Part part, uint64_t own, const Context& ctx) {
  TableSemanticNode n;
  n.table_key = ctx.table;
  if (part == Part::Group || part == Part::Row) {
    n.row_key = key_or_none(ctx.row);
    n.group_key = key_or_none(ctx.group);
  } else if (part == Part::HeaderCell || part == Part::DataCell) {
    n.cell_key = own;
    n.row_key = key_or_none(ctx.row);
    n.group_key = key_or_none(ctx.group);
  }
  return n;
}

struct CellFacts {
  uint32_t part = 0;  // index of its node among the pending ones
  uint64_t key = 0;
  uint64_t table_key = 0;
  const std::string* headers = nullptr;
  bool is_header = false;
  bool is_empty = true;
};

bool cell_is_empty(const DomNode& cell) {
  for (const auto& child : cell.child_nodes()) {
    if (child->is_element()) return false;
    if (child->is_text())
      for (char c : child->text())
        if (!is_ascii_space(c)) return false;
  }
  return true;
}

// A directed graph in compressed rows: the targets of v are
// targets[offsets[v] .. offsets[v + 1]).
struct Graph {
  std::vector<uint32_t> offsets, targets;
  size_t size() const { return offsets.empty() ? 0 : offsets.size() - 1; }
};

Graph reversed(const Graph& g) {
  const size_t n = g.size();
  Graph r;
  r.offsets.assign(n + 1, 0);
  for (uint32_t w : g.targets) ++r.offsets[w + 1];
  for (size_t v = 0; v < n; ++v) r.offsets[v + 1] += r.offsets[v];
  r.targets.resize(g.targets.size());
  std::vector<uint32_t> fill(r.offsets.begin(), r.offsets.end() - 1);
  for (size_t v = 0; v < n; ++v)
    for (uint32_t k = g.offsets[v]; k < g.offsets[v + 1]; ++k) r.targets[fill[g.targets[k]]++] = uint32_t(v);
  return r;
}

// Strongly connected components (Kosaraju, both passes on explicit stacks):
// each vertex's component id, and the size of each component.
struct Components {
  std::vector<uint32_t> of;
  std::vector<uint32_t> size;
};

Components strongly_connected(const Graph& g) {
  const size_t n = g.size();
  std::vector<uint32_t> finished;
  finished.reserve(n);
  std::vector<uint8_t> visited(n, 0);
  std::vector<std::pair<uint32_t, uint32_t>> stack;  // vertex, next edge
  for (size_t start = 0; start < n; ++start) {
    if (visited[start]) continue;
    visited[start] = 1;
    stack.push_back({uint32_t(start), g.offsets[start]});
    while (!stack.empty()) {
      auto& [v, next] = stack.back();
      if (next < g.offsets[v + 1]) {
        uint32_t w = g.targets[next++];
        if (!visited[w]) {
          visited[w] = 1;
          stack.push_back({w, g.offsets[w]});
        }
        continue;
      }
      finished.push_back(v);
      stack.pop_back();
    }
  }
  const Graph r = reversed(g);
  Components c;
  c.of.assign(n, UINT32_MAX);
  std::vector<uint32_t> work;
  for (size_t i = n; i-- > 0;) {
    uint32_t root = finished[i];
    if (c.of[root] != UINT32_MAX) continue;
    uint32_t id = uint32_t(c.size.size());
    c.size.push_back(0);
    c.of[root] = id;
    work.push_back(root);
    while (!work.empty()) {
      uint32_t v = work.back();
      work.pop_back();
      ++c.size[id];
      for (uint32_t k = r.offsets[v]; k < r.offsets[v + 1]; ++k)
        if (uint32_t w = r.targets[k]; c.of[w] == UINT32_MAX) {
          c.of[w] = id;
          work.push_back(w);
        }
    }
  }
  return c;
}

}  // namespace

TablePartContext enter_table_part(const DomNode& element, uint64_t key, TablePartContext passed) {
  if (!element.is_element()) return passed;
  const Part part = part_of(element);
  if (part == Part::Table) return {key, 0, 0};
  return with_part(part, key, passed);
}

layout::CellSemantics table_part_record(const DomNode& element, uint64_t key, TablePartContext passed) {
  if (!element.is_element()) return {};
  const Part part = part_of(element);
  const Context ctx = with_part(part, key, passed);
  if (!ctx.table || part == Part::Other) return {};
  return layout::CellSemantics::of(part_node(part, key, ctx));
}

uint64_t subtree_key_count(const DomNode& node) {
  // Most nodes of a long table are leaves or hold leaves alone (a row's
  // text and cells): those are counted without a stack.
  uint64_t count = 1;
  bool deeper = false;
  for (const auto& child : node.child_nodes()) {
    ++count;
    deeper = deeper || !child->child_nodes().empty();
  }
  if (!deeper) return count;
  count = 0;
  std::vector<const DomNode*> stack{&node};
  while (!stack.empty()) {
    const DomNode* n = stack.back();
    stack.pop_back();
    ++count;
    for (const auto& child : n->child_nodes()) stack.push_back(child.get());
  }
  return count;
}

TableSemanticMap check_table_semantics(const DomNode& document) {
  TableSemanticMap out;
  // Kept whole, in walk order: the tables' records, and the cells with a
  // "headers" attribute, which stay nodes (`pending`, by their entry)
  // until their links are resolved. Only cells with an id or "headers"
  // take part in the links: no other cell can be named or name one.
  std::vector<std::pair<uint32_t, TableSemanticNode>> pending;
  std::vector<CellFacts> cells;
  std::vector<std::pair<std::string_view, uint64_t>> id_keys;  // walk order; views into the document

  // One pre-order walk: keys, contexts, the parts' nodes, cell facts, ids.
  struct Frame {
    const DomNode* node;
    size_t next_child;
    Context passed;
  };
  std::vector<Frame> stack;
  stack.push_back({&document, 0, {}});
  uint64_t key = 0;
  bool any_headers = false;
  while (!stack.empty()) {
    Frame& top = stack.back();
    const auto& children = top.node->child_nodes();
    if (top.next_child >= children.size()) {
      stack.pop_back();
      continue;
    }
    const DomNode& node = *children[top.next_child++];
    const uint64_t own = ++key;
    if (!node.is_element()) continue;  // text, comments and the rest only take a key
    const std::string* id = nullptr;
    if (!node.attributes().empty())
      if ((id = node.attributes().find_exact("", "id"))) id_keys.emplace_back(*id, own);
    const Part part = part_of(node);
    Context ctx = with_part(part, own, top.passed);
    if (ctx.table && part != Part::Other) {
      const std::string* headers = nullptr;
      if (part == Part::HeaderCell || part == Part::DataCell) {
        if (!node.attributes().empty()) headers = node.attributes().find_exact("", "headers");
        any_headers = any_headers || headers;
        if (headers || id) {
          CellFacts cell;
          cell.part = uint32_t(headers ? pending.size() : UINT32_MAX);
          cell.key = own;
          cell.table_key = ctx.table;
          cell.headers = headers;
          cell.is_header = part == Part::HeaderCell;
          cell.is_empty = cell_is_empty(node);
          cells.push_back(cell);
        }
      }
      if (headers || part == Part::Table) {
        const uint32_t entry = uint32_t(out.elements.size());
        if (headers) {
          pending.emplace_back(entry, part_node(part, own, ctx));
          out.records.emplace_back();
        } else {
          out.records.push_back(layout::CellSemantics::of(part_node(part, own, ctx)));
        }
        out.elements.push_back(&node);
      }
    }
    if (node.child_nodes().empty()) continue;
    if (part == Part::Table) ctx.group = ctx.row = 0;  // rows never reach into a nested table
    stack.push_back({&node, 0, ctx});
  }
  out.next_free_key = key + 1;

  if (any_headers) {
    // The id index: how many elements carry each id, and the first one's key.
    struct IdEntry {
      uint64_t key = 0;
      uint32_t count = 0;
    };
    std::unordered_map<std::string_view, IdEntry> ids;
    ids.reserve(id_keys.size());
    for (const auto& [id, k] : id_keys) {
      IdEntry& entry = ids[id];
      if (entry.count++ == 0) entry.key = k;
    }
    std::unordered_map<uint64_t, uint32_t> cell_by_key;
    cell_by_key.reserve(cells.size());
    for (size_t i = 0; i < cells.size(); ++i) cell_by_key.emplace(cells[i].key, uint32_t(i));

    // Resolution, in key order (cells were met in walk order).
    Graph links;
    links.offsets.reserve(cells.size() + 1);
    links.offsets.push_back(0);
    bool header_links = false;  // a header cell links another: cycles are possible
    std::vector<std::string_view> issues;
    for (size_t i = 0; i < cells.size(); ++i) {
      const CellFacts& cell = cells[i];
      if (cell.headers) {
        TableSemanticNode& n = pending[cell.part].second;
        std::vector<uint64_t> keys;
        issues.clear();
        std::string_view text = *cell.headers;
        size_t pos = 0;
        while (pos < text.size()) {
          while (pos < text.size() && is_ascii_space(text[pos])) ++pos;
          size_t end = pos;
          while (end < text.size() && !is_ascii_space(text[end])) ++end;
          if (end == pos) break;
          std::string_view token = text.substr(pos, end - pos);
          pos = end;
          auto id = ids.find(token);
          std::string_view issue;
          if (id == ids.end()) {
            issue = "missing_header_target";
          } else if (id->second.count >= 2) {
            issue = "duplicate_header_id";
          } else if (id->second.key == cell.key) {
            issue = "self_header_reference";
          } else if (auto target = cell_by_key.find(id->second.key);
                     target == cell_by_key.end() || !cells[target->second].is_header) {
            issue = "non_header_target";
          } else if (const CellFacts& header = cells[target->second]; header.table_key != cell.table_key) {
            issue = "foreign_table_header";
          } else if (!header.is_empty && std::find(keys.begin(), keys.end(), header.key) == keys.end()) {
            keys.push_back(header.key);
            links.targets.push_back(target->second);
          }
          if (!issue.empty() && std::find(issues.begin(), issues.end(), issue) == issues.end()) issues.push_back(issue);
        }
        std::sort(issues.begin(), issues.end());
        for (std::string_view issue : issues) n.header_issues.emplace_back(issue);
        header_links = header_links || (cell.is_header && !keys.empty());
        n.header_cells = std::move(keys);
      }
      links.offsets.push_back(uint32_t(links.targets.size()));
    }

    // Header cycles: every cell of a component of two or more lies on one.
    // Only links between header cells can close a cycle.
    if (header_links) {
      const Components components = strongly_connected(links);
      for (size_t i = 0; i < cells.size(); ++i) {
        const uint32_t component = components.of[i];
        if (components.size[component] < 2) continue;
        // A cell on a cycle links another: it has "headers".
        TableSemanticNode& n = pending[cells[i].part].second;
        n.header_issues.emplace_back("cyclic_header_reference");
        if (n.header_cells)
          std::erase_if(*n.header_cells,
                        [&](uint64_t k) { return components.of[cell_by_key.at(k)] == component; });
      }
    }
  }

  // The pending cells take their resolved records.
  for (auto& [entry, node] : pending) out.records[entry] = layout::CellSemantics::of(std::move(node));
  if (out.elements.size() >= UINT32_MAX / 2) internal_failure("table semantics: too many table parts");
  size_t capacity = 8;
  while (capacity / 4 * 3 < out.elements.size()) capacity *= 2;
  out.slots.assign(capacity, 0);
  const size_t mask = capacity - 1;
  for (size_t i = 0; i < out.elements.size(); ++i) {
    size_t slot = slot_of(out.elements[i], mask);
    while (out.slots[slot] != 0) slot = (slot + 1) & mask;
    out.slots[slot] = uint32_t(i + 1);
  }
  return out;
}

layout::CellSemantics TableSemanticMap::find_cell(const DomNode* element) const {
  if (slots.empty()) return {};
  const size_t mask = slots.size() - 1;
  for (size_t slot = slot_of(element, mask);; slot = (slot + 1) & mask) {
    const uint32_t entry = slots[slot];
    if (entry == 0) return {};
    if (elements[entry - 1] == element) return part(entry - 1);
  }
}

}  // namespace miraloten::html::walk
