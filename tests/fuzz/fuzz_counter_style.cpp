// Hostile counter values, list styles and counter-style definitions: every
// value formats, never a crash, and no text grows past a small bound.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "css/rules/counter_style.h"
#include "html/counters/counter_style.h"
#include "fuzz_target.h"

namespace fuzz_counter_style {

using namespace miraloten;

MIRALOTEN_FUZZ_TARGET(counter_style, data, size) {
  if (size < 16) return 0;
  int32_t value;
  uint64_t item;
  std::memcpy(&value, data, 4);
  std::memcpy(&item, data + 4, 8);
  const auto kind = static_cast<css::ListStyleType>(data[12] % 55);
  css::CounterStyleSpec spec;
  spec.system = static_cast<css::CounterSystem>(data[13] % 6);
  spec.pad_width = data[14] * 16u;
  spec.fixed_start = static_cast<int32_t>(value ^ 0x5a5a5a5a);
  // The rest: symbols separated by 0 bytes, the first as pad symbol.
  std::vector<std::string> symbols;
  std::string current;
  for (size_t i = 16; i < size; ++i) {
    if (data[i] == 0) {
      symbols.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  symbols.push_back(current);
  spec.pad_symbol = symbols.front();
  if (data[15] & 1) spec.symbols = symbols;
  // A pad repeats its symbol (at most the input's length) up to the widest pad
  // a rule may declare; everything else grows with the input's length.
  const size_t bound = (css::kMaxCounterPadWidth + 64) * (size + 64) + 4096;
  const std::optional<css::CounterStyleSpec> defined = spec;
  const html::CounterStyleRef ref{std::string("x"), defined, kind};
  if (html::format_counter_value(ref, value).size() > bound) __builtin_trap();
  if (html::format_with_counter_style(value, spec, true).size() > bound) __builtin_trap();
  auto marker = html::format_counter(kind, std::string("m"), defined, data[15] & 2, item);
  if (marker && marker->size() > bound) __builtin_trap();
  if (html::format_counter_negative(value).size() > 11) __builtin_trap();
  return 0;
}

}  // namespace fuzz_counter_style
