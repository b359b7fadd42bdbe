// Footnotes: an element floated to the footnote area leaves a call (the
// reference mark, a raised number by default) in the flow, and the call
// carries the element's content as the footnote body.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "css/syntax/element_info.h"
#include "html/walk/story.h"
#include "layout/core/simple_flowables.h"

namespace miraloten::font {
class FontRegistry;
}
namespace miraloten::style {
struct ComputedStyle;
struct StyleContext;
}  // namespace miraloten::style

namespace miraloten::html {

struct FootnoteCallInput {
  const markup::DomNode& element;
  const css::ElementInfo& info;
  const style::ComputedStyle& style;
  const style::StyleContext& styles;
  // The element's ancestors, without the element.
  std::span<const css::ElementInfo> ancestors;
  std::shared_ptr<const font::FontRegistry> fonts;
  const StoryOptions* options = nullptr;
  // The footnote area of the page rules, carried by every call.
  layout::FootnoteArea area;
  // Compiles the element's children against the live context (used when
  // the footnote holds more than text or has a ::footnote-marker style).
  std::function<std::vector<LayoutItem>()> compile_children;
};

// The element's text for cells and footnotes, white space collapsed and
// trimmed.
std::string collapsed_element_text(const markup::DomNode& element, uint8_t white_space);

// Whether any node is not text (an element or a comment).
bool has_non_text_child(const markup::DomNode& element);

// Counts the footnote (unless the element increments "footnote" itself)
// and returns the one inline call item.
std::vector<LayoutItem> compile_footnote_call(const FootnoteCallInput& in, CompileContext& ctx);

}  // namespace miraloten::html
