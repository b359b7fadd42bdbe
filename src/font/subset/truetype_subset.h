// TrueType subsetting for embedding: a smaller font in which every kept
// glyph keeps its glyph id (the others stay as empty glyphs with zero
// metrics), and the character map cut down to the kept glyphs.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "font/sfnt/be_read.h"
#include "font/sfnt/sfnt.h"

namespace miraloten::font {

// An ordered set of 16-bit glyph ids.
class GlyphIdSet {
 public:
  GlyphIdSet() = default;
  explicit GlyphIdSet(const std::set<uint16_t>& ids) {
    for (uint16_t g : ids) insert(g);
  }
  bool contains(uint16_t g) const { return bits_[g >> 6] >> (g & 63) & 1; }
  // True when g was not in the set.
  bool insert(uint16_t g) {
    uint64_t& w = bits_[g >> 6];
    const uint64_t m = uint64_t(1) << (g & 63);
    if (w & m) return false;
    w |= m;
    ++size_;
    max_ = size_ == 1 ? g : std::max<uint32_t>(max_, g);
    return true;
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint32_t max() const { return max_; }
  // Calls f(g) for every id in ascending order.
  template <class F>
  void for_each(F&& f) const {
    for (uint32_t w = 0; w < bits_.size(); ++w)
      for (uint64_t b = bits_[w]; b; b &= b - 1) f(uint16_t(w * 64 + std::countr_zero(b)));
  }

 private:
  std::array<uint64_t, 1024> bits_{};
  size_t size_ = 0;
  uint32_t max_ = 0;
};

// The cmap with its format 4 and 12 subtables cut down to mappings that reach
// kept glyphs, when that makes it shorter; otherwise a copy of the input.
std::vector<uint8_t> subset_cmap(Bytes cmap, const GlyphIdSet& glyphs);

// A format 4 subtable over segments (start, end, delta) with every
// idRangeOffset 0; the closing 0xFFFF segment is the caller's.
struct CmapSegment4 {
  uint32_t start, end;
  uint16_t delta;
};
std::vector<uint8_t> write_cmap_format4(const std::vector<CmapSegment4>& segments, uint16_t language);

// The sum of big-endian 32-bit words, the last one padded with zeros.
uint32_t sfnt_checksum(Bytes bytes);

struct TrueTypeSubset {
  std::vector<uint8_t> font;
  size_t glyph_count = 0;  // kept glyphs: the caller's, glyph 0 and composite components
  GlyphIdSet kept;
};

// Writes an sfnt file: the tables sorted by tag on 4-byte boundaries, with
// their checksums and head's checkSumAdjustment (the tables are reordered).
// Nothing without a head table of at least 12 bytes or past 4 GiB.
std::optional<std::vector<uint8_t>> write_sfnt(uint32_t version,
                                               std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& tables);

// Nothing when the font is not a plain TrueType font with outlines (a
// collection, CFF outlines, colour or bitmap tables), when a table is
// malformed, or when a glyph id is beyond the font's glyph count.
std::optional<TrueTypeSubset> subset_truetype(Bytes font, const std::set<uint16_t>& glyphs);

}  // namespace miraloten::font
