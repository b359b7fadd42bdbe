/*
 * Checks two traces that report layout risks, one for typography and one for the alignment of text
 * in table rows and dense pages, along with the walk that picks table-like text blocks. The trace
 * tests build their documents by hand as canvas commands, so the positions, tags and font state
 * behind a result stand in the test itself. A trace comes back as a nested value that is read by
 * key and index, from page to block or row, and then compared with its summary counts and
 * warnings. Command order matters, because scale, font size and open tags act on the text drawn
 * after them.
 */
#include <gtest/gtest.h>

#include "trace/render_traces.h"
#include "trace/text_blocks.h"
#include "trace_values.h"

using namespace miraloten;
using namespace trace_test;

namespace {

// The page is 500 pt wide, the same number scaled_line uses below to turn a share into a line
// width.
canvas::Document page_of(std::vector<Command> commands) {
  canvas::Document doc;
  doc.page_size = {Pt::from_points(500), Pt::from_points(800)};
  doc.pages.push_back({std::move(commands)});
  return doc;
}

// The index counts flagged blocks, not the blocks of the page; an entry's own "index" field gives
// its place on the page.
std::vector<std::string> risks_of(const OpValue& trace, size_t flagged_index) {
  return strs(at(item(at(item(at(trace, "pages"), 0), "flagged_blocks"), flagged_index), "risk_codes"));
}

// A cell: its text drawn inside TR > TD at (x, y).
void add_cell(std::vector<Command>& c, double x, double y, std::string text) {
  // Both tags are closed again for each cell, so cells are siblings. Cells in separate TR tags can
  // still form one traced row, as rows are found by position.
  c.push_back(tag("TR"));
  c.push_back(tag("TD"));
  c.push_back(text_at(x, y, std::move(text)));
  c.push_back(cmd::EndTag{});
  c.push_back(cmd::EndTag{});
}

}  // namespace

TEST(TypographyDrift, RiskCodes) {
  font::FontRegistry fonts;
  const std::string line = "longword longword longword longword longword longword longword longword longword "
                           "longword longword longword";
  // The line is measured rather than assumed, so scaling by share * 500 / w makes it 400 pt wide
  // for 0.8 and 350 pt for 0.7. The commands set no font size, so 12 pt has to match the default.
  const float w = fonts.text_width("Helvetica", Pt::from_points(12), line).to_f32();
  auto scaled_line = [&](float share) {
    // Save and restore keep one line's scale from multiplying into the next.
    return std::vector<Command>{cmd::SaveState{}, cmd::Scale{share * 500 / w, 1}, text_at(0, 300, line),
                                cmd::RestoreState{}};
  };
  std::vector<Command> c = {
      meta("font.requested_name", "Missing Family"),
      meta("font.fallback_reason", "unregistered_primary_fallback"),
      text_at(10, 10, "HELLO BIG"),
      text_at(10, 40, "a b c d e"),
      text_at(10, 60, "ab cd ef gh"),
  };
  for (Command& k : scaled_line(0.8f)) c.push_back(std::move(k));
  for (Command& k : scaled_line(0.7f)) c.push_back(std::move(k));
  const OpValue t = trace::build_typography_drift_trace(page_of(c), fonts);
  EXPECT_EQ(keys(t), (std::vector<std::string>{"schema", "schema_version", "extractor", "source", "pages", "summary",
                                               "warnings", "generated_at_unix_ms"}));
  const OpValue& page = item(at(t, "pages"), 0);
  EXPECT_EQ(u64(at(page, "block_count")), 5u);
  ASSERT_EQ(u64(at(page, "flagged_block_count")), 3u);
  // The fallback metadata comes before the first label, and the fragmented block after it does not
  // inherit the risk.
  EXPECT_EQ(risks_of(t, 0), (std::vector<std::string>{"fallback_sensitive", "short_label_lockup_risk"}));
  EXPECT_EQ(risks_of(t, 1), std::vector<std::string>{"token_fragmentation"});
  const std::vector<std::string> wide = risks_of(t, 2);
  // Tests for membership, since the wide line may carry further codes.
  EXPECT_NE(std::find(wide.begin(), wide.end(), "wrap_drift_risk"), wide.end());
  EXPECT_EQ(u64(at(item(at(page, "flagged_blocks"), 2), "index")), 3u);  // the 70 % line is not flagged
  const OpValue& s = at(t, "summary");
  EXPECT_EQ(u64(at(s, "wrap_drift_block_count")), 1u);
  EXPECT_EQ(size_of(at(t, "warnings")), 2u);
  EXPECT_EQ(str(at(item(at(t, "warnings"), 0), "code")), "TOKEN_FRAGMENTATION_DETECTED");
}

