// The CFF readers and the Type 2 charstring interpreter on hand-made data.
#include <gtest/gtest.h>

#include <cmath>

#include "cff_builder.h"
#include "font/cff/charstring.h"

using namespace miraloten::font;
using namespace font_test;

namespace {

enum : int {
  kHstem = 1, kVmoveto = 4, kRlineto = 5, kHlineto = 6, kRrcurveto = 8, kCallsubr = 10, kReturn = 11, kEndchar = 14,
  kVsindex = 15, kBlend = 16, kHintmask = 19, kRmoveto = 21, kCallgsubr = 29, kHvcurveto = 31,
  kFlex1 = 0x0C25
};

struct GlyphRun {
  bool ok;
  GlyphOutline outline;
};

GlyphRun run(const TestCff& t, uint16_t glyph = 0) {
  GlyphRun r;
  r.ok = run_cff_glyph(t.font, glyph, r.outline);
  return r;
}

Buf square(int x = 0) {
  return Cs{}.n({x, 0}).op(kRmoveto).n({100, 0, 0, 100, -100, 0}).op(kRlineto).op(kEndchar).bytes;
}

}  // namespace

TEST(CffReaders, IndexAndDict) {
  Buf empty = cff_index({});
  auto idx = parse_cff_index(empty, 0, 2);
  ASSERT_TRUE(idx);
  EXPECT_EQ(idx->end, 2u);
  Buf empty4 = cff_index({}, 4);
  EXPECT_EQ(parse_cff_index(empty4, 0, 4)->end, 4u);

  Buf two = cff_index({{1, 2}, {3}});
  ASSERT_TRUE(parse_cff_index(two, 0, 2));
  for (auto [at, value] : std::vector<std::pair<size_t, uint32_t>>{{3, 2}, {7, 0}, {11, 1}}) {
    Buf bad = two;
    set32(bad, at, value);  // first offset 2; a zero offset; offsets that decrease
    EXPECT_FALSE(parse_cff_index(bad, 0, 2)) << at;
  }

  // -2.5E-3 as packed decimal, 1.5 as 16.16, then an operator.
  auto d = parse_cff_dict(Buf{30, 0xE2, 0xA5, 0xC3, 0xFF, 255, 0x00, 0x01, 0x80, 0x00, 12, 7});
  ASSERT_TRUE(d);
  ASSERT_EQ(d->size(), 1u);
  EXPECT_EQ((*d)[0].op, cff_op2(7));
  EXPECT_FLOAT_EQ((*d)[0].operands[0], -0.0025f);
  EXPECT_FLOAT_EQ((*d)[0].operands[1], 1.5f);
  EXPECT_FALSE(parse_cff_dict(Buf{30, 0xE2, 0xD5, 0xFF, 17}));  // nibble D
  EXPECT_FALSE(parse_cff_dict(Buf{139, 17, 139}));              // operands after the last operator
  // dict_last_int: 3.5 and -1 count as missing.
  EXPECT_FALSE(dict_last_int(*parse_cff_dict(Buf{30, 0x3A, 0x5F, 17}), 17));
  EXPECT_FALSE(dict_last_int(*parse_cff_dict(Buf{138, 17}), 17));
  EXPECT_EQ(dict_last_int(*parse_cff_dict(Buf{139, 17, 140, 17}), 17), 1u);
  // Integer operands are exact: offsets of a table above 16 MiB, odd or not, are not rounded.
  for (uint32_t v : {16777217u, 16777219u, 2147483647u}) {
    auto dict = parse_cff_dict(Buf{29, uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), 17,
                                   29, uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), 139, 18});
    ASSERT_TRUE(dict);
    EXPECT_EQ(dict_last_int(*dict, 17), v);
    EXPECT_EQ(dict_private_range(*dict), (std::pair<uint32_t, uint32_t>{v, 0}));
  }
}

