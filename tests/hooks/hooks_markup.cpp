// Test hooks of the markup area: character reference decoding, the DOM dump,
// the XML parser and the DOM queries (JSON results).
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "hook_json.h"
#include "markup/char_refs.h"
#include "markup/dom_query.h"
#include "markup/html_parser.h"
#include "markup/xml.h"

namespace {
// Copies the string into a malloc'd block that the caller owns. The length travels separately in
// out_len because no terminator is added and the text may hold NUL bytes. An empty string still
// allocates one byte, so the result does not depend on what malloc(0) returns.
char* to_buffer(const std::string& s, size_t* out_len) {
  char* p = static_cast<char*>(std::malloc(s.size() ? s.size() : 1));
  if (!s.empty()) std::memcpy(p, s.data(), s.size());
  *out_len = s.size();
  return p;
}
}  // namespace

extern "C" {

// decode_html_char_ref over the bytes; result malloc'd (free with mqh_free).
char* mqh_html_decode_char_refs(const char* data, size_t len, int in_attribute, size_t* out_len) {
  return to_buffer(miraloten::markup::decode_html_char_ref(std::string_view(data, len), in_attribute != 0), out_len);
}

size_t mqh_html_named_char_ref_count() { return miraloten::markup::html_named_char_refs().size(); }

// Name of entry i of the named reference table (static storage).
const char* mqh_html_named_char_ref_name(size_t i) { return miraloten::markup::html_named_char_refs()[i].name; }

// parse_html_document then dump_dom; result malloc'd.
char* mqh_html_parse_dump(const char* data, size_t len, size_t* out_len) {
  auto doc = miraloten::markup::parse_html_document(std::string_view(data, len));
  return to_buffer(miraloten::markup::dump_dom(*doc), out_len);
}

// parse_xml: {"ok":true,"nodes":[{"name","parent","attributes":[[n,v]],"content":[{"text"}|{"child"}],
// "text"}]} or {"ok":false,"message","position"}. Result malloc'd.
char* mqh_xml_parse_json(const char* data, size_t len, size_t* out_len) {
  using namespace miraloten::markup;
  auto r = parse_xml(std::string_view(data, len));
  std::string out;
  if (!r.ok()) {
    out = "{\"ok\":false,\"message\":";
    append_json_string(out, r.error().message);
    out += ",\"position\":" + std::to_string(r.error().position) + "}";
    return to_buffer(out, out_len);
  }
  out = "{\"ok\":true,\"nodes\":[";
  // Nodes go out in the vector's own order and the parent and child numbers are copied unchanged,
  // so nothing may be filtered or reordered here.
  for (std::size_t i = 0; i < r->nodes.size(); ++i) {
    const XmlNode& n = r->nodes[i];
    out += i ? ",{\"name\":" : "{\"name\":";
    append_json_string(out, n.name);
    // A node without a parent gets a bare null. The explicit std::string gives both arms of the
    // conditional the same type.
    out += ",\"parent\":" + (n.parent ? std::to_string(*n.parent) : std::string("null")) + ",\"attributes\":[";
    // Name and value pairs in an array keep the attribute order, which a JSON object need not.
    for (std::size_t a = 0; a < n.attributes.size(); ++a) {
      out += a ? ",[" : "[";
      append_json_string(out, n.attributes[a].name);
      out += ",";
      append_json_string(out, n.attributes[a].value);
      out += "]";
    }
    out += "],\"content\":[";
    for (std::size_t c = 0; c < n.content.size(); ++c) {
      if (c) out += ",";
      if (auto* t = std::get_if<XmlText>(&n.content[c])) {
        out += "{\"text\":";
        append_json_string(out, t->text);
        out += "}";
      } else {
        // std::get throws if the item is neither text nor a child, so a new kind of content needs
        // its own branch.
        out += "{\"child\":" + std::to_string(std::get<XmlChild>(n.content[c]).index) + "}";
      }
    }
    out += "],\"text\":";
    // Absent text is written as null, which keeps it distinct from empty text, written as "".
    if (n.text) {
      append_json_string(out, *n.text);
    } else {
      out += "null";
    }
    out += "}";
  }
  out += "]}";
  return to_buffer(out, out_len);
}

// Parses the HTML and runs query_selector_all on the document:
// {"ok":true,"tags":[every element's local name in document order],"matches":[their indices]}
// or {"ok":false,"error":text}. Result malloc'd.
char* mqh_dom_query_json(const char* html, size_t html_len, const char* selector, size_t selector_len,
                         size_t* out_len) {
  using namespace miraloten::markup;
  DomNodeRef doc = parse_html_document(std::string_view(html, html_len));
  auto r = query_selector_all(doc, std::string_view(selector, selector_len));
  std::string out;
  if (!r.ok()) {
    out = "{\"ok\":false,\"error\":";
    append_json_string(out, r.error().message);
    out += "}";
    return to_buffer(out, out_len);
  }
  // Maps an element's address to its position in "tags". The keys are raw pointers, so doc has to
  // stay alive until the matches are written.
  std::unordered_map<const DomNode*, std::size_t> index;
  out = "{\"ok\":true,\"tags\":[";
  DomDescendants walk = DomDescendants::of(*doc);
  while (auto n = walk.next()) {
    if (!(*n)->is_element()) continue;
    // The map's size doubles as the running number: the first element finds it empty, writes no
    // comma and gets 0; the second writes a comma and gets 1. Skipped non-element nodes use up no
    // number.
    if (!index.empty()) out += ",";
    index.emplace(n->get(), index.size());
    append_json_string(out, (*n)->local_name());
  }
  out += "],\"matches\":[";
  for (std::size_t i = 0; i < r->size(); ++i) {
    if (i) out += ",";
    // Matches are looked up by node identity; at() throws for a node that the walk above did not
    // number.
    out += std::to_string(index.at((*r)[i].get()));
  }
  out += "]}";
  return to_buffer(out, out_len);
}
}
