// Owner metadata, accessibility-only text and the wrappers that the
// element's box-level CSS puts around its items.
#include <gtest/gtest.h>

#include "html/walk/item_wrapping.h"
#include "html/walk/owner_meta.h"
#include "html/walk/reversed_counters.h"
#include "markup/html_parser.h"
#include "layout/containers/container.h"
#include "layout/containers/positioned.h"
#include "layout/core/simple_flowables.h"
#include "layout/containers/wrappers.h"
#include "story_test_support.h"
#include "story_tree.h"
#include "style/cascade/compute.h"
#include "style/computed/computed_style.h"

using namespace miraloten;
using story_test::story_of;
using namespace story_tree;

namespace miraloten::layout {
// GoogleTest finds this printer by argument-dependent lookup, so it has to sit in the namespace of
// MetaEntry. Failed comparisons then show key and value instead of raw bytes.
void PrintTo(const MetaEntry& e, std::ostream* os) { *os << "{" << e.key << ", " << e.value << "}"; }
}  // namespace miraloten::layout


TEST(OwnerMeta, BareSectionGetsTagSelectorAndPath) {
  // The source has no html or body element; the parser adds both, which is why the path starts
  // with them. Comparing whole vectors checks the order of the entries as well.
  const auto story = story_of("<section>x</section>");
  const std::vector<layout::MetaEntry> want{
      {"mq.owner.tag", "section"},
      {"mq.owner.selector", "section:nth-of-type(1)"},
      {"mq.owner.dom_path", "html:nth-of-type(1) > body:nth-of-type(1) > section:nth-of-type(1)"}};
  EXPECT_EQ(owner_of(story, "section"), want);
}

TEST(OwnerMeta, AttributePairsComeFirstAndOwnKeysOverwrite) {
  // Pieces without "=" or without a key are dropped, as is the __mq_ key. mq.owner.tag keeps the
  // place it got from data-mq, but its value becomes the real tag, div. The component from data-mq
  // wins over data-mq-component. A blank role adds nothing, the page is trimmed to 3, and id and
  // classes come out in lower case.
  const auto story = story_of(
      "<div id=Main class='A b' data-mq='a=1; b; =x; c = two words ; __mq_page_size=A3; mq.owner.tag=zzz;"
      " mq.owner.component=card' data-mq-component=other data-mq-role='  ' data-mq-page=' 3 '"
      " data-mq-id=src>x</div>");
  const std::vector<layout::MetaEntry> want{
      {"a", "1"},
      {"c", "two words"},
      {"mq.owner.tag", "div"},
      {"mq.owner.component", "card"},
      {"mq.owner.selector", "div#main.a.b:nth-of-type(1)"},
      {"mq.owner.dom_path", "html:nth-of-type(1) > body:nth-of-type(1) > div#main.a.b:nth-of-type(1)"},
      {"mq.owner.id", "main"},
      {"mq.owner.source_id", "src"},
      {"mq.owner.classes", "a b"},
      {"mq.owner.page", "3"}};
  EXPECT_EQ(owner_of(story, "div"), want);
}

// "__mq_" keys are the engine's own markers: a document cannot forge them.
TEST(OwnerMeta, InternalMarkerKeysAreDropped) {
  const auto story = story_of("<div data-mq='__mq_page_size=A3; __mq_named_string:x=y'></div>");
  // With its pairs dropped, the div has nothing that marks it as significant. Being empty too, it
  // leaves neither metadata nor a spacer.
  EXPECT_EQ(meta_with(story, "mq.owner.tag", "div"), nullptr);
  EXPECT_TRUE(all_of<layout::Spacer>(story).empty());
  const auto with_id = story_of("<div id=k data-mq='__mq_page_size=A3;k=v'></div>");
  const auto entries = owner_of(with_id, "div");
  // An empty list would let the loop below pass without checking anything, and front() needs at
  // least one entry.
  ASSERT_FALSE(entries.empty());
  for (const auto& e : entries) EXPECT_FALSE(e.key.starts_with("__mq_")) << e.key;
  EXPECT_EQ(entries.front(), (layout::MetaEntry{"k", "v"}));
}

TEST(OwnerMeta, EmptySignificantElementLeavesOneAnchor) {
  const auto story = story_of("<div id=x></div><div></div>");
  const layout::MetaFlowable* meta = meta_with(story, "mq.owner.id", "x");
  ASSERT_NE(meta, nullptr);
  const auto* spacer = dynamic_cast<const layout::Spacer*>(meta->child.get());
  ASSERT_NE(spacer, nullptr);
  // The anchor is one hundredth of a point high: 10 thousandths. It gives the metadata something
  // to hang on and takes almost no room.
  EXPECT_EQ(spacer->height.to_milli(), 10);
  EXPECT_EQ(all_of<layout::Spacer>(story).size(), 1u);  // the plain empty div leaves nothing
}

