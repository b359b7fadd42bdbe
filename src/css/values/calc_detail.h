// Helpers shared by the two halves of the calc() evaluator (calc.cpp, the
// grammar and conversions; calc_functions.cpp, the math functions). Not for
// use outside them.
#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>

#include "css/values/calc.h"

namespace miraloten::css::calc_detail {

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
inline bool is_letter(char c) { return (unsigned char)((c | 0x20) - 'a') < 26; }
inline bool is_digit(char c) { return (unsigned char)(c - '0') < 10; }

// A unit of up to four letters packed into one word, lower case.
constexpr uint32_t unit_key(std::string_view u) {
  uint32_t k = 0;
  for (size_t i = 0; i < u.size(); ++i) k |= uint32_t((unsigned char)u[i] | 0x20) << (8 * i);
  return k;
}

inline void skip_space(CalcParser& p) {
  while (p.position < p.text.size() && is_space(p.text[p.position])) ++p.position;
}
inline bool next_is(const CalcParser& p, char c) { return p.position < p.text.size() && p.text[p.position] == c; }

// Reads the run of letters and "-" at the position, lower-cased into `out`
// (at most `cap` bytes kept); gives the full length of the run.
size_t read_identifier(CalcParser& p, char* out, size_t cap);
// True for a lower-cased name that calc() reads as a function: "calc" and
// the math functions.
bool is_calc_function_name(std::string_view name);

// A Typed value in its normal form (a Number or a LengthSum where possible).
inline CalcValue normalise(const CalcValue& v) {
  if (const TypedNumber* t = std::get_if<TypedNumber>(&v)) return calc_sum_to_length(*t);
  return v;
}

inline void normalise_in_place(CalcValue& v) {
  if (const TypedNumber* t = std::get_if<TypedNumber>(&v)) v = calc_sum_to_length(*t);
}

// Multiplication by f: a negative f swaps the bounds of a ClampedSum.
void scale_in_place(CalcValue& v, float f);

bool has_nan(const CalcValue& v);

// Whether the value needs no base (see calc_value_is_absolute), and its points.
struct AbsolutePart {
  bool absolute = false;
  float points = 0;
};
AbsolutePart absolute_part(const CalcValue& v);

// A clamp()/min()/max() bound that needs only the font: a zero Number or a
// LengthSum without percentage, em, rem and viewport parts, as its points and
// its counts of ex, ch, cap, lh and rlh.
struct FontBound {
  bool bound = false;
  float points = 0;
  FontUnitCounts font;
};
FontBound font_bound(const CalcValue& v);

// The two bounds' font counts agree (each within 1e-6), so their points decide.
bool same_font_units(const FontUnitCounts& a, const FontUnitCounts& b);

// The LengthSum of a single coefficient, kind None.
inline LengthSum single_coefficient(LengthCoefficient k, float value) {
  LengthSum s;
  s.c[k] = value;
  return s;
}

}  // namespace miraloten::css::calc_detail