TEST(CffReaders, CharsetsAndFdSelect) {
  Buf t(8, 0);
  auto iso = parse_cff_charset(t, 0, 229);
  ASSERT_TRUE(iso);
  EXPECT_EQ((*iso)[228], 228);
  EXPECT_FALSE(parse_cff_charset(t, 0, 230));
  EXPECT_EQ((*parse_cff_charset(t, 1, 166))[2], 229);
  EXPECT_FALSE(parse_cff_charset(t, 2, 88));
  // Format 1: one range of count left 2 covers glyphs 1..3 of 4; count left 3 overruns.
  Buf f1{0, 0, 0, 1, 0, 50, 2};
  EXPECT_EQ(*parse_cff_charset(f1, 3, 4), (std::vector<uint16_t>{0, 50, 51, 52}));
  f1[6] = 3;
  EXPECT_FALSE(parse_cff_charset(f1, 3, 4));

  // FDSelect format 3: ranges (0 -> fd 0), (2 -> fd 1), sentinel 4.
  Buf fs{3, 0, 2, 0, 0, 0, 0, 2, 1, 0, 4};
  EXPECT_EQ(*parse_fd_select(fs, 0, 4, 2), (std::vector<uint16_t>{0, 0, 1, 1}));
  EXPECT_FALSE(parse_fd_select(fs, 0, 5, 2));  // sentinel differs from the glyph count
  EXPECT_FALSE(parse_fd_select(fs, 0, 4, 1));  // fd index equal to the fd count
  fs[4] = 1;
  EXPECT_FALSE(parse_fd_select(fs, 0, 4, 2));  // first range starts at glyph 1
}

TEST(CffReaders, VariationRegions) {
  EXPECT_EQ(region_axis_scalar(0, 0, 0), 1.0f);
  EXPECT_EQ(region_axis_scalar(0, 16384, 16384), 0.0f);
  ItemVariationStore empty;
  EXPECT_EQ(cff2_region_scalars(empty, 0), std::vector<float>{});
  EXPECT_FALSE(cff2_region_scalars(empty, 1));
}

TEST(Charstring, DrawsAndCloses) {
  TestCff t({square()});
  GlyphRun r = run(t);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.outline.segments.size(), 5u);
  EXPECT_EQ(r.outline.segments[0].kind, OutlineSegmentKind::Move);
  EXPECT_EQ(r.outline.segments[4].kind, OutlineSegmentKind::Close);
  EXPECT_EQ(r.outline.bounds.max_x, 100.0f);
}

TEST(Charstring, WidthRules) {
  // Three operands before rmoveto: the first is the width.
  TestCff a({Cs{}.n({500, 10, 20}).op(kRmoveto).n({5, 0}).op(kRlineto).op(kEndchar).bytes});
  GlyphRun ra = run(a);
  ASSERT_TRUE(ra.ok);
  EXPECT_EQ(ra.outline.segments[0].v[0], 10.0f);
  // Two operands: no width; a later odd hstem still takes one.
  TestCff b({Cs{}.n({10, 20}).op(kRmoveto).n({500, 1, 2}).op(kHstem).op(kEndchar).bytes});
  EXPECT_TRUE(run(b).ok);
  TestCff c({Cs{}.n({10, 20}).op(kRmoveto).n({500, 1, 2}).op(kHstem).n({1}).op(kHstem).op(kEndchar).bytes});
  EXPECT_FALSE(run(c).ok);
}

TEST(Charstring, HintmaskSkipsItsBytes) {
  // Three stem pairs: one mask byte; nine pairs: two.
  Cs three = Cs{}.n({0, 1, 2, 3, 4, 5}).op(kHstem).op(kHintmask);
  three.bytes.push_back(0xFF);
  TestCff a({three.n({0, 0}).op(kRmoveto).op(kEndchar).bytes});
  EXPECT_TRUE(run(a).ok);
  Cs nine = Cs{};
  for (int i = 0; i < 18; ++i) nine.n({i});
  nine.op(kHstem).op(kHintmask);
  nine.bytes.insert(nine.bytes.end(), {0xFF, 0xC0});
  TestCff b({nine.n({0, 0}).op(kRmoveto).op(kEndchar).bytes});
  EXPECT_TRUE(run(b).ok);
  Cs cut = Cs{}.n({0, 1, 2, 3, 4, 5}).op(kHstem).op(kHintmask);
  TestCff c({cut.bytes});
  EXPECT_FALSE(run(c).ok);
}

TEST(Charstring, SubroutineBias) {
  // callsubr -107 reaches subroutine 0 of 100; with 1240 the bias is 1131,
  // with 33900 it is 32768.
  for (auto [count, operand] : std::vector<std::pair<int, int>>{{100, -107}, {1240, -1131}, {33900, -32768}}) {
    std::vector<Buf> subrs(count, Buf{kReturn});
    subrs[0] = Cs{}.n({50, 0}).op(kRlineto).op(kReturn).bytes;
    TestCff t({Cs{}.n({0, 0}).op(kRmoveto).n({operand}).op(kCallsubr).op(kEndchar).bytes}, {}, subrs);
    GlyphRun r = run(t);
    ASSERT_TRUE(r.ok) << count;
    EXPECT_EQ(r.outline.bounds.max_x, 50.0f) << count;
  }
}

