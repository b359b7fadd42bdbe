// Cutting value texts into parts: the splitters that property and value
// parsers use instead of a token stream, the split of a pair around a slash,
// and the lookups of a function's argument text and of a var() reference.
//
// Parenthesis depth counts "(" up and ")" down, never below zero; quotes are
// not recognised here (the quote-aware comma splitter is
// `split_top_level_commas`). Every part returned is trimmed of Unicode white
// space.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text_tools.h"
#include "css/syntax/text.h"
#include "markup/text_utils.h"

namespace miraloten::css {

namespace split_detail {
// Byte classes of the walk below: 0 a byte to pass over, 1 "(", 2 ")", 3 a
// byte where a separator may begin (the separator's own test decides).
template <class IsSeparatorStart>
constexpr std::array<uint8_t, 256> byte_classes(IsSeparatorStart is_start) {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[size_t(c)] = c == '(' ? 1 : c == ')' ? 2 : is_start((unsigned char)c) ? 3 : 0;
  return t;
}

// One pass with the parenthesis depth; `separator_at(text, i)` gives the byte
// length of a separator starting at i (0 for none). Each non-empty trimmed
// part goes to `emit` as a slice of the text. Runs of plain bytes are passed
// over by their class alone.
template <class SeparatorAt, class Emit>
void split_top_level(std::string_view text, SeparatorAt separator_at, Emit&& emit) {
  const uint8_t* classes = SeparatorAt::kClasses.data();
  const char* data = text.data();
  const size_t size = text.size();
  size_t depth = 0, start = 0, i = 0;
  auto part = [&](size_t end) {
    std::string_view p = core::trim_unicode_whitespace(text.substr(start, end - start));
    if (!p.empty()) emit(p);
  };
  while (true) {
    // The run of plain bytes, walked by pointer: a tight loop of a load, a
    // class test and the end test.
    const char* p = data + i;
    const char* const end = data + size;
    while (p != end && classes[(unsigned char)*p] == 0) ++p;
    i = size_t(p - data);
    if (i >= size) break;
    switch (classes[(unsigned char)data[i]]) {
      case 1: ++depth; break;
      case 2:
        if (depth > 0) --depth;
        break;
      default:
        if (depth == 0) {
          if (size_t n = separator_at(text, i)) {
            part(i);
            i += n;
            start = i;
            continue;
          }
        }
        break;
    }
    ++i;
  }
  part(size);
}

// Function objects (not pointers), so that the walk inlines its test.
struct AsciiSeparator {
  static constexpr std::array<uint8_t, 256> kClasses = byte_classes(
      [](unsigned char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; });
  size_t operator()(std::string_view t, size_t i) const {
    const char c = t[i];
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' ? 1 : 0;
  }
};
struct UnicodeSeparator {
  // Every byte where core::may_begin_white_space holds.
  static constexpr std::array<uint8_t, 256> kClasses = byte_classes(
      [](unsigned char c) { return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0xC2 || (c >= 0xE1 && c <= 0xE3); });
  size_t operator()(std::string_view t, size_t i) const {
    return core::may_begin_white_space((unsigned char)t[i]) ? core::white_space_length_at(t, i) : 0;
  }
};
}  // namespace split_detail

// Non-empty pieces between top-level commas outside quotes.
using markup::split_top_level_commas;
using markup::split_top_level_commas_into;
using markup::for_each_top_level_comma_piece;

// Parts between runs of top-level ASCII white space (tab, line feed, form
// feed, carriage return, space); empty parts are left out.
std::vector<std::string> split_top_level_whitespace(std::string_view text);

// The same with every Unicode White_Space character as a separator.
std::vector<std::string> split_top_level_spaces(std::string_view text);

// The parts of the two splitters above handed one by one to `f` (a slice of
// the text each), for lists of any length without owned copies.
template <class F>
void for_each_top_level_whitespace_piece(std::string_view text, F&& f) {
  split_detail::split_top_level(text, split_detail::AsciiSeparator{}, f);
}
template <class F>
void for_each_top_level_space_piece(std::string_view text, F&& f) {
  split_detail::split_top_level(text, split_detail::UnicodeSeparator{}, f);
}

// The parts of the two splitters above as slices of the text, for readers
// that expect a handful of parts: the first out.size() are stored and the
// return value counts them all. Allocates nothing.
size_t split_top_level_whitespace_into(std::string_view text, std::span<std::string_view> out);
size_t split_top_level_spaces_into(std::string_view text, std::span<std::string_view> out);

// The top-level parts of a text (ASCII white space, or with `unicode` every
// White_Space character, as separators) as slices of the text: a handful
// live inline, a longer list on the heap.
class TopLevelParts {
 public:
  explicit TopLevelParts(std::string_view text, bool unicode = true) {
    n_ = unicode ? split_top_level_spaces_into(text, inline_) : split_top_level_whitespace_into(text, inline_);
    if (n_ <= inline_.size()) return;
    heap_.reserve(n_);
    auto keep = [this](std::string_view p) { heap_.push_back(p); };
    unicode ? for_each_top_level_space_piece(text, keep) : for_each_top_level_whitespace_piece(text, keep);
  }
  TopLevelParts(const TopLevelParts&) = delete;
  TopLevelParts& operator=(const TopLevelParts&) = delete;
  std::span<const std::string_view> view() const {
    return heap_.empty() ? std::span<const std::string_view>(inline_.data(), n_) : std::span<const std::string_view>(heap_);
  }
  size_t size() const { return n_; }
  std::string_view operator[](size_t i) const { return view()[i]; }
  auto begin() const { return view().begin(); }
  auto end() const { return view().end(); }

