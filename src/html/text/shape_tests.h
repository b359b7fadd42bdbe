// Content shape tests: cheap questions about an element's subtree that let
// the text builders take a simpler compile. Each visited element has its
// style computed with the full cascade; the walks keep their own stack, so
// deep trees need no deep call stack.
#pragma once

#include <string>
#include <vector>

#include "css/syntax/element_info.h"
#include "html/walk/story.h"
#include "markup/dom.h"
#include "style/computed/computed_style.h"
#include "style/computed/style_context.h"

namespace miraloten::html {

// Whether the descendants of `node` read as plain text in its own text
// style: only transparent inline wrappers (without ::before or ::after),
// br and hidden elements below it. `parent_style` is the computed style of
// `node`; `ancestors` runs down to and including `node` and is as it was on
// return. With a compile context the element records come from its tree.
// With `text`, a true result also leaves there the subtree's rendered text
// (hidden subtrees left out, br as U+2028), so that no level is styled
// twice.
bool is_plain_text_subtree(const markup::DomNode& node, const style::StyleContext& styles,
                           const style::ComputedStyle& parent_style, std::vector<css::ElementInfo>& ancestors,
                           const CompileContext* ctx = nullptr, std::string* text = nullptr);

// Whether `node` holds inline-level content only, and some of it.
bool has_only_inline_content(const markup::DomNode& node, const style::StyleContext& styles,
                             const style::ComputedStyle& parent_style, std::vector<css::ElementInfo>& ancestors,
                             const CompileContext* ctx = nullptr);

// Whether a child's style changes nothing text layout sees and draws no
// box of its own.
bool is_transparent_inline_style(const style::ComputedStyle& child, const style::ComputedStyle& parent);

}  // namespace miraloten::html
