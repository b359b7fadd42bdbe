/*
 * Most of these routines are simple scans. The comma splitter and the white-space test lean on
 * helpers declared in the headers. Splitting into strings runs the slice version twice, first to
 * count and then to fill.
 */
#include "markup/text_utils.h"

#include <cstring>

namespace miraloten::markup {

bool ascii_eq_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Counting goes on after `out` is full: "a, b(c,d), e" with room for two stores "a" and "b(c,d)"
// and returns 3.
std::size_t split_top_level_commas_into(std::string_view text, std::span<std::string_view> out) {
  std::size_t count = 0;
  for_each_top_level_comma_piece(text, [&](std::string_view piece) {
    if (count < out.size()) out[count] = piece;
    ++count;
  });
  return count;
}

std::vector<std::string> split_top_level_commas(std::string_view text) {
  std::vector<std::string> pieces;
  // Only gives the empty span a valid address; with length zero no piece is ever stored in it.
  std::string_view one;
  // Counting first keeps the pieces to one allocation.
  const std::size_t n = split_top_level_commas_into(text, std::span<std::string_view>(&one, 0));
  if (n == 0) return pieces;
  std::vector<std::string_view> views(n);
  split_top_level_commas_into(text, views);
  pieces.reserve(n);
  for (std::string_view v : views) pieces.emplace_back(v);
  return pieces;
}

template <class Tokens>
static std::optional<std::size_t> find_with_impl(const Tokens& tokens) {
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (ascii_eq_ignore_case(tokens[i], "with")) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> find_with_token(const std::vector<std::string_view>& tokens) {
  return find_with_impl(tokens);
}
std::optional<std::size_t> find_with_token(const std::vector<std::string>& tokens) {
  return find_with_impl(tokens);
}

bool is_plain_identifier(std::string_view text) {
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

bool is_unicode_white_space_only(std::string_view text) {
  std::size_t i = 0;
  while (std::size_t n = core::white_space_length_at(text, i)) i += n;
  // The loop also stops at the first character that is not white space, so only reaching the end
  // means success.
  return i == text.size();
}

void append_utf8(std::string& out, uint32_t cp) {
  // Must come before the raw encoder: 0xD800, a lone surrogate, is written as U+FFFD.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  core::append_utf8_raw(out, cp);
}

}  // namespace miraloten::markup
