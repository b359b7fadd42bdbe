// Content shape tests on small documents: the first element of the body is
// tested with its computed style and ancestors.
#include <gtest/gtest.h>

#include "html/text/shape_tests.h"
#include "markup/html_parser.h"
#include "style/cascade/compute.h"
#include "style/cascade/rendered_text.h"
#include "story_test_support.h"

using namespace miraloten;

namespace {

// The answers of the two shape tests for one element. They are independent: blank text is plain
// without being inline content, and an image is inline content without being plain.
struct Shape {
  bool plain, inline_only;
};

// Walks down through html and body to the first element in the body, computing each style from the
// one above. It then runs both shape tests on that element, and for plain text also compares the
// text gathered on the way with the rendered-text walk. A missing level records a failure and
// returns both answers as false.
Shape shape_of(std::string_view html, std::string_view css = {}) {
  const style::StyleContext styles = story_test::styles_from(css);
  const markup::DomNodeRef doc = markup::parse_html_document(html);
  std::vector<css::ElementInfo> chain;
  style::ComputedStyle style = style::initial_computed_style(styles);
  const markup::DomNode* node = doc.get();
  // html, body, then the body's first element child.
  for (int level = 0; level < 3; ++level) {
    const markup::DomNode* next = nullptr;
    for (const auto& c : node->child_nodes())
      if (c->is_element() && (level == 2 || c->local_name() == (level == 0 ? "html" : "body"))) {
        next = c.get();
        break;
      }
    EXPECT_NE(next, nullptr);
    if (!next) return {};
    css::ElementInfo info = css::build_element_info(*next, false);
    const auto attribute = style::style_attribute_text(*next);
    std::optional<std::string_view> view;
    if (attribute) view = *attribute;
    // At this point the chain holds only the ancestors and `style` is still the parent's. The
    // element's own info is pushed afterwards, since it is moved from and must not count as its
    // own ancestor.
    style = style::compute_element_style(styles, info, style, view, chain);
    chain.push_back(std::move(info));
    node = next;
  }
  // The chain already includes the tested element. Both tests receive it and must leave it at the
  // depth they found it.
  const size_t depth = chain.size();
  std::string text;
  const Shape s{html::is_plain_text_subtree(*node, styles, style, chain, nullptr, &text),
                html::has_only_inline_content(*node, styles, style, chain)};
  EXPECT_EQ(chain.size(), depth);
  // Plain text is read on the way, as the rendered-text walk reads it.
  if (s.plain) {
    std::string rendered;
    style::collect_rendered_text(*node, styles, style, chain, rendered);
    EXPECT_EQ(text, rendered) << html;
  }
  return s;
}

}  // namespace

// Hidden content counts for neither answer, so a div inside a display:none span does no harm,
// while a paragraph holding only hidden text has no inline content. The data-mq-a11y-only value is
// read loosely: ' YES ' switches it on and '0' leaves it off. The first two cases differ in the em
// rule alone, so the italic has to come from the sheet given here.
TEST(ShapeTests, PlainTextAndInlineContent) {
  struct Case {
    const char* html;
    const char* css;
    bool plain, inline_only;
  } cases[] = {
      {"<p>a <span>b</span> <em>c</em></p>", "", true, true},
      {"<p>a <em>c</em></p>", "em { font-style: italic }", false, true},
      {"<p>a <span style='color: red'>b</span></p>", "", false, true},
      {"<p>a <span class=x>b</span></p>", ".x::before { content: 'z' }", false, true},
      {"<p>a<br>b</p>", "", true, true},
      {"<p><br></p>", "", true, true},
      {"<p>a <img src=x></p>", "", false, true},
      {"<div>a <hr></div>", "", false, false},
      {"<p>a <video></video></p>", "", false, false},
      {"<p> \n </p>", "", true, false},
      {"<div>a <div>b</div></div>", "", false, false},
      {"<p>a <span style='display:none'><div>x</div></span></p>", "", true, true},
      {"<p>a <span data-mq-a11y-only=' YES '>b</span></p>", "", false, true},
      {"<p>a <span data-mq-a11y-only='0'>b</span></p>", "", true, true},
      {"<p><span style='display:contents'><b style='display:none'>x</b></span></p>", "", true, false},
      {"<p><span style='display:contents'>x</span></p>", "", true, true},
      {"<p>a <span><span><span>deep</span></span></span></p>", "", true, true},
      {"<p>a <span style='padding-left: 2px'>b</span></p>", "", false, true},
      {"<p>a <span style='display:inline-block'>b</span></p>", "", false, true},
  };
  for (const Case& c : cases) {
    const Shape s = shape_of(c.html, c.css);
    EXPECT_EQ(s.plain, c.plain) << c.html << " " << c.css;
    EXPECT_EQ(s.inline_only, c.inline_only) << c.html << " " << c.css;
  }
}

// Starts from a style equal to its parent's and changes one property per copy, so each failure
// points at a single property.
TEST(ShapeTests, TransparentInlineStyle) {
  const style::StyleContext styles = story_test::styles_from("");
  const style::ComputedStyle parent = style::initial_computed_style(styles);
  EXPECT_TRUE(html::is_transparent_inline_style(parent, parent));
  style::ComputedStyle moved = parent;
  moved.position = css::PositionKind::Relative;
  EXPECT_FALSE(html::is_transparent_inline_style(moved, parent));
  style::ComputedStyle faint = parent;
  faint.opacity = 0.5f;
  EXPECT_FALSE(html::is_transparent_inline_style(faint, parent));
  style::ComputedStyle raised = parent;
  raised.vertical_align.keyword = css::VerticalAlignKeyword::Super;
  EXPECT_FALSE(html::is_transparent_inline_style(raised, parent));
  // text-overflow counts only where it can show: overflow visible clips.
  style::ComputedStyle ellipsis = parent;
  ellipsis.text_overflow = css::TextOverflow::Ellipsis;
  EXPECT_TRUE(html::is_transparent_inline_style(ellipsis, parent));
}
