// Builds small sfnt fonts byte by byte for the font tests: a table directory
// over given tables, and the minimal head, hhea and maxp that make it valid.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace font_test {

using Buf = std::vector<uint8_t>;

inline void put16(Buf& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
inline void put32(Buf& b, uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xFFFF);
}
inline void set16(Buf& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}
inline void set32(Buf& b, size_t at, uint32_t v) {
  set16(b, at, v >> 16);
  set16(b, at + 2, v & 0xFFFF);
}

inline Buf head_table(uint16_t units_per_em = 1000) {
  Buf b(54, 0);
  set32(b, 0, 0x00010000);
  set32(b, 12, 0x5F0F3CF5);
  set16(b, 18, units_per_em);
  return b;
}
inline Buf hhea_table(uint16_t number_of_hmetrics = 1) {
  Buf b(36, 0);
  set32(b, 0, 0x00010000);
  set16(b, 34, number_of_hmetrics);
  return b;
}
inline Buf maxp_table(uint16_t num_glyphs = 10) {
  Buf b(6, 0);
  set32(b, 0, 0x00005000);
  set16(b, 4, num_glyphs);
  return b;
}

// Tables in the given order (a tag may repeat), 4-byte aligned.
using TableList = std::vector<std::pair<std::string, Buf>>;

inline Buf build_sfnt(const TableList& tables, uint32_t version = 0x00010000, uint32_t base = 0) {
  Buf b;
  put32(b, version);
  put16(b, uint32_t(tables.size()));
  put16(b, 0);
  put16(b, 0);
  put16(b, 0);
  size_t offset = 12 + 16 * tables.size();
  for (const auto& [tag, data] : tables) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(tag[i]));
    put32(b, 0);
    put32(b, uint32_t(base + offset));
    put32(b, uint32_t(data.size()));
    offset += (data.size() + 3) & ~size_t(3);
  }
  for (const auto& t : tables) {
    b.insert(b.end(), t.second.begin(), t.second.end());
    while (b.size() % 4) b.push_back(0);
  }
  return b;
}

// head, hhea and maxp followed by `extra`.
inline Buf minimal_font(TableList extra = {}, uint16_t units_per_em = 1000, uint16_t num_glyphs = 10) {
  TableList t{{"head", head_table(units_per_em)}, {"hhea", hhea_table()}, {"maxp", maxp_table(num_glyphs)}};
  for (auto& e : extra) t.push_back(std::move(e));
  return build_sfnt(t);
}

// A cmap table over (platform, encoding, subtable bytes) records.
struct CmapRecord {
  uint16_t platform;
  uint16_t encoding;
  Buf subtable;
};
inline Buf cmap_table(const std::vector<CmapRecord>& records) {
  Buf b;
  put16(b, 0);
  put16(b, uint32_t(records.size()));
  size_t offset = 4 + 8 * records.size();
  for (const auto& r : records) {
    put16(b, r.platform);
    put16(b, r.encoding);
    put32(b, uint32_t(offset));
    offset += r.subtable.size();
  }
  for (const auto& r : records) b.insert(b.end(), r.subtable.begin(), r.subtable.end());
  return b;
}

// Format 4 from segments (start, end, idDelta) with idRangeOffset 0; the
// closing 0xFFFF segment is the caller's.
struct Seg {
  uint16_t start, end;
  int16_t delta;
};
inline Buf cmap_format4(const std::vector<Seg>& segs) {
  Buf b;
  size_t n = segs.size();
  put16(b, 4);
  put16(b, uint32_t(16 + 8 * n));
  put16(b, 0);
  put16(b, uint32_t(2 * n));
  put16(b, 0);
  put16(b, 0);
  put16(b, 0);
  for (auto& s : segs) put16(b, s.end);
  put16(b, 0);
  for (auto& s : segs) put16(b, s.start);
  for (auto& s : segs) put16(b, uint16_t(s.delta));
  for (size_t i = 0; i < n; ++i) put16(b, 0);
  return b;
}

