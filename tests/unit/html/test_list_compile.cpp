/*
 * Compiles short HTML and CSS snippets into stories of flowables and checks what their lists
 * became: marker kind and text, numbering, sizes, gaps and drawn tags. A test usually goes through
 * compile_list_html, which finds the first box of role L and has view_list and view_item strip the
 * wrappers down to marker and body. The views hold raw pointers into the story, so the story has
 * to outlive them. Tests about several lists, standalone items or bundle assets build the story
 * themselves and pick boxes by role. The last step is either a comparison of marker strings or a
 * dynamic_cast to the expected marker flowable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "assets/resolve.h"
#include "canvas/canvas.h"
#include "core/base64.h"
#include "html/blocks/list_compile.h"
#include "layout/containers/container.h"
#include "layout/containers/image_flowables.h"
#include "layout/text/line_box.h"
#include "layout/text/paragraph.h"
#include "layout/core/simple_flowables.h"
#include "layout/containers/wrappers.h"
#include "story_test_support.h"

using namespace miraloten;
using namespace story_test;

namespace {

// What one list item came out as.
struct ItemView {
  const layout::ListItemFlowable* item = nullptr;   // marker and body
  const layout::Paragraph* single = nullptr;        // the single paragraph
  const layout::Flowable* body_alone = nullptr;     // no marker
  const layout::CssLineBoxFlowable* line = nullptr;
  // The marker paragraph's text, when the marker is one.
  std::string marker_text() const {
    if (!item || !item->marker) return "<none>";
    const auto* p = dynamic_cast<const layout::Paragraph*>(item->marker.get());
    return p ? p->text : "<box>";
  }
};

struct ListView {
  const layout::ContainerFlowable* list = nullptr;  // role L
  std::vector<ItemView> items;
};

// Without metadata and pixel-height wrappers.
const layout::Flowable* unwrap_pixel(const layout::Flowable* f) {
  f = unwrap(f);
  // Metadata may sit on either side of the pixel-height wrapper, so unwrap runs before the cast
  // and again on the child. One pixel-height level is removed, not a chain of them.
  if (auto* px = dynamic_cast<const layout::CssPixelHeightFlowable*>(f)) return unwrap(px->child.get());
  return f;
}

// Walks from the LI box through its line box to the content and records how far it got. A wrapper
// that is no box, or a box without exactly one child, leaves the view empty; a child that is no
// line box leaves line null. Past the line box, a ListItemFlowable sets item, a bare paragraph
// sets single and anything else goes to body_alone, so at most one of those three is set.
ItemView view_item(const layout::Flowable* li_wrapper) {
  ItemView v;
  const auto* li = as_box(li_wrapper);
  if (!li || li->children.size() != 1) return v;
  const layout::Flowable* f = unwrap_pixel(li->children[0].get());
  v.line = dynamic_cast<const layout::CssLineBoxFlowable*>(f);
  if (!v.line) return v;
  const layout::Flowable* inner = unwrap(v.line->inner.get());
  v.item = dynamic_cast<const layout::ListItemFlowable*>(inner);
  if (!v.item) {
    v.single = dynamic_cast<const layout::Paragraph*>(inner);
    if (!v.single) v.body_alone = inner;
  }
  return v;
}

ListView view_list(const layout::Flowable* f) {
  ListView out;
  out.list = dynamic_cast<const layout::ContainerFlowable*>(unwrap_pixel(f));
  // A null list tells the caller that the flowable was no container; items then stays empty.
  if (!out.list) return out;
  // Each child gives one entry, even when view_item recognises nothing in it, so an index into
  // items is also an index into the list's children.
  for (const auto& child : out.list->children) out.items.push_back(view_item(child.get()));
  return out;
}

std::vector<std::string> marker_texts(const ListView& v) {
  std::vector<std::string> out;
  for (const auto& i : v.items) out.push_back(i.single ? "<single>" : i.marker_text());
  return out;
}

// Every box of a role in story order, looking through wrappers.
void find_boxes(const layout::Flowable* f, std::string_view role, std::vector<const layout::ContainerFlowable*>& out) {
  f = unwrap(f);
  if (const auto* px = dynamic_cast<const layout::CssPixelHeightFlowable*>(f)) return find_boxes(px->child.get(), role, out);
  if (const auto* line = dynamic_cast<const layout::CssLineBoxFlowable*>(f)) return find_boxes(line->inner.get(), role, out);
  // The search goes on in the body alone; the marker is not visited. This is how lists nested in
  // an item are found.
  if (const auto* li = dynamic_cast<const layout::ListItemFlowable*>(f)) return find_boxes(li->body.get(), role, out);
  const auto* c = dynamic_cast<const layout::ContainerFlowable*>(f);
  if (!c) return;
  // The box is added before its children are searched, so an outer list comes before the lists
  // inside it, and front() in compile_list_html is the outermost first list.
  if (c->structure_role && *c->structure_role == role) out.push_back(c);
  for (const auto& child : c->children) find_boxes(child.get(), role, out);
}
std::vector<const layout::ContainerFlowable*> boxes(const std::vector<layout::FlowableBox>& story,
                                                    std::string_view role) {
  std::vector<const layout::ContainerFlowable*> out;
  for (const auto& f : story) find_boxes(f.get(), role, out);
  return out;
}

// The first list of a story.
struct ListCompiled {
  // Owns the flowables that list points into. Returning the struct moves the vector, which keeps
  // the flowables at their addresses, so the pointers stay valid.
  std::vector<layout::FlowableBox> story;
  ListView list;
};
ListCompiled compile_list_html(std::string_view html, std::string_view css = {}) {
  ListCompiled c;
  c.story = story_of(html, css);
  const auto lists = boxes(c.story, "L");
  // Without a box of role L the view stays empty and list.list is null, which is why tests assert
  // it before reading through it.
  if (!lists.empty()) c.list = view_list(lists.front());
  return c;
}

std::string list_role(const layout::ContainerFlowable* c) { return c && c->structure_role ? *c->structure_role : ""; }

}  // namespace

// Checks how start, reversed and value set the numbers. Without a usable start, a reversed list
// begins at its item count: four items give 4, 3, 2, 1, and start=abc on three items gives 3, 2,
// 1. A start that does not parse or does not fit, such as 3.5 or 99999999999, falls back to 1,
// while counting on from 2147483647 stays at that value.
TEST(ListCompile, OrderedNumbering) {
  struct Case {
    const char* html;
    std::vector<std::string> markers;
  };
  const Case cases[] = {
      {"<ol><li>a<li>b<li>c</ol>", {"1. ", "2. ", "3. "}},
      {"<ol start=5><li>a<li>b<li>c</ol>", {"5. ", "6. ", "7. "}},
      {"<ol reversed><li>a<li>b<li>c<li>d</ol>", {"4. ", "3. ", "2. ", "1. "}},
      {"<ol reversed start=10><li>a<li>b</ol>", {"10. ", "9. "}},
      {"<ol reversed start=abc><li>a<li>b<li>c</ol>", {"3. ", "2. ", "1. "}},
      // Ordinals 1, 0, -1: the marker number is at least 1.
      {"<ol reversed start=1><li>a<li>b<li>c</ol>", {"1. ", "1. ", "1. "}},
      {"<ol><li>a<li value=10>b<li>c</ol>", {"1. ", "10. ", "11. "}},
      {"<ol><li value=' 7 '>a</ol>", {"7. "}},
      {"<ol start='+3'><li>a</ol>", {"3. "}},
      {"<ol start='-'><li>a</ol>", {"1. "}},
      {"<ol start='3.5'><li>a</ol>", {"1. "}},
      {"<ol start=''><li>a</ol>", {"1. "}},
      {"<ol start=2147483647><li>a<li>b</ol>", {"2147483647. ", "2147483647. "}},
      {"<ol start=99999999999><li>a</ol>", {"1. "}},
      // A hidden li still counts for the reversed default start.
      {"<ol reversed><li style='display:none'>x<li>a<li>b</ol>", {"3. ", "2. "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    // The outside position keeps the marker a paragraph of its own. Inside, plain text items would
    // merge with it and marker_texts would report "<single>".
    const ListCompiled got = compile_list_html(c.html, "li { list-style-position: outside }");
    ASSERT_TRUE(got.list.list);
    EXPECT_EQ(list_role(got.list.list), "L");
    EXPECT_EQ(marker_texts(got.list), c.markers);
  }
}

TEST(ListCompile, ValueOnUnorderedItemAndNonItemChildren) {
  // value does nothing in a ul; a div child yields nothing; a span of
  // display list-item is an item.
  const ListCompiled got = compile_list_html("<ul style='list-style-type: decimal'><li>a<div>skip</div>"
                               "<li value=9>b</li><span style='display:list-item'>c</span></ul>");
  // The item with value=9 still reads "2. " and the span takes the next number, 3.
  EXPECT_EQ(marker_texts(got.list), (std::vector<std::string>{"1. ", "2. ", "3. "}));
}

TEST(ListCompile, ContentsItemHasNoNumber) {
  const ListCompiled got = compile_list_html("<ol><li>a<li style='display:contents'><p>inner</p><li>b</ol>");
  // The size is asserted first because the lines below index up to 2. The display:contents item
  // uses no number, so b is 2 and not 3.
  ASSERT_EQ(got.list.items.size(), 3u);
  EXPECT_EQ(got.list.items[0].marker_text(), "1. ");
  EXPECT_FALSE(got.list.items[1].item);  // the p's block (its own box and line), not an item
  EXPECT_EQ(got.list.items[2].marker_text(), "2. ");
}

TEST(ListCompile, CounterIncrementOfListItemGivesTheNumber) {
  const ListCompiled got = compile_list_html("<ol><li>a<li class=x>b<li>c</ol>", ".x { counter-increment: list-item 5 }");
  // The second item shows 1 + 5 = 6. The third goes back to its place in the list and shows 3, not
  // 7.
  EXPECT_EQ(marker_texts(got.list), (std::vector<std::string>{"1. ", "6. ", "3. "}));
}

// Checks the single numbering value a list reports for its items. Items that agree on a style with
// a name of its own give that name, such as Decimal or LowerRoman. Mixed styles, lower-greek or
// custom marker content give the general Ordered or Unordered, by the kind of list. A list whose
// items show no markers gives None.
TEST(ListCompile, NumberingValue) {
  struct Case {
    const char* html;
    const char* css;
    const char* numbering;
  };
  const Case cases[] = {
      {"<ol><li>a<li>b</ol>", "", "Decimal"},
      {"<ul><li>a<li>b</ul>", "", "Disc"},
      {"<ul><li>a<li style='list-style-type:square'>b</ul>", "", "Unordered"},
      {"<ol><li>a<li style='list-style-type:square'>b<li>c</ol>", "", "Ordered"},
      {"<ul><div>x</div></ul>", "", "None"},
      {"<ol style='list-style-type:lower-greek'><li>a</ol>", "", "Ordered"},
      {"<ol style='list-style-type:lower-roman'><li>a</ol>", "", "LowerRoman"},
      {"<ol style='list-style-type:none'><li>a</ol>", "", "None"},
      {"<ul><li>a</ul>", "li::marker { content: '-> ' }", "Unordered"},
      {"<ul><li>a</ul>", "li::marker { content: none }", "None"},
      {"<ol><li style='display:inline-block'>a</ol>", "", "None"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    const ListCompiled got = compile_list_html(c.html, c.css);
    ASSERT_TRUE(got.list.list);
    // The value is optional, so its presence is asserted before the next line dereferences it.
    ASSERT_TRUE(got.list.list->rare().list_numbering);
    EXPECT_EQ(*got.list.list->rare().list_numbering, c.numbering);
  }
}

// Sizes are compared in thousandths of a point. At 12pt the numbers fit twenty-seconds of the font
// size: the disc is 7/22 of 12 = 3.818 and its gap 13/22 = 7.091. The circle is one stroke larger,
// 8/22 = 4.364 with a stroke of 1/22 = 0.545, and its gap is half a stroke smaller, 6.818.
TEST(ListCompile, DiscAndCircleBulletsOutside) {
  const ListCompiled got = compile_list_html("<ul><li>a<li style='list-style-type:circle'>b</ul>", "li { font-size: 12pt }");
  ASSERT_EQ(got.list.items.size(), 2u);
  const auto* disc = dynamic_cast<const layout::ListBulletFlowable*>(got.list.items[0].item->marker.get());
  ASSERT_TRUE(disc);
  EXPECT_EQ(disc->shape, 0);
  EXPECT_EQ(disc->size.to_milli(), 3818);
  EXPECT_EQ(got.list.items[0].item->marker_gap.to_milli(), 7091);
  EXPECT_FALSE(got.list.items[0].item->marker_inside);
  const auto* circle = dynamic_cast<const layout::ListBulletFlowable*>(got.list.items[1].item->marker.get());
  ASSERT_TRUE(circle);
  EXPECT_EQ(circle->size.to_milli(), 4364);
  EXPECT_EQ(circle->stroke_width.to_milli(), 545);
  EXPECT_EQ(got.list.items[1].item->marker_gap.to_milli(), 6818);
  ASSERT_TRUE(disc->role);
  EXPECT_EQ(*disc->role, "Lbl");
}

// Items with equal markers must point to the same marker object, so the comparison is by address
// and not by content. A difference in colour, text or font size must give a separate object, as in
// the marker size case, where both texts are "- " but the second is set at 20pt.
TEST(ListCompile, EqualMarkersAreOneRecord) {
  struct Case {
    const char* name;
    const char* html;
    const char* css;
    // Per item of the first two lists: the index of the first item whose
    // marker it shares.
    std::vector<size_t> same_as;
  };
  const Case cases[] = {
      {"bullets across lists", "<ul><li>a<li>b<li style='list-style-type:circle'>c<li>d</ul><ul><li>e</ul>", "",
       {0, 0, 2, 0, 0}},
      {"coloured bullet", "<ul><li>a<li style='color:red'>b<li>c</ul>", "", {0, 1, 0}},
      {"repeated marker text", "<ol><li>a<li>b</ol><ol><li>c</ol>", "ol { list-style-type: '- ' }", {0, 0, 0}},
      {"numbers differ", "<ol><li>a<li>b</ol><ol><li>c</ol>", "", {0, 1, 0}},
      {"marker size", "<ol><li>a<li>b</ol>", "li + li::marker { font-size: 20pt } ol { list-style-type: '- ' }",
       {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to stay alive through the loop below, since markers holds bare pointers into it.
    const std::vector<layout::FlowableBox> story = story_of(c.html, c.css);
    std::vector<const layout::Flowable*> markers;
    // Markers of all lists go into one sequence, so same_as counts on across list borders: in the
    // first case index 4 is the only item of the second list.
    for (const auto* list : boxes(story, "L"))
      for (const ItemView& item : view_list(list).items) markers.push_back(item.item ? item.item->marker.get() : nullptr);
    ASSERT_EQ(markers.size(), c.same_as.size());
    for (size_t i = 0; i < markers.size(); ++i) {
      // Two missing markers would compare equal and pass as shared, so null is ruled out first.
      ASSERT_TRUE(markers[i]) << i;
      // Finds the first position that holds the same pointer. The search cannot fail, because
      // markers[i] is itself in the vector; an unshared marker gives its own index i.
      const size_t first = size_t(std::find(markers.begin(), markers.end(), markers[i]) - markers.begin());
      EXPECT_EQ(first, c.same_as[i]) << i;
    }
  }
}

TEST(ListCompile, MarkerPseudoContentAndColour) {
  {
    const ListCompiled got = compile_list_html("<ol><li>a<li>b</ol>", "li::marker { content: '[' counter(list-item) '] ' }");
    EXPECT_EQ(marker_texts(got.list), (std::vector<std::string>{"[1] ", "[2] "}));
  }
  {
    // Combinators see the item's parent list.
    const ListCompiled got = compile_list_html("<ol><li>a</ol>", "ol > li::marker { content: 'x ' }");
    EXPECT_EQ(marker_texts(got.list), (std::vector<std::string>{"x "}));
  }
  {
    // counter(list-item) ". " reads like the default marker.
    const ListCompiled got = compile_list_html("<ol><li>a<li>b</ol>", "li::marker { content: counter(list-item) '. ' }");
    EXPECT_EQ(marker_texts(got.list), (std::vector<std::string>{"1. ", "2. "}));
  }
  {
    // Content without text removes the marker; the body stays.
    const ListCompiled got = compile_list_html("<ol><li>a</ol>", "li::marker { content: '' counter(x, none) }");
    ASSERT_EQ(got.list.items.size(), 1u);
  }
  {
    const ListCompiled got = compile_list_html("<ul><li>a</ul><ol><li>b</ol>",
                                 "li::marker { color: rgb(255, 0, 0); text-transform: uppercase }");
    const auto* bullet = dynamic_cast<const layout::ListBulletFlowable*>(got.list.items[0].item->marker.get());
    ASSERT_TRUE(bullet);
    EXPECT_EQ(bullet->color, (canvas::Color{1, 0, 0}));
    // compile_list_html views the first list only, so the second one is taken from the story by
    // its role.
    const ListView ol = view_list(boxes(got.story, "L").at(1));
    ASSERT_EQ(ol.items.size(), 1u);
    const auto* p = dynamic_cast<const layout::Paragraph*>(ol.items[0].item->marker.get());
    ASSERT_TRUE(p);
    // The digits and the dot have no upper case, so the default marker text comes through
    // text-transform unchanged.
    EXPECT_EQ(p->text, "1. ");
    EXPECT_EQ(p->style->color.r, 1.0f);
  }
  {
    // The ::marker's own text-transform applies to its content.
    const ListCompiled got = compile_list_html("<ol><li>a</ol>", "li::marker { content: 'x) '; text-transform: uppercase }");
    EXPECT_EQ(marker_texts(got.list), (std::vector<std::string>{"X) "}));
  }
  {
    // A larger ::marker font rounds the line box.
    const ListCompiled got = compile_list_html("<ol><li>a</ol>", "li { font-size: 10pt } li::marker { font-size: 20pt }");
    ASSERT_TRUE(got.list.items[0].line);
    EXPECT_TRUE(got.list.items[0].line->round);
  }
}

TEST(ListCompile, InsideMarkersMakeOneParagraph) {
  {
    const ListCompiled got = compile_list_html("<ol style='list-style-position:inside'><li>Milk<li>Eggs</ol>");
    ASSERT_EQ(got.list.items.size(), 2u);
    ASSERT_TRUE(got.list.items[1].single);
    // Marker and text are joined into one string, and the paragraph is tagged as the body, since
    // no separate label is left to tag.
    EXPECT_EQ(got.list.items[1].single->text, "2. Eggs");
    ASSERT_TRUE(got.list.items[1].single->role);
    EXPECT_EQ(*got.list.items[1].single->role, "LBody");
  }
  {
    const ListCompiled got = compile_list_html("<ul style='list-style-position:inside'><li> Tea  time </ul>");
    ASSERT_TRUE(got.list.items[0].single);
    // The bullet is a text character here, not a drawn shape. White space at the ends of the item
    // is dropped and the double space collapses to one.
    EXPECT_EQ(got.list.items[0].single->text, "\u2022 Tea time");
  }
  {
    // The item's text-transform upper-cases the marker too.
    const ListCompiled got = compile_list_html("<ol style='list-style:inside lower-roman'><li>a<li>b<li>c<li style='text-transform:"
                                 "uppercase'>text</ol>");
    // The fourth item is the one with the uppercase style, and 4 in lower-roman is iv, so both the
    // marker and the word change case.
    ASSERT_TRUE(got.list.items[3].single);
    EXPECT_EQ(got.list.items[3].single->text, "IV. TEXT");
  }
  {
    // A ::before keeps a separate marker paragraph that carries the inside flag.
    const ListCompiled got = compile_list_html("<ol style='list-style-position:inside'><li>a</ol>", "li::before { content: '>' }");
    // Generated content before the text means the item is no longer plain text, so item is set and
    // single is not.
    ASSERT_TRUE(got.list.items[0].item);
    EXPECT_EQ(got.list.items[0].marker_text(), "1. ");
    EXPECT_TRUE(got.list.items[0].item->marker_inside);
  }
  {
    // A block child is no plain text: marker and body.
    const ListCompiled got = compile_list_html("<ol style='list-style-position:inside'><li><p>a</p></ol>");
    ASSERT_TRUE(got.list.items[0].item);
  }
}

TEST(ListCompile, EmptyItems) {
  // Outside, an empty item yields nothing but keeps its number.
  const ListCompiled outside = compile_list_html("<ol><li>a<li><li>c</ol>");
  // The empty item has no entry at all, so two texts come back for three li elements, and the gap
  // between 1 and 3 shows that it was counted.
  EXPECT_EQ(marker_texts(outside.list), (std::vector<std::string>{"1. ", "3. "}));
  // Inside, it is a paragraph of the marker alone.
  const ListCompiled inside = compile_list_html("<ol style='list-style-position:inside'><li></ol>");
  ASSERT_EQ(inside.list.items.size(), 1u);
  ASSERT_TRUE(inside.list.items[0].single);
  EXPECT_EQ(inside.list.items[0].single->text, "1. ");
}

// The numerals one to three come out as a flowable of their own that carries the number. From four
// on the marker is an ordinary paragraph, here the characters for four and five, each followed by
// an ideographic comma.
TEST(ListCompile, CjkDecimalDrawsTheFirstThree) {
  const ListCompiled got =
      compile_list_html("<ol style='list-style-type:cjk-decimal'><li>a<li>b<li>c<li>d<li>e</ol>");
  ASSERT_EQ(got.list.items.size(), 5u);
  for (int i = 0; i < 3; ++i) {
    const auto* cjk = dynamic_cast<const layout::CjkDecimalMarkerFlowable*>(got.list.items[i].item->marker.get());
    ASSERT_TRUE(cjk);
    // The flowable holds the plain number, counted from 1, while i counts from 0.
    EXPECT_EQ(cjk->numeral, uint64_t(i + 1));
  }
  EXPECT_EQ(got.list.items[3].marker_text(), "\u56DB\u3001");
  EXPECT_EQ(got.list.items[4].marker_text(), "\u4E94\u3001");
}

TEST(ListCompile, ImageMarkers) {
  const std::string png =
      "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAABAAAAAICAIAAAB/"
      "FOjAAAAAFElEQVR4nGP4z8BAEiJN9agGIhEAJMZ/gd5KfaIAAAAASUVORK5CYII=";
  {
    const ListCompiled got = compile_list_html("<ul><li>a</ul>", "li { list-style-image: url(\"" + png + "\") }");
    const auto* img = dynamic_cast<const layout::ImageFlowable*>(got.list.items[0].item->marker.get());
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width.to_milli(), 12000);
    EXPECT_EQ(img->height.to_milli(), 6000);
    // The gap is asserted apart from the image size; that it equals the image's height of 6pt is
    // true for this input.
    EXPECT_EQ(got.list.items[0].item->marker_gap.to_milli(), 6000);
    EXPECT_EQ(*got.list.list->rare().list_numbering, "Unordered");
    // Without a filter in the style the image carries none, which gives the next case its
    // contrast.
    EXPECT_FALSE(img->filter);
  }
  {
    // The marker style's filter reaches the image.
    const ListCompiled got = compile_list_html("<ul><li>a</ul>", "li { filter: brightness(0.5); list-style-image: url(\"" + png + "\") }");
    const auto* img = dynamic_cast<const layout::ImageFlowable*>(got.list.items[0].item->marker.get());
    ASSERT_TRUE(img);
    EXPECT_TRUE(img->filter);
  }
  {
    // A name that resolves to nothing: a square of the font size.
    const ListCompiled got = compile_list_html("<ul><li>a</ul>", "li { font-size: 10pt; list-style-image: url(missing.png) }");
    const auto* img = dynamic_cast<const layout::ImageFlowable*>(got.list.items[0].item->marker.get());
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width.to_milli(), 10000);
    EXPECT_EQ(img->height.to_milli(), 10000);
  }
  {
    const ListCompiled got =
        compile_list_html("<ul><li>a</ul>", "li { font-size: 9pt; list-style-image: linear-gradient(red, blue) }");
    // A gradient has no size of its own, so the marker is a painted area as wide as the font size,
    // 9pt.
    const auto* g = dynamic_cast<const layout::BackgroundPaintFlowable*>(got.list.items[0].item->marker.get());
    ASSERT_TRUE(g);
    EXPECT_EQ(g->width.to_milli(), 9000);
  }
}

TEST(ListCompile, StandaloneListItems) {
  {
    // Outside any list auto is a disc, also inside an ol's non-item child.
    const auto story = story_of("<div style='display:list-item'>a</div>");
    // The box has the role LI though no L surrounds it, so the item is looked up by that role.
    // at() throws on an empty result instead of reading past the end.
    const ItemView v = view_item(boxes(story, "LI").at(0));
    ASSERT_TRUE(v.item);
    EXPECT_TRUE(dynamic_cast<const layout::ListBulletFlowable*>(v.item->marker.get()));
  }
  {
    // An inside disc before plain text: one paragraph and the bullet at
    // four thirds of the font size minus the bullet.
    const auto story =
        story_of("<div style='display:list-item; list-style-position:inside; font-size:12pt'>text</div>");
    const ItemView v = view_item(boxes(story, "LI").at(0));
    ASSERT_TRUE(v.item);
    EXPECT_TRUE(v.item->marker_inside);
    // Four thirds of 12pt is 16pt; less the 3.818pt disc that leaves 12.182pt.
    EXPECT_EQ(v.item->marker_gap.to_milli(), 12182);
    const auto* p = dynamic_cast<const layout::Paragraph*>(v.item->body.get());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->text, "text");
  }
  {
    // An empty item keeps its marker; its body is an empty spacer.
    const auto story = story_of("<div style='display:list-item; list-style-type: decimal'></div>");
    const ItemView v = view_item(boxes(story, "LI").at(0));
    ASSERT_TRUE(v.item);
    EXPECT_EQ(v.marker_text(), "1. ");
    // The body is present even for an empty item, so code that follows item->body need not expect
    // null here.
    EXPECT_TRUE(v.item->body->is_spacer());
  }
  {
    // Standalone items number through the list-item counter.
    const auto story = story_of("<div class=i>a</div><div class=i>b</div>",
                                ".i { display: list-item; list-style-type: lower-alpha }");
    // The second div reads "b. ", so the count passes from one standalone item to the next without
    // a list to hold it.
    EXPECT_EQ(view_item(boxes(story, "LI").at(1)).marker_text(), "b. ");
  }
}

TEST(ListCompile, ItemShapes) {
  // An inline-block item has no marker and comes out inline; an
  // inline-list-item li is numbered and stays a block item.
  const ListCompiled got = compile_list_html("<ol><li style='display:inline-block'>a<li style='display:inline-list-item'>b</ol>");
  ASSERT_EQ(got.list.items.size(), 2u);
  EXPECT_FALSE(got.list.items[0].line);  // an inline run, no marker
  // The whole story is searched for "1.", since an inline run has no marker object to inspect.
  // text_content() may hold no value, which counts as empty text.
  EXPECT_EQ(got.story.front()->text_content().value_or("").find("1."), std::string::npos);
  // The inline-block item shows no marker but still takes number 1, so the next one is 2.
  EXPECT_EQ(got.list.items[1].marker_text(), "2. ");
}

TEST(ListCompile, NestedListsRoundTheFirstLine) {
  const ListCompiled got = compile_list_html("<ol><li>a<ol><li>b<li>c</ol></ol>");
  ASSERT_EQ(got.list.items.size(), 1u);
  // The outer item holds a list: its line box is kept in whole CSS pixels.
  const auto* li = as_box(got.list.list->children[0].get());
  ASSERT_TRUE(li);
  // Plain unwrap is used on purpose, as unwrap_pixel would remove the very wrapper being tested.
  EXPECT_TRUE(dynamic_cast<const layout::CssPixelHeightFlowable*>(unwrap(li->children[0].get())));
  // Only the outer list, outside any li, is pixel-rounded as a whole.
  const auto* body = as_box(got.story.at(0).get());
  ASSERT_TRUE(body);
  const auto* px = dynamic_cast<const layout::CssPixelHeightFlowable*>(unwrap(body->children.at(0).get()));
  ASSERT_TRUE(px);
  // Compares addresses: the box inside the pixel wrapper is the outer list itself, with no further
  // box between them.
  EXPECT_EQ(as_box(px->child.get()), got.list.list);
  const auto lists = boxes(got.story, "L");
  ASSERT_EQ(lists.size(), 2u);
}

TEST(ListCompile, CounterFunctionsUseTheirStyle) {
  const auto story = story_of("<h2>A</h2><h2>B</h2><h2>C</h2><h2>D</h2>",
                              "h2::before { counter-increment: s; content: counter(s, lower-roman) ':' }"
                              "h2::after { content: ' ' counters(s, '.', upper-alpha) }");
  const auto texts = story_texts(story);
  ASSERT_EQ(texts.size(), 4u);
  // The fourth heading has the count 4, written iv before the text and D after it. The counter has
  // one level, so counters() has nothing to join and its "." does not appear.
  EXPECT_EQ(texts[3], "iv:D D");
}

TEST(ListCompile, DrawnStructureTags) {
  // The drawn list opens L (with its numbering), then per item LI, Lbl
  // and LBody, in that order.
  const auto story = story_of("<ol><li>one<li>two</ol>");
  ASSERT_EQ(story.size(), 1u);
  canvas::Canvas canvas(Pt::from_points(600), Pt::from_points(800));
  // Layout comes before drawing, because draw is passed the height that wrap worked out.
  const auto size = story[0]->wrap(Pt::from_points(400), Pt::from_points(800));
  story[0]->draw(canvas, Pt::ZERO, Pt::ZERO, Pt::from_points(400), size.height);
  std::vector<std::string> tags, numbering;
  for (const auto& c : canvas.commands) {
    // Only opening tags are collected, so the sequence shows order and not nesting. In each item a
    // Span follows LBody.
    if (const auto* t = c.get_if<canvas::cmd::BeginTag>()) tags.push_back(t->role);
    // Metadata shares the command stream with the tags, so the key picks out the list's numbering.
    // It must turn up once for the list, not once per item.
    if (const auto* m = c.get_if<canvas::cmd::Meta>(); m && m->key == "__mq_list_numbering")
      numbering.push_back(m->value);
  }
  EXPECT_EQ(tags, (std::vector<std::string>{"L", "LI", "Lbl", "LBody", "Span", "LI", "Lbl", "LBody", "Span"}));
  EXPECT_EQ(numbering, (std::vector<std::string>{"Decimal"}));
}

TEST(ListCompile, DeeplyNestedListsStayBounded) {
  // Hostile nesting: the walk keeps the deep part as text, no overflow.
  std::string html;
  // No li or ol is closed, so each round opens a list inside the item before it, 3000 levels deep.
  for (int i = 0; i < 3000; ++i) html += "<ol><li>x";
  const auto story = story_of(html, "li { list-style-position: inside }");
  ASSERT_EQ(story.size(), 1u);
  // Compiling is not enough: layout also walks the nested flowables, so it has to finish and give
  // a height above zero.
  EXPECT_GT(story[0]->wrap(Pt::from_points(400), layout::UNBOUNDED_HEIGHT).height, Pt::ZERO);
}

TEST(ListCompile, ImageMarkersFromBundleAssets) {
  // A bundle with a 16 x 8 PNG and an SVG: the PNG gives a 12 x 6 pt image,
  // the SVG a drawing of the font size.
  const auto bytes = core::decode_base64(
      "iVBORw0KGgoAAAANSUhEUgAAABAAAAAICAIAAAB/FOjAAAAAFElEQVR4nGP4z8BAEiJN9agGIhEAJMZ/gd5KfaIAAAAASUVORK5CYII=");
  ASSERT_TRUE(bytes.ok());
  // The asset takes its content as a string. The iterator pair copies the full length, so zero
  // bytes in the PNG do not cut it short.
  const std::string png(bytes->begin(), bytes->end());
  assets::AssetList list;
  list.push_back(assets::Asset{"dot.png", png, std::nullopt, false, assets::AssetKind::Image});
  list.push_back(assets::Asset{"mark.svg",
                               "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
                               "<rect width='10' height='10' fill='red'/></svg>",
                               std::nullopt, false, assets::AssetKind::Svg});
  // Takes over the assets by move, so list must not be used afterwards. The story is compiled with
  // a pointer to this set.
  const assets::AssetSet bundle(std::move(list));
  const style::StyleContext styles =
      styles_from(".p { list-style-image: url(dot.png) } .s { font-size: 8pt; list-style-image: url(mark.svg) }");
  const auto story = html::compile_story("<ul><li class=p>a<li class=s>b</ul>", styles, nullptr, &bundle, {});
  const ListView v = view_list(boxes(story, "L").at(0));
  ASSERT_EQ(v.items.size(), 2u);
  const auto* img = dynamic_cast<const layout::ImageFlowable*>(v.items[0].item->marker.get());
  ASSERT_TRUE(img);
  // A CSS pixel is three quarters of a point, so 16 x 8 pixels become 12 x 6pt.
  EXPECT_EQ(img->width.to_milli(), 12000);
  EXPECT_EQ(img->height.to_milli(), 6000);
  // rfind with position 0 can match only at the start, so this is a prefix test: the bundle image
  // is referred to by its data, not by the name dot.png.
  EXPECT_EQ(img->resource_id.rfind("data:image/png;base64,", 0), 0u);
  const auto* svg = dynamic_cast<const layout::SvgFlowable*>(v.items[1].item->marker.get());
  ASSERT_TRUE(svg);
  // The drawing is 10 wide in its own units, yet the marker takes the item's font size, 8pt.
  EXPECT_EQ(svg->width.to_milli(), 8000);
  EXPECT_TRUE(svg->image);
}
