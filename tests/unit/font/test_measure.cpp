// Text measurement, the width cache, fallback coverage and the poisoned lock.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/poison_mutex.h"
#include "font/faces/registry.h"
#include "glyf_builder.h"

using namespace miraloten;
using namespace miraloten::font;
using namespace font_test;

namespace {

Pt pt(double points) { return Pt::from_milli(int64_t(points * 1000 + (points < 0 ? -0.5 : 0.5))); }

FontRegistry registry_with(const Buf& font, std::string_view name) {
  FontRegistry r;
  auto result = load_font_collection(r, font, name, FontSourceKind::Bundle);
  EXPECT_TRUE(result.ok());
  return r;
}

// Glyphs for A (1), B (2), C (3): advances 510, 520, 530 in 1000 units.
Buf abc_font() {
  return glyf_font({Buf{}, simple_glyph({{{0, 0}, {10, 0}, {10, 10}}}), simple_glyph({{{0, 0}, {10, 0}, {10, 10}}}),
                    simple_glyph({{{0, 0}, {10, 0}, {10, 10}}})});
}

}  // namespace

TEST(TextWidth, UnregisteredFamilyEstimate) {
  FontRegistry r;
  struct Case {
    double size;
    const char* text;
    int64_t milli;
  } cases[] = {{12, "abcd", 28800}, {1, "ab", 2000}, {0, "ab", 2000}, {12, "", 0}, {12, "\xF3\xB0\x80\x80xy", 14400},
               {12, "\xC3\xA9\xE2\x82\xAC", 14400}};
  for (const auto& c : cases) EXPECT_EQ(r.text_width("Nope", pt(c.size), c.text).to_milli(), c.milli) << c.text;
  EXPECT_EQ(r.width_cache_size(), 0u);
}

TEST(TextWidth, MetricsPathAndEntryPoints) {
  FontRegistry r = registry_with(abc_font(), "abc");
  // 510 + 520 + 530 at 10 pt over 1000 units.
  EXPECT_EQ(r.text_width("abc", pt(10), "ABC").to_milli(), 15600);
  EXPECT_EQ(r.text_width_fast("abc", pt(10), "ABC").to_milli(), 15600);
  EXPECT_EQ(r.text_width_by_index(0, pt(10), "ABC")->to_milli(), 15600);
  EXPECT_FALSE(r.text_width_by_index(1, pt(10), "ABC"));
  EXPECT_FALSE(r.text_width_by_index(0, pt(10), "\xF3\xB0\x80\x81" "A"));
  EXPECT_FALSE(r.text_width_by_index(0, pt(10), "A\xCE\xA9"));
  EXPECT_EQ(r.text_width("abc", pt(10), "").to_milli(), 0);
  EXPECT_EQ(mark_feature_flags("x", false, false), "\xF3\xB0\x80\x80\xF3\xB0\x80\x81x");
  EXPECT_EQ(mark_feature_flags("x", true, true), "x");
  // A kerning-off measurement is a cache entry of its own.
  size_t before = r.width_cache_size();
  r.text_width_with_features("abc", pt(10), "ABC", false, true);
  EXPECT_EQ(r.width_cache_size(), before + 1);
  // Shaping off: a character outside the range takes its glyph's advance,
  // glyph 0's (500) when the face lacks it, and an invisible one none.
  r.set_shaping_enabled(false);
  EXPECT_EQ(r.text_width("abc", pt(10), "A\xCE\xA9").to_milli(), 10100);
  EXPECT_EQ(r.text_width("abc", pt(10), "A\xE2\x80\x8D" "B").to_milli(), 10300);
}

TEST(TextWidth, KerningPairsAreNeighbours) {
  FaceMetrics m;
  m.units_per_em = 1000;
  m.space_advance = 300;
  m.advances['A' - 32] = m.advances['V' - 32] = 600;
  m.glyph_ids['A' - 32] = 1;
  m.glyph_ids['V' - 32] = 2;
  m.latin_kerning[1 | 2u << 16] = -100;
  EXPECT_EQ(measure_advance_table(m, pt(10), "AV").to_milli(), 11000);
  EXPECT_EQ(measure_advance_table(m, pt(10), "A\xCE\xA9V").to_milli(), 15000);  // broken by U+03A9
  m.latin_kerning[1 | 2u << 16] = -2000;
  EXPECT_EQ(measure_advance_table(m, pt(10), "AV").to_milli(), 0);  // sums to zero or less
}

