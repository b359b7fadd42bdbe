// The parts of border-image and mask-border (the two groups share one
// grammar): slices, widths, outsets and repeats, with their readers and the
// shorthand reader. Strict: a value that does not read completely is
// invalid.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "css/properties/layer_values.h"
#include "css/values/image.h"
#include "css/values/lengths.h"

namespace miraloten::css {

// A number, or a percentage kept as a fraction; finite, never negative.
struct SliceValue {
  enum class Kind : uint8_t { Number = 0, Percent = 1 };
  Kind kind = Kind::Number;
  float value = 0;
  bool operator==(const SliceValue&) const = default;
};

// A length, auto, or a number written without a unit.
struct BorderImageWidthValue {
  enum class Kind : uint8_t { Length, Auto, Number };
  Kind kind = Kind::Auto;
  LengthValue length;
  float number = 0;
  bool operator==(const BorderImageWidthValue&) const = default;
};

// A length or a number written without a unit; never auto or a percentage.
struct BorderImageOutsetValue {
  enum class Kind : uint8_t { Length, Number };
  Kind kind = Kind::Number;
  LengthValue length;
  float number = 0;
  bool operator==(const BorderImageOutsetValue&) const = default;
};

// Four sides in the order top, right, bottom, left.
template <class T>
using FourSides = std::array<T, 4>;

struct BorderImageSlice {
  FourSides<SliceValue> sides;
  bool fill = false;
  bool operator==(const BorderImageSlice&) const = default;
};

// The repeat styles in the order written (one keyword gives both).
using BorderImageRepeatPair = std::array<BorderImageRepeat, 2>;

// One to four values (and "fill" once, anywhere), expanded to four sides.
std::optional<BorderImageSlice> parse_border_image_slice(std::string_view text);
std::optional<FourSides<BorderImageWidthValue>> parse_border_image_width_value(std::string_view text);
std::optional<FourSides<BorderImageOutsetValue>> parse_border_image_outset_value(std::string_view text);
std::optional<BorderImageRepeatPair> parse_border_image_repeat(std::string_view text);

// The source: "none" (the image value None) or an image.
std::optional<CssImage> parse_border_image_source_value(std::string_view text);

// What the shorthand gives: the parts it read (the others absent).
struct BorderImageParts {
  std::optional<CssImage> source;
  std::optional<BorderImageSlice> slice;
  std::optional<FourSides<BorderImageWidthValue>> width;
  std::optional<FourSides<BorderImageOutsetValue>> outset;
  std::optional<BorderImageRepeatPair> repeat;
  bool operator==(const BorderImageParts&) const = default;
};
std::optional<BorderImageParts> parse_border_image_shorthand_value(std::string_view text);

}  // namespace miraloten::css
