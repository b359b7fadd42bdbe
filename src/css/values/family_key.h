// The key under which font family names are compared: the @font-face
// compile stores aliases under it and the font registry indexes families by
// it, so both sides always agree.
#pragma once

#include <string>
#include <string_view>

namespace miraloten::css {

// Unicode white space trimmed, then every leading and trailing double quote,
// then every leading and trailing single quote stripped; nothing is trimmed
// after the quote steps.
std::string_view strip_font_name_quotes(std::string_view name);

// strip_font_name_quotes, then ASCII lower case; may be empty.
std::string font_family_key(std::string_view name);

}  // namespace miraloten::css