// Only the dispatch road carries owner metadata: not an inline element,
// not one with display contents, not a plain div.
TEST(OwnerMeta, RoadsWithoutMetadata) {
  const auto story = story_of("<p><span id=a>x</span></p><div id=b style='display:contents'>y</div><div>z</div>");
  EXPECT_EQ(meta_with(story, "mq.owner.id", "a"), nullptr);
  EXPECT_EQ(meta_with(story, "mq.owner.id", "b"), nullptr);
  EXPECT_EQ(meta_with(story, "mq.owner.tag", "div"), nullptr);
}

TEST(OwnerMeta, SetOwnerMetaTrimsAndKeepsPosition) {
  // Four calls cover the four outcomes. A value is trimmed and replaced in place (a becomes 9 and
  // stays first), a blank one leaves the old value, a missing one adds no key, and a new key goes
  // to the end. Trimming also takes off the no-break and the ideographic space.
  html::OwnerMetaList meta{{"a", "1"}, {"b", "2"}};
  html::set_owner_meta(meta, "a", " 9 ");
  html::set_owner_meta(meta, "b", "   ");
  html::set_owner_meta(meta, "c", std::nullopt);
  html::set_owner_meta(meta, "d", "\u00a0x\u3000");
  EXPECT_EQ(meta, (html::OwnerMetaList{{"a", "9"}, {"b", "2"}, {"d", "x"}}));
}

TEST(OwnerMeta, TruthyAttributes) {
  // An attribute that is present but empty or blank counts as true, as with HTML's boolean
  // attributes. Words are trimmed and compared without regard to case.
  for (const char* yes : {"", "  ", "1", "on", "YES", " True "}) EXPECT_TRUE(html::is_truthy_attribute(yes)) << yes;
  // The whole value has to match, so "yes please" is false, and so is a number other than 1.
  for (const char* no : {"0", "no", "false", "yes please", "2"}) EXPECT_FALSE(html::is_truthy_attribute(no)) << no;
}

TEST(OwnerMeta, AccessibilityOnlyText) {
  // Hidden, floated and positioned: still emitted, as plain text.
  const auto story = story_of(
      "<div data-mq-a11y-only style='display:none'> Read\n  me <b>now</b></div>"
      "<div data-mq-a11y-only=no>seen</div><div data-mq-a11y-only>   </div>"
      "<div data-mq-a11y-only=yes style='position:relative;float:left'>x</div>");
  const auto sr = all_of<layout::ScreenReaderTextFlowable>(story);
  // Two of the four divs qualify. The value "no" switches the feature off, and the div with
  // nothing but spaces has no text to emit.
  ASSERT_EQ(sr.size(), 2u);
  // The text includes that of child elements, with line breaks and runs of spaces collapsed to
  // single spaces.
  EXPECT_EQ(*sr[0]->text, "Read me now");
  EXPECT_EQ(*sr[1]->text, "x");
  EXPECT_TRUE(all_of<layout::FloatFlowable>(story).empty());
  EXPECT_TRUE(all_of<layout::RelativePositionedFlowable>(story).empty());
  // The div switched off with "no" is laid out as usual, so its text has to appear among the
  // visible texts.
  const auto texts = story_test::story_texts(story);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "seen"), texts.end());
}

TEST(ItemWrapping, FloatClearAndPositionedWrappers) {
  // float: right around three items: one float of a container of three.
  {
    const auto story = story_of("<div style='float:right'><p>a</p><p>b</p><p>c</p></div>");
    const auto* fl = first_of<layout::FloatFlowable>(story);
    ASSERT_NE(fl, nullptr);
    EXPECT_EQ(fl->side, layout::FloatSide::Right);
    const auto* box = dynamic_cast<const layout::ContainerFlowable*>(bare(fl->child.get()));
    ASSERT_NE(box, nullptr);
    // The three paragraphs share one float; wrapped one by one they would become three floats side
    // by side.
    EXPECT_EQ(box->children.size(), 3u);
  }
  // Relative inside clear: both.
  {
    const auto story = story_of("<div style='position:relative;clear:both'><p>a</p></div>");
    const auto* clear = first_of<layout::ClearFlowable>(story);
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->clear, 2);
    // The nesting order matters: clear is the outer wrapper and the relative box sits inside it.
    EXPECT_NE(dynamic_cast<const layout::RelativePositionedFlowable*>(bare(clear->child.get())), nullptr);
  }
  // A float inside a flex container is not floated.
  {
    const auto story = story_of("<div style='display:flex'><span style='float:left'>a</span></div>");
    EXPECT_EQ(first_of<layout::FloatFlowable>(story), nullptr);
  }
}

