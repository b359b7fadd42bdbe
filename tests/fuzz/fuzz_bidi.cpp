// Hostile text for the bidirectional algorithm: every paragraph resolves, its
// lines give levels and visual runs covering the line, never a crash.
#include <cstdint>
#include <string_view>

#include "font/shaping/bidi.h"
#include "fuzz_target.h"

namespace fuzz_bidi {

using namespace miraloten::font;

MIRALOTEN_FUZZ_TARGET(bidi, data, size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::optional<uint8_t> level;
  if (data[0] % 3 != 2) level = data[0] % 3;
  BidiInfo info = bidi_resolve(text, level);
  if (info.levels.size() != text.size()) __builtin_trap();
  for (const BidiParagraph& p : info.paragraphs) {
    size_t mid = p.start + (p.end - p.start) / 2;
    for (auto [a, b] : {std::pair{p.start, p.end}, std::pair{p.start, mid}, std::pair{mid, p.end}}) {
      size_t covered = 0;
      for (const BidiRun& run : bidi_visual_runs(info, p, a, b)) covered += run.end - run.start;
      if (covered != b - a) __builtin_trap();
    }
  }
  first_strong_direction(text);
  return 0;
}

}  // namespace fuzz_bidi
