// Values of the text properties as a declaration block keeps them: the
// keyword codes of white space, wrapping, line breaking, hyphenation,
// alignment, bidi and writing modes, and the values of text-indent,
// spacing, initial-letter, vertical-align, decoration, emphasis, shadows and
// border-spacing.
//
// Keyword slots are one byte: codes 0..N-1 for the property's N keywords in
// their fixed order, N for Inherit, N+1 for Initial, 255 for absent. The
// keyword readers here take a text, trim it and compare it ASCII
// case-insensitively themselves; failure is 255 or an absent value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "css/properties/border_values.h"
#include "css/values/lengths.h"
#include "css/values/shared_list.h"

namespace miraloten::css {

inline constexpr uint8_t kAbsentCode = 255;

// --- White space, wrapping, line breaking, hyphenation ---

// white-space: 0 Normal, 1 Pre, 2 NoWrap, 3 PreWrap, 4 BreakSpaces, 5 PreLine,
// 6 PreserveSpaces; 7 Inherit, 8 Initial.
enum WhiteSpaceCode : uint8_t {
  kWhiteSpaceNormal, kWhiteSpacePre, kWhiteSpaceNoWrap, kWhiteSpacePreWrap, kWhiteSpaceBreakSpaces,
  kWhiteSpacePreLine, kWhiteSpacePreserveSpaces, kWhiteSpaceInherit, kWhiteSpaceInitial,
};
// text-wrap-mode: 0 Wrap, 1 NoWrap; 2 Inherit, 3 Initial.
enum TextWrapModeCode : uint8_t { kWrap, kNoWrap, kTextWrapModeInherit, kTextWrapModeInitial };
// text-wrap-style: 0 Auto, 1 Balance, 2 Stable, 3 Pretty, 4 AvoidOrphans;
// 5 Inherit, 6 Initial.
inline constexpr uint8_t kTextWrapStyleInherit = 5, kTextWrapStyleInitial = 6;
// word-break: 0 Normal, 1 BreakWord, 2 BreakAll, 3 KeepAll (4 Anywhere is never
// read); 5 Inherit, 6 Initial.
inline constexpr uint8_t kWordBreakInherit = 5, kWordBreakInitial = 6;
// line-break: 0 Auto, 1 Loose, 2 Normal, 3 Strict, 4 Anywhere; 5 / 6.
// overflow-wrap: 0 Normal, 1 BreakWord, 2 Anywhere; 3 / 4.
// hyphens: 0 None, 1 Manual, 2 Auto; 3 / 4.

// "collapse" 0, "preserve" 3, "break-spaces" 4, "preserve-breaks" 5,
// "preserve-spaces" 6; else 255.
uint8_t parse_white_space_collapse_keyword(std::string_view text);
// "wrap" 0, "nowrap" 1; else 2 (which callers read as no keyword).
uint8_t parse_text_wrap_mode_keyword(std::string_view text);
uint8_t parse_text_wrap_style_keyword(std::string_view text);
uint8_t parse_line_break_keyword(std::string_view text);
uint8_t parse_hyphens_keyword(std::string_view text);
uint8_t parse_word_break_keyword(std::string_view text);
uint8_t parse_overflow_wrap_keyword(std::string_view text);
// The (white-space, text-wrap-mode) pair of a white-space value; a second
// code of 2 means the text did not read (also an empty text or one with
// var()).
std::pair<uint8_t, uint8_t> parse_white_space_keywords(std::string_view text);
// The (text-wrap-mode, text-wrap-style) pair of a text-wrap value; a first
// code of 2 means the text did not read.
std::pair<uint8_t, uint8_t> parse_text_wrap_shorthand_keywords(std::string_view text);

inline constexpr std::string_view kWhiteSpaceShorthandMarker = "__miraloten_white_space_shorthand__:";
inline constexpr std::string_view kTextWrapShorthandMarker = "__miraloten_text_wrap_shorthand__:";

enum class HyphenateCharacterKind : uint8_t { Absent, Auto, Text, Inherit, Initial };
struct HyphenateCharacter {
  HyphenateCharacterKind kind = HyphenateCharacterKind::Absent;
  std::string text;  // for Text: the unquoted content
  bool operator==(const HyphenateCharacter&) const = default;
};
// "auto" Auto, a quoted string Text (nothing but white space after it);
// nothing otherwise.
std::optional<HyphenateCharacter> parse_hyphenate_character_text(std::string_view text);

// --- Alignment, indentation, spacing, transformation, initial letter ---

// text-align: 0 Start, 1 End, 2 MatchParent, 3 Left, 4 Center, 5 Right,
// 6 Justify, 7 JustifyAll; the CSS-wide keywords map onto these.
// text-align-last: 0 Auto, 1 Start, 2 End, 3 Left, 4 Center, 5 Right,
// 6 Justify; 7 Inherit, 8 Initial.
inline constexpr uint8_t kTextAlignLastInherit = 7, kTextAlignLastInitial = 8;
// text-justify: 0 Auto, 1 None, 2 InterWord, 3 InterCharacter; 4 / 5.
inline constexpr uint8_t kTextJustifyInherit = 4, kTextJustifyInitial = 5;
// text-transform: 0 None, 1 Uppercase, 2 Lowercase, 3 Capitalize; 4 / 5.
inline constexpr uint8_t kTextTransformInherit = 4, kTextTransformInitial = 5;

uint8_t parse_text_align_keyword(std::string_view text);
// On a lower-cased text; "match-parent" is Start.
uint8_t parse_text_align_last_keyword(std::string_view lowered);
uint8_t parse_text_transform_keyword(std::string_view lowered);
// "distribute" is InterCharacter.
uint8_t parse_text_justify_keyword(std::string_view text);

// text-indent: a length (or Inherit / Initial; absent after revert-layer) and
// its two flags.
struct TextIndent {
  std::optional<LengthValue> length;
  bool hanging = false;
  bool each_line = false;
  bool operator==(const TextIndent&) const = default;
};
std::optional<TextIndent> parse_text_indent_value(std::string_view text);

// letter-spacing and word-spacing: "normal" is absolute 0, else a length.
std::optional<LengthValue> parse_spacing_length(std::string_view text);

enum class InitialLetterKind : uint8_t { Absent, Normal, Inherit, Value };
struct InitialLetter {
  InitialLetterKind kind = InitialLetterKind::Absent;
  float size = 0;     // at least 1, for Value
  uint64_t sink = 0;  // at least 1, for Value
  bool operator==(const InitialLetter&) const = default;
};
// The size and sink of "[drop|raise]* size [sink]" (no keyword).
std::optional<InitialLetter> parse_initial_letter_size(std::string_view lowered);

// --- Direction, bidi, writing modes, orientation, vertical alignment ---

// direction: 0 Ltr, 1 Rtl; 2 / 3. unicode-bidi: 0 Normal .. 5 Plaintext; 6 / 7.
// writing-mode: 0 HorizontalTb, 1 VerticalRl, 2 VerticalLr, 3 SidewaysRl,
// 4 SidewaysLr; 5 / 6. text-orientation: 0 Mixed, 1 Upright, 2 Sideways; 3 / 4.
// The whole value (CSS-wide keywords included) to its code; 255 for no
// entry. "revert-layer" is no entry.
uint8_t direction_code(std::string_view text);
uint8_t unicode_bidi_code(std::string_view text);
uint8_t writing_mode_code(std::string_view text);
uint8_t text_orientation_code(std::string_view text);

// vertical-align: a length or one of eight keywords, whose tags follow the
// length kinds.
enum class VerticalAlignKeyword : uint8_t {
  Baseline = 14, Sub, Super, TextTop, Top, Middle, TextBottom, Bottom,
};
struct VerticalAlign {
  std::optional<VerticalAlignKeyword> keyword;
  LengthValue length{};  // when no keyword; Inherit for "inherit"
  uint8_t tag() const { return keyword ? uint8_t(*keyword) : uint8_t(length.kind()); }
  bool is_inherit() const { return !keyword && length.kind() == LengthKind::Inherit; }
  bool operator==(const VerticalAlign&) const = default;
};
// A keyword ("unset", "revert", "initial" are Baseline), "inherit" (a length
// of kind Inherit), or a length (a bare number only when zero).
std::optional<VerticalAlign> parse_vertical_align_keyword_or_length(std::string_view text);

// --- Decoration and emphasis ---

// A decoration or emphasis colour: the alpha is folded in over white.
enum class SlotColorTag : uint32_t { Colour = 0, Inherit = 2, Initial = 3, CurrentColor = 4, Absent = 0xFFFFFFFF };
struct SlotColor {
  SlotColorTag tag = SlotColorTag::Absent;
  float r = 0, g = 0, b = 0;
  bool operator==(const SlotColor&) const = default;
};
// text-decoration-style: 0 Solid, 1 Double, 2 Dotted, 3 Dashed, 4 Wavy; 5 / 6.
// text-decoration-skip-ink: 0 Auto, 1 None, 2 All; 3 / 4.
// text-emphasis-style: 0 None, 1 Dot; 2 / 3. text-emphasis-position: 0 Over,
// 1 Under; 2 / 3.

// text-decoration-thickness: a line width, or a CSS-wide keyword.
enum class DecorationThicknessKind : uint8_t { Width, Inherit, Initial };
struct DecorationThickness {
  DecorationThicknessKind kind = DecorationThicknessKind::Initial;
  LineThickness width{};  // for Width
  bool operator==(const DecorationThickness&) const = default;
};

enum class UnderlineOffsetKind : uint8_t { Auto, Length, Inherit, Initial };
struct TextUnderlineOffset {
  UnderlineOffsetKind kind = UnderlineOffsetKind::Auto;
  LengthValue length{};  // Absolute, Percent, Em, Rem or Calc
  bool operator==(const TextUnderlineOffset&) const = default;
};
// "auto", or a length of the kinds above.
std::optional<TextUnderlineOffset> parse_underline_offset_length(std::string_view text);

// vertical: 0 Auto, 1 FromFont, 2 Under, 3 Inherit, 4 Initial, 255 absent;
// side: 0 Left, 1 Right, 2 none.
struct TextUnderlinePosition {
  uint8_t vertical = kAbsentCode;
  uint8_t side = 2;
  bool operator==(const TextUnderlinePosition&) const = default;
};
std::optional<TextUnderlinePosition> parse_underline_position_keywords(std::string_view text);

// "none" 0, or "dot" with any "filled" (1).
std::optional<uint8_t> parse_emphasis_style_keywords(std::string_view text);
// "currentcolor", or a colour folded over white.
std::optional<SlotColor> parse_emphasis_color(std::string_view text);
// A colour with its alpha folded over white.
SlotColor slot_colour_over_white(float r, float g, float b, float alpha);

// --- Shadows ---

// One text shadow: offsets, blur (spread 0, never inset), and the colour or
// the colour text still to resolve.
using ShadowSpec = BoxShadow;
enum class ShadowListKind : uint8_t { List, Inherit, Initial };
struct ShadowList {
  ShadowListKind kind = ShadowListKind::List;
  SharedList<ShadowSpec> shadows;  // empty for "none"
  bool operator==(const ShadowList&) const = default;
};
// "none", or comma-separated shadows of two or three lengths and at most one
// colour in any order.
std::optional<std::vector<ShadowSpec>> parse_shadow_list_items(std::string_view text);

// --- Border spacing ---

struct BorderSpacing {
  LengthValue horizontal{};
  LengthValue vertical{};
  bool operator==(const BorderSpacing&) const = default;
};
// The first length, and the second (or the first again); parts that are no
// length are skipped; nothing without a length.
std::optional<BorderSpacing> parse_border_spacing_value(std::string_view text);

}  // namespace miraloten::css
