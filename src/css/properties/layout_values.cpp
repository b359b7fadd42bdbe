/*
 * Turns the text of flex, box-alignment, multi-column and container declarations into typed
 * values, with nullopt for text that is not accepted and no state kept between calls. A
 * single-value reader tries its keywords first, letters folded, and then passes what is left to
 * the number or length readers. A shorthand reader splits its text into words and gives each one
 * to the single-value readers, so a change to one of those also changes the shorthands built on
 * it. Several readers give the same result for different words, so the written keyword cannot be
 * recovered from the value.
 */
#include "css/properties/layout_values.h"

#include <cmath>

#include "css/syntax/text.h"
#include "css/values/content_values.h"
#include "css/values/value_numbers.h"
#include "css/values/value_split.h"

namespace miraloten::css {

namespace {

// Calls f with each piece between runs of ASCII white space until f gives
// false; false when it stopped early.
template <class F>
bool for_each_ascii_word(std::string_view text, F f) {
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_css_space((unsigned char)text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !is_css_space((unsigned char)text[i])) ++i;
    // White space at the end leaves an empty last piece, which is skipped here. Blank text thus
    // returns true without one call of f, and a caller that needs a word must check for that
    // itself.
    if (i > start && !f(text.substr(start, i - start))) return false;
  }
  return true;
}

// Compares row by row and does not trim, so the caller passes a bare word. N is deduced from the
// table, so a new row needs no other change.
template <class T, size_t N>
std::optional<T> lookup_ignore_case(const std::pair<std::string_view, T> (&table)[N], std::string_view word) {
  for (const auto& [w, v] : table)
    if (ascii_eq_ignore_case(word, w)) return v;
  return std::nullopt;
}

bool valid_factor(std::string_view token) { return parse_flex_factor(token).has_value(); }

}  // namespace

// --- Flex ---

std::optional<FlexDirection> parse_flex_direction(std::string_view text) {
  static constexpr std::pair<std::string_view, FlexDirection> kTable[] = {
      {"row", FlexDirection::Row}, {"row-reverse", FlexDirection::RowReverse},
      {"column", FlexDirection::Column}, {"column-reverse", FlexDirection::ColumnReverse}};
  return lookup_ignore_case(kTable, trim_unicode_whitespace(text));
}

std::optional<FlexWrap> parse_flex_wrap(std::string_view text) {
  static constexpr std::pair<std::string_view, FlexWrap> kTable[] = {
      {"nowrap", FlexWrap::NoWrap}, {"wrap", FlexWrap::Wrap}, {"wrap-reverse", FlexWrap::WrapReverse}};
  return lookup_ignore_case(kTable, trim_unicode_whitespace(text));
}

std::optional<float> parse_flex_factor(std::string_view text) {
  std::optional<float> v = parse_plain_number(trim_unicode_whitespace(text));
  // NaN compares false with everything and would pass the sign test alone, so finiteness is tested
  // first.
  if (!v || !std::isfinite(*v) || *v < 0.0f) return std::nullopt;
  return v;
}

// Tries keywords, then var(), then lengths. The result owns its text or value, so it does not
// depend on token after the call.
std::optional<LengthOrText> parse_flex_basis_value(std::string_view token) {
  std::string v_storage;
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(token), v_storage);
  if (is_text(v, "auto")) return LengthValue::keyword(LengthKind::Auto);
  if (is_text(v, "content")) return LengthValue::keyword(LengthKind::Content);
  if (is_text(v, "min-content")) return LengthValue::keyword(LengthKind::MinContent);
  if (is_text(v, "max-content")) return LengthValue::keyword(LengthKind::MaxContent);
  if (is_text(v, "fit-content")) return LengthValue::keyword(LengthKind::FitContent);
  // Copies the lowered text into an owning string, since v may point into the local v_storage.
  if (contains_var(v)) return LengthOrText(std::in_place_type<std::string>, v);
  // A bare "5" stops here, before the length reader can take it, so in the shorthand it can count
  // as a factor and not as a basis. A bare "0" goes on to the length reader.
  if (std::optional<float> n = parse_plain_number(v); n && *n != 0.0f) return std::nullopt;
  std::optional<LengthValue> l = parse_length_px_default(v);
  if (!l) return std::nullopt;
  if (is_negative_amount(*l)) return std::nullopt;
  return *l;
}

