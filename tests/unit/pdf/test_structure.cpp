// The structure tree: its passes (figure groups, tables, order and lists)
// and the objects written for it.
#include <gtest/gtest.h>

#include <pthread.h>

#include <map>

#include "../temp_log.h"
#include "helpers.h"
#include "pdf/document/structure.h"

using namespace miraloten;
using namespace miraloten::pdf;
using namespace miraloten::pdf::testing;

namespace {

// Builds one record. The parent is an index into the same record list, and leaving it out puts the
// element at the root level.
StructElement rec(const char* role, std::optional<size_t> parent = std::nullopt, std::optional<uint32_t> mcid = {},
                  uint64_t page = 0) {
  StructElement e;
  e.role = role;
  e.parent = parent;
  e.mcid = mcid;
  e.page_index = page;
  return e;
}

// The arguments run from table to cell, row and group, not from outer to inner, so a row node is
// written node(2, {}, row, 1).
std::shared_ptr<const canvas::TableSemanticNode> node(uint64_t table, std::optional<uint64_t> cell = {},
                                                      std::optional<uint64_t> row = {},
                                                      std::optional<uint64_t> group = {}) {
  auto n = std::make_shared<canvas::TableSemanticNode>();
  n->table_key = table;
  n->cell_key = cell;
  n->row_key = row;
  n->group_key = group;
  return n;
}

// A written file taken apart for inspection: object texts by id, with the catalog and the
// structure root picked out.
struct Tree {
  // Ordered by id, which is what lets elements() return the elements in the order of their
  // reservation.
  std::map<uint64_t, std::string> objects;
  // Stays 0 when the catalog names no structure tree.
  uint64_t root = 0;
  std::string catalog;
  std::string jit;

  // The element objects, in the order written (first to last reserved).
  std::vector<std::string> elements() const {
    // The Document element is left out because it is added around the records for PDF 2.0 profiles
    // and would shift the positions the tests index by.
    std::vector<std::string> out;
    for (const auto& [id, text] : objects)
      if (text.rfind("<< /Type /StructElem ", 0) == 0 && text.find("/S /Document ") == std::string::npos)
        out.push_back(text);
    return out;
  }
  // Returns the match with the lowest id, or an empty string. The result refers into this Tree, so
  // it must not be used after the Tree is assigned anew; the static keeps the empty case valid as
  // well.
  const std::string& find(std::string_view prefix) const {
    static const std::string none;
    for (const auto& [id, text] : objects)
      if (text.rfind(prefix, 0) == 0) return text;
    return none;
  }
};

// Writes a whole document with the given records as its structure. The checks are EXPECT and not
// ASSERT because ASSERT returns without a value, which a function returning a Tree cannot do.
Tree write_tree(PdfProfile profile, std::vector<StructElement> records, size_t pages = 1) {
  TempLog jit;
  Bytes out;
  PdfWriter w = fresh_writer(out, options_for(profile));
  w.jit_log = jit.log;
  PathCompiler compiler;
  EXPECT_TRUE(write_single_stream(w, 0, a4_document(pages), compiler).ok());
  // Set after the pages are written and before the document is finished, so the tree is built from
  // exactly these records, whatever compiling the pages added.
  w.struct_elements = std::move(records);
  EXPECT_TRUE(write_pdf_document(w).ok());
  Tree t;
  t.objects = objects_of(text_of(out));
  t.catalog = t.objects[1];
  const size_t at = t.catalog.find("/StructTreeRoot ");
  // 16 is the length of the search text, so parsing starts at the object number and stops at the
  // space after it.
  if (at != std::string::npos) t.root = std::stoull(t.catalog.substr(at + 16));
  t.jit = jit.text();
  return t;
}

// Renders each record as its role and its parent's index, with a dash for none: "LI<1" is an LI
// under record 1. The index refers to the list passed in, so it also shows whether parents were
// renumbered.
std::vector<std::string> roles(const std::vector<StructElement>& records) {
  std::vector<std::string> out;
  for (const StructElement& r : records)
    out.push_back(r.role + "<" + (r.parent ? std::to_string(*r.parent) : std::string("-")));
  return out;
}

}  // namespace

