// Extended grapheme clusters (the default rules of Unicode's text
// segmentation, Unicode 15.0): what justification keeps together when it
// spreads letters apart, so that combining marks stay on their bases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace miraloten::layout {

enum class GraphemeBreak : uint8_t {
  Other,
  CR,
  LF,
  Control,
  Extend,
  ZWJ,
  RegionalIndicator,
  Prepend,
  SpacingMark,
  L,
  V,
  T,
  LV,
  LVT,
  ExtendedPictographic,
};

GraphemeBreak grapheme_break_property(char32_t c);

// The byte offsets where the clusters of a UTF-8 text end, in order (the
// last is the text's length; none for an empty text). A byte that does not
// start a well-formed sequence is a character of its own.
std::vector<size_t> grapheme_cluster_ends(std::string_view text);

}  // namespace miraloten::layout
