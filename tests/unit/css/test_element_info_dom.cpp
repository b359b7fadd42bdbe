// Element records built from parsed HTML, their facts, the attribute helpers,
// and selector verdicts on real documents.
#include <gtest/gtest.h>

#include "time_bound.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "css/syntax/element_info.h"
#include "css/syntax/matcher.h"
#include "markup/dom.h"
#include "markup/html_parser.h"

using namespace miraloten::css;
using miraloten::markup::DomAttribute;
using miraloten::markup::DomAttributeMap;
using miraloten::markup::DomDescendants;
using miraloten::markup::DomNode;
using miraloten::markup::DomNodeRef;
using miraloten::markup::parse_html_document;

namespace {

// The elements of a parsed document that carry an "id" attribute.
struct Doc {
  DomNodeRef doc;
  explicit Doc(std::string_view html) : doc(parse_html_document(html)) {}

  DomNodeRef by_id(std::string_view id) const {
    auto walk = DomDescendants::of(*doc);
    while (auto n = walk.next())
      if ((*n)->is_element())
        if (auto v = miraloten::markup::get_attribute((*n)->attributes(), "id"); v && *v == id) return *n;
    ADD_FAILURE() << "no element " << id;
    return nullptr;
  }
  std::vector<DomNodeRef> elements() const {
    std::vector<DomNodeRef> out;
    auto walk = DomDescendants::of(*doc);
    while (auto n = walk.next())
      if ((*n)->is_element()) out.push_back(*n);
    return out;
  }
};

// Ids (attribute values as written) of the elements that match, in document order.
std::string matching_ids(const Doc& doc, const ElementInfoTree& tree, const std::string& selector) {
  auto sel = parse_complex_selector(selector);
  EXPECT_TRUE(sel.has_value()) << selector;
  if (!sel) return "?";
  std::string got;
  for (const auto& el : doc.elements()) {
    auto id = miraloten::markup::get_attribute(el->attributes(), "id");
    if (!id) continue;
    auto at = tree.find(el.get());
    EXPECT_TRUE(at.has_value());
    if (!at) continue;
    auto chain = tree.ancestors(*at);
    if (match_selector(*sel, tree.nodes[*at].element, chain, PseudoTarget::Element))
      got += (got.empty() ? "" : " ") + std::string(*id);
  }
  return got;
}

}  // namespace

