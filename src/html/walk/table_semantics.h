// The header semantics of the document's tables, checked once per story
// compile before any element is compiled: every node below the document has
// a key (its pre-order position from 1, all node kinds counted); tables, row
// groups, rows and cells are the parts, each with a record of the keys of
// its table, group, row and cell (`table_part_record`). Each cell's
// "headers" attribute is resolved against the ids of the whole document
// into the keys of the header cells it names, its defects into issue names.
// The check keeps the records of the table elements and of the cells with
// "headers" only: the table compile gives every other part its keys from
// its place below its table as the rows come, so that a long table holds
// no record a row before its rows are compiled. Tagged PDF output states the
// links as /Headers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "canvas/command.h"
#include "layout/tables/table_model.h"
#include "markup/dom.h"

namespace miraloten::html::walk {

// Element (by identity) -> its record, for the records kept whole: every
// table element's and those of the cells with a "headers" attribute.
struct TableSemanticMap {
  // In walk order; records[i] is the record of elements[i].
  std::vector<layout::CellSemantics> records;
  std::vector<const markup::DomNode*> elements;
  // Open addressing by element address: an entry's index + 1, 0 for a free
  // slot; a power of two in size, at most three quarters full.
  std::vector<uint32_t> slots;
  // One more than the largest key given: keys from here on are free.
  uint64_t next_free_key = 1;

  size_t size() const { return elements.size(); }
  bool empty() const { return elements.empty(); }
  // Entry i's record.
  layout::CellSemantics part(size_t i) const { return records[i]; }
  // The element's kept record: none when it has none.
  layout::CellSemantics find_cell(const markup::DomNode* element) const;
  // The same as a node (made anew); null when none is kept.
  std::shared_ptr<const canvas::TableSemanticNode> find(const markup::DomNode* element) const {
    return find_cell(element).node();
  }
};

// The keys of the nearest table, row group and row that an element passes
// to its children; 0 for none.
struct TablePartContext {
  uint64_t table = 0, group = 0, row = 0;
};
// What `element` (with key `key`, given `passed` by its parent) passes to
// its children. A table passes itself alone: rows never reach into a
// nested table.
TablePartContext enter_table_part(const markup::DomNode& element, uint64_t key, TablePartContext passed);
// The record of `element` from its place (with key `key`, given `passed` by
// its parent), as the check makes it before resolving "headers": none for
// an element that is no table part.
layout::CellSemantics table_part_record(const markup::DomNode& element, uint64_t key, TablePartContext passed);
// The keys the subtree of `node` takes: its node count, itself included.
uint64_t subtree_key_count(const markup::DomNode& node);

// Never fails and never changes the document. Issue names of a cell, sorted:
// "duplicate_header_id", "foreign_table_header", "missing_header_target",
// "non_header_target", "self_header_reference"; then "cyclic_header_reference"
// when the cell lies on a cycle of header links (the links within the cycle
// are dropped).
TableSemanticMap check_table_semantics(const markup::DomNode& document);

}  // namespace miraloten::html::walk
