// Glyph names of simple-font encodings (Differences) to Unicode text: the
// uniXXXX and uXXXX[XX] forms, suffixes after a point, one-character names
// and a short list of common names. Not a full glyph list.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace miraloten::pdfraster {

std::optional<std::string> glyph_name_to_unicode(std::string_view name);

}  // namespace miraloten::pdfraster
