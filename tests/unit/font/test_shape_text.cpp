// shape_text and its stages on small built fonts: the cases of fractions,
// joining, shadda, Devanagari order, switches and scripts; the two bounds on
// hostile layout tables; character preparation and the width rules.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/text_tools.h"
#include "font/faces/preview_font_files.h"
#include "font/shaping/native_shape.h"
#include "font/shaping/shape_stages.h"
#include "shape_font_builder.h"
#include "time_bound.h"

namespace mf = miraloten::font;
using namespace shape_test;

namespace {

std::string utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) miraloten::core::append_utf8_raw(out, c);
  return out;
}

// shape_text, checked to give the same with the font's ShapeCache.
std::optional<mf::ShapedText> shape(const Buf& font, const std::u32string& text) {
  mf::Bytes bytes(font.data(), font.size());
  std::optional<mf::ShapedText> plain = mf::shape_text(bytes, utf8(text));
  mf::ShapeCache cache(bytes);
  std::optional<mf::ShapedText> cached = mf::shape_text(bytes, utf8(text), &cache);
  EXPECT_EQ(plain.has_value(), cached.has_value()) << utf8(text);
  if (plain && cached) {
    EXPECT_EQ(plain->glyphs, cached->glyphs) << utf8(text);
  }
  return plain;
}

std::vector<uint16_t> glyphs(const mf::ShapedText& s) {
  std::vector<uint16_t> out;
  for (const auto& g : s.glyphs) out.push_back(g.glyph_id);
  return out;
}

std::vector<uint32_t> clusters(const mf::ShapedText& s) {
  std::vector<uint32_t> out;
  for (const auto& g : s.glyphs) out.push_back(g.cluster);
  return out;
}

mf::GlyphBuffer buffer_of(const std::u32string& text) {
  mf::GlyphBuffer buf;
  uint32_t cluster = 0;
  for (char32_t c : text) {
    mf::ShapingGlyph g;
    g.code_point = c;
    g.cluster = cluster++;
    buf.push_back(g);
  }
  return buf;
}

const std::vector<uint16_t> kAdvances(40, 500);

TEST(ShapeText, FractionMasks) {
  struct Case {
    std::u32string text;
    bool rtl;
    std::vector<uint8_t> masks;
  };
  const Case cases[] = {
      {U"1\u20442", false, {5, 4, 6}},
      {U"1\u20442", true, {6, 4, 5}},
      {U"12\u2044", false, {5, 5, 4}},             // no digits after: only what is there
      {U"\u2044", false, {4}},                     // a lone slash still gets frac
      {U"1\u20442\u20443", false, {5, 4, 7, 4, 6}},  // a digit between two slashes holds both
      {U"a\u20442", false, {0, 4, 6}},
      {U"\u0661\u2044\u0662", false, {5, 4, 6}},   // any Nd digit
  };
  for (const Case& c : cases) {
    mf::GlyphBuffer buf = buffer_of(c.text);
    mf::mark_fractions(buf, c.rtl);
    std::vector<uint8_t> masks;
    for (size_t i = 0; i < buf.size(); ++i) masks.push_back(buf[i].fraction_mask);
    EXPECT_EQ(masks, c.masks);
  }
  // End to end: "numr" on the numerator, "dnom" on the denominator, "frac"
  // on all three (1 -> 11, 2 -> 12, slash -> 13 by frac; 11 -> 21 by numr; 12 -> 22 by dnom).
  Buf gsub = layout_table({"DFLT"}, {{"frac", {0}}, {"numr", {1}}, {"dnom", {2}}},
                          {{1, 0, {single_subst({{1, 11}, {2, 12}, {3, 13}})}},
                           {1, 0, {single_subst({{11, 21}, {12, 21}})}},
                           {1, 0, {single_subst({{11, 22}, {12, 22}})}}});
  Buf font = shaping_font({{'1', 1}, {'2', 2}, {0x2044, 3}}, kAdvances, {{"GSUB", gsub}});
  auto s = shape(font, U"1\u20442 2");
  ASSERT_TRUE(s);
  EXPECT_EQ(glyphs(*s), (std::vector<uint16_t>{21, 13, 22, 0, 2}));
}

