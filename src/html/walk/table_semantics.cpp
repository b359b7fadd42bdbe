#include "html/walk/table_semantics.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace miraloten::html::walk {

namespace {

using canvas::TableSemanticNode;
using markup::DomNode;

bool named(const DomNode& e, std::string_view name) { return e.local_name() == name; }

// Space, tab, line feed, form feed, carriage return.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Contexts a node passes to its children.
struct Context {
  std::optional<uint64_t> table, group, row;
};

struct CellFacts {
  const DomNode* element = nullptr;
  uint64_t key = 0;
  uint64_t table_key = 0;
  std::optional<uint64_t> row_key, group_key;
  std::optional<std::string_view> headers;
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

// Strongly connected components of the header-link graph (Kosaraju, both
// passes on explicit stacks). Returns each cell's component id and sizes.
struct Components {
  std::vector<uint32_t> of;
  std::vector<uint32_t> size;
};

Components strongly_connected(const std::vector<std::vector<uint32_t>>& edges) {
  const size_t n = edges.size();
  std::vector<std::vector<uint32_t>> reverse(n);
  for (size_t v = 0; v < n; ++v)
    for (uint32_t w : edges[v]) reverse[w].push_back(uint32_t(v));
  std::vector<uint32_t> finished;
  finished.reserve(n);
  std::vector<uint8_t> visited(n, 0);
  std::vector<std::pair<uint32_t, size_t>> stack;
  for (size_t start = 0; start < n; ++start) {
    if (visited[start]) continue;
    visited[start] = 1;
    stack.push_back({uint32_t(start), 0});
    while (!stack.empty()) {
      auto& [v, next] = stack.back();
      if (next < edges[v].size()) {
        uint32_t w = edges[v][next++];
        if (!visited[w]) {
          visited[w] = 1;
          stack.push_back({w, 0});
        }
        continue;
      }
      finished.push_back(v);
      stack.pop_back();
    }
  }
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
      for (uint32_t w : reverse[v])
        if (c.of[w] == UINT32_MAX) {
          c.of[w] = id;
          work.push_back(w);
        }
    }
  }
  return c;
}

}  // namespace

TableSemanticMap check_table_semantics(const DomNode& document) {
  TableSemanticMap out;
  std::vector<CellFacts> cells;
  struct IdEntry {
    uint64_t key = 0;
    uint32_t count = 0;
  };
  std::unordered_map<std::string_view, IdEntry> ids;  // views into the document, which outlives the check
  bool any_table = false;

  // One pre-order walk: keys, contexts, nodes of tables, row groups and rows,
  // cell facts and the id index.
  struct Frame {
    const DomNode* node;
    size_t next_child;
    Context passed;
  };
  std::vector<Frame> stack;
  stack.push_back({&document, 0, {}});
  uint64_t key = 0;
  while (!stack.empty()) {
    Frame& top = stack.back();
    const auto& children = top.node->child_nodes();
    if (top.next_child >= children.size()) {
      stack.pop_back();
      continue;
    }
    const DomNode& node = *children[top.next_child++];
    const Context parent = top.passed;
    const uint64_t own = ++key;
    if (!node.is_element()) continue;  // text, comments and the rest only take a key
    Context ctx = parent;
    const bool is_table = named(node, "table");
    if (is_table) {
      ctx.table = own;
      any_table = true;
    }
    if (const std::string* id = node.attributes().find_exact("", "id")) {
      IdEntry& entry = ids[*id];
      if (entry.count++ == 0) entry.key = own;
    }
    const bool is_group = named(node, "thead") || named(node, "tbody") || named(node, "tfoot");
    const bool is_row = named(node, "tr");
    if (is_group) ctx.group = own;
    if (is_row) ctx.row = own;
    if (ctx.table) {
      if (is_table) {
        auto n = std::make_shared<TableSemanticNode>();
        n->table_key = own;
        out.nodes.emplace(&node, std::move(n));
      } else if (is_group || is_row) {
        auto n = std::make_shared<TableSemanticNode>();
        n->table_key = *ctx.table;
        n->row_key = ctx.row;
        n->group_key = ctx.group;
        out.nodes.emplace(&node, std::move(n));
      } else if (named(node, "th") || named(node, "td")) {
        CellFacts cell;
        cell.element = &node;
        cell.key = own;
        cell.table_key = *ctx.table;
        cell.row_key = ctx.row;
        cell.group_key = ctx.group;
        if (const std::string* headers = node.attributes().find_exact("", "headers")) cell.headers = *headers;
        cell.is_header = named(node, "th");
        cell.is_empty = cell_is_empty(node);
        cells.push_back(cell);
      }
    }
    if (node.child_nodes().empty()) continue;
    Context passed = ctx;
    if (is_table) passed.group = passed.row = std::nullopt;  // rows never reach into a nested table
    stack.push_back({&node, 0, passed});
  }
  out.next_free_key = key + 1;
  if (!any_table) return out;

  // Resolution, in key order (cells were met in walk order).
  std::unordered_map<uint64_t, uint32_t> cell_by_key;
  cell_by_key.reserve(cells.size());
  for (size_t i = 0; i < cells.size(); ++i) cell_by_key.emplace(cells[i].key, uint32_t(i));
  std::vector<std::shared_ptr<TableSemanticNode>> resolved(cells.size());
  std::vector<std::vector<uint32_t>> edges(cells.size());
  for (size_t i = 0; i < cells.size(); ++i) {
    const CellFacts& cell = cells[i];
    auto n = std::make_shared<TableSemanticNode>();
    n->table_key = cell.table_key;
    n->cell_key = cell.key;
    n->row_key = cell.row_key;
    n->group_key = cell.group_key;
    if (cell.headers) {
      std::vector<uint64_t> links;
      std::set<std::string_view> issues;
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
        if (id == ids.end()) {
          issues.insert("missing_header_target");
          continue;
        }
        if (id->second.count >= 2) {
          issues.insert("duplicate_header_id");
          continue;
        }
        const uint64_t target = id->second.key;
        if (target == cell.key) {
          issues.insert("self_header_reference");
          continue;
        }
        auto target_cell = cell_by_key.find(target);
        if (target_cell == cell_by_key.end() || !cells[target_cell->second].is_header) {
          issues.insert("non_header_target");
          continue;
        }
        const CellFacts& header = cells[target_cell->second];
        if (header.table_key != cell.table_key) {
          issues.insert("foreign_table_header");
          continue;
        }
        if (header.is_empty) continue;
        if (std::find(links.begin(), links.end(), target) != links.end()) continue;
        links.push_back(target);
        edges[i].push_back(target_cell->second);
      }
      for (std::string_view issue : issues) n->header_issues.emplace_back(issue);
      n->header_cells = std::move(links);
    }
    resolved[i] = std::move(n);
  }

  // Header cycles: every cell of a component of two or more lies on one.
  const Components components = strongly_connected(edges);
  for (size_t i = 0; i < cells.size(); ++i) {
    const uint32_t component = components.of[i];
    if (components.size[component] < 2) continue;
    TableSemanticNode& n = *resolved[i];
    n.header_issues.emplace_back("cyclic_header_reference");
    if (n.header_cells) {
      std::erase_if(*n.header_cells, [&](uint64_t k) { return components.of[cell_by_key.at(k)] == component; });
    }
  }
  for (size_t i = 0; i < cells.size(); ++i) out.nodes.emplace(cells[i].element, std::move(resolved[i]));
  return out;
}

}  // namespace miraloten::html::walk
