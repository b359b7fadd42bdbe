// Corrections of a freshly computed style that need the document around the
// element: dir="auto" from the element's text, url(#id) masks, clip paths
// and filters from the referenced elements, subgrid tracks from the parent
// grid; then the per-element layout facts the element compile reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "css/properties/grid_values.h"
#include "css/syntax/element_info.h"
#include "markup/dom.h"
#include "style/computed/computed_style.h"

namespace miraloten::html {

// Direction, masks, clip path, filters and subgrid, in this order.
void apply_style_corrections(const markup::DomNode& element, const css::ElementInfo& info,
                             const style::ComputedStyle& parent, style::ComputedStyle& style);

struct ElementLayoutFacts {
  bool grid_or_spacing = false;  // a grid item, or word spacing differs from the parent's
  bool flex_child = false;       // a flex or grid item
  std::optional<css::LengthValue> child_basis;
};
// The facts above; the class "keep-together" also makes breaks inside avoided.
ElementLayoutFacts derive_element_layout_facts(const css::ElementInfo& info, const style::ComputedStyle& parent,
                                               style::ComputedStyle& style);

// The mask document of a mask element: an svg root of its x, y, width and
// height (XML-escaped) around its serialised children, as a base64 data URI.
std::string mask_element_data_uri(const markup::DomNode& mask);

// The per-line names of a subgrid spanning `span` tracks of its parent from
// track `start`: the parent's names of those lines, then the subgrid's own
// names (beyond its last line on the last), each name once per line.
css::LineNames realign_grid_line_names(const css::LineNames& parent, const css::LineNames& own, uint64_t start,
                                       uint64_t span);

// The topmost ancestor of a node, or none when the node has no parent.
markup::DomNodeRef dom_root_of(const markup::DomNode& node);

}  // namespace miraloten::html
