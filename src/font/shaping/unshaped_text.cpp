/*
 * Maps text to one glyph per visible character using only the character map and horizontal
 * advances, without substitution or positioning. Glyphs are collected in text order and rearranged
 * at the end for right-to-left text, while start and length keep pointing at the source bytes.
 */
#include "font/shaping/unshaped_text.h"

#include <algorithm>
#include <optional>

#include "core/text_tools.h"
#include "font/sfnt/be_read.h"
#include "font/shaping/feature_marks.h"
#include "font/shaping/unicode_data.h"

namespace miraloten::font {

namespace {

bool is_feature_mark(char32_t c) { return c == kerning_off_mark || c == ligatures_off_mark; }

}  // namespace

void unshaped_glyphs(const SfntDirectory& tables, std::string_view text, std::vector<UnshapedGlyph>& out) {
  out.clear();
  const HmtxAdvances advances(tables);
  std::optional<std::optional<SelectedCmap>> legacy;  // looked up at the first unmapped character
  auto glyph_of = [&](char32_t c) -> uint16_t {
    if (auto g = cmap_glyph_for_char(tables, uint32_t(c))) return *g;
    // The outer optional records that the search has run, the inner one whether it found a
    // subtable, so a failed search is not repeated.
    if (!legacy) legacy.emplace(select_cmap_subtable(tables));
    if (*legacy) return lookup_legacy_cmap((*legacy)->subtable.bytes, uint32_t(c)).value_or(0);
    return 0;
  };
  bool rtl = false, leading = true;
  for (size_t pos = 0; pos < text.size();) {
    char32_t c = 0xFFFD;
    const size_t n = core::decode_utf8_at(text, pos, c);
    const size_t len = n ? n : 1;
    if (!n) c = 0xFFFD;
    const size_t start = pos;
    pos += len;
    if (leading && is_feature_mark(c)) continue;
    // The first character after any feature marks fixes the direction for the whole text. This
    // must precede the ignorable test, which drops U+202E itself.
    if (leading) rtl = c == 0x202E;
    leading = false;
    if (is_default_ignorable(c)) continue;
    UnshapedGlyph g;
    g.code_point = c;
    g.start = uint32_t(start);
    g.length = uint32_t(len);
    g.glyph = glyph_of(c);
    if (rtl)
      if (std::optional<char32_t> mirror = mirror_char(c))
        if (const uint16_t m = glyph_of(*mirror); m != 0) g.glyph = m;
    g.advance = advances(g.glyph);
    out.push_back(g);
  }
  if (!rtl || out.size() < 2) return;
  // Right to left: clusters (a character and the combining marks after it)
  // in reverse order, each cluster's own order kept.
  std::reverse(out.begin(), out.end());
  // After the reversal marks stand before their base. A, B, U+0301 has become U+0301, B, A;
  // reversing the first two gives B, U+0301, A.
  for (size_t i = 0; i < out.size();) {
    size_t j = i;
    while (j + 1 < out.size() && canonical_combining_class(out[j].code_point) != 0) ++j;
    std::reverse(out.begin() + ptrdiff_t(i), out.begin() + ptrdiff_t(j) + 1);
    i = j + 1;
  }
}

int64_t unshaped_advance_sum(const SfntDirectory& tables, std::string_view text) {
  return with_unshaped_glyphs(tables, text, [](std::span<const UnshapedGlyph> glyphs) {
    int64_t sum = 0;
    for (const UnshapedGlyph& g : glyphs) sum += g.advance;
    return sum;
  });
}

}  // namespace miraloten::font
