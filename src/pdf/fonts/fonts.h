// The font objects of a finished document: the "jit.fonts" usage line, then
// each entry of `fonts_used` as a standard, simple embedded or composite
// font (program, descriptor, widths, CIDSet, CMaps), then the Type3 fonts
// whose glyph procedures are outlines of registered faces.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "font/faces/registry.h"
#include "pdf/writer/writer.h"

namespace miraloten::pdf {

// ASCII letters, digits and '-' kept, spaces turned into '-', everything
// else dropped; "Helvetica" when nothing is left.
std::string sanitize_pdf_font_name(std::string_view text);

// The sanitised family of the face, behind "{tag}+" when the font is a
// subset ("AAAAAA" for a tag that is not valid UTF-8).
std::string subset_font_name(const font::FontFace& face, std::optional<std::string_view> subset_tag);

// The font dictionary of a simple font with the WinAnsi widths of the face.
std::string write_simple_font_dict(const font::FontFace& face, uint64_t descriptor_id, std::string_view base_font);

// The FontDescriptor of an embedded font; without `file_key` (an empty
// text) the descriptor names no font file.
std::string font_descriptor_text(const font::FontFace& face, std::string_view base_font, std::string_view file_key,
                                 uint64_t program_id);

// The width of a glyph in 1/1000 em, from its advance in font units, as
// written in /W: floor((a * 10^8 + floor(u / 2)) / u) with 5 decimals.
std::string composite_glyph_width(uint16_t advance, uint16_t units_per_em);

// The bit string of a CIDSet covering the CIDs 0 .. count-1.
std::vector<uint8_t> cid_set_bytes(uint32_t count);

// The embedded program stream, with /Length1 and the statistics; the
// deflated form is used only for subsets and only when shorter.
PdfResult<> write_font_program_stream(PdfWriter& writer, uint64_t id, std::span<const uint8_t> program,
                                      std::optional<std::span<const uint8_t>> deflated, bool cff,
                                      uint64_t face_data_length, bool subset, uint64_t subset_glyphs);

// The "jit.fonts" line: per document, the family names it used with the
// glyph count of their font entry.
std::string font_usage_line(const std::map<std::string, PdfFontResource>& fonts,
                            const std::map<uint64_t, std::set<std::string>>& document_fonts);

// Everything of the font section: usage line, `fonts` in key order, then
// the Type3 fonts. Without a registry only standard fonts are written.
PdfResult<> write_font_objects(PdfWriter& writer, const std::map<std::string, PdfFontResource>& fonts,
                               const std::map<Type3FontKey, PdfType3Font>& type3,
                               const std::map<uint64_t, std::set<std::string>>& document_fonts);

// --- Type3 fonts ---

// One glyph procedure: "{advance} 0 {llx} {lly} {urx} {ury} d1\n" and the
// outline path, with the glyph box and advance (1000 units per em, y down).
struct Type3GlyphProcedure {
  std::string text;
  float box[4] = {0, 0, 0, 0};
  float advance = 0;
};
Type3GlyphProcedure type3_glyph_procedure(const font::GlyphOutlineResult& outline, uint32_t stroke_width);

// Appends the /Widths entry of `code`: its advance with 6 decimals, or 0
// for a code without a glyph or with an advance that is not finite.
void push_type3_width(std::vector<std::string>& widths, const std::map<uint8_t, float>& advances, uint8_t code);

// The Type3 fonts in key order: .notdef and glyph procedures, ToUnicode,
// font dictionary.
PdfResult<> write_type3_fonts(PdfWriter& writer, const std::map<Type3FontKey, PdfType3Font>& type3,
                              const std::map<std::string, PdfFontResource>& fonts);

}  // namespace miraloten::pdf
