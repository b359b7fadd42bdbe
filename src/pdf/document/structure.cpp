/*
 * Turns the flat list of structure records gathered from the pages into the tagged structure tree
 * of the file. write_structure_tree takes the records out of the writer and passes them through
 * three steps: figure groups are resolved, split tables are merged and get their header links, and
 * the records are put into depth-first order with list parts wrapped in items. Only then are
 * object numbers assigned, since these follow the final index of a record. Parents are indices
 * into the list, so a step that moves records must also rewrite them.
 */
#include "pdf/document/structure.h"

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>
#include <utility>

#include "canvas/table_semantics.h"
#include "core/pdf_profiles.h"
#include "diag/json_string.h"
#include "pdf/writer/format.h"
#include "pdf/content/pages.h"

namespace miraloten::pdf {

namespace {

// Marks "no index" in the figure and table passes.
constexpr size_t kNone = SIZE_MAX;

// Child lists in record order, stored flat: the children of i are
// kids[start[i] .. start[i + 1]). A parent that is not below the record
// count gives no child.
struct ChildLists {
  std::vector<size_t> start, kids;

  // A counting sort by parent. With the parents none, 0, 0, 1 the start list becomes 0, 2, 3, 3, 3
  // and the kids 1, 2, 3: record 0 owns the first two, record 1 the third. Roots appear in no
  // list.
  explicit ChildLists(const std::vector<StructElement>& records) {
    const size_t n = records.size();
    start.assign(n + 1, 0);
    for (const StructElement& r : records)
      if (r.parent && *r.parent < n) ++start[*r.parent + 1];
    for (size_t i = 0; i < n; ++i) start[i + 1] += start[i];
    kids.resize(start[n]);
    // Holds the next free place for each parent. It is a copy because start must keep the list
    // boundaries.
    std::vector<size_t> fill(start.begin(), start.end() - 1);
    for (size_t i = 0; i < n; ++i)
      if (records[i].parent && *records[i].parent < n) kids[fill[*records[i].parent]++] = i;
  }
  size_t count(size_t i) const { return start[i + 1] - start[i]; }
  const size_t* begin(size_t i) const { return kids.data() + start[i]; }
};

bool is_list_part(const std::string& role) { return role == "Lbl" || role == "LBody"; }


// ---- table pass ----

struct MergeKey {
  // Records with equal keys become one. The role is part of the key, so a header group and a body
  // group with the same number stay apart.
  uint64_t document, table;
  std::string role;
  uint64_t sub;
  auto operator<=>(const MergeKey&) const = default;
};

// No value means the record is never merged. A record with its own marked content is kept, since
// dropping it would leave that content without an element. A table needs no further key, hence 0.
std::optional<uint64_t> merge_sub_key(const StructElement& r) {
  if (!r.table_semantics || r.mcid) return std::nullopt;
  const canvas::TableSemanticNode& node = *r.table_semantics;
  if (r.role == "Table") return 0;
  if (r.role == "THead" || r.role == "TBody" || r.role == "TFoot") return node.group_key;
  if (r.role == "TR") return node.row_key;
  return std::nullopt;
}

// Used both for the /ID of a header cell and for the /Headers of the cells that refer to it, so
// the two match by construction. Document 0, table 2, cell 5 gives mq-d0-t2-c5.
std::string header_id(uint64_t document, uint64_t table, uint64_t cell) {
  return "mq-d" + std::to_string(document) + "-t" + std::to_string(table) + "-c" + std::to_string(cell);
}

// ---- writing ----

bool is_pdf20_profile(PdfProfile p) {
  // These profiles get a Document element with a namespace above the content, and may use the list
  // numbering names of PDF 2.0.
  return p == PdfProfile::Pdfua2 || p == PdfProfile::Wtpdf1r || p == PdfProfile::Wtpdf1a;
}

// The namespace of the standard structure types of PDF 2.0.
constexpr std::string_view kPdf2StructureNamespace = "http://iso.org/pdf2/ssn";

// Writes one log line per issue, with null for the cell when the issue belongs to none. The file
// itself is unaffected.
void write_header_issue_events(const PdfWriter& w, const std::vector<StructElement>& records) {
  if (!w.jit_log) return;
  for (const StructElement& r : records) {
    if (!r.table_semantics) continue;
    const canvas::TableSemanticNode& node = *r.table_semantics;
    for (const std::string& code : node.header_issues) {
      std::string line = "{\"type\":\"pdf.table_header_issue\",\"document\":" + std::to_string(r.document_key) +
                         ",\"table\":" + std::to_string(node.table_key) + ",\"cell\":" +
                         (node.cell_key ? std::to_string(*node.cell_key) : std::string("null")) +
                         ",\"code\":\"" + diag::write_json_string(code) + "\"}";
      w.jit_log->write_line(line);
    }
  }
}

}  // namespace

// A figure group that wraps exactly one real figure becomes that figure: it takes over the
// descriptions, and the inner element turns into a Span so that the figure is not announced twice.
// Other groups become a Sect.
std::vector<StructElement> resolve_figure_groups(std::vector<StructElement> records) {
  bool any = false;
  for (const StructElement& r : records) any = any || r.figure_group;
  if (!any) return records;
  const ChildLists children(records);
  for (size_t i = 0; i < records.size(); ++i) {
    StructElement& r = records[i];
    // A group that has its own content or description already stands as a figure and is left
    // alone.
    if (!r.figure_group || r.role != "Figure" || r.mcid || r.alt || r.actual_text) continue;
    size_t only = kNone, count = 0;
    for (const size_t* k = children.begin(i); k != children.begin(i) + children.count(i); ++k)
      if (records[*k].role != "Caption") {
        // Captions do not count, so a figure with a caption still has one candidate.
        only = *k;
        ++count;
      }
    // The single child must be a leaf with marked content; a nested group does not qualify.
    if (count == 1 && records[only].role == "Figure" && records[only].mcid && children.count(only) == 0) {
      StructElement& c = records[only];
      r.alt = std::move(c.alt);
      r.actual_text = std::move(c.actual_text);
      // Moving from an optional leaves it engaged, so without the reset the child would still
      // write an empty description.
      c.alt.reset();
      c.actual_text.reset();
      c.role = "Span";
    } else {
      r.role = "Sect";
    }
  }
  return records;
}

std::vector<StructElement> assign_table_struct_ids(std::vector<StructElement> records) {
  // Phase 1: the repeated grouping records of a split table merge into the
  // first one, which adopts the children of the others. Kept records move
  // down in place: a record's new index is never above its old one.
  std::vector<size_t> index_map(records.size(), kNone);
  // Maps a key to the new index of the first record that had it.
  std::map<MergeKey, size_t> merged;
  size_t kept = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    StructElement& r = records[i];
    if (r.parent) {
      // Parents are translated through index_map, which is filled only up to the current record. A
      // parent that does not come earlier is therefore dropped and the record becomes a root.
      // Example: records 0 to 2 are Table, TBody and TR; 3 and 4 repeat the Table and the TBody.
      // Then 3 maps to 0 and 4 to 1, and a new row at 5, child of 4, moves to index 3 with parent
      // 1.
      const size_t p = *r.parent < i ? index_map[*r.parent] : kNone;
      r.parent = p == kNone ? std::nullopt : std::optional<size_t>(p);
    }
    if (auto sub = merge_sub_key(r)) {
      MergeKey key{r.document_key, r.table_semantics->table_key, r.role, *sub};
      // The value stored is the index this record will get if it is kept, so it must be taken
      // before kept advances.
      auto [it, fresh] = merged.try_emplace(std::move(key), kept);
      if (!fresh) {
        // The duplicate is dropped, but its index now leads to the first record, which is how
        // later children are adopted.
        index_map[i] = it->second;
        continue;
      }
    }
    index_map[i] = kept;
    // The test avoids moving a record onto itself.
    if (kept != i) records[kept] = std::move(r);
    ++kept;
  }
  records.resize(kept);
  std::vector<StructElement>& out = records;

