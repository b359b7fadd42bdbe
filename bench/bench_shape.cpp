// Shaping throughput in glyphs per second: every text of a file (one per
// line) shaped with one font, in rounds, for about a second.
// Usage: bench_shape FONT TEXT_FILE [nocache]   Prints "glyphs seconds".
// The font's ShapeCache is made once, as a face keeps it, unless "nocache".
// bench/bench_shape.py runs it beside HarfBuzz on the same fonts and texts.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "font/shaping/native_shape.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FONT TEXT_FILE\n", argv[0]);
    return 2;
  }
  std::ifstream fin(argv[1], std::ios::binary);
  std::vector<uint8_t> font((std::istreambuf_iterator<char>(fin)), std::istreambuf_iterator<char>());
  std::ifstream tin(argv[2]);
  std::vector<std::string> texts;
  for (std::string line; std::getline(tin, line);)
    if (!line.empty()) texts.push_back(line);
  miraloten::font::Bytes bytes(font.data(), font.size());
  bool cached = !(argc > 3 && std::string(argv[3]) == "nocache");
  std::unique_ptr<miraloten::font::ShapeCache> cache;
  if (cached) cache = std::make_unique<miraloten::font::ShapeCache>(bytes);
  using clock = std::chrono::steady_clock;
  uint64_t glyphs = 0;
  double secs = 0;
  auto start = clock::now();
  do {
    for (const std::string& t : texts) {
      auto shaped = miraloten::font::shape_text(bytes, t, cache.get());
      if (!shaped) {
        std::fprintf(stderr, "no result for: %s\n", t.c_str());
        return 1;
      }
      glyphs += shaped->glyphs.size();
    }
    secs = std::chrono::duration<double>(clock::now() - start).count();
  } while (secs < 1.0);
  std::printf("%llu %.6f\n", static_cast<unsigned long long>(glyphs), secs);
  return 0;
}
