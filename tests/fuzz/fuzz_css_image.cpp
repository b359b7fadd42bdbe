// Fuzz target: parse_image and the gradient readers behind it. Every
// gradient it gives has at least two stops with offsets in order, colours in
// [0, 1], and, when positions are deferred, one position per stop.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "css/values/image.h"
#include "fuzz_target.h"

namespace fuzz_css_image {

using namespace miraloten::css;

namespace {

void check_stops(const std::vector<ShadingStop>& stops) {
  if (stops.size() < 2) __builtin_trap();
  for (size_t i = 0; i < stops.size(); ++i) {
    const ShadingStop& s = stops[i];
    if (std::isnan(s.offset) || (i > 0 && s.offset < stops[i - 1].offset)) __builtin_trap();
    for (float v : {s.color.r, s.color.g, s.color.b, s.alpha})
      if (!(v >= 0.0f && v <= 1.0f)) __builtin_trap();
  }
}

void check(const std::optional<CssImage>& v) {
  if (!v) return;
  if (auto* g = std::get_if<image::LinearGradient>(&*v)) {
    check_stops(g->stops);
    if (g->stop_positions && g->stop_positions->size() != g->stops.size()) __builtin_trap();
  } else if (auto* r = std::get_if<image::RadialGradient>(&*v)) {
    check_stops(r->stops);
    if (r->stop_positions && r->stop_positions->size() != r->stops.size()) __builtin_trap();
  } else if (auto* c = std::get_if<image::ConicGradient>(&*v)) {
    check_stops(c->stops);
  }
}

}  // namespace

MIRALOTEN_FUZZ_TARGET(css_image, data, size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check(parse_image(text));
  check(parse_linear_gradient_function(text));
  check(parse_radial_gradient_function(text));
  check(parse_conic_gradient(text));
  for (const CssImage& i : parse_image_layer_list(text)) check(i);
  (void)parse_radial_prelude(text);
  (void)parse_conic_prelude(text);
  (void)parse_gradient_center(text);
  (void)parse_gradient_angle(text);
  (void)parse_absolute_color_stop(text);
  (void)parse_color_stop_entries(text);
  return 0;
}

}  // namespace fuzz_css_image