  // Phase 2: header cells and emitted rows per document.
  std::map<uint64_t, canvas::EmittedTableStructure> documents;
  for (const StructElement& r : out)
    if (r.table_semantics) documents[r.document_key].record_tag(r.role, *r.table_semantics);
  // Rows can be closed only after the tags of all records are known, because a split table
  // continues in later records. Phase 3 reads the finished result.
  for (auto& [key, d] : documents) d.finish_rows();

  // Phase 3: row spans, identifiers and header references.
  for (StructElement& r : out) {
    if (!r.table_semantics) continue;
    // The entry exists already: phase 2 created one for each document that has a record with table
    // semantics.
    const canvas::EmittedTableStructure& d = documents[r.document_key];
    const canvas::TableSemanticNode& node = *r.table_semantics;
    if (auto span = canvas::rendered_row_span(d, node)) r.row_span = *span;
    if (r.role == "TH" && node.cell_key) {
      // A header cell that was emitted more than once gets no identifier, because the same /ID on
      // several elements would be ambiguous.
      auto it = d.header_emissions.find({node.table_key, *node.cell_key});
      if (it != d.header_emissions.end() && it->second == 1)
        r.id = header_id(r.document_key, node.table_key, *node.cell_key);
    }
    // A new node replaces the old one, so other holders of the shared node see no change. The
    // reference into the old node is last used before the assignment releases it.
    r.table_semantics = std::make_shared<canvas::TableSemanticNode>(canvas::resolve_header_cells(d, node));
  }
  return records;
}

