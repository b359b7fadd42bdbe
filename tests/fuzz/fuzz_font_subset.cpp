// Hostile fonts through the subsetters: the TrueType subset (with the cmap
// rewrite), the CFF/CFF2 subset under each subroutine policy, and the cmap
// rewrite of a bare table give a result or nothing, never a crash. A
// TrueType subset that succeeds sums to 0xB1B0AFBA; a CFF subset reads back.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

#include "font/cff/cff.h"
#include "font/subset/cff_subset.h"
#include "font/subset/truetype_subset.h"
#include "fuzz_target.h"

namespace fuzz_font_subset {

using namespace miraloten;
using namespace miraloten::font;

MIRALOTEN_FUZZ_TARGET(font_subset, data, size) {
  if (size < 2) return 0;
  Bytes rest(data + 1, size - 1);
  const std::set<uint16_t> sets[] = {{}, {1, 2, 3}, {0, 5, 17, 40}, {uint16_t(data[0]), uint16_t(data[0] * 3)}};
  switch (data[0] % 3) {
    case 0:
      for (const auto& s : sets)
        if (auto sub = subset_truetype(rest, s); sub && sfnt_checksum(sub->font) != 0xB1B0AFBAu) std::abort();
      break;
    case 1:
      for (const auto& s : sets)
        for (SubrPolicy p : {SubrPolicy::Drop, SubrPolicy::Blank, SubrPolicy::Keep}) {
          GlyphRemapper remapper(std::vector<uint16_t>(s.begin(), s.end()));
          auto sub = subset_cff_font(rest, 0, remapper, p);
          if (!sub.ok()) continue;
          auto dir = parse_sfnt_table_directory(*sub, 0);
          if (!dir.ok()) std::abort();
          if (!parse_cff_table(*dir) && !parse_cff2_table(*dir)) std::abort();
        }
      break;
    default: {
      GlyphIdSet glyphs;
      for (size_t i = 0; i < std::min<size_t>(size, 8); ++i) glyphs.insert(uint16_t(data[i] * 7));
      auto out = subset_cmap(rest, glyphs);
      if (out.size() > rest.size()) std::abort();
    }
  }
  return 0;
}

}  // namespace fuzz_font_subset
