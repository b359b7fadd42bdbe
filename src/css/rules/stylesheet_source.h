// The stylesheets of one document as the render reads them: each source's
// text with its optional media attribute, parsed one after the other. A text
// over the input limit and one that does not parse are passed over, and the
// others go on.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "css/syntax/syntax.h"

namespace miraloten::css {

struct StylesheetSource {
  std::string text;
  std::optional<std::string> media;  // the sheet's own media query list
};

struct ParsedStylesheet {
  const StylesheetSource* source = nullptr;
  std::vector<CssRule> rules;
};

// A position in a list of sources.
struct StylesheetCursor {
  std::span<const StylesheetSource> sources;
  size_t next = 0;
};

// The next source that parses, with its rules; nothing at the end.
std::optional<ParsedStylesheet> next_parsed_stylesheet(StylesheetCursor& cursor);

}  // namespace miraloten::css
