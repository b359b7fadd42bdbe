// The text routines that media, container and supports conditions share.
// Conditions are read straight from their prelude text, cut at top-level
// keywords, parentheses and operators; nothing builds a token stream.
//
// Quote and bracket tracking, used by every scanner here: a double or single
// quote opens a run that ends at the same quote character, and inside it a
// backslash skips the following byte; "(", "[" and "{" raise one shared
// depth and ")", "]" and "}" lower it (kinds are not matched).
//
// Results that are texts are slices of the input.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "css/syntax/text.h"

namespace miraloten::css {

// The three-valued result of media, supports and container conditions.
enum class QueryResult : uint8_t { Unmatched = 0, Matched = 1, Unsupported = 2 };

inline QueryResult query_result_of(bool matched) { return matched ? QueryResult::Matched : QueryResult::Unmatched; }

// A comparison with the feature on the left.
enum class RangeOp : uint8_t { Eq = 0, Gt = 1, Ge = 2, Lt = 3, Le = 4 };

// The same comparison with the value on the left: Gt and Lt, Ge and Le swap.
inline RangeOp flip_range_op(RangeOp op) {
  static constexpr RangeOp kFlip[] = {RangeOp::Eq, RangeOp::Lt, RangeOp::Le, RangeOp::Gt, RangeOp::Ge};
  return kFlip[uint8_t(op)];
}

// ASCII letters and digits, "-", "_" and every byte of a non-ASCII character.
inline bool is_query_ident_byte(unsigned char c) {
  return is_ascii_alpha(c) || is_ascii_digit(c) || c == '-' || c == '_' || c >= 0x80;
}

// The text without its leading Unicode white space.
inline std::string_view trim_leading_white_space(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = (unsigned char)text[i];
    if (c < 0x80) {
      if (c != ' ' && (c < '\t' || c > '\r')) break;
      ++i;
      continue;
    }
    const size_t n = white_space_length_at(text, i);
    if (n == 0) break;
    i += n;
  }
  return text.substr(i);
}

// Whether every byte of a non-empty text is an identifier character.
bool is_query_ident_text(std::string_view text);

// The keyword at `pos`, ASCII case-insensitively, with an ASCII
// non-identifier character (or the text's edge) on either side.
bool keyword_at(std::string_view text, size_t pos, std::string_view keyword);

// Calls part(trimmed slice) for each part of the text cut at the keyword at
// the top level (depth 0, outside quotes); part returns false to stop early.
// Returns false for an error: a closing bracket at depth 0, a text ending
// inside quotes or brackets, or an empty part (a leading, doubled or trailing
// keyword, or an empty text). Parts before the error have been passed on, so
// callers that must not act on a failing split count the parts first.
template <class F>
bool cut_at_keyword(std::string_view text, std::string_view keyword, F&& part);

// The parts of the text cut at the keyword, or nothing for an error.
std::optional<std::vector<std::string_view>> split_at_keyword(std::string_view text, std::string_view keyword);
// The number of those parts (at least 1), or nothing for an error.
std::optional<size_t> count_keyword_parts(std::string_view text, std::string_view keyword);

enum class KeywordSplit : uint8_t { No, Yes, Error };
// Whether split_at_keyword gives more than one part.
KeywordSplit has_keyword_split(std::string_view text, std::string_view keyword);

// One pass over a condition: whether its quotes and brackets balance, and
// whether the keywords "and" and "or" occur at the top level. A balanced
// text without either keyword splits into itself alone (when not empty), so
// that callers may skip both keyword splits.
struct TopLevelKeywords {
  bool balanced = true;
  bool has_and = false;
  bool has_or = false;
};
TopLevelKeywords find_top_level_keywords(std::string_view text);

// The test of the text inside a condition's parentheses: Error when its
// "and" split fails, Yes when it splits, otherwise the same for "or"; No
// when neither splits it.
KeywordSplit has_and_or_split(std::string_view text);

// The keyword "not" at the start of the text.
inline bool starts_with_not(std::string_view text) { return keyword_at(text, 0, "not"); }

// The text trimmed must be one parenthesised group: "(" first, and the ")"
// that balances it (counting only parentheses, outside quotes) last. Gives
// the untrimmed text between them.
std::optional<std::string_view> strip_enclosing_parens(std::string_view text);

// "name(arguments)": the identifier equal to `name` (ASCII case-insensitive)
// followed, after optional white space, by one parenthesised group; gives
// the text inside it.
std::optional<std::string_view> function_call_argument(std::string_view text, std::string_view name);

// Leading white space skipped, the longest run of identifier characters;
// nothing when it is empty.
std::optional<std::string_view> scan_css_ident(std::string_view text);

