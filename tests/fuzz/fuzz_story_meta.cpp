// Fuzz target: owner metadata, wrappers and generated content. The input
// splits at NUL bytes into a "data-mq" text, a style attribute and a
// content value; they are put on nested elements whose story is compiled.
// Every input gives a story, never a crash, and its texts can be read.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text_tools.h"
#include "css/rules/stylesheet_walk.h"
#include "css/syntax/syntax.h"
#include "html/walk/owner_meta.h"
#include "html/walk/story.h"
#include "markup/html_parser.h"
#include "style/computed/style_context.h"
#include "fuzz_target.h"

namespace fuzz_story_meta {

using namespace miraloten;

namespace {

std::string_view next_part(std::string_view& rest) {
  const size_t nul = rest.find('\0');
  const std::string_view part = rest.substr(0, nul);
  rest = nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);
  return part;
}

}  // namespace

MIRALOTEN_FUZZ_TARGET(story_meta, data, size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view mq = next_part(rest);
  const std::string_view style_attr = next_part(rest);
  const std::string_view content = next_part(rest);

  const std::string css = "div::before, span::after, .fn::footnote-call { content: " + std::string(content) +
                          "; } .fn { float: footnote } ol { counter-reset: reversed(c) } li { counter-increment: c -1 }";
  const std::string html = "<section data-mq=\"" + core::escape_html_attr(mq) + "\" style=\"" +
                           core::escape_html_attr(style_attr) + "\" data-mq-a11y-only=\"" +
                           core::escape_html_attr(mq.substr(0, 4)) + "\"><div style=\"" +
                           core::escape_html_attr(style_attr) + "\">a <span>b</span> <i class=fn>n</i></div>" +
                           "<ol><li>x</li><li style=\"" + core::escape_html_attr(style_attr) + "\">y</li></ol>" +
                           "<div data-mq=\"" + core::escape_html_attr(mq) + "\"></div></section>";

  css::StyleCollection collection;
  css::walk_user_agent_stylesheet(collection, nullptr, Pt::from_points(612), Pt::from_points(792), true);
  if (auto rules = css::parse_stylesheet(css); rules.ok())
    css::walk_stylesheet(*rules, collection, css::WalkContext{}, nullptr, Pt::from_points(612),
                         Pt::from_points(792), true);
  const style::StyleContext styles =
      style::make_style_context(std::move(collection), Pt::from_points(612), Pt::from_points(792));
  const auto story = html::compile_story(html, styles, nullptr, nullptr, {});
  for (const auto& f : story) (void)f->text_content();

  // The pairs never carry the engine's own marker keys.
  const markup::DomNodeRef doc = markup::parse_html_document("<p data-mq=\"" + core::escape_html_attr(mq) + "\">");
  std::vector<const markup::DomNode*> stack{doc.get()};
  while (!stack.empty()) {
    const markup::DomNode* n = stack.back();
    stack.pop_back();
    if (n->is_element() && n->local_name() == "p")
      for (const css::AttributePair& pair : html::owner_attribute_pairs(*n))
        if (pair.key.starts_with("__mq_")) __builtin_trap();
    for (const auto& c : n->child_nodes()) stack.push_back(c.get());
  }
  return 0;
}

}  // namespace fuzz_story_meta
