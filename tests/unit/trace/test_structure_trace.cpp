/*
 * Checks how table cells are linked to the header cells and rows that were really drawn, and how
 * the structure trace counts tags, artifacts and text. Emitted rows and headers are recorded
 * first, then rows are finished, and only then are links and spans resolved against them. The
 * trace does the same for a whole document, leaving out tags inside artifacts. The helpers give
 * all cells the same table key, so cell and row numbers alone tell them apart.
 */
#include <gtest/gtest.h>

#include <memory>

#include "canvas/table_semantics.h"
#include "trace/render_traces.h"
#include "trace_values.h"

using namespace miraloten;
using namespace trace_test;

namespace {

// The node is moved into a shared pointer to const, so copies of the command can share it but not
// alter it.
Command cell_tag(std::string role, canvas::TableSemanticNode node) {
  cmd::BeginTag t;
  t.role = std::move(role);
  t.table_semantics = std::make_shared<const canvas::TableSemanticNode>(std::move(node));
  return t;
}

canvas::TableSemanticNode cell_node(std::optional<uint64_t> cell, std::optional<uint64_t> row = std::nullopt) {
  canvas::TableSemanticNode n;
  n.table_key = 1;
  n.cell_key = cell;
  n.row_key = row;
  return n;
}

}  // namespace

// Headers: cell 10 was emitted once and gets the link, 11 was emitted twice and is ambiguous, and
// 12 and 13 were never emitted. Issues come back sorted and without repeats, so the two missing
// headers leave a single entry.
TEST(TableSemantics, HeaderLinksAndRowSpans) {
  canvas::EmittedTableStructure emitted;
  // Out of order and with row 4 twice, as when a row is drawn again; a repeated row must not widen
  // a span.
  for (uint64_t row : {5, 1, 4, 2, 4}) emitted.record_tag("TR", cell_node(std::nullopt, row));
  emitted.record_tag("TH", cell_node(10));
  emitted.record_tag("TH", cell_node(11));
  emitted.record_tag("TH", cell_node(11));  // drawn twice
  // Has to come after the last recorded row and before any span is asked for.
  emitted.finish_rows();

  canvas::TableSemanticNode cell = cell_node(20, 3);
  cell.header_cells = std::vector<uint64_t>{10, 11, 12, 13};
  cell.header_issues = {"zz_compile", "zz_compile"};
  const canvas::TableSemanticNode resolved = canvas::resolve_header_cells(emitted, cell);
  EXPECT_EQ(resolved.header_cells, std::vector<uint64_t>{10});
  EXPECT_EQ(resolved.header_issues, (std::vector<std::string>{"ambiguous_compiled_header_target",
                                                              "unemitted_header_target", "zz_compile"}));
  EXPECT_EQ(cell.header_cells->size(), 4u);  // the input is not changed

  canvas::TableSemanticNode bare = cell_node(21);
  bare.header_issues = {"b", "a", "b"};
  // Issues are tidied even for a cell without a header list, and the list stays absent instead of
  // becoming empty.
  const auto cleaned = canvas::resolve_header_cells(emitted, bare);
  EXPECT_FALSE(cleaned.header_cells.has_value());
  EXPECT_EQ(cleaned.header_issues, (std::vector<std::string>{"a", "b"}));

  // A span counts the drawn rows in its range, at least 1 as long as the row group has recorded
  // rows. Without a usable range, or with nothing recorded for the group, there is no answer.
  struct Case {
    std::optional<uint64_t> row, end, group;
    std::optional<uint32_t> span;
  } cases[] = {
      {3, 6, std::nullopt, 2},              // rows 4 and 5 of 3..6 were drawn
      {7, 9, std::nullopt, 1},              // none of its rows drawn
      {4, 3, std::nullopt, std::nullopt},   // end before start
      {std::nullopt, 3, std::nullopt, std::nullopt},
      {1, 5, 9, std::nullopt},              // another row group
  };
  for (const Case& c : cases) {
    canvas::TableSemanticNode n = cell_node(30, c.row);
    n.row_span_end = c.end;
    n.group_key = c.group;
    EXPECT_EQ(canvas::rendered_row_span(emitted, n), c.span);
  }
  // A valid range, but in a structure with no rows at all: no span, in contrast to the 1 for rows
  // 7 to 9 above.
  canvas::TableSemanticNode n = cell_node(30, 1);
  n.row_span_end = 2;
  EXPECT_EQ(canvas::rendered_row_span(canvas::EmittedTableStructure{}, n), std::nullopt);
}

