/*
 * Splits UTF-8 text into grapheme clusters in one forward pass. Each character gets its break
 * class by binary search in a range table, and the rules decide from the two neighbouring classes
 * whether a cluster ends between them. Two rules need more than the neighbours, so the pass also
 * carries the length of the current regional indicator run and the progress of an emoji joiner
 * sequence.
 */
#include "layout/text/grapheme_breaks.h"

#include <algorithm>

#include "layout/text/text_routines.h"

namespace miraloten::layout {

namespace {

// Both ends are inclusive. The lookup needs the table sorted by first, without overlaps.
struct GraphemeBreakRange {
  char32_t first, last;
  uint8_t value;
};

#include "layout/text/grapheme_break_table.inc"

bool is_control(GraphemeBreak g) {
  return g == GraphemeBreak::Control || g == GraphemeBreak::CR || g == GraphemeBreak::LF;
}

// Whether the rules keep `prev` and `next` together, given the state of the
// text before `next`.
bool no_break(GraphemeBreak prev, GraphemeBreak next, size_t ri_run, bool emoji_zwj) {
  using G = GraphemeBreak;
  // The first rule that matches decides. CR LF has to come first, since the control rule would
  // split it.
  if (prev == G::CR && next == G::LF) return true;                                          // GB3
  if (is_control(prev) || is_control(next)) return false;                                   // GB4, GB5
  if (prev == G::L && (next == G::L || next == G::V || next == G::LV || next == G::LVT)) return true;  // GB6
  if ((prev == G::LV || prev == G::V) && (next == G::V || next == G::T)) return true;       // GB7
  if ((prev == G::LVT || prev == G::T) && next == G::T) return true;                        // GB8
  if (next == G::Extend || next == G::ZWJ || next == G::SpacingMark) return true;           // GB9, GB9a
  if (prev == G::Prepend) return true;                                                      // GB9b
  if (emoji_zwj && next == G::ExtendedPictographic) return true;                            // GB11
  // ri_run counts up to and including prev, so an odd run means an open pair: four indicators in a
  // row form two clusters.
  if (prev == G::RegionalIndicator && next == G::RegionalIndicator) return ri_run % 2 == 1;  // GB12, GB13
  return false;                                                                             // GB999
}

}  // namespace

GraphemeBreak grapheme_break_property(char32_t c) {
  const auto* end = std::end(kGraphemeBreakRanges);
  // Finds the first range that starts after c; only the one before it can contain c.
  const auto* it = std::upper_bound(std::begin(kGraphemeBreakRanges), end, c,
                                    [](char32_t v, const GraphemeBreakRange& r) { return v < r.first; });
  if (it == std::begin(kGraphemeBreakRanges)) return GraphemeBreak::Other;
  --it;
  return c <= it->last ? static_cast<GraphemeBreak>(it->value) : GraphemeBreak::Other;
}

std::vector<size_t> grapheme_cluster_ends(std::string_view text) {
  std::vector<size_t> ends;
  GraphemeBreak prev = GraphemeBreak::Other;
  size_t ri_run = 0;       // regional indicators directly before the current position
  bool pictographic = false;  // an Extended_Pictographic followed by Extend* so far
  bool emoji_zwj = false;     // ... and then a ZWJ just before the current position
  for (size_t pos = 0; pos < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[pos]);
    const TextChar c = b < 0x80 ? TextChar{b, 1} : text_char_at(text, pos);
    const GraphemeBreak g = grapheme_break_property(c.code);
    if (pos > 0 && !no_break(prev, g, ri_run, emoji_zwj)) ends.push_back(pos);
    // Must be set before pictographic is updated, because the ZWJ itself clears that flag.
    emoji_zwj = pictographic && g == GraphemeBreak::ZWJ;
    if (g == GraphemeBreak::ExtendedPictographic) {
      pictographic = true;
    } else if (g != GraphemeBreak::Extend) {
      pictographic = false;
    }
    ri_run = g == GraphemeBreak::RegionalIndicator ? ri_run + 1 : 0;
    prev = g;
    pos += c.length;
  }
  // The loop records a boundary only when the next character arrives, so the last cluster is
  // closed here.
  if (!text.empty()) ends.push_back(text.size());
  return ends;
}

}  // namespace miraloten::layout
