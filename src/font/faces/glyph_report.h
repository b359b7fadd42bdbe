// Records of the per-character font fallback: the runs of one family each,
// the code point ranges that limit a candidate family, and the report of the
// characters that no font of the engine can show.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace miraloten::font {

struct FontRun {
  std::string text;    // UTF-8, in text order
  std::string family;  // the family that sets it
};

// Inclusive code point ranges; a present list limits its candidate to them.
using CodeRangeList = std::vector<std::pair<uint32_t, uint32_t>>;
using CandidateRanges = std::vector<std::optional<CodeRangeList>>;

struct GlyphReportEntry {
  uint32_t codepoint = 0;
  std::string character;                 // the character, UTF-8
  std::vector<std::string> fonts_tried;  // registered candidates of the first call that recorded it
  uint64_t count = 0;                    // saturating
};

// Filled across calls by its owner (one render); ordered by code point.
struct GlyphReport {
  std::map<uint32_t, GlyphReportEntry> entries;
};

}  // namespace miraloten::font
