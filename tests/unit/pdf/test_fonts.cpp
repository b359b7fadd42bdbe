// Font objects, CMaps and Type3 fonts of the document writer.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "../font/glyf_builder.h"
#include "../temp_log.h"
#include "helpers.h"
#include "pdf/fonts/cmaps.h"
#include "pdf/fonts/fonts.h"
#include "pdf/fonts/text.h"

using namespace miraloten;
using namespace miraloten::pdf;
using namespace miraloten::pdf::testing;

namespace {

// A TrueType face of `count` square glyphs: glyph g has the advance
// 500 + 10 g (1000 units per em) and stands for the character 'A' + g - 1.
std::shared_ptr<font::FontRegistry> registry_with_squares(uint16_t count, std::string_view name = "Squares") {
  // Glyph 0 has no outline; the others are one contour of three points. The count includes glyph
  // 0, so a count of 4 maps the characters A to C only.
  std::vector<font_test::Buf> glyphs{font_test::Buf{}};
  for (uint16_t g = 1; g < count; ++g) glyphs.push_back(font_test::simple_glyph({{{0, 0}, {400, 0}, {400, 700}}}));
  auto r = std::make_shared<font::FontRegistry>();
  EXPECT_TRUE(font::load_font_collection(*r, font_test::glyf_font(glyphs), name, font::FontSourceKind::Bundle).ok());
  return r;
}

// A fonts_used entry as the page compiler files it.
void add_font(PdfWriter& w, const std::string& family, PdfFontKind kind, std::map<uint16_t, std::string> glyphs = {}) {
  // Reserves the numbers a font needs before anything of it is written: 1 for Standard, 5 for
  // Composite, 3 for SimpleTrueType. Must be called before write_pdf_document. A second call for
  // the same family key leaves the first entry in place, because emplace does not overwrite.
  PdfFontResource f;
  f.family_name = family;
  f.resource_name = "F" + std::to_string(w.font_counter++);
  f.kind = kind;
  f.first_object_id = reserve_object_ids(w, kind == PdfFontKind::Standard ? 1 : kind == PdfFontKind::Composite ? 5 : 3);
  f.glyph_codes = kind == PdfFontKind::Composite;
  f.used_glyphs = std::move(glyphs);
  w.fonts_used.emplace(pdf_font_family_key(family), std::move(f));
}

// The body of object `id` (between "id 0 obj\n" and "\nendobj").
std::string object_text(std::string_view pdf, uint64_t id) {
  // The newline in front keeps a search for object 4 from matching "14 0 obj". The text is
  // searched directly, without the cross-reference table, and an object that is not there gives an
  // empty string.
  const std::string head = "\n" + std::to_string(id) + " 0 obj\n";
  const size_t at = pdf.find(head);
  if (at == std::string_view::npos) return "";
  const size_t start = at + head.size();
  return std::string(pdf.substr(start, pdf.find("\nendobj\n", start) - start));
}

// An error is returned as text in place of the file, so a failed comparison in a test prints the
// writer's message.
std::string finish(PdfWriter& w, Bytes& out) {
  auto r = write_pdf_document(w);
  if (!r.ok()) return "error: " + r.error().message;
  return std::string(text_of(out));
}

}  // namespace

