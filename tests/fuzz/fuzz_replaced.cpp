// Fuzz target: replaced elements and the style corrections. The input is
// read as an inline style attribute for SVG sizes, then placed in a document
// after an element whose style names url(#m), url(#c) and url(#f) and that
// has dir=auto; that element's style is corrected and every img and svg of
// the document is built. Sizes must come out at least 1 pt.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "css/rules/stylesheet_walk.h"
#include "css/syntax/element_info.h"
#include "html/replaced/image_builder.h"
#include "html/replaced/style_corrections.h"
#include "html/replaced/svg_builder.h"
#include "layout/containers/container.h"
#include "layout/containers/image_flowables.h"
#include "markup/html_parser.h"
#include "style/cascade/compute.h"
#include "style/cascade/rendered_text.h"
#include "style/computed/style_context.h"
#include "fuzz_target.h"

namespace fuzz_replaced {

using namespace miraloten;

namespace {

// The user-agent sheet is walked once per process, on the first call, and the context is then
// shared read-only by every later input.
const style::StyleContext& styles() {
  static const style::StyleContext context = [] {
    css::StyleCollection c;
    css::walk_user_agent_stylesheet(c, nullptr, Pt::from_points(612), Pt::from_points(792), true);
    return style::make_style_context(std::move(c), Pt::from_points(612), Pt::from_points(792));
  }();
  return context;
}

// A null pointer passes unchecked like any other kind of flowable, because dynamic_cast of null
// gives null and control falls to the plain return.
void check_size(const layout::Flowable* f) {
  Pt w, h;
  if (const auto* i = dynamic_cast<const layout::ImageFlowable*>(f)) w = i->width, h = i->height;
  else if (const auto* s = dynamic_cast<const layout::SvgFlowable*>(f)) w = s->width, h = s->height;
  else return;
  if (w < Pt::from_points(1) || h < Pt::from_points(1)) std::abort();
}

// Looks through one container level, and only at its first child; an empty container becomes null,
// so children[0] is never read out of range.
void check_items(const std::vector<html::LayoutItem>& items) {
  for (const auto& item : items) {
    const layout::Flowable* f = item.flowable.get();
    if (const auto* box = dynamic_cast<const layout::ContainerFlowable*>(f))
      f = box->children.empty() ? nullptr : box->children[0].get();
    check_size(f);
  }
}

}  // namespace

MIRALOTEN_FUZZ_TARGET(replaced, data, size) {
  if (size > 65536) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)html::svg_style_attribute_sizes(text);

  const std::string document =
      "<div id=t dir=auto style='mask-image:url(#m);clip-path:url(#c);filter:url(#f)'>x</div>" + std::string(text);
  // Owns the tree. The raw node pointers on the stack below stay valid only while this reference
  // lives.
  const markup::DomNodeRef doc = markup::parse_html_document(document);
  const style::ComputedStyle initial = style::initial_computed_style(styles());
  // An explicit stack keeps deep nesting off the call stack. Children are popped last first, so of
  // 20 sibling img elements the last 16 are built.
  std::vector<const markup::DomNode*> stack{doc.get()};
  size_t built = 0;
  while (!stack.empty()) {
    const markup::DomNode* n = stack.back();
    stack.pop_back();
    for (const auto& k : n->child_nodes()) stack.push_back(k.get());
    // The children are already pushed, so skipping a node still visits its subtree; once 16 are
    // built, the loop only drains the stack.
    if (!n->is_element() || built >= 16) continue;
    const std::string_view name = n->local_name();
    if (name != "div" && name != "img" && name != "svg") continue;
    ++built;
    const css::ElementInfo info = css::build_element_info(*n, false);
    // Must outlive view, which points into this string. A missing attribute leaves view empty,
    // distinct from an attribute with empty text.
    const std::optional<std::string> attribute = style::style_attribute_text(*n);
    std::optional<std::string_view> view;
    if (attribute) view = *attribute;
    // Every element gets the same initial style here, so no ancestor's computed style reaches it.
    style::ComputedStyle style = style::compute_element_style(styles(), info, initial, view, {});
    // Both calls adjust style in place, so they come before the builders that take it.
    html::apply_style_corrections(*n, info, initial, style);
    html::derive_element_layout_facts(info, initial, style);
    std::vector<html::LayoutItem> items;
    // A div has no builder: its items stay empty and it exercises only the style steps above.
    if (name == "img") html::compile_img_element(items, {*n, style, true, false, nullptr});
    if (name == "svg") html::compile_inline_svg_element(items, {*n, style, nullptr, view, true, false, nullptr});
    check_items(items);
  }
  return 0;
}

}  // namespace fuzz_replaced
