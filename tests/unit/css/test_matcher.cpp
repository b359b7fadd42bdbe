// Selector matching on small hand-built trees, :has, @scope and records.
#include <gtest/gtest.h>

#include <string>

#include "css/syntax/element_info.h"
#include "css/syntax/matcher.h"

using namespace miraloten::css;

namespace {

using Attrs = std::vector<std::pair<std::string, std::string>>;

// Attribute names and values are stored as written; lowering is left to build_element_info_tree.
// has_text is not set here, so a test that needs a text node sets it on the returned spec.
ElementSpec E(std::string tag, Attrs attrs = {}, std::vector<ElementSpec> kids = {}) {
  ElementSpec s;
  s.tag = std::move(tag);
  s.attributes = std::move(attrs);
  s.children = std::move(kids);
  return s;
}

// A built tree with lookup of nodes by their "id" attribute.
struct Tree {
  // The tests below read nodes by position: the root is node 0 and its first child node 1.
  ElementInfoTree t;
  explicit Tree(const ElementSpec& root) : t(build_element_info_tree(root)) {}
  // Ids are compared with the element's id field, which the builder has lowered, so an element
  // written with ID="Main" is looked up as "main". An unknown id records a failure and returns the
  // root, which keeps the caller's indexing in range.
  size_t find(const std::string& id) const {
    for (size_t i = 0; i < t.nodes.size(); ++i)
      if (t.nodes[i].element.id == id) return i;
    ADD_FAILURE() << "no element " << id;
    return 0;
  }
  // A selector that does not parse is a test failure and not merely a non-match. A row that
  // expects false therefore also states that its selector parses.
  bool matches(const std::string& selector, const std::string& id, PseudoTarget target = PseudoTarget::Element) const {
    auto sel = parse_complex_selector(selector);
    EXPECT_TRUE(sel.has_value()) << selector;
    if (!sel) return false;
    size_t i = find(id);
    auto chain = t.ancestors(i);
    return match_selector(*sel, t.nodes[i].element, chain, target);
  }
};

struct Verdict {
  const char* selector;
  const char* id;
  bool expected;
};

// The selector and id go into the message because the verdicts share one line of code and the line
// number would not tell them apart.
void check(const Tree& tree, std::initializer_list<Verdict> verdicts) {
  for (const auto& v : verdicts) EXPECT_EQ(tree.matches(v.selector, v.id), v.expected) << v.selector << " on #" << v.id;
}

}  // namespace

TEST(CssMatcher, NamesIdsClassesAndAttributes) {
  // Mixed case is deliberate: the tag, the ID attribute name and the class names must come out
  // lowered, while attribute values such as "text" and "en-US" must not change.
  Tree tree(E("html", {{"id", "root"}},
              {E("DIV", {{"class", "note Other"}, {"ID", "Main"}, {"type", "text"}, {"lang", "en-US"},
                         {"href", "tel:123"}, {"title", "Hello World"}, {"data-x", ""}}),
               E("p", {{"id", "bare"}})}));
  // [lang|=en] accepts "en-US" because the prefix ends at a hyphen, and [lang|=e] fails for lack
  // of one. With ~= an empty value or one containing a space matches nothing, but an empty ^=
  // value does match here. "[data-x=]" and "[a='x]" must still parse and then match no element.
  check(tree, {
                  {"DIV.Note", "main", true},   {"#MAIN", "main", true},       {".other.note", "main", true},
                  {".note.x", "main", false},   {"span", "main", false},       {"*", "main", true},
                  {"[type=TEXT i]", "main", true}, {"[type=TEXT]", "main", false}, {"[type=text]", "main", true},
                  {"[class~=other]", "main", false},  // attribute values keep their case
                  {"[class~=Other]", "main", true}, {"[class~='']", "main", false}, {"[class~='a b']", "main", false},
                  {"[lang|=en]", "main", true},  {"[lang|=EN]", "main", false}, {"[lang|=EN i]", "main", true},
                  {"[lang|=en-US]", "main", true}, {"[lang|=e]", "main", false},
                  {"[href^='']", "main", true},  {"[href^=tel]", "main", true}, {"[href$='23']", "main", true},
                  {"[title*='O W' i]", "main", true}, {"[title*='O W']", "main", false},
                  {"[data-x]", "main", true},    {"[data-x='']", "main", true}, {"[data-x=]", "main", false},
                  {"[TITLE]", "main", true},     {"[missing]", "main", false},  {"[id]", "bare", true},
                  {"p[x]", "bare", false},       {"[a='x]", "main", false},
              });
  EXPECT_FALSE(tree.matches("[lang|=en]", "bare"));
  // Classes and ids are matched byte for byte after both sides were lowered.
  const ElementInfo& div = tree.t.nodes[tree.find("main")].element;
  EXPECT_EQ(div.tag, "div");
  EXPECT_EQ(div.classes, (std::vector<std::string>{"note", "other"}));
  // The attribute map keeps the original "Main" although the id field holds "main", so #MAIN and
  // [id=...] see different text.
  EXPECT_EQ(div.attributes.at("id"), "Main");
}