TEST(PdfFonts, NumbersAndNames) {
  // Widths are advance * 1000 / units with at most five decimals and no trailing zeros: 1229 *
  // 1000 / 2048 = 600.09765625 becomes 600.09766.
  struct Width {
    uint16_t advance, units;
    const char* text;
  } widths[] = {{1229, 2048, "600.09766"}, {500, 1000, "500"}, {1, 1, "1000"}, {1000, 3, "333333.33333"},
                {65535, 16, "4095937.5"}};
  for (const Width& c : widths) EXPECT_EQ(composite_glyph_width(c.advance, c.units), c.text) << c.advance;

  // One bit for each glyph, starting with the highest bit of the first byte: 17 glyphs fill two
  // bytes and set the top bit of a third, and 3 glyphs give 1110 0000, or E0.
  EXPECT_EQ(cid_set_bytes(17), (Bytes{0xFF, 0xFF, 0x80}));
  EXPECT_EQ(cid_set_bytes(16), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(cid_set_bytes(3), (Bytes{0xE0}));

  // Spaces turn into hyphens, letters, digits and hyphens stay, and the other characters used here
  // are dropped. A name with nothing left falls back to Helvetica.
  struct Name {
    const char* in;
    const char* out;
  } names[] = {{"Noto Sans CJK", "Noto-Sans-CJK"}, {"\xE6\x97\xA5\xE6\x9C\xAC", "Helvetica"}, {"", "Helvetica"},
               {"A_b.c(1)/#", "Abc1"}, {"Times-Roman", "Times-Roman"}};
  for (const Name& c : names) EXPECT_EQ(sanitize_pdf_font_name(c.in), c.out) << c.in;

  font::FontFace face;
  face.name = "Noto Sans CJK";
  EXPECT_EQ(subset_font_name(face, "ABCDEF"), "ABCDEF+Noto-Sans-CJK");
  // The literal is split because A to D are hex digits and would otherwise be read as part of the
  // \xFE escape. The tag is six bytes long but not six capital letters, so the fallback AAAAAA is
  // used.
  EXPECT_EQ(subset_font_name(face, std::string_view("\xFF\xFE" "ABCD")), "AAAAAA+Noto-Sans-CJK");
  EXPECT_EQ(subset_font_name(face, std::nullopt), "Noto-Sans-CJK");
}

TEST(PdfFonts, CmapPrograms) {
  const std::string head = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n";
  const std::string tail = "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  // Entries come out in code order and the text as UTF-16BE in hex: "fi" gives two units for one
  // glyph, U+1F600 gives the surrogate pair D83D DE00, and an empty text still gets an entry with
  // an empty value.
  EXPECT_EQ(write_identity_to_unicode_cmap({{7, "fi"}, {0x1234, "\xF0\x9F\x98\x80"}, {9, ""}}),
            head + "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> def\n"
                   "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n1 begincodespacerange\n<0000> <FFFF>\n"
                   "endcodespacerange\n3 beginbfchar\n<0007> <00660069>\n<0009> <>\n<1234> <D83DDE00>\n"
                   "endbfchar\n" + tail);
  // Maps character codes to glyph numbers and not to text, hence the cidchar block with decimal
  // targets and CMapType 1 in place of 2.
  EXPECT_EQ(write_cff_subset_cmap({{0x41, 3}, {0x2000, 4}}),
            head + "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> def\n"
                   "/CMapName /MiraLoten-CFFSubset def\n/CMapType 1 def\n/WMode 0 def\n1 begincodespacerange\n"
                   "<0000> <FFFF>\nendcodespacerange\n2 begincidchar\n<0041> 3\n<2000> 4\nendcidchar\n" + tail);
  // These codes are one byte wide, so the code space is <00> to <FF>. An empty map leaves out the
  // bfchar block altogether and does not write one with a count of 0.
  EXPECT_EQ(write_to_unicode_cmap({}),
            head + "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                   "/CMapName /MiraLoten-Type3-UCS def\n/CMapType 2 def\n1 begincodespacerange\n<00> <FF>\n"
                   "endcodespacerange\n" + tail);
  EXPECT_NE(write_to_unicode_cmap({{10, "\xC5\x81"}}).find("\n<0A> <0141>\n"), std::string::npos);

  // Blocks of at most 100 entries.
  auto blocks = [](size_t n) {
    std::map<uint16_t, std::string> m;
    for (size_t i = 0; i < n; ++i) m[uint16_t(i)] = "a";
    const std::string cmap = write_identity_to_unicode_cmap(m);
    std::vector<std::string> opened;
    for (size_t at = cmap.find("beginbfchar"); at != std::string::npos; at = cmap.find("beginbfchar", at + 1))
      opened.push_back(cmap.substr(cmap.rfind('\n', at) + 1, at - cmap.rfind('\n', at) - 2));
    return opened;
  };
  EXPECT_EQ(blocks(250), (std::vector<std::string>{"100", "100", "50"}));
  // An exact multiple of 100 must not be followed by an empty block.
  EXPECT_EQ(blocks(100), (std::vector<std::string>{"100"}));
  EXPECT_EQ(blocks(101), (std::vector<std::string>{"100", "1"}));
}

TEST(PdfFonts, UsageLine) {
  std::map<std::string, PdfFontResource> fonts;
  fonts["noto sans"].used_glyphs = {{1, "a"}, {2, "b"}};
  // The lookup ignores case and surrounding quotes, so "NOTO SANS" in quotes finds the entry filed
  // as noto sans, while the output keeps the name as written. Both documents report 2 glyphs,
  // since the count belongs to the font and not to a document. Names without an entry count 0.
  std::map<uint64_t, std::set<std::string>> docs{{0, {"Noto Sans", "Helvetica"}}, {3, {"\"NOTO SANS\"", "Zed"}}};
  EXPECT_EQ(font_usage_line(fonts, docs),
            "{\"type\":\"jit.fonts\",\"docs\":[{\"doc_id\":0,\"fonts\":[{\"name\":\"Helvetica\",\"glyphs\":0},"
            "{\"name\":\"Noto Sans\",\"glyphs\":2}]},{\"doc_id\":3,\"fonts\":[{\"name\":\"\\\"NOTO SANS\\\"\","
            "\"glyphs\":2},{\"name\":\"Zed\",\"glyphs\":0}]}]}");
  EXPECT_EQ(font_usage_line({}, {}), "{\"type\":\"jit.fonts\",\"docs\":[]}");
}

TEST(PdfFonts, StandardFontsNameTheMetricsLayoutMeasuredWith) {
  Bytes out;
  PdfWriter w = fresh_writer(out, PdfWriterOptions{});
  w.registry = registry_with_squares(4);
  add_font(w, "Helvetica", PdfFontKind::Standard);        // 4
  add_font(w, "Times New Roman", PdfFontKind::Standard);  // 5: measured at 0.6 em, which is Courier
  add_font(w, "Squares", PdfFontKind::Standard);          // 6: a registered face, not embedded
  const std::string pdf = finish(w, out);
  // A standard font carries the built-in widths layout measured with: space 278, "A" 667, "z" 500.
  const std::string helvetica = object_text(pdf, 4);
  const std::string helvetica_head =
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding /FirstChar 32 /LastChar 255 "
      "/Widths [278 ";
  EXPECT_EQ(helvetica.substr(0, helvetica_head.size()), helvetica_head);
  const size_t open = helvetica.find('[');
  std::vector<int> widths;
  // Reads numbers until the text between the brackets is used up; the check on the extraction
  // keeps a failed read from adding a value.
  for (std::istringstream in(helvetica.substr(open + 1, helvetica.find(']') - open - 1)); !in.eof();) {
    int v = 0;
    if (in >> v) widths.push_back(v);
  }
  // Codes 32 to 255 make 224 widths, so the width of a character is found at its code less 32.
  ASSERT_EQ(widths.size(), 224u);
  EXPECT_EQ(widths['A' - 32], 667);
  EXPECT_EQ(widths['z' - 32], 500);
  // The fallback font is named without a /Widths array, unlike Helvetica above.
  EXPECT_EQ(object_text(pdf, 5), "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>");
  const std::string squares = object_text(pdf, 6);
  const std::string head =
      "<< /Type /Font /Subtype /TrueType /BaseFont /Squares /FirstChar 32 /LastChar 255 /Widths [0 ";
  EXPECT_EQ(squares.substr(0, head.size()), head);
  const size_t d = squares.find("/FontDescriptor ");
  ASSERT_NE(d, std::string::npos);
  // Only one number was reserved for a Standard font, so the descriptor gets its number during
  // writing and has to be read from the dictionary. The key and its space take 16 characters.
  const std::string descriptor = object_text(pdf, std::stoull(squares.substr(d + 16)));
  EXPECT_EQ(descriptor.find("/FontFile"), std::string::npos);
  EXPECT_EQ(descriptor.substr(0, 46), "<< /Type /FontDescriptor /FontName /Squares /F");
}

TEST(PdfFonts, CompositeFontObjects) {
  // The two profiles differ in one point that is checked below: /CIDSet is written for Pdfa1b and
  // not for Pdfa2b.
  for (PdfProfile profile : {PdfProfile::Pdfa1b, PdfProfile::Pdfa2b}) {
    Bytes out;
    PdfWriter w = fresh_writer(out, options_for(profile));
    w.registry = registry_with_squares(40);
    PathCompiler compiler;
    ASSERT_TRUE(write_single_stream(w, 0, a4_document(1), compiler).ok());
    add_font(w, "Squares", PdfFontKind::Composite, {{3, "C"}, {30, "\xCE\xA9"}});
    // All numbers are relative to this one: font program at b, descriptor at b + 1, CIDFont at b +
    // 2, ToUnicode map at b + 3 and the Type0 font that pages refer to at b + 4.
    const uint64_t b = w.fonts_used.begin()->second.first_object_id;
    const std::string pdf = finish(w, out);
    ASSERT_EQ(pdf.substr(0, 5), "%PDF-") << pdf;

    const std::string type0 = object_text(pdf, b + 4);
    const size_t plus = type0.find('+');
    ASSERT_NE(plus, std::string::npos) << type0;
    // The six-letter subset tag is taken from the output and not predicted. The test then requires
    // the same full name, tag, plus sign and the 7 letters of Squares, in the descendant font.
    const std::string name = type0.substr(plus - 6, 6 + 1 + 7);
    EXPECT_EQ(type0, "<< /Type /Font /Subtype /Type0 /BaseFont /" + name + " /Encoding /Identity-H /DescendantFonts [" +
                         std::to_string(b + 2) + " 0 R] /ToUnicode " + std::to_string(b + 3) + " 0 R >>");
    // Glyph 3 has the advance 500 + 30 = 530 and glyph 30 has 500 + 300 = 800. They are not
    // neighbours, so each gets its own array in /W. The default width 500 is the advance of glyph
    // 0.
    EXPECT_EQ(object_text(pdf, b + 2),
              "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + name +
                  " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor " +
                  std::to_string(b + 1) + " 0 R /W [3 [530] 30 [800]] /DW 500 /CIDToGIDMap /Identity >>");
    const std::string descriptor = object_text(pdf, b + 1);
    const bool cid_set = descriptor.find("/CIDSet ") != std::string::npos;
    EXPECT_EQ(cid_set, profile == PdfProfile::Pdfa1b) << descriptor;
    EXPECT_NE(descriptor.find(" /FontFile2 " + std::to_string(b) + " 0 R "), std::string::npos);
    const std::string program = object_text(pdf, b);
    EXPECT_EQ(program.substr(0, 11), "<< /Length1");
  }
}

TEST(PdfFonts, CompositeWithoutTextAndSpaceGlyph) {
  // The face maps no space: the glyph set stays empty, so there are no
  // widths but the missing glyph's and the ToUnicode map has no entry block.
  Bytes out;
  PdfWriter w = fresh_writer(out, PdfWriterOptions{});
  w.registry = registry_with_squares(4);
  add_font(w, "Squares", PdfFontKind::Composite);
  const uint64_t b = w.fonts_used.begin()->second.first_object_id;
  const std::string pdf = finish(w, out);
  const std::string cid = object_text(pdf, b + 2);
  // The descriptor reference is followed directly by /DW, which shows that no /W array was
  // written.
  EXPECT_NE(cid.find(" 0 R /DW 500 /CIDToGIDMap /Identity >>"), std::string::npos) << cid;
  // The search text matches both the opening and the closing keyword of a block.
  EXPECT_EQ(object_text(pdf, b + 3).find("bfchar"), std::string::npos);
}

TEST(PdfFonts, UnreadableAdvanceTakesTheMissingWidth) {
  // Glyph 600 is past the face's glyphs: no advance, so the missing width
  // (the width of the space code) stands in.
  Bytes out;
  PdfWriter w = fresh_writer(out, PdfWriterOptions{});
  w.registry = registry_with_squares(4);
  add_font(w, "Squares", PdfFontKind::Composite, {{2, "B"}, {600, "?"}});
  const uint64_t b = w.fonts_used.begin()->second.first_object_id;
  // Entry 0 of the width table belongs to code 32, the space. It is read from the face, so the
  // test does not depend on the value.
  const std::string missing = std::to_string(w.registry->find_face("Squares")->metrics.widths_1000[0]);
  const std::string pdf = finish(w, out);
  // Glyph 2 has its own advance of 520, so one unreadable glyph does not affect the widths of the
  // others.
  EXPECT_NE(object_text(pdf, b + 2).find(" /W [2 [520] 600 [" + missing + "]] "), std::string::npos);
  EXPECT_NE(object_text(pdf, b + 1).find(" /MissingWidth " + missing + " "), std::string::npos);
}

TEST(PdfFonts, SimpleTrueTypeFont) {
  Bytes out;
  PdfWriter w = fresh_writer(out, options_for(PdfProfile::Pdfa2b));
  w.registry = registry_with_squares(20);
  add_font(w, "Squares", PdfFontKind::SimpleTrueType);
  // The three numbers of a simple font include the descriptor at b + 1 and, last, the font
  // dictionary at b + 2.
  const uint64_t b = w.fonts_used.begin()->second.first_object_id;
  const std::string pdf = finish(w, out);
  const std::string dict = object_text(pdf, b + 2);
  // 'A' .. 'S' are glyphs 1 .. 19, advances 510 .. 690.
  EXPECT_NE(dict.find(" /FirstChar 32 /LastChar 255 /Widths ["), std::string::npos);
  // The widths of A, B and C next to each other, which shows that codes are mapped to glyphs
  // before the advance is looked up.
  EXPECT_NE(dict.find(" 510 520 530 "), std::string::npos);
  EXPECT_NE(dict.find("/FontDescriptor " + std::to_string(b + 1) + " 0 R /Encoding /WinAnsiEncoding >>"),
            std::string::npos);
  // Flag value 32 marks a nonsymbolic font, in keeping with the WinAnsiEncoding of its dictionary.
  EXPECT_NE(object_text(pdf, b + 1).find("/Flags 32 "), std::string::npos);
}

TEST(PdfFonts, MissingFaceIsNotFound) {
  Bytes out;
  PdfWriter w = fresh_writer(out, options_for(PdfProfile::Pdfa2b));
  w.registry = registry_with_squares(4);
  // Filing an unknown family succeeds; the face is looked up only when the document is written,
  // and the message then names the family as it was given.
  add_font(w, "Ghost", PdfFontKind::SimpleTrueType);
  auto r = write_pdf_document(w);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, PdfErrorKind::NotFound);
  EXPECT_EQ(r.error().message, "font not found in registry: Ghost");
}

