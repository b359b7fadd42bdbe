// The rendered text of an element and the border record of a table column,
// both read from computed styles.
#include "markup/dom_query.h"
#include "markup/html_parser.h"
#include "style/finishing/column_border.h"
#include "style/cascade/rendered_text.h"
#include "style_test_support.h"

namespace {

using namespace style_test;

// Returns the text collected from the element that the selector finds. The element is styled as a
// root, with the initial style as its parent and no ancestors, so rules that need something above
// it do not match. The list handed to collect_rendered_text starts with this one element and must
// be back to it afterwards, which the size check proves.
std::string rendered_text(std::string_view html, std::string_view css, std::string_view selector = "#t") {
  const StyleContext ctx = context_from(css);
  const markup::DomNodeRef doc = markup::parse_html_document(html);
  auto found = markup::query_selector(doc, selector);
  EXPECT_TRUE(found.ok());
  // The EXPECT above does not leave the function, and an ASSERT cannot be used where a value is
  // returned, so a failed query ends here before the dereference.
  if (!found.ok()) return {};
  const markup::DomNode& el = **found;
  std::vector<css::ElementInfo> ancestors{css::build_element_info(el, false)};
  const ComputedStyle style = compute_element_style(ctx, ancestors.back(), initial_computed_style(), {}, {});
  std::string out;
  collect_rendered_text(el, ctx, style, ancestors, out);
  EXPECT_EQ(ancestors.size(), 1u);
  return out;
}

TEST(RenderedText, HiddenSubtreesAreSkippedAndBreaksBecomeLineSeparators) {
  // The br becomes U+2028, not a newline.
  EXPECT_EQ(rendered_text("<div id=t>a<br>b</div>", ""), "a\u2028b");
  EXPECT_EQ(rendered_text("<div id=t>a<span style='display:none'>x<b>y</b></span><em>c<i>d</i></em>e</div>", ""),
            "acde");
  EXPECT_EQ(rendered_text("<div id=t><p class=h>x</p><p>y<!-- z --></p></div>", ".h { display: none }"), "y");
  // A br hidden by a rule gives nothing; styles see their ancestors.
  EXPECT_EQ(rendered_text("<div id=t>a<br class=q>b<p><span>s</span></p></div>",
                          "br.q { display: none } div p span { display: none }"),
            "ab");
}

TEST(RenderedText, DeepTreesNeedNoDeepStack) {
  std::string html = "<div id=t>";
  // The spans are never closed, so each one opens inside the one before it.
  for (int i = 0; i < 5000; ++i) html += "<span>";
  html += "x";
  EXPECT_EQ(rendered_text(html, ""), "x");
}

TEST(ColumnBorder, RecordsOnlyBordersWorthRecording) {
  EXPECT_FALSE(column_border_record(style_of_attribute("color: red")));
  // Sides run top, right, bottom, left, so the left border is entry 3. A hidden side is recorded
  // even at zero width, and it has its own flag while its style code stays 0.
  const auto hidden = column_border_record(style_of_attribute("border-left-style: hidden; border-width: 0"));
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->hidden, (std::array<uint8_t, 4>{0, 0, 0, 1}));
  EXPECT_EQ(hidden->styles, (std::array<uint8_t, 4>{0, 0, 0, 0}));
  const auto dashed = column_border_record(style_of_attribute("border-top: 2px dashed; border-color: red; color: blue"));
  ASSERT_TRUE(dashed);
  EXPECT_EQ(dashed->styles[0], 2);
  // The declared border-color wins over color, and it is recorded for the three sides without a
  // style too.
  for (const Rgb& c : dashed->colours) EXPECT_EQ(c, (Rgb{1, 0, 0}));
  const auto current = column_border_record(style_of_attribute("border-top: 2px dashed; color: blue"));
  ASSERT_TRUE(current);
  // Without a border-color the side takes the element's color, and 2px is 1.5 pt.
  EXPECT_EQ(current->colours[0], (Rgb{0, 0, 1}));
  EXPECT_DOUBLE_EQ(pt(current->widths[0]), 1.5);
  // The em part makes this width more than zero although its fixed part is 0px.
  EXPECT_TRUE(column_border_record(style_of_attribute("border-top: calc(0px + 1em) solid")));
}

}  // namespace