namespace {

// True when the records already are in the order the walk gives (each
// parent is an open ancestor, as tags opened one inside another leave them)
// and no Lbl or LBody needs an item: the walk would return them unchanged.
bool already_ordered(const std::vector<StructElement>& records) {
  const size_t n = records.size();
  // The chain of elements still open at the current record. Parents none, 0, 1, 0 pass; none, 0,
  // 0, 1 fail, because record 2 has closed record 1 by the time record 3 asks for it.
  std::vector<size_t> open;
  for (size_t i = 0; i < n; ++i) {
    const StructElement& r = records[i];
    const bool root = !r.parent || *r.parent >= n;
    if (root) {
      open.clear();
    } else {
      while (!open.empty() && open.back() != *r.parent) open.pop_back();
      // The parent was closed earlier or comes later in the list, so the walk would have to move
      // this record.
      if (open.empty()) return false;
    }
    if (is_list_part(r.role) && (root || records[*r.parent].role != "LI")) return false;
    open.push_back(i);
  }
  return true;
}

}  // namespace

// Copies the records depth first with an explicit stack, so deep nesting does not use up the call
// stack. Only records reachable from a root are copied; assign_table_struct_ids ensures this by
// leaving only parents that come earlier. In the result a parent again precedes its children.
std::vector<StructElement> order_struct_elements(std::vector<StructElement> records) {
  if (already_ordered(records)) return records;
  const size_t n = records.size();
  const ChildLists children(records);
  std::vector<size_t> roots;
  for (size_t i = 0; i < n; ++i)
    if (!records[i].parent || *records[i].parent >= n) roots.push_back(i);

  std::vector<StructElement> out;
  // The extra quarter is room for inserted lists and items; it affects only reallocation.
  out.reserve(n + n / 4);
  // Returns an index and not a reference, since out can reallocate with the next record.
  auto new_record = [&](std::optional<size_t> parent, const char* role, uint64_t page) {
    StructElement e;
    e.parent = parent;
    e.role = role;
    e.page_index = page;
    out.push_back(std::move(e));
    return out.size() - 1;
  };

  enum class Kind : uint8_t { Item, List, Other };
  // The child list of one node being copied; a run of Lbl and LBody children
  // is regrouped while it is walked.
  struct Frame {
    // Points into roots or the child lists, neither of which changes during the walk.
    const size_t* kids;
    size_t count;
    size_t pos = 0;
    std::optional<size_t> out_parent;
    Kind kind = Kind::Other;
    size_t run_end = 0;  // the run covers kids[.. run_end) while pos is below it
    size_t list = 0;
    std::optional<size_t> item;
    bool item_has_body = false;
  };
  auto kind_of = [](const std::string& role) {
    return role == "LI" ? Kind::Item : role == "L" ? Kind::List : Kind::Other;
  };
  std::vector<Frame> stack;
  // The bottom frame holds the roots and has no output parent.
  stack.push_back(Frame{roots.data(), roots.size(), 0, std::nullopt, Kind::Other, 0, 0, std::nullopt, false});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.pos == f.count) {
      stack.pop_back();
      continue;
    }
    const size_t c = f.kids[f.pos];
    StructElement& child = records[c];
    std::optional<size_t> parent = f.out_parent;
    // Parts directly below an LI are already in place. Elsewhere, Lbl, LBody, LBody, Lbl under a
    // Sect become one L with two items: the first takes three parts, the second the last Lbl.
    if (f.kind != Kind::Item && (f.pos < f.run_end || is_list_part(child.role))) {
      if (f.pos >= f.run_end) {
        // A new run: where it ends, and the list its items go into.
        f.run_end = f.pos;
        while (f.run_end < f.count && is_list_part(records[f.kids[f.run_end]].role)) ++f.run_end;
        if (f.kind == Kind::List) {
          // Inside an existing list the new items join that list. Otherwise a list is inserted on
          // the page of the first part.
          f.list = *f.out_parent;
        } else {
          f.list = new_record(f.out_parent, "L", child.page_index);
          out[f.list].list_numbering = "Description";
        }
        // A later run under the same parent must not continue the item of an earlier one.
        f.item.reset();
      }
      // A label opens a new item only after a body, so several labels in a row share one item.
      if (!f.item || (child.role == "Lbl" && f.item_has_body)) {
        f.item = new_record(f.list, "LI", child.page_index);
        f.item_has_body = false;
      }
      if (child.role == "LBody") f.item_has_body = true;
      parent = f.item;
    }
    ++f.pos;
    const size_t index = out.size();
    // The role must be read before the child is moved into out.
    const Kind kind = kind_of(child.role);
    child.parent = parent;
    out.push_back(std::move(child));
    // `f` may move when the stack grows: it is not used past this point.
    stack.push_back(Frame{children.begin(c), children.count(c), 0, index, kind, 0, 0, std::nullopt, false});
  }
  return out;
}

