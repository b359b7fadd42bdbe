// @counter-style rules: a named counter style read from the rule's system,
// symbols, prefix, suffix, negative and pad descriptors and validated.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "css/syntax/syntax.h"

namespace miraloten::css {

enum class CounterSystem : uint8_t { Cyclic, Numeric, Alphabetic, Symbolic, Fixed, ExtendsDecimal };

// A counter style as list markers and counters use it.
struct CounterStyleSpec {
  CounterSystem system = CounterSystem::Symbolic;
  std::optional<std::vector<std::string>> symbols;
  std::string prefix;
  std::string suffix = ". ";
  std::string negative_prefix = "-";
  std::string negative_suffix;
  uint64_t pad_width = 0;
  std::string pad_symbol = "0";
  int32_t fixed_start = 1;
  bool operator==(const CounterStyleSpec&) const = default;
};

// A pad wider than this is passed over: one marker must not be able to
// claim unbounded memory.
inline constexpr uint64_t kMaxCounterPadWidth = 1000;

// The rule's name (exactly one identifier, case kept) and its style, or
// nothing when the name does not read or the style does not validate.
// Normal declarations apply first, then !important ones; unreadable values
// are passed over one by one.
std::optional<std::pair<std::string, CounterStyleSpec>> compile_counter_style(std::string_view prelude,
                                                                              std::span<const Declaration> declarations);

}  // namespace miraloten::css