// Whole-value keywords come first, then the number of parts decides how factors and basis are told
// apart. Where parts could be read in two ways, the order of the attempts settles it, so the
// attempts must not be reordered.
std::optional<FlexShorthand> parse_flex_shorthand_value(std::string_view text) {
  std::string v_storage;
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(text), v_storage);
  const LengthValue auto_basis = LengthValue::keyword(LengthKind::Auto);
  if (is_text(v, "none")) return FlexShorthand{0, 0, auto_basis};
  if (is_text(v, "auto")) return FlexShorthand{1, 1, auto_basis};
  // These give the same factors as the defaults of FlexShorthand, 0 and 1, with an auto basis.
  if (is_text(v, "initial") || is_text(v, "unset") || is_text(v, "revert")) return FlexShorthand{0, 1, auto_basis};
  std::string_view parts[3];
  const size_t part_count = split_top_level_whitespace_into(text, parts);
  const LengthValue zero_percent = LengthValue::percent(0);
  switch (part_count) {
    case 1: {
      // The factor is tried before the basis, so "0" means grow 0 with a basis of 0%, not a zero
      // basis. "2" gives 2 1 0%.
      if (std::optional<float> g = parse_flex_factor(parts[0])) return FlexShorthand{*g, 1, zero_percent};
      // A basis alone sets grow to 1, not to the struct's default of 0: "auto" aside, "10px" gives
      // 1 1 10px.
      if (std::optional<LengthOrText> b = parse_flex_basis_value(parts[0])) return FlexShorthand{1, 1, *b};
      return std::nullopt;
    }
    case 2: {
      std::optional<float> a = parse_flex_factor(parts[0]), b = parse_flex_factor(parts[1]);
      // Two factors win over a factor and a basis, so "1 0" is grow 1, shrink 0 and basis 0%,
      // although the "0" could also be a basis.
      if (a && b) return FlexShorthand{*a, *b, zero_percent};
      if (a)
        if (std::optional<LengthOrText> basis = parse_flex_basis_value(parts[1])) return FlexShorthand{*a, 1, *basis};
      // The basis may come first: "content 2" gives grow 2, shrink 1 and a content basis.
      if (b)
        if (std::optional<LengthOrText> basis = parse_flex_basis_value(parts[0])) return FlexShorthand{*b, 1, *basis};
      return std::nullopt;
    }
    case 3: {
      // The last part is tried as the basis before the others, so in "1 1 0" the final zero is the
      // basis and the two ones are the factors.
      for (size_t at : {2u, 0u, 1u}) {
        // f1 and f2 are the two indices other than at, in written order: at 2 gives 0 and 1, at 0
        // gives 1 and 2, at 1 gives 0 and 2.
        const size_t f1 = at == 0 ? 1 : 0, f2 = at == 2 ? 1 : 2;
        // The factors read again below are dereferenced without a test, which relies on this
        // check.
        if (!valid_factor(parts[f1]) || !valid_factor(parts[f2])) continue;
        if (std::optional<LengthOrText> basis = parse_flex_basis_value(parts[at]))
          return FlexShorthand{*parse_flex_factor(parts[f1]), *parse_flex_factor(parts[f2]), *basis};
      }
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

// The two words may come in either order, and a missing one keeps its starting value: "wrap
// column" gives Column and Wrap, "wrap" alone gives Row and Wrap.
std::optional<std::pair<FlexDirection, FlexWrap>> parse_flex_flow(std::string_view text) {
  FlexDirection direction = FlexDirection::Row;
  FlexWrap wrap = FlexWrap::NoWrap;
  bool any = false;
  const bool read = for_each_ascii_word(text, [&](std::string_view w) {
    any = true;
    if (std::optional<FlexDirection> d = parse_flex_direction(w)) direction = *d;
    else if (std::optional<FlexWrap> f = parse_flex_wrap(w)) wrap = *f;
    else return false;
    return true;
  });
  // Without the any flag, blank text would read as Row and NoWrap, because the word loop also
  // succeeds when it finds no word.
  if (!read || !any) return std::nullopt;
  return std::pair{direction, wrap};
}

// --- Box alignment ---

std::optional<JustifyContent> justify_content_keyword(std::string_view word) {
  using J = JustifyContent;
  // JustifyContent has no stretch value, so "stretch" and "normal" fall to FlexStart here, while
  // the align-content table maps both to Stretch.
  static constexpr std::pair<std::string_view, J> kTable[] = {
      {"normal", J::FlexStart}, {"start", J::FlexStart}, {"flex-start", J::FlexStart}, {"end", J::FlexEnd},
      {"flex-end", J::FlexEnd}, {"center", J::Center}, {"stretch", J::FlexStart},
      {"space-between", J::SpaceBetween}, {"space-around", J::SpaceAround}, {"space-evenly", J::SpaceEvenly}};
  return lookup_ignore_case(kTable, word);
}

std::optional<AlignContent> align_content_keyword(std::string_view word) {
  using A = AlignContent;
  static constexpr std::pair<std::string_view, A> kTable[] = {
      {"normal", A::Stretch}, {"start", A::FlexStart}, {"flex-start", A::FlexStart}, {"end", A::FlexEnd},
      {"flex-end", A::FlexEnd}, {"center", A::Center}, {"stretch", A::Stretch},
      {"space-between", A::SpaceBetween}, {"space-around", A::SpaceAround}, {"space-evenly", A::SpaceEvenly}};
  return lookup_ignore_case(kTable, word);
}

std::optional<AlignItems> align_items_keyword(std::string_view word) {
  using A = AlignItems;
  static constexpr std::pair<std::string_view, A> kTable[] = {
      {"normal", A::FlexStart}, {"start", A::FlexStart}, {"flex-start", A::FlexStart}, {"end", A::FlexEnd},
      {"flex-end", A::FlexEnd}, {"center", A::Center}, {"stretch", A::Stretch}, {"baseline", A::FirstBaseline}};
  return lookup_ignore_case(kTable, word);
}

// Has "auto", "self-start" and "self-end" beyond the align-items words; "normal" is folded into
// Auto.
std::optional<AlignSelf> align_self_keyword(std::string_view word) {
  using A = AlignSelf;
  static constexpr std::pair<std::string_view, A> kTable[] = {
      {"auto", A::Auto},         {"normal", A::Auto},      {"start", A::FlexStart}, {"flex-start", A::FlexStart},
      {"self-start", A::FlexStart}, {"end", A::FlexEnd},  {"flex-end", A::FlexEnd}, {"self-end", A::FlexEnd},
      {"center", A::Center},     {"stretch", A::Stretch}, {"baseline", A::FirstBaseline}};
  return lookup_ignore_case(kTable, word);
}

std::optional<JustifyContent> parse_justify_content(std::string_view text) {
  // The two phrases compared in place, letters folded: no lowered copy.
  const std::string_view v = trim_unicode_whitespace(text);
  if (ascii_eq_ignore_case(v, "safe center")) return JustifyContent::SafeCenter;
  // Center without the safe marking is the plain value, so this phrase and "center" give the same
  // result.
  if (ascii_eq_ignore_case(v, "unsafe center")) return JustifyContent::Center;
  std::optional<std::string_view> word = parse_content_alignment(text);
  return word ? justify_content_keyword(*word) : std::nullopt;
}

std::optional<AlignContent> parse_align_content(std::string_view text) {
  std::optional<std::string_view> word = parse_content_alignment(text);
  return word ? align_content_keyword(*word) : std::nullopt;
}

// The two-word baseline phrases are matched on the whole value before the one-word path. A plain
// "baseline" takes that path and gives FirstBaseline as well.
std::optional<AlignItems> parse_align_items(std::string_view text) {
  std::string v_storage;
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(text), v_storage);
  if (is_text(v, "first baseline")) return AlignItems::FirstBaseline;
  if (is_text(v, "last baseline")) return AlignItems::LastBaseline;
  std::optional<std::string_view> word = parse_content_alignment(text);
  return word ? align_items_keyword(*word) : std::nullopt;
}

std::optional<AlignSelf> parse_align_self(std::string_view text) {
  std::string v_storage;
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(text), v_storage);
  if (is_text(v, "first baseline")) return AlignSelf::FirstBaseline;
  if (is_text(v, "last baseline")) return AlignSelf::LastBaseline;
  std::optional<std::string_view> word = parse_content_alignment(text);
  return word ? align_self_keyword(*word) : std::nullopt;
}