TEST(RegionTextAlignment, RowsAndDensePages) {
  font::FontRegistry fonts;
  std::vector<Command> table = {cmd::SetFontSize{Pt::from_points(6)}};
  // Drawn first but further right. The row lists its cells by x, so "left" is expected as the
  // first one.
  add_cell(table, 100, 100, "right");
  add_cell(table, 10, 105, "left");  // centre 5 pt lower: the same row at 6 pt
  for (int i = 0; i < 6; ++i) add_cell(table, 10 + 60 * i, 200, "x");  // six cells: dense
  add_cell(table, 10, 300, "a b c d");
  // Artifact content is left out, which is why three rows are expected and not four.
  table.push_back(cmd::BeginArtifact{});
  add_cell(table, 10, 400, "artifact");
  table.push_back(cmd::EndMarkedContent{});
  canvas::Document doc = page_of(table);
  // Thirty lines make a page dense and 23 do not, so the limit lies between them. The pages have
  // no tags, which keeps them out of the table counts.
  for (size_t n : {30, 23}) {
    doc.pages.emplace_back();
    for (size_t i = 0; i < n; ++i) doc.pages.back().commands.push_back(text_at(10, 10 + 20 * i, "line"));
  }
  const OpValue t = trace::build_region_text_alignment_trace(doc, fonts);
  const OpValue& rows = at(item(at(t, "pages"), 0), "table_rows");
  ASSERT_EQ(size_of(rows), 3u);
  const OpValue& first = item(rows, 0);
  EXPECT_EQ(u64(at(first, "cell_count")), 2u);
  EXPECT_EQ(str(at(item(at(first, "cells"), 0), "text")), "left");
  EXPECT_FALSE(flag(at(first, "dense_row_risk")));
  EXPECT_TRUE(flag(at(item(rows, 1), "dense_row_risk")));
  EXPECT_EQ(u64(at(item(rows, 2), "fragmented_cell_count")), 1u);

  const OpValue& dense = at(item(at(t, "pages"), 1), "dense_region_candidates");
  ASSERT_EQ(size_of(dense), 1u);
  EXPECT_EQ(str(at(item(dense, 0), "kind")), "dense_text_page");
  EXPECT_EQ(size_of(at(item(at(t, "pages"), 2), "dense_region_candidates")), 0u);
  const OpValue& s = at(t, "summary");
  EXPECT_EQ(u64(at(s, "table_like_page_count")), 1u);
  EXPECT_EQ(u64(at(s, "dense_row_risk_count")), 1u);
  EXPECT_EQ(u64(at(s, "dense_region_candidate_page_count")), 1u);
  EXPECT_EQ(str(at(item(at(t, "warnings"), 0), "code")), "SEMANTIC_TABLE_ALIGNMENT_DRIFT");
}

TEST(RegionTextAlignment, TableLikeBlocks) {
  // A block qualifies through a TD or TH role, or through TABLE anywhere in its tag path even when
  // its own role is P.
  std::vector<trace::TextBlock> blocks(5);
  blocks[0].top_role = "P";
  blocks[1].top_role = "TD";
  blocks[2].tag_path = {"TABLE", "P"};
  blocks[2].top_role = "P";
  blocks[3].tag_path = {"Table", "P"};  // case matters
  blocks[4].top_role = "TH";
  std::vector<size_t> seen;
  // The call moves the cursor past the block it returns; otherwise the loop would not end. Results
  // point into the vector, so subtracting its start gives the index, and the vector must not be
  // resized during the walk.
  size_t cursor = 0;
  while (const trace::TextBlock* b = trace::next_table_like_block(blocks, cursor)) seen.push_back(size_t(b - blocks.data()));
  EXPECT_EQ(seen, (std::vector<size_t>{1, 2, 4}));
}
