// Table directory and character map: refusals in their order, every cmap
// format, the Unicode walk and the legacy (symbol) subtable.
#include <gtest/gtest.h>

#include "font/sfnt/sfnt.h"
#include "sfnt_builder.h"

using namespace miraloten::font;
using namespace font_test;

namespace {

// Returns the refusal, or no value when the directory parses, so a single table can list both
// outcomes.
std::optional<SfntError> dir_error(const Buf& b, uint32_t face = 0) {
  auto r = parse_sfnt_table_directory(b, face);
  if (r.ok()) return std::nullopt;
  return r.error();
}


}  // namespace

// Each input departs from an accepted font in one respect, so the error it gets belongs to one
// check. An input that broke two rules would test their order instead.
TEST(SfntDirectory, RefusalsInOrder) {
  Buf good = minimal_font({{"glyf", Buf(8, 1)}});
  Buf woff = good;
  woff[0] = 'w', woff[1] = 'O', woff[2] = 'F', woff[3] = 'F';
  Buf past_end = good;
  // Record 3 is glyf. Its length, at byte 12 of the record, becomes the distance from its offset
  // to the end of the file plus one.
  set32(past_end, 12 + 16 * 3 + 12, uint32_t(good.size() - get32(good, 12 + 16 * 3 + 8) + 1));
  Buf dup = minimal_font({{"glyf", Buf(4)}, {"glyf", Buf(4)}});
  Buf many = good;
  set16(many, 4, 0xFFFF);
  Buf bad_magic = good;
  // Four records end at byte 76, where the data of head begins, and the magic number is 12 bytes
  // into that table. Flipping one bit is enough to be refused.
  bad_magic[12 + 16 * 4 + 12] ^= 1;
  struct Case {
    const char* name;
    Buf bytes;
    uint32_t face;
    std::optional<SfntError> want;
  };
  // A face index other than 0 is out of range for a plain font. The collection cut after 14 bytes
  // declares two faces but lacks their offsets, so it is malformed rather than out of range.
  // Broken records are Malformed, an absent required table is MissingTable, and bad values inside
  // head or maxp are InvalidHeader.
  std::vector<Case> cases = {
      {"plain font", good, 0, std::nullopt},
      {"OTTO version", build_sfnt({{"head", head_table()}, {"hhea", hhea_table()}, {"maxp", maxp_table()}}, 0x4F54544F),
       0, std::nullopt},
      {"plain font, face 1", good, 1, SfntError::FaceIndexOutOfRange},
      {"collection, face 3 of 2", collection({good, good}), 3, SfntError::FaceIndexOutOfRange},
      {"collection shorter than 12 bytes", Buf{'t', 't', 'c', 'f', 0, 1, 0, 0}, 0, SfntError::Malformed},
      {"collection offset entry missing", Buf{'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 2, 0, 0}, 1,
       SfntError::Malformed},
      {"empty", Buf{}, 0, SfntError::UnknownFormat},
      {"WOFF signature", woff, 0, SfntError::UnknownFormat},
      {"table one byte past the end", past_end, 0, SfntError::Malformed},
      {"two glyf records", dup, 0, SfntError::Malformed},
      {"65535 records in a small file", many, 0, SfntError::Malformed},
      {"no hhea", build_sfnt({{"head", head_table()}, {"maxp", maxp_table()}}), 0, SfntError::MissingTable},
      {"unitsPerEm 8", minimal_font({}, 8), 0, SfntError::InvalidHeader},
      {"unitsPerEm 20000", minimal_font({}, 20000), 0, SfntError::InvalidHeader},
      {"numGlyphs 0", minimal_font({}, 1000, 0), 0, SfntError::InvalidHeader},
      {"head magic", bad_magic, 0, SfntError::InvalidHeader},
      {"head of 53 bytes",
       [] {
         Buf head = head_table();
         // The full table has 54 bytes. Dropping the last one leaves the magic number and
         // unitsPerEm intact, so only the length check can refuse it.
         head.pop_back();
         return build_sfnt({{"head", head}, {"hhea", hhea_table()}, {"maxp", maxp_table()}});
       }(),
       0, SfntError::InvalidHeader},
  };
  for (const auto& c : cases) {
    auto got = dir_error(c.bytes, c.face);
    // Presence is compared first, so the values are read only when both exist. Comparing the names
    // makes a failure show readable text.
    EXPECT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got && c.want) {
      EXPECT_STREQ(sfnt_error_name(*got), sfnt_error_name(*c.want)) << c.name;
    }
  }
}

// The second face has 2048 units per em and the first 1000, so a lookup that landed in the wrong
// face would show.
TEST(SfntDirectory, CollectionFaceTablesCountFromFileStart) {
  Buf ttc = collection({minimal_font({}, 1000), minimal_font({{"name", Buf{1, 2, 3}}}, 2048)});
  auto dir = parse_sfnt_table_directory(ttc, 1);
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(dir->size(), 4u);
  EXPECT_EQ(be16(*find_sfnt_table(*dir, sfnt_tag("head")), 18), 2048);
  // The length is the true one of three bytes, without the padding to a multiple of four.
  EXPECT_EQ(find_sfnt_table(*dir, sfnt_tag("name"))->size(), 3u);
  EXPECT_EQ(sfnt_face_count(ttc), 2u);
}