TEST(PdfStructure, EmptyTreesPerProfile) {
  Tree t = write_tree(PdfProfile::Pdfua1, {}, 2);
  EXPECT_NE(t.catalog.find(" /MarkInfo << /Marked true >>"), std::string::npos);
  // The parent tree is reserved just before the root. It has an entry for both pages even though
  // neither has an element, since each page's /StructParents must lead somewhere.
  EXPECT_EQ(t.objects[t.root], "<< /Type /StructTreeRoot /K [] /ParentTree " + std::to_string(t.root - 1) + " 0 R >>");
  EXPECT_EQ(t.objects[t.root - 1], "<< /Nums [0 [] 1 []] >>");

  t = write_tree(PdfProfile::Pdfua2, {});
  // Under PDF 2.0 the root holds a Document element even without records, and that element names
  // its namespace. The ids follow one another: root, Document, Namespace.
  const std::string& document = t.find("<< /Type /StructElem /S /Document ");
  EXPECT_EQ(document, "<< /Type /StructElem /S /Document /P " + std::to_string(t.root) + " 0 R /NS " +
                          std::to_string(t.root + 2) + " 0 R /K [] >>");
  EXPECT_EQ(t.objects[t.root + 2], "<< /Type /Namespace /NS (http://iso.org/pdf2/ssn) >>");
  const std::string root_head = "<< /Type /StructTreeRoot /K [" + std::to_string(t.root + 1) + " 0 R] ";
  EXPECT_EQ(t.objects[t.root].substr(0, root_head.size()), root_head);

  // The record is ignored here: this profile writes no structure tree.
  t = write_tree(PdfProfile::Pdfa2b, {rec("P", std::nullopt, 0)});
  EXPECT_EQ(t.root, 0u);
  EXPECT_EQ(t.find("<< /Type /StructElem"), "");
}

TEST(PdfStructure, ElementsAndParentTree) {
  // Sect(0) > P mcid 0, Figure mcid 2 with alt, Span (empty role) without content.
  std::vector<StructElement> r{rec("Sect"), rec("P", 0, 0), rec("Figure", 0, 2), rec("", 0)};
  r[2].alt = "a (b) \\ c";
  // Text beyond ASCII is written as UTF-16 in hex behind a byte order mark: FEFF, then 00E9, 0074,
  // 00E9. The ASCII alt text above stays a literal string with its parentheses and backslash
  // escaped.
  r[1].actual_text = "\xC3\xA9t\xC3\xA9";
  Tree t = write_tree(PdfProfile::Pdfua1, r);
  // The ids run without a gap: elements at first to first + 3, the parent tree at first + 4, the
  // root at first + 5.
  const uint64_t first = t.root - 5;  // four elements, the parent tree, the root
  const auto els = t.elements();
  ASSERT_EQ(els.size(), 4u);
  auto ref = [&](uint64_t i) { return std::to_string(first + i) + " 0 R"; };
  EXPECT_EQ(els[0], "<< /Type /StructElem /S /Sect /P " + std::to_string(t.root) + " 0 R /Pg 6 0 R /K [" + ref(1) +
                        " " + ref(2) + " " + ref(3) + "] >>");
  EXPECT_EQ(els[1], "<< /Type /StructElem /S /P /P " + ref(0) + " /Pg 6 0 R /K 0 /ActualText <FEFF00E9007400E9> >>");
  EXPECT_EQ(els[2], "<< /Type /StructElem /S /Figure /P " + ref(0) + " /Pg 6 0 R /K 2 /Alt (a \\(b\\) \\\\ c) >>");
  EXPECT_EQ(els[3], "<< /Type /StructElem /S /Span /P " + ref(0) + " /Pg 6 0 R /K [] >>");
  // The position in the page's array is the mcid. No element has mcid 1, so a null fills that
  // place; without it the Figure would be found under the wrong number.
  EXPECT_EQ(t.objects[first + 4], "<< /Nums [0 [" + ref(1) + " null " + ref(2) + "]] >>");
  const std::string root_head = "<< /Type /StructTreeRoot /K [" + ref(0) + "] ";
  EXPECT_EQ(t.objects[t.root].substr(0, root_head.size()), root_head);

  // One child and no mcid: a bare reference.
  t = write_tree(PdfProfile::Tagged, {rec("Div"), rec("P", 0, 0)});
  // Two elements and the parent tree come before the root, so the P is at root - 2.
  EXPECT_EQ(t.elements()[0].substr(t.elements()[0].find("/K ")), "/K " + std::to_string(t.root - 2) + " 0 R >>");
}

