// Helpers shared by the markup tests.
#pragma once

#include <string>
#include <string_view>

#include "markup/html_parser.h"

namespace markup_test {

// The document's full dump.
inline std::string doc_dump(std::string_view html) {
  return miraloten::markup::dump_dom(*miraloten::markup::parse_html_document(html));
}

// The dump of the body's children, each at depth 0.
inline std::string body_dump(std::string_view html) {
  using namespace miraloten::markup;
  DomNodeRef doc = parse_html_document(html);
  DomNodeRef html_el = doc->child_nodes().back();
  for (const DomNodeRef& c : html_el->child_nodes()) {
    if (c->is_html_element_named("body")) {
      std::string out;
      for (const DomNodeRef& k : c->child_nodes()) out += dump_dom(*k);
      return out;
    }
  }
  return "(no body)";
}

}  // namespace markup_test
