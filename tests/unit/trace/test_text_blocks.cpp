/*
 * Checks how a page's commands become text blocks, and the reading order trace built from them. A
 * scan carries the current transform, font, tag path, owner and pending font marker from command
 * to command, and a text draw outside artifacts turns that state into one block. Boxes are left,
 * top, right and bottom in points, measured down from the top of the page. Small tests cover the
 * parts: transform matrices, previews, token statistics and owner dictionaries.
 */
#include <gtest/gtest.h>

#include <utility>

#include "trace/render_traces.h"
#include "trace/text_blocks.h"
#include "trace_values.h"

using namespace miraloten;
using namespace trace_test;

TEST(TextBlocks, TransformMatrices) {
  const Pt h = Pt::from_points(100);
  struct Case {
    Command command;
    trace::TraceMatrix expected;
  } cases[] = {
      {cmd::Rotate{0}, {1, 0, 0, 1, 0, 0}},
      {cmd::Scale{2, 2}, {2, 0, 0, 2, 0, -100}},
      {cmd::Translate{Pt::from_points(3), Pt::from_points(-4)}, {1, 0, 0, 1, 3, -4}},
      {cmd::CssTransformOrigin{Pt::from_points(5), Pt::from_points(30), true}, {1, 0, 0, 1, -5, 70}},
      {cmd::ConcatMatrix{1, 0, 0.5f, 1, Pt::from_points(7), Pt::from_points(8)}, {1, 0, 0.5f, 1, -43, 8}},
  };
  for (const Case& c : cases) {
    auto m = trace::transform_command_matrix(c.command, h);
    ASSERT_TRUE(m.has_value());
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ((*m)[i], c.expected[i]) << canvas::command_name(c.command) << i;
  }
  // No matrix at all, which is different from the identity that a rotation by 0 gives.
  EXPECT_FALSE(trace::transform_command_matrix(cmd::SaveState{}, h).has_value());
}

// State must not leak out of its scope: the owner ends with its diagnostic scope, the scale with
// RestoreState, and the font marker with the first block that uses it. Ends without a matching
// start are tolerated.
TEST(TextBlocks, BoxesTagsOwnersAndMarkers) {
  font::FontRegistry fonts;
  const Pt h = Pt::from_points(100);
  // Measured with the same registry, so the expected boxes hold for whatever widths it has.
  // Helvetica at 12 points is what the scan uses while no font is set.
  const float w = fonts.text_width("Helvetica", Pt::from_points(12), "abc").to_f32();
  std::vector<Command> page = {
      text_at(10, 20, "abc"),
      meta("font.requested_name", "Serif"),
      cmd::BeginArtifact{},
      text_at(0, 0, "running header"),
      cmd::BeginOptionalContent{"layer"},
      cmd::EndMarkedContent{},  // closes the optional content only
      text_at(0, 0, "still artifact"),
      cmd::EndMarkedContent{},
      meta("__mq_diag_scope_begin", ""),
      meta("mq.owner.component", " card "),
      tag("Sect"),
      tag("P"),
      text_at(0, 0, "owned"),
      cmd::EndTag{},
      cmd::EndTag{},
      meta("__mq_diag_scope_end", ""),
      cmd::SaveState{},
      cmd::Scale{2, 2},
      text_at(10, 20, "abc"),
      cmd::RestoreState{},
      cmd::RestoreState{},  // unbalanced: back to the defaults
      meta("__mq_diag_scope_end", ""),
      cmd::DefineForm{"f", Pt::from_points(1), Pt::from_points(1), {text_at(0, 0, "inside a form")}},
      cmd::DrawForm{Pt(), Pt(), Pt(), Pt(), "f"},
      cmd::DrawGlyphRun{},
  };
  const trace::TextBlockScan scan = trace::collect_diag_scope_events(page, h, fonts);
  // The text in the form, the draw of that form and the glyph run make no blocks.
  ASSERT_EQ(scan.blocks.size(), 3u);
  const trace::TextBlock& plain = scan.blocks[0];
  EXPECT_EQ(plain.bbox, (std::array<float, 4>{10, 20, 10 + w, 32}));
  EXPECT_FALSE(plain.top_role.has_value());
  EXPECT_FALSE(plain.requested_font_name.has_value());

  const trace::TextBlock& owned = scan.blocks[1];
  EXPECT_EQ(owned.text, "owned");
  // The index counts commands of every kind, not blocks.
  EXPECT_EQ(owned.command_index, 12u);
  EXPECT_EQ(owned.tag_path, (std::vector<std::string>{"Sect", "P"}));
  // The innermost tag, which is the last one of the path.
  EXPECT_EQ(owned.top_role, "P");
  // The blanks around the marker's value are trimmed.
  EXPECT_EQ(owned.owner.component, "card");
  EXPECT_EQ(owned.requested_font_name, "Serif");  // skipped the artifact draws

  // Scaled about the top edge: y' = 2y - 100.
  const trace::TextBlock& scaled = scan.blocks[2];
  // The corners at y 20 and 32 become 40 - 100 = -60 and 64 - 100 = -36. The box may leave the
  // page; it is not clipped.
  EXPECT_EQ(scaled.bbox, (std::array<float, 4>{20, -60, 20 + 2 * w, -36}));
  EXPECT_EQ(scaled.owner, canvas::OwnerMeta{});
  EXPECT_FALSE(scaled.requested_font_name.has_value());

  EXPECT_EQ(scan.artifact_text_blocks_excluded, 2u);
  // The first and the last block; artifact text is counted apart.
  EXPECT_EQ(scan.untagged_text_blocks, 2u);
  EXPECT_EQ(scan.define_form_count, 1u);
  EXPECT_EQ(scan.draw_form_count, 1u);
}