TEST(PdfFonts, Type3GlyphProcedure) {
  font::GlyphOutlineResult outline;
  // With 2000 units per em, coordinates are halved to reach 1000 units: the advance 1225 becomes
  // 612.5. The y values also change sign, to suit the negative y scale of the Type3 font matrix.
  outline.units_per_em = 2000;
  outline.advance = 1225;
  outline.segments.push_back({font::OutlineSegmentKind::Move, {0, 0}});
  outline.segments.push_back({font::OutlineSegmentKind::Line, {1000, 0}});
  outline.segments.push_back({font::OutlineSegmentKind::Quad, {1000, 1500, 0, 1500}});
  outline.segments.push_back({font::OutlineSegmentKind::Close, {}});
  // The quadratic curve is written as a cubic one. From (500, 0) with control point (500, -750) to
  // (0, -750), the new control points lie two thirds of the way to the old one: (500, -500) and
  // (333.33, -750).
  Type3GlyphProcedure p = type3_glyph_procedure(outline, 0);
  EXPECT_EQ(p.text,
            "612.5 0 0 -750 500 0 d1\n0 0 m\n500 0 l\n500 -500 333.333344 -750 0 -750 c\nh\nf\n");
  // The stroke width is passed in thousandths, so 20000 gives a line of 20. The box grows by half
  // of that, 10 units, on each side, and the path is filled and stroked with B in place of f.
  p = type3_glyph_procedure(outline, 20000);
  EXPECT_EQ(p.text.substr(0, 55), "612.5 0 -10 -760 510 10 d1\n0 J\n0 j\n4 M\n20 w\n0 0 m\n500 0");
  EXPECT_EQ(p.text.substr(p.text.size() - 4), "h\nB\n");
  // An empty outline with zero units per em must not lead to a division by zero in the output; all
  // six numbers are 0.
  EXPECT_EQ(type3_glyph_procedure(font::GlyphOutlineResult{}, 0).text, "0 0 0 0 0 0 d1\nf\n");

  std::vector<std::string> widths;
  const std::map<uint8_t, float> advances{{65, 500.0f}, {66, NAN}, {70, 612.5f}};
  // Codes 67 to 69 have no advance and 66 has NaN; each still adds a "0", because the position in
  // /Widths is what ties a width to its code.
  for (unsigned c = 65; c <= 70; ++c) push_type3_width(widths, advances, uint8_t(c));
  EXPECT_EQ(widths, (std::vector<std::string>{"500", "0", "0", "0", "0", "612.5"}));
}

