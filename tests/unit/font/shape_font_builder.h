// Builds GSUB, GPOS and GDEF tables byte by byte, and small fonts around
// them (a format 12 cmap, per-glyph advances), for the shaping tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "sfnt_builder.h"

namespace shape_test {

using font_test::Buf;
using font_test::put16;
using font_test::put32;
using font_test::set16;

inline void append(Buf& b, const Buf& more) { b.insert(b.end(), more.begin(), more.end()); }

inline Buf coverage(const std::vector<uint16_t>& glyphs) {
  Buf b;
  put16(b, 1);
  put16(b, uint32_t(glyphs.size()));
  for (uint16_t g : glyphs) put16(b, g);
  return b;
}

// SingleSubstFormat2 over (glyph, substitute) pairs in coverage order.
inline Buf single_subst(const std::vector<std::pair<uint16_t, uint16_t>>& map) {
  Buf b;
  put16(b, 2);
  put16(b, uint32_t(6 + 2 * map.size()));
  put16(b, uint32_t(map.size()));
  std::vector<uint16_t> cov;
  for (auto [g, s] : map) put16(b, s), cov.push_back(g);
  append(b, coverage(cov));
  return b;
}

// MultipleSubstFormat1 of one glyph.
inline Buf multiple_subst(uint16_t glyph, const std::vector<uint16_t>& sequence) {
  Buf b;
  put16(b, 1);
  put16(b, 8);
  put16(b, 1);
  put16(b, 14);
  append(b, coverage({glyph}));
  put16(b, uint32_t(sequence.size()));
  for (uint16_t g : sequence) put16(b, g);
  return b;
}

// LigatureSubstFormat1 with one ligature: first + rest -> ligature.
inline Buf ligature_subst(uint16_t first, const std::vector<uint16_t>& rest, uint16_t ligature) {
  Buf b;
  put16(b, 1);
  put16(b, 8);   // coverage
  put16(b, 1);   // one LigatureSet
  put16(b, 14);  // its offset
  append(b, coverage({first}));  // 6 bytes: 8..13
  put16(b, 1);                   // LigatureSet: one Ligature at offset 4
  put16(b, 4);
  put16(b, ligature);
  put16(b, uint32_t(rest.size() + 1));
  for (uint16_t g : rest) put16(b, g);
  return b;
}

// Extension subtable (format 1) wrapping `inner` right after its header, or
// pointing `offset` bytes away when inner is empty.
inline Buf extension(uint16_t type, const Buf& inner, uint32_t offset = 8) {
  Buf b;
  put16(b, 1);
  put16(b, type);
  put32(b, offset);
  append(b, inner);
  return b;
}

// SequenceContextFormat3 (or chained format 3 with empty backtrack and
// lookahead when chained) over coverages, with (sequence index, lookup index) records.
inline Buf context_format3(const std::vector<std::vector<uint16_t>>& inputs,
                           const std::vector<std::pair<uint16_t, uint16_t>>& records, bool chained = false) {
  Buf b;
  put16(b, 3);
  size_t header = chained ? 2 + 2 + 2 + 2 * inputs.size() + 2 + 2 + 4 * records.size()
                          : 6 + 2 * inputs.size() + 4 * records.size();
  if (chained) put16(b, 0);
  if (!chained) put16(b, uint32_t(inputs.size())), put16(b, uint32_t(records.size()));
  if (chained) put16(b, uint32_t(inputs.size()));
  size_t off = header;
  for (const auto& in : inputs) put16(b, uint32_t(off)), off += 4 + 2 * in.size();
  if (chained) put16(b, 0), put16(b, uint32_t(records.size()));
  for (auto [s, l] : records) put16(b, s), put16(b, l);
  for (const auto& in : inputs) append(b, coverage(in));
  return b;
}

// ReverseChainSingleSubstFormat1 with one backtrack coverage.
inline Buf reverse_chain(const std::vector<uint16_t>& covered, const std::vector<uint16_t>& backtrack,
                         const std::vector<uint16_t>& substitutes) {
  Buf b;
  put16(b, 1);
  size_t header = 2 + 2 + 2 + 2 + 2 + 2 + 2 * substitutes.size();
  put16(b, uint32_t(header));
  put16(b, 1);
  put16(b, uint32_t(header + 4 + 2 * covered.size()));
  put16(b, 0);
  put16(b, uint32_t(substitutes.size()));
  for (uint16_t g : substitutes) put16(b, g);
  append(b, coverage(covered));
  append(b, coverage(backtrack));
  return b;
}

// PairPosFormat1: first followed by second gets `x_advance` on the first.
inline Buf pair_pos(uint16_t first, uint16_t second, int16_t x_advance) {
  Buf b;
  put16(b, 1);
  put16(b, 12);  // coverage
  put16(b, 4);   // valueFormat1: XAdvance
  put16(b, 0);
  put16(b, 1);
  put16(b, 18);  // PairSet
  append(b, coverage({first}));
  put16(b, 1);
  put16(b, second);
  put16(b, uint16_t(x_advance));
  return b;
}

// MarkBasePosFormat1 with one mark class: mark anchor (mx, my), base anchor (bx, by).
inline Buf mark_base_pos(uint16_t mark, uint16_t base, int16_t mx, int16_t my, int16_t bx, int16_t by) {
  Buf b;
  put16(b, 1);
  put16(b, 12);  // mark coverage
  put16(b, 18);  // base coverage
  put16(b, 1);   // class count
  put16(b, 24);  // MarkArray
  put16(b, 36);  // BaseArray
  append(b, coverage({mark}));  // 12..17
  append(b, coverage({base}));  // 18..23
  put16(b, 1), put16(b, 0), put16(b, 6);                         // MarkArray: class 0, anchor at +6
  put16(b, 1), put16(b, uint16_t(mx)), put16(b, uint16_t(my));  // 30..35
  put16(b, 1), put16(b, 4);                                      // BaseArray: anchor at +4
  put16(b, 1), put16(b, uint16_t(bx)), put16(b, uint16_t(by));
  return b;
}

struct Lookup {
  uint16_t type = 1;
  uint16_t flag = 0;
  std::vector<Buf> subtables;
};
struct Feature {
  std::string tag;
  std::vector<uint16_t> lookups;
};

// A GSUB or GPOS table: every script has a default LangSys listing every feature.
inline Buf layout_table(const std::vector<std::string>& scripts, const std::vector<Feature>& features,
                        const std::vector<Lookup>& lookups) {
  Buf script_list;
  put16(script_list, uint32_t(scripts.size()));
  size_t script_off = 2 + 6 * scripts.size();
  Buf langsys;  // one Script table (default LangSys at 4) shared by every record
  put16(langsys, 4), put16(langsys, 0);
  put16(langsys, 0), put16(langsys, 0xFFFF), put16(langsys, uint32_t(features.size()));
  for (size_t i = 0; i < features.size(); ++i) put16(langsys, uint32_t(i));
  for (const auto& s : scripts) {
    for (char c : s) script_list.push_back(uint8_t(c));
    put16(script_list, uint32_t(script_off));
  }
  append(script_list, langsys);

  Buf feature_list;
  put16(feature_list, uint32_t(features.size()));
  size_t off = 2 + 6 * features.size();
  for (const auto& f : features) {
    for (char c : f.tag) feature_list.push_back(uint8_t(c));
    put16(feature_list, uint32_t(off));
    off += 4 + 2 * f.lookups.size();
  }
  for (const auto& f : features) {
    put16(feature_list, 0), put16(feature_list, uint32_t(f.lookups.size()));
    for (uint16_t l : f.lookups) put16(feature_list, l);
  }

  Buf lookup_list;
  put16(lookup_list, uint32_t(lookups.size()));
  std::vector<Buf> tables;
  for (const auto& l : lookups) {
    Buf t;
    put16(t, l.type), put16(t, l.flag), put16(t, uint32_t(l.subtables.size()));
    size_t sub_off = 6 + 2 * l.subtables.size() + ((l.flag & 0x10) ? 2 : 0);
    for (const auto& s : l.subtables) put16(t, uint32_t(sub_off)), sub_off += s.size();
    if (l.flag & 0x10) put16(t, 0);
    for (const auto& s : l.subtables) append(t, s);
    tables.push_back(t);
  }
  size_t loff = 2 + 2 * lookups.size();
  for (const auto& t : tables) put16(lookup_list, uint32_t(loff)), loff += t.size();
  for (const auto& t : tables) append(lookup_list, t);

  Buf b;
  put32(b, 0x00010000);
  put16(b, 10);
  put16(b, uint32_t(10 + script_list.size()));
  put16(b, uint32_t(10 + script_list.size() + feature_list.size()));
  append(b, script_list);
  append(b, feature_list);
  append(b, lookup_list);
  return b;
}

// GDEF 1.0 with a GlyphClassDef (format 2) over (first, last, class) ranges.
inline Buf gdef_table(const std::vector<std::tuple<uint16_t, uint16_t, uint16_t>>& classes) {
  Buf b;
  put32(b, 0x00010000);
  put16(b, 12);
  put16(b, 0), put16(b, 0), put16(b, 0);
  put16(b, 2);
  put16(b, uint32_t(classes.size()));
  for (auto [first, last, c] : classes) put16(b, first), put16(b, last), put16(b, c);
  return b;
}

// A font whose cmap maps each (code point, glyph) pair through a (3,10)
// format 12 subtable, with `advances[g]` as the advance of glyph g, plus
// the given layout tables.
inline Buf shaping_font(const std::vector<std::pair<uint32_t, uint16_t>>& cmap, const std::vector<uint16_t>& advances,
                        font_test::TableList layout = {}) {
  std::vector<font_test::Group> groups;
  auto sorted = cmap;
  std::sort(sorted.begin(), sorted.end());
  for (auto [c, g] : sorted) groups.push_back({c, c, g});
  Buf hmtx;
  for (uint16_t a : advances) put16(hmtx, a), put16(hmtx, 0);
  font_test::TableList t{{"head", font_test::head_table(1000)},
                         {"hhea", font_test::hhea_table(uint16_t(advances.size()))},
                         {"maxp", font_test::maxp_table(uint16_t(advances.size()))},
                         {"hmtx", hmtx},
                         {"cmap", font_test::cmap_table({{3, 10, font_test::cmap_groups(12, groups)}})}};
  for (auto& e : layout) t.push_back(std::move(e));
  return font_test::build_sfnt(t);
}

}  // namespace shape_test
