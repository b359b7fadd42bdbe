// The header semantics of the document's tables, checked once per story
// compile before any element is compiled: every node below the document gets
// a key (its pre-order position from 1, all node kinds counted), tables, row
// groups, rows and cells get a `TableSemanticNode`, and each cell's "headers"
// attribute is resolved against the ids of the whole document into the keys
// of the header cells it names, its defects into issue names. The table
// compile takes the nodes of a table's elements from the map; tagged PDF
// output states the links as /Headers.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "canvas/command.h"
#include "markup/dom.h"

namespace miraloten::html::walk {

// Element (by identity) -> its shared node. Entries for every table element,
// and for the thead, tbody, tfoot, tr, th and td elements inside a table.
struct TableSemanticMap {
  std::unordered_map<const markup::DomNode*, std::shared_ptr<const canvas::TableSemanticNode>> nodes;
  // One more than the largest key given: keys from here on are free.
  uint64_t next_free_key = 1;

  std::shared_ptr<const canvas::TableSemanticNode> find(const markup::DomNode* element) const {
    auto it = nodes.find(element);
    return it == nodes.end() ? nullptr : it->second;
  }
};

// Never fails and never changes the document. Issue names of a cell, sorted:
// "duplicate_header_id", "foreign_table_header", "missing_header_target",
// "non_header_target", "self_header_reference"; then "cyclic_header_reference"
// when the cell lies on a cycle of header links (the links within the cycle
// are dropped).
TableSemanticMap check_table_semantics(const markup::DomNode& document);

}  // namespace miraloten::html::walk
