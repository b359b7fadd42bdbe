// Numbers written as diagnostic texts: a single-precision value with a fixed
// count of decimals (rounded to nearest, ties to the even digit, decided on
// the exact value of the float; never in exponent form), and the shortest
// text that reads back as the same float (the debug form).
#pragma once

#include <string>

namespace miraloten::css {

// `digits` decimals (0 to 9): "12.000", "-0.062", "NaN", "inf", "-inf".
// Negative values keep their "-" even when they round to zero.
void append_fixed_f32(std::string& out, float value, int digits);
std::string fixed_f32(float value, int digits);

// The shortest decimal text that reads back as the same float: with at
// least one fractional digit ("10.0", "0.5") when 1e-4 <= |v| < 1e16 or v is
// zero, else in exponent form with a lower-case "e" and no "+" ("1e16",
// "1.5e-5"); "NaN", "inf", "-inf".
void append_debug_f32(std::string& out, float value);
std::string debug_f32(float value);

}  // namespace miraloten::css
