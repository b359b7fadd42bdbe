// Values of the flex, box-alignment, multi-column and container properties,
// with their pure readers. The handlers that store them live in
// layout_handlers.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "css/properties/box_values.h"
#include "css/values/lengths.h"

namespace miraloten::css {

// --- Flex ---

enum class FlexDirection : uint8_t { Row, RowReverse, Column, ColumnReverse };
enum class FlexWrap : uint8_t { NoWrap, Wrap, WrapReverse };

std::optional<FlexDirection> parse_flex_direction(std::string_view text);
std::optional<FlexWrap> parse_flex_wrap(std::string_view text);
// A finite, non-negative number (negative zero passes).
std::optional<float> parse_flex_factor(std::string_view text);
// The basis inside the flex shorthand: keywords, var() pending, else a
// non-negative length; a plain non-zero number is no basis.
std::optional<LengthOrText> parse_flex_basis_value(std::string_view token);
std::optional<std::pair<FlexDirection, FlexWrap>> parse_flex_flow(std::string_view text);

// What the flex shorthand sets.
struct FlexShorthand {
  float grow = 0;
  float shrink = 1;
  LengthOrText basis;
};
std::optional<FlexShorthand> parse_flex_shorthand_value(std::string_view text);

// --- Box alignment ---

enum class JustifyContent : uint8_t { FlexStart, FlexEnd, Center, SafeCenter, SpaceBetween, SpaceAround, SpaceEvenly };
enum class AlignContent : uint8_t { FlexStart, FlexEnd, Center, Stretch, SpaceBetween, SpaceAround, SpaceEvenly };
enum class AlignItems : uint8_t { FlexStart, FlexEnd, Center, Stretch, FirstBaseline, LastBaseline };
enum class AlignSelf : uint8_t { Auto, FlexStart, FlexEnd, Center, Stretch, FirstBaseline, LastBaseline };

// One word each, ASCII case-insensitive.
std::optional<JustifyContent> justify_content_keyword(std::string_view word);
std::optional<AlignContent> align_content_keyword(std::string_view word);
std::optional<AlignItems> align_items_keyword(std::string_view word);
std::optional<AlignSelf> align_self_keyword(std::string_view word);

std::optional<JustifyContent> parse_justify_content(std::string_view text);
std::optional<AlignContent> parse_align_content(std::string_view text);
std::optional<AlignItems> parse_align_items(std::string_view text);
std::optional<AlignSelf> parse_align_self(std::string_view text);
// (align, justify)
std::optional<std::pair<AlignContent, JustifyContent>> parse_place_content(std::string_view text);
std::optional<std::pair<AlignItems, AlignItems>> parse_place_items(std::string_view text);
std::optional<std::pair<AlignSelf, AlignSelf>> parse_place_self(std::string_view text);

// --- Multi-column and containers ---

inline constexpr uint64_t kMaxColumnCount = 256;

// An auto count is kept as 1 with the flag set.
struct ColumnCount {
  uint64_t count = 1;
  bool is_auto = true;
  bool operator==(const ColumnCount&) const = default;
};
enum class ColumnFill : uint8_t { Balance, Auto, BalanceAll };
enum class ColumnSpan : uint8_t { None, All, Inherit };
enum class ContainerType : uint8_t { Normal, InlineSize, Size, ScrollState, Inherit, Initial };
enum class ContainerNamesKind : uint8_t { Names, Inherit, Initial };
struct ContainerNames {
  ContainerNamesKind kind = ContainerNamesKind::Initial;
  std::vector<std::string> names;  // as written, at least one for Names
  bool operator==(const ContainerNames&) const = default;
};

std::optional<ColumnCount> parse_column_count(std::string_view text);
std::optional<ColumnFill> parse_column_fill(std::string_view text);
std::optional<ColumnSpan> parse_column_span(std::string_view text);
std::optional<LengthValue> parse_column_width(std::string_view text);
// The count and the width that the columns shorthand sets.
std::optional<std::pair<ColumnCount, LengthValue>> parse_columns_value(std::string_view text);
std::optional<ContainerType> parse_container_type(std::string_view text);
std::optional<ContainerNames> parse_container_name(std::string_view text);

}  // namespace miraloten::css
