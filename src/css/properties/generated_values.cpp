/*
 * Turns the texts of break, line count, footnote, counter, named string and list style
 * declarations into typed values. Keyword properties are matched against constant tables, while
 * counter and string lists are read token by token with a CssValueTokenReader, whole-value
 * keywords being tested first. An absent result means the text was rejected; a list is rejected as
 * a whole at its first bad entry, so callers never get a partial one. list_style_gradient differs:
 * it has no absent result and falls back to a default value. Nothing is kept between calls.
 */
#include "css/properties/generated_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_set>

#include "css/properties/box_values.h"
#include "css/syntax/declarations.h"
#include "css/syntax/text.h"

namespace miraloten::css {

namespace {

constexpr size_t kCountFirstBytes = 512;

// The tokens of a value that `pred` accepts, read one at a time (nothing is
// kept): sizes a long list before its entries are built. A short value is
// not read twice (0): its growth slack is a few entries.
template <class Pred>
size_t count_tokens(std::string_view text, Pred pred) {
  // Zero is harmless to the callers because they pass the count to reserve(), where it is a no-op.
  // The count is only a capacity hint, so a reader that stops early on a bad text does not matter
  // here; the caller's own pass decides on failure.
  if (text.size() < kCountFirstBytes) return 0;
  CssValueTokenReader reader(text);
  CssValueToken t;
  size_t n = 0;
  while (reader.next(t)) n += pred(t) ? 1 : 0;
  return n;
}

// A linear, case-sensitive comparison. Callers must bring the word to trimmed lower case first, or
// " Auto" finds nothing.
template <class T, size_t N>
std::optional<T> lookup_exact(const std::pair<std::string_view, T> (&table)[N], std::string_view word) {
  for (const auto& [w, v] : table)
    if (word == w) return v;
  return std::nullopt;
}

// The prefix is 11 characters long. substr from 0 clamps on shorter names instead of throwing, so
// any name may be passed; the comparison is case-sensitive.
bool is_legacy(std::string_view name) { return name.substr(0, 11) == "page-break-"; }

// The name only picks the table; which side it stands for is left to the caller. The value is
// compared as given, without trimming or lowering.
std::optional<BreakValue> parse_break_side(std::string_view name, std::string_view v) {
  using B = BreakValue;
  static constexpr std::pair<std::string_view, B> kModern[] = {
      {"auto", B::Auto},       {"avoid", B::Avoid},         {"always", B::Always}, {"all", B::All},
      {"avoid-page", B::AvoidPage}, {"page", B::Page},      {"left", B::Left},     {"right", B::Right},
      {"recto", B::Recto},     {"verso", B::Verso},         {"avoid-column", B::AvoidColumn},
      {"column", B::Column},   {"avoid-region", B::AvoidRegion}, {"region", B::Region},
      {"initial", B::Auto},    {"unset", B::Auto}};
  // The older names take fewer keywords, and "always" maps to Page here but to its own Always in
  // the modern table. "avoid-page" or "column" under a page-break- name is therefore rejected.
  static constexpr std::pair<std::string_view, B> kLegacy[] = {
      {"auto", B::Auto}, {"always", B::Page}, {"avoid", B::Avoid}, {"left", B::Left},
      {"right", B::Right}, {"initial", B::Auto}, {"unset", B::Auto}};
  return is_legacy(name) ? lookup_exact(kLegacy, v) : lookup_exact(kModern, v);
}

}  // namespace

std::optional<BreakValue> parse_break_before(std::string_view name, std::string_view v) {
  return parse_break_side(name, v);
}

std::optional<BreakValue> parse_break_after(std::string_view name, std::string_view v) {
  return parse_break_side(name, v);
}

std::optional<BreakInsideValue> parse_break_inside(std::string_view name, std::string_view v) {
  using B = BreakInsideValue;
  static constexpr std::pair<std::string_view, B> kModern[] = {
      {"auto", B::Auto}, {"avoid", B::Avoid}, {"avoid-page", B::AvoidPage}, {"avoid-column", B::AvoidColumn},
      {"avoid-region", B::AvoidRegion}, {"initial", B::Auto}, {"unset", B::Auto}};
  static constexpr std::pair<std::string_view, B> kLegacy[] = {
      {"auto", B::Auto}, {"avoid", B::Avoid}, {"initial", B::Auto}, {"unset", B::Auto}};
  return is_legacy(name) ? lookup_exact(kLegacy, v) : lookup_exact(kModern, v);
}

std::optional<LineCount> parse_line_count(std::string_view text) {
  std::string v_storage;
  // The view may point into v_storage, which has to outlive every use of v.
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(text), v_storage);
  if (v.empty()) return std::nullopt;
  if (is_text(v, "inherit") || is_text(v, "unset") || is_text(v, "revert") || is_text(v, "revert-layer")) return LineCount{LineCountKind::Inherit, 0};
  if (is_text(v, "initial")) return LineCount{LineCountKind::Initial, 0};
  std::optional<uint64_t> n = parse_css_uint64(v);
  // Zero is refused along with unparsable text, so a LineCount of kind Value holds at least 1.
  if (!n || *n == 0) return std::nullopt;
  return LineCount{LineCountKind::Value, *n};
}

