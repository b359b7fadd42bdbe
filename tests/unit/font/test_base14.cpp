// Standard-14 names, metrics and encodings, the preview fonts, and the PDF
// base encodings.
#include <gtest/gtest.h>

#include "core/pt.h"
#include "font/faces/base14.h"
#include "font/sfnt/metrics.h"
#include "font/sfnt/sfnt.h"

using namespace miraloten::font;

// Looks widths up by Unicode code point, in thousandths of the font size, for Symbol and
// ZapfDingbats as well as the Latin fonts.
TEST(Base14, Widths) {
  struct Case {
    const char* font;
    uint32_t cp;
    uint16_t width;
  };
  std::vector<Case> cases = {{"Helvetica", 'A', 667},    {"Helvetica", 'a', 556},     {"Helvetica", ' ', 278},
                             {"Times-Roman", 'A', 722},  {"Times-Roman", 'a', 444},   {"Times-Roman", ' ', 250},
                             {"Times-Bold", 'W', 1000},  {"Courier-BoldOblique", 'W', 600},
                             {"Symbol", 0x0391, 722},    {"ZapfDingbats", 0x2701, 974},
                             {"Helvetica-Oblique", 0x20AC, 556}};
  for (const auto& c : cases) {
    auto m = base14_font_metrics(c.font);
    ASSERT_TRUE(m) << c.font;
    // width_of_char gives an optional, and an empty one never equals a number, so a missing
    // character fails here too.
    EXPECT_EQ(m->width_of_char(c.cp), c.width) << c.font << " U+" << std::hex << c.cp;
  }
  auto helvetica = base14_font_metrics("Helvetica");
  // Comparing data pointers checks that the oblique face shares Helvetica's width array rather
  // than holding an equal copy, while the bold face has its own.
  EXPECT_EQ(helvetica->widths.data(), base14_font_metrics("Helvetica-Oblique")->widths.data());
  EXPECT_NE(helvetica->widths.data(), base14_font_metrics("Helvetica-Bold")->widths.data());
  // This lookup takes exact names: neither other letter case nor a leading space is forgiven,
  // unlike is_base14_font_name further down.
  EXPECT_FALSE(base14_font_metrics("helvetica"));
  EXPECT_FALSE(base14_font_metrics(" Helvetica"));
  // A character the font lacks gives an empty result, not a width of zero.
  EXPECT_FALSE(helvetica->width_of_char(0x0391));
}

