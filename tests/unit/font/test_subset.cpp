// Character map and TrueType subsetting, the font program cache, the subset
// tag, and two threads measuring and embedding at once.
#include <gtest/gtest.h>

#include <thread>

#include "font/faces/registry.h"
#include "font/subset/truetype_subset.h"
#include "glyf_builder.h"

using namespace miraloten;
using namespace miraloten::font;
using namespace font_test;

namespace {

// Checks character map subsetting, whole-font subsetting, and the program cache and registry built
// around them, using small fonts made in memory. The subsetting tests read the output back at
// fixed byte offsets, so they pin the binary layout as well as the mapping. The cache tests count
// entries to see what is dropped and what is remembered. The last test gives one registry to two
// threads making the same calls and compares what each recorded.
GlyphIdSet ids(std::initializer_list<uint16_t> list) {
  GlyphIdSet s;
  for (uint16_t g : list) s.insert(g);
  return s;
}

// Format 4 mapping A..Z through its glyph index array to glyphs 10..35.
Buf az_format4() {
  Buf b;
  put16(b, 4);
  put16(b, 84);
  put16(b, 0);
  put16(b, 4);
  put16(b, 4);
  put16(b, 1);
  put16(b, 0);
  put16(b, 'Z');
  put16(b, 0xFFFF);
  put16(b, 0);
  put16(b, 'A');
  put16(b, 0xFFFF);
  put16(b, 0);
  put16(b, 1);
  // The offset counts from its own position: this field sits at byte 28, and 28 + 4 = 32 is where
  // the array begins.
  put16(b, 4);  // idRangeOffset[0]: the glyph index array follows the offsets
  put16(b, 0);
  for (int c = 0; c < 26; ++c) put16(b, 10 + c);
  return b;
}

Bytes table_of(const Buf& font, const char* tag) {
  return *find_sfnt_table(*parse_sfnt_table_directory(font, 0), sfnt_tag(tag));
}

}  // namespace

TEST(CmapSubset, Format4KeepsTheKeptCodes) {
  Buf sub = az_format4();
  ASSERT_EQ(sub.size(), 84u);
  Buf cmap = cmap_table({{3, 1, sub}});
  Buf out = subset_cmap(cmap, ids({10, 12}));
  Bytes s = Bytes(out).subspan(12);
  // A and C are not adjacent, so each needs a segment, plus the closing 0xFFFF one: 16 + 3 * 8 =
  // 40 bytes, with no glyph index array.
  ASSERT_EQ(be16(s, 2), 40);
  EXPECT_EQ(be16(s, 6), 6);  // three segments
  EXPECT_EQ(lookup_cmap(s, 'A'), 10);
  EXPECT_EQ(lookup_cmap(s, 'C'), 12);
  EXPECT_FALSE(lookup_cmap(s, 'B'));
  // These values start at byte 16 + 18 = 34; zero means the glyph comes from idDelta alone.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(be16(s, 16 + 6 * 3 + 2 * i), 0);  // idRangeOffset
}

TEST(CmapSubset, SharingCopiesAndRefusals) {
  // Two records sharing one subtable share the copy.
  Buf shared = cmap_table({{0, 3, az_format4()}});
  // The extra record moves the subtable from byte 12 to 20, so the record count and the first
  // record's offset must follow.
  shared.insert(shared.begin() + 12, {0, 3, 0, 1, 0, 0, 0, 20});
  set16(shared, 2, 2);
  set32(shared, 8, 20);
  Buf out = subset_cmap(shared, ids({10}));
  EXPECT_LT(out.size(), shared.size());
  EXPECT_EQ(be32(out, 8), be32(out, 16));
  // Format 6: copied as it is, so nothing gets shorter: the input stays.
  Buf f6 = cmap_table({{3, 1, cmap_format6('A', {1, 2, 3})}});
  EXPECT_EQ(subset_cmap(f6, ids({1})), f6);
  // A subtable offset past the end, or format 3: unchanged.
  Buf far = cmap_table({{3, 1, az_format4()}});
  set32(far, 8, 5000);
  EXPECT_EQ(subset_cmap(far, ids({10})), far);
  Buf f3 = cmap_table({{3, 1, Buf{0, 3, 0, 8, 0, 0, 0, 0}}});
  EXPECT_EQ(subset_cmap(f3, ids({1})), f3);
  // Format 12 whose every second glyph is kept needs more groups: kept as it is.
  Buf f12 = cmap_table({{3, 10, cmap_groups(12, {{0x10000, 0x10007, 1}})}, {3, 1, az_format4()}});
  // The group gives glyphs 1..8, and keeping 1, 3 and 5 would take three groups instead of one.
  // Glyph 10 is 'A' in the format 4 subtable, which can still shrink.
  Buf out12 = subset_cmap(f12, ids({1, 3, 5, 10}));
  Bytes sub12 = Bytes(out12).subspan(be32(out12, 8));
  EXPECT_EQ(be32(sub12, 12), 1u);
}