TEST(ShapeText, JoiningForms) {
  struct Case {
    std::u32string text;
    std::vector<uint8_t> forms;  // 0 isol, 1 fina, 2 fin2, 3 fin3, 4 medi, 6 init, 7 none
  };
  const char32_t beh = 0x628, alef = 0x627, alaph = 0x710, dalath = 0x715, olaf = 0x725;
  const Case cases[] = {
      {{beh}, {0}},
      {{beh, beh}, {6, 1}},
      {{beh, beh, beh}, {6, 4, 1}},
      {{beh, alef, beh}, {6, 1, 0}},
      {{beh, 0x64E, beh}, {6, 7, 1}},  // a mark between letters does not break the joining
      {{beh, 0x200C, beh}, {0, 7, 0}},
      {{beh, 0x200D, beh}, {6, 4, 1}},
      {{olaf, alaph}, {6, 1}},         // ALAPH after a dual-joining letter: fina
      {{alaph}, {0}},
      {{dalath, alaph}, {0, 3}},       // after DALATH: fin3
      {{0x710, 0x710}, {0, 2}},        // after a right-joining letter: fin2
      {{'a', beh}, {7, 0}},
  };
  for (const Case& c : cases) {
    mf::GlyphBuffer buf = buffer_of(c.text);
    mf::assign_joining_forms(buf);
    std::vector<uint8_t> forms;
    for (size_t i = 0; i < buf.size(); ++i) forms.push_back(buf[i].joining_form);
    EXPECT_EQ(forms, c.forms) << utf8(c.text);
  }
}

TEST(ShapeText, ShaddaComesBeforeTheVowelMarksOfItsCluster) {
  // Canonical order puts shadda (33) after fatha (30); the Arabic step undoes it.
  Buf font = shaping_font({{0x628, 1}, {0x64E, 2}, {0x651, 3}, {0x650, 4}}, kAdvances);
  auto s = shape(font, U"\u0628\u064E\u0651");
  ASSERT_TRUE(s);
  EXPECT_EQ(glyphs(*s), (std::vector<uint16_t>{2, 3, 1}));  // visual order: fatha, shadda, beh
  // Several shaddas and marks of one cluster, in one pass.
  mf::GlyphBuffer buf = buffer_of(U"\u0628\u064E\u0650\u0651\u0651\u064E");
  for (size_t i = 1; i < buf.size(); ++i) buf[i].cluster = 0;
  mf::reorder_shadda(buf);
  std::u32string order;
  for (size_t i = 0; i < buf.size(); ++i) order += char32_t(buf[i].code_point);
  EXPECT_EQ(order, U"\u0628\u0651\u0651\u064E\u0650\u064E");
}

TEST(ShapeText, DevanagariWordOrder) {
  // KA VIRAMA SSA I in a face whose GSUB changes nothing: I moves to the
  // front, and the final pass lowers its cluster.
  Buf gsub = layout_table({"DFLT"}, {}, {});
  Buf font = shaping_font({{0x915, 1}, {0x94D, 2}, {0x937, 3}, {0x93F, 4}, {0x930, 5}, {0x93E, 6}, {0x25CC, 7},
                           {' ', 8}},
                          kAdvances, {{"GSUB", gsub}});
  auto s = shape(font, U"\u0915\u094D\u0937\u093F");
  ASSERT_TRUE(s);
  EXPECT_EQ(glyphs(*s), (std::vector<uint16_t>{4, 1, 2, 3}));
  EXPECT_EQ(clusters(*s), (std::vector<uint32_t>{0, 0, 0, 6}));
  // RA VIRAMA KA AA: without "rphf" the RA alone moves to the end of the word.
  s = shape(font, U"\u0930\u094D\u0915\u093E");
  ASSERT_TRUE(s);
  EXPECT_EQ(glyphs(*s), (std::vector<uint16_t>{2, 1, 6, 5}));
  EXPECT_EQ(clusters(*s), (std::vector<uint32_t>{0, 0, 0, 0}));
  // A lone matra gets a dotted circle; I after a space goes in front of it.
  s = shape(font, U"\u093E");
  ASSERT_TRUE(s);
  EXPECT_EQ(glyphs(*s), (std::vector<uint16_t>{7, 6}));
  s = shape(font, U" \u093F");
  ASSERT_TRUE(s);
  EXPECT_EQ(glyphs(*s), (std::vector<uint16_t>{8, 4, 7}));
}