// Gives a complete entry with a leading space, or nothing when there is nothing to state. A TH
// with scope Row and a column span of 2 gets /Scope /Row /ColSpan 2. Spans of 1 are left out
// because that is the default.
std::optional<std::string> write_table_cell_attributes(const StructElement& r) {
  if (r.role != "TH" && r.role != "TD") return std::nullopt;
  std::string parts;
  if (r.role == "TH" && r.scope && (*r.scope == "Row" || *r.scope == "Column" || *r.scope == "Both"))
    parts += " /Scope /" + *r.scope;
  if (r.column_span && *r.column_span > 1) parts += " /ColSpan " + std::to_string(*r.column_span);
  if (r.row_span && *r.row_span > 1) parts += " /RowSpan " + std::to_string(*r.row_span);
  if (r.table_semantics && r.table_semantics->header_cells) {
    parts += " /Headers [";
    bool first = true;
    for (uint64_t k : *r.table_semantics->header_cells) {
      if (!first) parts += ' ';
      first = false;
      parts += '(' + header_id(r.document_key, r.table_semantics->table_key, k) + ')';
    }
    parts += ']';
  }
  if (parts.empty()) return std::nullopt;
  return " /A << /O /Table" + parts + " >>";
}

// An unknown numbering name yields no attribute at all.
std::optional<std::string> write_list_attributes(const StructElement& r, bool pdf20) {
  if (r.role != "L" || !r.list_numbering) return std::nullopt;
  static constexpr std::string_view kNames[] = {"None",       "Disc",       "Circle",     "Square",    "Decimal",
                                                "UpperRoman", "LowerRoman", "UpperAlpha", "LowerAlpha"};
  std::string_view value = *r.list_numbering;
  const bool known = std::find(std::begin(kNames), std::end(kNames), value) != std::end(kNames);
  if (!known) {
    // These three names exist only in PDF 2.0. For older profiles they fall back to None, which
    // includes the lists inserted by order_struct_elements.
    if (value != "Ordered" && value != "Unordered" && value != "Description") return std::nullopt;
    if (!pdf20) value = "None";
  }
  return " /A << /O /List /ListNumbering /" + std::string(value) + " >>";
}

