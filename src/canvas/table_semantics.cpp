/*
 * Tallies the header cells and rows a table drew, then corrects a cell's header links and row span
 * to match. The tallies must be complete before the queries run, and finish_rows must follow the
 * last record_tag, since rendered_row_span binary-searches the row lists and counts a repeated key
 * twice.
 */
#include "canvas/table_semantics.h"

#include <algorithm>

namespace miraloten::canvas {

void EmittedTableStructure::record_tag(std::string_view role, const TableSemanticNode& node) {
  if (role == "TH" && node.cell_key) {
    // The count stops at its maximum because wrapping round to 1 would make a repeated header look
    // drawn exactly once.
    uint64_t& count = header_emissions[{node.table_key, *node.cell_key}];
    count = count == UINT64_MAX ? count : count + 1;
  } else if (role == "TR" && node.row_key) {
    emitted_rows[{node.table_key, node.group_key}].push_back(*node.row_key);
  }
}

void EmittedTableStructure::finish_rows() {
  for (auto& [group, rows] : emitted_rows) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  }
}

bool keep_header_target(const EmittedTableStructure& emitted, const TableSemanticNode& node,
                        std::vector<std::string>& issues, uint64_t target) {
  auto it = emitted.header_emissions.find({node.table_key, target});
  if (it != emitted.header_emissions.end() && it->second == 1) return true;
  // A recorded cell has a count of at least 1, so an entry that gets here was drawn twice or more.
  issues.emplace_back(it == emitted.header_emissions.end() ? kUnemittedHeaderTarget : kAmbiguousHeaderTarget);
  return false;
}

TableSemanticNode resolve_header_cells(const EmittedTableStructure& emitted, const TableSemanticNode& node) {
  TableSemanticNode out = node;
  // An absent list stays absent, while a present one stays present even if no target survives.
  if (out.header_cells) {
    std::vector<uint64_t> kept;
    kept.reserve(out.header_cells->size());
    for (uint64_t target : *out.header_cells)
      if (keep_header_target(emitted, node, out.header_issues, target)) kept.push_back(target);
    out.header_cells = std::move(kept);
  }
  std::sort(out.header_issues.begin(), out.header_issues.end());
  out.header_issues.erase(std::unique(out.header_issues.begin(), out.header_issues.end()), out.header_issues.end());
  return out;
}

std::optional<uint32_t> rendered_row_span(const EmittedTableStructure& emitted, const TableSemanticNode& node) {
  if (!node.row_key || !node.row_span_end || *node.row_span_end < *node.row_key || emitted.emitted_rows.empty())
    return std::nullopt;
  auto it = emitted.emitted_rows.find({node.table_key, node.group_key});
  if (it == emitted.emitted_rows.end()) return std::nullopt;
  const std::vector<uint64_t>& keys = it->second;
  // Undrawn rows inside the span don't count: with rows 2, 5 and 9 drawn, a span from 2 to 6 gives
  // 2.
  const uint64_t count = uint64_t(std::upper_bound(keys.begin(), keys.end(), *node.row_span_end) -
                                  std::lower_bound(keys.begin(), keys.end(), *node.row_key));
  if (count > UINT32_MAX) return std::nullopt;
  return uint32_t(std::max<uint64_t>(count, 1));
}

}  // namespace miraloten::canvas