TEST(CssMatcher, PositionalPseudoClasses) {
  std::vector<ElementSpec> kids;
  for (int i = 1; i <= 5; ++i) {
    kids.push_back(E("li", {{"id", "l" + std::to_string(i)}, {"class", i % 2 ? "x" : "y"}}));
    // The b element goes between l2 and l3, so positions among all children and among li elements
    // part from there on: l3 is the 4th child but the 3rd li.
    if (i == 2) kids.push_back(E("b", {{"id", "b"}}));
  }
  Tree tree(E("ul", {{"id", "ul"}}, std::move(kids)));
  struct Row {
    const char* selector;
    const char* matching;  // ids of the matching children, in order
  };
  // The children are l1 l2 b l3 l4 l5, with class x on the odd li elements. nth-child(3) lands on
  // b, so "li:nth-child(3)" is empty. With "of", only the matching siblings are counted: "2 of .x"
  // picks l3 from l1, l3, l5. "#l1 ~ li.x + li" gives l4, whose direct predecessor l3 is an x that
  // follows l1.
  const Row rows[] = {
      {"li:nth-child(2n+1)", "l1 l4"},  // l4 is the 5th child
      {"li:nth-last-child(1)", "l5"},
      {"li:nth-child(-n+2)", "l1 l2"},
      {"li:nth-child(odd)", "l1 l4"},
      {"li:nth-child(even)", "l2 l3 l5"},
      {"li:nth-child(3)", ""},
      {"li:nth-child(0)", ""},
      {"li:nth-of-type(3)", "l3"},
      {"li:nth-of-type(odd)", "l1 l3 l5"},
      {"li:nth-of-type(2n)", "l2 l4"},
      {"li:nth-last-of-type(2)", "l4"},
      {"li:first-child", "l1"},
      {":last-child", "l5"},
      {":first-of-type", "l1 b"},
      {":last-of-type", "b l5"},
      {":only-of-type", "b"},
      {":only-child", ""},
      {"li:nth-child(2 of .x)", "l3"},
      {"li:nth-child(odd of .y)", "l2"},
      {":nth-child(1 of b, .y)", "l2"},
      {"li:not(.x)", "l2 l4"},
      {"li:is(.y, b)", "l2 l4"},
      {"li.x + b", ""},
      {"li + b", "b"},
      {"b ~ li", "l3 l4 l5"},
      {"li.y + b + li", "l3"},
      {"li.x ~ li.y ~ li.x", "l3 l5"},
      {"#l1 + li + li", ""},
      {"#l1 ~ li.x + li", "l4"},
      {"li:hover", ""},
  };
  // Each selector is tried on every child and the matching ids are joined, so a missing match and
  // an extra one both show. The comparison relies on the nodes being stored in document order.
  for (const auto& row : rows) {
    std::string got;
    for (size_t i = 0; i < tree.t.nodes.size(); ++i) {
      const auto& node = tree.t.nodes[i];
      // The parent ul is skipped, as the rows list matching children only.
      if (!node.element.id || *node.element.id == "ul") continue;
      if (tree.matches(row.selector, *node.element.id)) got += (got.empty() ? "" : " ") + *node.element.id;
    }
    EXPECT_EQ(got, row.matching) << row.selector;
  }
}

