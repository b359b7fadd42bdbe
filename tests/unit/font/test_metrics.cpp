// Face metrics: widths, glyph ids and kerning of codes 32..255, vertical
// metrics by their rules, descriptor values and their defaults.
#include <gtest/gtest.h>

#include "font/sfnt/metrics.h"
#include "font/sfnt/outline.h"
#include "sfnt_builder.h"

using namespace miraloten::font;
using namespace font_test;

namespace {

// hmtx with the given advances (one long metric each).
Buf hmtx_table(const std::vector<uint16_t>& advances) {
  // Each entry takes four bytes, the advance and then a left side bearing of 0, so glyph g's
  // advance sits at byte 4 * g.
  Buf b;
  for (uint16_t a : advances) put16(b, a), put16(b, 0);
  return b;
}

// A font of `glyphs` glyphs: head (unitsPerEm), hhea (ascender, descender,
// lineGap, numberOfHMetrics), maxp, hmtx and the extra tables.
Buf metrics_font(uint16_t upem, std::vector<uint16_t> advances, int16_t asc, int16_t desc, int16_t gap,
                 TableList extra) {
  // numberOfHMetrics equals the number of advances, and maxp below gets the same count, so no
  // glyph has to borrow the last long metric. A test that changes one of the two must change the
  // other.
  Buf hhea = hhea_table(uint16_t(advances.size()));
  set16(hhea, 4, uint16_t(asc)), set16(hhea, 6, uint16_t(desc)), set16(hhea, 8, uint16_t(gap));
  TableList t{{"head", head_table(upem)}, {"hhea", hhea}, {"maxp", maxp_table(uint16_t(advances.size()))},
              {"hmtx", hmtx_table(advances)}};
  // The extra tables follow the four fixed ones in the order given. Nothing replaces a table
  // already in the list, so a test that needs a different head or hhea builds its font itself.
  for (auto& e : extra) t.push_back(std::move(e));
  return build_sfnt(t);
}

// Parses face 0 and keeps only the metrics. A test that also needs has_cff or a glyph's advance
// calls parse_sfnt_table_directory on its own and keeps the font in a named buffer.
FaceMetrics metrics_of(const Buf& font) {
  auto dir = parse_sfnt_table_directory(font, 0);
  EXPECT_TRUE(dir.ok());
  return parse_face_metrics(*dir).metrics;
}

// Each segment's delta is added to the code modulo 65536, so U+0041 with delta -0x41 + 2 gives
// glyph 2. The closing 0xFFFF segment has delta 1 and wraps to glyph 0, which counts as no
// mapping.
Buf latin_cmap() {
  // U+0020 -> 1, U+0041 -> 2, U+0056 -> 3; no U+00A0.
  return cmap_table({{3, 1, cmap_format4({{0x20, 0x20, -0x20 + 1}, {0x41, 0x41, -0x41 + 2}, {0x56, 0x56, -0x56 + 3},
                                           {0xFFFF, 0xFFFF, 1}})}});
}

}  // namespace

TEST(FaceMetrics, LatinTables) {
  Buf kern;
  // The subtable's length of 20 is its 6-byte header, 8 bytes of pair-search fields and one 6-byte
  // pair. The two single bytes are the coverage: format 0, horizontal.
  put16(kern, 0), put16(kern, 1), put16(kern, 0), put16(kern, 6 + 8 + 6), kern.push_back(0), kern.push_back(1);
  // One pair: left glyph 2, right glyph 3 and the value 0xFF38, which is -200 as a signed 16-bit
  // number.
  put16(kern, 1), put16(kern, 0), put16(kern, 0), put16(kern, 0), put16(kern, 2), put16(kern, 3), put16(kern, 0xFF38);
  FaceMetrics m = metrics_of(metrics_font(2048, {500, 569, 1139, 1366}, 1854, -434, 67,
                                          {{"cmap", latin_cmap()}, {"kern", kern}, {"CFF ", Buf(4)}}));
  EXPECT_EQ(m.units_per_em, 2048);
  EXPECT_EQ(m.glyph_ids[0x41 - 32], 2);
  EXPECT_EQ(m.advances[0x41 - 32], 1139);
  EXPECT_EQ(m.widths_1000[0x41 - 32], 556);  // 556.15
  EXPECT_EQ(m.widths_1000[0x56 - 32], 667);  // 666.99
  EXPECT_EQ(m.space_width, 278);             // 277.83
  // space_advance stays in font units, while space_width above is the same advance scaled to 1000:
  // 569 * 1000 / 2048 = 277.83.
  EXPECT_EQ(m.space_advance, 569);
  // U+00A0 is missing from the cmap, so its slots stay 0. It takes neither the advance of the
  // space nor the 500 of glyph 0.
  for (auto* table : {&m.glyph_ids, &m.advances, &m.widths_1000}) EXPECT_EQ((*table)[0xA0 - 32], 0);
  // The pair is looked up by glyph ids, not by character codes, and the value is in font units:
  // scaled to 1000 it would be about -98.
  EXPECT_EQ(m.latin_kern(2, 3), -200);
  EXPECT_EQ(m.latin_kerning.size(), 1u);
  EXPECT_FALSE(m.symbolic);
  // A four-byte table is enough here, as has_cff is expected from the presence of CFF2 and not
  // from readable outlines.
  Buf cff2 = metrics_font(1000, {1}, 1, 0, 0, {{"CFF2", Buf(4)}});
  auto dir = parse_sfnt_table_directory(cff2, 0);
  EXPECT_TRUE(parse_face_metrics(*dir).has_cff);
  EXPECT_EQ(glyph_advance_units(*dir, 0), 1);
  EXPECT_EQ(glyph_advance_units(*dir, 1), 0);  // beyond numGlyphs
}

