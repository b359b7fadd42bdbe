/*
 * Turns the name and declarations of a counter style into a CounterStyleSpec, or into nothing when
 * the name or the symbols do not hold up. Each declaration passes through apply_descriptor, which
 * overwrites fields of one shared spec, so the order of application decides which value wins. A
 * descriptor that cannot be read mostly leaves the earlier value in place. The symbols are checked
 * against the system only at the end, once both are final.
 */
#include "css/counter_style.h"

#include "css/declarations.h"
#include "css/text.h"
#include "css/value_split.h"

namespace miraloten::css {

namespace {

// Optional sign and decimal digits, all of the text.
std::optional<int64_t> read_signed(std::string_view t, bool sign_minus_allowed, uint64_t limit) {
  // A minus that is not allowed stays in the text and fails the digit test below.
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || (sign_minus_allowed && t[0] == '-'))) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : t) {
    if (!is_ascii_digit((unsigned char)c)) return std::nullopt;
    const uint64_t d = uint64_t(c - '0');
    // Tests v * 10 + d against limit without overflowing. With limit 2147483648 and v 214748364,
    // the digit 8 passes and 9 is refused.
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return negative ? -int64_t(v) : int64_t(v);
}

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
    // The start is 1 when it is missing, unreadable, below 1 or above INT32_MAX: "fixed 7" gives
    // 7, "fixed -3" gives 1.
    spec.fixed_start = 1;
    if (parts.size() > 1)
      if (std::optional<int64_t> start = read_signed(parts[1], true, uint64_t(INT32_MAX) + 1);
          start && *start <= INT32_MAX)
        spec.fixed_start = *start < 1 ? 1 : int32_t(*start);
  } else if (k == "extends") {
    // Any base other than decimal leaves the system as it was.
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
    std::optional<int64_t> width = read_signed(parts[0], false, UINT64_MAX);
    // The cast back to unsigned restores widths above INT64_MAX, which would otherwise look
    // negative and pass the limit.
    if (!width || uint64_t(*width) > kMaxCounterPadWidth) return;
    std::optional<std::vector<std::string>> symbol = css_identifier(parts[1], true);
    if (!symbol || symbol->empty()) return;
    // Width and symbol are set together, only after both were read, so a bad pad never leaves half
    // a change.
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
    // The suffix is reset when only one part is given, so none survives from an earlier
    // declaration.
    spec.negative_prefix = (*list)[0];
    spec.negative_suffix = list->size() > 1 ? (*list)[1] : std::string();
  }
}

}  // namespace

std::optional<std::pair<std::string, CounterStyleSpec>> compile_counter_style(
    std::string_view prelude, std::span<const Declaration> declarations) {
  std::optional<std::string> name = css_single_identifier(trim_unicode_whitespace(prelude));
  if (!name) return std::nullopt;
  CounterStyleSpec spec;
  // Important declarations are applied in a second pass and so override normal ones wherever they
  // stand; within a pass the later one wins.
  for (bool important : {false, true})
    for (const Declaration& d : declarations)
      if (d.important == important) apply_descriptor(d, spec);
  if (!spec.symbols) {
    if (spec.system != CounterSystem::ExtendsDecimal) return std::nullopt;
    // Extending decimal is the one case that needs no symbols; an empty list stands in, so symbols
    // is set in every returned spec.
    spec.symbols.emplace();
  } else if (spec.symbols->empty() ||
             ((spec.system == CounterSystem::Numeric || spec.system == CounterSystem::Alphabetic) &&
              spec.symbols->size() == 1)) {
    return std::nullopt;
  }
  return std::pair{std::move(*name), std::move(spec)};
}

}  // namespace miraloten::css
