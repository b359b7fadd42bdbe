// Text preparation shared by every text builder of the story compile: the
// computed white-space mode applied to raw DOM text, and text-transform.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace miraloten::html {

// Computed white-space codes.
enum class WhiteSpace : uint8_t { Normal = 0, Pre, NoWrap, PreWrap, BreakSpaces, PreLine, PreserveSpaces };

// Pre, PreWrap, BreakSpaces and PreserveSpaces keep their spaces.
inline bool white_space_preserves_spaces(uint8_t code) { return code < 7 && ((0b1011010u >> code) & 1u) != 0; }
// Pre, PreWrap, BreakSpaces and PreLine keep line breaks.
inline bool white_space_keeps_breaks(uint8_t code) { return code < 7 && ((0b0111010u >> code) & 1u) != 0; }

// Line breaks normalised, white space collapsed or kept as the mode says;
// `trim` drops leading and trailing spaces, tabs and line feeds in the
// collapsing modes.
std::string collapse_white_space(std::string_view text, uint8_t mode, bool trim);

// Space, tab, line feed, carriage return, form feed and vertical tab trimmed
// from both ends (attribute values read as lists or lengths).
inline std::string_view trim_ascii_space(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// 0 none, 1 uppercase, 2 lowercase, 3 capitalize.
std::string apply_text_transform(std::string_view text, uint8_t transform);

}  // namespace miraloten::html