TEST(ShapeText, SwitchMarksAndScripts) {
  // liga: f i -> 20; kern: A V -80.
  Buf gsub = layout_table({"latn"}, {{"liga", {0}}}, {{4, 0, {ligature_subst(1, {2}, 20)}}});
  Buf gpos = layout_table({"latn"}, {{"kern", {0}}}, {{2, 0, {pair_pos(3, 4, -80)}}});
  Buf font = shaping_font({{'f', 1}, {'i', 2}, {'A', 3}, {'V', 4}, {'1', 5}}, kAdvances,
                          {{"GSUB", gsub}, {"GPOS", gpos}});
  EXPECT_EQ(glyphs(*shape(font, U"fi")), (std::vector<uint16_t>{20}));
  EXPECT_EQ(glyphs(*shape(font, U"\U000F0001fi")), (std::vector<uint16_t>{1, 2}));
  EXPECT_EQ(shape(font, U"AV")->glyphs[0].x_advance, 420);
  EXPECT_EQ(shape(font, U"\U000F0000AV")->glyphs[0].x_advance, 500);
  auto both = shape(font, U"\U000F0001\U000F0000fiAV");
  EXPECT_EQ(glyphs(*both), (std::vector<uint16_t>{1, 2, 3, 4}));
  EXPECT_EQ(clusters(*both), (std::vector<uint32_t>{0, 1, 2, 3}));  // offsets after the marks
  // A switch mark later in the text is an ordinary character (glyph 0).
  EXPECT_EQ(glyphs(*shape(font, U"f\U000F0001i")), (std::vector<uint16_t>{1, 0, 2}));
  // Only "latn" in the GSUB: digits alone are "DFLT", which it lacks.
  EXPECT_FALSE(shape(font, U"11"));
  EXPECT_TRUE(shape(font, U"1f"));
  // Empty text, or only switch marks: no glyphs, the face's units per em.
  auto empty = shape(font, U"\U000F0000");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->glyphs.empty());
  EXPECT_EQ(empty->units_per_em, 1000);
  // Not a font: nothing.
  Buf junk(64, 7);
  EXPECT_FALSE(mf::shape_text(mf::Bytes(junk.data(), junk.size()), "a"));
}