TEST(FaceMetrics, SymbolFontThroughItsLegacySubtable) {
  // The delta is cut to 16 bits: -0xF041 + 1 becomes 4032, and 61505 + 4032 = 65537 wraps to glyph
  // 1.
  Buf cmap = cmap_table({{3, 0, cmap_format4({{0xF041, 0xF041, int16_t(-0xF041 + 1)}, {0xFFFF, 0xFFFF, 1}})}});
  FaceMetrics m = metrics_of(metrics_font(1000, {0, 720}, 800, -200, 0, {{"cmap", cmap}}));
  // The metrics ask for code 65, which the font has only at 0xF000 + 65. The glyph is found
  // through the symbol subtable and stored in the slot of the plain code.
  EXPECT_EQ(m.glyph_ids[65 - 32], 1);
  EXPECT_EQ(m.widths_1000[65 - 32], 720);
  EXPECT_TRUE(m.symbolic);
}

TEST(FaceMetrics, VerticalMetricsRules) {
  // Bit 7 of fsSelection, the OS/2 field at offset 62. The cases also set the version at 0, the
  // typo ascender, descender and line gap at 68, 70 and 72, and the win ascent and descent at 74
  // and 76.
  const uint32_t kUseTypo = 0x80;
  struct Case {
    const char* what;
    int16_t hhea_asc, hhea_desc, hhea_gap;
    std::optional<Buf> os2;
    int16_t ascender, descender, line_gap;
  };
  // The flag selects the typo values from version 4 on. Without it hhea wins unless its ascender
  // and descender are both 0; its gap of 7 does not count. Then the typo values apply, and if
  // those are 0 too, the win values with gap 0. The win descent is unsigned and gets negated, so
  // 40000 is held at -32767.
  std::vector<Case> cases = {
      {"typo flag", 1900, -500, 10, os2_table(96, {{0, 4}, {62, kUseTypo}, {68, 1500}, {70, uint16_t(-400)}, {72, 90}}),
       1500, -400, 90},
      {"no typo flag: hhea", 1900, -500, 10, os2_table(96, {{0, 4}, {68, 1500}, {70, uint16_t(-400)}, {72, 90}}), 1900,
       -500, 10},
      {"typo flag below version 4", 1900, -500, 10, os2_table(96, {{0, 3}, {62, kUseTypo}, {68, 1500}}), 1900, -500,
       10},
      {"hhea zero, typo zero: win metrics", 0, 0, 7, os2_table(96, {{0, 4}, {74, 2000}, {76, 600}}), 2000, -600, 0},
      {"hhea zero: typo values", 0, 0, 7, os2_table(96, {{0, 4}, {68, 1500}, {70, uint16_t(-400)}, {72, 90}}), 1500,
       -400, 90},
      {"usWinDescent 40000", 0, 0, 0, os2_table(96, {{0, 4}, {76, 40000}}), 0, -32767, 0},
      {"short OS/2 with the typo flag reads 0", 1900, -500, 10, os2_table(66, {{0, 4}, {62, kUseTypo}}), 0, 0, 0},
      {"no OS/2: hhea even when 0", 0, -300, 20, std::nullopt, 0, -300, 20},
  };
  for (const auto& c : cases) {
    TableList extra;
    // A case without a value builds a font with no OS/2 table at all, which differs from a table
    // filled with zeros: hhea is then kept even with an ascender of 0.
    if (c.os2) extra.push_back({"OS/2", *c.os2});
    FaceMetrics m = metrics_of(metrics_font(2000, {1000}, c.hhea_asc, c.hhea_desc, c.hhea_gap, extra));
    EXPECT_EQ(m.ascender, c.ascender) << c.what;
    EXPECT_EQ(m.descender, c.descender) << c.what;
    // At 2000 units per em the scaled values are half the raw ones, 1500 giving 750. The
    // expectation uses the scaling function itself, so its rounding is pinned separately in the
    // next test.
    EXPECT_EQ(m.ascent, scale_to_1000_signed(c.ascender, 2000)) << c.what;
    EXPECT_EQ(m.descent, scale_to_1000_signed(c.descender, 2000)) << c.what;
    EXPECT_EQ(m.line_gap, scale_to_1000_signed(c.line_gap, 2000)) << c.what;
  }
}