namespace {

// Reads one or two words, the first for align and the last for justify. Both must be known to
// their own table, or the whole value is refused.
template <class A, class J>
std::optional<std::pair<A, J>> parse_place(std::string_view text, std::optional<A> (*align)(std::string_view),
                                           std::optional<J> (*justify)(std::string_view)) {
  // The third slot exists to notice a word too many: the callback stops the loop once n is 3, so
  // nothing is written past the array and longer text is refused below.
  std::string_view words[3];
  size_t n = 0;
  for_each_ascii_word(text, [&](std::string_view w) {
    words[n++] = w;
    return n < 3;
  });
  if (n == 0 || n > 2) return std::nullopt;
  std::optional<A> a = align(words[0]);
  // With one word, words[n - 1] is words[0], so "center" sets both sides; "start end" gives
  // FlexStart and FlexEnd.
  std::optional<J> j = justify(words[n - 1]);
  if (!a || !j) return std::nullopt;
  return std::pair{*a, *j};
}

}  // namespace

std::optional<std::pair<AlignContent, JustifyContent>> parse_place_content(std::string_view text) {
  return parse_place(text, align_content_keyword, justify_content_keyword);
}
std::optional<std::pair<AlignItems, AlignItems>> parse_place_items(std::string_view text) {
  return parse_place(text, align_items_keyword, align_items_keyword);
}
std::optional<std::pair<AlignSelf, AlignSelf>> parse_place_self(std::string_view text) {
  return parse_place(text, align_self_keyword, align_self_keyword);
}

