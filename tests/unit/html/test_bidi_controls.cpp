// unicode-bidi of inline elements as controls around their items, and the
// order the inline formatting context gives the words.
#include <gtest/gtest.h>

#include "html/text/bidi_controls.h"
#include "layout/core/simple_flowables.h"
#include "layout/text/inline_context.h"
#include "layout/text/paragraph.h"
#include "story_test_support.h"

using namespace miraloten;
using namespace story_test;

namespace {

std::vector<html::LayoutItem> spacers(size_t n) {
  std::vector<html::LayoutItem> items;
  for (size_t i = 0; i < n; ++i)
    items.push_back(html::LayoutItem::inline_item(std::make_unique<layout::Spacer>(layout::BreakHints{}, Pt())));
  return items;
}

// (prefix, suffix) of an item, or "-" when it is not wrapped.
std::pair<std::string, std::string> affixes(const html::LayoutItem& item) {
  const auto* m = dynamic_cast<const layout::MetaFlowable*>(item.flowable.get());
  if (!m) return {"-", "-"};
  EXPECT_TRUE(m->entries && m->entries->empty());
  return {m->text_before(), m->text_after()};
}

// The inline formatting contexts of a story, depth first.
void find_contexts(const layout::Flowable& f, std::vector<const layout::InlineBlockLayoutFlowable*>& out) {
  if (const auto* c = dynamic_cast<const layout::InlineBlockLayoutFlowable*>(&f)) {
    out.push_back(c);
  } else if (const auto* b = as_box(&f)) {
    for (const auto& child : b->children) find_contexts(*child, out);
  } else if (const auto* m = dynamic_cast<const layout::MetaFlowable*>(&f)) {
    find_contexts(*m->child, out);
  }
}

std::string context_text(const layout::InlineBlockLayoutFlowable& c) {
  std::string out;
  for (const auto& i : c.items)
    if (auto t = i.flowable->text_content()) out += *t;
  return out;
}

}  // namespace

TEST(BidiControls, OpeningAndClosingTextsByValueAndDirection) {
  struct Case {
    uint8_t unicode_bidi, direction;
    std::string open, close;
  };
  const Case cases[] = {
      {1, 0, "\u202A", "\u202C"}, {1, 1, "\u202B", "\u202C"},
      {2, 0, "\u2066", "\u2069"}, {2, 1, "\u2067", "\u2069"},
      {3, 0, "\u202D", "\u202C"}, {3, 1, "\u202E", "\u202C"},
      {4, 0, "\u2066\u202D", "\u202C\u2069"}, {4, 1, "\u2067\u202E", "\u202C\u2069"},
      {5, 0, "\u2068", "\u2069"}, {5, 1, "\u2068", "\u2069"},
  };
  for (const Case& c : cases) {
    style::ComputedStyle s;
    s.unicode_bidi = c.unicode_bidi;
    s.direction = c.direction;
    // One item carries both; of three, the first opens, the last closes and
    // the middle one stays as it is.
    const auto one = html::wrap_items_in_bidi_controls(spacers(1), s);
    EXPECT_EQ(affixes(one[0]), std::make_pair(c.open, c.close)) << int(c.unicode_bidi) << int(c.direction);
    const auto three = html::wrap_items_in_bidi_controls(spacers(3), s);
    EXPECT_EQ(affixes(three[0]), std::make_pair(c.open, std::string()));
    EXPECT_EQ(affixes(three[1]), std::make_pair(std::string("-"), std::string("-")));
    EXPECT_EQ(affixes(three[2]), std::make_pair(std::string(), c.close));
    EXPECT_TRUE(three[0].is_inline() && three[2].is_inline());
    // The prefix and suffix are part of the text.
    EXPECT_EQ(*one[0].flowable->text_content(), c.open + "\xEF\xBF\xBC" + c.close);
  }
  // Normal and an empty list are returned unchanged.
  style::ComputedStyle normal;
  normal.direction = 1;
  EXPECT_EQ(affixes(html::wrap_items_in_bidi_controls(spacers(1), normal)[0]).first, "-");
  style::ComputedStyle isolate;
  isolate.unicode_bidi = 2;
  EXPECT_TRUE(html::wrap_items_in_bidi_controls({}, isolate).empty());
}

TEST(BidiControls, InlineElementsWrapTheirWholeRunOnce) {
  struct Case {
    std::string_view html, css, text;
  };
  const Case cases[] = {
      // An rtl span isolates its two words together; its words carry no
      // controls of their own.
      {"<p>a <span dir=rtl>b c</span> d</p>", "", "a \u2067b c\u2069 d"},
      // bdo overrides its run; generated content joins the run.
      {"<p>x <bdo dir=rtl>y z</bdo></p>", "bdo::after{content:'!'}", "x \u2067\u202Ey z!\u202C\u2069"},
      // unicode-bidi normal adds nothing.
      {"<p>a <em>b</em> c</p>", "em { color: red }", "a b c"},
  };
  for (const Case& c : cases) {
    const auto story = story_of(c.html, c.css);
    std::vector<const layout::InlineBlockLayoutFlowable*> contexts;
    for (const auto& f : story) find_contexts(*f, contexts);
    ASSERT_EQ(contexts.size(), 1u) << c.html;
    EXPECT_EQ(context_text(*contexts[0]), c.text) << c.html;
  }
}

TEST(BidiControls, MetadataWrappersHandTheirChildItsOwnLevels) {
  // The levels of a wrapped word cover its prefix and suffix; the word
  // receives only its own bytes.
  layout::Paragraph word = layout::Paragraph::new_plain("ab");
  const layout::MetaFlowable m(std::make_unique<layout::Paragraph>(word), nullptr, "\u2067", "\u2069");
  const std::vector<uint8_t> levels{1, 1, 1, 2, 2, 1, 1, 1};
  const layout::FlowableBox r = m.with_bidi_levels(levels);
  ASSERT_TRUE(r);
  const auto* inner = dynamic_cast<const layout::Paragraph*>(dynamic_cast<const layout::MetaFlowable&>(*r).child.get());
  ASSERT_TRUE(inner && inner->bidi_levels);
  EXPECT_EQ(*inner->bidi_levels, (std::vector<uint8_t>{2, 2}));
  EXPECT_FALSE(m.with_bidi_levels(std::vector<uint8_t>{1, 1}));
}
