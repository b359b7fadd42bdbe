// Readers of the PostScript-outline tables 'CFF ' and 'CFF2': INDEX, DICT,
// charsets, FDSelect, local subroutines and the variation store, read in
// place into what the charstring interpreter and the subsetter need.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "font/sfnt/be_read.h"
#include "font/sfnt/sfnt.h"

namespace miraloten::font {

// An INDEX read in place: objects are slices of the table, found on demand.
struct CffIndex {
  Bytes table;
  uint64_t offsets_at = 0;   // first entry of the offset array
  uint64_t data_base = 0;    // data start - 1: object i spans base + off[i] .. base + off[i+1]
  uint32_t count = 0;
  uint8_t off_size = 0;
  uint64_t end = 0;          // just past the INDEX

  uint32_t size() const { return count; }
  Bytes operator[](uint32_t i) const {
    uint64_t a = data_base + offset(i), b = data_base + offset(i + 1);
    return table.subspan(a, b - a);
  }
  uint32_t offset(uint32_t i) const {
    uint64_t p = offsets_at + uint64_t(i) * off_size;
    uint32_t v = 0;
    for (int k = 0; k < off_size; ++k) v = v << 8 | table[p + k];
    return v;
  }
};

// count_size 2 (CFF) or 4 (CFF2).
std::optional<CffIndex> parse_cff_index(Bytes table, uint64_t offset, int count_size);

struct DictEntry {
  uint16_t op = 0;  // one-byte operators as they are; 12 x as 0x0C00 + x
  // Integer operands are exact (an offset of a table above 16 MiB stays odd); real operands (packed
  // decimal and 16.16) keep their float32 value.
  std::vector<double> operands;
  uint32_t begin = 0, end = 0;  // the entry's bytes (operands and operator) in the DICT
};
using CffDict = std::vector<DictEntry>;

inline constexpr uint16_t cff_op2(uint8_t x) { return uint16_t(0x0C00 + x); }

std::optional<CffDict> parse_cff_dict(Bytes dict);

// The last operand of the last entry with `op`: a whole number 0..2^31-1.
std::optional<uint32_t> dict_last_int(const CffDict& dict, uint16_t op);
// (size, offset) of the Private DICT.
std::optional<std::pair<uint32_t, uint32_t>> dict_private_range(const CffDict& dict);

std::optional<std::vector<uint16_t>> parse_cff_charset(Bytes table, uint32_t offset, uint32_t glyph_count);
std::optional<std::vector<uint16_t>> parse_fd_select(Bytes table, uint32_t offset, uint32_t glyph_count,
                                                     uint32_t fd_count);

enum class LocalSubrsKind { Absent, Present, Invalid };
struct LocalSubrs {
  LocalSubrsKind kind = LocalSubrsKind::Absent;
  CffIndex subrs;
};
LocalSubrs parse_private_subrs(Bytes table, std::optional<std::pair<uint32_t, uint32_t>> private_range);
LocalSubrs parse_private_subrs_cff2(Bytes table, std::optional<std::pair<uint32_t, uint32_t>> private_range);

struct ItemVariationStore {
  std::vector<float> region_scalars;                   // per region, at the default instance
  std::vector<std::vector<uint16_t>> region_index_lists;  // per ItemVariationData
  Bytes raw;  // the store's bytes after its length field
};
std::optional<ItemVariationStore> parse_item_variation_store(Bytes table, uint32_t offset);
std::optional<std::vector<float>> cff2_region_scalars(const ItemVariationStore& store, uint32_t vsindex);
float region_axis_scalar(int16_t start, int16_t peak, int16_t end);

struct CffFont {
  CffIndex charstrings;
  CffIndex global_subrs;
  std::vector<std::optional<CffIndex>> fd_local_subrs;
  std::vector<uint16_t> charset;
  std::optional<std::vector<uint16_t>> fd_select;
};

struct Cff2Font {
  CffIndex charstrings;
  CffIndex global_subrs;
  std::vector<std::optional<CffIndex>> fd_local_subrs;
  std::optional<std::vector<uint16_t>> fd_select;
  ItemVariationStore variation_store;
};

std::optional<CffFont> parse_cff_table(const SfntDirectory& tables);
std::optional<Cff2Font> parse_cff2_table(const SfntDirectory& tables);
// The same over the table bytes themselves.
std::optional<CffFont> parse_cff_bytes(Bytes table);
std::optional<Cff2Font> parse_cff2_bytes(Bytes table);

// Standard Encoding code -> SID (0 for unassigned codes).
uint16_t cff_standard_encoding_sid(uint8_t code);

// The local subroutines and Font DICT index of a glyph.
template <class Font>
const CffIndex* glyph_local_subrs(const Font& font, uint32_t glyph) {
  uint32_t fd = 0;
  if (font.fd_select && glyph < font.fd_select->size()) fd = (*font.fd_select)[glyph];
  if (fd >= font.fd_local_subrs.size() || !font.fd_local_subrs[fd]) return nullptr;
  return &*font.fd_local_subrs[fd];
}

}  // namespace miraloten::font
