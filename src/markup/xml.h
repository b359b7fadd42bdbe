// A small, strict, non-validating XML parser for SVG images and XMP packets.
//
// One UTF-8 text becomes an `XmlDocument`: a flat vector of element nodes in
// the order of their start tags, the root first. Namespaces are not
// processed: names are kept as written, prefixes included, and the accessors
// below resolve them on demand. Comments, processing instructions (the XML
// declaration included) and the DOCTYPE are skipped; only the five predefined
// entities and numeric character references are known. Parsing stops at the
// first error, reported as a fixed message and a byte position.
//
// Nothing recurses: nesting depth costs only heap memory. The document is
// immutable once parsed and may be read from several threads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"

namespace miraloten::markup {

// A text segment: the decoded text between two pieces of markup, or the raw
// content of one CDATA section.
struct XmlText {
  std::string text;
};

// A child element, by node index.
struct XmlChild {
  std::size_t index = 0;
};

using XmlContent = std::variant<XmlText, XmlChild>;

struct XmlAttribute {
  std::string name;   // as written
  std::string value;  // references decoded, nothing else changed
};

struct XmlNode {
  std::optional<std::size_t> parent;  // absent for the root
  std::string name;                   // qualified name as written, e.g. "rdf:li"
  std::vector<XmlAttribute> attributes;
  std::vector<std::size_t> children;  // indices of the child elements
  std::vector<XmlContent> content;    // text segments and children, interleaved
  std::optional<std::string> text;    // the first text segment, if any
};

struct XmlDocument {
  std::vector<XmlNode> nodes;
  std::size_t root = 0;  // always 0
};

struct XmlError {
  std::string message;    // one of the fixed texts
  std::size_t position = 0;  // byte offset in the input, a byte-order mark included
  // "<message> at byte <position>"
  std::string to_string() const;
};

XmlError make_xml_error(std::string_view message, std::size_t position);

Result<XmlDocument, XmlError> parse_xml(std::string_view text);

// Decodes the five predefined entities and numeric character references of
// `raw`, whose first byte is at `base` in the input; errors name the "&".
Result<std::string, XmlError> decode_xml_references(std::string_view raw, std::size_t base);

// The reading position of the parser.
struct XmlCursor {
  std::string_view input;
  std::size_t pos = 0;
};

// The XML name at the cursor; the cursor moves past it.
Result<std::string_view, XmlError> scan_xml_name(XmlCursor& cursor);

// The node's name after its last ":" (the whole name without one).
std::string_view xml_local_name(const XmlDocument& doc, std::size_t node);

// The value of the attribute named exactly `name`; failing that, when `name`
// has no ":", of the first attribute whose local name is `name`.
std::optional<std::string_view> xml_attribute(const XmlDocument& doc, std::size_t node, std::string_view name);

// Whether `qualified_name` (of this node or one of its attributes) has the
// local name `local_name` and a prefix that the nearest "xmlns:<prefix>"
// declaration, on the node or its ancestors, binds to `namespace_uri`.
bool xml_name_in_namespace(const XmlDocument& doc, std::size_t node, std::string_view qualified_name,
                           std::string_view namespace_uri, std::string_view local_name);

}  // namespace miraloten::markup
