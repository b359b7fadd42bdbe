/*
 * Turns the text of a display value into a DisplayValue, and a DisplayValue back into one fixed
 * text. Parsing trims and lower-cases the text into a stack buffer, takes the candidate rows that
 * share its first byte from a 64-bit mask, and compares only those rows whole. The masks are
 * computed from the keyword list at compile time, so a new spelling needs only a new row. The way
 * back is an index by the enum's number.
 */
#include "css/properties/display.h"

#include <array>
#include <bit>
#include <cstdint>
#include <string>

#include "css/syntax/text.h"

namespace miraloten::css {

namespace {

struct Keyword {
  std::string_view text;
  DisplayValue value;
};

using D = DisplayValue;
// Texts must be lower-case ASCII of at most 24 bytes, the size of the parser's key buffer, or no
// lookup reaches them. Keys are compared as whole strings, so both word orders of a two-word form
// need a row.
constexpr Keyword kKeywords[] = {
    {"block", D::Block},
    {"flow-root", D::FlowRoot},
    {"block flow-root", D::FlowRoot},
    {"flow-root block", D::FlowRoot},
    {"inline", D::Inline},
    {"inline-block", D::InlineBlock},
    {"list-item", D::ListItem},
    {"block list-item", D::ListItem},
    {"list-item block", D::ListItem},
    {"flow list-item", D::ListItem},
    {"list-item flow", D::ListItem},
    {"inline list-item", D::InlineListItem},
    {"list-item inline", D::InlineListItem},
    {"table", D::Table},
    {"inline-table", D::InlineTable},
    {"table-row-group", D::TableRowGroup},
    {"table-header-group", D::TableHeaderGroup},
    {"table-footer-group", D::TableFooterGroup},
    {"table-row", D::TableRow},
    {"table-cell", D::TableCell},
    {"table-column-group", D::TableColumnGroup},
    {"table-column", D::TableColumn},
    {"table-caption", D::TableCaption},
    {"flex", D::Flex},
    {"block flex", D::Flex},
    {"flex block", D::Flex},
    {"inline-flex", D::InlineFlex},
    {"inline flex", D::InlineFlex},
    {"flex inline", D::InlineFlex},
    {"grid", D::Grid},
    {"block grid", D::Grid},
    {"grid block", D::Grid},
    {"inline-grid", D::InlineGrid},
    {"inline grid", D::InlineGrid},
    {"grid inline", D::InlineGrid},
    {"none", D::None},
    {"contents", D::Contents},
    // Legacy boxes and ruby, normalised.
    {"-webkit-box", D::Block},
    {"-moz-box", D::Block},
    {"block -webkit-box", D::Block},
    {"block -moz-box", D::Block},
    {"-webkit-inline-box", D::Inline},
    {"-moz-inline-box", D::Inline},
    {"inline -webkit-box", D::Inline},
    {"inline -moz-box", D::Inline},
    {"ruby", D::Block},
    {"block ruby", D::Block},
    {"ruby block", D::Block},
    {"ruby-base", D::Block},
    {"ruby-text", D::Block},
    {"ruby-base-container", D::Block},
    {"ruby-text-container", D::Block},
    {"inline ruby", D::Inline},
    {"ruby inline", D::Inline},
};

// The keywords by their first byte, as bits of their places in the list.
static_assert(std::size(kKeywords) <= 64);
constexpr std::array<uint64_t, 128> kByFirstByte = [] {
  std::array<uint64_t, 128> m{};
  // Row i sets bit i under its first byte: "grid", "grid block" and "grid inline" are rows 29, 31
  // and 34, so the entry for 'g' holds those three bits.
  for (size_t i = 0; i < std::size(kKeywords); ++i) m[(unsigned char)kKeywords[i].text[0]] |= uint64_t(1) << i;
  return m;
}();

// Must keep the order of DisplayValue. A list with too few texts would still compile and leave
// empty ones at the end.
constexpr std::array<std::string_view, 22> kCanonical = {
    "block",          "flow-root",          "inline",          "inline-block",       "list-item",
    "inline list-item", "table",            "inline-table",    "table-row-group",    "table-header-group",
    "table-footer-group", "table-row",      "table-cell",      "table-column-group", "table-column",
    "table-caption",  "flex",               "inline-flex",     "grid",               "inline-grid",
    "none",           "contents",
};

}  // namespace

std::optional<DisplayValue> parse_display_keyword(std::string_view text) {
  text = trim_unicode_whitespace(text);
  char lower[24];
  // The size test also bounds the copy into the buffer. The longest keyword has 19 bytes, so no
  // valid text is lost.
  if (text.empty() || text.size() > sizeof lower) return std::nullopt;
  for (size_t i = 0; i < text.size(); ++i) lower[i] = ascii_lower(text[i]);
  const std::string_view key(lower, text.size());
  // The mask table has 128 entries, so a first byte outside ASCII must not index it.
  if ((unsigned char)key[0] >= 128) return std::nullopt;
  // Clearing the lowest set bit on each turn visits the candidates in list order.
  for (uint64_t m = kByFirstByte[(unsigned char)key[0]]; m != 0; m &= m - 1) {
    const Keyword& k = kKeywords[size_t(std::countr_zero(m))];
    if (k.text == key) return k.value;
  }
  return std::nullopt;
}

std::string_view display_keyword_text(DisplayValue value) { return kCanonical[size_t(value)]; }

}  // namespace miraloten::css