TEST(CssMatcher, PseudoElementTargets) {
  // The paragraph is the root, so the empty ancestor lists passed below are its real ones.
  Tree tree(E("p", {{"id", "p"}, {"class", "x"}}));
  auto sel = parse_complex_selector("p::before");
  const auto& el = tree.t.nodes[0].element;
  // A selector with ::before applies only when the caller asks for that target; it does not fall
  // back to the element itself.
  EXPECT_FALSE(match_selector(*sel, el, {}, PseudoTarget::Element));
  EXPECT_TRUE(match_selector(*sel, el, {}, PseudoTarget::Before));
  EXPECT_FALSE(match_selector(*sel, el, {}, PseudoTarget::After));
  const std::pair<const char*, PseudoTarget> targets[] = {
      {"p::after", PseudoTarget::After},
      {"p::marker", PseudoTarget::Marker},
      {"p::footnote-call", PseudoTarget::FootnoteCall},
      {"p::footnote-marker", PseudoTarget::FootnoteMarker},
      {"p::first-letter", PseudoTarget::FirstLetter},
      {"p::first-line", PseudoTarget::FirstLine},
  };
  // Every pair is tested twice, with its own target and with Before, so a matcher that ignored
  // which pseudo-element was named would fail.
  for (const auto& [text, target] : targets) {
    EXPECT_TRUE(match_selector(*parse_complex_selector(text), el, {}, target)) << text;
    EXPECT_FALSE(match_selector(*parse_complex_selector(text), el, {}, PseudoTarget::Before)) << text;
  }
  // A compound without a pseudo-element entry matches every target.
  EXPECT_TRUE(match_selector(*parse_complex_selector("p.x"), el, {}, PseudoTarget::Marker));
  // :not passes the target on: ::before inside :not holds only for target 1.
  EXPECT_TRUE(match_selector(*parse_complex_selector("p:not(::before)"), el, {}, PseudoTarget::After));
  // The inner ::before holds for this target, so its negation fails.
  EXPECT_FALSE(match_selector(*parse_complex_selector("p:not(::before)"), el, {}, PseudoTarget::Before));
}

TEST(CssMatcher, StructuralFlags) {
  ElementSpec text_only = E("p", {{"id", "text"}});
  text_only.has_text = true;
  // lang and dir are set on html and must reach the descendants, while the widget replaces the
  // inherited language with its own.
  Tree tree(E("html", {{"id", "root"}, {"lang", "de-CH"}, {"dir", "RTL"}},
              {E("body", {{"id", "body"}},
                 {text_only, E("my-widget", {{"id", "widget"}, {"lang", "EN-us"}}), E("br", {{"id", "br"}})})}));
  // :empty fails for text as well as for child elements. :lang(de-ch-x) is longer than the
  // inherited "de-CH" and fails, because the range may be a prefix of the tag but not the reverse.
  // :defined is false for the hyphenated tag name, though a plain type selector still finds it.
  check(tree, {
                  {":root", "root", true},      {":scope", "root", true},       {":root", "body", false},
                  {":empty", "br", true},       {":empty", "text", false},      {":empty", "body", false},
                  {":defined", "br", true},     {":defined", "widget", false},  {"my-widget", "widget", true},
                  {":lang(de)", "text", true},  {":lang(DE-ch)", "br", true},   {":lang(de-ch-x)", "br", false},
                  {":lang(en)", "widget", true}, {":lang(en-us)", "widget", true}, {":lang(e)", "widget", false},
                  {":dir(rtl)", "br", true},    {":dir(ltr)", "br", false},
              });
  // The range comes first and the element's language second. "en" covers "en-GB" but not "eng", as
  // the match has to stop at a hyphen or at the end.
  EXPECT_TRUE(lang_matches("en", "en-GB"));
  EXPECT_FALSE(lang_matches("en", "eng"));
  EXPECT_FALSE(lang_matches("en-us", "en"));
  EXPECT_TRUE(dir_matches("rtl", "RTL"));
  EXPECT_FALSE(dir_matches("rtl", "rtl "));
  // With neither attribute present, :lang and :dir match nothing; a left-to-right default is not
  // assumed.
  Tree no_lang(E("p", {{"id", "p"}}));
  EXPECT_FALSE(no_lang.matches(":lang(en)", "p"));
  EXPECT_FALSE(no_lang.matches(":dir(ltr)", "p"));
}