TEST(PdfStructure, FigureGroups) {
  // A Figure marked as a group is a container whose final role depends on the figures inside it.
  auto wrapper = [] {
    StructElement f = rec("Figure");
    f.figure_group = true;
    return f;
  };
  // With a single childless Figure inside, the wrapper becomes the figure: it takes over the alt
  // text, and the inner one turns into a Span without alt, so the picture is not described twice.
  // The caption is left alone.
  std::vector<StructElement> one{wrapper(), rec("Figure", 0, 0), rec("Caption", 0, 1)};
  one[1].alt = "A cat";
  auto out = resolve_figure_groups(one);
  EXPECT_EQ(out[0].role, "Figure");
  EXPECT_EQ(out[0].alt, "A cat");
  EXPECT_EQ(out[1].role, "Span");
  EXPECT_FALSE(out[1].alt.has_value());
  EXPECT_EQ(out[2].role, "Caption");

  // With two figures neither can stand for the group, so the wrapper becomes a Sect and both keep
  // their role.
  std::vector<StructElement> two{wrapper(), rec("Figure", 0, 0), rec("Figure", 0, 1)};
  out = resolve_figure_groups(two);
  EXPECT_EQ(out[0].role, "Sect");
  EXPECT_EQ(out[1].role, "Figure");

  // A marked child with children of its own is not taken over.
  std::vector<StructElement> nested{wrapper(), rec("Figure", 0, 0), rec("Span", 1, 1)};
  EXPECT_EQ(resolve_figure_groups(nested)[0].role, "Sect");
}

TEST(PdfStructure, ListItemsFromLabelsAndBodies) {
  // Expected parents are positions in the output. In the first row the Sect gains an L at 1, and
  // each Lbl and LBody pair gets an LI, at 2 and 5. An L parent needs just the items, an LI parent
  // nothing. A new item starts at a Lbl that follows an LBody, so a second LBody stays in its item
  // and two labels in a row share one. In the last row the P ends the run, and the LBody after it
  // gets a list of its own.
  struct Case {
    const char* parent;
    std::vector<const char*> kids;
    std::vector<std::string> expected;
  } cases[] = {
      {"Sect", {"Lbl", "LBody", "Lbl", "LBody"},
       {"Sect<-", "L<0", "LI<1", "Lbl<2", "LBody<2", "LI<1", "Lbl<5", "LBody<5"}},
      {"L", {"Lbl", "LBody", "Lbl", "LBody"}, {"L<-", "LI<0", "Lbl<1", "LBody<1", "LI<0", "Lbl<4", "LBody<4"}},
      {"LI", {"Lbl", "LBody", "Lbl", "LBody"}, {"LI<-", "Lbl<0", "LBody<0", "Lbl<0", "LBody<0"}},
      {"Sect", {"Lbl", "LBody", "Lbl", "LBody", "LBody"},
       {"Sect<-", "L<0", "LI<1", "Lbl<2", "LBody<2", "LI<1", "Lbl<5", "LBody<5", "LBody<5"}},
      {"Sect", {"Lbl", "Lbl", "LBody", "P", "LBody"},
       {"Sect<-", "L<0", "LI<1", "Lbl<2", "Lbl<2", "LBody<2", "P<0", "L<0", "LI<7", "LBody<8"}},
  };
  for (const Case& c : cases) {
    std::vector<StructElement> r{rec(c.parent)};
    // The children all hang off record 0, in the order given.
    for (const char* k : c.kids) r.push_back(rec(k, 0));
    EXPECT_EQ(roles(order_struct_elements(r)), c.expected) << c.parent;
  }
  // At the root level a run gets its own list.
  EXPECT_EQ(roles(order_struct_elements({rec("Lbl"), rec("LBody"), rec("P")})),
            (std::vector<std::string>{"L<-", "LI<0", "Lbl<1", "LBody<1", "P<-"}));
  // A parent that is not below the count makes a root; children follow
  // their parent depth first.
  EXPECT_EQ(roles(order_struct_elements({rec("A"), rec("B", 99), rec("C", 0), rec("D", 2), rec("E", 0)})),
            (std::vector<std::string>{"A<-", "C<0", "D<1", "E<0", "B<-"}));

  // The L here is one the ordering pass inserted, so it carries no numbering of its own and shows
  // the default for the profile. substr throws if the attribute is missing, which fails the test.
  auto list_attribute = [](PdfProfile profile) {
    Tree t = write_tree(profile, {rec("Sect"), rec("Lbl", 0, 0), rec("LBody", 0, 1)});
    const std::string& l = t.find("<< /Type /StructElem /S /L ");
    return l.substr(l.find(" /A "));
  };
  EXPECT_EQ(list_attribute(PdfProfile::Pdfua1), " /A << /O /List /ListNumbering /None >> >>");
  EXPECT_EQ(list_attribute(PdfProfile::Pdfua2), " /A << /O /List /ListNumbering /Description >> >>");
}

