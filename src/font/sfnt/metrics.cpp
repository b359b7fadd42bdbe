/*
 * Derives per-face metrics from the tables of a parsed sfnt directory. parse_face_metrics reads
 * unitsPerEm first, because the 1/1000 em values are scaled by it, then maps codes 32..255 to
 * glyphs and uses those glyphs for the advance and kerning lookups. Vertical metrics follow,
 * chosen between OS/2 and hhea, and then style values from OS/2, post and head. An absent table
 * leaves defaults in place rather than failing the call.
 */
#include "font/sfnt/metrics.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "font/sfnt/kern.h"

namespace miraloten::font {

namespace {

// With units_per_em 2048, 1229 units give 600.1 and round to 600. A units_per_em of 0 makes the
// scale infinite, and 0 units times that is not a number, which both callers turn into 0 before
// clamping.
float scaled_1000(int32_t units, uint16_t units_per_em) {
  float scale = 1000.0f / float(units_per_em);
  return std::round(float(units) * scale);
}

}  // namespace

int16_t scale_to_1000_signed(int32_t units, uint16_t units_per_em) {
  float v = scaled_1000(units, units_per_em);
  if (std::isnan(v)) return 0;
  return int16_t(std::clamp(v, -32768.0f, 32767.0f));
}

uint16_t scale_to_1000_unsigned(int32_t units, uint16_t units_per_em) {
  float v = scaled_1000(units, units_per_em);
  if (std::isnan(v)) return 0;
  return uint16_t(std::clamp(v, 0.0f, 65535.0f));
}

uint16_t units_per_em_of(const SfntDirectory& tables) {
  auto head = find_sfnt_table(tables, sfnt_tag("head"));
  if (!head || head->size() < 20) return 1000;
  return std::max<uint16_t>(be16(*head, 18), 1);
}

// Leaves both counts at 0 when a table is missing or short, so read then answers none without
// touching hmtx.
HmtxAdvances::HmtxAdvances(const SfntDirectory& tables) {
  auto maxp = find_sfnt_table(tables, sfnt_tag("maxp"));
  auto hhea = find_sfnt_table(tables, sfnt_tag("hhea"));
  auto h = find_sfnt_table(tables, sfnt_tag("hmtx"));
  if (!maxp || maxp->size() < 6 || !hhea || hhea->size() < 36 || !h) return;
  num_glyphs = be16(*maxp, 4);
  num_metrics = be16(*hhea, 34);
  hmtx = *h;
}

std::optional<uint16_t> HmtxAdvances::read(uint16_t g) const {
  if (num_metrics == 0 || g >= num_glyphs) return std::nullopt;
  // With 3 long metrics, glyph 10 uses entry 2 at byte 8, so hmtx needs 10 bytes. The zero test
  // above keeps num_metrics - 1 from wrapping.
  const uint32_t k = std::min<uint32_t>(num_metrics - 1, g);
  if (hmtx.size() < size_t(4) * k + 2) return std::nullopt;
  return be16(hmtx, size_t(4) * k);
}

uint16_t glyph_advance_units(const SfntDirectory& tables, uint16_t glyph) { return HmtxAdvances(tables)(glyph); }

ParsedFaceMetrics parse_face_metrics(const SfntDirectory& tables) {
  ParsedFaceMetrics out;
  FaceMetrics& m = out.metrics;
  const uint16_t upem = units_per_em_of(tables);
  m.units_per_em = upem;
  auto s1000 = [upem](int32_t v) { return scale_to_1000_signed(v, upem); };

  // Glyphs of the codes 32..255: Unicode first, then a legacy subtable.
  auto legacy = select_cmap_subtable(tables);
  for (uint32_t c = 32; c <= 255; ++c) {
    std::optional<uint16_t> g = cmap_glyph_for_char(tables, c);
    // legacy is set only for a face without a Unicode subtable, so a code that a Unicode face
    // lacks stays at glyph 0 with advance 0.
    if (!g && legacy) g = lookup_legacy_cmap(legacy->subtable.bytes, c);
    uint16_t glyph = g.value_or(0);
    uint16_t advance = glyph ? glyph_advance_units(tables, glyph) : 0;
    m.glyph_ids[c - 32] = glyph;
    m.advances[c - 32] = advance;
    m.widths_1000[c - 32] = scale_to_1000_unsigned(advance, upem);
  }
  // Needs the finished glyph_ids. The key must be packed as in latin_kern: left 5 and right 7 give
  // 5 + 7 * 65536 = 458757.
  for (const KernPair& p : kern_pairs_among(tables, m.glyph_ids))
    m.latin_kerning[uint32_t(p.left) | uint32_t(p.right) << 16] = p.value;

  // Vertical metrics.
  Bytes hhea = find_sfnt_table(tables, sfnt_tag("hhea")).value_or(Bytes{});
  auto os2_opt = find_sfnt_table(tables, sfnt_tag("OS/2"));
  int32_t ascender = 0, descender = 0, line_gap = 0;
  if (os2_opt) {
    Bytes os2 = *os2_opt;
    const size_t n = os2.size();
    // Bit 7 of fsSelection asks for the typographic values and has that meaning from OS/2 version
    // 4 on. When set, they win even if zero; otherwise non-zero hhea values come first, then
    // non-zero typographic ones, then the Windows ones.
    bool typo = n >= 64 && be16(os2, 0) >= 4 && (be16(os2, 62) & 0x80);
    int16_t typo_asc = be16s_or(os2, 68), typo_desc = be16s_or(os2, 70), typo_gap = be16s_or(os2, 72);
    int16_t hhea_asc = be16s_or(hhea, 4), hhea_desc = be16s_or(hhea, 6);
    if (typo)
      ascender = n >= 70 ? typo_asc : 0;
    else if (hhea.size() >= 6 && hhea_asc != 0)
      ascender = hhea_asc;
    else if (n >= 70 && typo_asc != 0)
      ascender = typo_asc;
    else if (n >= 76)
      ascender = be16s(os2, 74);
    // The Windows descent is a positive distance below the baseline, so it is negated; the cap
    // keeps it within int16_t, as in 40000 giving -32767.
    if (typo)
      descender = n >= 72 ? typo_desc : 0;
    else if (hhea.size() >= 8 && hhea_desc != 0)
      descender = hhea_desc;
    else if (n >= 72 && typo_desc != 0)
      descender = typo_desc;
    else if (n >= 78)
      descender = -int32_t(std::min<uint16_t>(be16(os2, 76), 32767));
    if (typo)
      line_gap = n >= 74 ? typo_gap : 0;
    else if (hhea.size() >= 8 && hhea_asc != 0 && hhea_desc != 0)
      line_gap = be16s_or(hhea, 8);
    else if ((n >= 70 && typo_asc != 0) || (n >= 74 && typo_desc != 0))
      line_gap = n >= 74 ? typo_gap : 0;
  } else {
    ascender = be16s_or(hhea, 4);
    descender = be16s_or(hhea, 6);
    line_gap = be16s_or(hhea, 8);
  }
  m.ascender = int16_t(ascender);
  m.descender = int16_t(descender);
  m.ascent = s1000(ascender);
  m.descent = s1000(descender);
  m.line_gap = s1000(line_gap);

  m.cap_height = m.ascent;
  if (os2_opt) {
    Bytes os2 = *os2_opt;
    if (os2.size() >= 90 && be16(os2, 0) >= 2) m.cap_height = s1000(be16s(os2, 88));
    if (os2.size() >= 6) {
      uint16_t w = be16(os2, 4);
      if (w >= 1 && w <= 1000) m.weight_class = w;
    }
    m.strikeout = std::pair{s1000(be16s_or(os2, 28)), s1000(be16s_or(os2, 26))};
  }
  if (auto post = find_sfnt_table(tables, sfnt_tag("post"))) {
    if (post->size() >= 8) {
      // The angle is 16.16 fixed point: 0xFFF40000 is -786432, and divided by 65536 that gives
      // -12.
      double degrees = std::round(double(int32_t(be32(*post, 4))) / 65536.0);
      m.italic_angle = int16_t(std::clamp(degrees, -32768.0, 32767.0));
    }
    if (post->size() >= 12) {
      m.underline = std::pair{s1000(be16s(*post, 8)), s1000(be16s(*post, 10))};
      m.underline_thickness_units = be16s(*post, 10);
    }
    m.fixed_pitch = post->size() >= 16 && be32(*post, 12) != 0;
  }
  if (auto head = find_sfnt_table(tables, sfnt_tag("head")))
    for (int i = 0; i < 4; ++i) m.bbox[i] = s1000(be16s_or(*head, 36 + 2 * i));
  m.space_width = m.widths_1000[0];
  m.space_advance = m.advances[0];
  m.symbolic = legacy && legacy->symbol;
  out.has_cff = find_sfnt_table(tables, sfnt_tag("CFF ")) || find_sfnt_table(tables, sfnt_tag("CFF2"));
  return out;
}

}  // namespace miraloten::font
