// Keys under which font names are compared: every family or face name goes
// through font_family_key, never its raw text.
#pragma once

#include <string>
#include <string_view>

namespace miraloten::font {

// Unicode white space trimmed, then every leading and trailing double quote,
// then every leading and trailing single quote stripped; nothing is trimmed
// after the quote steps.
std::string_view strip_font_name_quotes(std::string_view name);

// strip_font_name_quotes, then ASCII lower case.
std::string font_family_key(std::string_view name);

// font_family_key with everything but ASCII letters and digits removed.
std::string compact_family_key(std::string_view name);

}  // namespace miraloten::font
