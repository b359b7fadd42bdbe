// Text showing and encoding, glyph runs and compiled text runs.
#include <gtest/gtest.h>

#include "../temp_log.h"
#include "content_fixture.h"
#include "pdf/fonts/glyph_program.h"
#include "pdf/fonts/text.h"

namespace miraloten::pdf::testing {
namespace {

using canvas::Command;

TEST(TextShowing, DrawStringGoldenAndFontTable) {
  ContentRun run;
  TempLog log;  // the fonts per document are kept for the log's usage line
  run.w.jit_log = log.log;
  EXPECT_EQ(run.compile({cmd::DrawString{pt(10), pt(0), "Hi"}}), "BT\n/F1 12 Tf\n10 780 Td\n(Hi) Tj\nET\n");
  // Families that differ in case, quotes and blanks share one resource;
  // a family first used on a later page keeps its name.
  EXPECT_EQ(run.compile({cmd::SetFontName{" 'HELVETICA' "}, cmd::SetFontSize{pt(9.5)},
                         cmd::DrawStringTransformed{pt(1), pt(2), "", 1, 0, 0, std::nanf("")},
                         cmd::SetFontName{"Times-Roman"}, cmd::DrawString{pt(0), pt(0), "x"}},
                        pt(792), true, 2),
            "BT\n/F1 9.5 Tf\n1 0 0 0 1 2 Tm\n() Tj\nET\nBT\n/F2 9.5 Tf\n0 782.5 Td\n(x) Tj\nET\n");
  EXPECT_EQ(run.w.fonts_used.size(), 2u);
  EXPECT_EQ(run.w.fonts_used.at("times-roman").kind, PdfFontKind::Standard);
  EXPECT_TRUE(run.w.document_fonts[0].contains("Times-Roman"));
}

TEST(TextShowing, StringsThatFollowOneAnotherShareOneTextObject) {
  // The words of a line: one object, the font set again only when it
  // changes, each string moved by Td from the previous one's start; a fill colour and
  // tags of an untagged page stay inside it; a new baseline or anything
  // else ends it.
  ContentRun run;
  EXPECT_EQ(run.compile({cmd::SetFontSize{pt(10)}, cmd::DrawString{pt(10), pt(0), "a"},
                         cmd::BeginTag{"Span"}, cmd::DrawString{pt(20.5), pt(0), "b"}, cmd::EndTag{},
                         cmd::SetFillColor{{1, 0, 0}}, cmd::SetFontSize{pt(8)},
                         cmd::DrawString{pt(30), pt(2), "c"}, cmd::SetFontSize{pt(10)},
                         cmd::DrawString{pt(10), pt(12), "d"}, cmd::DrawRect{pt(0), pt(0), pt(1), pt(1)},
                         cmd::DrawString{pt(40), pt(0), "e"}}),
            "BT\n/F1 10 Tf\n10 782 Td\n(a) Tj\n10.5 0 Td\n(b) Tj\n1 0 0 rg\n/F1 8 Tf\n"
            "9.5 0 Td\n(c) Tj\nET\nBT\n/F1 10 Tf\n10 770 Td\n(d) Tj\nET\n0 791 1 1 re\nf\n"
            "BT\n/F1 10 Tf\n40 782 Td\n(e) Tj\nET\n");
  // A string left of the previous one (right-to-left text) steps back.
  EXPECT_EQ(run.compile({cmd::DrawString{pt(30), pt(0), "a"}, cmd::DrawString{pt(12.25), pt(0), "b"}}),
            "BT\n/F1 12 Tf\n30 780 Td\n(a) Tj\n-17.75 0 Td\n(b) Tj\nET\n");
  // Strings that add to the clip keep objects of their own (a clip applies
  // at each object's end), as do transformed strings.
  EXPECT_EQ(run.compile({cmd::SetTextRenderingMode{7}, cmd::DrawString{pt(0), pt(0), "a"},
                         cmd::DrawString{pt(5), pt(0), "b"}}),
            "7 Tr\nBT\n/F1 12 Tf\n0 780 Td\n(a) Tj\nET\nBT\n/F1 12 Tf\n5 780 Td\n(b) Tj\nET\n");
  EXPECT_EQ(run.compile({cmd::DrawString{pt(0), pt(0), "a"}, cmd::DrawStringTransformed{pt(1), pt(2), "b"}}),
            "BT\n/F1 12 Tf\n0 780 Td\n(a) Tj\nET\nBT\n/F1 12 Tf\n1 0 0 1 1 2 Tm\n(b) Tj\nET\n");
  // A tagged page ends the object before a marked-content sequence opens.
  ContentRun tagged(options_for(PdfProfile::Tagged));
  const std::string out = tagged.compile({cmd::BeginTag{"P", 0u}, cmd::DrawString{pt(0), pt(0), "a"},
                                          cmd::EndTag{}, cmd::BeginTag{"P", 1u},
                                          cmd::DrawString{pt(5), pt(0), "b"}, cmd::EndTag{}});
  EXPECT_EQ(out, "/P <</MCID 0>> BDC\nBT\n/F1 12 Tf\n0 780 Td\n(a) Tj\nET\nEMC\n/P <</MCID 1>> BDC\nBT\n/F1 12 Tf\n5 780 "
                 "Td\n(b) Tj\nET\nEMC\n");
}

TEST(TextEncoding, WinAnsiTable) {
  struct Case {
    const char* text;
    const char* body;
    uint64_t replaced, fallbacks;
  };
  const Case cases[] = {
      {"a(b)\\c", "a\\(b\\)\\\\c", 0, 0},
      {"\xC3\xA9", "\\351", 0, 0},
      {"\xE2\x82\xAC", "\\200", 0, 0},
      {"\xCE\xB1", "?", 1, 0},
      {"x \xE2\x89\xA4 y", "x <= y", 0, 1},
      {"\t\n\r\x7F", "\\011\\n\\r\\177", 0, 0},
      {"\xC2\x85\xFF", "??", 2, 0},  // a C1 control and an ill-formed byte
  };
  for (const Case& c : cases) {
    const WinAnsiLiteral lit = encode_winansi_literal(c.text);
    EXPECT_EQ(lit.body, c.body) << c.text;
    EXPECT_EQ(lit.replaced, c.replaced) << c.text;
    EXPECT_EQ(lit.fallbacks, c.fallbacks) << c.text;
  }
  EXPECT_EQ(truncate_with_ellipsis(std::string(80, 'a'), 80), std::string(80, 'a'));
  EXPECT_EQ(truncate_with_ellipsis(std::string(40, 'a') + std::string(41 * 1, 'b'), 80),
            std::string(40, 'a') + std::string(40, 'b') + "...");
  EXPECT_EQ(truncate_with_ellipsis("\xC3\xA9\xC3\xA9", 1), "\xC3\xA9...");
}

TEST(TextEncoding, FamilyKeys) {
  EXPECT_EQ(pdf_font_family_key("  'Open Sans'  "), "open sans");
  EXPECT_EQ(pdf_font_family_key("'\"Foo\"'"), "\"foo\"");
  EXPECT_EQ(pdf_font_family_key("\" Foo \""), " foo ");
  EXPECT_EQ(encode_glyph_hex_string(nullptr, "x", nullptr, ""), "<>");
  EXPECT_EQ(encode_glyph_hex_string(nullptr, "x", nullptr, "AB"), "<00000000>");
  EXPECT_EQ(format_em_thousandths(10, 2048), "4.88281");
  EXPECT_EQ(format_em_thousandths(-100, 1000), "-100");
  EXPECT_EQ(format_em_thousandths(0, 0), "0");
}

TEST(TextShowing, WinAnsiDiagnostics) {
  TempLog temp;
  auto log = temp.log;
  Bytes out;
  auto w = begin_pdf_output(PdfSink::memory(out), pt(612), pt(792), all_fonts(), options_for(PdfProfile::None), log);
  ASSERT_TRUE(w.ok());
  const std::vector<Command> commands = {cmd::DrawString{pt(0), pt(0), "a\xE2\x89\xA4\xCE\xB1"},
                                         cmd::DrawStringTransformed{pt(0), pt(0), "\xE2\x89\xA5"}};
  auto r = compile_page_content(*w, commands, pt(792), true, 0);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(temp.text(),
            "{\"type\":\"pdf.winansi.lossy\",\"font\":\"Helvetica\",\"replaced\":1,\"sample\":\"a\xE2\x89\xA4\xCE\xB1\"}\n"
            "{\"type\":\"pdf.winansi.fallback\",\"font\":\"Helvetica\",\"fallbacks\":1,\"sample\":\"a\xE2\x89\xA4\xCE\xB1\"}\n"
            "{\"type\":\"jit.known_loss\",\"code\":\"FONT_FALLBACK_USED\",\"font\":\"Helvetica\",\"fallbacks\":1,"
            "\"sample\":\"a\xE2\x89\xA4\xCE\xB1\"}\n"
            "{\"type\":\"pdf.winansi.fallback\",\"font\":\"Helvetica\",\"fallbacks\":1,\"sample\":\"\xE2\x89\xA5\"}\n");
  EXPECT_EQ(log->count("pdf.winansi.lossy"), std::optional<uint64_t>(1));
  EXPECT_EQ(log->count("pdf.winansi.fallback"), std::optional<uint64_t>(2));
  EXPECT_EQ(log->count("jit.known_loss.font_fallback_used"), std::optional<uint64_t>(1));
}

TEST(TextShowing, ProfilesThatEmbedNeedARegisteredFace) {
  ContentRun run(options_for(PdfProfile::Pdfa2b));
  EXPECT_EQ(run.compile({cmd::SetFontName{"Foo"}, cmd::DrawString{pt(0), pt(0), "x"}}),
            "error: pdfa2b requires a font registry for embedded font resolution");
  std::string family;
  run.w.registry = preview_registry(&family);
  EXPECT_EQ(run.compile({cmd::SetFontName{"\"Foo\""}, cmd::DrawString{pt(0), pt(0), "x"}}),
            "error: pdfa2b requires embedded fonts; unresolved font 'Foo'. register an embeddable font asset.");
  run.compile({cmd::SetFontName{family}, cmd::DrawString{pt(0), pt(0), "x"}});
  EXPECT_EQ(run.w.fonts_used.at(pdf_font_family_key(family)).kind, PdfFontKind::SimpleTrueType);
  EXPECT_EQ(run.w.font_counter, 4u);  // the failed attempts took their numbers
}

TEST(TextShowing, GlyphEncodedFontsShapeOrWriteGlyphIds) {
  std::string family;
  PdfWriterOptions o = options_for(PdfProfile::None);
  o.glyph_fonts = true;
  ContentRun run(o);
  run.w.registry = preview_registry(&family);
  const std::string shaped = run.compile({cmd::SetFontName{family}, cmd::DrawString{pt(0), pt(0), "AV"}});
  EXPECT_NE(shaped.find("] TJ\n"), std::string::npos) << shaped;
  const PdfFontResource& font = run.w.fonts_used.at(pdf_font_family_key(family));
  EXPECT_EQ(font.kind, PdfFontKind::Composite);
  EXPECT_EQ(font.used_glyphs.size(), 2u);
  EXPECT_EQ(run.w.shaped_runs.size(), 1u);

  run.w.options.text_shaping = false;
  const std::string hex = run.compile({cmd::SetFontName{family}, cmd::DrawString{pt(0), pt(0), "A\xE4\xB8\x80"}});
  const uint16_t a = run.w.registry->glyph_id_for_char(family, 'A');
  char expected[32];
  std::snprintf(expected, sizeof expected, "<%04X0000> Tj\n", a);
  EXPECT_NE(hex.find(expected), std::string::npos) << hex;
}

// The writer keeps at most two generations of shaped lines: a text shaped
// again after its line was let go shows the same bytes, and the font's used
// glyphs are those of every text shown.
TEST(TextShowing, ShapedLinesStayBoundedAndShowTheSameBytes) {
  std::string family;
  PdfWriterOptions o = options_for(PdfProfile::None);
  o.glyph_fonts = true;
  ContentRun run(o);
  run.w.registry = preview_registry(&family);
  const auto show = [&](const std::string& text) {
    return run.compile({cmd::SetFontName{family}, cmd::DrawString{pt(0), pt(0), text}});
  };
  const std::string first = show("AV");
  const size_t glyphs = run.w.fonts_used.at(pdf_font_family_key(family)).used_glyphs.size();
  constexpr size_t kTexts = 3 * ShapedLineCache::kGenerationSize;
  std::vector<Command> many{cmd::SetFontName{family}};
  for (size_t i = 0; i < kTexts; ++i) many.push_back(cmd::DrawString{pt(0), pt(0), "A" + std::to_string(i)});
  run.compile(std::move(many));
  EXPECT_LE(run.w.shaped_runs.size(), 2 * ShapedLineCache::kGenerationSize);
  EXPECT_EQ(show("AV"), first);  // shaped again
  EXPECT_EQ(run.w.fonts_used.at(pdf_font_family_key(family)).used_glyphs.size(), glyphs + 10);  // the digits

  // A line found in the old generation moves back and outlives the next turn.
  ShapedLineCache cache;
  cache.insert("kept", "[<0001>] TJ\n");
  for (size_t i = 0; i < ShapedLineCache::kGenerationSize; ++i) cache.insert("a" + std::to_string(i), "x");
  ASSERT_NE(cache.find("kept"), nullptr);
  for (size_t i = 0; i < ShapedLineCache::kGenerationSize; ++i) cache.insert("b" + std::to_string(i), "x");
  ASSERT_NE(cache.find("kept"), nullptr);
  EXPECT_EQ(*cache.find("kept"), "[<0001>] TJ\n");
  EXPECT_EQ(cache.find("a0"), nullptr);
}

TEST(GlyphRuns, Type3FontsByHighByte) {
  std::string family;
  ContentRun run;
  run.w.registry = preview_registry(&family);
  // Glyphs 0x0041 and 0x0131 of the preview face both have outlines; glyph 0
  // draws nothing but its advance still moves the pen.
  const uint16_t a = 0x0041;
  ASSERT_TRUE(run.w.registry->glyph_outline(family, a));
  ASSERT_TRUE(run.w.registry->glyph_outline(family, 0x0131));
  cmd::DrawGlyphRun g{pt(10), pt(20), {a, 0, 0x0131}, {{pt(5), pt(0)}, {pt(5), pt(1)}}, 1, 0, 0, 1};
  EXPECT_EQ(run.compile({cmd::SetFontName{family}, g}),
            "BT\n/T3F1 12 Tf\n1 0 0 1 10 772 Tm\n<41> Tj\nET\nBT\n/T3F2 12 Tf\n1 0 0 1 20 773 Tm\n<31> Tj\nET\n");
  // A run with its text drawn over it stands for no text of its own.
  g.text_drawn_over = true;
  EXPECT_EQ(run.compile({cmd::SetFontName{family}, g}),
            "/Span <</ActualText ()>> BDC\nBT\n/T3F1 12 Tf\n1 0 0 1 10 772 Tm\n<41> Tj\nET\n"
            "BT\n/T3F2 12 Tf\n1 0 0 1 20 773 Tm\n<31> Tj\nET\nEMC\n");
  EXPECT_EQ(run.w.type3_fonts.begin()->second.glyphs.count(a), 1u);
  // Mode 3 keeps glyph runs but drops synthetic bold.
  EXPECT_EQ(run.compile({cmd::SetFontName{family}, cmd::SetTextRenderingMode{3},
                         cmd::DrawSyntheticBoldGlyphRun{pt(0), pt(0), {a}, {}, {}, pt(1)}}),
            "3 Tr\n");
}

TEST(GlyphRuns, SyntheticBoldFormsKeepTheirText) {
  std::string family;
  ContentRun run;
  run.w.registry = preview_registry(&family);
  const uint16_t h = run.w.registry->glyph_id_for_char(family, 'H');
  const uint16_t i = run.w.registry->glyph_id_for_char(family, 'i');
  const std::string got = run.compile({cmd::SetFontName{family}, cmd::SetFontSize{pt(10)},
                                       cmd::DrawSyntheticBoldGlyphRun{pt(1), pt(2), {h, i}, {{pt(6), pt(0)}},
                                                                      {{pt(0.5), pt(0.25)}}, pt(0.3)},
                                       cmd::SetFontSize{pt(20)},
                                       cmd::DrawSyntheticBoldGlyphRun{pt(0), pt(0), {h}, {}, {}, pt(0.6)}});
  EXPECT_EQ(got,
            "/Span <</ActualText (Hi)>> BDC\nq\n0.01 0 0 -0.01 1.5 789.75 cm\n/GlyphPaint1 Do\nQ\n"
            "q\n0.01 0 0 -0.01 7 790 cm\n/GlyphPaint2 Do\nQ\nEMC\n"
            "/Span <</ActualText (H)>> BDC\nq\n0.02 0 0 -0.02 0 792 cm\n/GlyphPaint1 Do\nQ\nEMC\n");
  EXPECT_EQ(run.w.glyph_paints.size(), 2u);  // same ratio 30000: one form per glyph
  EXPECT_NE(run.written().find("0 J\n0 j\n4 M\n30 w\n"), std::string::npos);
}

TEST(GlyphProgram, OutlineToGlyphSpace) {
  font::GlyphOutlineResult o;
  o.units_per_em = 2048;
  o.advance = 1024;
  font::OutlineSegment move{font::OutlineSegmentKind::Move, {1024, 1024}};
  font::OutlineSegment quad{font::OutlineSegmentKind::Quad, {0, 0, 2048, 0}};
  font::OutlineSegment close{font::OutlineSegmentKind::Close, {}};
  o.segments = {move, quad, close};
  const GlyphProgram p = glyph_outline_program(o, 0);
  EXPECT_EQ(p.content, "500 -500 m\n166.666656 -166.666656 333.333313 0 1000 0 c\nh\nf\n");
  EXPECT_FLOAT_EQ(p.advance, 500);
  EXPECT_FLOAT_EQ(p.bbox[0], 166.666672f);
  EXPECT_FLOAT_EQ(p.bbox[1], -500);
  const GlyphProgram stroked = glyph_outline_program(o, 25000);
  EXPECT_EQ(stroked.content.substr(0, 16), "0 J\n0 j\n4 M\n25 w");
  EXPECT_EQ(stroked.content.substr(stroked.content.size() - 2), "B\n");
  EXPECT_FLOAT_EQ(stroked.bbox[1], -512.5f);
}

}  // namespace
}  // namespace miraloten::pdf::testing
