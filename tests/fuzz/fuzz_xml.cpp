// Fuzz target: any bytes either parse to a consistent XmlDocument or fail
// with a position inside the input; the accessors work on every node.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "markup/xml.h"
#include "fuzz_target.h"

namespace fuzz_xml {

MIRALOTEN_FUZZ_TARGET(xml, data, size) {
  using namespace miraloten::markup;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto r = parse_xml(in);
  if (!r.ok()) {
    if (r.error().position > size || r.error().message.empty()) std::abort();
  } else {
    const XmlDocument& doc = *r;
    if (doc.nodes.empty() || doc.nodes[0].parent) std::abort();
    for (std::size_t i = 0; i < doc.nodes.size(); ++i) {
      const XmlNode& n = doc.nodes[i];
      if (i > 0 && (!n.parent || *n.parent >= i)) std::abort();
      for (std::size_t c : n.children) {
        if (c <= i || c >= doc.nodes.size() || doc.nodes[c].parent != i) std::abort();
      }
      (void)xml_local_name(doc, i);
      (void)xml_attribute(doc, i, "href");
      for (const XmlAttribute& a : n.attributes) {
        (void)xml_name_in_namespace(doc, i, a.name, "urn:x", "y");
      }
      (void)xml_name_in_namespace(doc, i, n.name, "http://www.w3.org/2000/svg", "svg");
    }
  }
  auto decoded = decode_xml_references(in, 0);
  if (!decoded.ok() && decoded.error().position >= size) std::abort();
  return 0;
}

}  // namespace fuzz_xml