TEST(CssMatcher, CombinatorWalkIsGreedy) {
  // a > b > x > b > c: "a > b c" takes the inner b and fails without backtracking.
  Tree tree(E("a", {{"id", "a"}}, {E("b", {{"id", "b1"}}, {E("x", {}, {E("b", {{"id", "b2"}}, {E("c", {{"id", "c"}})})})})}));
  // For "a > b c" the walk from c takes b2, whose parent is x and not a, and it does not go back
  // to try b1. "a > b > c" fails under any strategy, since no b is both a child of a and the
  // parent of c. A matcher with backtracking would turn the first row true.
  check(tree, {
                  {"a > b c", "c", false}, {"a b c", "c", true},   {"b > c", "c", true}, {"a > b > c", "c", false},
                  {"x > b > c", "c", true}, {"a c", "c", true},     {"b c", "c", true},   {"a > b", "b1", true},
                  {"x c", "c", true},       {"x > c", "c", false},  {"c", "c", true},     {"q c", "c", false},
              });
}

TEST(CssMatcher, HasSearchesChildrenSiblingsAndDescendants) {
  // s1 holds its h2 directly and s2 holds one a level deeper, which separates "> h2" from plain
  // "h2". d1 is followed at once by a p, while d2 has a span in between, which separates + from ~.
  Tree tree(E("body", {{"id", "body"}},
              {E("section", {{"id", "s1"}}, {E("h2")}),
               E("section", {{"id", "s2"}}, {E("div", {}, {E("h2", {{"class", "deep"}})})}),
               E("div", {{"id", "d1"}}), E("p", {{"id", "p1"}}), E("div", {{"id", "d2"}}), E("span"), E("p")}));
  // s2 does contain a div with a .deep child, so the false result for the nested :has shows that
  // it is refused and not that the search found nothing.
  check(tree, {
                  {"section:has(> h2)", "s1", true},  {"section:has(> h2)", "s2", false},
                  {"section:has(h2)", "s2", true},    {"section:has(.deep)", "s2", true},
                  {"div:has(+ p)", "d1", true},       {"div:has(+ p)", "d2", false},
                  {"div:has(~ p)", "d2", true},       {"div:has(~ section)", "d1", false},
                  {"section:has(~ p)", "s1", true},   {"body:has(h2.deep)", "body", true},
                  {"body:has(> h2)", "body", false},  {":has(+ section)", "s1", true},
                  {"section:not(:has(> h2))", "s2", true},
                  // A :has inside :has is Unsupported: nested subtree searches would multiply.
                  {"section:has(> div:has(> .deep))", "s2", false}, {"body:has(:is(:has(h2)))", "body", false},
                  {"section:has(:is(.deep, h2))", "s2", true},
                  {"body:has(section + section)", "body", false},  // "section + section" is one compound
              });
}

