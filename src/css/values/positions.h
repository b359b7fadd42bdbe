// CSS positions: a point in a box as an (x, y) pair of lengths measured from
// the left and top edges, keywords as percentages (near edge 0%, centre 50%,
// far edge 100%). Logical keywords (start, end, x-/y-/inline-/block- forms)
// map to the physical left and top edges whatever the writing mode.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "css/values/lengths.h"

namespace miraloten::css {

struct Position {
  LengthValue x;
  LengthValue y;
  bool operator==(const Position&) const = default;
};

// A position with a z offset, for transform-origin and perspective-origin.
struct OriginPosition {
  LengthValue x;
  LengthValue y;
  LengthValue z;  // never a percentage; Absolute 0 when not given
  bool operator==(const OriginPosition&) const = default;
};

// 1, 2 or 4 components, already split by the caller; any other count gives
// nothing.
std::optional<Position> parse_position(std::span<const std::string_view> components);
std::optional<Position> parse_position(const std::vector<std::string>& components);

// The value of transform-origin / perspective-origin: a position and an
// optional third length.
std::optional<OriginPosition> parse_origin_position(std::string_view text);

// One axis: a length (bare numbers are pixels), else the axis keyword.
std::optional<LengthValue> parse_position_x(std::string_view text);
std::optional<LengthValue> parse_position_y(std::string_view text);

// The keyword tables, on lower-case text.
std::optional<LengthValue> horizontal_position_keyword(std::string_view lower);
std::optional<LengthValue> vertical_position_keyword(std::string_view lower);

// An edge keyword with its offset: from the near edge as it is, from the far
// edge complemented; "center" and other words give nothing.
std::optional<LengthValue> parse_x_edge_offset(std::string_view keyword, const LengthValue& offset);
std::optional<LengthValue> parse_y_edge_offset(std::string_view keyword, const LengthValue& offset);

// 100% minus the length, in the simplest form; Clamped and keywords are
// returned unchanged.
LengthValue complement_length(const LengthValue& length);

}  // namespace miraloten::css
