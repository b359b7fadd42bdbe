// The glyph outline program: one outline as a filled (or filled and stroked)
// path in a 1000-unit glyph space whose y axis points down. Glyph paint
// forms of synthetic-bold runs and the Type3 glyph procedures use it.
#pragma once

#include <cstdint>
#include <string>

#include "font/faces/glyph_outline.h"

namespace miraloten::pdf {

struct GlyphProgram {
  std::string content;
  float bbox[4] = {0, 0, 0, 0};  // min x, min y, max x, max y
  float advance = 0;
};

// `stroke_ppm`: the stroke width in millionths of the em; 0 fills only.
GlyphProgram glyph_outline_program(const font::GlyphOutlineResult& outline, uint32_t stroke_ppm);

}  // namespace miraloten::pdf
