// Benchmark: the index of installed fonts (file, style, cmap) over the
// platform's font folders, or the given ones: build time in ms (cold and
// warm page cache), files indexed, and the time to find the face for a few
// scripts. The index is built once per process in the engine; the target is
// under 150 ms over the Debian font packages on one core.
// Usage: bench_system_fonts [FOLDER...]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "font/faces/system_fonts.h"
#include "font/sfnt/sfnt.h"

using namespace miraloten::font;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> roots;
  for (int i = 1; i < argc; ++i) roots.emplace_back(argv[i]);
  if (roots.empty()) roots = system_font_roots();
  size_t bytes = 0;
  for (int round = 0; round < 3; ++round) {
    const auto t0 = Clock::now();
    const std::vector<SystemFontEntry> index = build_system_font_index(roots);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    bytes = 0;
    for (const auto& e : index) bytes += e.cmap.size();
    std::printf("round %d: %zu files indexed in %.1f ms (%zu KiB of cmaps)\n", round, index.size(), ms, bytes >> 10);
  }
  const uint32_t samples[] = {0x416, 0x4E2D, 0x627, 0x10D, 0x1EBF, 0x3B5, 0x1F600};
  const auto t0 = Clock::now();
  for (uint32_t c : samples) {
    const auto found = system_font_for_char(c);
    std::printf("U+%04X: %s\n", c, found ? system_font_index()[*found].path.c_str() : "(none)");
  }
  std::printf("first lookups (index built on the way): %.1f ms\n",
              std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  return 0;
}
