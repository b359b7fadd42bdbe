// Text measurement: the width of a UTF-8 text in one face at one size, from
// the per-face metrics or by shaping, with the registry's width cache and the
// feature marks that switch kerning and ligatures off.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/pt.h"
#include "font/shaping/feature_marks.h"
#include "font/sfnt/metrics.h"

namespace miraloten::font {

// U+F0000 when kerning is false, then U+F0001 when ligatures is false, then
// the text.
std::string mark_feature_flags(std::string_view text, bool kerning, bool ligatures);

// Byte length of the leading feature marks (0 for a plain text).
size_t leading_feature_marks(std::string_view text);

// A sum of advances in font units at a size: S x size / units per em in
// thousandths of a point, halves rounded up; 0 for a sum of 0 or less.
Pt scale_advance_sum(int64_t sum, Pt size, uint16_t units_per_em);

// Width of a text from the face's metrics: advances of U+0020..U+00FF,
// space_advance elsewhere, and (with `kerning`) the Latin kerning pairs of
// neighbours.
Pt measure_advance_table(const FaceMetrics& metrics, Pt size, std::string_view text, bool kerning = true);

// Whether every character lies in the metrics range U+0020..U+00FF.
bool in_metrics_range(const FaceMetrics& metrics, std::string_view text);

struct WidthKey {
  std::string text;  // feature marks included
  uint32_t face_index = 0;
  int64_t size_milli = 0;
  bool operator==(const WidthKey&) const = default;
};

struct WidthKeyHash {
  size_t operator()(const WidthKey& k) const noexcept;
};

// Widths of registered faces, first in first out.
class WidthCache {
 public:
  static constexpr size_t kCapacity = 20000;

  explicit WidthCache(size_t capacity = kCapacity) : capacity_(capacity) {}

  std::optional<Pt> get(const WidthKey& key) const;
  // A key already present keeps its width; past the capacity the oldest key goes.
  void insert(WidthKey key, Pt width);
  size_t size() const { return entries_.size(); }

 private:
  std::unordered_map<WidthKey, Pt, WidthKeyHash> entries_;
  std::deque<const WidthKey*> order_;  // keys of entries_, oldest first (map nodes do not move)
  size_t capacity_;
};

// Whether two ASCII characters shape into two plain glyphs (no ligature, no
// offsets, clusters 0 and 1), with what the PDF writer needs of such a pair.
struct AsciiPairProbe {
  uint32_t simple = 0;
  int32_t first_shaped_advance = 0;  // font units
  int32_t first_hmtx_advance = 0;    // font units
  uint16_t units_per_em = 0;
  uint16_t second_glyph = 0;
};

// a and b below 128; a shaping failure is not simple.
AsciiPairProbe probe_ascii_pair(Bytes font, uint16_t units_per_em, uint8_t a, uint8_t b);

}  // namespace miraloten::font
