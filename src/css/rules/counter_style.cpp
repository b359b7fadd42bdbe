/*
 * Compiles one counter style rule into a name and a checked style. compile_counter_style runs the
 * declarations through apply_descriptor, normal ones before important ones, and both passes write
 * into one shared spec, so a later readable value replaces an earlier one. A value that does not
 * read leaves its field untouched. The number of symbols is checked against the system after both
 * passes, since the two descriptors may come in either order.
 */
#include "css/rules/counter_style.h"

#include "css/rules/query_text.h"
#include "css/syntax/declarations.h"
#include "css/syntax/text.h"
#include "css/values/value_split.h"

namespace miraloten::css {

namespace {

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += s;
  return out;
}

void apply_system(std::string_view value, CounterStyleSpec& spec) {
  std::vector<std::string> parts = split_top_level_whitespace(value);
  if (parts.empty()) return;
  std::optional<std::string> keyword = css_single_identifier(parts[0]);
  if (!keyword) return;
  const std::string k = ascii_lowercase(*keyword);
  if (k == "cyclic") spec.system = CounterSystem::Cyclic;
  else if (k == "numeric") spec.system = CounterSystem::Numeric;
  else if (k == "alphabetic") spec.system = CounterSystem::Alphabetic;
  else if (k == "symbolic") spec.system = CounterSystem::Symbolic;
  else if (k == "fixed") {
    spec.system = CounterSystem::Fixed;
    // Resets a start left by an earlier declaration. "fixed 5" starts at 5, while "fixed -3" and
    // an unreadable number both give 1.
    spec.fixed_start = 1;
    if (parts.size() > 1)
      if (std::optional<int64_t> start = parse_bounded_integer(parts[1], INT32_MIN, INT32_MAX))
        spec.fixed_start = *start < 1 ? 1 : int32_t(*start);
  } else if (k == "extends") {
    // Another base leaves the system as it was, so the rule then still needs symbols of its own.
    if (parts.size() > 1)
      if (std::optional<std::string> base = css_single_identifier(parts[1]);
          base && ascii_eq_ignore_case(*base, "decimal"))
        spec.system = CounterSystem::ExtendsDecimal;
  }
}

void apply_descriptor(const Declaration& d, CounterStyleSpec& spec) {
  if (d.name.empty()) return;
  const std::string name = ascii_lowercase(d.name);
  if (name == "system") {
    apply_system(d.value, spec);
    return;
  }
  if (name == "pad") {
    std::vector<std::string> parts = split_top_level_whitespace(d.value);
    if (parts.size() < 2) return;
    // Wider pads, and numbers beyond 64 bits, are passed over alike.
    std::optional<int64_t> width = parse_bounded_integer(parts[0], 0, kMaxCounterPadWidth);
    if (!width) return;
    std::optional<std::vector<std::string>> symbol = css_identifier(parts[1], true);
    if (!symbol || symbol->empty()) return;
    // Stored after both parts have read, so a bad symbol cannot leave a new width beside the old
    // symbol.
    spec.pad_width = uint64_t(*width);
    spec.pad_symbol = std::move((*symbol)[0]);
    return;
  }
  if (name != "symbols" && name != "prefix" && name != "suffix" && name != "negative") return;
  std::optional<std::vector<std::string>> list = css_identifier(d.value, true);
  if (!list) return;
  if (name == "symbols") {
    spec.symbols = std::move(*list);
  } else if (name == "prefix") {
    spec.prefix = joined(*list);
  } else if (name == "suffix") {
    spec.suffix = joined(*list);
  } else if (!list->empty()) {
    spec.negative_prefix = (*list)[0];
    // A single item clears the suffix, or one from an earlier "negative" declaration would
    // survive.
    spec.negative_suffix = list->size() > 1 ? (*list)[1] : std::string();
  }
}

}  // namespace

std::optional<std::pair<std::string, CounterStyleSpec>> compile_counter_style(
    std::string_view prelude, std::span<const Declaration> declarations) {
  std::optional<std::string> name = css_single_identifier(trim_unicode_whitespace(prelude));
  if (!name) return std::nullopt;
  CounterStyleSpec spec;
  for (bool important : {false, true})
    for (const Declaration& d : declarations)
      if (d.important == important) apply_descriptor(d, spec);
  if (!spec.symbols) {
    if (spec.system != CounterSystem::ExtendsDecimal) return std::nullopt;
    // Gives callers a present, empty list, so symbols has a value in any style returned from here.
    spec.symbols.emplace();
  } else if (spec.symbols->empty() ||
             ((spec.system == CounterSystem::Numeric || spec.system == CounterSystem::Alphabetic) &&
              spec.symbols->size() == 1)) {
    return std::nullopt;
  }
  return std::pair{std::move(*name), std::move(spec)};
}

}  // namespace miraloten::css