TEST(CssMatcher, ScopeConditions) {
  Tree tree(E("body", {{"id", "body"}},
              {E("div", {{"class", "card"}, {"id", "card"}},
                 {E("p", {{"id", "in"}}),
                  E("div", {{"class", "content"}, {"id", "content"}}, {E("p", {{"id", "deep"}})})}),
               E("p", {{"id", "out"}})}));
  // The result is dereferenced without a check, so the selector texts used here must parse.
  auto sel = [](const char* s) { return *parse_complex_selector(s); };
  // The first list names the scope roots and the second the limits. A limit element is outside the
  // scope together with everything below it.
  ScopeCondition card{{sel(".card")}, {sel(".content")}};
  // Passes the element's own record and its ancestor chain, since both roots and limits are sought
  // on the path upwards from the element.
  auto in_scope = [&](std::vector<ScopeCondition> conds, const std::string& id) {
    size_t i = tree.find(id);
    auto chain = tree.t.ancestors(i);
    return element_in_scope(conds, tree.t.nodes[i].element, chain);
  };
  EXPECT_TRUE(in_scope({card}, "in"));
  EXPECT_TRUE(in_scope({card}, "card"));  // a root is inside its own scope
  EXPECT_FALSE(in_scope({card}, "content"));
  EXPECT_FALSE(in_scope({card}, "deep"));
  EXPECT_FALSE(in_scope({card}, "out"));
  // No conditions at all leaves every element in scope, whereas a condition with an empty root
  // list, as in the next check, admits none.
  EXPECT_TRUE(in_scope({}, "out"));
  EXPECT_FALSE(in_scope({ScopeCondition{{}, {}}}, "in"));
  // No end list: the whole subtree. Two conditions must both hold.
  ScopeCondition body_only{{sel("body")}, {}};
  // In the pair of conditions that follows, body admits "deep" but card shuts it out below
  // .content, so the conditions combine as "and".
  EXPECT_TRUE(in_scope({body_only}, "deep"));
  EXPECT_FALSE(in_scope({body_only, card}, "deep"));
  EXPECT_TRUE(in_scope({body_only, card}, "in"));
  // A rejected root lets the search go on upwards: .content inside .card
  // inside an outer .card-like root.
  ScopeCondition divs{{sel("div")}, {sel(".content > p")}};
  EXPECT_FALSE(in_scope({divs}, "deep"));  // both div roots are cut off by the limit at deep itself
  ScopeCondition any{{sel("div")}, {sel("#content")}};
  EXPECT_TRUE(in_scope({any}, "deep"));  // #content is itself a root; nothing below it is a limit
}

TEST(CssMatcher, HandBuiltRecordsAndSharedSiblingLists) {
  // Records can be made by hand: a paragraph preceded by an h1.
  auto h1 = std::make_shared<ElementInfo>();
  // Only the fields that these selectors consult are filled in. index and sibling_count are set to
  // agree with the single sibling linked through nearest.
  h1->tag = "h1";
  ElementInfo p;
  p.tag = "p";
  p.index = 2;
  p.sibling_count = 2;
  p.preceding_siblings.nearest = h1;
  EXPECT_TRUE(match_selector(*parse_complex_selector("h1 + p"), p, {}, PseudoTarget::Element));
  // The sibling walk finds only the h1 and ends there. "div > p" fails in turn because the
  // ancestor list is empty.
  EXPECT_FALSE(match_selector(*parse_complex_selector("h2 ~ p"), p, {}, PseudoTarget::Element));
  EXPECT_FALSE(match_selector(*parse_complex_selector("div > p"), p, {}, PseudoTarget::Element));

  // Built records share one child list per parent: no per-child copies.
  std::vector<ElementSpec> kids(1000, E("i"));
  Tree tree(E("div", {}, std::move(kids)));
  const ElementInfoRun& shared = tree.t.nodes[0].element.children;
  for (size_t n = 1; n < tree.t.nodes.size(); ++n) {
    const ElementInfo& el = tree.t.nodes[n].element;
    // index counts from 1 and the shared list from 0, so shared[index] is the next sibling. The
    // third child is followed by 997 others, starting at shared[3].
    EXPECT_EQ(el.following_siblings.size(), 1000 - el.index);
    // Comparing addresses and not contents proves that the run points into the parent's list. The
    // last child is left out because its run has no first element to refer to.
    if (!el.following_siblings.empty()) EXPECT_EQ(&el.following_siblings[0], &shared[el.index]);
    if (el.index > 1) {
      // The previous sibling sits at index - 2 in the list, so the third child must point at
      // shared[1]. The first child has none.
      EXPECT_EQ(el.preceding_siblings.nearest.get(), &shared[el.index - 2]);
    }
  }
}