// --- Multi-column and containers ---

namespace {

// An optional "+" and at least one digit (the count of column-count and
// columns), within 1..256.
std::optional<uint64_t> column_count_number(std::string_view v) {
  std::optional<uint64_t> n = parse_css_uint64(v);
  if (!n || *n < 1 || *n > kMaxColumnCount) return std::nullopt;
  return n;
}

// Tests the shape alone, not the range: "+3" and "300" pass, "+", "-1" and "3px" do not. The
// columns reader uses it to settle that a part is a count before it checks the value.
bool is_count_text(std::string_view v) {
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  if (v.empty()) return false;
  for (char c : v)
    if (!is_ascii_digit((unsigned char)c)) return false;
  return true;
}

}  // namespace

std::optional<ColumnCount> parse_column_count(std::string_view text) {
  std::string v_storage;
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(text), v_storage);
  if (is_text(v, "auto") || is_text(v, "initial") || is_text(v, "unset") || is_text(v, "revert")) return ColumnCount{1, true};
  std::optional<uint64_t> n = column_count_number(v);
  if (!n) return std::nullopt;
  // A written "1" differs from auto by the flag alone, so the flag must be tested before the count
  // is used.
  return ColumnCount{*n, false};
}

std::optional<ColumnFill> parse_column_fill(std::string_view text) {
  std::string v_storage;
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(text), v_storage);
  if (is_text(v, "balance") || is_text(v, "initial") || is_text(v, "unset") || is_text(v, "revert")) return ColumnFill::Balance;
  if (is_text(v, "auto")) return ColumnFill::Auto;
  if (is_text(v, "balance-all")) return ColumnFill::BalanceAll;
  return std::nullopt;
}

std::optional<ColumnSpan> parse_column_span(std::string_view text) {
  std::string v_storage;
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(text), v_storage);
  if (is_text(v, "none") || is_text(v, "initial") || is_text(v, "unset") || is_text(v, "revert")) return ColumnSpan::None;
  if (is_text(v, "all")) return ColumnSpan::All;
  if (is_text(v, "inherit")) return ColumnSpan::Inherit;
  return std::nullopt;
}

std::optional<LengthValue> parse_column_width(std::string_view text) {
  std::string v_storage;
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(text), v_storage);
  if (is_text(v, "auto") || is_text(v, "unset") || is_text(v, "revert") || is_text(v, "initial")) return LengthValue::keyword(LengthKind::Auto);
  if (is_text(v, "inherit")) return LengthValue::keyword(LengthKind::Inherit);
  std::optional<SideLength> s = parse_side_length(v, false, false);
  // The side reader can also give something other than a length, which is no column width.
  if (!s || !std::holds_alternative<LengthValue>(*s)) return std::nullopt;
  const LengthValue& l = std::get<LengthValue>(*s);
  // Absolute, em and rem widths must be above zero. The calculated, clamped and font-relative
  // kinds pass without a sign test, and a kind not named here is refused, so a new LengthKind
  // needs its own case to be accepted.
  switch (l.kind()) {
    case LengthKind::Absolute: return l.absolute_pt() > Pt() ? std::optional(l) : std::nullopt;
    case LengthKind::Em:
    case LengthKind::Rem: return l.number() > 0.0f ? std::optional(l) : std::nullopt;
    case LengthKind::Calc:
    case LengthKind::Clamped:
    case LengthKind::FontRelative: return l;
    default: return std::nullopt;
  }
}

