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
#include "layout/tables/table_model.h"
#include "markup/dom.h"

namespace miraloten::html::walk {

// Element (by identity) -> its node. Entries for every table element, and
// for the thead, tbody, tfoot, tr, th and td elements inside a table. A long
// table has several parts a row: each is kept as its keys in 16 bytes (a
// whole node only for the rare part with header links or issues), found
// through a flat index of 32-bit slots.
struct TableSemanticMap {
  // The parts in walk order; elements[i] is the element of part i. Keys
  // with no table (0) stand for a part whose record is in `whole`.
  std::vector<layout::CellSemantics::Keys> keys;
  std::vector<std::pair<uint32_t, layout::CellSemantics>> whole;  // by part, ascending
  std::vector<const markup::DomNode*> elements;
  // Open addressing by element address: a part's index + 1, 0 for a free
  // slot; a power of two in size, at most three quarters full.
  std::vector<uint32_t> slots;
  // One more than the largest key given: keys from here on are free.
  uint64_t next_free_key = 1;

  size_t size() const { return elements.size(); }
  bool empty() const { return elements.empty(); }
  // Part i's record.
  layout::CellSemantics part(size_t i) const;
  // The element's part: none when it is no table part.
  layout::CellSemantics find_cell(const markup::DomNode* element) const;
  // The same as a node (made anew); null when it is no table part.
  std::shared_ptr<const canvas::TableSemanticNode> find(const markup::DomNode* element) const {
    return find_cell(element).node();
  }
};

// Never fails and never changes the document. Issue names of a cell, sorted:
// "duplicate_header_id", "foreign_table_header", "missing_header_target",
// "non_header_target", "self_header_reference"; then "cyclic_header_reference"
// when the cell lies on a cycle of header links (the links within the cycle
// are dropped).
TableSemanticMap check_table_semantics(const markup::DomNode& document);

}  // namespace miraloten::html::walk