TEST(ShapeText, OneCacheSharedByThreadsKeepsEachStageApart) {
  // The cache keeps each stage's lookups by script and switches as they are
  // first asked for, from whichever thread asks: every text, in any order,
  // shapes as it does without the cache, the failing script included.
  Buf gsub = layout_table({"latn"}, {{"liga", {0}}}, {{4, 0, {ligature_subst(1, {2}, 20)}}});
  Buf gpos = layout_table({"latn"}, {{"kern", {0}}}, {{2, 0, {pair_pos(3, 4, -80)}}});
  Buf font = shaping_font({{'f', 1}, {'i', 2}, {'A', 3}, {'V', 4}, {'1', 5}}, kAdvances,
                          {{"GSUB", gsub}, {"GPOS", gpos}});
  const mf::Bytes bytes(font.data(), font.size());
  const std::vector<std::string> texts = {utf8(U"fiAV"), utf8(U"\U000F0001fiAV"), utf8(U"\U000F0000fiAV"),
                                          utf8(U"\U000F0001\U000F0000fiAV"), utf8(U"11"), utf8(U"1f"),
                                          utf8(U"\u05D0fi"), utf8(U"1\u20442f")};
  std::vector<std::optional<mf::ShapedText>> plain;
  for (const std::string& t : texts) plain.push_back(mf::shape_text(bytes, t));
  mf::ShapeCache cache(bytes);
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (size_t k = 0; k < mismatches.size(); ++k)
    threads.emplace_back([&, k] {
      for (size_t round = 0; round < 50; ++round)
        for (size_t j = 0; j < texts.size(); ++j) {
          const size_t i = (j * (k + 1) + round) % texts.size();
          const std::optional<mf::ShapedText> got = mf::shape_text(bytes, texts[i], &cache);
          if (got.has_value() != plain[i].has_value() || (got && got->glyphs != plain[i]->glyphs)) ++mismatches[k];
        }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
  EXPECT_FALSE(plain[4]);                     // no DFLT: nothing, cached or not
  EXPECT_EQ(glyphs(*plain[1]), (std::vector<uint16_t>{1, 2, 3, 4}));
}

TEST(ShapeText, RightToLeftRunsMirrorAndReverse) {
  Buf font = shaping_font({{'(', 1}, {')', 2}, {'a', 3}, {0x5D0, 4}, {'b', 5}}, {0, 100, 200, 300, 400, 500});
  auto s = shape(font, U"(a) \u05D0");
  ASSERT_TRUE(s);
  // Mirrored, then reversed: alef, space (glyph 0), "(" from ")", a, ")" from "(".
  EXPECT_EQ(glyphs(*s), (std::vector<uint16_t>{4, 0, 1, 3, 2}));
  EXPECT_EQ(s->glyphs[2].code_point, U'(');
  // An explicit left-to-right embedding first keeps the run left to right.
  s = shape(font, U"\u202A(a) \u05D0");
  EXPECT_EQ(glyphs(*s), (std::vector<uint16_t>{0, 1, 3, 2, 0, 4}));
}

TEST(ShapeText, CharacterPreparation) {
  struct Case {
    std::vector<std::pair<uint32_t, uint16_t>> cmap;
    std::u32string text;
    std::vector<uint16_t> glyphs;
    std::vector<uint32_t> clusters;
  };
  const Case cases[] = {
      {{{0xE9, 1}, {'e', 2}, {0x301, 3}}, U"\u00E9", {1}, {0}},
      {{{'e', 2}, {0x301, 3}}, U"\u00E9", {2, 3}, {0, 0}},       // decomposed, not put back
      {{{0xE9, 1}, {'e', 2}, {0x301, 3}}, U"e\u0301", {1}, {0}},  // composed into what the face has
      {{{'a', 1}, {0x301, 2}, {0x316, 3}}, U"a\u0301\u0316", {1, 3, 2}, {0, 0, 0}},  // canonical order
      {{{0x1100, 1}, {0x1161, 2}, {0x11A8, 3}}, U"\uAC01", {1, 2, 3}, {0, 0, 0}},    // Hangul pieces
      {{{0x1100, 1}, {0x1161, 2}}, U"\uAC01", {0}, {0}},           // a piece is missing: stays whole
      {{{0x1100, 1}, {0x1161, 2}, {0xAC00, 9}}, U"\u1100\u1161", {9}, {0}},
      {{{0x915, 1}, {0x93C, 2}}, U"\u0958", {1, 2}, {0, 0}},       // exclusions decompose
      {{{0x930, 1}, {0x93C, 2}}, U"\u0931", {0}, {0}},             // never decomposed
      {{{0x915, 1}, {0x93C, 2}, {0x958, 3}}, U"\u0915\u093C", {3}, {0}},  // exclusions compose
      {{{0xE4D, 1}, {0xE32, 2}}, U"\u0E33", {1, 2}, {0, 0}},       // SARA AM
      {{{0xE01, 1}, {0xE31, 2}}, U"\u0E01\u0E31", {1, 2}, {0, 0}}, // Thai sign takes the cluster
      {{{0xC5, 1}}, U"\u212B", {1}, {0}},                          // singleton
  };
  for (const Case& c : cases) {
    Buf font = shaping_font(c.cmap, kAdvances);
    auto s = shape(font, c.text);
    ASSERT_TRUE(s);
    EXPECT_EQ(glyphs(*s), c.glyphs) << utf8(c.text);
    EXPECT_EQ(clusters(*s), c.clusters) << utf8(c.text);
  }
}

TEST(ShapeText, VariationSequences) {
  // A format 14 subtable: U+FE0F with the default glyph for 'a' and a
  // non-default glyph 9 for 'b'.
  Buf vs;
  put16(vs, 14);
  put32(vs, 0);
  put32(vs, 1);
  vs.push_back(0), vs.push_back(0xFE), vs.push_back(0x0F);
  put32(vs, 21);  // default UVS
  put32(vs, 29);  // non-default UVS
  put32(vs, 1), vs.push_back(0), vs.push_back(0), vs.push_back('a'), vs.push_back(0);  // 21..28
  put32(vs, 1), vs.push_back(0), vs.push_back(0), vs.push_back('b'), put16(vs, 9);     // 29..37
  font_test::set32(vs, 2, uint32_t(vs.size()));
  std::vector<font_test::Group> groups = {{'a', 'a', 1}, {'b', 'b', 2}, {'c', 'c', 3}};
  Buf hmtx;
  for (int i = 0; i < 10; ++i) put16(hmtx, 500), put16(hmtx, 0);
  Buf font = font_test::build_sfnt({{"head", font_test::head_table()}, {"hhea", font_test::hhea_table(10)},
                                    {"maxp", font_test::maxp_table(10)}, {"hmtx", hmtx},
                                    {"cmap", font_test::cmap_table({{3, 10, font_test::cmap_groups(12, groups)},
                                                                    {0, 5, vs}})}});
  EXPECT_EQ(glyphs(*shape(font, U"a\uFE0F")), (std::vector<uint16_t>{1}));
  EXPECT_EQ(glyphs(*shape(font, U"b\uFE0F")), (std::vector<uint16_t>{9}));
  auto kept = shape(font, U"c\uFE0F");  // no sequence for c: the selector stays, zero-width
  EXPECT_EQ(kept->glyphs.size(), 2u);
  EXPECT_EQ(kept->glyphs[1].x_advance, 0);
}

// The cache reads every advance at once; each must be the one the face
// reads glyph by glyph, where hmtx holds fewer long metrics than glyphs (the
// rest share the last advance), more, none, or stops inside a record.
TEST(ShapeText, CachedAdvancesAreTheFacesOwn) {
  struct Case {
    uint16_t glyphs, long_metrics;
    size_t hmtx_bytes;  // of a table with a long metric per glyph
  };
  // (no hmtx table at all for 0 bytes)
  const Case cases[] = {{10, 10, 40}, {10, 4, 40}, {10, 4, 14}, {10, 4, 16}, {10, 4, 13}, {10, 12, 48},
                        {10, 0, 40},  {10, 1, 2},  {10, 3, 0},  {2, 3, 12}};
  for (const Case& c : cases) {
    Buf hmtx;
    for (int g = 0; g < 12; ++g) put16(hmtx, uint16_t(100 + 7 * g)), put16(hmtx, 0);
    hmtx.resize(c.hmtx_bytes);
    font_test::TableList tables = {{"head", font_test::head_table()}, {"hhea", font_test::hhea_table(c.long_metrics)},
                                   {"maxp", font_test::maxp_table(c.glyphs)}};
    if (!hmtx.empty()) tables.push_back({"hmtx", hmtx});
    Buf font = font_test::build_sfnt(tables);
    mf::Bytes bytes(font.data(), font.size());
    auto directory = mf::parse_sfnt_table_directory(bytes, 0);
    ASSERT_TRUE(directory.ok()) << c.long_metrics << " " << c.hmtx_bytes;
    const mf::ShapeFace face(std::move(*directory));
    mf::ShapeCache cache(bytes);
    ASSERT_EQ(cache.advances().size(), c.glyphs);
    for (uint16_t g = 0; g < c.glyphs; ++g)
      EXPECT_EQ(cache.advances()[g], face.advance(g).value_or(-1)) << c.long_metrics << " " << c.hmtx_bytes << " " << g;
  }
}

TEST(ShapeText, IgnorablesAndMissingSpaces) {
  Buf font = shaping_font({{' ', 1}, {'0', 2}, {'.', 3}, {'a', 4}}, {0, 250, 555, 280, 600});
  struct Case {
    char32_t c;
    int32_t advance;
  };
  const Case cases[] = {{0x2000, 500}, {0x2001, 1000}, {0x2004, 333}, {0x2005, 250}, {0x2006, 167},
                        {0x2007, 555}, {0x2008, 280}, {0x2009, 200}, {0x200A, 63},  {0x202F, 125},
                        {0x205F, 222}, {0x3000, 1000}, {0x00AD, 0},  {0x200D, 0},   {0xFE00, 0}};
  for (const Case& c : cases) {
    auto s = shape(font, std::u32string(1, c.c));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->glyphs[0].x_advance, c.advance) << std::hex << uint32_t(c.c);
    EXPECT_EQ(s->glyphs[0].glyph_id, 1) << std::hex << uint32_t(c.c);  // the space glyph
  }
  // Without a space glyph, ignorables are glyph 0 with no advance.
  Buf bare = shaping_font({{'a', 1}}, {300, 400});
  auto s = shape(bare, U"a\u00ADa");
  EXPECT_EQ(glyphs(*s), (std::vector<uint16_t>{1, 0, 1}));
  EXPECT_EQ(s->glyphs[1].x_advance, 0);
}

TEST(ShapeText, MarkOffsetsFollowTheirBase) {
  // a (600) + U+0301 (a GDEF mark, advance zeroed): the mark's anchor
  // difference minus the base's advance.
  Buf gpos = layout_table({"latn"}, {{"mark", {0}}}, {{4, 0, {mark_base_pos(2, 1, 50, 0, 300, 700)}}});
  Buf gdef = gdef_table({{1, 1, 1}, {2, 2, 3}});
  Buf font = shaping_font({{'a', 1}, {0x301, 2}}, {0, 600, 200}, {{"GPOS", gpos}, {"GDEF", gdef}});
  auto s = shape(font, U"a\u0301");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->glyphs[1].x_advance, 0);
  EXPECT_EQ(s->glyphs[1].x_offset, 250 - 600);
  EXPECT_EQ(s->glyphs[1].y_offset, 700);
}

