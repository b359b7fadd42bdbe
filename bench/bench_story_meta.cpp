// Benchmark (not a test): the owner metadata and item wrapping of one
// element (build the metadata of a significant element, then wrap one
// paragraph item with it), in nanoseconds per element.
#include <cstdio>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "css/rules/stylesheet_walk.h"
#include "css/syntax/element_info.h"
#include "html/walk/item_wrapping.h"
#include "html/walk/owner_meta.h"
#include "layout/text/paragraph.h"
#include "markup/html_parser.h"
#include "style/cascade/compute.h"
#include "style/computed/style_context.h"

using namespace miraloten;

// Times build_owner_meta alone, then the same call followed by wrap_element_items. The element,
// its style, its ancestor lists and a template paragraph are prepared once beforehand, so the
// timed calls only read them.
int main() {
  css::StyleCollection collection;
  css::walk_user_agent_stylesheet(collection, nullptr, Pt::from_points(612), Pt::from_points(792), true);
  const style::StyleContext styles =
      style::make_style_context(std::move(collection), Pt::from_points(612), Pt::from_points(792));
  const markup::DomNodeRef doc = markup::parse_html_document(
      "<section id=s class='card wide' data-mq='k=v; mq.owner.component=card' data-mq-role=r>x</section>");
  const markup::DomNode* el = nullptr;
  std::vector<const markup::DomNode*> stack{doc.get()};
  while (!stack.empty() && !el) {
    const markup::DomNode* n = stack.back();
    stack.pop_back();
    if (n->is_element() && n->local_name() == "section") el = n;
    for (const auto& c : n->child_nodes()) stack.push_back(c.get());
  }
  const css::ElementInfo info = css::build_element_info(*el, false);
  const style::ComputedStyle initial = style::initial_computed_style(styles);
  const style::ComputedStyle s = style::compute_element_style(styles, info, initial, std::nullopt, {});
  // Holds the direct parent alone, not the whole chain up to the root.
  const std::vector<css::ElementInfo> ancestors{css::build_element_info(*el->parent(), false)};
  // Wrapping takes the list with the element itself as its last entry, while the metadata takes
  // the ancestors without it.
  std::vector<css::ElementInfo> with_self = ancestors;
  with_self.push_back(info);
  const layout::Paragraph para = layout::Paragraph::new_plain("text");

  // Adding up result sizes keeps the measured work in use. The exit status also depends on it: 1
  // if every call returned something empty, otherwise 0.
  size_t sink = 0;
  const double meta_ns = ns_per_call(
      [&](size_t) { sink += html::build_owner_meta(*el, info, s, ancestors).size(); }, 20000);
  // The metadata is built again in each call, so this time includes the first one: with 900 ns and
  // 2500 ns, wrapping and the paragraph copy take about 1600 ns.
  const double wrap_ns = ns_per_call(
      [&](size_t) {
        const html::SharedOwnerMeta meta = html::share_owner_meta(html::build_owner_meta(*el, info, s, ancestors));
        std::vector<html::LayoutItem> items;
        // The items are moved into the wrapper, so each call needs a new list and its own copy of
        // the paragraph.
        items.push_back(html::LayoutItem::block(std::make_unique<layout::Paragraph>(para)));
        const html::ItemWrapInput in{*el, s, styles, with_self, meta, false, {}};
        sink += html::wrap_element_items(std::move(items), in).size();
      },
      20000);
  std::printf("owner metadata: %.0f ns per element\n", meta_ns);
  std::printf("metadata + wrapping (one item, paragraph copy included): %.0f ns per element\n", wrap_ns);
  return sink == 0;
}
