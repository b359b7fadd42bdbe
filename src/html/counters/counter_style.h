// List markers and counter texts: an integer written in one of the
// predefined list styles or by an @counter-style / symbols() definition.
// Pure functions over constant tables.
#pragma once

#include "html/counters/counter_formats.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "css/rules/counter_style.h"
#include "css/values/list_style.h"

namespace miraloten::style {
struct ComputedStyle;
}

namespace miraloten::html {

// The style argument of counter(), counters() and target-counter(): a literal
// text, a resolved definition and the kind.
struct CounterStyleRef {
  std::optional<std::string> text;
  std::optional<css::CounterStyleSpec> symbols;
  css::ListStyleType kind = css::ListStyleType::Decimal;
};

// The definition of a symbols() function in the shape a rule has.
css::CounterStyleSpec counter_style_spec_from(const css::AnonymousListStyleSymbols& symbols);

// The marker text of list item n (at least 1) with its suffix, or nothing
// when the item has no text marker.
std::optional<std::string> format_counter(css::ListStyleType kind, const std::optional<std::string>& marker,
                                          const std::optional<css::CounterStyleSpec>& symbols, bool ordered,
                                          uint64_t n);
std::optional<std::string> format_counter(const style::ComputedStyle& style, bool ordered, uint64_t n);

// The bare representation of a counter value (no suffix).
std::string format_counter_value(const CounterStyleRef& ref, int32_t value);

// The representation by a definition; prefix and suffix only with_affixes.
std::string format_with_counter_style(int32_t value, const css::CounterStyleSpec& spec, bool with_affixes);

// Routines over a non-negative value.
std::string format_roman(uint64_t n, bool upper);
std::string format_latin_alpha(uint64_t n, bool upper);
std::string format_ethiopic_numeric(uint64_t n);
// Bijective numbering over a symbol table (α..ω, kana).
std::string format_alphabetic(uint64_t n, const std::string_view* symbols, size_t count);
// symbols[n-1] + suffix for n in 1..count, else the decimal marker "n. ".
std::string format_fixed_marker(uint64_t n, const std::string_view* symbols, size_t count, std::string_view suffix);

// A symbolic representation longer than this many characters is written in
// decimal: a huge value would otherwise repeat a symbol millions of times.
inline constexpr uint64_t kMaxSymbolicLength = 60;

}  // namespace miraloten::html
