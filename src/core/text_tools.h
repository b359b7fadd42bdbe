// Small text helpers shared by option parsing and the Python boundary:
// Unicode white-space trimming, ASCII case folding, UTF-8 validation, and the
// stylesheet tools of the boundary (CSS concatenation, link insertion into an
// HTML head, attribute escaping).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace miraloten::core {

// Trims characters with the Unicode White_Space property from both ends.
// The text must be UTF-8; bytes that do not start a white-space character
// end the trimming.
std::string_view trim_unicode_whitespace(std::string_view text);

// Copy with ASCII letters folded to lower case; other bytes unchanged.
std::string fold_ascii_lower(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// Joins the texts with a single line feed between neighbours.
std::string concat_css(const std::vector<std::string>& texts);

// "&", '"', "<", ">" and "'" replaced by entities, "&" first.
std::string escape_html_attr(std::string_view text);

struct LinkInsertion {
  std::string html;
  bool inserted = false;
  bool already_linked = false;
};

// Inserts <link rel="stylesheet" href="..." [media="..."] /> before the first
// "</head>" unless the HTML already links a stylesheet.
LinkInsertion inject_stylesheet_link(std::string_view html, const std::optional<std::string>& href,
                                     const std::optional<std::string>& media);

}  // namespace miraloten::core
