// Glyph walks of the raster text path: a long run of Latin text shaped a
// window at a time places every glyph where shaping the run whole does.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "font/faces/base14.h"
#include "font/faces/text_measure.h"
#include "font/shaping/native_shape.h"
#include "raster/text.h"

namespace mr = miraloten::raster;
namespace mf = miraloten::font;

namespace {

std::vector<uint8_t> dejavu() {
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The placements of shaping the text whole, as the raster path drew them
// before it walked in windows.
std::vector<mr::GlyphPlacement> whole(std::span<const uint8_t> font, std::string_view text, float size) {
  std::vector<mr::GlyphPlacement> out;
  auto shaped = mf::shape_text(font, text);
  if (!shaped) return out;
  const float s = size / float(shaped->units_per_em);
  float px = 0, py = 0;
  for (const mf::ShapedGlyph& g : shaped->glyphs) {
    if (g.glyph_id != 0) out.push_back({3 + px + float(g.x_offset) * s, 7 + py + float(g.y_offset) * s, s, g.glyph_id});
    px += float(g.x_advance) * s;
    py += float(g.y_advance) * s;
  }
  return out;
}

std::vector<mr::GlyphPlacement> walked(std::span<const uint8_t> font, std::string_view text, float size,
                                       const mf::ShapeCache* plans) {
  std::vector<mr::GlyphPlacement> out;
  mr::walk_raster_text(font, text, true, plans, size, 3, 7, [&](const mr::GlyphPlacement& p) {
    out.push_back(p);
    return true;
  });
  return out;
}

void expect_same(const std::vector<mr::GlyphPlacement>& a, const std::vector<mr::GlyphPlacement>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i].glyph, b[i].glyph) << i;
    ASSERT_EQ(a[i].x, b[i].x) << i;  // bit for bit: the same sums in the same order
    ASSERT_EQ(a[i].y, b[i].y) << i;
  }
}

// Texts past the window size: kerning pairs, ligatures, soft hyphens,
// Latin-1 letters and switch marks cut at every window edge; a stretch of
// digits and punctuation longer than a window (no Latin letter in it), and
// one with a character past the windowed range.
std::vector<std::string> long_texts() {
  std::string mixed;
  const char* pieces[] = {"AVAT", "To", "ffi", "fl", "Wa", "y.", "\xC3\xA9", "\xC2\xAD", "LT", "\xC5\x93", "1/2"};
  for (size_t i = 0; mixed.size() < 100000; ++i) mixed += pieces[(i * 7) % std::size(pieces)];
  std::string digits = "Ab" + std::string(40000, '7') + "-" + std::string(30000, '.') + "zZ";
  std::string marked = mf::mark_feature_flags(mixed.substr(0, 70001), false, true);
  std::string greek = mixed.substr(0, 60000) + "\xCE\xB1" + mixed.substr(0, 10000);
  // Every neighbour a kerning pair, every window edge inside a ligature.
  std::string kerned, ligatures;
  while (kerned.size() < 50000) kerned += "AV";
  while (ligatures.size() < 50000) ligatures += "ffi";
  return {kerned, ligatures, mixed, digits, marked, greek};
}

}  // namespace

TEST(RasterTextWalk, LongRunsInWindowsPlaceGlyphsAsTheWholeRun) {
  std::vector<std::vector<uint8_t>> fonts;
  const auto preview = mf::preview_font(0);
  fonts.emplace_back(preview.bytes.begin(), preview.bytes.end());
  // DejaVu Sans where installed: kerning and ligature lookups.
  if (std::vector<uint8_t> dv = dejavu(); !dv.empty()) fonts.push_back(std::move(dv));
  for (const std::vector<uint8_t>& font : fonts) {
    const mf::ShapeCache plans(font);
    for (const std::string& text : long_texts()) {
      SCOPED_TRACE(text.size());
      const auto expected = whole(font, text, 11.5f);
      ASSERT_FALSE(expected.empty());
      expect_same(walked(font, text, 11.5f, &plans), expected);
      expect_same(walked(font, text, 11.5f, nullptr), expected);
    }
  }
}

TEST(RasterTextWalk, AWalkEndsWhenTheVisitorSaysSo) {
  const auto font = mf::preview_font(0);
  const std::string text(200000, 'x');
  size_t seen = 0;
  mr::walk_raster_text(font.bytes, text, true, nullptr, 10, 0, 0, [&](const mr::GlyphPlacement&) { return ++seen < 5; });
  EXPECT_EQ(seen, 5u);
  seen = 0;
  mr::walk_raster_text(font.bytes, text, false, nullptr, 10, 0, 0, [&](const mr::GlyphPlacement&) { return ++seen < 3; });
  EXPECT_EQ(seen, 3u);
}
