// Per-face metrics computed once at registration: widths, glyph ids and
// kerning of the codes 32..255, vertical metrics and the values of a PDF
// font descriptor.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>

#include "font/sfnt/sfnt.h"

namespace miraloten::font {

// Font units to 1/1000 em: in 32-bit floating point, rounded half away from
// zero, saturating (not-a-number gives 0).
int16_t scale_to_1000_signed(int32_t units, uint16_t units_per_em);
uint16_t scale_to_1000_unsigned(int32_t units, uint16_t units_per_em);

struct FaceMetrics {
  std::array<uint16_t, 224> widths_1000{};  // codes 32..255, index = code - 32
  std::array<uint16_t, 224> advances{};     // font units
  std::array<uint16_t, 224> glyph_ids{};    // 0 when none
  // left glyph + (right glyph << 16) -> adjustment in font units, non-zero only.
  std::unordered_map<uint32_t, int16_t> latin_kerning;
  std::array<int16_t, 4> bbox{};  // head xMin, yMin, xMax, yMax, 1000-unit
  std::optional<int16_t> underline_thickness_units;
  std::optional<std::pair<int16_t, int16_t>> underline;  // position, thickness, 1000-unit
  std::optional<std::pair<int16_t, int16_t>> strikeout;  // position, size, 1000-unit
  uint16_t units_per_em = 1000;
  int16_t ascent = 0;
  int16_t descent = 0;
  int16_t ascender = 0;   // font units
  int16_t descender = 0;  // font units
  int16_t line_gap = 0;
  int16_t cap_height = 0;
  int16_t italic_angle = 0;
  uint16_t stem_v = 80;
  uint16_t weight_class = 400;
  uint16_t space_width = 0;
  uint16_t space_advance = 0;
  bool fixed_pitch = false;
  bool symbolic = false;
  uint8_t first_char = 32;
  uint8_t last_char = 255;

  // Kerning of two glyphs of glyph_ids, 0 when none.
  int16_t latin_kern(uint16_t left, uint16_t right) const {
    auto it = latin_kerning.find(uint32_t(left) | uint32_t(right) << 16);
    return it == latin_kerning.end() ? 0 : it->second;
  }
};

struct ParsedFaceMetrics {
  FaceMetrics metrics;
  bool has_cff = false;  // a "CFF " or "CFF2" table exists
};

// Never fails: missing or short tables give the defaults.
ParsedFaceMetrics parse_face_metrics(const SfntDirectory& tables);

// The hmtx advance of a glyph in font units, with the face's tables found
// once; 0 where the tables do not give one.
struct HmtxAdvances {
  Bytes hmtx;
  uint32_t num_glyphs = 0, num_metrics = 0;
  explicit HmtxAdvances(const SfntDirectory& tables);
  // None for a glyph past the face's glyphs or tables that do not reach it.
  std::optional<uint16_t> read(uint16_t glyph) const;
  uint16_t operator()(uint16_t glyph) const { return read(glyph).value_or(0); }
};

// The advance of a glyph in font units from hmtx (glyphs at or past
// numberOfHMetrics take the last long metric); 0 when it cannot be read.
uint16_t glyph_advance_units(const SfntDirectory& tables, uint16_t glyph);

// unitsPerEm from head (0 counts as 1); 1000 when head is shorter than 20 bytes.
uint16_t units_per_em_of(const SfntDirectory& tables);

}  // namespace miraloten::font
