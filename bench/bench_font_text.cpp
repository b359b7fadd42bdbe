// Benchmark: ns per FontRegistry::text_width on the metrics path (Latin-1
// words, shaping on): cache hits, misses (every text new, the cache evicting)
// and text_width_fast (no cache, no lock); then the shaped path (Greek words)
// on hits and misses. Usage: bench_font_text [FONT_FILE]
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "font/faces/registry.h"

using namespace miraloten;
using namespace miraloten::font;

// Measures text widths in one font family, dividing each timed loop by its number of calls. The
// hit cases fill the shared registry's cache before the clock starts, while the miss cases build a
// registry of their own inside the timed function. All widths add up in one checksum printed at
// the end, which gives the calls a result that is used.
int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  FontRegistry registry;
  registry.register_font_file(path, FontSourceKind::File);
  if (registry.faces().empty()) {
    std::fprintf(stderr, "cannot read %s\n", path);
    return 1;
  }
  const std::string family = registry.faces()[0].name;
  const Pt size = Pt::from_points(11);
  const char* latin[] = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "Ångström", "naïveté",
                         "AVATAR", "Wolfgang", "typography", "measurement", "fallback", "ligature"};
  const char* greek[] = {"Καλημέρα", "κόσμε", "αλφάβητο", "γλώσσα", "ελληνικά", "μέτρηση", "πλάτος", "κείμενο"};

  auto report = [](const char* what, double seconds, size_t calls) {
    std::printf("%-44s %9.1f ns/call\n", what, seconds * 1e9 / double(calls));
  };
  int64_t sink = 0;
  const size_t n = 200000;

  for (const char* w : latin) sink += registry.text_width(family, size, w).raw();
  report("text_width, metrics path, cache hit", best_seconds([&] {
           // The modulus must equal the number of words in the array: 16 here, 8 for the Greek
           // ones.
           for (size_t i = 0; i < n; ++i) sink += registry.text_width(family, size, latin[i % 16]).raw();
         }), n);

  std::vector<std::string> distinct;
  // The index keeps the texts distinct: i = 17 gives "quick17".
  for (size_t i = 0; i < n; ++i) distinct.push_back(std::string(latin[i % 16]) + std::to_string(i));
  report("text_width, metrics path, cache miss", best_seconds([&] {
           // Built inside the timed function so that no width from an earlier run is cached;
           // registering the font therefore counts in the figure, spread over n calls.
           FontRegistry fresh;
           fresh.register_font_file(path, FontSourceKind::File);
           for (size_t i = 0; i < n; ++i) sink += fresh.text_width(family, size, distinct[i]).raw();
         }, 3), n);

  report("text_width_fast, metrics path", best_seconds([&] {
           for (size_t i = 0; i < n; ++i) sink += registry.text_width_fast(family, size, distinct[i]).raw();
         }), n);

  for (const char* w : greek) sink += registry.text_width(family, size, w).raw();
  report("text_width, shaped path, cache hit", best_seconds([&] {
           for (size_t i = 0; i < n; ++i) sink += registry.text_width(family, size, greek[i % 8]).raw();
         }), n);
  // With fewer calls the registration weighs more: 1 ms of it would add 50 ns per call here,
  // against 5 ns over the 200,000 Latin texts.
  const size_t m = 20000;
  std::vector<std::string> greek_distinct;
  for (size_t i = 0; i < m; ++i) greek_distinct.push_back(std::string(greek[i % 8]) + " " + std::to_string(i));
  report("text_width, shaped path, cache miss", best_seconds([&] {
           FontRegistry fresh;
           fresh.register_font_file(path, FontSourceKind::File);
           for (size_t i = 0; i < m; ++i) sink += fresh.text_width(family, size, greek_distinct[i]).raw();
         }, 3), m);
  std::printf("(checksum %lld)\n", (long long)sink);
  return 0;
}