TEST(Charstring, NestingAndPlacementLimits) {
  // Global subroutine i calls i + 1; the last draws. 10 levels run, 11 fail.
  auto chain = [](int depth) {
    std::vector<Buf> g(depth);
    for (int i = 0; i + 1 < depth; ++i) g[i] = Cs{}.n({i + 1 - 107}).op(kCallgsubr).op(kReturn).bytes;
    g[depth - 1] = Cs{}.n({5, 5}).op(kRlineto).op(kReturn).bytes;
    return g;
  };
  TestCff ten({Cs{}.n({0, 0}).op(kRmoveto).n({-107}).op(kCallgsubr).op(kEndchar).bytes}, chain(10));
  EXPECT_TRUE(run(ten).ok);
  TestCff eleven({Cs{}.n({0, 0}).op(kRmoveto).n({-107}).op(kCallgsubr).op(kEndchar).bytes}, chain(11));
  EXPECT_FALSE(run(eleven).ok);
  // endchar inside a subroutine whose call is not the last byte; a byte after endchar.
  TestCff sub_end({Cs{}.n({0, 0}).op(kRmoveto).n({-107}).op(kCallgsubr).n({1}).bytes},
                  {Cs{}.op(kEndchar).bytes});
  EXPECT_FALSE(run(sub_end).ok);
  TestCff after({Cs{}.n({0, 0}).op(kRmoveto).op(kEndchar).n({1}).bytes});
  EXPECT_FALSE(run(after).ok);
}

TEST(Charstring, OperandRules) {
  struct Case {
    const char* what;
    Buf bytes;
    bool ok;
  };
  Cs stack49 = Cs{};
  for (int i = 0; i < 49; ++i) stack49.n({0});
  std::vector<Case> cases = {
      {"49 operands", stack49.op(kEndchar).bytes, false},
      {"rlineto without operands", Cs{}.n({0, 0}).op(kRmoveto).op(kRlineto).op(kEndchar).bytes, true},
      {"hlineto without operands", Cs{}.n({0, 0}).op(kRmoveto).op(kHlineto).op(kEndchar).bytes, false},
      {"hvcurveto with 5", Cs{}.n({0, 0}).op(kRmoveto).n({10, 10, 10, 10, 3}).op(kHvcurveto).op(kEndchar).bytes, true},
      {"hvcurveto with 6", Cs{}.n({0, 0}).op(kRmoveto).n({10, 10, 10, 10, 3, 3}).op(kHvcurveto).op(kEndchar).bytes,
       false},
      {"curve before moveto", Cs{}.n({1, 1, 1, 1, 1, 1}).op(kRrcurveto).op(kEndchar).bytes, false},
      {"an arithmetic operator", Cs{}.n({1, 1}).op(0x0C0A).op(kEndchar).bytes, false},
      {"escape at the end", Buf{139, 139, 21, 12}, false},
      {"vsindex in CFF", Cs{}.n({0}).op(kVsindex).op(kEndchar).bytes, false},
  };
  for (const auto& c : cases) {
    TestCff t({c.bytes});
    EXPECT_EQ(run(t).ok, c.ok) << c.what;
  }
  // hvcurveto with 5: the fifth moves the end x of a curve that ends vertically.
  TestCff five({Cs{}.n({0, 0}).op(kRmoveto).n({10, 10, 10, 10, 3}).op(kHvcurveto).op(kEndchar).bytes});
  GlyphRun r = run(five);
  EXPECT_EQ(r.outline.segments[1].v[4], 23.0f);
  EXPECT_EQ(r.outline.segments[1].v[5], 20.0f);
  // flex1 whose dx and dy sums have equal magnitude: the last operand is a dy.
  TestCff flex({Cs{}.n({0, 0}).op(kRmoveto).n({10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 7}).op(kFlex1).op(kEndchar).bytes});
  GlyphRun f = run(flex);
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.outline.segments[2].v[4], 0.0f);
  EXPECT_EQ(f.outline.segments[2].v[5], 57.0f);
}

TEST(Charstring, EndcharComposition) {
  // Glyph 1 is 'A' (SID 34), glyph 2 the base 'B' (SID 35); achar 65 ('A')
  // draws glyph 1 moved by (adx, ady).
  std::vector<Buf> glyphs = {Cs{}.op(kEndchar).bytes, square(), square(7),
                             Cs{}.n({300, 400, 66, 65}).op(kEndchar).bytes};
  TestCff t(glyphs, {}, {}, {0, 34, 35, 500});
  GlyphRun r = run(t, 3);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.outline.segments.size(), 10u);
  EXPECT_EQ(r.outline.segments[0].v[0], 7.0f);    // the base glyph
  EXPECT_EQ(r.outline.segments[5].v[0], 300.0f);  // the accent, shifted
  EXPECT_EQ(r.outline.segments[5].v[1], 400.0f);
  TestCff missing(glyphs, {}, {}, {0, 36, 35, 500});  // no glyph carries SID 34
  EXPECT_FALSE(run(missing, 3).ok);
}

