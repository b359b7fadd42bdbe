// Text of existing PDF pages: the Tj and TJ operators (glyph runs of the
// embedded program, else text per code, else one text string), the decoding
// of shown strings into Unicode text, and the advances that move the text
// matrix.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdfraster/interpreter.h"

namespace miraloten::pdfraster {

// Two-byte: big-endian pairs (an odd last byte ignored), none for fewer than
// 2 bytes. One-byte: one code per byte.
std::optional<std::vector<uint16_t>> string_codes(std::string_view bytes, bool two_byte);
std::optional<std::vector<uint16_t>> shown_string_codes(const PdfObject& operand, const RasterFont* font);

// The advance of one code in text space, spacing and horizontal scale included.
float code_advance(uint16_t code, const PdfGraphicsState& state, const RasterFont& font);
void advance_text_matrix(PdfGraphicsState& state, float tx);

bool draw_glyph_run_text(Commands& out, const PdfGraphicsState& state, const std::vector<uint16_t>& codes,
                         const RasterFont* font, float page_height);
bool draw_text_per_code(Commands& out, const PdfGraphicsState& state, const std::vector<uint16_t>& codes,
                        const RasterFont* font, float page_height);
void draw_text_string(Commands& out, const PdfGraphicsState& state, std::string text, float page_height);

std::optional<std::string> decode_shown_text(const PdfObject* operand, const RasterFont* font);
// Page text: numbers below -100 give a space, strings their text, arrays each element.
void append_shown_text(std::string& buffer, const PdfObject& operand, const RasterFont* font);

bool is_word_space_code(const RasterFont& font, uint16_t code);
std::optional<float> text_advance_from_codes(const PdfObject& operand, const PdfGraphicsState& state,
                                             const RasterFont* font, std::string_view text);
float text_advance_from_unicode(std::string_view text, const PdfGraphicsState& state, const RasterFont* font);

// Tj (operand may be absent) and TJ.
void show_text(Commands& out, PdfGraphicsState& state, const PdfObject* operand, const RasterFont* font,
               float page_height);
void show_text_array(Commands& out, PdfGraphicsState& state, const PdfObject& operand, const RasterFont* font,
                     float page_height);

}  // namespace miraloten::pdfraster
