// Fuzz target: the dispatcher with the names of the font, text, transform,
// filter, compositing and clipping properties, and the value readers behind
// them. The first byte picks the name, the rest is the value; a refused
// declaration must leave the record as it was (initial-letter, which erases
// its slot on refusal, aside), and an accepted filter must add up to finite
// amounts.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "css/properties/effect_values.h"
#include "css/properties/font_values.h"
#include "css/properties/property_dispatch.h"
#include "css/properties/shape_values.h"
#include "css/properties/text_values.h"
#include "css/properties/transform_values.h"
#include "css/values/svg_path_data.h"
#include "fuzz_target.h"

namespace fuzz_css_text_effects {

using namespace miraloten;
using namespace miraloten::css;

namespace {

constexpr std::string_view kNames[] = {
    "font", "font-family", "font-size", "font-weight", "font-style", "font-stretch", "font-variant",
    "font-variant-caps", "font-variant-ligatures", "font-kerning", "font-feature-settings", "font-size-adjust",
    "font-synthesis", "font-synthesis-style", "line-height", "letter-spacing", "word-spacing", "white-space",
    "white-space-collapse", "text-wrap", "text-wrap-mode", "text-wrap-style", "text-align", "text-align-last",
    "text-justify", "text-indent", "text-transform", "text-shadow", "text-decoration", "text-decoration-color",
    "text-decoration-style", "text-decoration-thickness", "text-underline-offset", "text-underline-position",
    "text-emphasis", "text-emphasis-style", "text-emphasis-position", "writing-mode", "direction", "unicode-bidi",
    "vertical-align", "word-break", "overflow-wrap", "line-break", "hyphens", "hyphenate-character", "tab-size",
    "initial-letter", "transform", "translate", "rotate", "scale", "transform-origin", "transform-style",
    "perspective", "perspective-origin", "filter", "backdrop-filter", "opacity", "mix-blend-mode", "isolation",
    "will-change", "clip", "clip-path", "border-spacing", "background-position-x", "margin-inline",
    "padding-block-start",
};

bool finite_summary(const PaintFilterSpec& s) {
  return std::isfinite(s.saturate) && std::isfinite(s.brightness) && std::isfinite(s.contrast) &&
         std::isfinite(s.invert) && std::isfinite(s.sepia) && std::isfinite(s.hue_rotate) && std::isfinite(s.opacity);
}

}  // namespace

MIRALOTEN_FUZZ_TARGET(css_text_effects, data, size) {
  if (size == 0) return 0;
  const std::string_view name = kNames[data[0] % std::size(kNames)];
  const std::string_view value(reinterpret_cast<const char*>(data + 1), size - 1);

  SpecifiedValues record;
  (void)dispatch_property_declaration(name, "initial", record);
  const SpecifiedValues before = record;
  if (!dispatch_property_declaration(name, value, record) && name != "initial-letter" && !(record == before))
    __builtin_trap();
  if (record.effects)
    for (const auto* f : {&record.effects->filter, &record.effects->backdrop_filter})
      if (*f && !finite_summary(**f)) __builtin_trap();

  const Pt em = Pt::from_points(12);
  if (auto f = parse_filter_list(value, em, em); f && !finite_summary(*f)) __builtin_trap();
  (void)parse_basic_shape(value);
  (void)parse_clip(value);
  (void)parse_svg_path_data(value);
  (void)parse_font_shorthand_body(value);
  (void)parse_transform_list(value);
  (void)parse_shadow_list_items(value);
  (void)parse_white_space_keywords(value);
  (void)parse_text_indent_value(value);
  (void)parse_vertical_align_keyword_or_length(value);
  return 0;
}

}  // namespace fuzz_css_text_effects
