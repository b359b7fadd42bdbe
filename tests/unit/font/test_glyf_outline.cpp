// 'glyf' decoding, composite limits, outline loading and the page mapping.
#include <gtest/gtest.h>

#include "font/faces/glyph_outline.h"
#include "glyf_builder.h"

using namespace miraloten;
using namespace miraloten::font;
using namespace font_test;

namespace {

// A font and its directory, which holds slices of the font's bytes.
struct Face {
  Buf font;
  SfntDirectory dir;
  explicit Face(Buf f) : font(std::move(f)), dir(*parse_sfnt_table_directory(font, 0)) {}
  operator const SfntDirectory&() const { return dir; }
};
Face glyf_face(Buf font) { return Face(std::move(font)); }

std::vector<OutlineSegmentKind> kinds(const std::vector<OutlineSegment>& s) {
  std::vector<OutlineSegmentKind> out;
  for (const auto& x : s) out.push_back(x.kind);
  return out;
}

using K = OutlineSegmentKind;
const Buf kSquare = simple_glyph({{{0, 0}, {100, 0}, {100, 100}, {0, 100}}});

}  // namespace

TEST(GlyfOutline, ContoursToSegments) {
  auto d = glyf_face(glyf_font({Buf{}, kSquare, simple_glyph({{{0, 0, false}, {100, 100, false}}})}));
  std::vector<OutlineSegment> segs;
  EXPECT_FALSE(load_glyph_outline(d, 0, segs).present);  // an empty glyph
  GlyphBox box = load_glyph_outline(d, 1, segs);
  ASSERT_TRUE(box.present);
  EXPECT_EQ(kinds(segs), (std::vector<K>{K::Move, K::Line, K::Line, K::Line, K::Line, K::Close}));
  EXPECT_EQ(box.x_max, 100);
  // Two off-curve points A, B: Move(mid), Quad(B, mid), Quad(A, mid), Close.
  segs.clear();
  ASSERT_TRUE(load_glyph_outline(d, 2, segs).present);
  EXPECT_EQ(kinds(segs), (std::vector<K>{K::Move, K::Quad, K::Quad, K::Close}));
  EXPECT_EQ(segs[0].v[0], 50.0f);
  EXPECT_EQ(segs[1].v[0], 100.0f);
  EXPECT_EQ(segs[2].v[0], 0.0f);
}

TEST(GlyfOutline, Composites) {
  // Offsets (100, 0) and (0, 200) rounded to the grid, in component order.
  auto d = glyf_face(glyf_font({Buf{}, kSquare, composite_glyph({{1, 100, 0, 0x0004}, {1, 0, 200, 0x0004}}),
                              composite_glyph({{3, 0, 0}}), composite_glyph({{5, 0, 0}}), composite_glyph({{4, 0, 0}})}));
  auto contours = decode_glyf_outline(d, 2);
  ASSERT_TRUE(contours);
  ASSERT_EQ(contours->ends, (std::vector<uint32_t>{4, 8}));
  EXPECT_EQ(contours->points[0].x, 100.0f);
  EXPECT_EQ(contours->points[4].y, 200.0f);
  EXPECT_FALSE(decode_glyf_outline(d, 3));  // contains itself
  EXPECT_FALSE(decode_glyf_outline(d, 4));  // 4 -> 5 -> 4

  // A component without 'glyf' bytes (glyph 0 here) adds nothing; the others stay, in place.
  auto e = glyf_face(glyf_font({Buf{}, kSquare, composite_glyph({{0, 0, 0}, {1, 50, 0}, {0, 9, 9}})}));
  auto with_empty = decode_glyf_outline(e, 2);
  ASSERT_TRUE(with_empty);
  EXPECT_EQ(with_empty->ends, (std::vector<uint32_t>{4}));
  EXPECT_EQ(with_empty->points[1].x, 150.0f);
  EXPECT_FALSE(decode_glyf_outline(e, 0));  // alone, an empty glyph still has no outline
}

TEST(GlyfOutline, NestingAndExpansionLimits) {
  // Glyph k + 1 holds glyph k once: 31 levels below the top decode, 32 do not.
  std::vector<Buf> chain{Buf{}, kSquare};
  for (int k = 1; k <= 33; ++k) chain.push_back(composite_glyph({{uint16_t(k), 0, 0}}));
  auto d = glyf_face(glyf_font(chain));
  EXPECT_TRUE(decode_glyf_outline(d, 32));
  EXPECT_FALSE(decode_glyf_outline(d, 33));

  // Glyph k + 1 holds glyph k four times: 4^9 squares pass 65535 points,
  // and components of an empty-contour glyph pass the component limit.
  std::vector<Buf> fan{Buf{}, kSquare};
  for (int k = 1; k <= 9; ++k) fan.push_back(composite_glyph(std::vector<Component>(4, {uint16_t(k), 0, 0})));
  auto df = glyf_face(glyf_font(fan));
  EXPECT_TRUE(decode_glyf_outline(df, 7));  // 4^6 squares
  EXPECT_FALSE(decode_glyf_outline(df, 9));
  std::vector<Buf> empty_fan{Buf{}, simple_glyph({})};  // numberOfContours 0
  for (int k = 1; k <= 9; ++k) empty_fan.push_back(composite_glyph(std::vector<Component>(8, {uint16_t(k), 0, 0})));
  auto de = glyf_face(glyf_font(empty_fan));
  EXPECT_TRUE(decode_glyf_outline(de, 5));
  EXPECT_FALSE(decode_glyf_outline(de, 9));  // 8^8 components
}

TEST(GlyfOutline, MalformedGlyphs) {
  Buf font = glyf_font({Buf{}, kSquare});
  // x deltas that sum past 32767.
  auto bad = glyf_face(glyf_font({Buf{}, simple_glyph({{{0, 0}, {30000, 0}, {60000, 0}}})}));
  EXPECT_FALSE(decode_glyf_outline(bad, 1));
  // indexToLocFormat 2: no glyph has an outline.
  auto d = glyf_face(font);
  size_t head_at = size_t(find_sfnt_table(d, sfnt_tag("head"))->data() - d.font.data());
  set16(d.font, head_at + 50, 2);
  EXPECT_FALSE(decode_glyf_outline(d, 1));
  // Bounds beyond 16 bits: segments written, no box.
  auto wide = glyf_face(glyf_font({Buf{}, simple_glyph({{{-16000, 0}, {16000, 0}}}),
                                composite_glyph({{1, 20000, 0}})}));
  std::vector<OutlineSegment> segs;
  EXPECT_TRUE(load_glyph_outline(wide, 1, segs).present);
  segs.clear();
  EXPECT_FALSE(load_glyph_outline(wide, 2, segs).present);
  EXPECT_FALSE(segs.empty());
}

TEST(GlyfOutline, PointToPage) {
  auto map = glyph_point_to_pt(Pt::from_points(700), 0.012f, 0, Pt::from_points(100));
  auto [x, y] = map(500, 700);
  EXPECT_EQ(x.to_milli(), 106000);
  EXPECT_EQ(y.to_milli(), 691600);
  auto slanted = glyph_point_to_pt(Pt::from_points(0), 1, 0.5f, Pt::from_points(0));
  EXPECT_EQ(slanted(0, 10).first.to_milli(), 5000);  // leans right by k per point of height
}
