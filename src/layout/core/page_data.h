// Page data: values gathered per page from the Meta markers of the finished
// pages (a list of texts, a count or a fixed-point sum per configured key),
// the document totals, and the page tokens of running content ("{page}",
// "{pages}", "{sum:key}", "{count:key}", "{every:key}", "{total:key}",
// "{total_count:key}", "{total_every:key}").
#pragma once

#include <cstdint>
#include <unordered_map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "canvas/command.h"

namespace miraloten::layout {

struct PageDataOp {
  enum class Kind : uint8_t { Every, Count, Sum };
  Kind kind = Kind::Every;
  uint32_t scale = 2;  // Sum: decimal places kept
  bool operator==(const PageDataOp&) const = default;
};

// Configured key -> operation (the engine's paginated_context); keys are
// exact bytes.
using PageDataConfig = std::unordered_map<std::string, PageDataOp>;

// Sum: units of 10^-scale.
struct PageDataSum {
  int64_t value = 0;
  uint32_t scale = 0;
  bool operator==(const PageDataSum&) const = default;
};
// Every: the marker values in the order met; Count: how many.
using PageDataValue = std::variant<std::vector<std::string>, uint64_t, PageDataSum>;

struct PageDataRecords {
  std::vector<std::string> keys;                  // the configured keys, in byte order
  std::vector<std::vector<PageDataValue>> pages;  // per page, one value per key
  std::vector<PageDataValue> totals;              // one per key
  uint64_t page_count = 0;

  // Index of `key` in `keys`, none when it is not configured.
  std::optional<size_t> key_index(std::string_view key) const;
  const PageDataValue* page_value(size_t page_index, std::string_view key) const;
  const PageDataValue* total(std::string_view key) const;
};

PageDataRecords build_page_data_records(std::span<const canvas::Page> pages, const PageDataConfig& config);

// A marker value read for a sum: the digits before and after the first ".",
// the first "+" or "-" wherever it stands; everything else is ignored.
// None when the text holds no digit. Saturates at the 64-bit limits.
std::optional<int64_t> parse_page_data_sum(std::string_view text, uint32_t scale);

// "-" when negative, the integer part, and for a scale above 0 "." and the
// fraction zero-filled to `scale` digits (at most 65535).
std::string format_page_data_value(int64_t value, uint32_t scale);

// Expands the page tokens of `text` for one page; whatever cannot be
// expanded stays unchanged. Page-data tokens need records and a page
// number above 0.
std::string expand_page_data_tokens(std::string_view text, uint64_t page_number, uint64_t page_count,
                                    const PageDataRecords* records);

}  // namespace miraloten::layout
