// Values of the compositing properties: filter and backdrop-filter (a list of
// filter functions with their accumulated amounts), isolation, opacity and
// will-change. The readers are pure functions of a text; failure is an
// absent value (or the code 255) and nothing else.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "canvas/command.h"
#include "core/pt.h"
#include "css/values/lengths.h"

namespace miraloten::css {

// --- Filters ---

// One drop-shadow(): offsets and blur resolved to points.
struct FilterDropShadowSpec {
  Pt offset_x{};
  Pt offset_y{};
  Pt blur_radius{};  // never negative
  canvas::Color color{};  // black when color_is_current_color
  float opacity = 1;    // the colour's alpha, in [0, 1]
  bool color_is_current_color = true;
  bool operator==(const FilterDropShadowSpec&) const = default;
};

// A compiled SVG filter graph, as the canvas carries it to the rasteriser.
// The parsers here never make one: the HTML compile replaces a url()
// reference by the program of the "filter" element it names.
using SvgFilterProgram = canvas::SvgFilterProgram;

namespace filter_op {
struct Saturate {
  float factor = 1;  // grayscale(g) is Saturate(1 - g)
  bool operator==(const Saturate&) const = default;
};
struct Brightness {
  float factor = 1;
  bool operator==(const Brightness&) const = default;
};
struct Contrast {
  float factor = 1;
  bool operator==(const Contrast&) const = default;
};
struct Invert {
  float amount = 0;  // [0, 1]
  bool operator==(const Invert&) const = default;
};
struct Sepia {
  float amount = 0;  // [0, 1]
  bool operator==(const Sepia&) const = default;
};
struct HueRotate {
  float angle = 0;  // radians
  bool operator==(const HueRotate&) const = default;
};
struct Opacity {
  float amount = 1;  // [0, 1]
  bool operator==(const Opacity&) const = default;
};
struct Blur {
  Pt radius{};  // never negative
  bool operator==(const Blur&) const = default;
};
struct Svg {
  std::shared_ptr<const SvgFilterProgram> program;
  bool operator==(const Svg&) const = default;
};
struct Url {
  std::string reference;  // lower case, as the whole value is read
  bool operator==(const Url&) const = default;
};
}  // namespace filter_op

// One filter function, in the written order of the variants.
using FilterOperation = std::variant<filter_op::Saturate, filter_op::Brightness, filter_op::Contrast,
                                     filter_op::Invert, filter_op::Sepia, filter_op::HueRotate, filter_op::Opacity,
                                     filter_op::Blur, FilterDropShadowSpec, filter_op::Svg, filter_op::Url>;

// A parsed filter value: every operation in order, and what they add up to.
// The defaults are the empty filter ("none"). Every summary value is finite.
struct PaintFilterSpec {
  float saturate = 1;    // product of the Saturate factors
  float brightness = 1;  // product of the Brightness factors
  float contrast = 1;    // product of the Contrast factors
  float invert = 0;      // 1 - product of (1 - amount)
  float sepia = 0;       // 1 - product of (1 - amount)
  float hue_rotate = 0;  // sum of the angles, radians, not reduced
  float opacity = 1;     // product of the amounts
  Pt blur_radius{};        // sum of the radii
  std::vector<FilterDropShadowSpec> drop_shadows;
  std::vector<FilterOperation> operations;
  bool operator==(const PaintFilterSpec&) const = default;
};

// A filter value: "none", or functions separated by white space (saturate,
// grayscale, brightness, contrast, invert, sepia, hue-rotate, opacity, blur,
// drop-shadow, url()). The whole text is read in lower case. Lengths resolve
// with the em and rem bases given. Nothing when any function does not read,
// or when an accumulated amount is no longer finite.
std::optional<PaintFilterSpec> parse_filter_list(std::string_view text, Pt em_base, Pt rem_base);

// The arguments of drop-shadow(): two or three lengths and at most one
// colour (or "currentcolor"), in any order.
std::optional<FilterDropShadowSpec> parse_drop_shadow_args(std::string_view text, Pt em_base, Pt rem_base);

// A length resolved without a box: absolute, em, rem, or calc() without a
// percentage; anything else gives nothing.
std::optional<Pt> resolve_filter_length(const LengthValue& length, Pt em_base, Pt rem_base);

// The base that declaration-time filter parsing uses for em and rem: the
// default text size.
inline constexpr Pt kFilterDeclarationFontSize = Pt::from_points(12);

// --- Isolation, opacity, will-change ---

inline constexpr uint8_t kIsolationAuto = 0;
inline constexpr uint8_t kIsolationIsolate = 1;
inline constexpr uint8_t kIsolationInherit = 2;
inline constexpr uint8_t kIsolationInitial = 3;
// "auto" 0, "isolate" 1, "inherit" 2, "initial"/"unset"/"revert"/
// "revert-layer" 3, anything else 255.
uint8_t parse_isolation(std::string_view text);

enum class OpacityKind : uint8_t { Value = 0, Inherit = 1, Initial = 2 };
struct OpacityValue {
  OpacityKind kind = OpacityKind::Value;
  float value = 1;  // [0, 1], for Value
  bool operator==(const OpacityValue&) const = default;
};
// "inherit"; "initial"/"unset"/"revert"/"revert-layer" Initial; else an alpha
// ("none" 1, a percentage, a number) clamped to [0, 1]. NaN gives nothing.
std::optional<OpacityValue> parse_opacity_value(std::string_view text);
// The class of an opacity value (inherit, initial or a value), or nothing
// when the text is no opacity.
inline std::optional<OpacityValue> classify_opacity_value(std::string_view text) {
  return parse_opacity_value(text);
}

inline constexpr uint8_t kWillChangeNone = 0;      // names no backdrop-root property
inline constexpr uint8_t kWillChangeBackdrop = 1;  // names at least one
inline constexpr uint8_t kWillChangeNotSet = 2;
// The will-change code of a value, or nothing when it cannot be used (empty,
// holding var(), or with an empty comma item).
std::optional<uint8_t> will_change_code(std::string_view text);

}  // namespace miraloten::css
