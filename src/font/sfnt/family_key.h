// Keys under which font names are compared: every family or face name goes
// through font_family_key, never its raw text. The key itself is the CSS
// layer's (css/values/family_key.h), shared with the @font-face compile.
#pragma once

#include <string>
#include <string_view>

#include "css/values/family_key.h"

namespace miraloten::font {

using css::font_family_key;
using css::strip_font_name_quotes;

// font_family_key with everything but ASCII letters and digits removed.
std::string compact_family_key(std::string_view name);

}  // namespace miraloten::font
