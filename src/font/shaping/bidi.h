// The Unicode Bidirectional Algorithm (Unicode 15.0): paragraphs (P1-P3),
// explicit levels and isolates to depth 125 (X1-X10), weak types (W1-W7),
// bracket pairs (N0 with the 63-entry stack of BD16), neutrals (N1-N2),
// implicit levels (I1-I2) and, per line, L1 and the reordering of L2.
//
// Text layout resolves a UTF-8 text into paragraphs with one level per byte,
// then asks for one line's levels and visual runs; the HTML compile asks for
// a text's first strong direction. Shaping decides its own run direction and
// does not come here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "font/shaping/unicode_data.h"

namespace miraloten::font {

// Deepest explicit embedding level (BD2).
inline constexpr uint8_t kBidiMaxDepth = 125;

enum class BidiDirection : uint8_t { Ltr, Rtl };

struct BidiParagraph {
  size_t start = 0;  // first position (byte of the text, or index of a class sequence)
  size_t end = 0;    // one past the last, the paragraph separator included
  uint8_t level = 0;
};

// The resolved levels of a text. Positions are bytes of the UTF-8 text (every
// byte of a character carries the character's values) or, for a bare class
// sequence, its indices. Characters removed by rule X9 (embedding and override
// controls, PDF, BN) take the level of the character before them, or the
// paragraph level at a paragraph's start.
struct BidiInfo {
  std::vector<BidiClass> original_classes;
  std::vector<uint8_t> levels;
  std::vector<BidiParagraph> paragraphs;
};

// Resolves a text. With a paragraph level every paragraph takes it (0 or 1;
// higher values are taken modulo 2); without one each paragraph takes the
// direction of its first strong character (P2, P3), left to right when it has
// none. Bytes that are not well-formed UTF-8 count as U+FFFD, one per byte.
BidiInfo bidi_resolve(std::string_view text, std::optional<uint8_t> paragraph_level);

// The same over bare bidi classes (no characters, so no bracket pairs): the
// entry for class-level conformance data.
BidiInfo bidi_resolve_classes(std::span<const BidiClass> classes, std::optional<uint8_t> paragraph_level);

// Whether the class is removed by rule X9 (the level of such a position is
// not defined by the algorithm).
bool bidi_removed_by_x9(BidiClass c);

// The levels of the line [line_start, line_end) of the given paragraph
// (clamped to it) with rule L1 applied: element k is the level of position
// line_start + k.
std::vector<uint8_t> bidi_line_levels(const BidiInfo& info, const BidiParagraph& paragraph, size_t line_start,
                                      size_t line_end);

struct BidiRun {
  size_t start = 0;
  size_t end = 0;
  uint8_t level = 0;
};

// The line's maximal runs of equal level (after L1), in visual order (L2).
std::vector<BidiRun> bidi_visual_runs(const BidiInfo& info, const BidiParagraph& paragraph, size_t line_start,
                                      size_t line_end);

// Rule L2 over a list of levels: the indices of the list in visual order,
// left to right.
std::vector<size_t> bidi_reorder_visual(std::span<const uint8_t> levels);

// The direction of the text's first strong character by rule P2: L gives left
// to right, R and AL right to left; text between an isolate initiator and its
// matching PDI (or the end) is passed over; a paragraph separator ends the
// search with nothing.
std::optional<BidiDirection> first_strong_direction(std::string_view text);

}  // namespace miraloten::font
