// Colour space conversions: every colour syntax ends as gamma-encoded sRGB.
// Pure single-precision arithmetic with fixed float32 constants; nothing
// allocates. Functions that produce sRGB clip each channel to [0, 1] after
// encoding (no gamut mapping); the inverse directions do not clip.
//
// Hues are degrees; HSL/HWB channels other than hue are fractions; Lab
// lightness runs 0-100 (D50 white 0.96422, 1, 0.82521), OKLab lightness 0-1.
//
// The Display P3 and Rec. 2020 matrices are those of the CSS Color 4 sample
// conversion code in its revision with rational matrices (sRGB to XYZ
// 506752/1228815 ..., P3 608311/1250200 ..., Rec. 2020 63426534/99577255
// ...), whose float32 sRGB matrices equal the ones used here; they were
// derived again exactly from the primaries and the D65 white (0.3127,
// 0.3290) and rounded to float32.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace miraloten::css {

using Float3 = std::array<float, 3>;

enum class HueInterpolationMethod : uint8_t {
  Shorter = 0,
  Longer = 1,
  Increasing = 2,
  Decreasing = 3,
};

// The sRGB transfer functions (sign-preserving; NaN stays NaN).
float srgb_encode(float linear);
float srgb_decode(float encoded);

Float3 hsl_to_rgb(float hue, float saturation, float lightness);
Float3 hwb_to_rgb(float hue, float whiteness, float blackness);
Float3 lab_to_srgb(float l, float a, float b);
Float3 srgb_to_lab(float r, float g, float b);
Float3 oklab_to_srgb(float l, float a, float b);
Float3 srgb_to_oklab(float r, float g, float b);
Float3 xyz_d65_to_srgb(float x, float y, float z);

// The hue from h1 towards h2 at fraction t, in [0, 360).
float interpolate_hue(HueInterpolationMethod method, float h1, float h2, float t);

// The nine predefined spaces of color(), by lower-case name: srgb,
// srgb-linear, display-p3, a98-rgb, prophoto-rgb, rec2020, xyz, xyz-d50,
// xyz-d65. Nothing for any other name.
std::optional<Float3> color_space_to_srgb(std::string_view space, float c1, float c2, float c3);
std::optional<Float3> srgb_to_color_space(std::string_view space, float r, float g, float b);

// Hue (degrees in [0, 360)), HSL and HWB coordinates of an sRGB colour.
float srgb_hue(float r, float g, float b);
Float3 srgb_to_hsl(float r, float g, float b);  // hue, saturation, lightness
Float3 srgb_to_hwb(float r, float g, float b);  // hue, whiteness, blackness

// Chroma and hue (degrees in [0, 360)) of a and b, and back.
std::array<float, 2> ab_to_chroma_hue(float a, float b);
std::array<float, 2> chroma_hue_to_ab(float chroma, float hue);

}  // namespace miraloten::css