TEST(PdfStructure, AttributeWriters) {
  StructElement th = rec("TH");
  th.scope = "Column";
  th.column_span = 2;
  // A span of 1 is the default in PDF and is not written.
  th.row_span = 1;
  EXPECT_EQ(write_table_cell_attributes(th), " /A << /O /Table /Scope /Column /ColSpan 2 >>");
  // The scope applies to header cells. On a TD it is dropped, and with the remaining row span of 1
  // there is nothing left to write, so the result is no attribute at all instead of an empty one.
  StructElement td = th;
  td.role = "TD";
  td.scope = "Row";
  td.column_span.reset();
  EXPECT_EQ(write_table_cell_attributes(td), std::nullopt);
  td.row_span = 3;
  // Kept as a non-const pointer next to the one in td, so that the change to header_cells further
  // down is seen through the element.
  auto n = std::make_shared<canvas::TableSemanticNode>();
  n->table_key = 4;
  // Header keys are turned into element ids from the document, table and cell keys: document 2,
  // table 4, cell 7 gives mq-d2-t4-c7.
  n->header_cells = std::vector<uint64_t>{7, 9};
  td.table_semantics = n;
  td.document_key = 2;
  EXPECT_EQ(write_table_cell_attributes(td), " /A << /O /Table /RowSpan 3 /Headers [(mq-d2-t4-c7) (mq-d2-t4-c9)] >>");
  // An empty list is not the same as no list: /Headers is still written, as an empty array.
  n->header_cells = std::vector<uint64_t>{};
  EXPECT_EQ(write_table_cell_attributes(td), " /A << /O /Table /RowSpan 3 /Headers [] >>");
  // An unknown scope is left out. With both spans at 1 this header cell, too, ends up without
  // attributes.
  th.scope = "Sideways";
  th.column_span = 1;
  EXPECT_EQ(write_table_cell_attributes(th), std::nullopt);

  // Ordered is written for PDF 2.0 and falls back to None before that, whereas an unknown value
  // gives no attribute in either case.
  struct Numbering {
    const char* value;
    bool pdf20;
    std::optional<std::string> out;
  } cases[] = {{"Decimal", false, " /A << /O /List /ListNumbering /Decimal >>"},
               {"Ordered", true, " /A << /O /List /ListNumbering /Ordered >>"},
               {"Ordered", false, " /A << /O /List /ListNumbering /None >>"},
               {"Roman", true, std::nullopt}};
  for (const Numbering& c : cases) {
    StructElement l = rec("L");
    l.list_numbering = c.value;
    EXPECT_EQ(write_list_attributes(l, c.pdf20), c.out) << c.value;
  }
}

