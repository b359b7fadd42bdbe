/*
 * Runs a colour through a chain of filter steps, each working on the clamped result of the one
 * before, so swapping two steps can change the outcome. The two CSS entry points turn the filter
 * into amounts and hand them to the same routine, for one colour or for each gradient stop. A null
 * filter gives the input back.
 */
#include "paint/color_filter.h"

#include <algorithm>
#include <cmath>

namespace miraloten::paint {

namespace {
float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
void clamp_all(canvas::Color& c) {
  c.r = clamp01(c.r);
  c.g = clamp01(c.g);
  c.b = clamp01(c.b);
}
bool neutral(float v) { return std::fabs(v) <= 0.000001f; }
}  // namespace

canvas::Color apply_filter_amounts(const FilterAmounts& f, canvas::Color c) {
  const float s = std::max(f.saturate, 0.0f), b = std::max(f.brightness, 0.0f), k = std::max(f.contrast, 0.0f);
  const float i = std::clamp(f.invert, 0.0f, 1.0f), p = std::clamp(f.sepia, 0.0f, 1.0f), h = f.hue_rotate;
  // With all amounts neutral the colour comes back untouched, not even clamped; past this point
  // the channels are limited to 0..1.
  if (neutral(s - 1) && neutral(b - 1) && neutral(k - 1) && neutral(i) && neutral(p) && neutral(h)) return c;
  // The three weights in each row add up to 1 for any s, so greys keep their value. With s = 0 the
  // rows are equal and pure red becomes 0.213 in each channel.
  if (!neutral(s - 1)) {
    const float r = (0.213f + 0.787f * s) * c.r + (0.715f - 0.715f * s) * c.g + (0.072f - 0.072f * s) * c.b;
    const float g = (0.213f - 0.213f * s) * c.r + (0.715f + 0.285f * s) * c.g + (0.072f - 0.072f * s) * c.b;
    const float bl = (0.213f - 0.213f * s) * c.r + (0.715f - 0.715f * s) * c.g + (0.072f + 0.928f * s) * c.b;
    c = {r, g, bl};
    clamp_all(c);
  }
  if (!neutral(k - 1)) {
    // Scales around mid-grey: with k = 2, 0.75 becomes 1 and 0.25 becomes 0, while 0.5 stays.
    c = {k * c.r + (1 - k) * 0.5f, k * c.g + (1 - k) * 0.5f, k * c.b + (1 - k) * 0.5f};
    clamp_all(c);
  }
  if (!neutral(h)) {
    // The angle goes straight to cos and sin, so it is in radians.
    const float cs = std::cos(h), sn = std::sin(h);
    const float r = (0.213f + 0.787f * cs - 0.213f * sn) * c.r + (0.715f - 0.715f * cs - 0.715f * sn) * c.g +
                    (0.072f - 0.072f * cs + 0.928f * sn) * c.b;
    const float g = (0.213f - 0.213f * cs + 0.143f * sn) * c.r + (0.715f + 0.285f * cs + 0.140f * sn) * c.g +
                    (0.072f - 0.072f * cs - 0.283f * sn) * c.b;
    const float bl = (0.213f - 0.213f * cs - 0.787f * sn) * c.r + (0.715f - 0.715f * cs + 0.715f * sn) * c.g +
                     (0.072f + 0.928f * cs + 0.072f * sn) * c.b;
    c = {r, g, bl};
    clamp_all(c);
  }
  if (i > 0.000001f) {
    c = {c.r * (1 - i) + (1 - c.r) * i, c.g * (1 - i) + (1 - c.g) * i, c.b * (1 - i) + (1 - c.b) * i};
    clamp_all(c);
  }
  if (p > 0.000001f) {
    const float sr = 0.393f * c.r + 0.769f * c.g + 0.189f * c.b;
    const float sg = 0.349f * c.r + 0.686f * c.g + 0.168f * c.b;
    const float sb = 0.272f * c.r + 0.534f * c.g + 0.131f * c.b;
    c = {(1 - p) * c.r + p * sr, (1 - p) * c.g + p * sg, (1 - p) * c.b + p * sb};
    clamp_all(c);
  }
  c = {b * c.r, b * c.g, b * c.b};
  clamp_all(c);
  return c;
}

canvas::Color apply_css_filter_to_color(const css::PaintFilterSpec* filter, canvas::Color color) {
  if (!filter) return color;
  return apply_filter_amounts(filter_amounts(*filter), color);
}

css::CssImage apply_css_filter_to_paint(const css::PaintFilterSpec* filter, const css::CssImage& image) {
  css::CssImage out = image;
  if (!filter) return out;
  const FilterAmounts amounts = filter_amounts(*filter);
  // Image kinds without a stop list stay as copied.
  std::visit(
      [&](auto& v) {
        if constexpr (requires { v.stops; }) {
          for (auto& stop : v.stops) stop.color = apply_filter_amounts(amounts, stop.color);
        }
      },
      out);
  return out;
}

}  // namespace miraloten::paint
