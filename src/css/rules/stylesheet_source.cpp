#include "css/rules/stylesheet_source.h"

namespace miraloten::css {

std::optional<ParsedStylesheet> next_parsed_stylesheet(StylesheetCursor& cursor) {
  while (cursor.next < cursor.sources.size()) {
    const StylesheetSource& source = cursor.sources[cursor.next++];
    // Too long or unparsable: the error is dropped and the next one is tried.
    if (source.text.size() > kMaxCssInputBytes) continue;
    auto rules = parse_stylesheet(source.text);
    if (!rules.ok()) continue;
    return ParsedStylesheet{&source, std::move(*rules)};
  }
  return std::nullopt;
}

}  // namespace miraloten::css