// The line height in CSS pixels decides. 14.4pt is 19.2 pixels, just past 19, so the
// bottom-anchored box is aligned. 15pt is exactly 20 and 15.5pt is about 20.67, too far past, so
// neither is. The fixed box with both top and bottom set is not aligned even at 19.2.
TEST(ItemWrapping, AbsoluteBoxSnapsOnlyJustPastAPixel) {
  struct Case {
    const char* css;
    bool aligned;
    bool fixed;
  };
  const Case cases[] = {
      {"position:absolute;bottom:0;line-height:14.4pt", true, false},
      {"position:absolute;bottom:0;line-height:15pt", false, false},
      {"position:absolute;bottom:0;line-height:15.5pt", false, false},
      {"position:fixed;top:0;bottom:0;line-height:14.4pt", false, true},
  };
  for (const Case& c : cases) {
    const auto story = story_of(std::string("<div style='") + c.css + "'>x</div>");
    const auto* abs = first_of<layout::AbsolutePositionedFlowable>(story);
    ASSERT_NE(abs, nullptr) << c.css;
    EXPECT_NE(meta_with(story, "mq.owner.tag", "div"), nullptr) << c.css;  // positioned: significant
    EXPECT_EQ(abs->aligned_inner != nullptr, c.aligned) << c.css;
    EXPECT_EQ(abs->fixed, c.fixed) << c.css;
  }
}

TEST(ItemWrapping, FlexFieldsOrderAndBasis) {
  auto styles = story_test::styles_from("");
  style::ComputedStyle s = style::initial_computed_style(styles);
  s.float_ = css::FloatValue::Left;
  s.layout.edit().order = 3;
  s.layout.edit().flex_grow = 2;
  std::vector<html::LayoutItem> one;
  one.push_back(html::LayoutItem::block(std::make_unique<layout::Spacer>(layout::BreakHints{}, Pt::from_points(1))));
  // Each wrapper consumes the items it is given, so the vector is moved in and the result used
  // from here on.
  auto floated = html::wrap_items_for_float(std::move(one), s);
  ASSERT_EQ(floated.size(), 1u);
  // The float wrapper passes order and flex-grow from the style on to the one item it makes, but
  // sets no basis.
  EXPECT_EQ(floated[0].order, 3);
  EXPECT_FALSE(floated[0].basis);
  EXPECT_EQ(floated[0].flex_grow, 2.0f);
  auto positioned = html::wrap_items_absolute(std::move(floated), s);
  ASSERT_EQ(positioned.size(), 1u);
  // The same style still has order 3, and the item passed in had it too, yet the absolute wrapper
  // yields 0.
  EXPECT_EQ(positioned[0].order, 0);
  // Nothing in, nothing out, for every wrapper.
  EXPECT_TRUE(html::wrap_items_for_float({}, s).empty());
  EXPECT_TRUE(html::wrap_items_relative({}, s).empty());
  EXPECT_TRUE(html::wrap_items_absolute({}, s).empty());
  // Set just before the last check, so that the clear wrapper meets empty input while a clear is
  // in force.
  s.clear = css::ClearValue::Both;
  EXPECT_TRUE(html::wrap_items_for_clear({}, s).empty());
}

TEST(ItemWrapping, NamedStringsAndRunningElements) {
  const auto story = story_of("<h1 style='string-set: title content(), chapter \"Two\"'>Big\n   title</h1>"
                              "<div style='position: running(head)'><p>a</p><p>b</p><p>c</p></div>"
                              "<div style='position: running(none)'></div>");
  // Both names from one string-set declaration land in a single wrapper, in the order declared.
  // content() stands for the heading's text with its white space collapsed.
  const std::vector<layout::MetaEntry> named{{"__mq_named_string:title", "Big title"},
                                             {"__mq_named_string:chapter", "Two"}};
  const layout::MetaFlowable* strings = meta_with(story, "__mq_named_string:title", "Big title");
  ASSERT_NE(strings, nullptr);
  EXPECT_EQ(*strings->entries, named);
  const auto runs = all_of<layout::RunningElementMarkerFlowable>(story);
  ASSERT_EQ(runs.size(), 1u);  // the empty running element vanishes
  EXPECT_EQ(*runs[0]->name, "head");
  // A running element has one content flowable, so its three paragraphs are gathered in a
  // container.
  const auto* box = dynamic_cast<const layout::ContainerFlowable*>(bare(runs[0]->content.get()));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->children.size(), 3u);
}

