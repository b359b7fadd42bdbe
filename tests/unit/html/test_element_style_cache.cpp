#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "css/syntax/element_info.h"
#include "html/walk/element_style.h"
#include "markup/html_parser.h"
#include "story_test_support.h"
#include "style/cascade/compute.h"
#include "style/computed/computed_style.h"

using namespace miraloten;
using namespace story_test;

namespace {

// The elements a compile styles: all but the never-rendered head and
// script subtrees.
size_t rendered_elements(const markup::DomNode& node) {
  size_t n = 0;
  for (const auto& c : node.child_nodes()) {
    if (!c->is_element()) continue;
    const std::string_view name = c->local_name();
    if (name == "head" || name == "script" || name == "style") continue;
    n += 1 + rendered_elements(*c);
  }
  return n;
}

const markup::DomNode* first_named(const markup::DomNode& root, std::string_view name) {
  for (const auto& c : root.child_nodes()) {
    if (c->is_element() && c->local_name() == name) return c.get();
    if (const markup::DomNode* found = first_named(*c, name)) return found;
  }
  return nullptr;
}

}  // namespace

// The compile walks that look ahead (shape tests, list and table scans,
// anonymous rows, visible text) share the walk's styles: every element is
// cascaded once. Table rows are the exception where their place among
// their section's rows differs from their place in their row group: the
// table styles them again with that place.
TEST(ElementStyleCache, EachElementIsCascadedOnce) {
  const std::pair<const char*, size_t> documents[] = {
      // Inline children read by both shape tests, then compiled.
      {"<p>a <span>b <em>c</em></span> <b>d</b> <span style='display:contents'><i>e</i></span></p>", 0},
      // List entries, a nested list, an inside marker over plain inline text.
      {"<ul><li>one <b>x</b></li><li><ol><li>n</li></ol></li></ul>"
       "<ol style='list-style-position:inside'><li>a <span>b</span></li></ol>",
       0},
      // A table: row groups, rows and cells scanned more than once; a cell
      // with element content; a caption.
      {"<table><caption>c <b>x</b></caption><thead><tr><th id=h>H</th></tr></thead>"
       "<tbody><tr id=r><td id=a>1</td><td id=b><p>2</p></td></tr></tbody></table>",
       0},
      // Two body groups of one row each: each row is the first of one but
      // one of two body rows.
      {"<table><tbody><tr id=a><td id=x>1</td></tr></tbody><tbody><tr id=b><td id=y>2</td></tr></tbody></table>",
       2},
      // Cells without a table, and an li outside a list (its visible text).
      {"<div><span style='display:table-cell'>x</span><span style='display:table-cell'>y</span></div>"
       "<div><li>Milk <b>fresh</b></li></div>",
       0},
      // The seams between generated content and an inline element's
      // children: a hidden first child passed over, an element last child.
      {"<p>a <span class=g><i style='display:none'>h</i> in <b>x</b></span> z</p>", 0},
      // A box of definite height asks whether its images are taller.
      {"<div style='height:10px'><img style='height:50px'><img></div>", 0},
  };
  const style::StyleContext styles =
      styles_from("td::before { content: '' } b { color: red } .g::before { content: '[' } .g::after { content: ']' }");
  for (const auto& [html, rows] : documents) {
    SCOPED_TRACE(html);
    const markup::DomNodeRef document = markup::parse_html_document(html);
    const uint64_t before = html::walk::element_cascade_count();
    (void)html::compile_story(html, styles, nullptr, nullptr, {});
    EXPECT_EQ(html::walk::element_cascade_count() - before, rendered_elements(*document) + rows);
  }
}

// A kept style is served only under an equal parent style.
TEST(ElementStyleCache, ServesAStyleOnlyUnderAnEqualParent) {
  const style::StyleContext styles = styles_from("p { font-weight: bold }");
  const markup::DomNodeRef document = markup::parse_html_document("<p>x</p>");
  const markup::DomNode* p = first_named(*document, "p");
  ASSERT_NE(p, nullptr);
  const css::ElementInfo info = css::build_element_info(*p, false);
  const style::ComputedStyle plain = style::initial_computed_style(styles);
  style::ComputedStyle red = plain;
  red.color = style::Rgb{1.0f, 0.0f, 0.0f};

  html::walk::ElementStyleCache cache;
  const uint64_t start = html::walk::element_cascade_count();
  const auto under_plain = cache.style_of(styles, *p, info, plain, {});
  EXPECT_EQ(cache.style_of(styles, *p, info, style::ComputedStyle(plain), {}), under_plain);  // an equal copy
  EXPECT_EQ(html::walk::element_cascade_count() - start, 1u);
  const auto under_red = cache.style_of(styles, *p, info, red, {});
  EXPECT_EQ(html::walk::element_cascade_count() - start, 2u);
  EXPECT_EQ(under_red->color, red.color);
  EXPECT_NE(under_plain->color, red.color);
  EXPECT_EQ(cache.find(*p, plain), nullptr);  // replaced by the style under red
  ASSERT_NE(cache.find(*p, red), nullptr);

  cache.forget_children(*p->parent());
  EXPECT_TRUE(cache.empty());
}