TEST(PdfStructure, SplitTableMergesAndHeadersResolve) {
  // Table 2 over three pages: each page opens Table and TBody again.
  std::vector<StructElement> r;
  // Each page adds six records: Table, TBody, then two pairs of TR and cell. Page 0 holds rows 1
  // and 2 at indices 0 to 5, and page 1 starts at 6, which puts row 3 at 8 and its cell at 9.
  for (uint64_t page = 0; page < 3; ++page) {
    const size_t table = r.size();
    r.push_back(rec("Table", std::nullopt, {}, page));
    r.back().table_semantics = node(2);
    r.push_back(rec("TBody", table, {}, page));
    r.back().table_semantics = node(2, {}, {}, 1);
    for (uint64_t row = page * 2 + 1; row <= page * 2 + 2; ++row) {
      const size_t tr = r.size();
      r.push_back(rec("TR", table + 1, {}, page));
      r.back().table_semantics = node(2, {}, row, 1);
      r.push_back(rec(row == 1 ? "TH" : "TD", tr, uint32_t(row), page));
      // Copied from the const node so that the fields below can be filled in. Row 1 has the header
      // cell 7; the other cells have the key 100 + row.
      auto cell = std::make_shared<canvas::TableSemanticNode>(*node(2, row == 1 ? 7 : 100 + row, row, 1));
      // The span ends on the next page, so it can be counted only after the table parts have been
      // joined.
      if (row == 2) cell->row_span_end = 4;  // rows 2, 3 and 4: three emitted rows
      // Of these headers 7 exists once, 8 not at all and 9 twice, so just the first can be
      // resolved.
      if (row == 3) cell->header_cells = std::vector<uint64_t>{7, 8, 9};
      if (row == 3) cell->header_issues = {"zz_compiled"};
      r.back().table_semantics = cell;
    }
  }
  // Cell 9 is a header twice (ambiguous), cell 8 never.
  r.push_back(rec("TH", 3, 40, 0));
  r.back().table_semantics = node(2, 9, 1, 1);
  r.push_back(rec("TH", 3, 41, 0));
  r.back().table_semantics = node(2, 9, 1, 1);

  const auto out = assign_table_struct_ids(r);
  size_t tables = 0, bodies = 0;
  for (const StructElement& e : out) {
    tables += e.role == "Table";
    bodies += e.role == "TBody";
    if (e.role == "TR") EXPECT_EQ(out[*e.parent].role, "TBody");
    // The rows of later pages must have moved to the first page's TBody, which keeps index 1.
    if (e.role == "TR") EXPECT_EQ(*e.parent, 1u);
  }
  EXPECT_EQ(tables, 1u);
  EXPECT_EQ(bodies, 1u);
  const auto cell = [&](uint64_t key) -> const StructElement& {
    for (const StructElement& e : out)
      if (e.table_semantics && e.table_semantics->cell_key == key) return e;
    throw std::runtime_error("no cell");
  };
  EXPECT_EQ(cell(7).id, "mq-d0-t2-c7");
  EXPECT_EQ(cell(102).row_span, 3u);
  // References that cannot be resolved are dropped from the cell, and each one leaves an issue
  // code behind. The codes come out in alphabetical order, not in that of the keys: 8 comes before
  // 9, but its code is second.
  EXPECT_EQ(*cell(103).table_semantics->header_cells, std::vector<uint64_t>{7});
  EXPECT_EQ(cell(103).table_semantics->header_issues,
            (std::vector<std::string>{"ambiguous_compiled_header_target", "unemitted_header_target", "zz_compiled"}));
  // A key used twice gets no id, since one id cannot name two elements.
  EXPECT_FALSE(cell(9).id.has_value());
  EXPECT_EQ(r[9].table_semantics->header_issues, std::vector<std::string>{"zz_compiled"});  // the input node is kept

  // The written file: the id tree names the header, the cell points at it,
  // and each dropped reference is an event.
  Tree t = write_tree(PdfProfile::Pdfua1, r, 3);
  EXPECT_NE(t.objects[t.root].find(" /IDTree "), std::string::npos);
  // 9 is the length of the search text, so parsing starts at the object number.
  const uint64_t id_tree = std::stoull(t.objects[t.root].substr(t.objects[t.root].find(" /IDTree ") + 9));
  EXPECT_NE(t.objects[id_tree].find("<< /Names [(mq-d0-t2-c7) "), std::string::npos);
  EXPECT_NE(t.find("<< /Type /StructElem /S /TH ").find(" /ID (mq-d0-t2-c7) >>"), std::string::npos);
  // The expected text ends with the log's own tail from the jit.link event on. This proves that
  // the three issues follow each other directly and that nothing lies between them and that event.
  EXPECT_EQ(t.jit.substr(t.jit.find("{\"type\":\"pdf.table_header_issue\"")),
            "{\"type\":\"pdf.table_header_issue\",\"document\":0,\"table\":2,\"cell\":103,\"code\":"
            "\"ambiguous_compiled_header_target\"}\n"
            "{\"type\":\"pdf.table_header_issue\",\"document\":0,\"table\":2,\"cell\":103,\"code\":"
            "\"unemitted_header_target\"}\n"
            "{\"type\":\"pdf.table_header_issue\",\"document\":0,\"table\":2,\"cell\":103,\"code\":\"zz_compiled\"}\n" +
                t.jit.substr(t.jit.find("{\"type\":\"jit.link\"")));
}

