// Values of transform, translate, rotate and scale (lists of transform
// functions, kept in the written order and not multiplied out), and of
// transform-origin, perspective, perspective-origin and transform-style.
// Angles are radians, percentage scale factors fractions, and the
// translation of matrix() points; other lengths stay unresolved.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/pt.h"
#include "css/values/compact_length.h"
#include "css/values/lengths.h"
#include "css/values/positions.h"

namespace miraloten::css {

namespace transform_fn {
// Lengths are compact: a long transform list holds one record per function.
struct Translate {
  CompactLength x{}, y{};
  bool operator==(const Translate&) const = default;
};
struct Scale {
  float x = 1, y = 1;
  bool operator==(const Scale&) const = default;
};
struct Rotate {
  float angle = 0;  // about the z axis
  bool operator==(const Rotate&) const = default;
};
struct Skew {
  float x = 0, y = 0;
  bool operator==(const Skew&) const = default;
};
// A two-dimensional matrix; e and f in points (the numbers written are CSS
// pixels).
struct Matrix {
  float a = 1, b = 0, c = 0, d = 1;
  Pt e{}, f{};
  bool operator==(const Matrix&) const = default;
};
struct Translate3d {
  CompactLength x{}, y{}, z{};  // z has no percentage
  bool operator==(const Translate3d&) const = default;
};
struct Scale3d {
  float x = 1, y = 1, z = 1;
  bool operator==(const Scale3d&) const = default;
};
struct Rotate3d {
  float x = 0, y = 0, z = 1;  // the axis as written
  float angle = 0;
  bool operator==(const Rotate3d&) const = default;
};
struct Perspective {
  CompactLength distance{};  // no percentage
  bool operator==(const Perspective&) const = default;
};
struct Matrix3d {
  std::array<float, 16> m{};  // in the written order, unconverted
  bool operator==(const Matrix3d&) const = default;
};
}  // namespace transform_fn

using TransformFunction =
    std::variant<transform_fn::Translate, transform_fn::Scale, transform_fn::Rotate, transform_fn::Skew,
                 transform_fn::Matrix, transform_fn::Translate3d, transform_fn::Scale3d, transform_fn::Rotate3d,
                 transform_fn::Perspective, transform_fn::Matrix3d>;

// The specified value of one of the four properties. "none" is an empty
// Functions list; "initial", "unset", "revert" and "revert-layer" Initial.
enum class TransformListKind : uint8_t { Functions, Inherit, Initial };
struct TransformListValue {
  TransformListKind kind = TransformListKind::Functions;
  std::vector<TransformFunction> functions;
  bool operator==(const TransformListValue&) const = default;
};

// The four properties, as the transform slots index them.
enum TransformProperty : uint8_t { kTransform, kTranslate, kRotate, kScale, kTransformPropertyCount };
std::optional<TransformProperty> transform_property_of(std::string_view lowered_name);

// --- Readers (each gives nothing on any error; nothing is skipped) ---

// A list of functions; "none" gives the empty list.
std::optional<std::vector<TransformFunction>> parse_transform_list(std::string_view text);
// The individual properties: at most one function.
std::optional<std::vector<TransformFunction>> parse_translate_property(std::string_view text);
std::optional<std::vector<TransformFunction>> parse_rotate_property(std::string_view text);
std::optional<std::vector<TransformFunction>> parse_scale_property(std::string_view text);

// The (lower-cased name, argument text) pairs of a function list; functions
// need no separator between them, anything else between them fails.
std::optional<std::vector<std::pair<std::string, std::string_view>>> split_transform_functions(std::string_view text);
std::optional<std::pair<LengthValue, LengthValue>> parse_translate_args(std::string_view text);
std::optional<std::pair<float, float>> parse_scale_args(std::string_view text);
// A number, or "n%" as n / 100; finite only.
std::optional<float> parse_scale_factor(std::string_view text);
// Exactly `count` finite numbers, split at commas or else at white space.
// (count at most 16; the first `count` entries are filled).
std::optional<std::array<float, 16>> parse_number_list(std::string_view text, size_t count);
std::optional<transform_fn::Matrix> matrix_function_from_numbers(float a, float b, float c, float d, float e, float f);

// --- Origins and perspective ---

enum class OriginKind : uint8_t { Position, Inherit, Initial };
struct TransformOriginValue {
  OriginKind kind = OriginKind::Initial;
  OriginPosition position{};  // for Position
  bool operator==(const TransformOriginValue&) const = default;
};
// "inherit"; "initial", "unset", "revert", "revert-layer" Initial; else an
// origin position.
std::optional<TransformOriginValue> parse_transform_origin(std::string_view text);
// The same with a zero z only.
std::optional<TransformOriginValue> parse_perspective_origin(std::string_view text);

enum class PerspectiveKind : uint8_t { Length, None, Inherit };
struct PerspectiveValue {
  PerspectiveKind kind = PerspectiveKind::None;
  LengthValue length{};  // for Length
  bool operator==(const PerspectiveValue&) const = default;
};

inline constexpr uint8_t kTransformStyleFlat = 0;
inline constexpr uint8_t kTransformStylePreserve3d = 1;
inline constexpr uint8_t kTransformStyleInherit = 2;
inline constexpr uint8_t kTransformStyleInitial = 3;

}  // namespace miraloten::css
