// Builds TrueType glyphs and a font around them for the outline and subset tests.
#pragma once

#include <algorithm>
#include <vector>

#include "sfnt_builder.h"

namespace font_test {

struct Pt2 {
  int x, y;
  bool on = true;
};

// A simple glyph from contours of points (long coordinates, no instructions).
inline Buf simple_glyph(const std::vector<std::vector<Pt2>>& contours) {
  Buf b;
  int xmin = 0, ymin = 0, xmax = 0, ymax = 0;
  put16(b, uint32_t(contours.size()));
  put16(b, uint16_t(int16_t(xmin)));
  put16(b, uint16_t(int16_t(ymin)));
  put16(b, uint16_t(int16_t(xmax)));
  put16(b, uint16_t(int16_t(ymax)));
  int end = -1;
  std::vector<Pt2> all;
  for (const auto& c : contours) {
    end += int(c.size());
    put16(b, uint32_t(end));
    all.insert(all.end(), c.begin(), c.end());
  }
  put16(b, 0);
  for (const auto& p : all) b.push_back(p.on ? 1 : 0);
  int x = 0, y = 0;
  for (const auto& p : all) put16(b, uint16_t(int16_t(p.x - x))), x = p.x;
  for (const auto& p : all) put16(b, uint16_t(int16_t(p.y - y))), y = p.y;
  if (!all.empty()) {
    for (const auto& p : all) xmin = std::min(xmin, p.x), xmax = std::max(xmax, p.x), ymin = std::min(ymin, p.y),
                              ymax = std::max(ymax, p.y);
    set16(b, 2, uint16_t(int16_t(xmin)));
    set16(b, 4, uint16_t(int16_t(ymin)));
    set16(b, 6, uint16_t(int16_t(xmax)));
    set16(b, 8, uint16_t(int16_t(ymax)));
  }
  return b;
}

struct Component {
  uint16_t glyph;
  int dx, dy;
  uint16_t extra_flags = 0;
};

// A composite glyph of word-argument xy-offset components.
inline Buf composite_glyph(const std::vector<Component>& parts) {
  Buf b;
  put16(b, 0xFFFF);
  for (int i = 0; i < 4; ++i) put16(b, 0);
  for (size_t i = 0; i < parts.size(); ++i) {
    uint16_t flags = 0x0001 | 0x0002 | parts[i].extra_flags | (i + 1 < parts.size() ? 0x0020 : 0);
    put16(b, flags);
    put16(b, parts[i].glyph);
    put16(b, uint16_t(int16_t(parts[i].dx)));
    put16(b, uint16_t(int16_t(parts[i].dy)));
  }
  return b;
}

// A TrueType font over the glyphs (long loca, or short when `short_loca`),
// with hmtx advances 500 + 10 g, a cmap mapping 'A' + g - 1 to glyph g, name, OS/2 and
// post 2.0 tables and any extra tables.
inline Buf glyf_font(const std::vector<Buf>& glyphs, bool short_loca = false, uint16_t long_metrics = 0,
                     TableList extra = {}) {
  Buf glyf, loca;
  for (const auto& g : glyphs) {
    if (short_loca) put16(loca, uint32_t(glyf.size() / 2));
    else put32(loca, uint32_t(glyf.size()));
    glyf.insert(glyf.end(), g.begin(), g.end());
    if (short_loca && glyf.size() % 2) glyf.push_back(0);
  }
  if (short_loca) put16(loca, uint32_t(glyf.size() / 2));
  else put32(loca, uint32_t(glyf.size()));
  const uint16_t n = uint16_t(glyphs.size());
  if (!long_metrics) long_metrics = n;
  Buf head = head_table(1000);
  set16(head, 50, short_loca ? 0 : 1);
  Buf hmtx;
  for (uint16_t g = 0; g < n; ++g) {
    if (g < long_metrics) put16(hmtx, 500 + 10 * g);
    put16(hmtx, 7);
  }
  std::vector<Seg> segs;
  if (n >= 2) segs.push_back({'A', uint16_t('A' + n - 2), int16_t(1 - 'A')});
  segs.push_back({0xFFFF, 0xFFFF, 1});
  Buf post(32, 0);
  set32(post, 0, 0x00020000);
  set32(post, 4, 0xFFF40000);
  TableList t{{"OS/2", Buf(78, 0)}, {"cmap", cmap_table({{3, 1, cmap_format4(segs)}})}, {"glyf", glyf},
              {"head", head}, {"hhea", hhea_table(long_metrics)}, {"hmtx", hmtx}, {"loca", loca},
              {"maxp", maxp_table(n)}, {"name", Buf(6, 0)}, {"post", post}};
  for (auto& e : extra) t.push_back(std::move(e));
  return build_sfnt(t);
}

}  // namespace font_test
