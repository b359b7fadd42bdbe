// The border a table column (col or colgroup) records from its computed
// style, or nothing when the column has no border worth recording.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/pt.h"
#include "css/values/lengths.h"
#include "style/computed/computed_style.h"

namespace miraloten::style {

struct ColumnBorderRecord {
  std::array<css::LengthValue, 4> widths;  // top, right, bottom, left, as computed
  std::array<Rgb, 4> colours;              // the side's colour, else border-color, else color
  Pt font_size, root_font_size;            // the bases of em and rem widths
  std::array<uint8_t, 4> hidden{};         // 1 where the side's style is hidden
  std::array<uint8_t, 4> styles{};         // style codes below none; none and hidden are 0
  bool operator==(const ColumnBorderRecord&) const = default;
};

std::optional<ColumnBorderRecord> column_border_record(const ComputedStyle& style);

}  // namespace miraloten::style