TEST(TrueTypeSubset, KeepsIdsAndMetrics) {
  std::vector<Buf> glyphs{simple_glyph({{{0, 0}, {5, 0}, {5, 5}}})};
  for (int g = 1; g < 30; ++g) glyphs.push_back(simple_glyph({{{0, 0}, {g, 0}, {g, 9}}}));
  glyphs[20] = composite_glyph({{21, 0, 0}, {20, 0, 0}});  // lists itself
  glyphs[21] = composite_glyph({{20, 5, 5}});              // and a cycle back
  Buf font = glyf_font(glyphs, true, 10, {{"kern", Buf(8, 0)}, {"GPOS", Buf(10, 0)}});
  // Glyph 20 pulls in 21, which points back at 20, so following components must stop at glyphs
  // already seen. Glyph 0 is kept without being asked for.
  auto sub = subset_truetype(font, {25, 20});
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->glyph_count, 4u);  // 0, 20, 21, 25
  EXPECT_LT(sub->font.size(), font.size());
  // A font with a correct checkSumAdjustment sums to this constant, so a table changed after the
  // adjustment was computed would show here.
  EXPECT_EQ(sfnt_checksum(sub->font), 0xB1B0AFBAu);
  auto dir = *parse_sfnt_table_directory(sub->font, 0);
  for (size_t i = 1; i < dir.size(); ++i) EXPECT_LT(dir[i - 1].tag, dir[i].tag);
  EXPECT_FALSE(find_sfnt_table(dir, sfnt_tag("kern")));
  EXPECT_FALSE(find_sfnt_table(dir, sfnt_tag("GPOS")));
  Bytes post = table_of(sub->font, "post");
  ASSERT_EQ(post.size(), 32u);
  EXPECT_EQ(be32(post, 0), 0x00030000u);
  EXPECT_EQ(be32(post, 4), 0xFFF40000u);  // italicAngle kept
  // numberOfHMetrics 10, glyph 25 kept: metric 9 keeps its advance, its lsb goes.
  Bytes hmtx = table_of(sub->font, "hmtx");
  // A full metric is four bytes, advance then lsb. Glyph 25 lies past the ten full metrics and
  // shares the last advance; nothing kept needs metric 3, so it becomes zero.
  EXPECT_EQ(be16(hmtx, 4 * 9), 590);
  EXPECT_EQ(be16(hmtx, 4 * 9 + 2), 0);
  EXPECT_EQ(be16(hmtx, 4 * 3), 0);
  // Short loca: offsets stay even; dropped glyphs are empty.
  Bytes loca = table_of(sub->font, "loca");
  EXPECT_EQ(be16(loca, 2 * 3), be16(loca, 2 * 4));
  // Glyphs are not renumbered, so the count stays 30 although only four are kept.
  EXPECT_EQ(be16(table_of(sub->font, "maxp"), 4), 30);

  EXPECT_FALSE(subset_truetype(font, {30}));  // beyond the glyph count
  auto only0 = subset_truetype(font, {});
  ASSERT_TRUE(only0);
  EXPECT_EQ(only0->glyph_count, 1u);
  Buf otto = font;
  set32(otto, 0, sfnt_tag("OTTO"));
  EXPECT_FALSE(subset_truetype(otto, {1}));
}