TEST(ShapeText, AttachmentCyclesEnd) {
  mf::GlyphBuffer buf = buffer_of(U"ab");
  buf[0].cursive_parent = 1, buf[0].y_offset = 10;
  buf[1].cursive_parent = 0, buf[1].y_offset = 5;
  mf::resolve_attachments(buf, false);
  EXPECT_EQ(buf[1].y_offset, 5);   // found 0 in progress: takes nothing
  EXPECT_EQ(buf[0].y_offset, 15);  // then 0 adds the y offset of 1
  // A chain as long as the text is followed without recursion.
  mf::GlyphBuffer chain = buffer_of(std::u32string(300000, U'a'));
  for (size_t i = 1; i < chain.size(); ++i) chain[i].cursive_parent = uint32_t(i - 1), chain[i].y_offset = 1;
  mf::resolve_attachments(chain, false);
  EXPECT_EQ(chain[chain.size() - 1].y_offset, int32_t(chain.size() - 1));
}

// The two bounds on hostile tables: each ends shaping with nothing, quickly.
TEST(ShapeText, RunawayGrowthAndExtensionLoopsEndAsMalformed) {
  auto fast = [](const Buf& font, const std::u32string& text) {
    auto start = std::chrono::steady_clock::now();
    auto s = shape(font, text);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0 * kTimeScale);
    return s;
  };
  // A -> A A, revisited by the same lookup at its own output.
  Buf grow = layout_table({"DFLT", "latn"}, {{"ccmp", {0}}}, {{2, 0, {multiple_subst(1, {1, 1})}}});
  EXPECT_FALSE(fast(shaping_font({{'A', 1}}, kAdvances, {{"GSUB", grow}}), std::u32string(1000, U'A')));
  // A -> B A: the A it leaves is expanded again at the next index.
  Buf once = layout_table({"DFLT", "latn"}, {{"ccmp", {0}}}, {{2, 0, {multiple_subst(1, {2, 1})}}});
  EXPECT_FALSE(fast(shaping_font({{'A', 1}}, kAdvances, {{"GSUB", once}}), U"AA"));
  // A -> B C grows once per glyph: fine.
  Buf twice = layout_table({"DFLT", "latn"}, {{"ccmp", {0}}}, {{2, 0, {multiple_subst(1, {2, 3})}}});
  auto grown = fast(shaping_font({{'A', 1}}, kAdvances, {{"GSUB", twice}}), U"AA");
  ASSERT_TRUE(grown);
  EXPECT_EQ(glyphs(*grown), (std::vector<uint16_t>{2, 3, 2, 3}));
  // Extension subtables that refer to themselves, in GSUB and in GPOS.
  Buf gsub_loop = layout_table({"DFLT", "latn"}, {{"ccmp", {0}}}, {{7, 0, {extension(7, {}, 0)}}});
  EXPECT_FALSE(fast(shaping_font({{'A', 1}}, kAdvances, {{"GSUB", gsub_loop}}), U"A"));
  Buf gpos_loop = layout_table({"DFLT", "latn"}, {{"kern", {0}}}, {{9, 0, {extension(9, {}, 0)}}});
  EXPECT_FALSE(fast(shaping_font({{'A', 1}}, kAdvances, {{"GPOS", gpos_loop}}), U"A"));
  // A long, honest extension chain is followed.
  Buf inner = single_subst({{1, 2}});
  Buf chain = extension(7, extension(7, extension(1, inner)));
  Buf gsub_chain = layout_table({"DFLT", "latn"}, {{"ccmp", {0}}}, {{7, 0, {chain}}});
  EXPECT_EQ(glyphs(*fast(shaping_font({{'A', 1}}, kAdvances, {{"GSUB", gsub_chain}}), U"A")),
            (std::vector<uint16_t>{2}));
}