namespace {

// The length of 262 is the 6-byte header plus one glyph byte for each of the 256 codes. Codes
// missing from the map get glyph 0, which means unmapped.
Buf format0(std::map<uint8_t, uint8_t> map) {
  Buf b;
  put16(b, 0);
  put16(b, 262);
  put16(b, 0);
  for (int c = 0; c < 256; ++c) b.push_back(map.count(uint8_t(c)) ? map[uint8_t(c)] : 0);
  return b;
}

// Single bytes 0x00..0xFF map to glyph = byte (subHeader 0); the lead byte
// 0x81 with trail bytes 0x40, 0x41 maps to 5 + array value (subHeader 1).
Buf format2() {
  Buf b;
  put16(b, 2);
  put16(b, 0);  // length patched below
  put16(b, 0);
  // A key is the subheader's index times 8, so 8 selects subheader 1 for the lead byte 0x81, and 0
  // marks a single-byte code.
  for (int hi = 0; hi < 256; ++hi) put16(b, hi == 0x81 ? 8 : 0);
  // The header and 256 keys take 6 + 512 = 518 bytes and the two subheaders 16, so the first glyph
  // array starts at 534 and the second at 1046.
  const uint32_t glyphs0 = 518 + 16, glyphs1 = glyphs0 + 512;
  // The range offset counts from its own field, here at byte 524, so it is 534 - 524 = 10. The
  // second subheader's field is 8 bytes further on, which gives 1046 - 532 = 514.
  put16(b, 0), put16(b, 256), put16(b, 0), put16(b, glyphs0 - 524);
  put16(b, 0x40), put16(b, 2), put16(b, 5), put16(b, glyphs1 - (524 + 8));
  for (int c = 0; c < 256; ++c) put16(b, c);
  // The delta of 5 is added to 20 and gives glyph 25 for 0x8140. An entry of 0 stays unmapped and
  // does not become glyph 5.
  put16(b, 20), put16(b, 0);
  set16(b, 2, uint32_t(b.size()));
  return b;
}


}  // namespace