struct RangeOperator {
  size_t position = 0;
  RangeOp op = RangeOp::Eq;
  uint8_t length = 1;
};
// The top-level comparison operators in text order: "<=", "<", ">=", ">"
// and "=". Only the first three are kept; `count` is their total.
struct RangeOperators {
  std::array<RangeOperator, 3> first{};
  size_t count = 0;
};
// Nothing for "==", a closing bracket at depth 0, an unterminated quote or
// an unclosed bracket.
std::optional<RangeOperators> find_range_operators(std::string_view text);

// "a/b" with a top-level "/", each side exactly one number; nothing when the
// divisor's magnitude is at most the single-precision epsilon.
std::optional<float> parse_ratio(std::string_view text);

// A feature name longer than three bytes that begins with "min-" or "max-"
// (ASCII case-insensitive) loses the prefix and gives Ge or Le; other names
// stay and give nothing.
std::optional<RangeOp> take_min_max_prefix(std::string_view& name);

// The colon form "name: value" of a feature test, the colon at `colon`:
// both sides trimmed and a "min-"/"max-" prefix taken off the name.
struct ColonFeature {
  std::string_view name;
  std::string_view value;
  std::optional<RangeOp> op;  // Ge for "min-", Le for "max-"
};
ColonFeature read_colon_feature(std::string_view text, size_t colon);

// An optionally signed run of decimal digits that is the whole text, within
// [min, max]; "-" only when min is negative. Nothing otherwise (a lone sign,
// other bytes, overflow).
std::optional<int64_t> parse_bounded_integer(std::string_view text, int64_t min, int64_t max);

// Eq against the keyword (trimmed value, ASCII case-insensitive) is Matched
// or Unmatched; every other operator is Unmatched.
QueryResult match_keyword_value(std::string_view keyword, RangeOp op, std::string_view value);
// The value must be an optionally signed 32-bit decimal integer, else
// Unsupported; then env op value.
QueryResult compare_integer_feature(int32_t env, RangeOp op, std::string_view value);

// env op value on floats; Eq within 0.0001.
bool compare_with_tolerance(float env, RangeOp op, float value);
// env op value, exactly.
template <class T>
bool compare_exact(const T& env, RangeOp op, const T& value) {
  switch (op) {
    case RangeOp::Eq: return env == value;
    case RangeOp::Gt: return env > value;
    case RangeOp::Ge: return env >= value;
    case RangeOp::Lt: return env < value;
    case RangeOp::Le: return env <= value;
  }
  return false;
}

enum class ColonSearch : uint8_t { Found, NotFound, Unbalanced };
struct TopLevelColon {
  ColonSearch status = ColonSearch::NotFound;
  size_t position = 0;  // of the colon, when found
};
// The first ":" at depth 0 outside quotes. A closing bracket at depth 0
// before it is Unbalanced, and so is a text that ends inside quotes or
// brackets without one.
TopLevelColon find_top_level_colon(std::string_view text);

// ---------------------------------------------------------------------------

namespace detail {

// One step of quote and bracket tracking over the byte at pos; returns false
// for a closing bracket at depth 0. `top` tells whether the byte was seen at
// depth 0 outside quotes (before any change it causes).
struct QueryScan {
  char quote = 0;
  uint64_t depth = 0;

  bool step(std::string_view text, size_t& pos, bool& top) {
    const char c = text[pos];
    top = false;
    if (quote) {
      if (c == '\\')
        pos += 2;
      else {
        if (c == quote) quote = 0;
        ++pos;
      }
      if (pos > text.size()) pos = text.size();
      return true;
    }
    top = depth == 0;
    ++pos;
    switch (c) {
      case '"':
      case '\'': quote = c; break;
      case '(':
      case '[':
      case '{': ++depth; break;
      case ')':
      case ']':
      case '}':
        if (depth == 0) return false;
        --depth;
        break;
      default: break;
    }
    return true;
  }
  bool balanced() const { return !quote && depth == 0; }
};

}  // namespace detail

template <class F>
bool cut_at_keyword(std::string_view text, std::string_view keyword, F&& part) {
  detail::QueryScan scan;
  size_t start = 0, pos = 0;
  const unsigned char first = (unsigned char)ascii_lower(keyword.empty() ? '\0' : keyword[0]);
  while (pos < text.size()) {
    const size_t at = pos;
    const unsigned char c = (unsigned char)text[at];
    if (!scan.quote && scan.depth == 0 && (c | 0x20) == first && keyword_at(text, at, keyword)) {
      std::string_view piece = trim_unicode_whitespace(text.substr(start, at - start));
      if (piece.empty()) return false;
      if (!part(piece)) return true;
      pos = start = at + keyword.size();
      continue;
    }
    bool top;
    if (!scan.step(text, pos, top)) return false;
  }
  if (!scan.balanced()) return false;
  std::string_view piece = trim_unicode_whitespace(text.substr(start));
  if (piece.empty()) return false;
  part(piece);
  return true;
}

}  // namespace miraloten::css