TEST(PdfStructure, DocumentsOfABatchStayApart) {
  // The same table key in two documents: never merged, ids differ.
  std::vector<StructElement> r;
  // The keys are chosen apart from the documents' position, so an id built from a counter instead
  // of document_key would show up as d1.
  for (uint64_t doc : {0u, 5u}) {
    const size_t t = r.size();
    r.push_back(rec("Table"));
    r.back().table_semantics = node(3);
    r.back().document_key = doc;
    r.push_back(rec("TH", t, uint32_t(doc)));
    r.back().table_semantics = node(3, 1);
    r.back().document_key = doc;
  }
  const auto out = assign_table_struct_ids(r);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[1].id, "mq-d0-t3-c1");
  EXPECT_EQ(out[3].id, "mq-d5-t3-c1");
  // A TR with an mcid is never merged.
  std::vector<StructElement> rows{rec("TR", {}, 0), rec("TR", {}, 1)};
  // Both rows share one node and so have identical keys; the mcid alone keeps them apart.
  rows[0].table_semantics = rows[1].table_semantics = node(1, {}, 4);
  EXPECT_EQ(assign_table_struct_ids(rows).size(), 2u);
}

TEST(PdfStructure, DuplicateIdsTakeTheLaterElement) {
  std::vector<StructElement> r{rec("Div"), rec("Div")};
  r[0].id = r[1].id = "x";
  Tree t = write_tree(PdfProfile::Tagged, r);
  const uint64_t id_tree = std::stoull(t.objects[t.root].substr(t.objects[t.root].find(" /IDTree ") + 9));
  // The two elements are at root - 3 and root - 2 with the parent tree after them, so the second
  // one wins the id.
  EXPECT_EQ(t.objects[id_tree], "<< /Names [(x) " + std::to_string(t.root - 2) + " 0 R] >>");
}

TEST(PdfStructure, DeepNestingOnASmallStack) {
  // 100,000 records, ten chains 10,000 deep, ordered and written on a
  // thread with a 256 KiB stack.
  struct Job {
    // Starts as false, so an early return from the thread counts as a failure.
    bool ok = false;
    size_t elements = 0;
  } job;
  // Captures nothing, because only such a lambda converts to the plain function pointer that
  // pthread_create takes; the job comes in through the argument.
  auto body = [](void* p) -> void* {
    Job& j = *static_cast<Job*>(p);
    std::vector<StructElement> r;
    r.reserve(100000);
    for (size_t i = 0; i < 100000; ++i) {
      StructElement e;
      // Mixing labels and bodies into the chains makes the ordering pass insert lists on the way
      // down, so the tree gets even deeper than the records.
      e.role = i % 3 == 0 ? "Lbl" : i % 3 == 1 ? "LBody" : "Div";
      // Each record hangs under the one before it, except at multiples of 10,000, where a new
      // chain starts at the root level.
      if (i % 10000) e.parent = i - 1;
      e.mcid = uint32_t(i % 50);
      r.push_back(std::move(e));
    }
    Bytes out;
    PdfWriter w = fresh_writer(out, options_for(PdfProfile::Pdfua1));
    PathCompiler compiler;
    if (!write_single_stream(w, 0, a4_document(1), compiler).ok()) return nullptr;
    w.struct_elements = std::move(r);
    // Called directly, so the result tells whether a tree was written and not just that nothing
    // failed.
    auto root = write_structure_tree(w);
    j.ok = root.ok() && root->has_value();
    // This is the next free object id, not an exact count, hence the lower bound in the check at
    // the end.
    j.elements = w.next_object_id;
    return nullptr;
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, body, &job), 0);
  // The job lives on this function's stack and is written by the thread, so it may be read only
  // after the join.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(job.ok);
  EXPECT_GT(job.elements, 100000u);
}