TEST(CssElementInfoDom, BasicFactsFromParsedHtml) {
  Doc d(R"(<html lang="de-CH"><body><div id="box">
      <span id="s1"></span>text<!-- c --><p id="p1">x</p><b id="b1"> </b><p id="p2"><!-- only --></p>
      <my-widget id="w" lang="">y</my-widget>
      <div></div><DIV ID=Main CLASS="a B c d" data-X=Keep>z</DIV></div>)");
  auto p1 = build_element_info(*d.by_id("p1"), false);
  EXPECT_EQ(p1.tag, "p");
  EXPECT_EQ(p1.index, 2u);
  EXPECT_EQ(p1.sibling_count, 7u);
  EXPECT_EQ(p1.type_index, 1u);
  EXPECT_EQ(p1.type_count, 2u);  // the DIV written upper-case is no p
  EXPECT_EQ(element_selector_text(p1), "p#p1:nth-of-type(1)");
  EXPECT_EQ(p1.lang, "de-CH");  // inherited from html
  EXPECT_FALSE(p1.root);
  EXPECT_FALSE(p1.empty);

  EXPECT_FALSE(build_element_info(*d.by_id("b1"), false).empty);  // one space is text
  EXPECT_TRUE(build_element_info(*d.by_id("p2"), false).empty);   // a comment is not
  EXPECT_TRUE(build_element_info(*d.by_id("s1"), false).empty);

  auto w = build_element_info(*d.by_id("w"), false);
  EXPECT_FALSE(w.simple_name);
  EXPECT_EQ(w.lang, "");  // an empty lang ends the inheritance
  EXPECT_TRUE(build_element_info(*d.by_id("box"), false).simple_name);

  auto main = build_element_info(*d.by_id("Main"), false);
  EXPECT_EQ(main.id, "main");
  EXPECT_EQ(main.classes, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(main.attributes.at("data-x"), "Keep");
  EXPECT_EQ(main.attributes.at("class"), "a B c d");
  EXPECT_EQ(main.type_index, 2u);
  EXPECT_EQ(element_selector_text(main), "div#main.a.b.c:nth-of-type(2)");

  auto html = build_element_info(*d.doc->child_nodes().back(), false);
  EXPECT_TRUE(html.root);
  EXPECT_EQ(html.tag, "html");
}

TEST(CssElementInfoDom, RootFlagPositionsAndNamespacedAttributes) {
  // An html element below another element is not the root.
  auto outer = DomNode::new_element("div", miraloten::markup::kXhtmlNamespace, {});
  auto inner = DomNode::new_element("HTML", miraloten::markup::kXhtmlNamespace, {});
  DomNode::append_child(outer, inner);
  EXPECT_FALSE(build_element_info(*inner, false).root);
  EXPECT_FALSE(build_element_info(*inner, true).root);
  EXPECT_FALSE(build_element_info_tree(*outer, true).nodes[1].element.root);

  // A detached element: position 1 of 1 everywhere.
  auto lone = DomNode::new_element(
      "use", miraloten::markup::kSvgNamespace,
      DomAttributeMap::from_entries({{"http://www.w3.org/1999/xlink", "href", "#a"}, {"", "Width", "3"}}));
  for (bool relational : {false, true}) {
    auto info = build_element_info(*lone, relational);
    EXPECT_EQ(info.index + info.sibling_count + info.type_index + info.type_count, 4u);
    EXPECT_FALSE(info.root);
    // The namespaced attribute stays out of the map and the plain lookups.
    EXPECT_EQ(info.attributes.count("href"), 0u);
    EXPECT_EQ(info.attributes.at("width"), "3");
  }
  EXPECT_EQ(svg_filter_attribute_value(*lone, "HREF"), "#a");
  EXPECT_EQ(svg_filter_attribute_value(*lone, "width"), "3");
  EXPECT_EQ(inherited_attribute(*lone, "href"), std::nullopt);
  EXPECT_EQ(svg_filter_attribute_value(*DomNode::new_text("x"), "x"), std::nullopt);
  // Inheritance passes over nodes that are not elements and ends without a parent.
  auto text = DomNode::new_text("t");
  DomNode::append_child(lone, text);
  EXPECT_EQ(inherited_attribute(*text, "WIDTH"), "3");
  EXPECT_EQ(inherited_attribute(*text, "lang"), std::nullopt);
}

TEST(CssElementInfoDom, AttributePairs) {
  using P = std::vector<AttributePair>;
  const std::pair<const char*, P> cases[] = {
      {" a = 1; b; =x; c=two words;", {{"a", "1"}, {"c", "two words"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"k=;k=2;;", {{"k", ""}, {"k", "2"}}},
      {"\xC2\xA0x\xE3\x80\x80=\xE2\x80\x83y ", {{"x", "y"}}},  // Unicode white space is trimmed
      {"", {}},
      {";;;", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_attribute_pairs(text), want) << text;
  size_t pos = 0;
  std::string_view text = "a=1;junk;b=2";
  EXPECT_EQ(next_attribute_pair(text, pos), (AttributePair{"a", "1"}));
  EXPECT_EQ(next_attribute_pair(text, pos), (AttributePair{"b", "2"}));
  EXPECT_EQ(next_attribute_pair(text, pos), std::nullopt);
}

// Only well-formed UTF-8 is white space: an overlong form of a space (C0 A0,
// E0 80 A0) is an ordinary byte run, while U+3000 separates.
TEST(CssElementInfoDom, WhiteSpaceIsWellFormedUtf8Only) {
  EXPECT_EQ(split_class_attribute("A\xE3\x80\x80" "B\xC0\xA0" "C"), (std::vector<std::string>{"a", "b\xC0\xA0" "c"}));
  EXPECT_EQ(trim_unicode_whitespace("\xC0\xA0x\xE0\x80\xA0"), "\xC0\xA0x\xE0\x80\xA0");
  EXPECT_EQ(trim_unicode_whitespace_end("x\xC2\x85\xE2\x80\xA8"), "x");
  EXPECT_EQ(parse_attribute_pairs("\xC0\xA0k=v"), (std::vector<AttributePair>{{"\xC0\xA0k", "v"}}));
}

// Class lists split at runs of ASCII and Unicode white space only; other
// control bytes and non-ASCII letters stay inside a name, ASCII is lowered.
TEST(CssElementInfoDom, ClassListSplitsAtWhiteSpaceRuns) {
  const std::pair<std::string_view, std::vector<std::string>> cases[] = {
      {"", {}},
      {" \t\n\f\r\v", {}},
      {"A b\tC\nd\fe\rf\vg", {"a", "b", "c", "d", "e", "f", "g"}},
      {"  Xy  ", {"xy"}},
      {"\xC3\x89T\xC3\xA9 Y", {"\xC3\x89t\xC3\xA9", "y"}},
      {"a\x1C" "B", {"a\x1C" "b"}},
      {"a\xE2\x80\x83" "b\xE2\x80\x83", {"a", "b"}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(split_class_attribute(text), want) << text;
}

// The one-element builder and the tree builder must agree on every fact.
TEST(CssElementInfoDom, SingleElementBuildAgreesWithTreeBuild) {
  Doc d(R"(<!doctype html><html lang=en dir=RTL><head><title>t</title></head><body>
      <ul id=u><li id=a class=x>1</li><!-- c --><li id=b>2<ol><li id=n>3</li></ol></li>text<li id=c lang=fr>4</li></ul>
      <svg id=s viewBox="0 0 1 1"><foreignObject id=f><p id=fp>x</p></foreignObject><rect/></svg></body></html>)");
  for (bool relational : {false, true}) {
    ElementInfoTree tree = build_element_info_tree(*d.doc, relational);
    for (const auto& el : d.elements()) {
      auto at = tree.find(el.get());
      ASSERT_TRUE(at.has_value());
      const ElementInfo& t = tree.nodes[*at].element;
      ElementInfo one = build_element_info(*el, relational);
      SCOPED_TRACE(t.tag + " relational=" + std::to_string(relational));
      EXPECT_EQ(one.tag, t.tag);
      EXPECT_EQ(one.id, t.id);
      EXPECT_EQ(one.classes, t.classes);
      EXPECT_EQ(one.attributes, t.attributes);
      EXPECT_EQ(one.lang, t.lang);
      EXPECT_EQ(one.dir, t.dir);
      EXPECT_EQ(std::tie(one.index, one.sibling_count, one.type_index, one.type_count),
                std::tie(t.index, t.sibling_count, t.type_index, t.type_count));
      EXPECT_EQ(std::tie(one.root, one.empty, one.simple_name), std::tie(t.root, t.empty, t.simple_name));
      EXPECT_EQ(one.preceding_siblings.empty(), t.preceding_siblings.empty());
      EXPECT_EQ(one.following_siblings.size(), t.following_siblings.size());
      EXPECT_EQ(one.children.size(), t.children.size());
      if (!relational) {
        EXPECT_TRUE(t.preceding_siblings.empty() && t.following_siblings.empty() && t.children.empty());
      }
    }
    // A subtree built on its own sees the same positions, inheritance and siblings.
    ElementInfoTree sub = build_element_info_tree(*d.by_id("b"), relational);
    const ElementInfo& b = sub.nodes[0].element;
    EXPECT_EQ(std::tie(b.index, b.sibling_count, b.lang, b.dir), std::make_tuple(2u, 3u, "en", "RTL"));
    EXPECT_EQ(b.following_siblings.size(), relational ? 1u : 0u);
    EXPECT_EQ(b.preceding_siblings.empty(), !relational);
  }
  auto deep = build_element_info_deep(*d.by_id("u"));
  ASSERT_EQ(deep.children.size(), 3u);
  ASSERT_EQ(deep.children[1].children.size(), 1u);
  EXPECT_EQ(deep.children[1].children[0].children[0].id, "n");
  EXPECT_TRUE(deep.following_siblings.empty());
}


// A tree filled as its records are asked for gives each element the facts
// the whole-tree build gives it (no relational facts), whatever the order
// of the asks; a record is made once, and the positions kept for a parent's
// children go with the parent's record.
TEST(CssElementInfoDom, LazyRecordsAgreeWithTheTreeBuild) {
  Doc d(R"(<!doctype html><html lang=en dir=RTL><head><title>t</title></head><body id=bd>
      <ul id=u><li id=a class="X y">1</li><!-- c --><li id=b>2<ol><li id=n lang="">3</li></ol></li>text<li id=c
      lang=fr>4</li><P id=p DIR=ltr data-A=1></P><li id=e></li><my-el id=m> </my-el></ul>
      <svg id=s viewBox="0 0 1 1"><foreignObject id=f><p id=fp>x</p></foreignObject><rect/></svg></body></html>)");
  const ElementInfoTree eager = build_element_info_tree(*d.doc, false);
  std::vector<DomNodeRef> elements = d.elements();
  std::vector<DomNodeRef> reversed(elements.rbegin(), elements.rend());
  std::vector<DomNodeRef> jumps;
  for (size_t i = 0; i < elements.size(); ++i) jumps.push_back(elements[(i * 7) % elements.size()]);
  for (const auto* order : {&elements, &reversed, &jumps}) {
    ElementInfoTree lazy;
    lazy.lazy = true;
    std::vector<uint64_t> keys;
    for (const DomNodeRef& el : *order) {
      const std::optional<size_t> at = lazy_element_record(lazy, *el);
      ASSERT_TRUE(at.has_value());
      EXPECT_EQ(lazy_element_record(lazy, *el), at);  // made once
      const ElementInfo& t = eager.nodes[*eager.find(el.get())].element;
      const ElementInfo& one = lazy.nodes[*at].element;
      SCOPED_TRACE(t.tag + "#" + t.id.value_or("-"));
      EXPECT_EQ(std::tie(one.tag, one.id, one.classes, one.attributes, one.lang, one.dir),
                std::tie(t.tag, t.id, t.classes, t.attributes, t.lang, t.dir));
      EXPECT_EQ(std::tie(one.index, one.sibling_count, one.type_index, one.type_count),
                std::tie(t.index, t.sibling_count, t.type_index, t.type_count));
      EXPECT_EQ(std::tie(one.root, one.empty, one.simple_name), std::tie(t.root, t.empty, t.simple_name));
      EXPECT_EQ(one.name_bloom, t.name_bloom);
      EXPECT_EQ(one.preceding_bloom, ~uint64_t(0));  // unknown: rules nothing out
      EXPECT_TRUE(one.preceding_siblings.empty() && one.following_siblings.empty() && one.children.empty());
      keys.push_back(one.names_key);
    }
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
    EXPECT_NE(keys.front(), 0u);
    // Releasing the list's record drops the positions of its children.
    const size_t kept = lazy.child_positions.size();
    lazy.release(*lazy.find(d.by_id("u").get()));
    EXPECT_EQ(lazy.child_positions.size(), kept - 1);
    EXPECT_EQ(lazy_element_record(lazy, *d.by_id("u")), lazy.find(d.by_id("u").get()));  // released, not made again
  }
  // A wide list asked for back to front costs no walk over the siblings
  // per record (that would be some 5e9 steps here).
  const size_t count = size_t(100000) >> kSizeShift;
  std::string html = "<ul>";
  for (size_t i = 0; i < count; ++i) html += i % 3 ? "<li>t</li>" : "<p>t</p>";
  html += "</ul>";
  const DomNodeRef doc = parse_html_document(html);
  std::vector<const DomNode*> items;
  const DomNode* list = nullptr;
  for (auto walk = DomDescendants::of(*doc); auto n = walk.next();)
    if ((*n)->is_element_named("ul")) list = n->get();
  ASSERT_NE(list, nullptr);
  for (const auto& c : list->child_nodes()) items.push_back(c.get());
  ElementInfoTree lazy;
  lazy.lazy = true;
  const double seconds = seconds_taken([&] {
    for (size_t i = items.size(); i-- > 0;) ASSERT_TRUE(lazy_element_record(lazy, *items[i]).has_value());
  });
  EXPECT_LT(seconds, 2.0 * kTimeScale);
  const uint32_t paragraphs = uint32_t((count + 2) / 3);
  const ElementInfo& first = lazy.nodes[*lazy.find(items.front())].element;
  const ElementInfo& second = lazy.nodes[*lazy.find(items[1])].element;
  const ElementInfo& last = lazy.nodes[*lazy.find(items.back())].element;
  EXPECT_EQ(std::tie(first.index, first.sibling_count, first.type_index, first.type_count),
            std::make_tuple(1u, uint32_t(count), 1u, paragraphs));
  EXPECT_EQ(std::tie(second.index, second.type_index, second.type_count),
            std::make_tuple(2u, 1u, uint32_t(count) - paragraphs));
  EXPECT_EQ(last.index, uint32_t(count));
}

// Records reached through the shared lists stay valid in copies taken of
// them after every record of their tree is gone.
TEST(CssElementInfoDom, CopiesOfSharedRecordsOutliveTheirTree) {
  Doc d("<ul id=u><li id=a>1</li><li id=b><i id=n>2</i></li><li id=c>3</li></ul>");
  std::optional<ElementInfo> copy, assigned;
  std::optional<ElementInfoRun> kids;
  {
    ElementInfo ul = build_element_info_deep(*d.by_id("u"));
    ASSERT_EQ(ul.children.size(), 3u);
    copy.emplace(ul.children[2]);  // in the block: preceding "b", no children
    assigned.emplace();
    *assigned = ul.children[1];  // its child "n"
    kids.emplace(ul.children[1].children);
  }
  ASSERT_FALSE(copy->preceding_siblings.empty());
  std::string chain;
  for (const ElementInfo& sib : copy->preceding_siblings) chain += *sib.id;
  EXPECT_EQ(chain, "ba");
  EXPECT_EQ(*(*copy->preceding_siblings.begin()).children[0].id, "n");
  ASSERT_EQ(assigned->children.size(), 1u);
  EXPECT_EQ(*assigned->children[0].id, "n");
  ASSERT_EQ(kids->size(), 1u);
  EXPECT_EQ((*kids)[0].tag, "i");
}
// Selector verdicts on parsed documents: which elements (by id) match.
TEST(CssElementInfoDom, SelectorVerdictsOnParsedHtml) {
  struct Row {
    const char* html;
    const char* selector;
    const char* matching;
  };
  const char* list = R"(<ul id=u>
      <li id=l1 class=x>1</li> text <!-- c -->
      <li id=l2 class=y>2</li><b id=b></b>
      <li id=l3 class=x>3</li>
      <li id=l4 class=y>4</li>
      <li id=l5 class=x>5</li></ul>)";
  const char* doc = R"(<html lang=de-CH id=h><body id=bd>
      <section id=s1><h2 id=h1>a</h2></section>
      <section id=s2><div id=d0><h2 id=h2 class=deep></h2></div></section>
      <div id=d1></div><p id=p1 dir=rtl lang=EN-us>x</p><div id=d2 dir=ltr><span id=sp>y</span></div>
      <input id=i1 type=text title="Hello World" data-x=""><a id=a1 href="tel:123" hreflang=en-GB></a>
      </body></html>)";
  const char* svg = R"(<p id=p>x</p><svg id=s viewBox="0 0 10 10"><foreignObject id=fo><div id=in></div></foreignObject>
      <linearGradient id=lg gradientUnits=userSpaceOnUse></linearGradient><RECT id=r CLASS=Big /></svg>
      <DIV id=D class=Note></DIV>)";
  const Row rows[] = {
      // positions count elements only (text and comments between are skipped)
      {list, "li:nth-child(2n+1)", "l1 l4"},
      {list, "li:nth-child(3)", ""},
      {list, "li:nth-of-type(3)", "l3"},
      {list, "li:nth-last-child(1)", "l5"},
      {list, "li:nth-child(-n+2)", "l1 l2"},
      {list, "li:nth-child(2 of .x)", "l3"},
      {list, ":only-of-type", "u b"},
      {list, "li:first-child", "l1"},
      // sibling combinators
      {list, "li + b", "b"},
      {list, "b + li ~ li", "l4"},  // greedy: for l5 the nearest li (l4) is taken, and b is not before it
      {list, "li.y + b + li", "l3"},
      {list, ".x ~ .y", "l2 l4"},
      {list, "ul > li.x + li", "l2 l4"},
      // :has
      {doc, "section:has(> h2)", "s1"},
      {doc, "section:has(h2)", "s1 s2"},
      {doc, "section:has(.deep)", "s2"},
      {doc, "div:has(+ p)", "d1"},
      {doc, "section:has(~ p)", "s1 s2"},
      {doc, ":has(> span)", "d2"},
      // :lang and :dir read inherited values
      {doc, "section:lang(de)", "s1 s2"},
      {doc, ":lang(en)", "p1"},
      {doc, "div:lang(de-ch)", "d0 d1 d2"},
      {doc, ":dir(rtl)", "p1"},
      {doc, "span:dir(ltr)", "sp"},
      {doc, ":root", "h"},
      {doc, "div:empty", "d1"},
      // attribute selectors
      {doc, "[type=TEXT i]", "i1"},
      {doc, "[type=TEXT]", ""},
      {doc, "[title~=World]", "i1"},
      {doc, "[title*='o w' i]", "i1"},
      {doc, "[hreflang|=en]", "a1"},
      {doc, "[href^=tel][href$='23']", "a1"},
      {doc, "[data-x='']", "i1"},
      {doc, "[DATA-X]", "i1"},
      // names are matched lower-cased on both sides, in HTML and SVG alike
      {svg, "foreignObject", "fo"},
      {svg, "foreignobject > div", "in"},
      {svg, "svg > lineargradient", "lg"},
      {svg, "LINEARGRADIENT[GRADIENTUNITS=userSpaceOnUse]", "lg"},
      {svg, "[gradientunits=userspaceonuse]", ""},
      {svg, "[viewbox='0 0 10 10']", "s"},
      {svg, "rect.big", "r"},
      {svg, "div.NOTE", "D"},
      {svg, "p + svg", "s"},
  };
  for (const auto& row : rows) {
    Doc d(row.html);
    ElementInfoTree tree = build_element_info_tree(*d.doc, true);
    EXPECT_EQ(matching_ids(d, tree, row.selector), row.matching) << row.selector << " on " << row.html;
  }
}

// 20,000 children of one parent: the tree builder stays linear in time and
// memory, also when every child has its own tag name.
TEST(CssElementInfoDom, WideSiblingListsBuildInLinearTime) {
  for (bool distinct_names : {false, true}) {
    std::string html = "<ul>";
    for (int i = 0; i < 20000; ++i)
      html += distinct_names ? "<x-" + std::to_string(i) + " class=c>t</x-" + std::to_string(i) + ">" : "<li class=c>t</li>";
    html += "</ul>";
    DomNodeRef doc = parse_html_document(html);
    auto t0 = std::chrono::steady_clock::now();
    ElementInfoTree tree = build_element_info_tree(*doc, true);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Linear: ~15 ms in a release build; one record per child costs seconds.
    EXPECT_LT(seconds, 2.0 * kTimeScale);
    size_t ul = 0;
    while (tree.nodes[ul].element.tag != "ul") ++ul;
    const ElementInfo& list = tree.nodes[ul].element;
    ASSERT_EQ(list.children.size(), 20000u);
    // All children share one list: the last child's following view is empty,
    // the first's covers the rest.
    const ElementInfo& last = tree.nodes[ul + 20000].element;
    EXPECT_EQ(last.index, 20000u);
    EXPECT_EQ(last.type_index, distinct_names ? 1u : 20000u);
    EXPECT_TRUE(last.following_siblings.empty());
    EXPECT_EQ(tree.nodes[ul + 1].element.following_siblings.size(), 19999u);
    EXPECT_EQ(&tree.nodes[ul + 1].element.following_siblings[0], &list.children[1]);
  }
}

namespace {

struct CountedNode {
  std::vector<CountedNode> kids;
};

struct CountingAccess {
  mutable size_t calls = 0;
  bool is_element(const CountedNode&) const { return ++calls, true; }
  std::string_view local_name(const CountedNode&) const { return ++calls, "li"; }
  template <class F>
  void for_each_attribute(const CountedNode&, F&&) const { ++calls; }
  template <class F>
  void for_each_element_child(const CountedNode& n, F&& f) const {
    for (const auto& k : n.kids) ++calls, f(k);
  }
  bool has_nonempty_text_child(const CountedNode&) const { return ++calls, false; }
};

}  // namespace

// The builder asks its accessor a bounded number of questions per node.
TEST(CssElementInfoDom, AccessorCallsGrowLinearly) {
  for (size_t n : {1000u, 20000u}) {
    CountedNode root;
    root.kids.resize(n);
    CountingAccess access;
    ElementInfoTree tree = build_element_info_tree(root, access);
    EXPECT_EQ(tree.nodes.size(), n + 1);
    EXPECT_LE(access.calls, 8 * (n + 1)) << n;
  }
}

TEST(ElementInfoAttributes, SortedMapKeepsTheLastOfANameAndFindsByName) {
  AttributeMap bulk;
  for (auto [name, value] : {std::pair{"title", "a"}, {"id", "x"}, {"title", "b"}, {"class", "c"}, {"title", "z"}})
    bulk.append(name, value);
  bulk.finish();
  EXPECT_EQ(bulk.size(), 3u);
  EXPECT_EQ(bulk.at("title"), "z");  // the last pair of a name stays
  EXPECT_EQ(bulk.find("missing"), bulk.end());
  EXPECT_THROW((void)bulk.at("missing"), std::out_of_range);
  // One at a time, in another order: the same map.
  AttributeMap single;
  EXPECT_TRUE(single.emplace("title", "z").second);
  EXPECT_FALSE(single.emplace("title", "no").second);
  single["id"] = "x";
  single.insert_or_assign("class", "old");
  single.insert_or_assign("class", "c");
  EXPECT_EQ(single, bulk);
  std::vector<std::string> names;
  for (const auto& [name, value] : single) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"class", "id", "title"}));
}

