// The steps of shape_text between the character buffer and the positioned
// glyphs: character preparation, feature stages and lookup collection, the
// Arabic and Devanagari stages. Used by native_shape.cpp and by the tests.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "font/sfnt/sfnt.h"
#include "font/shaping/shape_layout.h"

namespace miraloten::font {

// The tables of face 0 that shaping reads, found once per call: the first
// table of each tag, and the Unicode cmap subtables in their order.
struct ShapeFace {
  std::optional<Bytes> head, maxp, hhea, hmtx, gdef, gsub, gpos;

  explicit ShapeFace(SfntDirectory dir);
  // A face for one shaping that reads `base`'s directory and cmap lists
  // (which must outlive it) and keeps a glyph memo of its own: a shaping
  // with a ShapeCache takes its face this way, without copying the lists.
  struct Borrow {};
  ShapeFace(const ShapeFace& base, Borrow);
  ShapeFace(const ShapeFace&) = delete;
  ShapeFace& operator=(const ShapeFace&) = delete;

  const SfntDirectory& directory() const { return tables_->directory; }
  // Every usable cmap subtable, in order.
  const std::vector<CmapSubtable>& cmaps() const { return tables_->cmaps; }
  // cmap_glyph_for_char.
  std::optional<uint16_t> glyph(uint32_t code_point) const {
    int32_t g = glyph_or_negative(code_point);
    return g < 0 ? std::nullopt : std::optional<uint16_t>(static_cast<uint16_t>(g));
  }
  // The same as a glyph id, or -1 when not mapped.
  int32_t glyph_or_negative(uint32_t code_point) const {
    const GlyphMemo& m = glyph_memo_[(code_point * 0x9E3779B1u) >> 24];
    return m.code_point == code_point ? m.glyph : look_up_glyph(code_point);
  }
  // The head table's unitsPerEm, or 1000.
  uint16_t units_per_em() const;
  // Takes the advances a ShapeCache read (as advance() gives them, -1 for none).
  void use_advances(std::span<const int32_t> advances) { advance_array_ = advances; }
  // Takes the glyphs a ShapeCache looked up for the first code points (as
  // glyph_or_negative gives them).
  void use_low_glyphs(std::span<const int32_t> glyphs) { low_glyphs_ = glyphs; }
  // Horizontal advance of a glyph from hmtx, nothing when it cannot be read.
  std::optional<int32_t> advance(uint16_t glyph) const;
  // Every glyph's advance as advance() reads it from hmtx, -1 where it
  // gives none: one pass over the table.
  std::vector<int32_t> all_advances() const;
  Bytes gdef_or_empty() const { return gdef ? *gdef : Bytes{}; }

 private:
  int32_t look_up_glyph(uint32_t code_point) const;
  struct Tables {
    SfntDirectory directory;
    std::vector<CmapSubtable> cmaps;   // every usable subtable, in order
    std::vector<Bytes> unicode_cmaps;  // the Unicode ones among them, in order
  };
  std::unique_ptr<const Tables> owned_;  // null for a borrowing face
  const Tables* tables_ = nullptr;
  uint16_t num_glyphs_ = 0;       // maxp numGlyphs, 0 when maxp is unusable
  std::span<const int32_t> advance_array_;
  std::span<const int32_t> low_glyphs_;
  uint16_t num_hmetrics_ = 0;     // hhea numberOfHMetrics, 0 when hhea is unusable
  struct GlyphMemo {
    uint32_t code_point = UINT32_MAX;
    int32_t glyph = -1;  // -1: not mapped
  };
  mutable std::array<GlyphMemo, 256> glyph_memo_{};  // answers of glyph(), by code point
};

// Four-letter tags as 32-bit values.
constexpr uint32_t tag(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}

// Character preparation.
void push_code_point(GlyphBuffer& buf, const ShapeFace& face, uint32_t code_point, uint32_t cluster, unsigned depth);
void canonical_reorder(GlyphBuffer& buf);
void compose_buffer(GlyphBuffer& buf, const ShapeFace& face);
void resolve_variation_sequences(GlyphBuffer& buf, const ShapeFace& face);

// Fraction marks around each U+2044 (numerator 5, denominator 6, swapped
// right to left; the slash 4).
void mark_fractions(GlyphBuffer& buf, bool rtl);
// Cursive chains, then mark offsets from their bases and anchors.
void resolve_attachments(GlyphBuffer& buf, bool rtl);

// Feature stages. Each returns false when the stage fails (shaping then gives
// nothing). A stage's lookups come from the context's table (GSUB, or GPOS
// for the positioning stage); one context serves every stage of a call.
std::optional<std::vector<size_t>> collect_feature_lookups(Bytes table, uint32_t script,
                                                           std::span<const uint32_t> features);
std::vector<uint32_t> filter_switched_features(std::span<const uint32_t> features, bool kerning_enabled,
                                               bool ligatures_enabled);
bool apply_feature_stage(LookupContext& gsub, uint32_t script, std::span<const uint32_t> features, GlyphBuffer& buf);
bool apply_switched_feature_stage(LookupContext& gsub, uint32_t script, std::span<const uint32_t> features,
                                  GlyphBuffer& buf, bool kerning_enabled, bool ligatures_enabled);
// One feature's lookups at the positions whose record passes `test`.
bool apply_masked_stage(LookupContext& gsub, uint32_t script, uint32_t feature, GlyphBuffer& buf,
                        const std::function<bool(const ShapingGlyph&)>& test);
bool apply_fraction_stage(LookupContext& gsub, uint32_t script, GlyphBuffer& buf);
bool apply_positioning_stage(LookupContext& gpos, uint32_t script, GlyphBuffer& buf, bool kerning_enabled,
                             bool ligatures_enabled);

// Arabic.
void assign_joining_forms(GlyphBuffer& buf);
bool apply_arabic_stages(LookupContext& gsub, GlyphBuffer& buf, bool ligatures_enabled);
void reorder_shadda(GlyphBuffer& buf);

// Devanagari.
void insert_dotted_circles(const ShapeFace& face, GlyphBuffer& buf);
void indic_initial_reorder(GlyphBuffer& buf);
void indic_final_reorder(GlyphBuffer& buf);
bool apply_devanagari_stages(const ShapeFace& face, LookupContext& gsub, GlyphBuffer& buf);

}  // namespace miraloten::font