TEST(ItemWrapping, TallImageMakesARelativeBox) {
  // A printf format with two slots: extra declarations for the div, then the image height. The
  // longest result has fewer than 80 characters, well within the buffer of 200.
  const char* html = "<div style='height:50pt%s'>t<img style='height:%s'></div>";
  struct Case {
    const char* extra;
    const char* img;
    bool relative;
  };
  // An 80pt image overflows the 50pt div and brings in the relative box. A 40pt image fits, and
  // with overflow hidden the tall one does not need it.
  for (const Case& c : {Case{"", "80pt", true}, Case{"", "40pt", false}, Case{";overflow:hidden", "80pt", false}}) {
    char buf[200];
    std::snprintf(buf, sizeof buf, html, c.extra, c.img);
    const auto story = story_of(buf);
    const bool relative = first_of<layout::RelativePositionedFlowable>(story) != nullptr;
    EXPECT_EQ(relative, c.relative) << buf;
  }
}

TEST(ReversedCounters, StartsFromTheIncrementsInScope) {
  struct Case {
    const char* css;
    const char* html;
    const char* want;  // the texts of the story, or their start
  };
  const char* list = "<div><p>a</p><p>b</p><p>c</p></div>";
  // The start is the negated sum of the increments plus the last one negated once more. Three
  // steps of -2 give 6 + 2 = 8, so the items read 6, 4, 2. Steps of -1 in ::after start at 3 + 1 =
  // 4, and since ::before is written ahead of the step, the first item reads 4. In the nested case
  // the section starts its own c at 0, hence -1 and -2.
  const Case cases[] = {
      {"p{counter-increment:c -1}", list, "3 a|2 b|1 c"},
      {"p{counter-increment:c -2}", list, "6 a|4 b|2 c"},
      // A hidden item does not count; a nested reset owns its own scope.
      {"p{counter-increment:c -1}", "<div><p>a</p><p style='display:none'>x</p><p>b</p></div>", "2 a|1 b"},
      {"p{counter-increment:c -1} section{counter-reset:c}",
       "<div><p>a</p><article><section><p>x</p><p>y</p></section></article><p>b</p></div>", "2 a|-1 x|-2 y|1 b"},
      // A counter-set in scope ends the count: a counts, 10 is added.
      {"p{counter-increment:c -1}", "<div><p>a</p><p style='counter-set:c 10'>b</p><p>c</p></div>", "11 a|"},
      // Increments in ::after count like the items' own.
      {"p::after{content:'';counter-increment:c -1}", list, "4 a|3 b|2 c"},
  };
  for (const Case& c : cases) {
    const std::string css = std::string("div{counter-reset:reversed(c)} p::before{content:counter(c) ' '} ") + c.css;
    const auto story = story_of(c.html, css);
    std::string got;
    for (const std::string& t : story_test::story_texts(story)) {
      // Entries without visible text would add stray separators, so they are left out of the
      // joined string.
      if (t.empty() || t == "<none>") continue;
      if (!got.empty()) got += "|";
      got += t;
    }
    // Compares only as many characters as the expected text has. The counter-set case relies on
    // this, as it gives just the start.
    EXPECT_EQ(got.substr(0, std::string_view(c.want).size()), c.want) << c.css << " " << c.html << " -> " << got;
  }
}

TEST(ReversedCounters, NoIncrementsStartsAtZero) {
  const auto story = story_of("<div><p>x</p></div>", "div{counter-reset:reversed(c)} p::before{content:counter(c)}");
  EXPECT_EQ(testing::PrintToString(story_test::story_texts(story)), "{ \"0x\" }");
}

// A style attribute past 64 MiB is ignored; one of exactly 64 MiB applies.
TEST(ItemWrapping, StyleAttributeLimit) {
  const std::string decl = "float:right;";
  // Tries the limit itself and one byte more, the two sizes between which the behaviour changes.
  for (const size_t size : {style::kMaxStyleAttributeBytes, style::kMaxStyleAttributeBytes + 1}) {
    std::string html = "<div style='" + decl;
    // Pads the attribute with spaces to exactly size bytes. Trailing spaces mean nothing in CSS,
    // so the length alone can make the difference.
    html.append(size - decl.size(), ' ');
    html += "'>x</div>";
    const auto story = story_of(html);
    const bool floated = first_of<layout::FloatFlowable>(story) != nullptr;
    EXPECT_EQ(floated, size == style::kMaxStyleAttributeBytes) << size;
  }
}

