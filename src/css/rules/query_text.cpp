/*
 * Cuts condition text at top-level keywords, parentheses, colons and comparison operators, and
 * turns the pieces into numbers, ratios or match results. Splitting at a keyword, counting the
 * parts and testing for a split all run through cut_at_keyword, while the operator and colon
 * searches step a detail::QueryScan directly. find_top_level_keywords and strip_enclosing_parens
 * track quotes and depth in loops of their own, so a change to the tracking rules has to reach
 * them too. Nothing is kept between calls, and returned slices are valid only as long as the input
 * text is.
 */
#include "css/rules/query_text.h"

#include <cmath>
#include <limits>

#include "css/syntax/declarations.h"
#include "css/values/value_numbers.h"

namespace miraloten::css {

namespace {

// An ASCII byte that may border a keyword.
bool is_keyword_border(unsigned char c) { return c < 0x80 && !is_query_ident_byte(c); }

// The text as one number lexeme, finite in single precision.
std::optional<float> whole_number(std::string_view text) {
  NumberScan scan = scan_css_number(text);
  // The number must span the whole text, so a trailing unit or space makes it fail.
  if (!scan.found || scan.length != text.size()) return std::nullopt;
  const float v = scanned_decimal_to_f32(text);
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

bool is_query_ident_text(std::string_view text) {
  if (text.empty()) return false;
  // Testing byte by byte is enough for UTF-8, since the bytes of a non-ASCII character are all
  // 0x80 or above and pass.
  for (char c : text)
    if (!is_query_ident_byte((unsigned char)c)) return false;
  return true;
}

bool keyword_at(std::string_view text, size_t pos, std::string_view keyword) {
  // Checking pos first keeps the unsigned subtraction from wrapping.
  if (pos > text.size() || text.size() - pos < keyword.size()) return false;
  if (!keyword.empty() && ascii_lower(text[pos]) != ascii_lower(keyword[0])) return false;
  if (!ascii_eq_ignore_case(text.substr(pos, keyword.size()), keyword)) return false;
  // Both neighbours must be ASCII: "and" is found in "a and(b)" but not in "band", nor beside a
  // non-ASCII space, whose bytes count as identifier bytes.
  if (pos > 0 && !is_keyword_border((unsigned char)text[pos - 1])) return false;
  const size_t after = pos + keyword.size();
  return after == text.size() || is_keyword_border((unsigned char)text[after]);
}

std::optional<std::vector<std::string_view>> split_at_keyword(std::string_view text, std::string_view keyword) {
  std::vector<std::string_view> parts;
  if (!cut_at_keyword(text, keyword, [&](std::string_view p) {
        parts.push_back(p);
        // Returning true keeps the cut going to the end, so a false result can only mean an error,
        // and the parts gathered so far are dropped.
        return true;
      }))
    return std::nullopt;
  return parts;
}

// Runs the same cut as split_at_keyword without building a vector.
std::optional<size_t> count_keyword_parts(std::string_view text, std::string_view keyword) {
  size_t n = 0;
  if (!cut_at_keyword(text, keyword, [&](std::string_view) {
        ++n;
        return true;
      }))
    return std::nullopt;
  return n;
}

TopLevelKeywords find_top_level_keywords(std::string_view text) {
  // A tight loop over byte classes: most bytes are plain.
  enum : uint8_t { kPlain, kQuote, kOpen, kClose, kA, kO };
  static constexpr auto kClass = [] {
    std::array<uint8_t, 256> t{};
    t['"'] = t['\''] = kQuote;
    t['('] = t['['] = t['{'] = kOpen;
    t[')'] = t[']'] = t['}'] = kClose;
    t['a'] = t['A'] = kA;
    t['o'] = t['O'] = kO;
    return t;
  }();
  TopLevelKeywords found;
  uint64_t depth = 0;
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    const uint8_t cls = kClass[(unsigned char)c];
    if (cls == kPlain) [[likely]]
      continue;
    switch (cls) {
      case kQuote:
        // A backslash skips the next byte, which can carry i past n; hence the test below is i >=
        // n.
        for (++i; i < n && text[i] != c; ++i)
          if (text[i] == '\\') ++i;
        if (i >= n) {
          found.balanced = false;
          return found;
        }
        break;
      case kOpen: ++depth; break;
      case kClose:
        if (depth == 0) {
          // On this early return the keyword flags cover only the text before the failure, so
          // balanced has to be checked first.
          found.balanced = false;
          return found;
        }
        --depth;
        break;
      case kA:
        if (depth == 0 && keyword_at(text, i, "and")) found.has_and = true;
        break;
      case kO:
        if (depth == 0 && keyword_at(text, i, "or")) found.has_or = true;
        break;
    }
  }
  found.balanced = depth == 0;
  return found;
}

KeywordSplit has_keyword_split(std::string_view text, std::string_view keyword) {
  std::optional<size_t> n = count_keyword_parts(text, keyword);
  if (!n) return KeywordSplit::Error;
  // A text without the keyword is still one part, so only a count above one means a split.
  return *n > 1 ? KeywordSplit::Yes : KeywordSplit::No;
}

KeywordSplit has_and_or_split(std::string_view text) {
  const TopLevelKeywords keywords = find_top_level_keywords(text);
  // An empty text counts as balanced, so it needs its own test to give Error.
  if (!keywords.balanced || text.empty()) return KeywordSplit::Error;
  if (!keywords.has_and && !keywords.has_or) return KeywordSplit::No;
  // "and" is tried first and its error is final. For "a or", the "and" cut gives one part, then
  // the "or" cut meets an empty last part and gives Error.
  for (std::string_view keyword : {"and", "or"}) {
    const KeywordSplit split = has_keyword_split(text, keyword);
    if (split != KeywordSplit::No) return split;
  }
  return KeywordSplit::No;
}

std::optional<std::string_view> strip_enclosing_parens(std::string_view text) {
  text = trim_unicode_whitespace(text);
  if (text.empty() || text[0] != '(') return std::nullopt;
  char quote = 0;
  uint64_t depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == '\\')
        ++i;
      else if (c == quote)
        quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth == 0) return std::nullopt;
      if (--depth == 0) {
        // The first group has to reach the end of the text: "(a) and (b)" returns to depth 0 at
        // index 2 and is refused.
        if (i + 1 != text.size()) return std::nullopt;
        return text.substr(1, i - 1);
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> function_call_argument(std::string_view text, std::string_view name) {
  text = trim_unicode_whitespace(text);
  std::optional<std::string_view> ident = scan_css_ident(text);
  if (!ident || !ascii_eq_ignore_case(*ident, name)) return std::nullopt;
  // The pointer difference is valid because the identifier is a slice of this same text.
  const size_t end = size_t(ident->data() - text.data()) + ident->size();
  return strip_enclosing_parens(text.substr(end));
}

std::optional<std::string_view> scan_css_ident(std::string_view text) {
  const size_t pos = text.size() - trim_leading_white_space(text).size();
  size_t end = pos;
  while (end < text.size() && is_query_ident_byte((unsigned char)text[end])) end += utf8_char_len(text, end);
  if (end == pos) return std::nullopt;
  return text.substr(pos, end - pos);
}

std::optional<RangeOperators> find_range_operators(std::string_view text) {
  RangeOperators ops;
  detail::QueryScan scan;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t at = pos;
    bool top;
    if (!scan.step(text, pos, top)) return std::nullopt;
    if (!top) continue;
    // The step has already moved pos on, so the byte is read at the saved index.
    const char c = text[at];
    if (c != '<' && c != '>' && c != '=') continue;
    const bool eq_next = at + 1 < text.size() && text[at + 1] == '=';
    RangeOperator found{at, RangeOp::Eq, 1};
    if (c == '=') {
      if (eq_next) return std::nullopt;  // "=="
    } else {
      found.op = c == '<' ? (eq_next ? RangeOp::Le : RangeOp::Lt) : (eq_next ? RangeOp::Ge : RangeOp::Gt);
      found.length = eq_next ? 2 : 1;
    }
    // Moves past both bytes of "<=" or ">=", so the "=" is not counted again as Eq. "400px <=
    // width < 700px" gives Le at 6, Lt at 15 and a count of 2.
    pos = at + found.length;
    if (ops.count < ops.first.size()) ops.first[ops.count] = found;
    // Counts on beyond the array's size, so a caller can tell that there were too many operators.
    ++ops.count;
  }
  if (!scan.balanced()) return std::nullopt;
  return ops;
}

std::optional<float> parse_ratio(std::string_view text) {
  auto parts = split_css_list(text, '/');
  if (!parts.ok() || parts->size() != 2) return std::nullopt;
  std::optional<float> a = whole_number(trim_unicode_whitespace((*parts)[0]));
  std::optional<float> b = whole_number(trim_unicode_whitespace((*parts)[1]));
  // Keeps zero and near-zero divisors out of the division; negative ones pass, as the magnitude is
  // tested.
  if (!a || !b || !(std::fabs(*b) > std::numeric_limits<float>::epsilon())) return std::nullopt;
  return *a / *b;
}

QueryResult match_keyword_value(std::string_view keyword, RangeOp op, std::string_view value) {
  if (op != RangeOp::Eq) return QueryResult::Unmatched;
  return ascii_eq_ignore_case(trim_unicode_whitespace(value), keyword) ? QueryResult::Matched
                                                                       : QueryResult::Unmatched;
}

std::optional<RangeOp> take_min_max_prefix(std::string_view& name) {
  if (name.size() <= 3) return std::nullopt;
  std::optional<RangeOp> op;
  if (ascii_starts_with_ignore_case(name, "min-"))
    op = RangeOp::Ge;
  else if (ascii_starts_with_ignore_case(name, "max-"))
    op = RangeOp::Le;
  // The name "min-" alone passes the length test and is left empty, with Ge returned.
  if (op) name.remove_prefix(4);
  return op;
}

// The colon index must lie inside the text. "min-width: 400px" gives the name "width", the value
// "400px" and Ge.
ColonFeature read_colon_feature(std::string_view text, size_t colon) {
  ColonFeature f{trim_unicode_whitespace(text.substr(0, colon)), trim_unicode_whitespace(text.substr(colon + 1)),
                 std::nullopt};
  f.op = take_min_max_prefix(f.name);
  return f;
}

std::optional<int64_t> parse_bounded_integer(std::string_view text, int64_t min, int64_t max) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || (text[0] == '-' && min < 0))) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Magnitudes beyond both bounds stop the reading early: no overflow.
  const uint64_t limit = negative ? uint64_t(0) - uint64_t(min) : uint64_t(max);
  uint64_t v = 0;
  for (char c : text) {
    if (!is_ascii_digit((unsigned char)c)) return std::nullopt;
    const uint64_t d = uint64_t(c - '0');
    // Tests before multiplying. With a limit of 2147483647 and 214748364 read so far, a next digit
    // 7 passes (2147483640 / 10 = 214748364) but 8 does not (2147483639 / 10 = 214748363).
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (!negative) return int64_t(v);
  // The magnitude 2^63 has no positive int64_t, so it maps straight to INT64_MIN instead of being
  // negated.
  return v == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(v);
}

