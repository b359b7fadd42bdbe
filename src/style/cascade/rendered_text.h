// The text an element shows as one string: its descendants' text in order,
// with every subtree whose computed display is none left out and a br
// element standing for U+2028 LINE SEPARATOR. Styles are computed on the
// way with the cascade; the walk keeps its own stack, so deep trees need no
// deep call stack.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "css/syntax/element_info.h"
#include "css/syntax/matcher.h"
#include "markup/dom.h"
#include "style/computed/computed_style.h"
#include "style/computed/style_context.h"

namespace miraloten::style {

// The element's "style" attribute value; nothing for a non-element or when
// the attribute is missing.
std::optional<std::string> style_attribute_text(const markup::DomNode& node);

// Appends the rendered text of the children of `element` to `out`.
// `parent_style` is the computed style of `element`; `ancestors` holds the
// records of the element's ancestors and of the element itself, root first.
// The list is extended during the walk and is as it was on return.
// `infos`, when given, holds the records of the element's subtree (the
// document's tree): nothing is built again; a lazily filled tree gets the
// records it lacks. `child_style`, when given,
// gives each element's style under its parent's (e.g. from styles a caller
// already holds); otherwise each is cascaded with its style attribute.
using ChildStyle = std::function<std::shared_ptr<const ComputedStyle>(
    const markup::DomNode& node, const css::ElementInfo& record, const ComputedStyle& parent,
    css::AncestorChain ancestors)>;
void collect_rendered_text(const markup::DomNode& element, const StyleContext& context,
                           const ComputedStyle& parent_style, std::vector<css::ElementInfo>& ancestors,
                           std::string& out, css::ElementInfoTree* infos = nullptr,
                           const ChildStyle& child_style = {});

}  // namespace miraloten::style
