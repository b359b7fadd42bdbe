/*
 * Filters the shared font_family_key to ASCII letters and digits; a name with neither gives an
 * empty key.
 */
#include "font/sfnt/family_key.h"

namespace miraloten::font {

std::string compact_family_key(std::string_view name) {
  std::string key = font_family_key(name);
  std::string out;
  for (char c : key)
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) out.push_back(c);
  return out;
}

}  // namespace miraloten::font
