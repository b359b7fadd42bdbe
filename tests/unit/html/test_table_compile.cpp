// Tables of the HTML compile: sections, spans, cell styles and the shared
// style slots, attributes, captions and the log lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "diag/debug_log.h"
#include "html/tables/table_compile.h"
#include "layout/containers/container.h"
#include "layout/tables/table_model.h"
#include "layout/containers/wrappers.h"
#include "markup/html_parser.h"
#include "story_test_support.h"

using namespace miraloten;
using namespace story_test;

namespace {

// Depth-first search for the first table. A metadata wrapper is replaced by its child, and only
// containers are descended into, so a table held by some other kind of flowable gives null. The
// pointer is borrowed from the story.
const layout::TableFlowable* find_table(const layout::Flowable& f) {
  if (auto* m = dynamic_cast<const layout::MetaFlowable*>(&f)) return find_table(*m->child);
  if (auto* t = dynamic_cast<const layout::TableFlowable*>(&f)) return t;
  if (auto* c = dynamic_cast<const layout::ContainerFlowable*>(&f))
    for (const auto& k : c->children)
      if (auto* t = find_table(*k)) return t;
  return nullptr;
}

// The first table of a story compiled with a log; the log's lines.
struct TableCompiled {
  // Owns the flowables that table points into, so table may be used only while this struct lives.
  std::vector<layout::FlowableBox> story;
  std::vector<std::string> lines;
  const layout::TableFlowable* table = nullptr;
};
// Compiles with a log in a temporary file and hands back the story, the log split into lines and
// the first table. The inner block ends the log's life before the file is read; without it, text
// still buffered for the file could be missing from lines.
TableCompiled compile_table_html(std::string_view html, std::string_view css = {}) {
  char path[] = "/tmp/table_logXXXXXX";
  // mkstemp writes the real name over the X characters, so path has to be a writable array; the
  // same array then names the file for reading and removal.
  const int fd = mkstemp(path);
  TableCompiled out;
  {
    diag::DebugLog log(diag::DebugLog::File(fdopen(fd, "w")));
    // The styles get the log's address too. Being declared after the log, they are destroyed
    // before it.
    const style::StyleContext styles = styles_from(css, &log);
    html::StoryOptions options;
    options.log = &log;
    out.story = html::compile_story(html, styles, nullptr, nullptr, options);
  }
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.lines.push_back(line);
  std::remove(path);
  // Stops at the first top-level flowable that holds a table. With none, table ends as null, which
  // the display: table test below relies on.
  for (const auto& f : out.story)
    if ((out.table = find_table(*f))) break;
  return out;
}

// The containers of a story, depth first, through metadata wrappers.
void containers(const layout::Flowable& f, std::vector<const layout::ContainerFlowable*>& out) {
  // The wrapper itself is not recorded. Its child is examined in its place, so a container is
  // listed before the containers inside it.
  if (auto* m = dynamic_cast<const layout::MetaFlowable*>(&f)) return containers(*m->child, out);
  if (auto* c = dynamic_cast<const layout::ContainerFlowable*>(&f)) {
    out.push_back(c);
    for (const auto& k : c->children) containers(*k, out);
  }
}
// Finds the container that has a table as a direct child. Children are cast as they are, without
// looking through a metadata wrapper, so a table wrapped that way does not count here although
// find_table would reach it.
const layout::ContainerFlowable* box_of_table(const std::vector<layout::FlowableBox>& story) {
  std::vector<const layout::ContainerFlowable*> all;
  for (const auto& f : story) containers(*f, all);
  for (const auto* c : all)
    for (const auto& k : c->children)
      if (dynamic_cast<const layout::TableFlowable*>(k.get())) return c;
  return nullptr;
}
// The outermost match wins, since containers() lists parents first. A container without a role is
// skipped before the optional is read.
const layout::ContainerFlowable* with_role(const std::vector<layout::FlowableBox>& story, std::string_view role) {
  std::vector<const layout::ContainerFlowable*> all;
  for (const auto& f : story) containers(*f, all);
  for (const auto* c : all)
    if (c->structure_role && *c->structure_role == role) return c;
  return nullptr;
}

// Flattens rows to a string for comparing: "_" for a place covered by a span from above and "|"
// after each row. Rows a, b and then placeholder, c give "ab|_c|".
std::string row_texts(const std::vector<layout::TableRow>& rows) {
  std::string s;
  for (const auto& row : rows) {
    for (const auto& cell : row) s += cell.placeholder ? "_" : cell.text;
    s += "|";
  }
  return s;
}

// Reads one number from the counts of the story.table log line. The key is searched with its
// quotes and colon, so a longer name ending in the same letters does not match, and stoull stops
// at the first character after the digits. UINT64_MAX marks a key that was not found, which keeps
// it apart from a real count of 0.
uint64_t count_of(const std::vector<std::string>& lines, std::string_view key) {
  for (const std::string& line : lines) {
    if (line.find("\"name\":\"story.table\"") == std::string::npos || line.find("\"counts\"") == std::string::npos)
      continue;
    const std::string k = "\"" + std::string(key) + "\":";
    const size_t at = line.find(k);
    if (at != std::string::npos) return std::stoull(line.substr(at + k.size()));
  }
  return UINT64_MAX;
}

// A pixel is 0.75 pt, so " 4 " gives 3 pt or 3000 thousandths, and 2.5 gives 1875. Surrounding
// spaces are accepted, while a unit, a negative number, inf, nan and the empty string give no
// length. Negative zero still counts as zero.
TEST(TableCompile, AttributePxLength) {
  struct Case {
    const char* value;
    int64_t milli;  // -1: none
  } cases[] = {{" 4 ", 3000}, {"4px", -1}, {"inf", -1}, {"-2", -1}, {"-0", 0}, {"2.5", 1875}, {"10", 7500},
               {"", -1},      {"nan", -1}};
  for (const Case& c : cases) {
    const auto doc = markup::parse_html_document(std::string("<table border=\"") + c.value + "\"></table>");
    auto walk = markup::DomDescendants::of(*doc);
    const markup::DomNode* table = nullptr;
    while (auto n = walk.next())
      if ((*n)->local_name() == "table") table = n->get();
    ASSERT_NE(table, nullptr);
    const auto v = html::attribute_px_length(*table, "border");
    if (c.milli < 0) {
      EXPECT_FALSE(v) << c.value;
    } else {
      ASSERT_TRUE(v) << c.value;
      EXPECT_EQ(v->to_milli(), c.milli) << c.value;
    }
  }
}

// The sections are written out of order on purpose: footer first, then a body group, two heads, a
// loose row and two loose cells. The body rows come out as 0 ab, 1 _c, 2 h2, 3 x, 4 yz and 5 f,
// and the indexes below refer to that order.
TEST(TableCompile, SectionsAnonymousRowsAndSpans) {
  const TableCompiled c = compile_table_html(
      "<table><tfoot><tr><td>f</td></tr></tfoot>"
      "<tbody><tr><td rowspan=0>a</td><td>b</td></tr><tr><td>c</td></tr></tbody>"
      "<thead><tr><th>h</th></tr></thead><thead><tr><td>h2</td></tr></thead>"
      "<tr><td>x</td></tr><td>y</td><td colspan=\"4000000000\">z</td></table>");
  ASSERT_NE(c.table, nullptr);
  const layout::TableData& d = *c.table->data;
  // Only the first thead supplies header rows; the second one is treated as a body group, so h2
  // shows up among the body rows.
  EXPECT_EQ(row_texts(d.header_rows), "h|");
  // Group rows, then the direct rows, then the footer.
  EXPECT_EQ(row_texts(d.body_rows), "ab|_c|h2|x|yz|f|");
  EXPECT_EQ(d.body_rows[0][0].rowspan, 2u);  // 0 reaches the end of its group
  // The span of z is cut from 4000000000 to 1000.
  EXPECT_EQ(d.body_rows[4][1].colspan, 1000u);
  // Ranges are half-open. The footer is stored as the last of the body rows, so it takes 5 up to 6
  // and the body proper 0 up to 5.
  EXPECT_EQ(c.table->footer_range, (std::pair<size_t, size_t>{5, 6}));
  EXPECT_EQ(c.table->body_range, (std::pair<size_t, size_t>{0, 5}));
  EXPECT_TRUE(c.table->repeat_footer);
  EXPECT_TRUE(c.table->repeat_header);
  // The rowspan of a ties rows 0 and 1 into one block.
  ASSERT_TRUE(d.keep_together[0]);
  EXPECT_EQ(*d.keep_together[0], (layout::KeepTogetherBlock{0, 2}));
  EXPECT_FALSE(d.keep_together[3]);  // a direct row binds nothing
  // Structure keys join the groups and rows of split fragments.
  ASSERT_TRUE(c.table->semantics);
  const auto a = d.body_rows[0][0].semantics.node();
  const auto b = d.body_rows[0][1].semantics.node();
  // The place in row 1 that a covers. It carries the key of its own row and of the shared group
  // but no cell key, because the cell belongs to row 0.
  const auto placeholder = d.body_rows[1][0].semantics.node();
  ASSERT_TRUE(a && b && placeholder);
  EXPECT_EQ(a->table_key, c.table->semantics->table_key);
  EXPECT_EQ(a->row_key, b->row_key);
  EXPECT_NE(a->cell_key, b->cell_key);
  EXPECT_EQ(placeholder->group_key, a->group_key);
  EXPECT_NE(placeholder->row_key, a->row_key);
  EXPECT_FALSE(placeholder->cell_key);
  EXPECT_NE(d.body_rows[2][0].semantics.group_key(), a->group_key);  // another row group
}

TEST(TableCompile, HugeColumnSpansAreCapped) {
  const TableCompiled c = compile_table_html("<table><col span=999999999><col span=999999999><tr><td>a</td></tr></table>");
  ASSERT_NE(c.table, nullptr);
  EXPECT_EQ(c.table->data->column_widths.size(), 2000u);  // each span clamped at 1000
  std::string many = "<table>";
  // Twenty groups ask for 20000 columns in total, each span being within its own limit, so this
  // reaches the cap on the whole table.
  for (int i = 0; i < 20; ++i) many += "<colgroup><col span=1000></colgroup>";
  many += "<tr><td rowspan=99999999>a</td></tr><tr><td>b</td></tr></table>";
  const TableCompiled big = compile_table_html(many);
  ASSERT_NE(big.table, nullptr);
  EXPECT_EQ(big.table->data->column_widths.size(), html::kMaxTableColumns);
  // The rowspan is cut to the two rows that exist.
  EXPECT_EQ(big.table->data->body_rows[0][0].rowspan, 2u);
  std::string wide = "<table><tr>";
  for (int i = 0; i < 20; ++i) wide += "<td colspan=1000>x</td>";
  const TableCompiled w = compile_table_html(wide + "</tr></table>");
  ASSERT_NE(w.table, nullptr);
  EXPECT_EQ(w.table->data->column_count(), html::kMaxTableColumns);
  // Sixteen cells of 1000 use up 16000 columns, so the seventeenth gets only the 384 left below
  // the cap of 16384.
  EXPECT_EQ(w.table->data->body_rows[0][16].colspan, 384u);
}

TEST(TableCompile, BorderAttributeCellpaddingAndScopes) {
  const TableCompiled c = compile_table_html(
      "<table border=\"1\" cellpadding=\"4\"><tr><th>a</th><th scope=\"ROW\">b</th><th scope=auto>c</th>"
      "<td>d</td><td style=\"padding-left: 2px\">e</td></tr></table>");
  ASSERT_NE(c.table, nullptr);
  // The assertions concern the cells alone, so the row is taken from whichever section it was put
  // in.
  const layout::TableRow& row = c.table->data->header_rows.empty() ? c.table->data->body_rows[0]
                                                                   : c.table->data->header_rows[0];
  ASSERT_EQ(row.size(), 5u);
  // A th without a scope defaults to Column, ROW is matched without regard to case, and auto
  // passes through unchanged. A td gets no scope.
  EXPECT_EQ(row[0].look->scope, "Column");
  EXPECT_EQ(row[1].look->scope, "Row");
  EXPECT_EQ(row[2].look->scope, "auto");
  EXPECT_FALSE(row[3].look->scope);
  EXPECT_EQ(*row[0].look->role, "TH");
  EXPECT_EQ(*row[3].look->role, "TD");
  const layout::TableCell& td = row[3];
  for (size_t i = 0; i < 4; ++i) {
    // The attributes are in pixels: border 1 becomes 0.75 pt and cellpadding 4 becomes 3 pt.
    EXPECT_EQ(td.look->border_widths[i].absolute_pt().to_milli(), 750);
    EXPECT_EQ(td.look->border_styles[i], layout::kBorderSolid);
    EXPECT_EQ(td.look->padding[i].absolute_pt().to_milli(), 3000);
    // Sides 0 and 3 take the darker grey and sides 1 and 2 the lighter one. Side 3 is the left, as
    // the padding-left check below shows.
    const float grey = i == 0 || i == 3 ? 154.0f / 255.0f : 238.0f / 255.0f;
    EXPECT_EQ(td.look->border_colors[i].r, grey) << i;
  }
  // The cell's own 2px, or 1.5 pt, wins over the 3 pt from cellpadding.
  EXPECT_EQ(row[4].look->padding[3].absolute_pt().to_milli(), 1500);  // own padding kept
  EXPECT_EQ(c.table->border_widths[0].absolute_pt().to_milli(), 750);
}

// The log counts the footer with the body: two header rows, three body rows and one footer row
// give total 6, header 2, body 4. The footer row is therefore logged as the fourth of four body
// rows.
TEST(TableCompile, RowsLogLineAndSharedStyles) {
  std::string html = "<table><thead><tr><th>a</th></tr><tr><th>b</th></tr></thead><tbody>";
  for (int i = 0; i < 3; ++i) html += "<tr><td>x</td><td>y</td></tr>";
  html += "</tbody><tfoot><tr><td>f</td></tr></tfoot></table>";
  const TableCompiled c = compile_table_html(html);
  EXPECT_NE(std::find(c.lines.begin(), c.lines.end(), "{\"type\":\"table.rows\",\"total\":6,\"header\":2,\"body\":4}"),
            c.lines.end());
  bool footer_kind_body = false;
  for (const auto& l : c.lines)
    footer_kind_body = footer_kind_body || l == "{\"type\":\"table.row\",\"kind\":\"body\",\"row_index\":4,"
                                                "\"child_index\":4,\"child_count\":4}";
  EXPECT_TRUE(footer_kind_body);

  std::string plain = "<table><tbody>";
  // 101 rows make 99 hits and 2 misses, one miss per group. The 201 cells make 199 hits and 2
  // misses, since a and b share one style and c needs a new one in its own group.
  for (int i = 0; i < 100; ++i) plain += "<tr><td>a</td><td>b</td></tr>";
  plain += "</tbody><tbody><tr><td>c</td></tr></tbody></table>";
  const TableCompiled p = compile_table_html(plain);
  EXPECT_EQ(count_of(p.lines, "row_style_cache_hit"), 99u);
  EXPECT_EQ(count_of(p.lines, "row_style_cache_miss"), 2u);  // the second group starts again
  EXPECT_EQ(count_of(p.lines, "cell_style_cache_miss"), 2u);
  EXPECT_EQ(count_of(p.lines, "cell_style_cache_hit"), 199u);
  EXPECT_EQ(count_of(p.lines, "cells"), 201u);
}

TEST(TableCompile, SharedStylesNeverHideWhatSelectorsSee) {
  // dir and tested attributes make a cell its own; sibling rules turn sharing off.
  const TableCompiled c = compile_table_html(
      "<table><tr><td>a</td><td dir=\"rtl\">b</td><td align=\"right\">c</td></tr>"
      "<tr><td>d</td></tr></table>",
      "td[align] { color: red } tr + tr td { color: blue }");
  ASSERT_NE(c.table, nullptr);
  const auto& rows = c.table->data->body_rows;
  // No text-align is given, so the value comes from the cell's dir alone.
  EXPECT_EQ(rows[0][1].look->text_align, 2);  // start in a right-to-left cell
  EXPECT_EQ(rows[0][2].look->style.color.r, 1.0f);
  EXPECT_EQ(rows[1][0].look->style.color.b, 1.0f);
  // The sibling rule must not leak upwards: the first row follows no other row, so its cell stays
  // without blue although d has it.
  EXPECT_EQ(rows[0][0].look->style.color.b, 0.0f);
}

TEST(TableCompile, CountersColumnsAndShadows) {
  const TableCompiled c = compile_table_html(
      "<table><colgroup style=\"border: 2px solid red\"><col><col style=\"border-left: 1px solid\"></colgroup>"
      "<tr><td>a</td><td>b</td></tr><tr><td>c</td><td style=\"box-shadow: inset 1px 2px blue\">d</td></tr></table>",
      "tr { counter-increment: row } td:first-child::before { content: counter(row) }");
  ASSERT_NE(c.table, nullptr);
  const layout::TableData& d = *c.table->data;
  ASSERT_EQ(d.column_borders.size(), 2u);
  // The first col has no border of its own. The border of its colgroup is not merged in here but
  // kept in column_group_borders, where flags mark the first and last column of the group.
  EXPECT_FALSE(d.column_borders[0]);
  ASSERT_TRUE(d.column_borders[1]);
  ASSERT_EQ(d.column_group_borders.size(), 2u);
  EXPECT_TRUE(d.column_group_borders[0].first_in_group);
  EXPECT_TRUE(d.column_group_borders[1].last_in_group);
  ASSERT_TRUE(d.column_group_borders[0].spec);
  // Row counters reach the generated content of the cells.
  ASSERT_TRUE(d.body_rows[1][0].content());
  // Each tr adds one to the counter, so the second row's first cell gets 2 before its own text c.
  EXPECT_EQ(d.body_rows[1][0].content()->text_content(), "2c");
  ASSERT_TRUE(d.body_rows[1][1].look->shadow);
  EXPECT_TRUE(d.body_rows[1][1].look->shadow->inset);
  EXPECT_EQ(d.body_rows[1][1].look->shadow->color.b, 1.0f);
}

TEST(TableCompile, CaptionsAndDisplayTableBoxes) {
  const TableCompiled c = compile_table_html(
      "<table><caption style=\"caption-side: bottom\">  Cap  </caption><tr><td>a</td></tr></table>");
  const auto* box = box_of_table(c.story);
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->children.size(), 2u);
  // With caption-side: bottom the caption follows the table in the box they share.
  EXPECT_TRUE(dynamic_cast<const layout::TableFlowable*>(box->children[0].get()));
  const auto* cap = dynamic_cast<const layout::ContainerFlowable*>(box->children[1].get());
  ASSERT_NE(cap, nullptr);
  EXPECT_EQ(*cap->structure_role, "Caption");
  ASSERT_EQ(cap->children.size(), 1u);
  // The spaces around the caption text are gone.
  EXPECT_EQ(cap->children[0]->text_content(), "Cap");

  // A display: table box without table children stacks its content.
  const TableCompiled d = compile_table_html("<div style=\"display: table\">plain</div>");
  EXPECT_EQ(d.table, nullptr);
  const auto* stack = with_role(d.story, "Table");
  ASSERT_NE(stack, nullptr);
  EXPECT_EQ(*stack->structure_role, "Table");
  ASSERT_EQ(stack->children.size(), 1u);
  EXPECT_EQ(stack->children[0]->text_content(), "plain");
  // With row and cell boxes inside, the same display: table gives a real table model instead of a
  // stack.
  const TableCompiled e = compile_table_html(
      "<div style=\"display: table\"><div style=\"display: table-row\"><div style=\"display: table-cell\">q"
      "</div></div></div>");
  ASSERT_NE(e.table, nullptr);
  EXPECT_EQ(row_texts(e.table->data->body_rows), "q|");
}

}  // namespace