QueryResult compare_integer_feature(int32_t env, RangeOp op, std::string_view value) {
  std::optional<int64_t> n = parse_bounded_integer(trim_unicode_whitespace(value), INT32_MIN, INT32_MAX);
  // A malformed or out-of-range value is Unsupported rather than Unmatched, which keeps it apart
  // from a comparison that is merely false.
  if (!n) return QueryResult::Unsupported;
  return query_result_of(compare_exact<int64_t>(env, op, *n));
}

bool compare_with_tolerance(float env, RangeOp op, float value) {
  // Only equality is loosened: 1.3333 equals 1.33334 here, yet Ge between them is still false.
  if (op == RangeOp::Eq) return std::fabs(env - value) <= 0.0001f;
  return compare_exact(env, op, value);
}

TopLevelColon find_top_level_colon(std::string_view text) {
  detail::QueryScan scan;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t at = pos;
    bool top;
    if (!scan.step(text, pos, top)) return {ColonSearch::Unbalanced, 0};
    // Stops at the first match without reading the rest, so Found does not promise balance: "a:(b"
    // is Found at 1, while "(a:b)" is NotFound.
    if (top && text[at] == ':') return {ColonSearch::Found, at};
  }
  return {scan.balanced() ? ColonSearch::NotFound : ColonSearch::Unbalanced, 0};
}

}  // namespace miraloten::css