TEST(Cmap, EveryFormat) {
  struct Case {
    const char* name;
    Buf sub;
    uint32_t code;
    std::optional<uint16_t> want;
  };
  // 0x42 + 3 gives 0x45, while 0xFFFF + 1 wraps to glyph 0 and so counts as unmapped.
  Buf f4 = cmap_format4({{0x41, 0x43, 3}, {0x2000, 0x2000, int16_t(-0x2000 + 9)}, {0xFFFF, 0xFFFF, 1}});
  // Glyphs run on within a group: 0x43 is the third code, so 30 + 2 = 32. The last group starts at
  // a glyph number that does not fit 16 bits and must map nothing instead of being cut to 0xFFFF.
  Buf f12 = cmap_groups(12, {{0x41, 0x5A, 30}, {0x1F600, 0x1F601, 100}, {0x20000, 0x20000, 0xFFFFFFFF}});
  // In format 13 each code of a group shares the group's glyph, so 0x5A gives 30 and not 30 + 25.
  Buf f13 = cmap_groups(13, {{0x41, 0x5A, 30}, {0x20000, 0x2FFFF, 7}});
  // The refusals matter as much as the hits: 0x10041 cut to 16 bits would be 0x41 and find a
  // glyph, so a code too large for the format has to be refused before it is narrowed.
  std::vector<Case> cases = {
      {"0: mapped", format0({{65, 7}}), 65, 7},
      {"0: glyph 0", format0({{65, 7}}), 66, std::nullopt},
      {"0: past the array", format0({{65, 7}}), 256, std::nullopt},
      {"2: single byte", format2(), 0x41, 0x41},
      {"2: two bytes", format2(), 0x8140, 25},
      {"2: zero glyph index", format2(), 0x8141, std::nullopt},
      {"2: trail below firstCode", format2(), 0x813F, std::nullopt},
      {"2: beyond 16 bits", format2(), 0x10041, std::nullopt},
      {"4: delta", f4, 0x42, 0x45},
      {"4: wrapping delta", f4, 0x2000, 9},
      {"4: between segments", f4, 0x44, std::nullopt},
      {"4: U+FFFF to glyph 0", f4, 0xFFFF, std::nullopt},
      {"6: in range", cmap_format6(0x30, {4, 5, 6}), 0x32, 6},
      {"6: past entryCount", cmap_format6(0x30, {4, 5, 6}), 0x33, std::nullopt},
      {"10: in range", cmap_format10(0x10000, {8, 9}), 0x10001, 9},
      {"10: below start", cmap_format10(0x10000, {8, 9}), 0xFFFF, std::nullopt},
      {"12: first group", f12, 0x43, 32},
      {"12: astral group", f12, 0x1F601, 101},
      {"12: between groups", f12, 0x1F5FF, std::nullopt},
      {"12: start glyph overflows", f12, 0x20000, std::nullopt},
      {"13: constant glyph", f13, 0x5A, 30},
      {"13: wide group", f13, 0x2ABCD, 7},
      {"8 maps nothing", Buf{0, 8, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0}, 0, std::nullopt},
      {"one byte", Buf{0}, 0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(lookup_cmap(c.sub, c.code), c.want) << c.name;
  // Truncated copies of every subtable read nothing outside themselves.
  for (const auto& c : cases)
    for (size_t n = 0; n < c.sub.size(); n += 1 + c.sub.size() / 64) (void)lookup_cmap(Bytes(c.sub).first(n), c.code);
}

TEST(Cmap, UnicodeWalkPassesUnmappedCodesOn) {
  // (3,10) format 12 first, not mapping U+0041; (3,1) format 4 maps it.
  Buf font = minimal_font({{"cmap", cmap_table({{3, 10, cmap_groups(12, {{0x1F600, 0x1F600, 4}})},
                                                {3, 1, cmap_format4({{0x41, 0x41, -0x41 + 2}, {0xFFFF, 0xFFFF, 1}})}})}});
  auto dir = parse_sfnt_table_directory(font, 0);
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(cmap_glyph_for_char(*dir, 0x41), 2);
  EXPECT_EQ(cmap_glyph_for_char(*dir, 0x1F600), 4);
  EXPECT_EQ(cmap_glyph_for_char(*dir, 0x42), std::nullopt);
  // The legacy subtable is offered only to fonts without a usable Unicode one; here there are two.
  EXPECT_FALSE(select_cmap_subtable(*dir).has_value());
  EXPECT_TRUE(face_covers_char(font, 0x41));
  // A surrogate is not a character, so no face covers it.
  EXPECT_FALSE(face_covers_char(font, 0xD800));
  EXPECT_EQ(list_cmap_subtables(*dir).size(), 2u);
}

TEST(Cmap, LegacySubtables) {
  // A symbol font: only (3,0) with codes at U+F020..U+F0FF.
  Buf symbol = minimal_font({{"cmap", cmap_table({{1, 0, format0({{0x41, 9}})},
                                                  {3, 0, cmap_format4({{0xF020, 0xF0FF, int16_t(-0xF020 + 3)},
                                                                       {0xFFFF, 0xFFFF, 1}})}})}});
  auto dir = parse_sfnt_table_directory(symbol, 0);
  ASSERT_TRUE(dir.ok());
  // The Macintosh subtable maps 0x41 to glyph 9, but the Unicode walk does not consult it.
  EXPECT_EQ(cmap_glyph_for_char(*dir, 0x41), std::nullopt);
  auto sel = select_cmap_subtable(*dir);
  ASSERT_TRUE(sel);
  // The symbol subtable is preferred although the Macintosh one is listed first.
  EXPECT_TRUE(sel->symbol);
  EXPECT_EQ(sel->subtable.platform_id, 3);
  // The code is looked up at 0xF000 + 0x41: 0xF041 - 0xF020 + 3 = 36, the same as 0x41 - 0x20 + 3.
  EXPECT_EQ(lookup_legacy_cmap(sel->subtable.bytes, 0x41), 0x41 - 0x20 + 3);
  EXPECT_TRUE(face_covers_char(symbol, 0x41));
  // 0xF019 lies below the segment, which starts at 0xF020, so even the shifted code finds nothing.
  EXPECT_FALSE(face_covers_char(symbol, 0x19));

  // (3,10) of format 4 is not a Unicode subtable: the first subtable is the
  // legacy one, without the symbol flag.
  Buf not_unicode = minimal_font({{"cmap", cmap_table({{3, 10, cmap_format4({{0x41, 0x41, 1}, {0xFFFF, 0xFFFF, 1}})},
                                                       {1, 0, format0({{0x41, 9}})}})}});
  dir = parse_sfnt_table_directory(not_unicode, 0);
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(cmap_glyph_for_char(*dir, 0x41), std::nullopt);
  sel = select_cmap_subtable(*dir);
  ASSERT_TRUE(sel);
  EXPECT_FALSE(sel->symbol);
  // Without a symbol subtable the order in the table decides, so (3,10) is taken before (1,0).
  EXPECT_EQ(sel->subtable.encoding_id, 10);

  // Unusable records are skipped: platform 7, format 9, a length past the table.
  Buf long_sub = format0({});
  // The length field at offset 2 now claims 4000 bytes, more than the whole cmap table has.
  set16(long_sub, 2, 4000);
  Buf skipped = minimal_font({{"cmap", cmap_table({{7, 0, format0({{0x41, 9}})},
                                                   {3, 1, Buf{0, 9, 0, 8, 0, 0, 0, 0}},
                                                   {3, 1, long_sub}})}});
  dir = parse_sfnt_table_directory(skipped, 0);
  ASSERT_TRUE(dir.ok());
  // Such records are dropped when the subtables are listed, so the choice below has nothing left
  // to pick from.
  EXPECT_TRUE(list_cmap_subtables(*dir).empty());
  EXPECT_FALSE(select_cmap_subtable(*dir).has_value());
}
