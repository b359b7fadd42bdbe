// Hostile CFF and CFF2 data: the table readers give a font or nothing, and
// every glyph runs through the charstring interpreter into both sinks (the
// outline and the rasteriser's glyph path) within the stack, nesting,
// operator and segment limits. The first byte chooses: a 'CFF ' table, a
// 'CFF2' table, or a bare charstring with global and local subroutines cut
// from the rest.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "font/cff/cff.h"
#include "font/cff/charstring.h"
#include "fuzz_target.h"

namespace fuzz_cff {

using namespace miraloten::font;

namespace {

template <class Font>
void run_glyphs(const Font& font) {
  const uint32_t n = std::min<uint32_t>(font.charstrings.size(), 64);
  for (uint32_t g = 0; g < n; ++g) {
    GlyphOutline outline;
    GlyphPathBuilder path;
    path.scale = 0.5f;
    if constexpr (std::is_same_v<Font, CffFont>) {
      bool a = run_cff_glyph(font, uint16_t(g), outline);
      bool b = run_cff_glyph(font, uint16_t(g), path);
      if (a != b) std::abort();
    } else {
      bool a = run_cff2_glyph(font, uint16_t(g), outline);
      bool b = run_cff2_glyph(font, uint16_t(g), path);
      if (a != b) std::abort();
    }
    if (outline.segments.size() > kMaxCharstringSegments + 1) std::abort();
  }
}

// An INDEX of the pieces, with a two-byte count.
std::vector<uint8_t> index_of(const std::vector<Bytes>& pieces) {
  std::vector<uint8_t> b{uint8_t(pieces.size() >> 8), uint8_t(pieces.size()), 4};
  uint32_t off = 1;
  auto put = [&](uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
  };
  put(off);
  for (Bytes p : pieces) put(off += uint32_t(p.size()));
  for (Bytes p : pieces) b.insert(b.end(), p.begin(), p.end());
  return b;
}

}  // namespace

MIRALOTEN_FUZZ_TARGET(cff, data, size) {
  if (size < 2) return 0;
  Bytes rest(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      if (auto f = parse_cff_bytes(rest)) run_glyphs(*f);
      break;
    case 1:
      if (auto f = parse_cff2_bytes(rest)) run_glyphs(*f);
      break;
    default: {
      // Glyph, then 4 global and 4 local subroutines, split at 0x0E 0x0E.
      std::vector<Bytes> pieces;
      size_t start = 0;
      for (size_t i = 0; i + 1 < rest.size() && pieces.size() < 8; ++i)
        if (rest[i] == 0x0E && rest[i + 1] == 0x0E) pieces.push_back(rest.subspan(start, i - start)), start = i + 2;
      pieces.push_back(rest.subspan(start));
      std::vector<Bytes> glyph{pieces[0]}, g(pieces.begin() + 1, pieces.begin() + std::min<size_t>(pieces.size(), 5)),
          l(pieces.begin() + std::min<size_t>(pieces.size(), 5), pieces.end());
      auto gi = index_of(glyph), gs = index_of(g), ls = index_of(l);
      CffFont font;
      font.charstrings = *parse_cff_index(gi, 0, 2);
      font.global_subrs = *parse_cff_index(gs, 0, 2);
      font.fd_local_subrs.push_back(*parse_cff_index(ls, 0, 2));
      font.charset = {0};
      run_glyphs(font);
      Cff2Font font2;
      font2.charstrings = font.charstrings;
      font2.global_subrs = font.global_subrs;
      font2.fd_local_subrs = font.fd_local_subrs;
      font2.variation_store.region_scalars = {0.5f, 1.0f};
      font2.variation_store.region_index_lists = {{0, 1}, {1}};
      run_glyphs(font2);
    }
  }
  return 0;
}

}  // namespace fuzz_cff