 private:
  std::array<std::string_view, 12> inline_;
  std::vector<std::string_view> heap_;
  size_t n_ = 0;
};
// Words between runs of ASCII white space, parentheses not considered: the
// first out.size() are stored and the return value counts them all.
size_t split_ascii_words_into(std::string_view text, std::span<std::string_view> out);
std::vector<std::string_view> split_ascii_words(std::string_view text);

// Calls f with each part that split_top_level_whitespace gives, in order
// (as slices of the text), until f returns false; false when it stopped
// early. Keeps nothing, for grammars that read parts one at a time.
template <class F>
bool for_each_top_level_whitespace_part(std::string_view text, F f) {
  // Bytes other than parentheses and ASCII white space are passed over by
  // their class alone; the end of the text closes the last part at any depth.
  const uint8_t* classes = split_detail::AsciiSeparator::kClasses.data();
  const char* data = text.data();
  const size_t size = text.size();
  size_t depth = 0, start = 0, i = 0;
  while (true) {
    while (i < size && classes[(unsigned char)data[i]] == 0) ++i;
    if (i == size) break;
    switch (classes[(unsigned char)data[i]]) {
      case 1: ++depth; break;
      case 2: depth -= depth > 0; break;
      default:
        if (depth == 0) {
          std::string_view part = trim_unicode_whitespace(text.substr(start, i - start));
          if (!part.empty() && !f(part)) return false;
          start = i + 1;
        }
        break;
    }
    ++i;
  }
  std::string_view part = trim_unicode_whitespace(text.substr(start));
  return part.empty() || f(part);
}

// Parts between top-level separators. Two separators in a row give an empty
// part between them and a leading separator an empty first part; a trailing
// separator gives no empty last part; a blank text gives no parts.
std::vector<std::string> split_top_level_on_char(std::string_view text, char separator);

// The trimmed texts before and after the first "/" outside parentheses and
// square brackets; nothing when there is none or either half is empty. The
// halves are slices of the text.
std::optional<std::pair<std::string_view, std::string_view>> split_slash_pair(std::string_view text);

// The trimmed argument text of the first occurrence of `name` (lower case,
// ending in "(") anywhere in the value, up to its balancing ")"; a slice of
// the value as written. Nothing when it does not occur or is not closed.
std::optional<std::string_view> find_css_function_args(std::string_view value, std::string_view name);

// A quoted string at the start of the text (after white space): its content
// with every backslash dropped and the character after it taken literally
// (no hexadecimal escapes), and the text after the closing quote. Nothing
// when the text does not begin with a quote or the string is not closed.
struct QuotedString {
  std::string content;
  std::string_view rest;
};
std::optional<QuotedString> parse_quoted_string(std::string_view text);

// The custom property named by the first var() of the value: the first
// comma piece of its arguments (up to the first ")") that begins with "--",
// in lower case.
std::optional<std::string> find_var_reference(std::string_view value);

}  // namespace miraloten::css
