// Fuzz target: HTML and CSS into the story compile. The input splits at the
// first NUL byte into a stylesheet and a document; every input gives a
// story, never a crash, and the story's texts can be read; the head scan
// reads the same document.
#include <cstdint>
#include <string_view>

#include "css/rules/stylesheet_walk.h"
#include "css/syntax/syntax.h"
#include "html/walk/head_scan.h"
#include "html/walk/story.h"
#include "markup/html_parser.h"
#include "style/computed/style_context.h"
#include "fuzz_target.h"

namespace fuzz_story {

using namespace miraloten;

MIRALOTEN_FUZZ_TARGET(story, data, size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string_view css_text = nul == std::string_view::npos ? std::string_view{} : input.substr(0, nul);
  const std::string_view html = nul == std::string_view::npos ? input : input.substr(nul + 1);
  css::StyleCollection collection;
  css::walk_user_agent_stylesheet(collection, nullptr, Pt::from_points(612), Pt::from_points(792), true);
  if (auto rules = css::parse_stylesheet(css_text); rules.ok())
    css::walk_stylesheet(*rules, collection, css::WalkContext{}, nullptr, Pt::from_points(612),
                         Pt::from_points(792), true);
  const style::StyleContext styles =
      style::make_style_context(std::move(collection), Pt::from_points(612), Pt::from_points(792));
  const auto story = html::compile_story(html, styles, nullptr, nullptr, {});
  for (const auto& f : story) (void)f->text_content();
  (void)html::scan_document_head(markup::parse_html_document(html));
  return 0;
}

}  // namespace fuzz_story
