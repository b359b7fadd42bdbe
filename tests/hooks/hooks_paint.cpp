// Test hooks over the box painters' colour filter, so that coloraide's CSS
// filter functions can check it.
#include "paint/color_filter.h"

using namespace miraloten;

extern "C" {

// amounts: saturate, brightness, contrast, invert, sepia, hue rotation (radians).
void mqh_paint_filter_color(const float* amounts, const float* rgb, float* out) {
  const paint::FilterAmounts a{amounts[0], amounts[1], amounts[2], amounts[3], amounts[4], amounts[5]};
  const canvas::Color c = paint::apply_filter_amounts(a, canvas::Color{rgb[0], rgb[1], rgb[2]});
  out[0] = c.r;
  out[1] = c.g;
  out[2] = c.b;
}

}  // extern "C"
