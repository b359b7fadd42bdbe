// The flags text builders leave on their paragraphs: one word of a text
// split into words, and a ::first-line style from a computed style.
#include <gtest/gtest.h>

#include "layout/text/inline_context.h"
#include "layout/text/paragraph.h"
#include "story_test_support.h"

using namespace miraloten;
using namespace story_test;

namespace {

void paragraphs_in(const layout::Flowable& f, std::vector<const layout::Paragraph*>& out) {
  const layout::Flowable* u = unwrap(&f);
  if (const auto* p = dynamic_cast<const layout::Paragraph*>(u)) {
    out.push_back(p);
  } else if (const auto* c = dynamic_cast<const layout::InlineBlockLayoutFlowable*>(u)) {
    for (const auto& i : c->items) paragraphs_in(*i.flowable, out);
  } else if (const auto* b = as_box(u)) {
    for (const auto& child : b->children) paragraphs_in(*child, out);
  } else if (const auto* l = dynamic_cast<const layout::CssLineBoxFlowable*>(u)) {
    paragraphs_in(*l->inner, out);
  }
}

// "text:word_segment:first_line_from_computed" of every paragraph with
// text (struts aside).
std::vector<std::string> flags_of(std::string_view html, std::string_view css) {
  const auto story = story_of(html, css);  // the paragraphs live as long as it
  std::vector<const layout::Paragraph*> ps;
  for (const auto& f : story) paragraphs_in(*f, ps);
  std::vector<std::string> out;
  for (const auto* p : ps)
    if (!p->text.empty())
      out.push_back(p->text + ":" + std::to_string(p->word_segment) + ":" +
                    std::to_string(p->first_line_from_computed));
  return out;
}

}  // namespace

TEST(TextFlags, WordSegmentsAndFirstLineFromComputed) {
  using V = std::vector<std::string>;
  // Words of an inline run are segments; a text that may not be split
  // (preserved spaces, an embedded control) is one paragraph that is not.
  EXPECT_EQ(flags_of("<p>a <em>b c</em></p>", "em { color: red }"), (V{"a:1:0", "b:1:0", "c:1:0"}));
  EXPECT_EQ(flags_of("<p>a <em>b c</em></p>", "em { color: red; white-space: pre-wrap }"),
            (V{"a:1:0", "b c:0:0"}));
  EXPECT_EQ(flags_of("<p>a <em>b \u202Ec</em></p>", "em { color: red }"), (V{"a:1:0", "b \u202Ec:0:0"}));
  // A flat paragraph with a ::first-line that changes its style.
  EXPECT_EQ(flags_of("<p>Hello there</p>", "p::first-line { color: red }"), (V{"Hello there:0:1"}));
  EXPECT_EQ(flags_of("<p>Hello there</p>", ""), (V{"Hello there:0:0"}));
}
