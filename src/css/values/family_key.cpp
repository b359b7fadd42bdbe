/*
 * Reduces a font family name to its comparison key by trimming, stripping quotes and folding case.
 */
#include "css/values/family_key.h"

#include "core/text_tools.h"

namespace miraloten::css {

namespace {

std::string_view strip_char(std::string_view s, char q) {
  while (!s.empty() && s.front() == q) s.remove_prefix(1);
  while (!s.empty() && s.back() == q) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string_view strip_font_name_quotes(std::string_view name) {
  // The inner call removes double quotes first, so `'"x"'` loses its single quotes but keeps the
  // double ones.
  return strip_char(strip_char(core::trim_unicode_whitespace(name), '"'), '\'');
}

std::string font_family_key(std::string_view name) { return core::fold_ascii_lower(strip_font_name_quotes(name)); }

}  // namespace miraloten::css