// Lists short and long go through different sorts: both keep the last
// value of a name and iterate in name order.
TEST(ElementInfoAttributes, ShortAndLongListsSortAlike) {
  for (size_t count : {2u, 5u, 16u, 17u, 40u}) {
    AttributeMap map;
    std::vector<std::pair<std::string, std::string>> want;  // name order, last value
    for (size_t i = 0; i < count; ++i) {
      const std::string name = "a" + std::to_string((i * 7) % (count / 2 + 1));
      map.append(name, std::to_string(i));
      auto it = std::find_if(want.begin(), want.end(), [&](const auto& p) { return p.first == name; });
      if (it == want.end()) want.emplace_back(name, std::to_string(i));
      else it->second = std::to_string(i);
    }
    map.finish();
    std::sort(want.begin(), want.end());
    const std::vector<std::pair<std::string, std::string>> got(map.begin(), map.end());
    EXPECT_EQ(got, want) << count;
  }
}

// Class lists past a handful of names, and sibling positions among more
// distinct tag names than the short tally holds.
TEST(CssElementInfoDom, LongClassListsAndManySiblingTags) {
  std::vector<std::string> want;
  std::string text;
  for (int i = 0; i < 12; ++i) {
    text += (i % 2 ? "\t" : "  ") + std::string("C") + std::to_string(i);
    want.push_back("c" + std::to_string(i));
  }
  EXPECT_EQ(split_class_attribute(text + " "), want);

  ElementSpec root{"div", {}, {}, false};
  for (int round = 0; round < 2; ++round)
    for (int t = 0; t < 20; ++t) root.children.push_back(ElementSpec{"T" + std::to_string(t), {}, {}, false});
  const ElementInfoTree tree = build_element_info_tree(root);
  ASSERT_EQ(tree.nodes.size(), 41u);
  for (size_t k = 1; k < tree.nodes.size(); ++k) {
    const ElementInfo& e = tree.nodes[k].element;
    EXPECT_EQ(e.tag, "t" + std::to_string((k - 1) % 20));
    EXPECT_EQ(e.index, k);
    EXPECT_EQ(e.type_index, k <= 20 ? 1u : 2u) << k;
    EXPECT_EQ(e.type_count, 2u) << k;
  }
}

