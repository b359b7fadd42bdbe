// Small text routines shared by the markup parsers and the CSS value code:
// ASCII case folding, Unicode White_Space tests and the top-level comma splitter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/text_tools.h"

namespace miraloten::markup {

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// Lower-cases ASCII letters; every other byte is kept.
inline std::string ascii_lowercase(std::string_view s) { return core::fold_ascii_lower(s); }

// Same length and equal after mapping A-Z to a-z; other bytes compare exactly.
bool ascii_eq_ignore_case(std::string_view a, std::string_view b);

// Non-empty pieces between commas at parenthesis depth zero outside quotes,
// each trimmed of Unicode white space. Never fails.
std::vector<std::string> split_top_level_commas(std::string_view text);
// The same pieces as slices of the text: the first out.size() are stored,
// and the return value counts them all. Allocates nothing.
std::size_t split_top_level_commas_into(std::string_view text, std::span<std::string_view> out);
// The same pieces handed one by one to `f` (a slice of the text each).
template <class F>
void for_each_top_level_comma_piece(std::string_view text, F&& f);

// Position of the first token that is "with" ignoring ASCII case.
std::optional<std::size_t> find_with_token(const std::vector<std::string_view>& tokens);
std::optional<std::size_t> find_with_token(const std::vector<std::string>& tokens);

// True when every byte is an ASCII letter or digit, '-' or '_' (empty is plain).
bool is_plain_identifier(std::string_view text);

// The Unicode White_Space property (core's).
using core::is_unicode_white_space;

// True when the UTF-8 text consists only of White_Space characters (also for
// ""); a malformed sequence is not white space.
bool is_unicode_white_space_only(std::string_view text);

// The text without leading and trailing White_Space characters (core's trim).
inline std::string_view trim_unicode_white_space(std::string_view text) { return core::trim_unicode_whitespace(text); }

// Appends the UTF-8 form of a code point (invalid ones become U+FFFD).
void append_utf8(std::string& out, uint32_t cp);

template <class F>
void for_each_top_level_comma_piece(std::string_view text, F&& f) {
  // Bytes other than quotes, parentheses and commas never change the state
  // outside a string: they are skipped in a tight loop.
  auto plain = [](char c) { return c != '"' && c != '\'' && c != '(' && c != ')' && c != ','; };
  std::size_t start = 0;
  int depth = 0;
  char quote = 0;
  bool escape = false;
  auto finish = [&](std::size_t end) {
    std::string_view t = trim_unicode_white_space(text.substr(start, end - start));
    if (!t.empty()) f(t);
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!quote) {
      while (i < text.size() && plain(text[i])) ++i;
      if (i == text.size()) break;
    }
    const char c = text[i];
    if (quote) {
      if (escape) {
        escape = false;
      } else if (c == '\\') {
        escape = true;
      } else if (c == quote) {
        quote = 0;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth > 0) --depth;
    } else if (c == ',' && depth == 0) {
      finish(i);
      start = i + 1;
    }
  }
  finish(text.size());
}

}  // namespace miraloten::markup