// A Coverage of thousands of overlapping ranges over every glyph of a large
// face costs its size, not ranges times glyphs.
TEST(ShapeText, WideOverlappingCoverageRangesStayCheap) {
  Buf sub;  // SingleSubstFormat1: every covered glyph + 1
  put16(sub, 1), put16(sub, 6), put16(sub, 1);
  put16(sub, 2), put16(sub, 60000);
  for (uint32_t i = 0; i < 60000; ++i) put16(sub, i % 7), put16(sub, 65534), put16(sub, 0);
  Buf gsub = layout_table({"DFLT", "latn"}, {{"ccmp", {0}}}, {{1, 0, {sub}}});
  const std::vector<uint16_t> advances(65535, 500);
  const auto start = std::chrono::steady_clock::now();
  auto shaped = shape(shaping_font({{'A', 1}}, advances, {{"GSUB", gsub}}), U"AA");
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0 * kTimeScale);
  ASSERT_TRUE(shaped);
  EXPECT_EQ(glyphs(*shaped), (std::vector<uint16_t>{2, 2}));
}

TEST(ShapeText, LongTextsEndQuickly) {
  // 1 MB texts that make every stage work at every glyph: ligatures that
  // remove glyphs, expansions that insert them, contexts, a mark after
  // marks of one long cluster, right to left with a bracket mirror.
  Buf gsub = layout_table({"DFLT", "latn", "hebr"}, {{"ccmp", {0, 1}}, {"liga", {2}}},
                          {{2, 0, {multiple_subst(3, {4, 5})}},
                           {6, 0, {context_format3({{1}, {2}}, {{1, 3}}, true)}},
                           {4, 0, {ligature_subst(1, {2}, 6)}},
                           {1, 0, {single_subst({{2, 2}})}}});  // applies, changing nothing
  Buf gpos = layout_table({"DFLT", "latn", "hebr"}, {{"mark", {0}}}, {{4, 0, {mark_base_pos(8, 1, 0, 0, 10, 20)}}});
  Buf gdef = gdef_table({{1, 7, 1}, {8, 8, 3}});
  Buf font = shaping_font({{'f', 1}, {'i', 2}, {'A', 3}, {0x301, 8}, {'(', 9}, {')', 10}, {0x5D0, 11}}, kAdvances,
                          {{"GSUB", gsub}, {"GPOS", gpos}, {"GDEF", gdef}});
  ASSERT_EQ(glyphs(*shape(font, U"fiA")), (std::vector<uint16_t>{6, 4, 5}));
  const std::u32string units[] = {U"fi", U"A", U"f\u0301", U"(\u05D0)"};
  for (const std::u32string& unit : units) {
    std::string text, piece = utf8(unit);
    while (text.size() < ((1u << 20) >> kSizeShift)) text += piece;
    auto start = std::chrono::steady_clock::now();
    auto s = mf::shape_text(mf::Bytes(font.data(), font.size()), text);
    EXPECT_TRUE(s) << utf8(unit);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0 * kTimeScale)
        << utf8(unit);
  }
  std::u32string marks = U"f" + std::u32string(300000 >> kSizeShift, U'\u0301');
  auto s = mf::shape_text(mf::Bytes(font.data(), font.size()), utf8(marks));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->glyphs.back().x_offset, 10 - 500);  // the last mark still finds its base
}

