/*
 * Cuts CSS value text into pieces: words, parts between separators, the two sides of a slash, the
 * arguments of a function, a quoted string or the name in a var(). The top-level white space
 * splitters share split_top_level and differ in the separator they pass and in whether they copy
 * the pieces or fill a span of the caller. The other functions scan the bytes themselves, and
 * those that respect nesting count open brackets as they go. No state is kept between calls.
 */
#include "css/values/value_split.h"

#include "css/syntax/text.h"

namespace miraloten::css {

namespace {

using split_detail::split_top_level;
constexpr split_detail::AsciiSeparator ascii_separator;
constexpr split_detail::UnicodeSeparator unicode_separator;

// Copies each piece, so the result does not depend on the lifetime of the text.
template <class SeparatorAt>
std::vector<std::string> split_owned(std::string_view text, SeparatorAt separator_at) {
  std::vector<std::string> parts;
  split_top_level(text, separator_at, [&](std::string_view p) { parts.emplace_back(p); });
  return parts;
}

// Counts the pieces that do not fit as well: "a b c" with room for two stores a and b and returns
// 3. A result above out.size() therefore means that pieces were left out.
template <class SeparatorAt>
size_t split_into(std::string_view text, SeparatorAt separator_at, std::span<std::string_view> out) {
  size_t count = 0;
  split_top_level(text, separator_at, [&](std::string_view p) {
    if (count < out.size()) out[count] = p;
    ++count;
  });
  return count;
}

}  // namespace

std::vector<std::string> split_top_level_whitespace(std::string_view text) {
  return split_owned(text, ascii_separator);
}

std::vector<std::string> split_top_level_spaces(std::string_view text) { return split_owned(text, unicode_separator); }

size_t split_top_level_whitespace_into(std::string_view text, std::span<std::string_view> out) {
  return split_into(text, ascii_separator, out);
}

size_t split_top_level_spaces_into(std::string_view text, std::span<std::string_view> out) {
  return split_into(text, unicode_separator, out);
}

// Brackets have no meaning here: "a (b c)" is the three words "a", "(b" and "c)". As above, words
// beyond the span are counted but not stored.
size_t split_ascii_words_into(std::string_view text, std::span<std::string_view> out) {
  size_t count = 0, i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_css_space((unsigned char)text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !is_css_space((unsigned char)text[i])) ++i;
    // White space at the end of the text leaves an empty run, which is no word.
    if (i > start) {
      if (count < out.size()) out[count] = text.substr(start, i - start);
      ++count;
    }
  }
  return count;
}

std::vector<std::string_view> split_ascii_words(std::string_view text) {
  // The first pass has an empty span and only counts; the second fills a vector of exactly that
  // size. The words are views into the text, which must outlive them.
  std::vector<std::string_view> words(split_ascii_words_into(text, {}));
  split_ascii_words_into(text, words);
  return words;
}

// Empty parts are kept except at the end: "a,,b," on a comma gives "a", "" and "b", and an empty
// text gives no parts. Only round brackets protect a separator.
std::vector<std::string> split_top_level_on_char(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t depth = 0, start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // A stray ")" must not take the unsigned depth below zero, where it would wrap and hide
      // every later separator.
      if (depth > 0) --depth;
    } else if (c == separator && depth == 0) {
      parts.emplace_back(trim_unicode_whitespace(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  std::string_view last = trim_unicode_whitespace(text.substr(start));
  if (!last.empty()) parts.emplace_back(last);
  return parts;
}

// The first slash outside brackets decides: "a / b / c" gives "a" and "b / c". If either side of
// it is empty the result is nothing, and later slashes are not tried.
std::optional<std::pair<std::string_view, std::string_view>> split_slash_pair(std::string_view text) {
  size_t parens = 0, brackets = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '(': ++parens; break;
      case ')': if (parens > 0) --parens; break;
      case '[': ++brackets; break;
      case ']': if (brackets > 0) --brackets; break;
      case '/':
        if (parens == 0 && brackets == 0) {
          std::string_view left = trim_unicode_whitespace(text.substr(0, i));
          std::string_view right = trim_unicode_whitespace(text.substr(i + 1));
          if (left.empty() || right.empty()) return std::nullopt;
          return std::pair{left, right};
        }
        break;
      default: break;
    }
  }
  return std::nullopt;
}

// The name has to include its opening bracket: "blur(" on "blur(calc(1px + 2px))" gives "calc(1px
// + 2px)". Without the closing bracket there is no result.
std::optional<std::string_view> find_css_function_args(std::string_view value, std::string_view name) {
  size_t at = find_ascii_fold(value, name);
  if (at == std::string_view::npos || name.empty() || name.back() != '(') return std::nullopt;
  // The scan starts on the function's own bracket, so depth is 1 before any ")" is met and cannot
  // wrap.
  size_t open = at + name.size() - 1, depth = 0;
  for (size_t i = open; i < value.size(); ++i) {
    while (i < value.size() && value[i] != '(' && value[i] != ')') ++i;
    if (i == value.size()) break;
    if (value[i] == '(') {
      ++depth;
    } else if (--depth == 0) {
      return trim_unicode_whitespace(value.substr(open + 1, i - open - 1));
    }
  }
  return std::nullopt;
}

std::optional<QuotedString> parse_quoted_string(std::string_view text) {
  size_t i = 0;
  while (size_t n = white_space_length_at(text, i)) i += n;
  if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) return std::nullopt;
  // Only the same quote ends the string; the other kind is ordinary content.
  const char quote = text[i++];
  QuotedString out;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      // The byte after a backslash is taken as it stands, so a quote there does not end the
      // string. A backslash as the last byte leaves the string unclosed, which gives nothing.
      if (++i == text.size()) break;
      out.content.push_back(text[i]);
    } else if (c == quote) {
      out.rest = text.substr(i + 1);
      return out;
    } else {
      out.content.push_back(c);
    }
  }
  return std::nullopt;
}

std::optional<std::string> find_var_reference(std::string_view value) {
  size_t at = find_ascii_fold(value, "var(");
  if (at == std::string_view::npos) return std::nullopt;
  // The arguments stop at the first ")", even that of a nested call: "var(--a, calc(1px))" is
  // searched as "--a, calc(1px", which still finds "--a".
  size_t begin = at + 4, close = value.find(')', begin);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view args = value.substr(begin, close - begin);
  // Returns the first piece between commas that starts with "--". Each round removes one comma, so
  // the loop ends.
  while (true) {
    size_t comma = args.find(',');
    std::string_view piece = trim_unicode_whitespace(args.substr(0, comma));
    if (piece.size() >= 2 && piece.substr(0, 2) == "--") return ascii_lowercase(piece);
    if (comma == std::string_view::npos) return std::nullopt;
    args.remove_prefix(comma + 1);
  }
}

}  // namespace miraloten::css
