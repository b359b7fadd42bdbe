// The OpenType subsetter for faces with CFF or CFF2 outlines: the kept
// glyphs are renumbered in ascending order of their old ids (glyph 0
// first), the glyphs that an endchar composition draws are kept too, unused
// subroutines are dropped and the calls renumbered, and the font is written
// again as an OpenType font with a matching cmap, hmtx and maxp. A CID-keyed
// font gives glyph k the CID k, as a PDF addresses a CFF subset by glyph id.
#pragma once

#include <cstdint>
#include <vector>

#include "core/result.h"
#include "font/sfnt/be_read.h"

namespace miraloten::font {

// How unused subroutines are treated (the default drops them; the others
// serve measurement and are the fallbacks when calls cannot be renumbered).
enum class SubrPolicy { Drop, Blank, Keep };

class GlyphRemapper {
 public:
  // The caller's glyph ids in ascending order.
  explicit GlyphRemapper(std::vector<uint16_t> requested) : requested_(std::move(requested)) {}

  const std::vector<uint16_t>& requested() const { return requested_; }
  // After a subset: the face's glyph ids that it keeps, position = new id.
  const std::vector<uint16_t>& kept() const { return kept_; }
  uint16_t glyph_count() const { return uint16_t(kept_.size()); }

  std::vector<uint16_t>& kept_mut() { return kept_; }

 private:
  std::vector<uint16_t> requested_;
  std::vector<uint16_t> kept_;
};

Result<std::vector<uint8_t>> subset_cff_font(Bytes font, uint32_t face_index, GlyphRemapper& remapper,
                                             SubrPolicy policy = SubrPolicy::Drop);

}  // namespace miraloten::font