TEST(TextBlocks, TransformedDrawAndPointBox) {
  font::FontRegistry fonts;
  // Drawn at (10, 50) on a page of height 100, upright: the flip puts the
  // run's box from y = 50 up to 50 + size in page space.
  std::vector<Command> page = {
      cmd::SetFontSize{Pt::from_points(10)},
      cmd::DrawStringTransformed{Pt::from_points(10), Pt::from_points(50), "x", 1, 0, 0, 1},
      cmd::SetFontSize{Pt()},
      text_at(5, 5, ""),
  };
  const auto scan = trace::collect_diag_scope_events(page, Pt::from_points(100), fonts);
  ASSERT_EQ(scan.blocks.size(), 2u);
  const float w = fonts.text_width("Helvetica", Pt::from_points(10), "x").to_f32();
  EXPECT_EQ(scan.blocks[0].kind, "draw_string_transformed");
  // The run reaches from 50 to 60 above the bottom edge, so from the top it is 100 - 60 = 40 to
  // 100 - 50 = 50.
  EXPECT_EQ(scan.blocks[0].bbox, (std::array<float, 4>{10, 40, 10 + w, 50}));
  // Text without any extent still gives a block, with its box shrunk to the point where it was
  // drawn.
  EXPECT_EQ(scan.blocks[1].bbox, (std::array<float, 4>{5, 5, 5, 5}));
}

TEST(TextBlocks, PreviewAndTokenStats) {
  const std::string s48(48, 'a');
  EXPECT_EQ(trace::text_preview(s48), s48);
  EXPECT_EQ(trace::text_preview(s48 + "b"), s48 + "...");
  // The literal is split because a hex escape takes every hex digit that follows, and the letter c
  // is one. C2 85 is the control character U+0085, which becomes a space as the tab does.
  EXPECT_EQ(trace::text_preview("a\tb\xC2\x85" "c"), "a b c");
  // 49 characters, the last two of three bytes each. The limit of 48 counts characters, so the
  // first of them is kept whole.
  EXPECT_EQ(trace::text_preview(std::string(47, 'x') + "\xE2\x82\xAC\xE2\x82\xAC"), std::string(47, 'x') + "\xE2\x82\xAC...");

  // Expected values stand in the order of the std::tie below. "Hello, W" has the tokens "Hello,"
  // and "W": 2 tokens, 1 of a single character, longest 6, 8 characters, 6 letters, 1 space, 2
  // capitals. The last text shows that Unicode properties decide: U+2003 splits tokens as
  // whitespace, and the circled A counts as a letter and a capital.
  struct Case {
    std::string text;
    trace::TextTokenStats expected;
  } cases[] = {
      {"Hello, W", {2, 1, 6, 8, 6, 1, 2}},
      {"", {0, 0, 0, 0, 0, 0, 0}},
      {"a\tb\nc", {3, 3, 1, 3, 3, 0, 0}},  // controls split tokens, count as no character
      {"\xC3\x89t\xC3\xA9 \xC2\xAA\xE2\x80\x83\xE2\x92\xB6", {3, 2, 3, 7, 5, 2, 2}},
  };
  for (const Case& c : cases) {
    const auto s = trace::text_token_stats(c.text);
    const auto& e = c.expected;
    EXPECT_EQ(std::tie(s.token_count, s.single_char_token_count, s.longest_token_chars, s.char_count,
                       s.alpha_char_count, s.whitespace_char_count, s.uppercase_char_count),
              std::tie(e.token_count, e.single_char_token_count, e.longest_token_chars, e.char_count,
                       e.alpha_char_count, e.whitespace_char_count, e.uppercase_char_count))
        << c.text;
  }
}

