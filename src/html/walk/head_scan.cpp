/*
 * Collects the text and media of a document's style elements in one pass over the matches of a
 * single selector query. The first match that can name a style set fixes `preferred`, and from
 * then on a titled style element is kept only when its title is equal. Because choosing and
 * filtering happen in the same loop, the result depends on the order of the matches.
 */
#include "html/walk/head_scan.h"

#include <optional>
#include <string_view>

#include "markup/dom_query.h"

namespace miraloten::html {

namespace {

bool ascii_ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool non_empty(const std::optional<std::string_view>& v) { return v && !v->empty(); }

// rel holds "stylesheet" and not "alternate" (pieces split at ASCII white
// space, compared ignoring ASCII case).
bool persistent_stylesheet_link(std::string_view rel) {
  bool sheet = false, alternate = false;
  size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  while (i < rel.size()) {
    while (i < rel.size() && space(rel[i])) ++i;
    const size_t start = i;
    while (i < rel.size() && !space(rel[i])) ++i;
    const std::string_view piece = rel.substr(start, i - start);
    // Trailing white space ends in an empty piece: for "stylesheet " the second round skips the
    // space, finds nothing and leaves the loop.
    if (piece.empty()) continue;
    sheet = sheet || ascii_ieq(piece, "stylesheet");
    alternate = alternate || ascii_ieq(piece, "alternate");
  }
  return sheet && !alternate;
}

}  // namespace

std::vector<HeadStyleSheet> scan_document_head(const markup::DomNodeRef& document) {
  std::vector<HeadStyleSheet> out;
  if (!document) return out;
  const auto candidates = markup::query_selector_all(document, "style, link, meta");
  // A failed query gives the same empty result as a document without style sheets.
  if (!candidates.ok()) return out;
  std::optional<std::string> preferred;
  for (const markup::DomNodeRef& el : *candidates) {
    const markup::DomNamespace ns = el->namespace_kind();
    // Style elements count in both namespaces, while meta and link are tested again below for
    // XHTML alone.
    if (ns != markup::DomNamespace::Xhtml && ns != markup::DomNamespace::Svg) continue;
    const std::string& name = el->local_name();
    const markup::DomAttributeMap& attrs = el->attributes();
    if (name == "meta") {
      if (ns != markup::DomNamespace::Xhtml || preferred) continue;
      const auto equiv = markup::get_attribute(attrs, "http-equiv");
      const auto content = markup::get_attribute(attrs, "content");
      if (equiv && ascii_ieq(*equiv, "default-style") && non_empty(content)) preferred = std::string(*content);
      continue;
    }
    if (name == "link") {
      const auto rel = markup::get_attribute(attrs, "rel");
      if (!rel || !persistent_stylesheet_link(*rel)) continue;
      if (ns != markup::DomNamespace::Xhtml || preferred) continue;
      const auto title = markup::get_attribute(attrs, "title");
      // The link's title is enough to rule out sheets here: after a link titled "A", a style
      // titled "B" is dropped, and so is "a", since titles compare by exact case.
      if (non_empty(markup::get_attribute(attrs, "href")) && non_empty(title)) preferred = std::string(*title);
      continue;
    }
    const auto type = markup::get_attribute(attrs, "type");
    // This test comes before the title is read, so a style element of another type can't name the
    // preferred set. An empty type counts as CSS; "text/css" with parameters after it does not.
    if (type && !type->empty() && !ascii_ieq(*type, "text/css")) continue;
    const auto title = markup::get_attribute(attrs, "title");
    // An untitled style element, or one with an empty title, belongs to no set and is kept
    // whatever `preferred` holds.
    if (non_empty(title)) {
      if (!preferred)
        preferred = std::string(*title);
      else if (*title != *preferred)
        continue;
    }
    HeadStyleSheet sheet;
    markup::DomNode::text_content(*el, sheet.css);
    if (const auto media = markup::get_attribute(attrs, "media")) sheet.media = std::string(*media);
    out.push_back(std::move(sheet));
  }
  return out;
}

}  // namespace miraloten::html