TEST(CssMatcher, DeepAndWideTreesNeitherOverflowNorRecurse) {
  // 200,000 nested elements: build, :has descendant search, destruction.
  ElementSpec root = E("div", {{"id", "top"}});
  {
    // The pointer stays valid while the chain grows because each children vector receives exactly
    // one element and is not reallocated afterwards.
    ElementSpec* cur = &root;
    for (int i = 0; i < 200000; ++i) {
      cur->children.push_back(E("div"));
      cur = &cur->children.back();
    }
    // The b is the innermost element, so div:has(b) succeeds only if the search reaches the bottom
    // of the chain. The search for i has to visit everything to fail.
    cur->tag = "b";
  }
  {
    // The tree lives in its own block, so its 200,000 nested records are released at the closing
    // brace, while the spec it was built from still exists.
    Tree tree(root);
    EXPECT_TRUE(tree.matches("div:has(b)", "top"));
    EXPECT_FALSE(tree.matches("div:has(i)", "top"));
    // Nested subtree searches would take forever here; the inner ones are
    // unsupported, so this is one search.
    EXPECT_FALSE(tree.matches("div:has(div:has(div:has(div:has(.none))))", "top"));
    // Each nested div is the first div child of its parent, so full evaluation would find a match.
    // False shows that an "of" list within another is refused inside :has.
    EXPECT_FALSE(tree.matches("div:has(:nth-child(1 of :nth-child(1 of div)))", "top"));
  }
  // ElementSpec itself destroys recursively; take it apart iteratively here.
  std::vector<ElementSpec> pending;
  // The specs are moved to a heap-allocated work list, so the depth of the tree costs memory there
  // and not stack frames.
  pending.push_back(std::move(root));
  while (!pending.empty()) {
    ElementSpec s = std::move(pending.back());
    pending.pop_back();
    // Moving the children out first leaves s with nothing but emptied specs, so its destructor at
    // the end of the pass goes one level deep.
    for (auto& c : s.children) pending.push_back(std::move(c));
  }
  // 100,000 siblings: the preceding chain is walked iteratively and
  // released iteratively.
  std::vector<ElementSpec> kids(100000, E("li"));
  // The marks sit at opposite ends, so ".first ~ li" on the last element must step over all 99,999
  // siblings before it. The nth-child check counts the same siblings and adds the element itself.
  kids.front().attributes = {{"class", "first"}};
  kids.back().attributes = {{"id", "last"}};
  Tree wide(E("ul", {}, std::move(kids)));
  EXPECT_TRUE(wide.matches(".first ~ li", "last"));
  EXPECT_TRUE(wide.matches("li:nth-child(100000 of li)", "last"));
}

