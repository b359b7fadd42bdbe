// DOM queries: the selector subset, its errors, matching with backtracking,
// element lookup by id, and hostile trees and selectors.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "markup/dom_query.h"
#include "markup/html_parser.h"
#include "time_bound.h"

using namespace miraloten::markup;

namespace {

const char* kDoc =
    "<!DOCTYPE html><html><head><title>T</title></head><body>"
    "<h1 id=h class='x y'>H</h1><!--c-->t<p id=p1 lang=en>one</p><h2 id=h2>x</h2>"
    "<div id=d><p id=p2 lang=en-GB class=x>two</p><span id=s><p id=p3 lang=english>three</p></span></div>"
    "<a id=Main class=x href=abc data-x>A</a><a id=main class='y x' href=xab data-x=v>B</a>"
    "<div id=d1><em id=e1><b id=b1><em id=e2><span id=t></span></em></b></em></div>"
    "</body></html>";

// The ids of the elements a query finds, space separated; the error text on failure.
std::string ids(const DomNodeRef& root, std::string_view selector) {
  auto r = query_selector_all(root, selector);
  if (!r.ok()) return "error: " + r.error().message;
  std::string out;
  for (const DomNodeRef& n : *r) {
    auto id = get_attribute(n->attributes(), "id");
    out += (out.empty() ? "" : " ") + std::string(id ? *id : n->local_name());
  }
  return out;
}

TEST(DomQuery, MatchSets) {
  DomNodeRef doc = parse_html_document(kDoc);
  const std::pair<const char*, const char*> cases[] = {
      {"h1, h2", "h h2"},
      {"h1, .x", "h p2 Main main"},  // document order, each once
      {"A#Main.x", "Main"},          // tag ignores case, id does not
      {"div p", "p2 p3"},
      {"div > p", "p2"},
      {"h1 + p", "p1"},  // the comment and text in between do not count
      {"h1 ~ p", "p1"},
      {"h2 ~ a", "Main main"},
      {"div > em span", "t"},  // backtracks: e2's parent is no div, e1's is
      {"b > em > span", "t"},
      {"div em > b", "b1"},
      {"em + b", ""},
      {"a[href^='ab']", "Main"},
      {"a[href$=b]", "main"},
      {"a[href*=\"b\"]", "Main main"},
      {"[lang|=en]", "p1 p2"},
      {"[class~='']", ""},
      {"[class~=x]", "h p2 Main main"},
      {"[data-x^='']", "Main main"},
      {"[DATA-X=v]", "main"},
      {"[data-x='']", "Main"},
      {"*[id=s]", "s"},
      {"html > head > title", "title"},
      {"  ,h2,,  ", "h2"},
  };
  for (const auto& [sel, want] : cases) EXPECT_EQ(ids(doc, sel), want) << sel;

  // The root is a candidate itself when it is an element.
  DomNodeRef html = query_selector(doc, "html").value();
  EXPECT_EQ(html->local_name(), "html");
  DomNodeRef div = query_selector(doc, "#d").value();
  EXPECT_EQ(ids(div, "div"), "d");
  EXPECT_EQ(ids(div, "p"), "p2 p3");
  EXPECT_EQ(query_selector(doc, "table").error().message, "selector matched no elements");
}

TEST(DomQuery, ParseErrors) {
  DomNodeRef doc = parse_html_document(kDoc);
  const std::pair<const char*, const char*> cases[] = {
      {">a", "misplaced selector combinator"},
      {"a > > b", "misplaced selector combinator"},
      {"a + ~ b", "misplaced selector combinator"},
      {"a >", "incomplete selector"},
      {"a:hover", "pseudo-classes are outside MiraLoten's DOM query subset"},
      {"a*b", "invalid compound selector"},
      {"a]", "invalid compound selector"},
      {"#", "empty id or class selector"},
      {"a.", "empty id or class selector"},
      {"[ =x]", "attribute selector has no name"},
      {"[]", "attribute selector has no name"},
      {"a[x", "unclosed attribute selector"},
      {"p a[x='1 2", "unclosed attribute selector"},
      {", ,", "empty selector"},
      {"", "empty selector"},
      {"h1, a:hover", "pseudo-classes are outside MiraLoten's DOM query subset"},
  };
  for (const auto& [sel, want] : cases) {
    auto r = query_selector_all(doc, sel);
    ASSERT_FALSE(r.ok()) << sel;
    EXPECT_EQ(r.error().message, want) << sel;
  }
  EXPECT_EQ(parse_dom_selector("  ").error().message, "empty selector group");
}

TEST(DomQuery, ParsedForm) {
  // The operator search order, not the position, picks the operator.
  DomSelector s = parse_dom_selector("[a=b~=c]").value();
  ASSERT_EQ(s.compounds.size(), 1u);
  const DomAttributeTest& t = s.compounds[0].attribute_tests.at(0);
  EXPECT_EQ(t.name, "a=b");
  EXPECT_EQ(t.value, "c");
  EXPECT_EQ(t.op, DomAttributeOp::Includes);
  DomAttributeMap attrs;
  attrs.set("", "a=b", "q c");
  DomNodeRef e = DomNode::new_element("x", kXhtmlNamespace, attrs);
  EXPECT_TRUE(match_simple_selector(s, e, 0));

  // White space around ">" gives just the child combinator; a later "#" wins;
  // "*" followed by name characters is one longer type name; quotes stripped.
  DomSelector c = parse_dom_selector("Div#a#B.k  >  *x[T = 'v]']  ~ *").value();
  ASSERT_EQ(c.compounds.size(), 3u);
  EXPECT_EQ(c.combinators, (std::vector<DomCombinator>{DomCombinator::Child, DomCombinator::SubsequentSibling}));
  EXPECT_EQ(c.compounds[0].tag, "div");
  EXPECT_EQ(c.compounds[0].id, "B");
  EXPECT_EQ(c.compounds[0].classes, std::vector<std::string>{"k"});
  EXPECT_EQ(c.compounds[1].tag, "*x");
  EXPECT_EQ(c.compounds[1].attribute_tests.at(0).name, "t");
  EXPECT_EQ(c.compounds[1].attribute_tests.at(0).value, "v]");
  EXPECT_EQ(c.compounds[2].tag, "*");
}

TEST(DomQuery, FindElementById) {
  DomNodeRef doc = parse_html_document(
      "<p id=sec class=1>class</p><p id='sec.1'>dotted</p><p id='a:b'>colon</p><p id='x y'>space</p>"
      "<p id=Sec>case</p>");
  auto text_of = [](const DomNodeRef& n) {
    std::string t;
    if (n) DomNode::text_content(*n, t);
    return t;
  };
  EXPECT_EQ(text_of(find_element_by_id(doc, "sec.1")), "dotted");
  EXPECT_EQ(text_of(find_element_by_id(doc, "a:b")), "colon");
  EXPECT_EQ(text_of(find_element_by_id(doc, "x y")), "space");
  EXPECT_EQ(text_of(find_element_by_id(doc, "Sec")), "case");
  EXPECT_EQ(find_element_by_id(doc, "missing"), nullptr);
  // What a "#" query would have made of those ids.
  EXPECT_EQ(text_of(query_selector(doc, "#sec.1").value()), "class");
  EXPECT_FALSE(query_selector(doc, "#a:b").ok());
}

TEST(DomQuery, HostileTreesAndSelectors) {
  auto elapsed = [](auto&& fn) {
    auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  // A deep chain: every candidate's ancestor walk is shared, not repeated.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<div>";
  DomNodeRef chain = parse_html_document(deep);
  double secs = elapsed([&] {
    EXPECT_EQ(query_selector_all(chain, "span div")->size(), 0u);
    EXPECT_EQ(query_selector_all(chain, "body div div")->size(), 99999u);
  });
  EXPECT_LT(secs, 2.0 * kTimeScale);

  // Many siblings: positions are indexed and earlier-sibling walks shared.
  std::string wide = "<h1></h1>";
  for (int i = 0; i < 100000; ++i) wide += "<span></span>";
  DomNodeRef flat = parse_html_document(wide);
  secs = elapsed([&] {
    EXPECT_EQ(query_selector_all(flat, "h2 ~ span")->size(), 0u);
    EXPECT_EQ(query_selector_all(flat, "h1 ~ span")->size(), 100000u);
    EXPECT_EQ(query_selector_all(flat, "span + span")->size(), 99999u);
  });
  EXPECT_LT(secs, 2.0 * kTimeScale);

  // Nested descendant compounds that a plain backtracking search would try
  // in exponentially many ways.
  std::string nest;
  for (int i = 0; i < 60; ++i) nest += "<b>";
  nest += "<i id=leaf>";
  DomNodeRef nested = parse_html_document(nest);
  secs = elapsed([&] {
    EXPECT_EQ(ids(nested, "b b b b b b b b b b b b i"), "leaf");
    EXPECT_EQ(ids(nested, "u b b b b b b b b b b b i"), "");
    EXPECT_EQ(ids(nested, "b b b b b b b b b b b b > u i"), "");
  });
  EXPECT_LT(secs, 2.0 * kTimeScale);

  // A selector of 200,000 compounds parses and matches without deep recursion.
  std::string longsel;
  for (int i = 0; i < 200000; ++i) longsel += "b ";
  longsel += "i";
  EXPECT_EQ(ids(nested, longsel), "");
}

}  // namespace
