// PDF syntax from application values: numbers, names and strings. Pure
// functions; none writes and none fails.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "canvas/command.h"
#include "core/pt.h"

namespace miraloten::pdf {

// v is already scaled by 10^decimals: "0" for 0; else the sign, the integer
// part and, when the remainder is not 0, "." and the remainder padded to
// `decimals` digits with trailing zeros cut. (12345, 3) gives "12.345",
// (-1500, 3) gives "-1.5".
std::string format_pdf_number(int64_t v, uint32_t decimals);
void append_pdf_number(std::string& out, int64_t v, uint32_t decimals);

// A length in whole thousandths of a point (halves away from zero), with 3
// decimals: 12.345 pt gives "12.345".
std::string format_pdf_length(Pt v);
void append_pdf_length(std::string& out, Pt v);
// Thousandths already on the grid (flipped and summed coordinates).
inline void append_pdf_milli(std::string& out, int64_t milli) { append_pdf_number(out, milli, 3); }
// An indirect reference "<id> 0 R".
inline void append_object_ref(std::string& out, uint64_t id) {
  char text[24];
  char* end = std::to_chars(text, text + 20, id).ptr;
  std::memcpy(end, " 0 R", 4);
  out.append(text, size_t(end + 4 - text));
}

// x times 10^decimals rounded half away from zero and saturated to 64 bits,
// then written as above; a value that is not finite gives "0".
std::string format_pdf_float(double x, uint32_t decimals);
void append_pdf_float(std::string& out, double x, uint32_t decimals);
// A single-precision factor with 6 decimals.
std::string format_pdf_real6(float x);
void append_pdf_real6(std::string& out, float x);

// The shortest decimal text that reads back as the same double, never in
// exponent form.
std::string format_pdf_shortest(double x);

// The colour operators of the fill and the stroke: "r g b rg\n" (each
// component as given, 6 decimals) or, in CMYK, "c m y k k\n" from the
// clamped colour.
std::string fill_color_operator(const canvas::Color& color, bool cmyk);
void append_fill_color_operator(std::string& out, const canvas::Color& color, bool cmyk);
std::string stroke_color_operator(const canvas::Color& color, bool cmyk);
// The components those operators write: r, g, b, or c, m, y, k (count 3 or 4).
struct ColorComponents {
  float v[4] = {0, 0, 0, 0};
  int count = 3;
};
ColorComponents color_components(const canvas::Color& color, bool cmyk);
// The components joined by single spaces, 6 decimals each.
std::string write_color_components(const canvas::Color& color, bool cmyk);

// True when both pixel counts and both positions (within 1e-5 of an
// integer) are multiples of 25: at 300 pixels per inch such a raster lies on
// a whole 6 pt grid and its placement can be written from exact products.
bool is_exact_raster_grid(uint32_t width_px, uint32_t height_px, double x_px, double y_px);

// A name without its "/": ASCII letters, digits and "-" stay, every other
// byte becomes "#XX"; the empty text gives "Span".
std::string escape_pdf_name(std::string_view text);

// The inside of a literal string: line feed, carriage return, "(", ")" and
// backslash escaped; every other byte copied.
std::string escape_pdf_string(std::string_view text);

// A whole string object: "(...)" when every byte is ASCII, else "<FEFF"
// and the UTF-16 code units as four upper-case hex digits each, then ">".
std::string encode_pdf_text_string(std::string_view text);

}  // namespace miraloten::pdf
