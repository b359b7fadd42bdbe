// Table header links and row spans judged against what was drawn: the
// header cells drawn as "TH" and the rows drawn as "TR", and the cleaning
// of one cell's `TableSemanticNode` against them. The render-time structure
// trace and the PDF writer's structure ids share these routines.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "canvas/command.h"

namespace miraloten::canvas {

inline constexpr std::string_view kUnemittedHeaderTarget = "unemitted_header_target";
inline constexpr std::string_view kAmbiguousHeaderTarget = "ambiguous_compiled_header_target";

struct EmittedTableStructure {
  // (table, cell) -> number of "TH" elements drawn for that cell.
  std::map<std::pair<uint64_t, uint64_t>, uint64_t> header_emissions;
  // (table, row group) -> drawn row keys; ascending and distinct once
  // `finish_rows` ran. An absent group sorts first.
  std::map<std::pair<uint64_t, std::optional<uint64_t>>, std::vector<uint64_t>> emitted_rows;

  // Records one drawn "TH" or "TR" tag with its node (other roles: nothing).
  void record_tag(std::string_view role, const TableSemanticNode& node);
  // Sorts every row list and drops repeated keys.
  void finish_rows();
};

// Whether `target` names exactly one drawn header cell of the node's table;
// otherwise appends the reason to `issues`.
bool keep_header_target(const EmittedTableStructure& emitted, const TableSemanticNode& node,
                        std::vector<std::string>& issues, uint64_t target);

// A copy of the node keeping only the header cells drawn exactly once, the
// others named in its issues, which come sorted and without repeats.
TableSemanticNode resolve_header_cells(const EmittedTableStructure& emitted, const TableSemanticNode& node);

// The number of drawn rows of the node's row group from its row to its
// span's last row (at least 1); none without a row span or any drawn rows of
// its group, or past 32 bits.
std::optional<uint32_t> rendered_row_span(const EmittedTableStructure& emitted, const TableSemanticNode& node);

}  // namespace miraloten::canvas
