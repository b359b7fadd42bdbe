/*
 * Walks the subtree of one element depth first with an explicit stack of frames, gathering text
 * and computing a style for each element it reaches. A frame holds a position in a child list and
 * the style its children inherit. The ancestor list moves in step with the stack: a record is
 * pushed with each new frame and popped when that frame runs out of children, so each style is
 * computed against the right chain.
 */
#include "style/cascade/rendered_text.h"

#include <memory>

#include "style/cascade/compute.h"
#include "style/computed/text_style.h"

namespace miraloten::style {

std::optional<std::string> style_attribute_text(const markup::DomNode& node) {
  if (!node.is_element()) return std::nullopt;
  std::optional<std::string_view> v = markup::get_attribute(node.attributes(), "style");
  if (!v) return std::nullopt;
  return std::string(*v);
}

namespace {

// One element whose children are being visited.
struct Frame {
  const std::vector<markup::DomNodeRef>* children;  // read in place: the walk changes no tree
  size_t next = 0;
  std::shared_ptr<const ComputedStyle> own_style;  // absent for the starting element
  const ComputedStyle* style = nullptr;
  bool pushed_record = false;
};

}  // namespace

void collect_rendered_text(const markup::DomNode& element, const StyleContext& context,
                           const ComputedStyle& parent_style, std::vector<css::ElementInfo>& ancestors,
                           std::string& out, css::ElementInfoTree* infos, const ChildStyle& child_style) {
  const css::StyleCollection& c = context.collection;
  std::optional<css::ElementInfoTree> built;
  if (!infos) built = css::build_element_info_tree(element, c.has_positional_selectors || c.has_sibling_selectors);
  css::ElementInfoTree& tree = infos ? *infos : *built;
  std::vector<Frame> stack;
  stack.push_back(Frame{&element.child_nodes(), 0, nullptr, &parent_style, false});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.children->size()) {
      // The starting element's record was put there by the caller, so its frame has pushed_record
      // false and the list ends as it began.
      if (top.pushed_record) ancestors.pop_back();
      stack.pop_back();
      continue;
    }
    const markup::DomNode& child = *(*top.children)[top.next++];
    if (child.is_text()) {
      out += child.text();
      continue;
    }
    if (!child.is_element()) continue;
    const std::optional<size_t> at = tree.lazy ? css::lazy_element_record(tree, child) : tree.find(&child);
    // A record the walk has let go of is built again (the tree then has no
    // relational facts).
    css::ElementInfo record =
        at && tree.nodes.live(*at) ? tree.nodes[*at].element : css::build_element_info(child, false);
    std::shared_ptr<const ComputedStyle> style;
    if (child_style) {
      style = child_style(child, record, *top.style, ancestors);
    } else {
      const std::optional<std::string> attribute = style_attribute_text(child);
      std::optional<std::string_view> attribute_view;
      if (attribute) attribute_view = *attribute;
      style = std::make_shared<const ComputedStyle>(
          compute_element_style(context, record, *top.style, attribute_view, ancestors));
    }
    // No frame is pushed, so the whole subtree is skipped without styling it.
    if (style->display == css::DisplayValue::None) continue;
    if (child.local_name() == "br") {
      out += "\u2028";
      continue;
    }
    // Must come before the push, since descendants are styled against the stored copy.
    fill_query_container_fields(record, *style);
    ancestors.push_back(std::move(record));
    Frame frame{&child.child_nodes(), 0, std::move(style), nullptr, true};
    // The pointer targets the shared object, not the frame, so it survives the moves when the
    // stack grows.
    frame.style = frame.own_style.get();
    stack.push_back(std::move(frame));
  }
}

}  // namespace miraloten::style