// The artifact's copy of header 10 must stay out of the header pass; counted, it would make the
// link from the TD ambiguous. Header 11 is really emitted twice and does lose its link.
TEST(StructureTrace, HeaderPassArtifactsAndCounts) {
  canvas::Document doc;
  canvas::TableSemanticNode linked = cell_node(20);
  linked.header_cells = std::vector<uint64_t>{10, 11};
  doc.pages.push_back({{
      cmd::BeginArtifact{"Pagination"},
      cell_tag("TH", cell_node(10)),  // a repeated header inside an artifact: not counted
      cmd::EndTag{},
      cmd::EndMarkedContent{},
      cmd::BeginOptionalContent{"oc"},
      cell_tag("TH", cell_node(10)),  // optional content outside artifacts counts
      text_at(0, 0, "Head"),
      cmd::EndTag{},
      cmd::EndMarkedContent{},
      cell_tag("TH", cell_node(11)),
      cmd::EndTag{},
      cell_tag("TH", cell_node(11)),
      cmd::EndTag{},
      cell_tag("TD", linked),
      cmd::EndTag{},
  }});
  doc.pages.push_back({{
      cmd::BeginArtifact{},
      cmd::BeginOptionalContent{"oc"},
      cmd::EndMarkedContent{},  // closes the optional content: the artifact stays open
      tag("P"),
      text_at(0, 0, "artifact text"),
      cmd::EndTag{},
      cmd::EndMarkedContent{},
      text_at(0, 0, "loose"),
      cmd::EndTag{},  // none open
  }});
  const OpValue t = trace::build_structure_trace(doc);
  EXPECT_EQ(keys(t), (std::vector<std::string>{"schema", "schema_version", "seed_only", "extractor", "source", "ok",
                                               "summary", "token_counts", "pages", "warnings",
                                               "generated_at_unix_ms"}));
  const OpValue& s = at(t, "summary");
  EXPECT_EQ(u64(at(s, "explicit_table_header_cell_count")), 1u);
  EXPECT_EQ(u64(at(s, "resolved_table_header_link_count")), 1u);
  EXPECT_EQ(keys(at(s, "table_header_issue_counts")), std::vector<std::string>{"ambiguous_compiled_header_target"});
  EXPECT_EQ(u64(at(s, "tagged_text_draw_count")), 1u);
  // Text in a tag inside an artifact counts as artifact text, not as tagged text.
  EXPECT_EQ(u64(at(s, "artifact_text_draw_count")), 1u);
  EXPECT_EQ(u64(at(s, "untagged_text_draw_count")), 1u);
  EXPECT_EQ(u64(at(s, "tag_balance_underflow_count")), 1u);
  EXPECT_FALSE(flag(at(s, "tag_balance_ok")));
  // The second page counts although its one tag lies inside an artifact.
  EXPECT_EQ(u64(at(s, "tagged_pages")), 2u);
  EXPECT_EQ(u64(at(s, "end_marked_content_count")), 4u);
  // In order of first appearance, not sorted.
  EXPECT_EQ(keys(at(t, "token_counts")), (std::vector<std::string>{"TH", "TD", "P"}));
  // Token counts do include the TH inside the artifact, unlike the header pass: 10 twice and 11
  // twice.
  EXPECT_EQ(u64(at(at(t, "token_counts"), "TH")), 4u);

  const OpValue& events = at(item(at(t, "pages"), 0), "sample_events");
  const OpValue& artifact_th = at(item(events, 1), "table_semantics");
  EXPECT_TRUE(flag(at(artifact_th, "pagination_artifact")));
  // Index 5 because the samples hold the artifact's start and the tags' starts: the artifact, four
  // TH, then the TD. Optional content, text and end commands take no place.
  const OpValue& td = at(item(events, 5), "table_semantics");
  EXPECT_EQ(u64(item(at(td, "header_cells"), 0)), 10u);
  EXPECT_EQ(strs(at(td, "header_issues")), std::vector<std::string>{"ambiguous_compiled_header_target"});
  EXPECT_FALSE(flag(at(td, "pagination_artifact")));
}

TEST(StructureTrace, SampleLimitAndNoTags) {
  canvas::Document doc;
  doc.pages.emplace_back();
  for (int i = 0; i < 40; ++i) {
    doc.pages[0].commands.push_back(tag("Span"));
    doc.pages[0].commands.push_back(cmd::EndTag{});
  }
  doc.pages.push_back({{cmd::DrawGlyphRun{}, text_at(0, 0, "plain")}});
  const OpValue t = trace::build_structure_trace(doc);
  // Samples stop at 32, while the count beside them goes on to 40.
  EXPECT_EQ(size_of(at(item(at(t, "pages"), 0), "sample_events")), 32u);
  EXPECT_EQ(u64(at(item(at(t, "pages"), 0), "begin_tag_count")), 40u);
  // The glyph run is not counted as a text draw.
  EXPECT_EQ(u64(at(item(at(t, "pages"), 1), "text_draw_count")), 1u);

  // Just the page without tags. No tags at all still count as balanced.
  const OpValue untagged = trace::build_structure_trace(canvas::Document{{}, {doc.pages[1]}});
  const OpValue& s = at(untagged, "summary");
  EXPECT_FALSE(flag(at(s, "struct_tree_root_present")));
  EXPECT_EQ(u64(at(s, "tagged_pages")), 0u);
  EXPECT_TRUE(flag(at(s, "tag_balance_ok")));
  // None rather than false: the trace gives no answer on the language.
  EXPECT_TRUE(at(s, "lang_token_present").is_none());
}
