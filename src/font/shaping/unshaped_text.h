// The glyphs of a text drawn without shaping: what layout measures and what
// the PDF writer and the rasteriser draw when text is not shaped, so that
// the three agree glyph for glyph.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "font/sfnt/metrics.h"
#include "font/sfnt/sfnt.h"

namespace miraloten::font {

struct UnshapedGlyph {
  uint16_t glyph = 0;    // 0 for a character the face does not map
  uint16_t advance = 0;  // hmtx advance in font units (0 when it cannot be read)
  uint32_t start = 0;    // the character's bytes in the text
  uint32_t length = 0;
  char32_t code_point = 0;
};

// The glyphs of `text` in face 0 of `tables`, in drawing order: each
// character's glyph by the Unicode cmap (a legacy subtable for a face without
// one) and its nominal advance. Leading feature marks and every default
// ignorable character (direction marks and controls, joiners, U+FEFF...)
// draw nothing and take no room. A text that starts with U+202E (a
// right-to-left run as text drawing wraps it) is drawn from its last
// character to its first, each combining mark kept after its base and each
// mirrored character the face maps in its mirrored form.
void unshaped_glyphs(const SfntDirectory& tables, std::string_view text, std::vector<UnshapedGlyph>& out);

// Calls `use` with the unshaped glyphs of `text` (a span) and returns what it
// returns. The glyphs live in a buffer kept per thread and call site, let go
// once it has held more than 64 Ki glyphs.
template <class F>
decltype(auto) with_unshaped_glyphs(const SfntDirectory& tables, std::string_view text, F&& use) {
  thread_local std::vector<UnshapedGlyph> glyphs;
  struct Release {
    ~Release() {
      if (glyphs.capacity() > 65536) std::vector<UnshapedGlyph>().swap(glyphs);
    }
  } release;
  unshaped_glyphs(tables, text, glyphs);
  return std::forward<F>(use)(std::span<const UnshapedGlyph>(glyphs));
}

// The sum of the advances of unshaped_glyphs, in font units.
int64_t unshaped_advance_sum(const SfntDirectory& tables, std::string_view text);

}  // namespace miraloten::font
