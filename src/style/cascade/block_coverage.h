// What a declaration block writes and reads, for leaving out blocks whose
// every value a later block of the same element overwrites.
//
// A block is applied in full or not at all. Walking an element's matched
// blocks from the last applied to the first, the cascade keeps the set of
// slots whose value at that point no longer matters: a later block
// overwrites it and no block in between reads it. A skippable block all of
// whose slots are in that set changes nothing that survives and is left
// out. Skippable blocks hold only families and values whose application
// writes its slots from the block and the parent alone: no var() resolved
// while applying (it spends the element's substitution budget; pending
// texts read at the end of the cascade are fine) but pending margin and
// padding sides and var() declarations of properties that read nothing,
// which, left out, charge the budget their kept results took (or are
// applied when a result is not kept), no logical side, no
// background position axis, no currentColor background (the colour
// followers of text decoration and borders follow `color` after every
// block, so they read nothing). Every other block is applied; custom
// properties and pending side texts read only the custom properties, any
// other family may read the font, the colour and the background layers as
// they stand (kCoverageReadBits). A block with `all` or revert-layer turns leaving out
// off for the element: its result reads the style as a whole, or a
// snapshot taken before earlier blocks.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "css/properties/specified_values.h"
#include "style/cascade/apply.h"
#include "style/computed/style_context.h"

namespace miraloten::style {

// The slots, one bit each. A bit covers the computed fields the application
// writes for it, its pending text included.
enum CoverageSlot : uint8_t {
  kCoverColor,
  kCoverFontSize, kCoverLineHeight, kCoverFontFamily, kCoverFontWeight, kCoverFontStyle, kCoverFontStretch,
  kCoverFontSizeAdjust, kCoverFontKerning, kCoverFontLigatures, kCoverFontCaps,
  kCoverSynthesisWeight, kCoverSynthesisStyle, kCoverSynthesisSmallCaps, kCoverSynthesisPosition,
  kCoverMargin,                       // four bits: top, right, bottom, left
  kCoverPadding = kCoverMargin + 4,   // four bits
  kCoverSize = kCoverPadding + 4,     // six bits: width, height, min-width, min-height, max-width, max-height
  kCoverBorderWidth = kCoverSize + 6, // four bits each, by box slot
  kCoverBorderStyle = kCoverBorderWidth + 4,
  kCoverBorderColor = kCoverBorderStyle + 4,
  kCoverBorderAllColor = kCoverBorderColor + 4,  // border_color, its follower flag and pending text
  kCoverBorderImage,                  // the whole border-image group
  kCoverBackground,                   // the whole background group and its pending text
  kCoverDisplay,
  kCoverDecorationLine, kCoverDecorationColor, kCoverDecorationStyle, kCoverDecorationThickness,
  kCoverDecorationSkipInk,
  kCoverFontWeightOrigin,             // font_weight_from_author, marked by the cascade for a block setting the weight
  kCoverColorPending,                 // the pending colour text (kCoverColor is the colour itself)
  kCoverFontFamilyPending, kCoverFontWeightPending, kCoverFontStylePending,  // the same for these three
  kCoverSlotCount,
};
static_assert(kCoverSlotCount <= 64);
static_assert(kCoverMargin + 14 == kCoverBorderWidth && kCoverBorderWidth + 13 == kCoverBorderImage);

constexpr uint64_t cover_bit(unsigned slot) { return uint64_t(1) << slot; }

// What a block of unclassified families may read as it stands: the font
// (spacing, filters and var() lengths read the size), the colour
// (currentColor outside the followers) and the background layers (the
// position axes).
inline constexpr uint64_t kCoverageReadBits = [] {
  uint64_t m = cover_bit(kCoverColor) | cover_bit(kCoverBackground);
  for (unsigned s = kCoverFontSize; s <= kCoverSynthesisPosition; ++s) m |= cover_bit(s);
  return m;
}();

// What the kept var() resolutions under one set of custom-property maps
// (named by their stamp) tell of a block: filled by block_coverage.
struct KeptVarResults {
  uint64_t stamp = 0;
  bool complete = true;      // every pending side and var() declaration had a kept result
  bool var_display = false;  // a var() declaration's value overwrites the display
  uint32_t cost = 0;         // the substitutions they took in all
  uint32_t max_taken = 0;    // the most any one of them took
};

// With `kept`, the block's pending margin and padding sides and var()
// declarations are classified by their kept results under those maps: one
// that resolved writes what its value writes, one that did not writes
// nothing. Such a coverage holds for an element only while its maps carry
// that stamp, and only if each of those resolutions, made again, has the
// substitutions it took left in the budget. `plain`, the block's coverage
// made without kept results, may spare telling its families again.
BlockCoverage block_coverage(const css::SpecifiedValues& block, KeptVarResults* kept = nullptr,
                             const BlockCoverage* plain = nullptr);

// The slots a var() declaration of the property may write whatever its
// substituted value, for the properties whose declarations may be left out.
std::optional<uint64_t> var_declaration_writes(std::string_view name);

// The steps of an applied block that write only slots in `later` (slots
// later blocks overwrite with none between reading them): applying the
// block without them gives the same style in the end.
inline ApplyStepMask overwritten_steps(const BlockCoverage& coverage, uint64_t later) {
  if (coverage.droppable_steps == 0) return 0;
  // The slots each droppable step writes; a step with one of the block's
  // slots still open runs.
  constexpr uint64_t kFontSize = cover_bit(kCoverFontSize) | cover_bit(kCoverLineHeight) |
                                 cover_bit(kCoverFontSizeAdjust);
  constexpr uint64_t kFontRest = ((cover_bit(kCoverSynthesisPosition) << 1) - cover_bit(kCoverFontSize)) & ~kFontSize;
  constexpr uint64_t kDecoration = ((cover_bit(kCoverDecorationSkipInk) << 1) - cover_bit(kCoverDecorationLine));
  constexpr uint64_t kBox = ((uint64_t(1) << 14) - 1) << kCoverMargin;            // margins, paddings, sizes
  constexpr uint64_t kBorders = ((uint64_t(1) << 13) - 1) << kCoverBorderWidth;   // widths, styles, colours
  const uint64_t open = coverage.writes & ~later;
  ApplyStepMask runs = 0;
  if (open & kFontSize) runs |= step_bit(kStepFontsSize);
  if (open & (cover_bit(kCoverColor) | cover_bit(kCoverColorPending))) runs |= step_bit(kStepColor);
  if (open & cover_bit(kCoverBackground)) runs |= step_bit(kStepBackground);
  constexpr uint64_t kFontTexts =
      cover_bit(kCoverFontFamilyPending) | cover_bit(kCoverFontWeightPending) | cover_bit(kCoverFontStylePending);
  if (open & (kFontRest | kFontTexts)) runs |= step_bit(kStepFontFamilyWeight);
  if (open & kDecoration) runs |= step_bit(kStepDecoration);
  if (open & kBox) runs |= step_bit(kStepBox);
  if (open & kBorders) runs |= step_bit(kStepBorders);
  if (open & cover_bit(kCoverBorderImage)) runs |= step_bit(kStepOutlineTablesRadius);
  if (open & cover_bit(kCoverDisplay)) runs |= step_bit(kStepLayout);
  return coverage.droppable_steps & ~runs;
}

}  // namespace miraloten::style
