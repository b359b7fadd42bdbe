// Text of existing PDFs: Tj and TJ to draw commands, shown-text decoding,
// advances and the page text runs.
#include <cmath>
#include <variant>

#include "fixture.h"
#include "font/faces/base14.h"
#include "pdfraster/text.h"
#include "pdfraster/text_runs.h"

namespace pdfraster_test {
namespace {


Commands commands_of(Doc& d) {
  auto r = page_commands(d);
  EXPECT_TRUE(r.ok()) << error_text(r);
  return r.ok() ? *r : Commands{};
}

template <class T>
std::vector<T> only(const Commands& commands) {
  std::vector<T> out;
  for (const Command& c : commands)
    if (const T* t = std::get_if<T>(&c.variant())) out.push_back(*t);
  return out;
}


// A Type0 font with an embedded program and Identity glyph ids.
std::string type0_font(Doc& d, std::string_view base_font = "/ABCDEF+Embedded") {
  ObjectId program = d.stream("<< >>", preview_bytes(4));
  ObjectId fd = d.add("<< /FontFile2 " + ref(program) + " >>");
  ObjectId desc = d.add("<< /Subtype /CIDFontType2 /CIDToGIDMap /Identity /DW 500 /FontDescriptor " + ref(fd) + " >>");
  return "<< /Subtype /Type0 /Encoding /Identity-H /BaseFont " + std::string(base_font) + " /DescendantFonts [" +
         ref(desc) + "] >>";
}

TEST(PdfRasterText, GlyphRunsOfEmbeddedPrograms) {
  Doc d;
  const std::string font = type0_font(d);
  ObjectId f = d.add(font);
  d.page("BT /F1 10 Tf 5 20 Td <00240025> Tj ET 3 Tr BT /F1 10 Tf <0024> Tj ET",
         "/MediaBox [0 0 200 100] /Resources << /Font << /F1 " + ref(f) + " >> >>");
  Commands got = commands_of(d);
  auto runs = only<cmd::DrawGlyphRun>(got);
  ASSERT_EQ(runs.size(), 1u);  // render mode 3 draws nothing
  EXPECT_EQ(runs[0].glyph_ids, (std::vector<uint16_t>{0x24, 0x25}));
  EXPECT_EQ(runs[0].x, pt(5));
  EXPECT_EQ(runs[0].y, pt(80));
  EXPECT_EQ(runs[0].advances[0], std::make_pair(pt(5), pt(0)));
  EXPECT_EQ(runs[0].m00, 1);
  EXPECT_EQ(runs[0].m11, 1);
  // The face name goes to the canvas.
  EXPECT_EQ(only<cmd::SetFontName>(got)[0].name, "Embedded");

  // The writer's marker: synthetic bold at 10 pt, 20000 gives 0.2 pt.
  Doc b;
  ObjectId bf = b.add(type0_font(b, "/Embedded-T3-01-B20000"));
  b.page("BT /F1 10 Tf <0024> Tj ET", "/Resources << /Font << /F1 " + ref(bf) + " >> >>");
  auto bold = only<cmd::DrawSyntheticBoldGlyphRun>(commands_of(b));
  ASSERT_EQ(bold.size(), 1u);
  EXPECT_EQ(bold[0].stroke_width, pt(0.2));
  EXPECT_EQ(bold[0].offsets.size(), 1u);
}

TEST(PdfRasterText, SubstituteTextAndAdvances) {
  Doc d;
  ObjectId win = d.add("<< /Subtype /TrueType /BaseFont /NoSuchFace /Encoding /WinAnsiEncoding /FirstChar 65 /Widths [600] >>");
  d.page("BT /W 10 Tf 10 50 Td <80> Tj [(A) -1000 (A)] TJ [() 120] TJ (A) Tj ET",
         "/MediaBox [0 0 200 100] /Resources << /Font << /W " + ref(win) + " >> >>");
  auto strings = only<cmd::DrawString>(commands_of(d));
  ASSERT_EQ(strings.size(), 4u);
  EXPECT_EQ(strings[0].text, "\xE2\x82\xAC");  // the euro sign, per code
  EXPECT_EQ(strings[0].x, pt(10));
  EXPECT_EQ(strings[0].y, pt(100 - 50 - 10));
  EXPECT_EQ(strings[1].x, pt(15));        // after the euro's missing width (500 at 10 pt)
  EXPECT_EQ(strings[2].x, pt(15 + 6 + 10));  // A's 6, then the -1000 kern's 10
  // [() 120]: the empty string moves nothing, the number -1.2.
  EXPECT_EQ(strings[3].x, pt(15 + 6 + 10 + 6 - 1.2));
  // Under a scaling CTM the size and the advances shrink alike.
  Doc scaled;
  ObjectId font = scaled.add("<< /Subtype /TrueType /BaseFont /NoSuchFace /FirstChar 65 /Widths [600] >>");
  scaled.page("0.1 0 0 0.1 0 0 cm BT /W 100 Tf 100 500 Td (AA) Tj ET",
              "/MediaBox [0 0 200 100] /Resources << /Font << /W " + ref(font) + " >> >>");
  const Commands got = commands_of(scaled);
  auto sizes = only<cmd::SetFontSize>(got);
  strings = only<cmd::DrawString>(got);
  ASSERT_EQ(strings.size(), 2u);
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes.back().size, pt(10));
  EXPECT_EQ(strings[0].y, pt(100 - 50 - 10));
  EXPECT_EQ(strings[1].x, pt(10 + 6));
}

TEST(PdfRasterText, DecodingAndWordSpaces) {
  RasterFont none;
  none.default_width = 500;
  PdfGraphicsState st;
  st.font_size = pt(10);
  st.char_spacing = 1;
  st.word_spacing = 2;
  RasterFont f;
  f.default_width = 500;
  f.widths = {{65, 65, 600}};
  EXPECT_EQ(text_advance_from_codes(PdfObject::string("A"), st, &f, "A"), 7.0f);
  EXPECT_EQ(text_advance_from_codes(PdfObject::string("  "), st, &f, "  "), 16.0f);
  st.horizontal_scale = 0;
  EXPECT_EQ(text_advance_from_codes(PdfObject::string("A"), st, &f, "A"), 0.0f);
  st.horizontal_scale = 1;
  st.char_spacing = st.word_spacing = 0;
  st.font_size = pt(12);
  EXPECT_EQ(text_advance_from_unicode("AB", st, nullptr), 12.0f);
  st.font_size = pt(0);
  EXPECT_EQ(text_advance_from_unicode("AB", st, nullptr), 0.01f);
  // A two-byte font with one byte measures the text.
  f.two_byte_codes = true;
  st.font_size = pt(10);
  EXPECT_EQ(text_advance_from_codes(PdfObject::string("A"), st, &f, "xy"), 10.0f);
  EXPECT_EQ(text_advance_from_codes(PdfObject(int64_t(3)), st, &f, ""), std::nullopt);

  // Code 32 is a word space whatever it maps to; a no-break space text too.
  RasterFont t;
  t.code_texts.resize(256);
  t.code_texts[32] = "x";
  t.code_texts[7] = "\xC2\xA0";
  t.has_code_text.set(32);
  t.has_code_text.set(7);
  EXPECT_TRUE(is_word_space_code(t, 32));
  EXPECT_TRUE(is_word_space_code(t, 7));
  EXPECT_FALSE(is_word_space_code(t, 8));

  // A ToUnicode that matches nothing of five bytes: discarded, the simple font decides.
  RasterFont u;
  u.to_unicode = std::make_shared<ToUnicodeMap>(ToUnicodeMap::parse(pdfread::as_bytes("beginbfchar <FF> <0041> endbfchar")));
  EXPECT_EQ(decode_shown_text(nullptr, &u), std::nullopt);
  const PdfObject five = PdfObject::string("abcde");
  EXPECT_EQ(decode_shown_text(&five, &u), "abcde");
  // Codes grow byte by byte until a hit: "a" then "a\xFF" miss and end in U+FFFD.
  const PdfObject hit = PdfObject::string("\xFF" "a");
  EXPECT_EQ(decode_shown_text(&hit, &u), "A\xEF\xBF\xBD");
  // No font: a text string.
  const PdfObject bom = PdfObject::string(std::string("\xFE\xFF\x00\xE9", 4));
  EXPECT_EQ(decode_shown_text(&bom, nullptr), "\xC3\xA9");
}

std::string runs_of(Doc& d) {
  d.finish();
  std::string out;
  for (const auto& item : extract_page_text_runs(d.doc, 1)) {
    if (auto* e = std::get_if<PdfReadError>(&item)) out += "ERR " + e->to_string();
    else out += "[" + std::get<std::string>(item) + "]";
  }
  return out;
}

TEST(PdfTextRuns, Extraction) {
  auto plain = [](std::string content) {
    Doc d;
    d.page(content, "");
    return runs_of(d);
  };
  EXPECT_EQ(plain(""), "");
  EXPECT_EQ(plain("/F1 9 Tf BT (a) Tj ET BT (b) Tj ET"), "[a\nb\n]");
  EXPECT_EQ(plain("BT /F1 9 Tf (a) Tj /F2 9 Tf (b) Tj /F2 9 Tf (c) Tj ET"), "[a][b][c\n]");
  EXPECT_EQ(plain("BT [(A) -50 (B) -250 (C)] TJ [(D)] TJ ET"), "[AB C D \n]");
  EXPECT_EQ(plain("BT [(A) -250 (B)] TJ"), "[A B ]");
  EXPECT_EQ(plain("BT (x) Tj (y) ' 1 2 (z) \" ET"), "[x\ny\nz\n]");
  EXPECT_EQ(plain("BT ) ET"),
            "ERR PDF parse error: text extraction failed: invalid configuration: pdf raster error: "
            "PDF parse error: invalid content token at byte 3");
  // Through the page's fonts: a ToUnicode map and a Differences encoding.
  Doc d;
  ObjectId cmap = d.stream("<< >>", "beginbfrange <0001> <0003> <0041> endbfrange");
  ObjectId desc = d.add("<< /Subtype /CIDFontType2 >>");
  ObjectId t0 = d.add("<< /Subtype /Type0 /Encoding /Identity-H /ToUnicode " + ref(cmap) + " /DescendantFonts [" +
                      ref(desc) + "] >>");
  ObjectId simple = d.add("<< /Subtype /TrueType /Encoding << /Differences [1 /f_i /fi /uni00E9] >> >>");
  d.page("BT /C 9 Tf <00010002> Tj /S 9 Tf <020301> Tj /Missing 9 Tf (k) Tj ET",
         "/Resources << /Font << /C " + ref(t0) + " /S " + ref(simple) + " >> >>");
  EXPECT_EQ(runs_of(d), "[AB][fi\xC3\xA9" "fi][k\n]");  // code 1 (f_i) reads as its parts
  Doc none;
  none.finish();
  auto missing = extract_page_text_runs(none.doc, 1);
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(std::get<PdfReadError>(missing[0]).to_string(), "PDF parse error: page 1 not found");
  EXPECT_EQ(std::get<PdfReadError>(extract_page_text_runs(none.doc, 0)[0]).to_string(),
            "PDF parse error: page 0 not found");
}

}  // namespace
}  // namespace pdfraster_test