TEST(WidthCacheTest, FirstInFirstOut) {
  WidthCache cache;
  for (int i = 0; i < 20001; ++i) cache.insert(WidthKey{std::to_string(i), 0, 1000}, Pt::from_milli(i));
  EXPECT_EQ(cache.size(), 20000u);
  EXPECT_FALSE(cache.get(WidthKey{"0", 0, 1000}));
  EXPECT_EQ(cache.get(WidthKey{"1", 0, 1000})->to_milli(), 1);
  cache.insert(WidthKey{"1", 0, 1000}, Pt::from_milli(99));  // present: unchanged
  EXPECT_EQ(cache.get(WidthKey{"1", 0, 1000})->to_milli(), 1);
  cache.insert(WidthKey{"0", 0, 1000}, Pt::from_milli(0));  // measured anew, evicts "1"
  EXPECT_TRUE(cache.get(WidthKey{"0", 0, 1000}));
  EXPECT_FALSE(cache.get(WidthKey{"1", 0, 1000}));
}

TEST(PoisonMutexTest, AFailureInsideTheLockPoisonsIt) {
  core::PoisonMutex m;
  try {
    core::PoisonMutex::Guard g(m);
    throw InternalFailure("boom");
  } catch (const InternalFailure&) {
  }
  EXPECT_TRUE(m.poisoned());
  core::PoisonMutex clean;
  { core::PoisonMutex::Guard g(clean); }
  EXPECT_FALSE(clean.poisoned());
}

TEST(Fallback, CoverageRunsAndReport) {
  FontRegistry r = registry_with(abc_font(), "abc");
  const std::string face = r.faces()[0].name;
  EXPECT_TRUE(r.covers_char("Helvetica", 0x20AC));
  EXPECT_TRUE(r.covers_char("zapfdingbats", 9));
  EXPECT_FALSE(r.covers_char("Helvetica", 0x0100));
  EXPECT_FALSE(r.covers_char("Arial", 'a'));
  // The registered face covers A..C; an unregistered non-standard primary
  // keeps what nothing covers.
  auto runs = r.fallback_runs("Nope", {}, nullptr, "xA\xE4\xB8\xAD");
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].family, "Nope");
  EXPECT_EQ(runs[1].family, face);
  EXPECT_EQ(runs[1].text, "A");
  EXPECT_EQ(runs[2].family, "Nope");
  runs = r.fallback_runs("Nope", {"Helvetica"}, nullptr, "aA\xE4\xB8\xAD");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].text, "aA");
  // A present but empty range list excludes a candidate.
  CandidateRanges ranges{std::nullopt, CodeRangeList{}};
  runs = r.fallback_runs("Nope", {"Helvetica"}, &ranges, "a");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].family, "Nope");
  EXPECT_TRUE(r.fallback_runs("abc", {}, nullptr, "").empty());

  GlyphReport report;
  r.glyph_report("abc", {}, "\xC3\xA9x\xC3\xA9", report);
  r.glyph_report("abc", {"abc"}, "\xC3\xA9", report);
  ASSERT_EQ(report.entries.size(), 1u);
  EXPECT_EQ(report.entries[0xE9].count, 3u);
  EXPECT_EQ(report.entries[0xE9].fonts_tried, std::vector<std::string>{"abc"});
  GlyphReport none;
  r.glyph_report("Nope", {"Helvetica"}, "\xC3\xA9", none);
  EXPECT_TRUE(none.entries.empty());
}

TEST(Fallback, CoverageKeptPerThreadAnswersForItsOwnRegistry) {
  // Registries made one after another on one thread, often where the last
  // stood: each answers from its own faces (A..C, then A alone).
  const Buf a_only = glyf_font({Buf{}, simple_glyph({{{0, 0}, {10, 0}, {10, 10}}})});
  for (int round = 0; round < 3; ++round) {
    {
      FontRegistry r = registry_with(abc_font(), "abc");
      EXPECT_EQ(r.fallback_runs("Nope", {}, nullptr, "ABC").size(), 1u);
    }
    {
      FontRegistry r = registry_with(a_only, "abc");
      auto runs = r.fallback_runs("Nope", {}, nullptr, "ABC");
      ASSERT_EQ(runs.size(), 2u);
      EXPECT_EQ(runs[1].family, "Nope");
      EXPECT_EQ(runs[1].text, "BC");
      GlyphReport report;
      r.glyph_report("abc", {}, "A\xC3\xA9", report);
      EXPECT_EQ(report.entries.size(), 1u);
    }
  }
}

TEST(FontRelativeUnits, Fallbacks) {
  // Neither "x" nor "H" and no cap height: ex 6 pt and cap 8.4 pt at 12 pt.
  FontRegistry r = registry_with(abc_font(), "abc");
  auto u = r.font_relative_unit("abc", pt(12));
  ASSERT_TRUE(u);
  EXPECT_EQ(u->ex.to_milli(), 6000);
  EXPECT_EQ(u->cap.to_milli(), 8400);
  EXPECT_FALSE(r.font_relative_unit("Nope", pt(12)));
}