TEST(PdfFonts, Type3Fonts) {
  Bytes out;
  PdfWriter w = fresh_writer(out, PdfWriterOptions{});
  // 0x150 glyphs are enough to cover 0x0146, the highest glyph of the first Type3 font below.
  w.registry = registry_with_squares(0x150, "Glyph Run");
  // The composite font of the family knows the text of 0x0141 only; 0x0142
  // takes its character from the face's cmap: 'A' + 0x141 = U+0182.
  add_font(w, "Glyph Run", PdfFontKind::Composite, {{0x0141, "\xC5\x81"}});
  PdfType3Font t3;
  t3.family_name = "Glyph Run";
  t3.resource_name = "T3F1";
  // Only the font dictionary has a number reserved in advance; the glyph procedures and the
  // ToUnicode map get theirs during writing.
  t3.first_object_id = reserve_object_ids(w, 1);
  // The low byte of the glyph number becomes the character code: 0x41, 0x42 and 0x46, or 65, 66
  // and 70. The high byte 0x01 is the same for all and matches the 1 in the key.
  t3.glyphs = {0x0141, 0x0142, 0x0146};
  w.type3_fonts[Type3FontKey{"glyph run", 1, 0}] = t3;
  PdfType3Font empty = t3;
  empty.resource_name = "T3F2";
  empty.first_object_id = reserve_object_ids(w, 1);
  empty.glyphs = {0x0400};  // beyond the face: no outline
  w.type3_fonts[Type3FontKey{"glyph run", 4, 0}] = empty;
  const std::string pdf = finish(w, out);

  const std::string dict = object_text(pdf, t3.first_object_id);
  const size_t procs = dict.find("/CharProcs << /.notdef ");
  ASSERT_NE(procs, std::string::npos) << dict;
  // The number follows the 23 characters of the search text. The other procedures are expected
  // directly after it, in glyph order.
  const uint64_t notdef = std::stoull(dict.substr(procs + 23));
  EXPECT_EQ(object_text(pdf, notdef), "<< /Length 7 >>\nstream\n0 0 d0\n\nendstream");
  EXPECT_EQ(dict.substr(0, 75), "<< /Type /Font /Subtype /Type3 /BaseFont /Glyph-Run-T3-01-B0 /FontBBox [0 -");
  const std::string n = std::to_string(notdef);
  EXPECT_NE(dict.find("/CharProcs << /.notdef " + n + " 0 R /g0141 " + std::to_string(notdef + 1) + " 0 R /g0142 " +
                      std::to_string(notdef + 2) + " 0 R /g0146 " + std::to_string(notdef + 3) + " 0 R >>"),
            std::string::npos);
  // Glyph 0x0141 is 321, so its width is 500 + 3210 = 3710. The unused codes 67 to 69 keep their
  // places with width 0.
  EXPECT_NE(dict.find("/Differences [65 /g0141 66 /g0142 70 /g0146] >> /FirstChar 65 /LastChar 70 "
                      "/Widths [3710 3720 0 0 0 3760] /Resources << >> /ToUnicode "),
            std::string::npos)
      << dict;
  const std::string to_unicode = object_text(pdf, std::stoull(dict.substr(dict.find("/ToUnicode ") + 11)));
  // U+0141 comes from the composite font's recorded text. Glyph 0x0146 is missing there as well
  // and takes 'A' + 0x145 = U+0186 from the face.
  EXPECT_NE(to_unicode.find("3 beginbfchar\n<41> <0141>\n<42> <0182>\n<46> <0186>\nendbfchar"), std::string::npos)
      << to_unicode;

  // A font without any usable glyph is still written under its reserved number, as a complete
  // dictionary with a single zero width, and without /BaseFont and /ToUnicode.
  EXPECT_EQ(object_text(pdf, empty.first_object_id),
            "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 0 0] /FontMatrix [0.001 0 0 -0.001 0 0] /CharProcs << >> "
            "/Encoding << /Type /Encoding /Differences [] >> /FirstChar 0 /LastChar 0 /Widths [0] /Resources << >> "
            ">>");
}

