// Hostile 'glyf' data: decoding, composite resolution and outline loading
// give contours or nothing, within the nesting, point and component limits.
// The first byte chooses: a whole font (its glyphs are decoded and loaded),
// or bare glyf bytes cut into glyphs by a loca made from the next bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "font/faces/glyph_outline.h"
#include "fuzz_target.h"

namespace fuzz_glyf {

using namespace miraloten::font;

namespace {

void exercise(const SfntDirectory& dir) {
  for (uint32_t g = 0; g < 48; ++g) {
    auto contours = decode_glyf_outline(dir, uint16_t(g));
    if (contours && contours->points.size() > kMaxGlyphPoints) std::abort();
    std::vector<OutlineSegment> segs;
    GlyphBox box = load_glyph_outline(dir, uint16_t(g), segs);
    if (box.present && (box.x_min > box.x_max || box.y_min > box.y_max)) std::abort();
  }
}

}  // namespace

MIRALOTEN_FUZZ_TARGET(glyf, data, size) {
  if (size < 2) return 0;
  Bytes rest(data + 1, size - 1);
  if (data[0] & 1) {
    auto dir = parse_sfnt_table_directory(rest, 0);
    if (dir.ok()) exercise(*dir);
    return 0;
  }
  // Bare glyphs: 8 glyphs, long offsets spread over the bytes by the first 8 of them.
  const uint16_t glyphs = 8;
  if (rest.size() < glyphs) return 0;
  std::vector<uint8_t> loca, head(54, 0), maxp(6, 0);
  Bytes glyf = rest.subspan(glyphs);
  uint32_t off = 0;
  auto put32 = [&](uint32_t v) {
    for (int i = 3; i >= 0; --i) loca.push_back(uint8_t(v >> (8 * i)));
  };
  for (uint16_t g = 0; g < glyphs; ++g) {
    put32(off);
    off = std::min<uint32_t>(uint32_t(glyf.size()), off + rest[g] * 4u);
  }
  put32(uint32_t(glyf.size()));
  head[51] = 1;  // long loca
  maxp[5] = glyphs;
  SfntDirectory dir{{sfnt_tag("glyf"), glyf}, {sfnt_tag("head"), head}, {sfnt_tag("loca"), loca},
                    {sfnt_tag("maxp"), maxp}};
  exercise(dir);
  return 0;
}

}  // namespace fuzz_glyf
