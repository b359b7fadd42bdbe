// Image values: `CssImage` (none, a reference, or a linear, radial or conic
// gradient) and its readers: url(), image-set(), the gradient functions and
// the colour-stop machinery they share. Every reader gives a value or no
// value and never logs; the property parser decides what no value means.
//
// Gradient stops end as `ShadingStop`s whose offsets are fractions of the
// gradient line, or, for linear and radial gradients whose stops carry
// lengths that only the painter can resolve, evenly spaced placeholders with
// the written positions kept in `stop_positions`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "canvas/command.h"
#include "core/pt.h"
#include "css/values/lengths.h"

namespace miraloten::css {

using canvas::ShadingStop;  // offset, colour (r, g, b) and alpha

// How the stop pattern repeats: not at all, every `fraction` of the
// gradient line, or every `length` (the stop offsets are then fractions of
// the period).
struct GradientRepeat {
  enum class Kind : uint8_t { None = 0, Fraction = 1, Length = 2 };
  Kind kind = Kind::None;
  float fraction = 0;
  Pt length;
  static GradientRepeat none() { return {}; }
  static GradientRepeat of_fraction(float f) { return {Kind::Fraction, f, Pt()}; }
  static GradientRepeat of_length(Pt p) { return {Kind::Length, 0, p}; }
  bool operator==(const GradientRepeat&) const = default;
};

// fraction x (length of the gradient line) + length.
struct GradientStopPosition {
  float fraction = 0;
  Pt length;
  bool operator==(const GradientStopPosition&) const = default;
};

enum class RadialShape : uint8_t { Circle = 0, Ellipse = 1 };

struct RadialSize {
  enum class Kind : uint8_t { ClosestSide, ClosestCorner, FarthestSide, FarthestCorner, Explicit };
  Kind kind = Kind::FarthestCorner;
  Pt first;                   // Explicit only
  std::optional<Pt> second;   // Explicit ellipses only
  bool operator==(const RadialSize&) const = default;
};

// One axis of a gradient centre: a fraction of the box (0.5 is the middle),
// an offset from the left/top edge, or an offset from the right/bottom edge.
struct CenterComponent {
  enum class Kind : uint8_t { Percent, Length, EndLength };
  Kind kind = Kind::Percent;
  float percent = 0.5f;
  Pt length;
  static CenterComponent of_percent(float f) { return {Kind::Percent, f, Pt()}; }
  static CenterComponent of_length(Pt p) { return {Kind::Length, 0, p}; }
  static CenterComponent of_end_length(Pt p) { return {Kind::EndLength, 0, p}; }
  bool operator==(const CenterComponent&) const = default;
};

using StopPositions = std::vector<std::optional<GradientStopPosition>>;

namespace image {

struct None {
  bool operator==(const None&) const = default;
};

// A reference exactly as written: case kept, quotes removed, no escapes
// decoded, not resolved.
struct Image {
  std::string source;
  bool operator==(const Image&) const = default;
};

struct LinearGradient {
  float angle_deg = 180;  // clockwise from the top; not normalised
  GradientRepeat repeat;
  std::vector<ShadingStop> stops;
  std::optional<StopPositions> stop_positions;
  bool operator==(const LinearGradient&) const = default;
};

struct RadialGradient {
  RadialShape shape = RadialShape::Ellipse;
  RadialSize size;
  CenterComponent center_x;
  CenterComponent center_y;
  GradientRepeat repeat;
  std::vector<ShadingStop> stops;
  std::optional<StopPositions> stop_positions;
  bool operator==(const RadialGradient&) const = default;
};

struct ConicGradient {
  float start_angle_deg = 0;  // not normalised
  CenterComponent center_x;
  CenterComponent center_y;
  GradientRepeat repeat;
  std::vector<ShadingStop> stops;
  bool operator==(const ConicGradient&) const = default;
};

}  // namespace image

using CssImage =
    std::variant<image::None, image::Image, image::LinearGradient, image::RadialGradient, image::ConicGradient>;

// --- Images.
// "none", url(), image-set() or a gradient function.
std::optional<CssImage> parse_image(std::string_view text);
std::optional<CssImage> parse_css_url(std::string_view text);
// The candidate whose resolution is nearest 1x (the first of equals).
std::optional<CssImage> parse_image_set(std::string_view text);
// The comma-separated images that read, in order.
std::vector<CssImage> parse_image_layer_list(std::string_view text);
// Cheap tests for a gradient function anywhere in the text.
bool value_mentions_gradient(std::string_view text);
bool value_mentions_conic_gradient(std::string_view text);

// --- Colour stops.
struct ColorStopEntry {
  canvas::Color color;
  float alpha = 1;
  std::optional<GradientStopPosition> position;
  bool operator==(const ColorStopEntry&) const = default;
};
struct FractionStop {
  canvas::Color color;
  float alpha = 1;
  bool has_position = false;
  float fraction = 0;
  bool operator==(const FractionStop&) const = default;
};
struct AbsoluteStop {
  canvas::Color color;
  float alpha = 1;
  Pt offset;
  bool operator==(const AbsoluteStop&) const = default;
};

// "0", or a number with "px" (x 0.75) or "pt".
std::optional<Pt> parse_px_pt_length(std::string_view text);
std::optional<GradientStopPosition> length_to_stop_position(const LengthValue& value, Pt em_base, Pt rem_base);
// A colour and up to two positions: one entry per position (or one without).
std::optional<std::vector<ColorStopEntry>> parse_color_stop_entries(std::string_view argument);
// A colour and one or more px or pt positions.
std::optional<std::vector<AbsoluteStop>> parse_absolute_color_stop(std::string_view argument);

struct StopReading {
  std::vector<ShadingStop> stops;
  GradientRepeat repeat;
  std::optional<StopPositions> stop_positions;
};
// The stop arguments of a linear or radial gradient.
std::optional<StopReading> read_stop_arguments(const std::vector<std::string_view>& arguments, bool repeating);
std::vector<ShadingStop> fix_up_stop_offsets(const std::vector<FractionStop>& stops);
std::vector<ShadingStop> apply_color_hints(std::vector<ShadingStop> stops, const std::vector<float>& hints);
std::pair<std::vector<ShadingStop>, GradientRepeat> parse_gradient_stops(const std::vector<FractionStop>& fraction_stops,
                                                                         const std::vector<float>& hints,
                                                                         const std::vector<AbsoluteStop>& absolute,
                                                                         bool repeating);

// --- Gradient functions (each takes the whole value text; prefixed forms
// read like the plain ones, text after the closing parenthesis is ignored).
std::optional<CssImage> parse_linear_gradient_function(std::string_view value);
std::optional<float> parse_gradient_angle(std::string_view first_argument);

struct RadialPrelude {
  RadialShape shape = RadialShape::Ellipse;
  RadialSize size;
  CenterComponent center_x;
  CenterComponent center_y;
  bool operator==(const RadialPrelude&) const = default;
};
std::optional<CssImage> parse_radial_gradient_function(std::string_view value);
std::optional<RadialPrelude> parse_radial_prelude(std::string_view first_argument);
std::optional<std::pair<CenterComponent, CenterComponent>> parse_gradient_center(std::string_view text);

struct ConicPrelude {
  float start_angle_deg = 0;
  CenterComponent center_x;
  CenterComponent center_y;
  bool operator==(const ConicPrelude&) const = default;
};
std::optional<CssImage> parse_conic_gradient(std::string_view value);
std::optional<ConicPrelude> parse_conic_prelude(std::string_view first_argument);
std::optional<float> parse_conic_second_position(std::string_view argument);

}  // namespace miraloten::css
