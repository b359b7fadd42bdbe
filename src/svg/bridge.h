// The bridge from SVG written inside HTML: a DOM subtree written back out as
// SVG markup, a clip path element of one simple shape as a CSS basic shape,
// and "filter" elements referenced by CSS filters as filter programs.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "canvas/command.h"
#include "css/properties/shape_values.h"
#include "markup/dom.h"

namespace miraloten::svg {

// Appends the markup of the node and its descendants (elements and text;
// comments and other kinds write nothing).
void serialize_svg_subtree(const markup::DomNode& node, std::string& out);

// One "rect", "ellipse" or "circle" element as a basic shape: points in user
// space, fractions of the reference box in object-bounding-box units.
std::optional<css::BasicShape> compile_html_clip_path(std::span<const markup::DomNodeRef> shape_nodes,
                                                      bool object_bounding_box);

// Every Url operation of the filter replaced by the program of the filter
// element it names; none as soon as one reference fails.
std::optional<canvas::PaintFilterSpec> compile_html_filter_element(const markup::DomNodeRef& document,
                                                                  const canvas::PaintFilterSpec& spec);
// The element is the first whose id equals the text after "#", whatever
// characters the id holds.
std::optional<canvas::SvgFilterProgram> compile_filter_effect(const markup::DomNodeRef& document,
                                                              std::string_view reference);

}  // namespace miraloten::svg
