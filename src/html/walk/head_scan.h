// The style sheets an HTML document carries: every style element that
// counts, in document order, after the preferred style set (chosen by a
// default-style meta, a titled persistent stylesheet link or the first
// titled style element) has ruled out the alternative titled ones. Linked
// sheets are never read here; links only take part in choosing the set.
#pragma once

#include <string>
#include <vector>

#include "markup/dom.h"

namespace miraloten::html {

struct HeadStyleSheet {
  std::string css;    // the text of all the element's descendant text nodes
  std::string media;  // the "media" attribute as written; empty when absent
  bool operator==(const HeadStyleSheet&) const = default;
};

std::vector<HeadStyleSheet> scan_document_head(const markup::DomNodeRef& document);

}  // namespace miraloten::html
