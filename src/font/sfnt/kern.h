// The legacy 'kern' table (Microsoft and Apple headers; formats 0, 2 and 3).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "font/sfnt/sfnt.h"

namespace miraloten::font {

// Adjustment between two glyphs in font units: the saturating sum over every
// horizontal, non-cross-stream subtable of the first 'kern' table, read in
// place; 0 when there is none.
int16_t kern_pair_value(const SfntDirectory& tables, uint16_t left, uint16_t right);

// One format 2 subtable (its whole bytes), with a header of 6 (Microsoft) or
// 8 (Apple) bytes.
std::optional<int16_t> kern_class_pair_value(Bytes subtable, uint32_t header_size, uint16_t left, uint16_t right);

struct KernPair {
  uint16_t left = 0;
  uint16_t right = 0;
  int16_t value = 0;
};

// Every pair of glyphs from `glyphs` (0 skipped, duplicates allowed) whose
// kern_pair_value is not 0, each pair once. The subtables are indexed once and
// format 0 tables are read by their pair records, so a face with thousands of
// subtables or pairs costs time in proportion to its table, not to pairs
// times subtables.
std::vector<KernPair> kern_pairs_among(const SfntDirectory& tables, std::span<const uint16_t> glyphs);

}  // namespace miraloten::font