TEST(TextBlocks, OwnerDict) {
  canvas::OwnerMeta owner;
  owner.classes = "a b";
  // Classes alone do not make an owner. Once a tag is known, they are reported along with it.
  EXPECT_TRUE(trace::owner_metadata_dict(owner).is_none());
  owner.tag = "div";
  const OpValue dict = trace::owner_metadata_dict(owner);
  // All keys are present even when a field has no value.
  EXPECT_EQ(keys(dict),
            (std::vector<std::string>{"selector", "dom_path", "role", "component", "tag", "id", "classes", "label"}));
  EXPECT_EQ(str(at(dict, "label")), "div");
  EXPECT_EQ(str(at(dict, "classes")), "a b");
}

TEST(ReadingOrderTrace, PagesSummaryAndFormWarning) {
  font::FontRegistry fonts;
  canvas::Document doc;
  doc.page_size = {Pt::from_points(200), Pt::from_points(300)};
  // The page's own size marker, in thousandths of a point, overrides the document's 200 x 300.
  // With nothing but artifact text the page has no blocks and does not count as non-empty.
  doc.pages.push_back({{meta("__mq_page_size", "100000,150000"), cmd::BeginArtifact{}, text_at(0, 0, "artifact"),
                        cmd::EndMarkedContent{}}});
  doc.pages.push_back({{tag("P"), text_at(1, 2, "Hi"), cmd::EndTag{}, cmd::DrawForm{Pt(), Pt(), Pt(), Pt(), "f"},
                        cmd::DrawForm{Pt(), Pt(), Pt(), Pt(), "f"}}});
  const OpValue t = trace::export_render_time_reading_order_trace(std::move(doc), fonts);
  // The time stamp is checked by its key alone, since its value differs from run to run.
  EXPECT_EQ(keys(t), (std::vector<std::string>{"schema", "schema_version", "seed_only", "extractor", "source", "ok",
                                               "pages", "summary", "warnings", "generated_at_unix_ms"}));
  const OpValue& p0 = item(at(t, "pages"), 0);
  EXPECT_EQ(f64(at(p0, "width")), 100.0);
  EXPECT_EQ(f64(at(p0, "height")), 150.0);
  EXPECT_EQ(u64(at(p0, "block_count")), 0u);
  EXPECT_EQ(u64(at(p0, "artifact_text_blocks_excluded")), 1u);
  const OpValue& block = item(at(item(at(t, "pages"), 1), "blocks"), 0);
  EXPECT_EQ(keys(block), (std::vector<std::string>{"index", "command_index", "kind", "text", "x", "y", "w", "h", "bbox",
                                                   "top_role", "tag_path", "owner"}));
  EXPECT_EQ(str(at(block, "top_role")), "P");
  EXPECT_TRUE(at(block, "owner").is_none());
  const OpValue& summary = at(t, "summary");
  EXPECT_EQ(u64(at(summary, "total_blocks")), 1u);
  EXPECT_EQ(u64(at(summary, "non_empty_pages")), 1u);
  EXPECT_EQ(u64(at(summary, "draw_form_count_total")), 2u);
  // Two form draws give one warning for the document, not one each.
  ASSERT_EQ(size_of(at(t, "warnings")), 1u);
  EXPECT_EQ(str(at(item(at(t, "warnings"), 0), "code")), "RENDER_TIME_TRACE_DRAW_FORM_PRESENT");

  // A document without pages still gives a complete trace, with empty lists.
  const OpValue empty = trace::export_render_time_reading_order_trace(canvas::Document{}, fonts);
  EXPECT_EQ(u64(at(at(empty, "summary"), "page_count")), 0u);
  EXPECT_EQ(size_of(at(empty, "pages")), 0u);
  EXPECT_EQ(size_of(at(empty, "warnings")), 0u);
}
