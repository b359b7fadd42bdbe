/*
 * Checks which structure keys table parts carry and how the ids in a cell's headers attribute turn
 * into links or named issues. A fixture parses the HTML, runs check_table_semantics over it and
 * numbers the nodes in document order. A record is then taken from the resulting map if it was
 * kept there, or rebuilt from the element's ancestors if not, and the tests read both kinds the
 * same way. Other cases cover reference cycles, a long table and very deep nesting.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include "html/walk/table_semantics.h"
#include "markup/dom_query.h"
#include "markup/html_parser.h"

namespace mq = miraloten;
using mq::canvas::TableSemanticNode;
using mq::html::walk::check_table_semantics;
using mq::html::walk::TableSemanticMap;
using mq::markup::DomNode;

namespace {

// The records as the table compile gives them: the kept one, else the one
// of the element's place, its key counted here in document order and its
// context entered from the document down.
struct SemanticsFixture {
  // Must stay declared before map: members are initialized in declaration order, and map is built
  // from doc. The raw node pointers in order and keys also depend on doc staying alive.
  mq::markup::DomNodeRef doc;
  TableSemanticMap map;
  std::vector<const DomNode*> order;  // every node below the document, in document order
  std::unordered_map<const DomNode*, uint64_t> keys;
  explicit SemanticsFixture(const std::string& html)
      : doc(mq::markup::parse_html_document(html)), map(check_table_semantics(*doc)) {
    std::vector<const DomNode*> stack;
    // Children are pushed last to first so that the first is popped first, which gives document
    // order. The explicit stack also avoids recursion, which matters for the test with 10000
    // nested tables.
    for (size_t i = doc->child_nodes().size(); i-- > 0;) stack.push_back(doc->child_nodes()[i].get());
    while (!stack.empty()) {
      const DomNode* n = stack.back();
      stack.pop_back();
      order.push_back(n);
      // The node is already in order, so keys start at 1. The document itself gets none.
      keys[n] = order.size();
      for (size_t i = n->child_nodes().size(); i-- > 0;) stack.push_back(n->child_nodes()[i].get());
    }
  }
  // Gives the record the map kept, or builds one: the path is collected from the element upwards,
  // then entered in reverse, because each context extends that of the ancestor above it. The
  // result is null for an element that is no table part.
  std::shared_ptr<const TableSemanticNode> record(const DomNode* el) const {
    if (auto kept = map.find(el)) return kept;
    std::vector<const DomNode*> path;
    for (auto p = el->parent(); p && p.get() != doc.get(); p = p->parent()) path.push_back(p.get());
    mq::html::walk::TablePartContext ctx;
    for (size_t i = path.size(); i-- > 0;) ctx = mq::html::walk::enter_table_part(*path[i], keys.at(path[i]), ctx);
    return mq::html::walk::table_part_record(*el, keys.at(el), ctx).node();
  }
  // Null stands both for an id that is not found and for an element without a record.
  std::shared_ptr<const TableSemanticNode> by_id(std::string_view id) const {
    auto el = mq::markup::find_element_by_id(doc, id);
    return el ? record(el.get()) : nullptr;
  }
};

// The marker text keeps a missing record from passing as a record without issues.
std::vector<std::string> issues_of(const SemanticsFixture& f, std::string_view id) {
  auto n = f.by_id(id);
  return n ? n->header_issues : std::vector<std::string>{"<no node>"};
}

}  // namespace

TEST(TableSemantics, KeysAndContexts) {
  // Keys: html 1, head 2, body 3, comment 4, table 5, tbody 6, tr 7, td 8, text 9, ...
  SemanticsFixture f(
      "<html><head></head><body><!--c--><table id='t'><tr id='r'><td id='c'>x</td>"
      "<td id='n'><table id='inner'><tr id='ir'><th id='ic'>h</th></tr></table></td></tr></table>"
      "<td id='stray'>s</td></body></html>");
  auto table = f.by_id("t");
  ASSERT_TRUE(table);
  EXPECT_EQ(table->table_key, 5u);
  EXPECT_FALSE(table->row_key || table->group_key || table->cell_key);
  auto row = mq::markup::find_element_by_id(f.doc, "r");
  ASSERT_TRUE(row);
  EXPECT_EQ(f.by_id("r")->row_key, 7u);
  // The tbody is implied by the parser and has no id, so it is reached as the parent of the row.
  auto tbody = f.record(row->parent().get());
  ASSERT_TRUE(tbody);
  EXPECT_EQ(tbody->group_key, 6u);
  auto cell = f.by_id("c");
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->cell_key, 8u);
  EXPECT_EQ(cell->row_key, 7u);
  EXPECT_EQ(cell->group_key, 6u);
  EXPECT_FALSE(cell->header_cells);  // no headers attribute
  auto inner = f.by_id("ic");
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->table_key, f.by_id("inner")->table_key);
  EXPECT_EQ(inner->row_key, f.by_id("ir")->row_key);
  EXPECT_NE(inner->group_key, 6u);  // the inner table's own implied tbody, never the outer one
  EXPECT_FALSE(inner->row_span_end);
  EXPECT_FALSE(f.by_id("stray"));  // a td outside every table
  EXPECT_TRUE(check_table_semantics(*mq::markup::parse_html_document("<p>no tables</p>")).empty());
}

// A long table keeps whole only itself and its cells with "headers"; every
// part reads keys in walk order from its place, and elements that are no
// part read none.
TEST(TableSemantics, LongTablesKeepOnlyTheirLinkedCells) {
  // Every hundredth of the 700 rows has a th with headers, which makes 7 linked cells. Together
  // with the table itself the map then holds 8 records.
  std::string html = "<p id='p'>x</p><table><tbody>";
  for (int r = 0; r < 700; ++r)
    html += std::string("<tr><td>a</td><th") + (r % 100 == 0 ? " headers='nope'" : "") + ">b</th><td><span id='s" +
            std::to_string(r) + "'>c</span></td></tr>";
  html += "</tbody></table>";
  SemanticsFixture f(html);
  ASSERT_EQ(f.map.size(), 1u + 7u);
  for (size_t i = 0; i < f.map.size(); ++i) ASSERT_EQ(f.map.find_cell(f.map.elements[i]), f.map.part(i));
  // Starts at 1 because entry 0 is the table. The id nope exists nowhere, so each linked cell
  // reports a missing target.
  for (size_t i = 1; i < f.map.size(); ++i)
    EXPECT_EQ(f.map.find(f.map.elements[i])->header_issues, (std::vector<std::string>{"missing_header_target"}));
  size_t parts = 0;
  uint64_t last_key = 0;
  for (const DomNode* n : f.order) {
    if (!n->is_element()) continue;
    auto node = f.record(n);
    if (!node) continue;
    ++parts;
    // The narrowest key set on a record is the element's own: cell before row, row before group,
    // group before table.
    const uint64_t key = node->cell_key ? *node->cell_key : node->row_key ? *node->row_key
                         : node->group_key ? *node->group_key : node->table_key;
    EXPECT_EQ(key, f.keys.at(n));
    EXPECT_GT(key, last_key);  // walk order
    last_key = key;
  }
  // One table, one tbody, and for each of the 700 rows a tr with three cells.
  EXPECT_EQ(parts, 1u + 1u + 700u * 4u);
  EXPECT_EQ(mq::html::walk::subtree_key_count(*f.doc), f.order.size() + 1);  // the document takes none
  EXPECT_FALSE(f.by_id("p"));
  // A span inside a cell is no part, even though its ancestors are.
  EXPECT_FALSE(f.by_id("s0"));
  EXPECT_FALSE(f.by_id("s699"));
}

TEST(TableSemantics, HeaderResolutionIssues) {
  SemanticsFixture f(
      "<p id='dup'>a</p><p id='para'>p</p><table id='other'><tr><th id='foreign'>F</th></tr></table>"
      "<table><tr><th id='h1'>A</th><th id='h2'> </th><th id='nb'>\u00a0</th><th id='self' headers='self'>S</th>"
      "<td id='plain'>d</td></tr><tr>"
      "<td id='a' headers='ghost dup'>1</td>"
      "<td id='b' headers='dup ghost'>2</td>"
      "<td id='c' headers=' h1  h1 h2 nb '>3</td>"
      "<td id='d' headers=''>4</td>"
      "<td id='e' headers='plain para foreign'>5</td>"
      "</tr></table><div id='dup'></div>");
  // Issues come out sorted, whichever order the ids are written in: a names ghost first and b
  // names dup first. The id dup is on both a p and a div.
  const std::vector<std::string> dup_missing = {"duplicate_header_id", "missing_header_target"};
  EXPECT_EQ(issues_of(f, "a"), dup_missing);
  EXPECT_EQ(issues_of(f, "b"), dup_missing);
  EXPECT_EQ(issues_of(f, "self"), (std::vector<std::string>{"self_header_reference"}));
  // The id foreign belongs to a th of another table, and para is not a table cell.
  EXPECT_EQ(issues_of(f, "e"), (std::vector<std::string>{"foreign_table_header", "non_header_target"}));
  auto c = f.by_id("c");
  ASSERT_TRUE(c && c->header_cells);
  // h1 once; the blank th h2 is dropped silently; a no-break space is content.
  EXPECT_EQ(*c->header_cells, (std::vector<uint64_t>{*f.by_id("h1")->cell_key, *f.by_id("nb")->cell_key}));
  EXPECT_TRUE(c->header_issues.empty());
  auto d = f.by_id("d");
  // An empty headers attribute gives a list that is present but empty, unlike a cell without the
  // attribute, which has no list.
  ASSERT_TRUE(d && d->header_cells);
  EXPECT_TRUE(d->header_cells->empty());
  EXPECT_TRUE(d->header_issues.empty());
}

// x and y refer to each other, so each loses that one link and reports the cycle. The link from x
// to z lies outside the cycle and stays, and t, which only points into the cycle, keeps its link
// and reports nothing.
TEST(TableSemantics, CyclesDropTheirOwnLinks) {
  SemanticsFixture f(
      "<table><tr><th id='x' headers='y z'>X</th><th id='y' headers='x ghost'>Y</th><th id='z'>Z</th></tr>"
      "<tr><td id='t' headers='x'>1</td></tr></table>");
  auto x = f.by_id("x"), y = f.by_id("y"), t = f.by_id("t");
  ASSERT_TRUE(x && y && t);
  EXPECT_EQ(x->header_issues, (std::vector<std::string>{"cyclic_header_reference"}));
  EXPECT_EQ(*x->header_cells, (std::vector<uint64_t>{*f.by_id("z")->cell_key}));
  // The sorted issue first, the cycle last.
  EXPECT_EQ(y->header_issues, (std::vector<std::string>{"missing_header_target", "cyclic_header_reference"}));
  EXPECT_TRUE(y->header_cells->empty());
  EXPECT_EQ(*t->header_cells, (std::vector<uint64_t>{*x->cell_key}));
  EXPECT_TRUE(t->header_issues.empty());
}

TEST(TableSemantics, LongHeaderChainsAndDeepNestingStayLinear) {
  const size_t n = 20000;
  std::string html = "<table><tr>";
  // The modulo closes the ring: the last header refers to h0, so all 20000 lie on one cycle and
  // lose their links.
  for (size_t i = 0; i < n; ++i)
    html += "<th id='h" + std::to_string(i) + "' headers='h" + std::to_string((i + 1) % n) + "'>x</th>";
  html += "</tr></table>";
  auto start = std::chrono::steady_clock::now();
  SemanticsFixture ring(html);
  EXPECT_EQ(ring.by_id("h0")->header_issues, (std::vector<std::string>{"cyclic_header_reference"}));
  EXPECT_TRUE(ring.by_id("h123")->header_cells->empty());
  std::string nested;
  for (size_t i = 0; i < 10000; ++i) nested += "<table><tr><td>";
  SemanticsFixture deep(nested);
  EXPECT_GT(deep.map.size(), 0u);
  // The time includes parsing and numbering both documents, so the limit is a coarse guard against
  // growth much faster than linear.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
}
