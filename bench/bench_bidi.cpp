// Bidi resolution throughput in MB/s on mixed-direction text: paragraphs of
// English, Hebrew, Arabic, digits and punctuation, resolved one at a time
// (as text layout does) and as one 1 MB text. The best of five rounds counts.
// Usage: bench_bidi
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "font/shaping/bidi.h"

namespace {

// The paragraph number picks the starting piece and each step moves on by 7. As 7 and the 9 pieces
// share no factor, all nine appear before one repeats: n = 0 gives 0, 7, 5, 3, 1, 8, 6, 4, 2.
std::string mixed_paragraph(unsigned n) {
  static const char* pieces[] = {
      "The committee met on ", "\xD7\x91\xD7\x99\xD7\x95\xD7\x9D \xD7\xA9\xD7\x9C\xD7\x99\xD7\xA9\xD7\x99 ",
      "(item 12.5%) ", "\xD8\xA7\xD9\x84\xD8\xAA\xD9\x82\xD8\xB1\xD9\x8A\xD8\xB1 \xD8\xA7\xD9\x84\xD8\xB3\xD9\x86\xD9\x88\xD9\x8A ",
      "and approved \"", "\xD7\x94\xD7\xA6\xD7\xA2\xD7\x94 3\"", ", see [p. 4] \xE2\x80\x94 ",
      "\xD9\xA1\xD9\xA2\xD9\xA3 \xD8\xAF\xD9\x88\xD9\x84\xD8\xA7\xD8\xB1, ", "thanks. "};
  std::string out;
  // The size is tested before each append, so a paragraph ends at 300 bytes or slightly more, and
  // whole pieces keep the UTF-8 sequences intact.
  for (unsigned i = 0; out.size() < 300; ++i) out += pieces[(i * 7 + n) % std::size(pieces)];
  return out;
}

template <class F>
double best_mb_per_s(size_t bytes, F run) {
  double best = 0;
  for (int round = 0; round < 5; ++round) {
    auto start = std::chrono::steady_clock::now();
    size_t done = 0;
    double secs = 0;
    // Runs at least once, then until 0.3 s have passed. The rate divides by the time really taken,
    // so overshooting does not distort it: 30 runs of 1 MB in 0.3 s give 100 MB/s.
    do {
      run();
      done += bytes;
      secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (secs < 0.3);
    best = std::max(best, done / secs / 1e6);
  }
  return best;
}

}  // namespace

int main() {
  using namespace miraloten::font;
  std::vector<std::string> paragraphs;
  size_t total = 0;
  for (unsigned n = 0; total < 1000000; ++n) {
    paragraphs.push_back(mixed_paragraph(n));
    total += paragraphs.back().size();
  }
  size_t sink = 0;
  double per_paragraph = best_mb_per_s(total, [&] {
    for (const std::string& p : paragraphs) sink += bidi_resolve(p, std::nullopt).levels.size();
  });
  std::string whole;
  // The line break ends each bidi paragraph and adds a byte, hence whole.size() rather than total
  // below.
  for (const std::string& p : paragraphs) whole += p + "\n";
  double one_text = best_mb_per_s(whole.size(), [&] {
    BidiInfo info = bidi_resolve(whole, std::nullopt);
    for (const BidiParagraph& p : info.paragraphs) sink += bidi_visual_runs(info, p, p.start, p.end).size();
  });
  std::printf("bidi_resolve, %zu paragraphs of ~300 bytes: %.1f MB/s\n", paragraphs.size(), per_paragraph);
  std::printf("bidi_resolve + visual runs, one %.1f MB text: %.1f MB/s\n", whole.size() / 1e6, one_text);
  // Using sink keeps the measured calls from being optimised away; the exit code is 1 if nothing
  // was resolved.
  return sink == 0;
}