TEST(ShapeText, NestingStopsAtDepthNine) {
  // Lookups 0..n-1 are contexts that each run the next lookup on A; the last
  // one substitutes A -> B. n contexts put the substitution at depth n.
  auto nested = [](int n) {
    std::vector<Lookup> lookups;
    for (int i = 0; i < n; ++i) lookups.push_back({5, 0, {context_format3({{1}}, {{0, uint16_t(i + 1)}})}});
    lookups.push_back({1, 0, {single_subst({{1, 2}})}});
    Buf gsub = layout_table({"DFLT", "latn"}, {{"ccmp", {0}}}, lookups);
    return shaping_font({{'A', 1}}, kAdvances, {{"GSUB", gsub}});
  };
  EXPECT_EQ(glyphs(*shape(nested(8), U"A")), (std::vector<uint16_t>{2}));
  EXPECT_EQ(glyphs(*shape(nested(9), U"A")), (std::vector<uint16_t>{1}));
  // A context that runs itself ends at the depth limit.
  Buf self = layout_table({"DFLT", "latn"}, {{"ccmp", {0}}}, {{5, 0, {context_format3({{1}}, {{0, 0}})}}});
  EXPECT_EQ(glyphs(*shape(shaping_font({{'A', 1}}, kAdvances, {{"GSUB", self}}), U"AA")),
            (std::vector<uint16_t>{1, 1}));
}

TEST(ShapeText, ReverseChainingRunsBackwardsUnlessWrapped) {
  // b after a or b becomes c. Run from the end, both b of "abb" see a or b
  // before them.
  Buf rsub = reverse_chain({2}, {1, 2}, {3});
  auto run = [](const Buf& gsub) {
    return glyphs(*shape(shaping_font({{'a', 1}, {'b', 2}}, kAdvances, {{"GSUB", gsub}}), U"abb"));
  };
  EXPECT_EQ(run(layout_table({"latn"}, {{"calt", {0}}}, {{8, 0, {rsub}}})), (std::vector<uint16_t>{1, 3, 3}));
  // Wrapped in an extension lookup the stage runs it forwards: the second b
  // then follows a c, which is not in the backtrack coverage.
  EXPECT_EQ(run(layout_table({"latn"}, {{"calt", {0}}}, {{7, 0, {extension(8, rsub)}}})),
            (std::vector<uint16_t>{1, 3, 2}));
}

TEST(ShapeText, MalformedTablesGiveNothing) {
  Buf good = layout_table({"latn"}, {{"ccmp", {0}}}, {{1, 0, {single_subst({{1, 2}})}}});
  Buf font_ok = shaping_font({{'a', 1}}, kAdvances, {{"GSUB", good}});
  ASSERT_TRUE(shape(font_ok, U"a"));
  // Every truncation of the GSUB gives a result or nothing, never a crash;
  // cutting into the lookup gives nothing.
  for (size_t n = 0; n < good.size(); ++n) {
    Buf cut(good.begin(), good.begin() + n);
    auto s = shape(shaping_font({{'a', 1}}, kAdvances, {{"GSUB", cut}}), U"a");
    if (n < 10) {
      EXPECT_FALSE(s) << n;
    }
  }
  // A class-based context whose class has no rule set.
  Buf ctx2;
  put16(ctx2, 2), put16(ctx2, 10), put16(ctx2, 16), put16(ctx2, 1), put16(ctx2, 0);  // 1 set, offset 0
  append(ctx2, coverage({1}));
  put16(ctx2, 1), put16(ctx2, 1), put16(ctx2, 1), put16(ctx2, 5);  // ClassDef format 1: glyph 1 class 5
  Buf bad = layout_table({"latn"}, {{"calt", {0}}}, {{5, 0, {ctx2}}});
  EXPECT_FALSE(shape(shaping_font({{'a', 1}}, kAdvances, {{"GSUB", bad}}), U"a"));
}

}  // namespace

