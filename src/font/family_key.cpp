/*
 * Turns font names into comparison keys in steps, each function working on the result of the one
 * before.
 */
#include "font/family_key.h"

#include "core/text_tools.h"

namespace miraloten::font {

namespace {

std::string_view strip_char(std::string_view s, char q) {
  while (!s.empty() && s.front() == q) s.remove_prefix(1);
  while (!s.empty() && s.back() == q) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string_view strip_font_name_quotes(std::string_view name) {
  // A name in single quotes inside double quotes loses both; with the nesting reversed, the inner
  // double quotes stay.
  return strip_char(strip_char(core::trim_unicode_whitespace(name), '"'), '\'');
}

std::string font_family_key(std::string_view name) { return core::fold_ascii_lower(strip_font_name_quotes(name)); }

std::string compact_family_key(std::string_view name) {
  std::string key = font_family_key(name);
  std::string out;
  // A name without ASCII letters or digits gives an empty key.
  for (char c : key)
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) out.push_back(c);
  return out;
}

}  // namespace miraloten::font