TEST(Charstring, Cff2BlendAndVsindex) {
  Buf cs_bytes = cff_index({Cs{}.n({0, 0}).op(kRmoveto).n({10, 20, 1, 2, 3, 4, 5, 6, 2}).op(kBlend).op(kRlineto).bytes});
  Cff2Font f;
  f.charstrings = *parse_cff_index(cs_bytes, 0, 2);
  f.global_subrs = CffIndex{};
  f.fd_local_subrs.push_back(std::nullopt);
  f.variation_store.region_scalars = {1.0f, 0.5f, 0.0f};
  f.variation_store.region_index_lists = {{0, 1, 2}};
  GlyphOutline o;
  ASSERT_TRUE(run_cff2_glyph(f, 0, o));
  // 10 + 1 + 0.5 x 2 and 20 + 4 + 0.5 x 5; no close at the end of a CFF2 glyph.
  EXPECT_EQ(o.segments.back().kind, OutlineSegmentKind::Line);
  EXPECT_FLOAT_EQ(o.segments.back().v[0], 12.0f);
  EXPECT_FLOAT_EQ(o.segments.back().v[1], 26.5f);
  for (Buf bad : {Cs{}.n({0, 0}).op(kRmoveto).n({1, 2, 3, 4, 5, 6, 7, 2}).op(kBlend).bytes,  // 7 of 8 operands
                  Cs{}.n({1, 0, 1}).op(kBlend).n({0}).op(kVsindex).bytes,                    // vsindex after blend
                  Cs{}.n({0}).op(kVsindex).n({0}).op(kVsindex).bytes,
                  Cs{}.n({1}).op(kHstem).bytes}) {  // odd hstem: no width in CFF2
    Buf index = cff_index({bad});
    f.charstrings = *parse_cff_index(index, 0, 2);
    GlyphOutline junk;
    EXPECT_FALSE(run_cff2_glyph(f, 0, junk));
  }
}

TEST(Charstring, WorkLimits) {
  // Each subroutine calls the next one twice: 2^10 leaf calls of 100 lines
  // each stay within the nesting limit but pass the segment limit; a
  // doubling fan-out of calls that draw nothing passes the operator limit.
  auto fan = [](const Buf& leaf) {
    std::vector<Buf> g(11);
    for (int i = 0; i < 10; ++i) g[i] = Cs{}.n({i + 1 - 107}).op(kCallgsubr).n({i + 1 - 107}).op(kCallgsubr).op(kReturn).bytes;
    g[10] = leaf;
    return g;
  };
  Cs lines;
  for (int i = 0; i < 100; ++i) lines.n({1, 1}).op(kRlineto);
  lines.op(kReturn);
  TestCff segments({Cs{}.n({0, 0}).op(kRmoveto).n({-107}).op(kCallgsubr).op(kEndchar).bytes}, fan(lines.bytes));
  GlyphOutline o;
  EXPECT_FALSE(run_cff_glyph(segments.font, 0, o));
  EXPECT_LE(o.segments.size(), kMaxCharstringSegments + 1);

  Cs idle;
  for (int i = 0; i < 12000; ++i) idle.n({1, 1}).op(kHstem);
  idle.op(kReturn);
  TestCff operators({Cs{}.n({0, 0}).op(kRmoveto).n({-107}).op(kCallgsubr).op(kEndchar).bytes}, fan(idle.bytes));
  NullGlyphSink sink;
  EXPECT_FALSE(run_cff_glyph(operators.font, 0, sink));
}

TEST(Charstring, RasterPathDropsNonFiniteEntries) {
  TestCff t({square()});
  GlyphPathBuilder path;
  path.scale = 2;
  path.offset_x = 1;
  ASSERT_TRUE(run_cff_glyph(t.font, 0, path));
  EXPECT_EQ(path.segments[1].v[0], 201.0f);
  EXPECT_EQ(path.bounds.max_x, 100.0f);
  GlyphPathBuilder huge;
  huge.scale = 1e38f;
  EXPECT_TRUE(run_cff_glyph(t.font, 0, huge));  // the run finishes
  for (const auto& s : huge.segments) EXPECT_TRUE(std::isfinite(s.v[0]));
}