std::optional<FootnoteDisplay> parse_footnote_display_value(std::string_view text) {
  using F = FootnoteDisplay;
  // "unset" and "revert" both resolve to Initial, unlike in the list style position table, where
  // "unset" inherits. A keyword not listed, such as "revert-layer", is rejected.
  static constexpr std::pair<std::string_view, F> kTable[] = {
      {"block", F::Block}, {"inline", F::Inline}, {"compact", F::Compact}, {"inherit", F::Inherit},
      {"initial", F::Initial}, {"revert", F::Initial}, {"unset", F::Initial}};
  return lookup_exact(kTable, trimmed_lower(text));
}

std::optional<FootnotePolicy> parse_footnote_policy_value(std::string_view text) {
  using F = FootnotePolicy;
  static constexpr std::pair<std::string_view, F> kTable[] = {
      {"auto", F::Auto}, {"line", F::Line}, {"block", F::Block}, {"inherit", F::Inherit},
      {"initial", F::Initial}, {"revert", F::Initial}, {"unset", F::Initial}};
  return lookup_exact(kTable, trimmed_lower(text));
}

// Reads entries of a name or reversed(name), each with an optional integer after it. The loop
// always holds one token of lookahead in t, because only the token after a name tells whether a
// value follows; `have` says whether t is still unread.
std::optional<std::vector<CounterEntry>> parse_counter_entries(std::string_view text, int32_t default_value,
                                                               bool last_name_wins) {
  const std::string_view v = trim_unicode_whitespace(text);
  if (ascii_eq_ignore_case(v, "none") || ascii_eq_ignore_case(v, "unset") || ascii_eq_ignore_case(v, "revert") ||
      ascii_eq_ignore_case(v, "initial") || ascii_eq_ignore_case(v, "revert-layer"))
    return std::vector<CounterEntry>{};
  CssValueTokenReader reader(text);
  std::vector<CounterEntry> entries;
  // Every entry starts with a name or reversed(): counted first, the list is
  // allocated once at its size.
  entries.reserve(count_tokens(text, [](const CssValueToken& t) {
    return t.kind == CssValueTokenKind::Ident ||
           (t.kind == CssValueTokenKind::Function && ascii_eq_ignore_case(t.text, "reversed"));
  }));
  CssValueToken t;
  bool have = reader.next(t);
  while (have) {
    // Commas are skipped only where an entry may start. In "a, 1" the comma ends the entry for a,
    // which gets the default value, and the 1 then stands where a name is needed and rejects the
    // text.
    if (t.kind == CssValueTokenKind::Delim && is_text(t.text, ",")) {
      have = reader.next(t);
      continue;
    }
    CounterEntry e;
    if (t.kind == CssValueTokenKind::Ident) {
      e.name = std::move(t.text);
    } else if (t.kind == CssValueTokenKind::Function && ascii_eq_ignore_case(t.text, "reversed")) {
      std::optional<std::string> id = css_single_identifier(trim_unicode_whitespace(t.arguments));
      if (!id) return std::nullopt;
      e.name = std::move(*id);
      e.reversed = true;
    } else {
      return std::nullopt;
    }
    if (!is_valid_counter_name(e.name)) return std::nullopt;
    e.value = default_value;
    bool valued = false;
    have = reader.next(t);
    if (have && t.kind == CssValueTokenKind::Number) {
      double d = 0;
      // std::from_chars accepts a minus sign but no leading plus, so the plus is stepped over.
      const char* first = t.text.data() + (t.text[0] == '+' ? 1 : 0);
      const char* last = t.text.data() + t.text.size();
      auto [ptr, ec] = std::from_chars(first, last, d);
      // Only a whole number in int32_t range is consumed, which also keeps the cast below defined.
      // For "a 2.5" the token stays in t, the entry is stored with its default, and the next round
      // rejects the number as an entry start.
      if (ec == std::errc() && ptr == last && std::isfinite(d) && d == std::trunc(d) && d >= -2147483648.0 &&
          d <= 2147483647.0) {
        e.value = int32_t(d);
        valued = true;
        have = reader.next(t);
      }
    }
    // Tells a default apart from a written value: "reversed(x)" sets the flag, "reversed(x) 5"
    // does not.
    e.reversed_without_value = e.reversed && !valued;
    entries.push_back(std::move(e));
  }
  // next() returns false at the end of the text and on an error alike, so the two are told apart
  // only here.
  if (reader.failed()) return std::nullopt;
  if (last_name_wins) {
    std::vector<bool> keep(entries.size());
    {
      // Walking from the back, the first insertion of a name is its last occurrence: "a 1 b 2 a 3"
      // keeps b 2 and a 3, in that order. The set holds views into the entries' names, so it must
      // be gone before the compaction moves those strings.
      std::unordered_set<std::string_view> later;
      for (size_t k = entries.size(); k-- > 0;) keep[k] = later.insert(entries[k].name).second;
    }
    // Compacted in place; the list is reallocated only when it shrank to
    // under half, so the copy never exceeds half the original.
    size_t kept = 0;
    for (size_t k = 0; k < entries.size(); ++k)
      if (keep[k]) {
        // The test avoids moving an entry onto itself, which could leave its name empty.
        if (kept != k) entries[kept] = std::move(entries[k]);
        ++kept;
      }
    entries.resize(kept);
    if (kept < entries.capacity() / 2) entries.shrink_to_fit();
  }
  return entries;
}

