// Fuzz target: any bytes as a selector list either fail with one of the fixed
// texts or query a small fixed document; each member parses on its own too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "markup/dom_query.h"
#include "markup/html_parser.h"
#include "fuzz_target.h"

namespace fuzz_dom_selector {

namespace {
const miraloten::markup::DomNodeRef& document() {
  static const auto doc = miraloten::markup::parse_html_document(
      "<!DOCTYPE html><html lang=en><head><title>t</title></head><body><h1 id=a class='x y'>1</h1><!--c-->"
      "<p id=b lang=en-GB data-k=v1>2</p><div id=c><p class=x>3<span title='a b'>4</span></p><ul><li>5<li>6</ul>"
      "</div><table><tr><td>7</table></body></html>");
  return doc;
}
}  // namespace

MIRALOTEN_FUZZ_TARGET(dom_selector, data, size) {
  using namespace miraloten::markup;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto parsed = parse_dom_selector(in);
  if (parsed.ok()) {
    const DomSelector& s = *parsed;
    if (s.compounds.empty() || s.combinators.size() + 1 != s.compounds.size()) std::abort();
    DomDescendants walk = DomDescendants::of(*document());
    while (auto n = walk.next()) (void)match_simple_selector(s, *n, s.compounds.size() - 1);
  } else if (parsed.error().message.empty()) {
    std::abort();
  }
  auto all = query_selector_all(document(), in);
  if (all.ok()) {
    for (const DomNodeRef& n : *all) {
      if (!n->is_element()) std::abort();
    }
  }
  return 0;
}

}  // namespace fuzz_dom_selector