TEST(FontPrograms, CacheLimitsAndTag) {
  FontProgramCache cache;
  auto key = [](uint16_t g) { return FontProgramKey{{g}, {}}; };
  // Keys 0..128 are one more than the 128 entries that fit, so the oldest, key 0, must go.
  for (uint16_t g = 0; g < 129; ++g) cache.insert(key(g), UnavailableFontProgram{});
  EXPECT_EQ(cache.size(), 128u);
  EXPECT_FALSE(cache.get(key(0)));
  auto big = std::make_shared<SubsetFontProgram>();
  big->program.resize(FontProgramCache::kMaxCost + 1);
  // At one byte over the cost limit, the program is not kept, and the 128 earlier entries are gone
  // as well.
  cache.insert(key(500), std::shared_ptr<const SubsetFontProgram>(big));
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.cost(), 0u);

  Buf font = glyf_font({Buf{}, Buf{}});
  std::string tag = compute_subset_tag(font, {1, 2});
  EXPECT_EQ(tag.size(), 6u);
  for (char c : tag) EXPECT_TRUE(c >= 'A' && c <= 'Z');
  Buf other_tables = font;
  other_tables.back() ^= 1;  // beyond the directory: the tag does not change
  EXPECT_EQ(compute_subset_tag(other_tables, {1, 2}), tag);
  // The font has only glyphs 0 and 1, yet 2 and 3 give different tags: the requested ids count,
  // not the glyphs present.
  EXPECT_NE(compute_subset_tag(font, {1, 3}), tag);
}

TEST(FontPrograms, RegistryRecordsAreSharedAndUnavailableIsRemembered) {
  std::vector<Buf> glyphs{simple_glyph({{{0, 0}, {5, 0}, {5, 5}}})};
  for (int g = 1; g < 40; ++g) glyphs.push_back(simple_glyph({{{0, 0}, {g, 0}, {g, 9}, {0, 9}}}));
  FontRegistry r;
  ASSERT_TRUE(load_font_collection(r, glyf_font(glyphs), "t", FontSourceKind::Bundle).ok());
  auto a = r.embed_font_subset("t", {1, 2});
  ASSERT_TRUE(a);
  EXPECT_EQ(r.embed_font_subset("t", {1, 2}), a);
  EXPECT_FALSE(r.embed_font_program("t", {1, 2}));
  EXPECT_FALSE(r.embed_font_subset("t", {200}));
  // Read after the first failed request, so it includes whatever that failure left behind; the
  // repeat must add nothing.
  size_t entries = r.font_program_cache_size();
  EXPECT_FALSE(r.embed_font_subset("t", {200}));
  EXPECT_EQ(r.font_program_cache_size(), entries);
  EXPECT_FALSE(r.embed_font_subset("nobody", {1}));
}

TEST(FontPrograms, TwoThreadsMeasuringAndEmbeddingAgree) {
  std::vector<Buf> glyphs{simple_glyph({{{0, 0}, {5, 0}, {5, 5}}})};
  for (int g = 1; g < 27; ++g) glyphs.push_back(simple_glyph({{{0, 0}, {g, 0}, {g, 9}, {0, 9}}}));
  FontRegistry r;
  ASSERT_TRUE(load_font_collection(r, glyf_font(glyphs), "t", FontSourceKind::Bundle).ok());
  struct Seen {
    std::vector<int64_t> widths;
    std::vector<std::vector<uint8_t>> programs;
  };
  auto work = [&r](Seen& seen) {
    for (int i = 0; i < 200; ++i) {
      std::string text(size_t(1 + i % 7), char('A' + i % 26));
      seen.widths.push_back(r.text_width("t", Pt::from_points(10 + i % 5), text).to_milli());
      // Ids stay within 1..20, inside the 27 glyphs. The pairs repeat every 60 rounds, so the 200
      // rounds mix new requests with repeated ones.
      auto p = r.embed_font_subset("t", {uint16_t(1 + i % 20), uint16_t(2 + i % 3)});
      seen.programs.push_back(p ? p->program : std::vector<uint8_t>{});
    }
  };
  Seen a, b;
  std::thread ta(work, std::ref(a)), tb(work, std::ref(b));
  ta.join();
  tb.join();
  EXPECT_EQ(a.widths, b.widths);
  EXPECT_EQ(a.programs, b.programs);
}
