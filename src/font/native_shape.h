// Text shaping: one UTF-8 text in one sfnt face to positioned glyphs, with
// GSUB and GPOS over the raw font bytes, Arabic joining, Devanagari
// reordering, fractions, mirroring and variation sequences.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "font/be_read.h"

namespace miraloten::font {

// One glyph of a shaped text. Lengths are font units.
struct ShapedGlyph {
  uint32_t cluster = 0;     // UTF-8 byte offset (after the leading switch marks)
  uint32_t code_point = 0;  // the character the glyph stands for
  int32_t x_advance = 0;
  int32_t y_advance = 0;
  int32_t x_offset = 0;
  int32_t y_offset = 0;
  uint16_t glyph_id = 0;
};

struct ShapedText {
  std::vector<ShapedGlyph> glyphs;  // in visual order, left to right
  uint16_t units_per_em = 1000;
};

// Feature switches that travel at the very start of a text.
inline constexpr char32_t kKerningOffMark = 0xF0000;
inline constexpr char32_t kLigaturesOffMark = 0xF0001;

// Shapes `text` with face 0 of `font`. Nothing when the table directory cannot
// be read, or when a substitution or positioning stage meets a malformed
// table or a script the table does not support: shaping is all or nothing.
std::optional<ShapedText> shape_text(Bytes font, std::string_view text);

}  // namespace miraloten::font
