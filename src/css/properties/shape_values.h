// Values of clip-path and clip: the basic shapes inset(), circle(), ellipse(),
// xywh(), rect() and polygon(), the free-form path() and shape(), url()
// references and reference boxes, and the rect() edges of clip. The readers
// are pure functions of a text; failure is an absent value and nothing else.
// Numbers are not range-tested here (negative insets pass through).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/pt.h"
#include "css/values/lengths.h"

namespace miraloten::css {

// The reference box; BorderBox when a value names none.
enum class GeometryBox : uint8_t { MarginBox = 0, BorderBox, HalfBorderBox, PaddingBox, ContentBox };

// The radius of circle() and ellipse(): a length, or a keyword.
enum class ShapeRadiusKind : uint8_t { Length, ClosestSide, FarthestSide, ClosestCorner, FarthestCorner };
struct ShapeRadius {
  ShapeRadiusKind kind = ShapeRadiusKind::ClosestSide;
  LengthValue length{};  // for Length
  bool operator==(const ShapeRadius&) const = default;
};

// The rounding after "round": horizontal then vertical radii, each in the
// corner order top-left, top-right, bottom-right, bottom-left.
struct CornerRadii {
  std::array<LengthValue, 4> horizontal{};
  std::array<LengthValue, 4> vertical{};
  bool operator==(const CornerRadii&) const = default;
};

enum class FillRule : uint8_t { Nonzero = 0, Evenodd = 1 };

struct LengthPoint {
  LengthValue x{};
  LengthValue y{};
  bool operator==(const LengthPoint&) const = default;
};

// One segment of path(), in points (one path unit is a CSS pixel, 0.75 pt).
// Move and line use p[0], p[1]; a curve holds its two control points and its
// end point.
struct PathSegment {
  enum Kind : uint8_t { MoveTo = 0, LineTo = 1, CurveTo = 2, Close = 3 };
  Kind kind = MoveTo;
  std::array<Pt, 6> p{};
  bool operator==(const PathSegment&) const = default;
};

// --- shape() commands ---
enum class CommandMode : uint8_t { To = 0, By = 1 };
enum class ControlPointAnchor : uint8_t { Start = 0, End = 1, Origin = 2 };
struct ShapeControlPoint {
  LengthPoint point{};
  ControlPointAnchor anchor = ControlPointAnchor::Start;
  bool operator==(const ShapeControlPoint&) const = default;
};

namespace shape_cmd {
struct Move {
  LengthPoint point{};
  CommandMode mode = CommandMode::To;
  bool operator==(const Move&) const = default;
};
struct Line {
  LengthPoint point{};
  CommandMode mode = CommandMode::To;
  bool operator==(const Line&) const = default;
};
struct HLine {
  LengthValue value{};  // the x coordinate
  CommandMode mode = CommandMode::To;
  bool operator==(const HLine&) const = default;
};
struct VLine {
  LengthValue value{};  // the y coordinate
  CommandMode mode = CommandMode::To;
  bool operator==(const VLine&) const = default;
};
struct Curve {
  LengthPoint point{};
  ShapeControlPoint control1{};
  std::optional<ShapeControlPoint> control2;
  CommandMode mode = CommandMode::To;
  bool operator==(const Curve&) const = default;
};
struct Smooth {
  LengthPoint point{};
  std::optional<ShapeControlPoint> control;
  CommandMode mode = CommandMode::To;
  bool operator==(const Smooth&) const = default;
};
struct Arc {
  LengthPoint point{};
  LengthValue radius_x{};
  LengthValue radius_y{};
  float rotation = 0;  // degrees
  CommandMode mode = CommandMode::To;
  bool large = false;
  bool clockwise = false;
  bool operator==(const Arc&) const = default;
};
struct Close {
  bool operator==(const Close&) const = default;
};
}  // namespace shape_cmd

using ShapeCommand = std::variant<shape_cmd::Move, shape_cmd::Line, shape_cmd::HLine, shape_cmd::VLine,
                                  shape_cmd::Curve, shape_cmd::Smooth, shape_cmd::Arc, shape_cmd::Close>;

// --- The basic shapes, in their fixed order ---
namespace shape {
struct Inset {
  std::array<LengthValue, 4> insets{};  // top, right, bottom, left
  std::optional<CornerRadii> radii;
  bool operator==(const Inset&) const = default;
};
struct Circle {
  ShapeRadius radius{};
  LengthValue center_x{};
  LengthValue center_y{};
  bool operator==(const Circle&) const = default;
};
struct Ellipse {
  ShapeRadius radius_x{};
  ShapeRadius radius_y{};
  LengthValue center_x{};
  LengthValue center_y{};
  bool operator==(const Ellipse&) const = default;
};
struct Xywh {
  LengthValue x{}, y{}, width{}, height{};
  std::optional<CornerRadii> radii;
  bool operator==(const Xywh&) const = default;
};
struct Rect {
  LengthValue top{}, right{}, bottom{}, left{};  // each may be Auto
  std::optional<CornerRadii> radii;
  bool operator==(const Rect&) const = default;
};
struct Polygon {
  std::vector<LengthPoint> points;
  FillRule fill_rule = FillRule::Nonzero;
  bool fill_rule_given = false;
  bool operator==(const Polygon&) const = default;
};
struct Path {
  std::string data;  // as read: the string's content, or the raw text
  std::vector<PathSegment> segments;
  FillRule fill_rule = FillRule::Nonzero;
  bool fill_rule_given = false;
  bool operator==(const Path&) const = default;
};
struct Shape {
  LengthPoint start{};
  std::vector<ShapeCommand> commands;
  FillRule fill_rule = FillRule::Nonzero;
  bool fill_rule_given = false;
  bool operator==(const Shape&) const = default;
};
struct Url {
  std::string reference;
  bool operator==(const Url&) const = default;
};
// A reference box named alone.
struct Box {
  bool operator==(const Box&) const = default;
};
}  // namespace shape

using BasicShape = std::variant<shape::Inset, shape::Circle, shape::Ellipse, shape::Xywh, shape::Rect,
                                shape::Polygon, shape::Path, shape::Shape, shape::Url, shape::Box>;

enum class ClipPathKeyword : uint8_t { None, Inherit, Initial };

// The specified clip-path: a shape with its reference box, or a keyword (the
// box then means nothing).
struct ClipPathValue {
  std::variant<BasicShape, ClipPathKeyword> value = ClipPathKeyword::None;
  GeometryBox reference_box = GeometryBox::BorderBox;
  const BasicShape* shape() const { return std::get_if<BasicShape>(&value); }
  bool operator==(const ClipPathValue&) const = default;
};

// The specified clip: four rect() edges, or a keyword.
enum class ClipKind : uint8_t { Rect, Auto, Inherit, Initial };
struct ClipValue {
  ClipKind kind = ClipKind::Auto;
  LengthValue top{}, right{}, bottom{}, left{};  // for Rect; each may be Auto
  bool operator==(const ClipValue&) const = default;
};

// --- Readers ---

// The value of clip-path: "inherit", "initial"/"unset", "none", a reference
// box alone, url(), or the first basic-shape function that reads, in the order
// inset, circle, ellipse, xywh, rect, polygon, path, shape, with at most one
// reference box anywhere among the tokens.
std::optional<ClipPathValue> parse_basic_shape(std::string_view text);
// The value of clip: "auto"/"none", the CSS-wide keywords ("revert" is
// Initial), or rect() without rounding.
std::optional<ClipValue> parse_clip(std::string_view text);

std::optional<ShapeRadius> parse_shape_radius(std::string_view text);
// One to four lengths over the four corners (as margins expand).
std::optional<std::array<LengthValue, 4>> parse_corner_radius_list(std::string_view text);

// What `split_round_radii` gives: the tokens before "round" and the radii
// after it (none without "round").
struct RoundSplit {
  std::span<const std::string_view> tokens;  // a part of the tokens given
  std::optional<CornerRadii> radii;
};
std::optional<RoundSplit> split_round_radii(std::span<const std::string_view> tokens);

std::optional<shape::Inset> parse_inset_function(std::string_view text);
std::optional<shape::Circle> parse_circle_function(std::string_view text);
std::optional<shape::Ellipse> parse_ellipse_function(std::string_view text);
std::optional<shape::Xywh> parse_xywh_function(std::string_view text);
std::optional<shape::Rect> parse_rect_function(std::string_view text);
std::optional<shape::Polygon> parse_polygon_function(std::string_view text);
// path([evenodd|nonzero,] <string or raw data>) with at least one command.
std::optional<shape::Path> parse_path_function(std::string_view text);
// shape([evenodd|nonzero] from <position>, <command>, ...).
std::optional<shape::Shape> parse_shape_function(std::string_view text);

// "to" or "by", any letter case.
std::optional<CommandMode> parse_command_mode(std::string_view token);
// With By exactly two lengths; with To a position.
std::optional<LengthPoint> parse_shape_end_point(std::span<const std::string> tokens, CommandMode mode);
std::optional<ShapeControlPoint> parse_shape_control_point(std::span<const std::string> tokens);
// The tokens after "with": one control point, or two split at a top-level "/".
struct ShapeControlPoints {
  ShapeControlPoint first{};
  std::optional<ShapeControlPoint> second;
};
std::optional<ShapeControlPoints> parse_shape_control_points(std::span<const std::string> tokens);

}  // namespace miraloten::css
