// Compiled text runs: digit patching, fresh shaping, the shared cache.
#include <gtest/gtest.h>

#include <thread>

#include "content_fixture.h"
#include "pdf/fonts/compiled_text.h"
#include "pdf/fonts/text.h"

namespace miraloten::pdf::testing {
namespace {

struct Fixture {
  // Has to be declared before reg, whose initializer writes the family name into it.
  std::string family;
  std::shared_ptr<font::FontRegistry> reg = preview_registry(&family);
  CompiledTextCache cache;
  std::optional<ShapedRun> compiled(std::string_view text) {
    // Without an earlier text and run there is nothing to patch, so the text is shaped from
    // scratch.
    return write_compiled_text_tj(cache, *reg, family, "", nullptr, nullptr, text);
  }
};

TEST(CompiledText, DigitsArePatchedInNumberContextOnly) {
  Fixture f;
  auto total = f.compiled("Total: 12,50");
  ASSERT_TRUE(total);
  auto font = resolve_compiled_text_font(f.cache, *f.reg, f.family);
  ASSERT_TRUE(font);
  // The two texts differ in digits alone, with the comma in the same place, so the compiled run
  // can be patched.
  auto patched = write_compiled_text_tj(f.cache, *f.reg, f.family, "Total: 12,50", &*total, font, "Total: 13,75");
  ASSERT_TRUE(patched);
  EXPECT_EQ(patched->origin, ShapedRunOrigin::Patched);
  // The same bytes as shaping the new text afresh.
  auto fresh = shape_text_run_glyphs(*f.reg->find_face(f.family)->data, "Total: 13,75");
  EXPECT_EQ(*patched->tj, *fresh->tj);
  // The new digits carry their text for the subset and ToUnicode.
  const uint16_t seven = f.reg->glyph_id_for_char(f.family, '7');
  std::map<uint16_t, std::string> texts;
  // One glyph may be reported several times; try_emplace keeps the first text seen for it.
  patched->for_each_glyph_text([&](uint16_t g, std::string_view t) { texts.try_emplace(g, t); });
  EXPECT_EQ(texts.at(seven), "7");
  EXPECT_EQ(texts.at(f.reg->glyph_id_for_char(f.family, 'T')), "T");

  auto page = f.compiled("Page 1");
  // A changed digit is not enough for patching: the lone number after "Page" is shaped anew.
  auto page2 = write_compiled_text_tj(f.cache, *f.reg, f.family, "Page 1", &*page, font, "Page 2");
  ASSERT_TRUE(page2);
  EXPECT_EQ(page2->origin, ShapedRunOrigin::Shaped);

  auto same = write_compiled_text_tj(f.cache, *f.reg, f.family, "Page 1", &*page, font, "Page 1");
  EXPECT_EQ(same->tj, page->tj);  // the compiled run itself
  EXPECT_EQ(write_compiled_text_tj(f.cache, *f.reg, f.family, "Page 1", &*page, font, "Page 10")->origin,
            ShapedRunOrigin::Shaped);
  EXPECT_FALSE(write_compiled_text_tj(f.cache, *f.reg, "Nobody", "", nullptr, nullptr, "x"));
}

TEST(CompiledText, RunsMapIsBounded) {
  Fixture f;
  // One text more than the limit, all distinct, so the last one would push an unbounded map past
  // it.
  for (size_t i = 0; i < CompiledTextCache::kMaxRuns + 1; ++i) ASSERT_TRUE(f.compiled(std::to_string(i)));
  EXPECT_EQ(f.cache.run_count(), CompiledTextCache::kMaxRuns);
}

TEST(CompiledText, OneCacheSharedByEightThreads) {
  Fixture f;
  auto total = f.compiled("Total: 12,50");
  // The reference comes from a fixture of its own, used by one thread.
  const std::string expected = *write_compiled_text_tj(f.cache, *f.reg, f.family, "Total: 12,50", &*total, nullptr,
                                                       "Total: 98,01")
                                    ->tj;
  Fixture shared;
  auto base = shared.compiled("Total: 12,50");
  std::vector<std::thread> threads;
  std::vector<std::string> got(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 20; ++k) {
        auto run = write_compiled_text_tj(shared.cache, *shared.reg, shared.family, "Total: 12,50", &*base, nullptr,
                                          "Total: 98,01");
        // Adds other runs to the cache while the threads are patching from it, so lookups and
        // insertions overlap.
        shared.compiled("Item " + std::to_string(k));
        // Each thread writes its own slot, and the vector is sized before the threads start, so no
        // lock is needed.
        got[size_t(t)] = *run->tj;
      }
    });
  for (auto& th : threads) th.join();
  for (const std::string& g : got) EXPECT_EQ(g, expected);
}

TEST(CompiledText, SpacingExtent) {
  // Letter spacing counts the gaps between characters and word spacing the spaces: 50 + 2 * 1 + 1
  // * 2 = 54. A negative extent becomes zero, and the two-byte é is one character without a gap.
  EXPECT_EQ(text_spacing_extent(pt(1), pt(2), pt(50), "a b"), pt(54));
  EXPECT_EQ(text_spacing_extent(pt(0), pt(0), pt(-10), "x"), Pt::ZERO);
  EXPECT_EQ(text_spacing_extent(pt(3), pt(0), pt(5), "\xC3\xA9"), pt(5));
}

}  // namespace
}  // namespace miraloten::pdf::testing
