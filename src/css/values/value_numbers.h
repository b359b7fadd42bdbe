// Plain numbers, angles, percentages and alpha values: the small readers that
// value parsers use without the calc() evaluator.
//
// Every decimal text is read straight to the nearest single-precision float
// (no double step, no locale).
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace miraloten::css {

// The nearest float to a decimal text that matches the number grammar
// (digits, optional "." and digits, optional exponent; a leading sign is
// allowed). Overflow gives an infinity, underflow a zero of the right sign.
// Nothing when the text is not such a number as a whole.
std::optional<float> decimal_to_f32(std::string_view text);
// The same for a text that `scan_css_number` matched as a whole.
float scanned_decimal_to_f32(std::string_view scanned);

// The number at the start of a text that starts with a digit or ".", when it
// is one of the commonest: digits with an optional fraction, no exponent, a
// mantissa of at most 2^24 and at most ten fraction digits (zeros that end
// the fraction not counted). Gives the same
// float as `scanned_decimal_to_f32` over the `scan_css_number` match, and
// the match length, in one pass; false for any other number (the caller
// then scans it).
bool read_short_decimal(std::string_view text, float& value, size_t& length);

// The plain number grammar: optional sign, digits with an optional fraction
// ("5." and ".5" are numbers), optional exponent; or "inf", "infinity",
// "nan" in any letter case (optionally signed). The whole text must match:
// no white space, no unit.
std::optional<float> parse_plain_number(std::string_view text);

// An angle in radians: "0" alone, or a finite number followed by "deg",
// "grad", "rad" or "turn" (white space allowed before the unit).
std::optional<float> parse_angle(std::string_view text);

// A fraction from a number followed by "%" ("50%" is 0.5; repeated "%" signs
// are taken as one). Non-finite results give nothing.
std::optional<float> parse_percentage(std::string_view text);

// The same fraction as it comes, infinite or NaN included: the reader of
// callers that clamp (an infinity clamps) and refuse NaN themselves.
std::optional<float> parse_percentage_fraction(std::string_view text);

// An alpha in [0, 1]: "none" is 1, a percentage gives its fraction, a number
// itself, clamped. NaN gives nothing; infinities clamp.
std::optional<float> parse_alpha_value(std::string_view text);

// An angle in degrees from a number with the unit "deg", "turn", "grad" or
// "rad"; a bare number gives nothing. Not wrapped into [0, 360). Non-finite
// results give nothing.
std::optional<float> parse_angle_degrees(std::string_view text);

// Three decimal numbers between commas, no white space around them, each
// divided by 255 (not clamped): the colour triple of a custom property.
std::optional<std::array<float, 3>> parse_rgb_triple(std::string_view text);

}  // namespace miraloten::css
