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
#include <vector>

#include "canvas/command.h"
#include "markup/dom.h"

namespace miraloten::html::walk {

// Element (by identity) -> its shared node. Entries for every table element,
// and for the thead, tbody, tfoot, tr, th and td elements inside a table.
// A long table has several parts a row: the nodes lie in one block of the
// exact size, found through a flat index of 32-bit slots (no node a part).
struct TableSemanticMap {
  // The parts' nodes in walk order; elements[i] is the element of nodes[i].
  std::shared_ptr<const std::vector<canvas::TableSemanticNode>> nodes;
  std::vector<const markup::DomNode*> elements;
  // Open addressing by element address: a part's index + 1, 0 for a free
  // slot; a power of two in size, at most three quarters full.
  std::vector<uint32_t> slots;
  // One more than the largest key given: keys from here on are free.
  uint64_t next_free_key = 1;

  size_t size() const { return elements.size(); }
  bool empty() const { return elements.empty(); }
  // The node of part i, sharing the block.
  std::shared_ptr<const canvas::TableSemanticNode> node_at(size_t i) const {
    return std::shared_ptr<const canvas::TableSemanticNode>(nodes, &(*nodes)[i]);
  }
  std::shared_ptr<const canvas::TableSemanticNode> find(const markup::DomNode* element) const;
};

// Never fails and never changes the document. Issue names of a cell, sorted:
// "duplicate_header_id", "foreign_table_header", "missing_header_target",
// "non_header_target", "self_header_reference"; then "cyclic_header_reference"
// when the cell lies on a cycle of header links (the links within the cycle
// are dropped).
TableSemanticMap check_table_semantics(const markup::DomNode& document);

}  // namespace miraloten::html::walk