std::optional<StringSetValue> parse_string_set_value(std::string_view text) {
  const std::string_view v = trim_unicode_whitespace(text);
  if (ascii_eq_ignore_case(v, "none") || ascii_eq_ignore_case(v, "unset") || ascii_eq_ignore_case(v, "revert") ||
      ascii_eq_ignore_case(v, "initial"))
    return StringSetValue{StringSetKind::None, {}};
  if (ascii_eq_ignore_case(v, "inherit")) return StringSetValue{StringSetKind::Inherit, {}};
  CssValueTokenReader reader(text);
  std::vector<StringSetEntry> entries;
  // Every entry starts with its name, the only identifier it holds.
  entries.reserve(count_tokens(text, [](const CssValueToken& t) { return t.kind == CssValueTokenKind::Ident; }));
  // Two tokens are needed because the name is a view into t.text; reading the value into t would
  // overwrite it.
  CssValueToken t, value;
  while (reader.next(t)) {
    if (t.kind == CssValueTokenKind::Delim && is_text(t.text, ",")) continue;
    if (t.kind != CssValueTokenKind::Ident) return std::nullopt;
    std::string_view name = trim_unicode_whitespace(t.text);
    // The value token is fetched last in this condition, so a name at the end of the text is
    // rejected too. Each entry takes exactly one value: in `a "x" "y"` the second string stands
    // where a name is expected and fails.
    if (name.empty() || ascii_eq_ignore_case(name, "none") || !reader.next(value)) return std::nullopt;
    StringSetEntry e{std::string(name), StringSetSource::Literal, {}};
    if (value.kind == CssValueTokenKind::String) {
      e.text = std::move(value.text);
    } else if (value.kind == CssValueTokenKind::Function && ascii_eq_ignore_case(value.text, "attr")) {
      std::optional<std::vector<std::string>> ids = css_identifier(value.arguments, false);
      if (!ids || ids->size() != 1 || trim_unicode_whitespace((*ids)[0]).empty()) return std::nullopt;
      e.source = StringSetSource::Attribute;
      e.text = std::move((*ids)[0]);
    } else if (value.kind == CssValueTokenKind::Function && ascii_eq_ignore_case(value.text, "content")) {
      std::string_view arg = trim_unicode_whitespace(value.arguments);
      // "content()" and "content(text)" mean the same; other arguments are rejected. The entry's
      // own text stays empty for this source.
      if (!arg.empty() && !ascii_eq_ignore_case(arg, "text")) return std::nullopt;
      e.source = StringSetSource::ContentText;
    } else {
      return std::nullopt;
    }
    entries.push_back(std::move(e));
  }
  if (reader.failed()) return std::nullopt;
  // A text of commas alone gets this far without an entry. Rejecting it keeps the Entries kind
  // from ever holding an empty list.
  if (entries.empty()) return std::nullopt;
  return StringSetValue{StringSetKind::Entries, std::move(entries)};
}

// Tries a full parse first and keeps only the first layer, together with the source text. A text
// that yields no image but mentions a gradient is kept as text alone, and anything else gives the
// default value. Both checks read the text before it is moved into the result.
ListStyleImageValue list_style_gradient(std::string text) {
  std::vector<CssImage> images = parse_image_layer_list(text);
  if (!images.empty()) return ListStyleImageValue{ListStyleImageKind::Image, std::move(text), std::move(images[0])};
  if (value_mentions_gradient(text)) return ListStyleImageValue{ListStyleImageKind::GradientText, std::move(text), {}};
  return ListStyleImageValue{};
}

std::optional<ListStylePosition> parse_list_style_position_value(std::string_view text) {
  using P = ListStylePosition;
  // "unset" inherits here, while "revert" is treated as Initial.
  static constexpr std::pair<std::string_view, P> kTable[] = {
      {"outside", P::Outside}, {"inside", P::Inside}, {"inherit", P::Inherit}, {"unset", P::Inherit},
      {"initial", P::Initial}, {"revert", P::Initial}};
  return lookup_exact(kTable, trimmed_lower(text));
}

}  // namespace miraloten::css
