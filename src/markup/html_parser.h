// HTML text to DOM. A direct-scan tokenizer feeds a reduced tree builder
// (three insertion modes, no adoption agency, table rules, foreign SVG and
// MathML content). It never fails: every input gives a document holding an
// html element with head and body.
#pragma once

#include <string>
#include <string_view>

#include "markup/dom.h"

namespace miraloten::markup {

// Parses a whole document. Elements nest as deep as the input says; nothing
// here recurses, so depth only costs heap memory.
DomNodeRef parse_html_document(std::string_view html);

// Lookup tables of the foreign-content rules, exposed for their own tests.
// `svg_element_case`: the mixed-case SVG element name for a lower-cased table
// entry, else the name unchanged.
std::string svg_element_case(std::string_view name);
// `adjust_svg_attributes`: the map re-keyed with the mixed-case SVG attribute names.
DomAttributeMap adjust_svg_attributes(const DomAttributeMap& attributes);

}  // namespace miraloten::markup
