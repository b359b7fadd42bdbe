// Parsed values written back as CSS-like texts for diagnostics: lengths and
// calc() sums, shape radii, four-side and corner-radius lists, inset()
// arguments, position components, shape control points, basic shapes with
// the shape() commands, filter lists and CSS string escaping. Numbers are
// written with three decimals (ties to even), colour channels with none;
// the bounds of a clamped length in the debug number form.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "css/properties/effect_values.h"
#include "css/properties/layer_values.h"
#include "css/properties/shape_values.h"
#include "css/values/lengths.h"

namespace miraloten::css {

std::string write_css_length(const LengthValue& value);
void append_css_length(std::string& out, const LengthValue& value);
std::string write_css_shape_radius(const ShapeRadius& radius);
// One to four values: a b c d collapsed as margin shorthands collapse.
std::string write_css_four_sides(const LengthValue& a, const LengthValue& b, const LengthValue& c,
                                 const LengthValue& d);
std::string write_css_corner_radii(const CornerRadii& radii);
std::string write_css_inset_args(const std::array<LengthValue, 4>& insets, const std::optional<CornerRadii>& radii);
std::string write_css_position_component(const PositionAxis& component, std::string_view start_keyword,
                                         std::string_view end_keyword);
std::string write_css_control_point(const ShapeControlPoint& point);
// Empty for the box-only shape.
std::string write_css_basic_shape(const BasicShape& shape);
// "none" when nothing differs from the identity.
std::string write_css_filter_list(const PaintFilterSpec& filters);
// Tab, line feed, carriage return, double quote and backslash escaped.
std::string escape_css_string(std::string_view text);

}  // namespace miraloten::css