TEST(CssElementInfoDom, HasLaterSiblingOverLongRuns) {
  // Runs longer than the matcher remembers and shorter, matches at the start,
  // the middle, the end or nowhere, and the same selector over a second
  // document built where the first one was.
  const auto selector = parse_complex_selector("p:has(~ q)");
  ASSERT_TRUE(selector.has_value());
  for (const std::string layout : {"ppppqppppppppppppppppppppppppppp", "pppppppppppppppppppppppppppppppq",
                                   "qppppppppppppppppppppppppppppppp", "ppppppppppppppppppppppppppppppp", "ppqpp",
                                   "ppppppppppppqppppppqppppppppppppppppp"}) {
    std::string html = "<div>";
    for (char c : layout) html += c == 'q' ? "<q></q>" : "<p></p>";
    Doc d(html + "</div>");
    ElementInfoTree tree = build_element_info_tree(*d.doc, true);
    std::string got, want;
    const size_t last_q = layout.rfind('q');
    size_t i = 0;
    for (size_t n = 0; n < tree.nodes.size(); ++n) {
      const ElementInfo& el = tree.nodes[n].element;
      if (el.tag != "p" && el.tag != "q") continue;
      got += match_selector(*selector, el, tree.ancestors(n), PseudoTarget::Element) ? '1' : '0';
      want += layout[i] == 'p' && last_q != std::string::npos && last_q > i ? '1' : '0';
      ++i;
    }
    EXPECT_EQ(got, want) << layout;
  }
}

TEST(CssElementInfoDom, HasLaterSiblingIsLinearInSiblings) {
  const size_t n = 40000 >> kSizeShift;
  std::string html = "<div>";
  for (size_t i = 0; i < n; ++i) html += "<p></p>";
  Doc d(html + "</div>");
  ElementInfoTree tree = build_element_info_tree(*d.doc, true);
  const auto selector = parse_complex_selector("p:has(~ q)");
  ASSERT_TRUE(selector.has_value());
  size_t matched = 0;
  const double seconds = seconds_taken([&] {
    for (size_t k = 0; k < tree.nodes.size(); ++k)
      matched += match_selector(*selector, tree.nodes[k].element, tree.ancestors(k), PseudoTarget::Element);
  });
  EXPECT_EQ(matched, 0u);
  // Linear: milliseconds; a scan of the followers of each sibling takes seconds.
  EXPECT_LT(seconds, 0.5 * kTimeScale);
}
