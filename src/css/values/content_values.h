// The values of the content and quotes properties, and the alignment word of
// the box-alignment properties.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "css/values/list_style.h"
#include "css/values/shared_list.h"

namespace miraloten::css {

enum class ContentItemKind : uint8_t {
  LiteralText,   // text
  Attr,          // attribute
  Url,           // text: the reference
  Leader,        // text: the fill
  Counter,       // counter, style
  Counters,      // counter, separator, style
  TargetText,    // attribute
  TargetCounter, // attribute, counter, style
  OpenQuote,
  CloseQuote,
  NoOpenQuote,
  NoCloseQuote,
};

// One item of a content value; the fields that its kind does not use stay
// empty.
struct ContentItem {
  ContentItemKind kind = ContentItemKind::LiteralText;
  std::string text;
  std::string attribute;  // ASCII lower case
  std::string counter;
  std::string separator;
  ListStyleTypeValue style;  // Decimal unless given
  bool operator==(const ContentItem&) const = default;
};

enum class ContentValueKind : uint8_t {
  Normal,
  None,
  Text,     // strings only, joined
  Items,    // at least one item that is not literal text
  Inherit,
  Initial,  // also unset, revert and revert-layer
};

struct ContentValue {
  ContentValueKind kind = ContentValueKind::Normal;
  std::string text;                // Text
  std::vector<ContentItem> items;  // Items
  bool operator==(const ContentValue&) const = default;
};

enum class QuotesValueKind : uint8_t {
  Pairs,    // the empty list is "none"
  Inherit,  // inherit, unset, match-parent
  Auto,     // auto, initial, revert, revert-layer
};

struct QuotesValue {
  QuotesValueKind kind = QuotesValueKind::Auto;
  SharedList<std::pair<std::string, std::string>> pairs;  // (open, close)
  bool operator==(const QuotesValue&) const = default;
};

// "open-quote", "close-quote", "no-open-quote", "no-close-quote" (ASCII
// case-insensitive, whole text) as their items.
std::optional<ContentItem> parse_quote_keyword(std::string_view text);

std::optional<ContentValue> parse_content_value(std::string_view text);
std::optional<QuotesValue> parse_quotes_value(std::string_view text);

// The last word (ASCII white space separates words) that is not "safe" or
// "unsafe", as written; nothing when there is none.
std::optional<std::string_view> parse_content_alignment(std::string_view text);

}  // namespace miraloten::css
