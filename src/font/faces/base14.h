// The fourteen standard PDF fonts without a font file: the name test, Adobe's
// Core 14 metrics (glyph names, characters, widths, built-in encodings), the
// embedded preview fonts that stand in for their outlines, and the PDF base
// encodings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace miraloten::font {

// The canonical names, in the order of the tables.
extern const std::array<std::string_view, 14> kBase14FontNames;

struct Base14Glyph {
  std::string_view name;       // e.g. "Aacute"
  std::string_view character;  // UTF-8 of exactly one character
  uint16_t width = 0;          // 1/1000 em
};

struct Base14GlyphName {
  std::string_view name;
  std::string_view character;
};

struct Base14CodePoint {
  uint32_t code_point = 0;
  uint32_t glyph_index = 0;
};

// Static data, never freed. The Latin fonts share names, code points and the
// encoding; a width table may serve several names.
struct Base14Metrics {
  std::span<const Base14GlyphName> names;  // sorted by name, byte order
  std::span<const uint16_t> widths;        // per glyph, same order
  std::span<const Base14CodePoint> by_code_point;  // sorted by code point
  std::span<const uint16_t, 256> encoding;  // glyph index + 1 per byte code, 0 for none

  size_t glyph_count() const { return names.size(); }
  Base14Glyph glyph(size_t index) const { return {names[index].name, names[index].character, widths[index]}; }
  // Binary searches of by_code_point and of the names.
  std::optional<size_t> glyph_for_char(uint32_t code_point) const;
  std::optional<size_t> glyph_by_name(std::string_view name) const;
  // Glyph at a byte code of the built-in encoding.
  std::optional<size_t> glyph_for_code(uint8_t code) const;
  std::optional<uint16_t> width_of_char(uint32_t code_point) const;
};

// True for the fourteen names after trimming white space and quotes, in any
// ASCII case; no subset tag is removed.
bool is_base14_font_name(std::string_view name);

// Exact, case-sensitive canonical names only.
std::optional<Base14Metrics> base14_font_metrics(std::string_view name);

// The metrics of a family name the PDF writer sets in a standard font: the
// same name test as is_base14_font_name (quotes and white space trimmed, any
// ASCII case).
std::optional<Base14Metrics> base14_family_metrics(std::string_view family);
// Its place in kBase14FontNames, by the same test.
std::optional<size_t> base14_family_index(std::string_view family);

// The explicit directional marks and embeddings (U+200E, U+200F,
// U+202A..U+202E, U+2066..U+2069): invisible, no width in a standard font
// and nothing written for them.
constexpr bool is_directional_format_char(uint32_t c) {
  return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The characters a standard font sets as nothing: the default-ignorable
// ones (joiners, the word joiner, U+FEFF, the directional marks above) but
// U+00AD, which reads as "-".
bool is_invisible_in_standard_font(uint32_t c);

// Width of a text set in a standard font as the PDF writer draws it, in
// thousandths of a point: each character's built-in advance at the size
// (U+00AD reads as "-", U+00A0 as a space; invisible format characters,
// joiners and U+FEFF among them, take none), and a character the font lacks
// at the width of the "?" the writer puts in its place.
int64_t base14_text_width_milli(const Base14Metrics& metrics, int64_t size_milli, std::string_view text);

struct PreviewFont {
  std::span<const uint8_t> bytes;  // a TrueType font, static
  std::string_view file_name;      // e.g. "MiralotenPreviewSans-Regular.ttf"
};

// The preview font standing in for a standard-14 name (quotes trimmed, a
// six-capital-letter subset tag dropped, any ASCII case).
std::optional<PreviewFont> normalize_font_name(std::string_view name);

// The preview font of each canonical name, in kBase14FontNames order.
PreviewFont preview_font(size_t base14_index);

enum class PdfBaseEncoding : uint8_t {
  StandardEncoding = 0,
  MacRomanEncoding = 1,
  MacExpertEncoding = 2,
  WinAnsiEncoding = 3,
  PDFDocEncoding = 4,
};

std::optional<PdfBaseEncoding> parse_pdf_base_encoding_name(std::string_view name);

// Code point of each byte code (0 for none) of the five base encodings, in
// PdfBaseEncoding order. WinAnsiEncoding gives U+0020 for 0xA0, U+002D for
// 0xAD and U+2022 for its unassigned codes above 0x7E.
using PdfBaseEncodingTable = std::array<uint16_t, 256>;
const std::array<PdfBaseEncodingTable, 5>& pdf_base_encoding_tables();

}  // namespace miraloten::font