// Takes a count and a width in either order, telling them apart by their digits. "3 12em" and
// "12em 3" give the same pair.
std::optional<std::pair<ColumnCount, LengthValue>> parse_columns_value(std::string_view text) {
  std::string_view part_buffer[2];
  const size_t part_count = split_top_level_whitespace_into(text, part_buffer);
  // Must come before the span is made, which may not be longer than the two slots of the buffer.
  if (part_count == 0 || part_count > 2) return std::nullopt;
  const std::span<const std::string_view> parts(part_buffer, part_count);
  const LengthValue auto_width = LengthValue::keyword(LengthKind::Auto);
  if (parts.size() == 1) {
    std::string v_storage;
    const std::string_view v = ascii_lowered(parts[0], v_storage);
    if (is_text(v, "auto") || is_text(v, "unset") || is_text(v, "revert") || is_text(v, "initial")) return std::pair{ColumnCount{1, true}, auto_width};
  }
  std::optional<uint64_t> count;
  std::optional<LengthValue> width;
  for (std::string_view part : parts) {
    std::string v_storage;
    const std::string_view v = ascii_lowered(part, v_storage);
    // Leaves its half unset, to be filled at the end: "auto 3" gives a count of 3 and an auto
    // width.
    if (is_text(v, "auto")) continue;
    if (is_count_text(v)) {
      if (count) return std::nullopt;
      // A number out of range, such as "300", fails the whole value here and is not tried as a
      // width.
      if (!(count = column_count_number(v))) return std::nullopt;
      continue;
    }
    std::optional<LengthValue> w = parse_column_width(v);
    // The width reader also accepts keywords such as "unset" and "inherit", which may not stand
    // beside another part, so their kinds are refused here. A second width is refused too.
    if (!w || w->kind() == LengthKind::Auto || w->kind() == LengthKind::Inherit || width) return std::nullopt;
    width = w;
  }
  if (count) return std::pair{ColumnCount{*count, false}, width.value_or(auto_width)};
  if (width) return std::pair{ColumnCount{1, true}, *width};
  return std::nullopt;
}

std::optional<ContainerType> parse_container_type(std::string_view text) {
  std::string v_storage;
  const std::string_view v = ascii_lowered(trim_unicode_whitespace(text), v_storage);
  if (is_text(v, "normal")) return ContainerType::Normal;
  if (is_text(v, "inline-size")) return ContainerType::InlineSize;
  if (is_text(v, "size")) return ContainerType::Size;
  if (is_text(v, "scroll-state")) return ContainerType::ScrollState;
  if (is_text(v, "inherit")) return ContainerType::Inherit;
  // Kept apart from Normal, so the caller can tell a written "normal" from a reset.
  if (is_text(v, "initial") || is_text(v, "unset") || is_text(v, "revert") || is_text(v, "revert-layer")) return ContainerType::Initial;
  return std::nullopt;
}

// Keywords are matched on the lowered copy, but names are cut from the trimmed original, so their
// letter case survives: "Side main" gives "Side" and "main".
std::optional<ContainerNames> parse_container_name(std::string_view text) {
  const std::string_view trimmed = trim_unicode_whitespace(text);
  std::string v_storage;
  const std::string_view v = ascii_lowered(trimmed, v_storage);
  if (is_text(v, "none") || is_text(v, "initial") || is_text(v, "unset") || is_text(v, "revert") || is_text(v, "revert-layer"))
    return ContainerNames{ContainerNamesKind::Initial, {}};
  if (is_text(v, "inherit")) return ContainerNames{ContainerNamesKind::Inherit, {}};
  ContainerNames names{ContainerNamesKind::Names, {}};
  size_t i = 0;
  // Moves by the byte length of each white space or character, so that no test starts inside a
  // multi-byte UTF-8 sequence.
  while (i < trimmed.size()) {
    while (i < trimmed.size() && white_space_length_at(trimmed, i)) i += white_space_length_at(trimmed, i);
    const size_t start = i;
    while (i < trimmed.size() && !white_space_length_at(trimmed, i)) i += utf8_char_len(trimmed, i);
    if (i > start) names.names.emplace_back(trimmed.substr(start, i - start));
  }
  // Blank text has no name, and ContainerNames promises at least one for the Names kind.
  if (names.names.empty()) return std::nullopt;
  return names;
}

}  // namespace miraloten::css
