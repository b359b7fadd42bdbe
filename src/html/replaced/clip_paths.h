// clip-path: url(#id) pointing at a clipPath element of an inline SVG: the
// fill rule of the clipPath and, when the SVG bridge finds no shape, the
// clipPath's path children as one path shape.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "css/properties/shape_values.h"
#include "markup/dom.h"

namespace miraloten::html {

// "objectBoundingBox", ASCII case-insensitively.
bool is_object_bounding_box(std::string_view text);

// The element's clip-rule attribute is "evenodd", or its style attribute
// declares clip-rule: evenodd.
bool clip_rule_is_evenodd(const markup::DomNode& element);

// The clipPath itself or one of its direct children is even-odd.
bool clip_path_is_evenodd(const markup::DomNode& clip_path);

// The bridge's shape when it found one; else, in user-space units, the
// segments of every "path" child with a "d" attribute, in points.
std::optional<css::BasicShape> clip_path_from_path_children(std::optional<css::BasicShape> bridge_shape,
                                                            const std::vector<markup::DomNodeRef>& children,
                                                            bool bounding_box_units, bool evenodd);

}  // namespace miraloten::html
