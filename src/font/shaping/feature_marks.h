// Marks that may stand at the head of a text, in any order and number, to
// switch features off for shaping and measurement: U+F0000 leaves kerning out,
// U+F0001 leaves "liga" and "clig" out.
#pragma once

namespace miraloten::font {

inline constexpr char32_t kerning_off_mark = 0xF0000;
inline constexpr char32_t ligatures_off_mark = 0xF0001;

}  // namespace miraloten::font