// A text's width is each character's advance at the size, rounded per
// character; ASCII takes a table found once, the rest a search: both must
// agree with the per-character widths, in every font and at sizes whose
// products need more than 64 bits.
TEST(Base14, TextWidthsAgreeWithCharacterWidths) {
  std::string ascii;
  for (int c = 0; c < 128; ++c) ascii.push_back(char(c));
  // After the ASCII part come é, a no-break space, a soft hyphen, a left-to-right mark, Alpha, a
  // dingbat and a malformed byte.
  const std::string mixed = ascii + "\u00e9\u00a0\u00ad\u200e\u0391\u2701\xff";
  // Size 1 shows why rounding is per character: two Helvetica spaces of 278 each round to 0, while
  // their sum of 556 would round to 1.
  const int64_t sizes[] = {12'000, 7'333, -9'500, int64_t(1) << 41, 1};
  for (const std::string_view name : kBase14FontNames) {
    const auto m = base14_font_metrics(name);
    ASSERT_TRUE(m) << name;
    // Characters the font lacks are measured as '?', or as 0 where the font has no '?' either.
    const uint16_t unknown = m->width_of_char('?').value_or(0);
    for (const int64_t size : sizes) {
      __int128 expected = 0;
      auto add = [&](uint32_t cp) {
        const __int128 p = __int128(size) * m->width_of_char(cp).value_or(unknown);
        // Rounds halves away from zero. Integer division truncates toward zero, so a negative
        // product is negated first: -9500 * 667 = -6336500 becomes -(6337000 / 1000) = -6337,
        // where adding 500 directly would give -6336.
        expected += p >= 0 ? (p + 500) / 1000 : -((-p + 500) / 1000);
      };
      for (int c = 0; c < 128; ++c) add(uint32_t(c));
      const int64_t cap = miraloten::Pt::MAX_MILLI;
      // Clamps for the comparison alone; `expected` keeps the raw sum because the mixed text
      // continues from it. A negative size therefore has to measure 0, and an oversized sum the
      // cap.
      const auto clamp = [&](__int128 v) { return v > cap ? cap : v < 0 ? 0 : int64_t(v); };
      EXPECT_EQ(base14_text_width_milli(*m, size, ascii), clamp(expected)) << name << " " << size;
      // The no-break space counts as a space, the soft hyphen as '-', and the malformed byte as
      // U+FFFD. The left-to-right mark adds nothing, so it has no entry.
      for (const uint32_t cp : {0xE9u, uint32_t(' '), uint32_t('-'), 0x391u, 0x2701u, 0xFFFDu}) add(cp);
      EXPECT_EQ(base14_text_width_milli(*m, size, mixed), clamp(expected)) << name << " " << size;
    }
  }
}

TEST(Base14, GlyphSetsAndEncodings) {
  struct Set {
    const char* font;
    size_t glyphs, codes;
  };
  // `codes` can be smaller than `glyphs`: glyphs outside the built-in encoding are still found by
  // name or code point.
  for (const Set& s : {Set{"Courier", 315, 149}, Set{"Times-BoldItalic", 315, 149}, Set{"Symbol", 190, 189},
                       Set{"ZapfDingbats", 202, 202}}) {
    auto m = base14_font_metrics(s.font);
    EXPECT_EQ(m->glyph_count(), s.glyphs) << s.font;
    EXPECT_EQ(m->by_code_point.size(), s.glyphs) << s.font;
    // A zero entry in the encoding counts as a code without a glyph.
    EXPECT_EQ(size_t(std::count_if(m->encoding.begin(), m->encoding.end(), [](uint16_t v) { return v != 0; })),
              s.codes)
        << s.font;
    // Strict order in both lists also rules out duplicate names and duplicate code points.
    for (size_t i = 1; i < m->glyph_count(); ++i) EXPECT_LT(m->names[i - 1].name, m->names[i].name);
    for (size_t i = 1; i < m->by_code_point.size(); ++i)
      EXPECT_LT(m->by_code_point[i - 1].code_point, m->by_code_point[i].code_point);
    for (const auto& e : m->by_code_point) {
      // Each row's character is the glyph's one character, as UTF-8.
      std::string_view ch = m->names[e.glyph_index].character;
      EXPECT_TRUE(!ch.empty() && ch.size() <= 4);
    }
  }
  auto times = base14_font_metrics("Times-Roman");
  // Dereferences the lookup directly, so it may be given assigned codes only; the unassigned 0x80
  // is checked separately.
  auto name_at = [&](uint8_t code) { return times->glyph(*times->glyph_for_code(code)).name; };
  EXPECT_EQ(name_at(39), "quoteright");
  EXPECT_EQ(name_at(96), "quoteleft");
  EXPECT_EQ(name_at(0xE1), "AE");
  EXPECT_FALSE(times->glyph_for_code(0x80));
  EXPECT_EQ(times->glyph(*times->glyph_by_name("Aacute")).character, "\xC3\x81");
  // One extra letter must miss, so a matching prefix is not enough.
  EXPECT_FALSE(times->glyph_by_name("Aacutex"));

  // Characters pinned where the glyph lists disagree with the font: the
  // Symbol font draws Greek letters, not the increment, ohm and micro signs.
  auto symbol = base14_font_metrics("Symbol");
  struct Pin {
    const char* name;
    const char* character;
  };
  for (const Pin& p : {Pin{"Delta", "\xCE\x94"}, Pin{"Omega", "\xCE\xA9"}, Pin{"mu", "\xCE\xBC"}})
    EXPECT_EQ(symbol->glyph(*symbol->glyph_by_name(p.name)).character, p.character) << p.name;
  // The same glyph names in Times stand for the increment sign U+2206 and the micro sign U+00B5.
  EXPECT_EQ(times->glyph(*times->glyph_by_name("Delta")).character, "\xE2\x88\x86");
  EXPECT_EQ(times->glyph(*times->glyph_by_name("mu")).character, "\xC2\xB5");
  auto zapf = base14_font_metrics("ZapfDingbats");
  // ZapfDingbats has its own encoding: 0x21 is a dingbat, not '!'.
  EXPECT_EQ(zapf->glyph(*zapf->glyph_for_code(0x21)).name, "a1");
}

TEST(Base14, NamesAndPreviewFonts) {
  struct Case {
    std::string name;
    bool base14;
    std::optional<std::string> preview;
  };
  // Letter case, outer spaces and quotes are ignored. A subset prefix, exactly six capitals and
  // '+', still finds a preview font but is not a standard-14 name; five or seven letters, or a
  // lowercase one, find nothing. Lookalikes such as Arial are not mapped.
  std::vector<Case> cases = {
      {"'Times-Roman'", true, "MiralotenPreviewSerif-Regular.ttf"},
      {"HELVETICA", true, "MiralotenPreviewSans-Regular.ttf"},
      {"  Courier ", true, "MiralotenPreviewMono-Regular.ttf"},
      {"\"Courier-Oblique\"", true, "MiralotenPreviewMono-Italic.ttf"},
      {"zapfdingbats", true, "MiralotenPreviewDingbats-Regular.ttf"},
      {"Times New Roman", false, std::nullopt},
      {"ABCDEF+Helvetica", false, "MiralotenPreviewSans-Regular.ttf"},
      {"ABCDEF+Times-Bold", false, "MiralotenPreviewSerif-Bold.ttf"},
      {"ABCDE+Times-Bold", false, std::nullopt},
      {"AbCDEF+Times-Bold", false, std::nullopt},
      {"ABCDEFG+Symbol", false, std::nullopt},
      {"Arial", false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_base14_font_name(c.name), c.base14) << c.name;
    auto p = normalize_font_name(c.name);
    EXPECT_EQ(p ? std::optional<std::string>(std::string(p->file_name)) : std::nullopt, c.preview) << c.name;
  }
  // Every preview font is embedded and is a usable font that maps the
  // characters of its standard-14 glyphs.
  for (size_t i = 0; i < kBase14FontNames.size(); ++i) {
    // The index is a position in kBase14FontNames, so the preview fonts must keep that order.
    PreviewFont p = preview_font(i);
    auto dir = parse_sfnt_table_directory(p.bytes, 0);
    ASSERT_TRUE(dir.ok()) << p.file_name;
    auto m = base14_font_metrics(kBase14FontNames[i]);
    // U+F8FF is exempt because it is a private-use code point with no standard character.
    for (const Base14CodePoint& e : m->by_code_point)
      if (e.code_point != 0xF8FF) {
        EXPECT_TRUE(cmap_glyph_for_char(*dir, e.code_point)) << p.file_name;
      }
  }
}

TEST(Base14, PdfBaseEncodings) {
  EXPECT_EQ(parse_pdf_base_encoding_name("WinAnsiEncoding"), PdfBaseEncoding::WinAnsiEncoding);
  EXPECT_EQ(parse_pdf_base_encoding_name("PDFDocEncoding"), PdfBaseEncoding::PDFDocEncoding);
  // Encoding names are case-sensitive, and a CMap name such as Identity-H is not a base encoding.
  EXPECT_FALSE(parse_pdf_base_encoding_name("winansiencoding"));
  EXPECT_FALSE(parse_pdf_base_encoding_name("Identity-H"));
  const auto& t = pdf_base_encoding_tables();
  // Tables are indexed by encoding, then by code; 0 means the code has no character.
  auto at = [&](PdfBaseEncoding e, uint8_t code) { return t[size_t(e)][code]; };
  struct Case {
    PdfBaseEncoding e;
    uint8_t code;
    uint16_t cp;
  };
  using E = PdfBaseEncoding;
  // WinAnsi fills its unused codes from 0x7F up with the bullet U+2022, yet leaves 0x1F at 0; its
  // 0xA0 and 0xAD give the plain space and hyphen. PDFDoc leaves unused codes at 0 but keeps the
  // line feed.
  std::vector<Case> cases = {
      {E::StandardEncoding, 0x27, 0x2019}, {E::StandardEncoding, 0x60, 0x2018}, {E::StandardEncoding, 0xA4, 0x2044},
      {E::StandardEncoding, 0x80, 0},      {E::MacRomanEncoding, 0xCA, 0x0020}, {E::MacRomanEncoding, 0xDB, 0x00A4},
      {E::MacRomanEncoding, 0xAD, 0},      {E::MacRomanEncoding, 0xF0, 0},      {E::MacRomanEncoding, 0xB5, 0x00B5},
      {E::MacExpertEncoding, 0x61, 0xF761}, {E::MacExpertEncoding, 0x56, 0xFB00}, {E::MacExpertEncoding, 0x41, 0},
      {E::WinAnsiEncoding, 0x80, 0x20AC},  {E::WinAnsiEncoding, 0xA0, 0x0020},  {E::WinAnsiEncoding, 0xAD, 0x002D},
      {E::WinAnsiEncoding, 0x7F, 0x2022},  {E::WinAnsiEncoding, 0x81, 0x2022},  {E::WinAnsiEncoding, 0x9D, 0x2022},
      {E::WinAnsiEncoding, 0x1F, 0},       {E::PDFDocEncoding, 0x18, 0x02D8},   {E::PDFDocEncoding, 0xA0, 0x20AC},
      {E::PDFDocEncoding, 0x7F, 0},        {E::PDFDocEncoding, 0xAD, 0},        {E::PDFDocEncoding, 0x9F, 0},
      {E::PDFDocEncoding, 0x0A, 0x000A},   {E::PDFDocEncoding, 0x01, 0},
  };
  // The code is cast because a uint8_t would print as a character.
  for (const auto& c : cases) EXPECT_EQ(at(c.e, c.code), c.cp) << int(c.e) << " code " << int(c.code);
}
