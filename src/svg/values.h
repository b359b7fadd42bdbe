// The small value readers of SVG rendering: numbers, lengths, number lists,
// view boxes, transform lists, point lists, colour keywords, viewport
// fitting, references, and the outlines of the basic shapes. None reports an
// error: each answers none, an empty list or the identity.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text_tools.h"
#include "markup/xml.h"
#include "svg/items.h"

namespace miraloten::svg {

inline constexpr float kDegToRad = 0.017453292f;
// Trimmed of Unicode white space.
inline std::string_view trim(std::string_view s) { return core::trim_unicode_whitespace(s); }
inline bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }
// Clamped to [0, 1]; not-a-number passes.
inline float clamp01(float v) {
  if (v < 0) return 0;
  if (v > 1) return 1;
  return v;
}

struct ViewBox {
  float min_x = 0, min_y = 0, width = 0, height = 0;
  bool operator==(const ViewBox&) const = default;
};

// A whole text as a decimal float ("inf" and "nan" words accepted), no
// surrounding white space.
std::optional<float> parse_svg_float(std::string_view text);

// A length in user units: trailing px, pt, mm, cm and in are dropped without
// conversion ("12mm" is 12); "50%" and other units give none.
std::optional<float> parse_svg_length(std::string_view text);
std::optional<float> parse_svg_length(std::optional<std::string_view> text);

// The non-empty tokens of a text split at Unicode white space and ",".
std::vector<std::string_view> split_svg_list(std::string_view text);
// Every token that parses as a number, the others skipped.
std::vector<float> parse_svg_number_list(std::string_view text);
std::optional<ViewBox> parse_view_box(std::optional<std::string_view> text);
Matrix parse_svg_transform(std::string_view text);
Matrix svg_translate(float x, float y);
Matrix svg_scale(float x, float y);
Matrix svg_rotate(float radians);
std::pair<float, float> apply_matrix(const Matrix& m, float x, float y);
// The square root of |a·d − b·c|, 0 when that is not a number.
float matrix_scale_factor(const Matrix& m);

std::optional<Segs> svg_points_path(const markup::XmlDocument& doc, size_t node, bool closed);
Segs transform_path(const Segs& segs, const Matrix& m);
// A value snapped to the 1/1000 pt grid; non-finite gives 0.
float quantize_svg_coord(float v);

// "#rrggbb" and five colour names.
std::optional<Color> parse_svg_color(std::string_view text);
Matrix preserve_aspect_ratio_transform(const std::optional<ViewBox>& view_box, std::optional<std::string_view> text,
                                       float width, float height);
std::optional<std::string> svg_href_target(const markup::XmlDocument& doc, size_t node);
std::optional<float> parse_first_svg_number(std::optional<std::string_view> text);

// The attribute named `camel`, else the one named `lower`.
std::optional<std::string_view> attribute_either(const markup::XmlDocument& doc, size_t node, std::string_view camel,
                                                 std::string_view lower);
bool ascii_ieq(std::string_view a, std::string_view b);

// Outlines of the basic shapes in user units.
Segs ellipse_path(float cx, float cy, float rx, float ry);
Segs svg_line_path(const markup::XmlDocument& doc, size_t node);
std::optional<Segs> svg_rect_path(const markup::XmlDocument& doc, size_t node);
std::optional<Segs> svg_circle_path(const markup::XmlDocument& doc, size_t node);
std::optional<Segs> svg_ellipse_path(const markup::XmlDocument& doc, size_t node);
// The outline of a shape element by its local name ("path" with its "d",
// "rect", "line", "circle", "ellipse", "polygon", "polyline"); none for
// other names or shapes without an outline.
std::optional<Segs> svg_shape_outline(const markup::XmlDocument& doc, size_t node, std::string_view local_name);

// Outline box over every point of moves, lines and curves, NaN ignored; an
// empty list gives infinite values.
struct OutlineBox {
  float left, top, right, bottom;
};
OutlineBox outline_box(const Segs& segs);

}  // namespace miraloten::svg