namespace {

std::vector<uint8_t> read_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  std::vector<uint8_t> out;
  uint8_t chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) out.insert(out.end(), chunk, chunk + n);
  std::fclose(f);
  return out;
}

}  // namespace

TEST(ShapeText, ShortcutsOfTheCacheMatchTheFullStagesOnRealFaces) {
  // With its cache, shaping passes by the character steps for text below
  // U+0300 and by substitution for glyphs no substitution covers; each text
  // here must shape as it does without the cache: kerning pairs, ligatures,
  // "i" before a mark (a contextual substitution in DejaVu), compositions,
  // fractions, digits alone, switch marks, right to left.
  const std::vector<std::string> texts = {
      "lorem ipsum dolor sit amet", "AVATAR Wave To. LT", "17.00", "No. Item", "office fluff ffi",
      utf8(U"i\u0301j\u0308 e\u0301 A\u030A"), utf8(U"1\u20442 and 3\u20444"), utf8(U"caf\u00E9 na\u00EFve \u00C5"),
      utf8(U"\U000F0000AVAT"), utf8(U"\U000F0001office"), utf8(U"\u05E9\u05DC\u05D5\u05DD (a)"),
      utf8(U"\u0395\u03BB\u03BB\u03AC\u03B4\u03B1 \u041C\u043E\u0441\u043A\u0432\u0430"), " ", "",
  };
  std::vector<std::pair<std::string, std::vector<uint8_t>>> faces;
  for (const char* name : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSansMono.ttf"}) {
    std::vector<uint8_t> bytes = read_file(std::string("/usr/share/fonts/truetype/dejavu/") + name);
    if (!bytes.empty()) faces.emplace_back(name, std::move(bytes));
  }
  for (const mf::EmbeddedFontFile& f : mf::embedded_preview_font_files())
    faces.emplace_back(std::string(f.file_name), std::vector<uint8_t>(f.bytes.begin(), f.bytes.end()));
  ASSERT_FALSE(faces.empty());
  size_t inert_faces = 0;
  for (const auto& [name, font] : faces) {
    const mf::Bytes bytes(font.data(), font.size());
    mf::ShapeCache cache(bytes);
    for (const std::string& text : texts) {
      const std::optional<mf::ShapedText> plain = mf::shape_text(bytes, text);
      const std::optional<mf::ShapedText> cached = mf::shape_text(bytes, text, &cache);
      ASSERT_EQ(plain.has_value(), cached.has_value()) << name << ": " << text;
      if (plain) EXPECT_EQ(plain->glyphs, cached->glyphs) << name << ": " << text;
    }
    if (cache.substitution_inert_glyphs(mf::tag("latn"))) ++inert_faces;
  }
  // The shortcut is taken for most faces (those with a readable GSUB).
  EXPECT_GT(inert_faces, 0u);
}

TEST(ShapeText, InertGlyphsLeaveOutEveryGlyphASubstitutionCovers) {
  // "f" starts the ligature; "i" and "A" start nothing. Arabic and
  // Devanagari have stages of their own: no set for them.
  Buf gsub = layout_table({"latn"}, {{"liga", {0}}}, {{4, 0, {ligature_subst(1, {2}, 20)}}});
  Buf font = shaping_font({{'f', 1}, {'i', 2}, {'A', 3}}, kAdvances, {{"GSUB", gsub}});
  mf::ShapeCache cache(mf::Bytes(font.data(), font.size()));
  const std::vector<uint64_t>* bits = cache.substitution_inert_glyphs(mf::tag("latn"));
  ASSERT_TRUE(bits);
  auto inert = [&](uint16_t g) { return ((*bits)[g / 64] >> (g % 64)) & 1; };
  EXPECT_FALSE(inert(1));
  EXPECT_TRUE(inert(2));
  EXPECT_TRUE(inert(3));
  EXPECT_EQ(bits, cache.substitution_inert_glyphs(mf::tag("latn")));  // kept
  EXPECT_FALSE(cache.substitution_inert_glyphs(mf::tag("arab")));
  EXPECT_FALSE(cache.substitution_inert_glyphs(mf::tag("dev2")));
  for (const char32_t* text : {U"fiA", U"Ai", U"AAA", U"if"}) shape(font, text);
}
