// The display property's keyword grammar: 22 layout modes, with the legacy
// box and ruby forms normalised to block or inline.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace miraloten::css {

enum class DisplayValue : uint8_t {
  Block = 0,
  FlowRoot,
  Inline,
  InlineBlock,
  ListItem,
  InlineListItem,
  Table,
  InlineTable,
  TableRowGroup,
  TableHeaderGroup,
  TableFooterGroup,
  TableRow,
  TableCell,
  TableColumnGroup,
  TableColumn,
  TableCaption,
  Flex,
  InlineFlex,
  Grid,
  InlineGrid,
  None,
  Contents,
};

// The CSS-wide markers of the display slot, after the 22 values.
enum class DisplayMarker : uint8_t { Inherit, Initial, Revert };
using DisplaySpecified = std::variant<DisplayValue, DisplayMarker>;

// Trimmed, ASCII lower-cased, then looked up whole (one space between the
// words of a two-word form).
std::optional<DisplayValue> parse_display_keyword(std::string_view text);

// The canonical text of a value ("inline list-item" for InlineListItem).
std::string_view display_keyword_text(DisplayValue value);

}  // namespace miraloten::css
