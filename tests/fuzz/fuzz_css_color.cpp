// Fuzz target: parse_color in every syntax and the readers behind it. Every
// colour it gives has its four channels in [0, 1], never NaN.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "css/values/color.h"
#include "fuzz_target.h"

namespace fuzz_css_color {

using namespace miraloten::css;

namespace {

void check(const std::optional<CssColor>& c) {
  if (!c) return;
  for (float v : {c->r, c->g, c->b, c->alpha})
    if (!(v >= 0.0f && v <= 1.0f)) __builtin_trap();
}

}  // namespace

MIRALOTEN_FUZZ_TARGET(css_color, data, size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check(parse_color(text));
  check(parse_lab_family(text, false));
  check(parse_lab_family(text, true));
  check(parse_color_function(text));
  check(parse_color_mix(text));
  check(parse_relative_rgb(text));
  check(parse_relative_hsl(text));
  check(parse_relative_hwb(text));
  (void)parse_color_mix_item(text);
  (void)parse_color_mix_method(text);
  (void)split_color_channels(text);
  const BindingTable table{{{"r", 255}, {"g", 0.5f}, {"b", -3}, {"alpha", 1}}};
  (void)eval_channel_expression(text, table);
  (void)eval_relative_alpha(text, table, 0.5f);
  return 0;
}

}  // namespace fuzz_css_color