// Format 12 (or 13) from groups (start, end, glyph).
struct Group {
  uint32_t start, end, glyph;
};
inline Buf cmap_groups(uint16_t format, const std::vector<Group>& groups) {
  Buf b;
  put16(b, format);
  put16(b, 0);
  put32(b, uint32_t(16 + 12 * groups.size()));
  put32(b, 0);
  put32(b, uint32_t(groups.size()));
  for (auto& g : groups) {
    put32(b, g.start);
    put32(b, g.end);
    put32(b, g.glyph);
  }
  return b;
}

// Format 6 over consecutive codes from `first`.
inline Buf cmap_format6(uint16_t first, const std::vector<uint16_t>& glyphs) {
  Buf b;
  put16(b, 6);
  put16(b, uint32_t(10 + 2 * glyphs.size()));
  put16(b, 0);
  put16(b, first);
  put16(b, uint32_t(glyphs.size()));
  for (uint16_t g : glyphs) put16(b, g);
  return b;
}

inline Buf cmap_format10(uint32_t start, const std::vector<uint16_t>& glyphs) {
  Buf b;
  put16(b, 10);
  put16(b, 0);
  put32(b, uint32_t(20 + 2 * glyphs.size()));
  put32(b, 0);
  put32(b, start);
  put32(b, uint32_t(glyphs.size()));
  for (uint16_t g : glyphs) put16(b, g);
  return b;
}

inline uint32_t get32(const Buf& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// A "ttcf" collection of the given fonts, their table offsets rebased to
// count from the start of the collection; `declared` overrides numFonts.
inline Buf collection(std::vector<Buf> faces, uint32_t declared = 0) {
  Buf b;
  put32(b, 0x74746366);
  put32(b, 0x00010000);
  put32(b, declared ? declared : uint32_t(faces.size()));
  size_t at = 12 + 4 * faces.size();
  for (Buf& f : faces) {
    put32(b, uint32_t(at));
    uint32_t n = uint32_t(f[4]) << 8 | f[5];
    for (uint32_t i = 0; i < n; ++i) set32(f, 12 + 16 * i + 8, uint32_t(get32(f, 12 + 16 * i + 8) + at));
    at += f.size();
  }
  for (const Buf& f : faces) b.insert(b.end(), f.begin(), f.end());
  return b;
}

inline Buf utf16be(std::u16string_view s) {
  Buf b;
  for (char16_t c : s) put16(b, c);
  return b;
}

struct NameEntry {
  uint16_t platform, encoding, language, name_id;
  Buf bytes;
};

inline Buf name_table(const std::vector<NameEntry>& entries) {
  Buf b;
  put16(b, 0);
  put16(b, uint32_t(entries.size()));
  put16(b, uint32_t(6 + 12 * entries.size()));
  Buf storage;
  for (const auto& e : entries) {
    put16(b, e.platform), put16(b, e.encoding), put16(b, e.language), put16(b, e.name_id);
    put16(b, uint32_t(e.bytes.size())), put16(b, uint32_t(storage.size()));
    storage.insert(storage.end(), e.bytes.begin(), e.bytes.end());
  }
  b.insert(b.end(), storage.begin(), storage.end());
  return b;
}

// Windows Unicode name records for the given ids.
inline Buf windows_names(const std::vector<std::pair<uint16_t, std::u16string>>& names) {
  std::vector<NameEntry> entries;
  for (const auto& [id, text] : names) entries.push_back({3, 1, 0x409, id, utf16be(text)});
  return name_table(entries);
}

// An OS/2 table of `size` bytes with 16-bit fields set at the given offsets.
inline Buf os2_table(size_t size, const std::vector<std::pair<size_t, uint32_t>>& fields) {
  Buf b(size, 0);
  for (const auto& [at, v] : fields) set16(b, at, v);
  return b;
}

}  // namespace font_test
