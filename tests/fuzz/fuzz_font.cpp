// Hostile font data: the table directory (plain fonts and collections), the
// cmap, names and the kern table give results or nothing, never a crash; the
// indexed kerning pre-pass agrees with pair-by-pair lookups. The first byte
// chooses what the rest is: a whole font, one cmap subtable, or a kern or
// name table placed in a directory of its own.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "font/sfnt/kern.h"
#include "font/sfnt/metrics.h"
#include "font/sfnt/names.h"
#include "font/faces/registry.h"
#include "font/sfnt/sfnt.h"
#include "fuzz_target.h"

namespace fuzz_font {

using namespace miraloten::font;

namespace {

const uint32_t kCodes[] = {0, 0x20, 0x41, 0xA0, 0xFF, 0x100, 0x3000, 0x8140, 0xF041, 0xFFFF, 0x10000, 0x1F600,
                           0x10FFFF, 0xFFFFFFFF};

void check_cmap_lookup(Bytes sub) {
  for (uint32_t c : kCodes)
    if (auto g = lookup_cmap(sub, c); g && *g == 0) std::abort();
}

void check_kern(const SfntDirectory& dir) {
  std::vector<uint16_t> glyphs;
  for (uint16_t g = 0; g < 24; ++g) glyphs.push_back(g);
  glyphs.push_back(0xFFFF);
  auto pairs = kern_pairs_among(dir, glyphs);
  size_t nonzero = 0;
  for (uint16_t l : glyphs)
    for (uint16_t r : glyphs)
      if (l && r && kern_pair_value(dir, l, r) != 0) ++nonzero;
  if (nonzero != pairs.size()) std::abort();
  for (const KernPair& p : pairs)
    if (kern_pair_value(dir, p.left, p.right) != p.value) std::abort();
}

void check_directory(const SfntDirectory& dir) {
  for (const CmapSubtable& s : list_cmap_subtables(dir)) check_cmap_lookup(s.bytes);
  for (uint32_t c : kCodes)
    if (auto g = cmap_glyph_for_char(dir, c); g && *g == 0) std::abort();
  (void)select_cmap_subtable(dir);
  FaceNames names = face_names_from_tables(dir, "/fonts/Fuzz-Face.ttf");
  if (names.primary.empty() && names.aliases.size() > 3) std::abort();
  check_kern(dir);
  (void)parse_face_metrics(dir);
  (void)regular_face_rank(dir);
}

SfntDirectory single_table(const char* tag, Bytes bytes) { return {{sfnt_tag(tag), bytes}}; }

}  // namespace

MIRALOTEN_FUZZ_TARGET(font, data, size) {
  if (size == 0) return 0;
  Bytes rest(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      for (uint32_t face = 0; face < 3; ++face) {
        auto dir = parse_sfnt_table_directory(rest, face);
        if (dir.ok()) check_directory(*dir);
      }
      (void)face_covers_char(rest, 0x41);
      (void)sfnt_cache_key(rest);
      uint32_t index = select_collection_face(rest, "Fuzz-Face.ttc");
      if (auto face = extract_collection_face(rest, index)) {
        auto dir = parse_sfnt_table_directory(*face, 0);
        if (dir.ok()) check_directory(*dir);
      }
      (void)read_font_face_names(rest, "x.otf");
      break;
    }
    case 1:
      check_cmap_lookup(rest);
      break;
    case 2:
      check_kern(single_table("kern", rest));
      break;
    case 3:
      (void)face_names_from_tables(single_table("name", rest), "");
      break;
  }
  return 0;
}

}  // namespace fuzz_font
