// The colour filter of a box: the folded amounts of its CSS filter applied
// to one colour or to every stop of an image, in a fixed order (saturate,
// contrast, hue rotation, invert, sepia, brightness). Alpha is never touched.
#pragma once

#include "canvas/command.h"
#include "css/properties/effect_values.h"
#include "css/values/image.h"

namespace miraloten::paint {

// The amounts the colour filter reads.
struct FilterAmounts {
  float saturate = 1, brightness = 1, contrast = 1, invert = 0, sepia = 0, hue_rotate = 0;
};
inline FilterAmounts filter_amounts(const css::PaintFilterSpec& f) {
  return {f.saturate, f.brightness, f.contrast, f.invert, f.sepia, f.hue_rotate};
}
inline FilterAmounts filter_amounts(const canvas::PaintFilterSpec& f) {
  return {f.saturate, f.brightness, f.contrast, f.invert, f.sepia, f.hue_rotate};
}

canvas::Color apply_filter_amounts(const FilterAmounts& amounts, canvas::Color color);

// No filter: the colour unchanged.
canvas::Color apply_css_filter_to_color(const css::PaintFilterSpec* filter, canvas::Color color);
css::CssImage apply_css_filter_to_paint(const css::PaintFilterSpec* filter, const css::CssImage& image);

}  // namespace miraloten::paint