TEST(FaceMetrics, DescriptorValuesAndDefaults) {
  // Without OS/2 and post: weight 400, no strikeout or underline, cap height = ascent.
  FaceMetrics bare = metrics_of(metrics_font(1000, {1}, 700, -200, 0, {}));
  EXPECT_EQ(bare.weight_class, 400);
  EXPECT_FALSE(bare.strikeout);
  EXPECT_FALSE(bare.underline);
  EXPECT_EQ(bare.cap_height, bare.ascent);
  EXPECT_EQ(bare.italic_angle, 0);
  EXPECT_EQ(bare.stem_v, 80);

  Buf post(32, 0);
  // The angle is a 16.16 fixed-point number, here -819200. The expected -13 below shows that a
  // half rounds away from zero.
  set32(post, 4, uint32_t(int32_t(-12.5 * 65536)));  // -12.5 degrees
  set16(post, 8, uint16_t(-150)), set16(post, 10, 100), set32(post, 12, 1);
  Buf head = head_table(2048);
  // The bounding box is scaled like the other values: -2048, -1024 and 4096 at 2048 units per em
  // become -1000, -500 and 2000.
  set16(head, 36, uint16_t(-2048)), set16(head, 38, uint16_t(-1024)), set16(head, 40, 4096);  // yMax at 42 is 0
  Buf os2 = os2_table(96, {{0, 2}, {4, 700}, {26, 102}, {28, 530}, {88, 1409}});
  Buf hhea = hhea_table(1);
  // An ascender of 1900 scales to 928, so the cap height of 688 expected below can only come from
  // OS/2 (1409 * 1000 / 2048 = 687.99) and not from the fallback to the ascent.
  set16(hhea, 4, 1900);
  Buf font = build_sfnt({{"head", head}, {"hhea", hhea}, {"maxp", maxp_table(1)}, {"hmtx", hmtx_table({1})},
                         {"OS/2", os2}, {"post", post}});
  FaceMetrics m = metrics_of(font);
  EXPECT_EQ(m.italic_angle, -13);
  EXPECT_TRUE(m.fixed_pitch);
  // Position first, then thickness, both scaled: -150 gives -73.24 and 100 gives 48.83. The field
  // checked next keeps the thickness in font units.
  EXPECT_EQ(m.underline, (std::pair<int16_t, int16_t>{-73, 49}));
  EXPECT_EQ(m.underline_thickness_units, 100);
  // Position 530 gives 258.79 and size 102 gives 49.80. The pair has the position first, although
  // OS/2 stores the size before it.
  EXPECT_EQ(m.strikeout, (std::pair<int16_t, int16_t>{259, 50}));
  EXPECT_EQ(m.cap_height, 688);
  EXPECT_EQ(m.weight_class, 700);
  EXPECT_EQ(m.bbox, (std::array<int16_t, 4>{-1000, -500, 2000, 0}));

  // Scaling: half away from zero, saturating.
  EXPECT_EQ(scale_to_1000_signed(-1, 2000), -1);  // -0.5
  // 32767 * 1000 / 16 is about two million, far outside int16_t, so the result stops at the
  // largest value instead of wrapping.
  EXPECT_EQ(scale_to_1000_signed(32767, 16), 32767);
  EXPECT_EQ(scale_to_1000_unsigned(-5, 1000), 0);
}

TEST(GlyphOutline, Bounds) {
  GlyphOutline empty;
  EXPECT_FALSE(empty.bounds.has_bounds);
  GlyphOutline o;
  o.move_to(10, -5);
  EXPECT_TRUE(o.bounds.has_bounds);
  EXPECT_EQ(o.bounds.min_x, 10);
  // The first point sets all four bounds. Had they started from 0, max_y would be 0 here and not
  // -5.
  EXPECT_EQ(o.bounds.max_y, -5);
  // A comparison with NaN is false whichever way it is written, so a careless minimum or maximum
  // could keep it for good. The finite end point (20, 0) must still count, and it supplies max_x.
  o.quad_to(std::nanf(""), 40, 20, 0);  // the control point's x is not a number
  o.cubic_to(-3, 1, 2, 2, 5, 90);
  o.close();
  EXPECT_EQ(o.segments.size(), 4u);
  // -3 is the x of a control point of the cubic, so the bounds enclose the control points and may
  // be wider than the curve itself.
  EXPECT_EQ(o.bounds.min_x, -3);
  EXPECT_EQ(o.bounds.max_x, 20);
  EXPECT_EQ(o.bounds.min_y, -5);
  EXPECT_EQ(o.bounds.max_y, 90);
  // Pins the number behind the cubic's kind, so a reordering of the enum shows up here.
  EXPECT_EQ(uint32_t(o.segments[2].kind), 3u);
}
