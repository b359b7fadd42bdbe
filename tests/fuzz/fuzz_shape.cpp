// Hostile layout tables: random text shaped with mutated GSUB, GPOS and GDEF
// (and cmap) gives glyphs or nothing, never a crash or a hang, and the same
// with the font's ShapeCache as without.
//
// Input: u16 text length, the text, a byte of flags (1 GSUB, 2 GPOS, 4 GDEF
// present), then four u32-length-prefixed tables: cmap, GSUB, GPOS, GDEF.
// Lengths are clamped to what is there. The seeds come from
// tools/make_shape_fuzz_seeds.py.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "font/shaping/native_shape.h"
#include "fuzz_target.h"

namespace fuzz_shape {

namespace {

using Buf = std::vector<uint8_t>;

void put16(Buf& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void put32(Buf& b, uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xFFFF);
}

struct Reader {
  const uint8_t* data;
  size_t size, pos = 0;
  size_t take(size_t n) {
    n = std::min(n, size - pos);
    size_t at = pos;
    pos += n;
    return at;
  }
  uint32_t be(size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | (pos < size ? data[pos++] : 0);
    return v;
  }
  Buf chunk() {
    uint32_t n = be(4);
    size_t at = take(n);
    return Buf(data + at, data + pos);
  }
};

Buf build_font(const Buf& cmap, const Buf* gsub, const Buf* gpos, const Buf* gdef) {
  Buf head(54, 0), hhea(36, 0), maxp(6, 0), hmtx;
  head[0] = 0, head[1] = 1;
  head[12] = 0x5F, head[13] = 0x0F, head[14] = 0x3C, head[15] = 0xF5;
  head[18] = 0x03, head[19] = 0xE8;  // 1000 units per em
  hhea[1] = 1, hhea[34] = 0x01, hhea[35] = 0x00;  // 256 horizontal metrics
  maxp[1] = 0x50, maxp[4] = 0xFF, maxp[5] = 0xFF;
  for (uint32_t g = 0; g < 256; ++g) put16(hmtx, 200 + (g * 37) % 800), put16(hmtx, 0);
  std::vector<std::pair<const char*, const Buf*>> tables = {
      {"head", &head}, {"hhea", &hhea}, {"maxp", &maxp}, {"hmtx", &hmtx}, {"cmap", &cmap}};
  if (gsub) tables.push_back({"GSUB", gsub});
  if (gpos) tables.push_back({"GPOS", gpos});
  if (gdef) tables.push_back({"GDEF", gdef});
  Buf font;
  put32(font, 0x00010000);
  put16(font, uint32_t(tables.size()));
  put16(font, 0), put16(font, 0), put16(font, 0);
  size_t offset = 12 + 16 * tables.size();
  for (const auto& [tag, data] : tables) {
    font.insert(font.end(), tag, tag + 4);
    put32(font, 0);
    put32(font, uint32_t(offset));
    put32(font, uint32_t(data->size()));
    offset += (data->size() + 3) & ~size_t(3);
  }
  for (const auto& t : tables) {
    font.insert(font.end(), t.second->begin(), t.second->end());
    while (font.size() % 4) font.push_back(0);
  }
  return font;
}

}  // namespace

MIRALOTEN_FUZZ_TARGET(shape, data, size) {
  Reader r{data, size};
  size_t text_len = r.be(2);
  size_t text_at = r.take(text_len);
  std::string text(reinterpret_cast<const char*>(data + text_at), r.pos - text_at);
  uint32_t flags = r.be(1);
  Buf cmap = r.chunk(), gsub = r.chunk(), gpos = r.chunk(), gdef = r.chunk();
  Buf font = build_font(cmap, flags & 1 ? &gsub : nullptr, flags & 2 ? &gpos : nullptr, flags & 4 ? &gdef : nullptr);
  miraloten::font::Bytes bytes(font.data(), font.size());
  // Making a ShapeCache reads every lookup: every sixteenth input only.
  static unsigned runs = 0;
  std::optional<miraloten::font::ShapeCache> cache;
  if (runs++ % 16 == 0) cache.emplace(bytes);
  auto same = [](const std::optional<miraloten::font::ShapedText>& a, const std::optional<miraloten::font::ShapedText>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    return a->glyphs == b->glyphs && a->units_per_em == b->units_per_em;
  };
  // Right to left, with both switches, too: the other stage paths. The
  // font's ShapeCache must change nothing.
  for (const std::string& t : {text, "\xF3\xB0\x80\x80\xF3\xB0\x80\x81\xD7\x90" + text}) {
    auto shaped = miraloten::font::shape_text(bytes, t);
    if (shaped) {
      for (const auto& g : shaped->glyphs)
        if (g.cluster > t.size()) __builtin_trap();
    }
    if (cache && !same(shaped, miraloten::font::shape_text(bytes, t, &*cache))) __builtin_trap();
  }
  return 0;
}

}  // namespace fuzz_shape