TEST(CssMatcher, RecordFactsFromTheBuilder) {
  ElementSpec text_child = E("span", {{"id", "space"}});
  text_child.has_text = true;  // one space is text too
  // The body has five children: a div, the widget, a p, a span with text and a second p.
  // Positions, type counts and sibling lists below are all read against this order.
  Tree tree(E("HTML", {{"lang", "de"}},
              {E("body", {},
                 {E("div", {{"id", "d1"}}), E("my-widget", {{"id", "w"}, {"lang", ""}}, {E("i", {{"id", "i"}})}),
                  E("p", {{"id", "p1"}, {"class", " A\xE2\x80\x83" "b  c "}, {"Title", "x"}, {"TITLE", "y"}}),
                  text_child, E("p", {{"ID", "Main"}})})}));
  const auto& nodes = tree.t.nodes;
  const ElementInfo& html = nodes[0].element;
  EXPECT_TRUE(html.root);
  EXPECT_EQ(html.tag, "html");
  const ElementInfo& p1 = nodes[tree.find("p1")].element;
  // p1 is the third of five children but the first of two p elements, so each of the four numbers
  // tells a different count apart.
  EXPECT_EQ(p1.index, 3u);
  EXPECT_EQ(p1.sibling_count, 5u);
  EXPECT_EQ(p1.type_index, 1u);
  EXPECT_EQ(p1.type_count, 2u);
  EXPECT_EQ(p1.classes, (std::vector<std::string>{"a", "b", "c"}));  // split at U+2003 too
  EXPECT_EQ(p1.attributes.at("title"), "y");                        // a later key replaces
  EXPECT_EQ(p1.lang, "de");
  // Attributes do not count as content. The span with a single space below is not empty.
  EXPECT_TRUE(p1.empty);
  EXPECT_FALSE(nodes[tree.find("space")].element.empty);
  const ElementInfo& w = nodes[tree.find("w")].element;
  // The hyphen in the tag name clears simple_name, which goes with :defined being false for such
  // an element in StructuralFlags.
  EXPECT_FALSE(w.simple_name);
  EXPECT_FALSE(w.empty);
  EXPECT_EQ(w.lang, "");  // an empty lang ends the inheritance
  // The i has no lang of its own and takes the empty string from the widget, not "de" from the
  // html element above it.
  EXPECT_EQ(nodes[tree.find("i")].element.lang, "");
  const ElementInfo& main = nodes[tree.find("main")].element;
  // This is the second p and the last child, so it has type index 2 and no following siblings.
  EXPECT_EQ(main.type_index, 2u);
  EXPECT_TRUE(main.following_siblings.empty());
  EXPECT_TRUE(nodes[tree.find("d1")].element.preceding_siblings.empty());
  // The records in shared lists carry their own preceding siblings and children.
  const ElementInfo& body = nodes[1].element;
  // A fatal check, because children 1 and 4 are indexed next.
  ASSERT_EQ(body.children.size(), 5u);
  EXPECT_EQ(body.children[1].children.size(), 1u);
  size_t chain = 0;
  // Adding the indexes shows that the chain from the last child reaches all four siblings before
  // it. A broken or doubled link would change the sum of 10.
  for (const ElementInfo& sib : body.children[4].preceding_siblings) chain += sib.index;
  EXPECT_EQ(chain, 1u + 2u + 3u + 4u);
  // A detached html element inside another element is not the root.
  Tree nested(E("div", {}, {E("html", {{"id", "inner"}})}));
  EXPECT_FALSE(nested.t.nodes[0].element.root);
  EXPECT_FALSE(nested.t.nodes[1].element.root);
}

TEST(CssMatcher, CountSiblingsMatchingAny) {
  std::vector<ElementSpec> kids;
  for (int i = 1; i <= 4; ++i) kids.push_back(E("li", {{"id", "l" + std::to_string(i)}, {"class", i % 2 ? "x" : "y"}}));
  Tree tree(E("ul", {{"id", "ul"}}, std::move(kids)));
  // Counting starts from l4, so only l1, l2 and l3 are candidates. l4 has class y itself but is
  // not among its own preceding siblings, which is why .y gives 1 and not 2.
  const ElementInfo& last = tree.t.nodes[tree.find("l4")].element;
  std::vector<CompoundSelector> both{*parse_compound_selector("li"), *parse_compound_selector(".x")};
  EXPECT_EQ(count_siblings_matching_any(last.preceding_siblings, both), 3u);  // l1 and l3 match twice, counted once
  std::vector<CompoundSelector> y{*parse_compound_selector(".y")};
  EXPECT_EQ(count_siblings_matching_any(last.preceding_siblings, y), 1u);
  // An empty selector list matches no sibling, so the count is zero.
  EXPECT_EQ(count_siblings_matching_any(last.preceding_siblings, {}), 0u);
}