TEST(ReversedCounters, WalkTotals) {
  struct Case {
    const char* css;
    const char* html;
    html::ReversedCounterWalk want;
  };
  // total is the negated sum up to the point where the walk ends and last is the negated final
  // increment. With counter-set 10 on the second item, the first gives 1 and the set value 10, so
  // total is 11 and stopped is true. Two increments of 2147483647 would reach -4294967294, which
  // is held at the smallest int, spelled as a subtraction because 2147483648 does not fit an int
  // literal.
  const Case cases[] = {
      {"p{counter-increment:c -2}", "<div><p>a</p><p>b</p><p>c</p></div>", {6, 2, false}},
      {"p{counter-increment:c -1}", "<div><p>a</p><p style='counter-set:c 10'>b</p><p>c</p></div>", {11, 1, true}},
      {"p{counter-increment:c 2147483647}", "<div><p>a</p><p>b</p></div>", {-2147483647 - 1, -2147483647, false}},
      {"", "<div><p>a</p></div>", {0, 0, false}},
  };
  for (const Case& c : cases) {
    const style::StyleContext styles = story_test::styles_from(c.css);
    const markup::DomNodeRef doc = markup::parse_html_document(c.html);
    const markup::DomNode* div = nullptr;
    // A depth-first search with its own stack. It holds raw pointers into the tree, so doc has to
    // stay alive. Each document has one div, so the order of the visit does not matter.
    std::vector<const markup::DomNode*> stack{doc.get()};
    while (!stack.empty() && !div) {
      const markup::DomNode* n = stack.back();
      stack.pop_back();
      if (n->is_element() && n->local_name() == "div") div = n;
      for (const auto& ch : n->child_nodes()) stack.push_back(ch.get());
    }
    ASSERT_NE(div, nullptr);
    const css::ElementInfo info = css::build_element_info(*div, false);
    const style::ComputedStyle s =
        style::compute_element_style(styles, info, style::initial_computed_style(styles), std::nullopt, {});
    const html::ElementInfoLookup lookup = [](const markup::DomNode& n) { return css::build_element_info(n, false); };
    const html::ReversedCounterWalk got = html::reversed_counter_start(*div, styles, s, info, {}, "c", true, lookup);
    EXPECT_EQ(got.total, c.want.total) << c.css << c.html;
    EXPECT_EQ(got.last, c.want.last) << c.css << c.html;
    EXPECT_EQ(got.stopped, c.want.stopped) << c.css << c.html;
  }
}

// The kept path starts agree with paths built from the root, whichever
// levels of the chain change between two elements.
TEST(OwnerMeta, DomPathCacheFollowsTheChain) {
  auto record = [](std::string tag, uint64_t type_index, std::optional<std::string> id = {},
                   std::vector<std::string> classes = {}) {
    css::ElementInfo r;
    r.tag = std::move(tag);
    r.type_index = type_index;
    r.id = std::move(id);
    r.classes = std::move(classes);
    return r;
  };
  const css::ElementInfo html = record("html", 1), body = record("body", 1), nameless = record("", 1);
  const std::vector<std::vector<css::ElementInfo>> chains{
      {html, body, record("div", 1, std::nullopt, {"a", "b", "c", "d"})},
      {html, body, record("div", 1, std::nullopt, {"a", "b", "x", "d"})},  // a shown class differs
      {html, body, record("div", 1, std::nullopt, {"a", "b", "x", "e"})},  // only a hidden one differs
      {html, body, record("div", 2), record("p", 3, "k")},
      {html, body, record("div", 2), nameless, record("p", 3, "k")},
      {html, body},
      {html, body, record("div", 2, "id"), record("p", 3, "k")},
      {},
  };
  // One cache serves all the chains, so each lookup starts from what the previous chain left
  // behind. The local variable html does not get in the way here, since name lookup before ::
  // ignores variables.
  html::DomPathCache cache;
  for (const auto& chain : chains) {
    // Builds the expected prefix afresh from the root. Elements without a tag add nothing, so the
    // chain with the nameless level has the same text as the one before it. Each part ends in " >
    // ", ready for the element's own selector, and an empty chain gives an empty string.
    std::string want;
    for (const css::ElementInfo& a : chain)
      if (!a.tag.empty()) want += css::element_selector_text(a) + " > ";
    EXPECT_EQ(cache.prefix(chain), want);
  }
}