uint64_t reserve_object_id(PdfWriter& w) { return reserve_object_ids(w, 1); }

// Writes the elements first and the root last, and returns the root's number for the Catalog. The
// page objects must already have their numbers, because elements refer to them through page_ids.
PdfResult<std::optional<uint64_t>> write_structure_tree(PdfWriter& w) {
  // A profile without tagging gets no value, and the records stay in the writer.
  if (!core::pdf_profile_info(w.options.profile).emits_tagged_structure) return std::optional<uint64_t>();
  const bool pdf20 = is_pdf20_profile(w.options.profile);
  std::vector<StructElement> records = std::move(w.struct_elements);
  w.struct_elements.clear();
  // The ordering has to come last: it inserts records and shifts indices, and the object numbers
  // below depend on them.
  records = order_struct_elements(assign_table_struct_ids(resolve_figure_groups(std::move(records))));
  write_header_issue_events(w, records);

  const uint64_t n = records.size();
  // One consecutive block, so numbers can be computed before anything is written. With 3 records
  // and first at 20, the elements are 20 to 22, the parent tree 23 and the root 24; for PDF 2.0
  // the Document element is 25 and the namespace 26.
  const uint64_t first = reserve_object_ids(w, n + (pdf20 ? 4 : 2));
  auto object_of = [&](uint64_t i) { return first + i; };
  // The last two numbers are reserved only for PDF 2.0 and must not be used otherwise.
  const uint64_t parent_tree = first + n, root = first + n + 1, document = first + n + 2, ns = first + n + 3;

  // Sorted by identifier, as the keys of a name tree have to be.
  std::map<std::string, uint64_t> ids;
  for (uint64_t i = 0; i < n; ++i)
    if (records[i].id) ids[*records[i].id] = object_of(i);
  const uint64_t id_root = ids.empty() ? 0 : reserve_object_id(w);

  // Children by the new parents (always earlier records), and each page's
  // marked-content slots as (mcid, element) pairs.
  const ChildLists children(records);
  const uint64_t pages = w.page_ids.size();
  std::vector<std::vector<std::pair<uint32_t, uint64_t>>> slots(pages);
  std::vector<uint64_t> top;

  std::string text;
  for (uint64_t i = 0; i < n; ++i) {
    const StructElement& r = records[i];
    const bool on_page = r.page_index < pages;
    text.clear();
    text += "<< /Type /StructElem /S /";
    text += escape_pdf_name(r.role);
    text += " /P ";
    // Top-level elements hang below the Document element in PDF 2.0 and directly below the root
    // otherwise.
    append_object_ref(text, r.parent ? object_of(*r.parent) : pdf20 ? document : root);
    // A record outside the file's pages keeps its object, without a page.
    if (on_page) {
      text += " /Pg ";
      append_object_ref(text, w.page_ids[r.page_index]);
    }
    text += " /K ";
    // No kids give an empty array, one kid stands without brackets, several form an array with the
    // record's own marked content first, such as [0 21 0 R 22 0 R].
    const size_t items = (r.mcid ? 1 : 0) + children.count(i);
    if (items == 0) text += "[]";
    if (items > 1) text += '[';
    bool first_item = true;
    if (r.mcid) {
      text += std::to_string(*r.mcid);
      first_item = false;
    }
    for (const size_t* k = children.begin(i); k != children.begin(i) + children.count(i); ++k) {
      if (!first_item) text += ' ';
      first_item = false;
      append_object_ref(text, object_of(*k));
    }
    if (items > 1) text += ']';
    if (r.alt) text += " /Alt " + encode_pdf_text_string(*r.alt);
    if (r.actual_text) text += " /ActualText " + encode_pdf_text_string(*r.actual_text);
    if (auto a = write_table_cell_attributes(r)) text += *a;
    if (auto a = write_list_attributes(r, pdf20)) text += *a;
    if (r.id) text += " /ID (" + escape_pdf_string(*r.id) + ")";
    text += " >>";
    if (!r.parent) top.push_back(object_of(i));
    // Only content on an existing page can be looked up by page and mcid, so the rest stays out of
    // the parent tree.
    if (r.mcid && on_page) slots[r.page_index].emplace_back(*r.mcid, object_of(i));
    MQ_TRY(Unit ok, write_dictionary_object(w, object_of(i), text));
    (void)ok;
  }

  // The parent tree leads from marked content back to its element. The page index is the key, and
  // each array is indexed by mcid.
  text = "<< /Nums [";
  for (uint64_t p = 0; p < pages; ++p) {
    if (p) text += ' ';
    text += std::to_string(p);
    text += " [";
    auto& page = slots[p];
    // A later element with the same mcid replaces an earlier one.
    std::stable_sort(page.begin(), page.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // The first array position not yet written. The mcids 0, 2, 2 with elements 20, 21, 22 give
    // [20 0 R null 22 0 R]: position 1 is filled with null and element 21 gives way to 22.
    uint64_t next = 0;
    for (size_t k = 0; k < page.size(); ++k) {
      if (k + 1 < page.size() && page[k + 1].first == page[k].first) continue;
      for (; next < page[k].first; ++next) text += next ? " null" : "null";
      if (next) text += ' ';
      append_object_ref(text, page[k].second);
      next = uint64_t(page[k].first) + 1;
    }
    text += ']';
  }
  text += "] >>";
  MQ_TRY(Unit pt, write_dictionary_object(w, parent_tree, text));
  (void)pt;

  std::string top_list;
  for (size_t k = 0; k < top.size(); ++k) {
    if (k) top_list += ' ';
    append_object_ref(top_list, top[k]);
  }
  std::string root_kids;
  // In PDF 2.0 the root has the Document element as its only kid, and that holds the top-level
  // elements.
  if (pdf20) {
    MQ_TRY(Unit a, write_dictionary_object(
                       w, ns, "<< /Type /Namespace /NS (" + std::string(kPdf2StructureNamespace) + ") >>"));
    std::string doc = "<< /Type /StructElem /S /Document /P ";
    append_object_ref(doc, root);
    doc += " /NS ";
    append_object_ref(doc, ns);
    doc += " /K [" + top_list + "] >>";
    MQ_TRY(Unit b, write_dictionary_object(w, document, doc));
    (void)a, (void)b;
    root_kids = "[";
    append_object_ref(root_kids, document);
    root_kids += ']';
  } else {
    root_kids = "[" + top_list + "]";
  }
  std::string id_tree;
  // The name tree is written only when identifiers exist; without them id_root is 0 and must not
  // be referenced.
  if (!ids.empty()) {
    MQ_TRY(Unit t, write_name_tree(w, id_root, ids));
    (void)t;
    id_tree = " /IDTree ";
    append_object_ref(id_tree, id_root);
  }
  std::string root_text = "<< /Type /StructTreeRoot /K " + root_kids + " /ParentTree ";
  append_object_ref(root_text, parent_tree);
  root_text += id_tree + " >>";
  MQ_TRY(Unit r, write_dictionary_object(w, root, root_text));
  (void)r;
  return std::optional<uint64_t>(root);
}

}  // namespace miraloten::pdf
