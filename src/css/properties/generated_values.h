// Values of the fragmentation properties (breaks, orphans and widows,
// footnotes) and of generated content (counters, named strings, list
// styles), with their pure readers. The content and quotes values and the
// list-style-type grammar live in content_values.h and list_style.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "css/values/image.h"
#include "css/values/list_style.h"
#include "css/values/shared_list.h"

namespace miraloten::css {

// --- Fragmentation ---

enum class BreakValue : uint8_t {
  Auto, Avoid, Always, All, AvoidPage, Page, Left, Right, Recto, Verso, AvoidColumn, Column, AvoidRegion, Region,
};
enum class BreakInsideValue : uint8_t { Auto, Avoid, AvoidPage, AvoidColumn, AvoidRegion };

// On the lower-cased property name and the trimmed, lower-cased value; the
// page-break- names take the legacy tables.
std::optional<BreakValue> parse_break_before(std::string_view lowered_name, std::string_view lowered_value);
std::optional<BreakValue> parse_break_after(std::string_view lowered_name, std::string_view lowered_value);
std::optional<BreakInsideValue> parse_break_inside(std::string_view lowered_name, std::string_view lowered_value);

enum class LineCountKind : uint8_t { Value, Inherit, Initial };
// orphans and widows.
struct LineCount {
  LineCountKind kind = LineCountKind::Initial;
  uint64_t count = 0;  // at least 1 for Value
  bool operator==(const LineCount&) const = default;
};
std::optional<LineCount> parse_line_count(std::string_view text);

enum class FootnoteDisplay : uint8_t { Block, Inline, Compact, Inherit, Initial };
enum class FootnotePolicy : uint8_t { Auto, Line, Block, Inherit, Initial };
std::optional<FootnoteDisplay> parse_footnote_display_value(std::string_view text);
std::optional<FootnotePolicy> parse_footnote_policy_value(std::string_view text);

// --- Counters and named strings ---

// One entry; the computed style keeps the same records (as
// style::ComputedCounter, sharing the declaration's list), hence the 64-bit
// value that a reversed() start computed from its scope may need.
struct CounterEntry {
  std::string name;  // as written
  int64_t value = 0;
  bool reversed = false;  // counter-reset reversed(): the start is counted from the scope
  bool reversed_without_value = false;
  bool operator==(const CounterEntry&) const = default;
};
// The empty list is "none". `default_value` is 1 for counter-increment, 0
// for the others; `last_name_wins` drops earlier entries of a repeated name
// (counter-reset).
std::optional<std::vector<CounterEntry>> parse_counter_entries(std::string_view text, int32_t default_value,
                                                               bool last_name_wins);

enum class StringSetSource : uint8_t { ContentText, Attribute, Literal };
struct StringSetEntry {
  std::string name;
  StringSetSource source = StringSetSource::ContentText;
  std::string text;  // the attribute name, or the literal
  bool operator==(const StringSetEntry&) const = default;
};
enum class StringSetKind : uint8_t { None, Inherit, Entries };
struct StringSetValue {
  StringSetKind kind = StringSetKind::None;
  SharedList<StringSetEntry> entries;  // non-empty for Entries
  bool operator==(const StringSetValue&) const = default;
};
std::optional<StringSetValue> parse_string_set_value(std::string_view text);

// --- List styles ---

enum class ListStylePosition : uint8_t { Outside, Inside, Inherit, Initial };
std::optional<ListStylePosition> parse_list_style_position_value(std::string_view text);

enum class ListStyleImageKind : uint8_t { None, Inherit, Url, Image, GradientText };
// Url: the reference in `text`. Image: the image read from a gradient, with
// the declaration text in `text`. GradientText: the declaration text of a
// gradient that did not read.
struct ListStyleImageValue {
  ListStyleImageKind kind = ListStyleImageKind::None;
  std::string text;
  std::optional<CssImage> image;
  bool operator==(const ListStyleImageValue&) const = default;
};
// A gradient function's text as the list-style-image slot keeps it: the
// first image it reads, else the text when it mentions a gradient, else none.
ListStyleImageValue list_style_gradient(std::string text);

}  // namespace miraloten::css