TEST(PdfFonts, DamagedFaceGivesAnErrorOrTheWholeFace) {
  // Glyph data cut short and bytes flipped: the writer either embeds what
  // the registry gives or reports an error, and never crashes.
  std::vector<font_test::Buf> glyphs{font_test::Buf{}};
  for (int g = 1; g < 12; ++g) glyphs.push_back(font_test::simple_glyph({{{0, 0}, {400, 0}, {400, 700}}}));
  // A glyph starts with a signed 16-bit contour count. Here it is 32767 in a glyph of 7 bytes, far
  // more than the data can hold.
  glyphs[3] = font_test::Buf{0x7F, 0xFF, 0, 0, 0, 0, 0xFF};
  // The contour count -1 marks a glyph made of other glyphs, so the bytes after the header are
  // read as component records.
  glyphs[5] = font_test::Buf{0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const font_test::Buf font = font_test::glyf_font(glyphs);
  // Each round changes a single byte of a fresh copy, 7 positions further on, so damage does not
  // build up and the run reaches all parts of the font data.
  for (size_t flip = 0; flip < font.size(); flip += 7) {
    font_test::Buf damaged = font;
    damaged[flip] ^= 0xA5;
    auto registry = std::make_shared<font::FontRegistry>();
    // Fonts that the loader already refuses never reach the writer and are passed over.
    if (!font::load_font_collection(*registry, damaged, "Damaged", font::FontSourceKind::Bundle).ok()) continue;
    for (PdfFontKind kind : {PdfFontKind::Composite, PdfFontKind::SimpleTrueType}) {
      Bytes out;
      PdfWriter w = fresh_writer(out, options_for(PdfProfile::Pdfa1b));
      w.registry = registry;
      // Uses the two damaged glyphs 3 and 5 along with intact ones, among them 11, the last glyph
      // of the face.
      add_font(w, "Damaged", kind, {{1, "A"}, {3, "C"}, {5, "E"}, {11, "K"}});
      // Sends the same glyphs through the Type3 outline path as well, plus glyph 200, which the
      // face does not have.
      w.type3_fonts[Type3FontKey{"damaged", 0, 0}] =
          PdfType3Font{"Damaged", "T3F1", reserve_object_ids(w, 1), {1, 3, 5, 11, 200}, 0};
      auto r = write_pdf_document(w);
      // Both outcomes are accepted, since it depends on the flipped byte whether the font can
      // still be embedded; a failure only has to carry a message.
      if (!r.ok()) {
        EXPECT_FALSE(r.error().message.empty());
      }
    }
  }
}
