// Font-family lists: the generic families expanded into concrete names, and
// a base-14 family always present at the end.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace miraloten::css {

// Names are shared immutable texts, so that styles copy lists cheaply.
using FontFamilyList = std::vector<std::shared_ptr<const std::string>>;

// At least two bytes after trimming, opened and closed by the same quote.
bool is_quoted_string(std::string_view text);

// Items between top-level commas (quotes kept) lose their outer double, then
// single, quotes; unquoted generic keywords expand to four names; empty names
// are skipped; "Helvetica" is appended when no base-14 family is present.
// Nothing when no name remains.
std::optional<FontFamilyList> parse_font_family_list(std::string_view text);

}  // namespace miraloten::css
