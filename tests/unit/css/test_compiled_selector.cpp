// Compiled selectors against the plain matcher, the oracle: every selector
// of a table and of a seeded random mix, on every element of a tree that
// has siblings, repeated and unknown names, attributes and languages.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "css/syntax/compiled_selector.h"

using namespace miraloten::css;

namespace {

using Attrs = std::vector<std::pair<std::string, std::string>>;

ElementSpec E(std::string tag, Attrs attrs = {}, std::vector<ElementSpec> kids = {}, bool text = false) {
  return ElementSpec{std::move(tag), std::move(attrs), std::move(kids), text};
}

ElementSpec sample_tree() {
  return E("html", {{"lang", "en"}},
           {E("body", {{"class", "page"}},
              {E("div", {{"class", "note card"}, {"id", "main"}},
                 {E("p", {{"class", "x x"}, {"title", "Hello"}}, {}, true), E("p", {}, {}, true),
                  E("span", {{"class", "unknown-to-sheets"}}), E("p", {{"data-k", "v"}, {"dir", "rtl"}}),
                  E("ul", {}, {E("li", {{"class", "item"}}), E("li", {{"class", "item active"}}), E("li")})}),
               E("section", {{"lang", "fr-CA"}},
                 {E("h2", {{"class", "title"}}, {}, true), E("em"), E("div", {{"class", "note"}}, {E("em")})}),
               E("custom-el", {{"id", "MAIN2"}}),
               // A longer sibling list: attribute values of every shape, and
               // names that recur far apart.
               E("ol", {},
                 {E("li", {{"data-k", "alpha beta"}, {"class", "item"}}), E("li", {{"data-k", "en-US"}}),
                  E("p", {{"data-k", "EN"}, {"title", "Hello world"}}, {}, true), E("li", {{"data-k", ""}}),
                  E("li", {{"class", "x"}, {"lang", "de"}}), E("em", {{"data-k", "a\tb"}}),
                  E("li", {{"data-k", "Beta"}, {"id", "last"}}), E("p", {{"class", "note"}}),
                  E("li", {{"dir", "ltr"}}, {E("em", {{"class", "x"}})}), E("span"), E("li", {{"class", "item x"}})})})});
}

// Compiles `texts` and checks both matchers agree on every element of
// `root`'s tree.
void check_agreement(const std::vector<std::string>& texts, const ElementSpec& root = sample_tree()) {
  const ElementInfoTree tree = build_element_info_tree(root);
  std::vector<CssSelector> selectors;
  SelectorNames names;
  CompiledSelectors compiled;
  std::vector<uint32_t> ancestor_atoms, first;
  std::vector<std::string> kept;
  for (const std::string& t : texts) {
    auto s = parse_complex_selector(t);
    if (!s) continue;
    first.push_back(uint32_t(compiled.compounds.size()));
    compile_selector(names, *s, compiled);
    ASSERT_EQ(compiled.compounds.size() - first.back(), s->compounds.size()) << t;
    kept.push_back(t);
    required_ancestor_atoms(names, *s, ancestor_atoms);
    selectors.push_back(std::move(*s));
  }
  ASSERT_FALSE(selectors.empty());
  ElementNameViews views;
  for (size_t i = 0; i < tree.nodes.size(); ++i) {
    const ElementInfo& element = tree.nodes[i].element;
    const std::vector<ElementInfo> chain = tree.ancestors(i);
    views.build(names, element, chain);
    for (size_t s = 0; s < selectors.size(); ++s) {
      const std::span<const CompiledCompound> mine(compiled.compounds.data() + first[s], selectors[s].compounds.size());
      for (PseudoTarget target : {PseudoTarget::Element, PseudoTarget::Before}) {
        const bool expected = match_selector(selectors[s], element, chain, target);
        // A lone compound whose names the element has: its tests alone
        // (first, so that the full match below reads the result it keeps).
        if (mine.size() == 1 && views.names_match(mine[0], compiled.atoms.data(), views.element()))
          EXPECT_EQ(match_compiled_subject_tests({compiled, views, element, chain, target}, mine[0], selectors[s]),
                    expected)
              << kept[s] << " on " << element_selector_text(element);
        EXPECT_EQ(match_compiled_selector({compiled, views, element, chain, target}, mine, selectors[s], false),
                  expected)
            << kept[s] << " on " << element_selector_text(element);
      }
    }
  }
}

}  // namespace

TEST(CompiledSelector, AgreesWithThePlainMatcher) {
  check_agreement({
      "*", "p", "P.X", ".x.x", "#main", "#MAIN2", "custom-el", ".unknown-to-sheets", ".nowhere", "div.note.card",
      "body div p", "html > body > div > p", "section em", "section > em", ".note em", "div.note > em",
      "p + p", "p ~ ul", "h2 + em", "span ~ p[data-k]", "li + li.active", "li ~ li", ".item + li",
      "div p:nth-child(2n+1)", "p:nth-of-type(2)", "li:last-child", "p:not(.x)", ":not(p) > li", "p:first-of-type",
      "[data-k]", "[title^=He]", "[title=hello i]", "body [lang]", ":lang(fr) h2", "p:dir(rtl)", "em:empty",
      "div:has(> ul)", "div:has(li.active) p", ":is(section, ul) > *", ":where(.note) em", "li:nth-child(odd of .item)",
      ":root", "html:root > body", "body > * ~ custom-el", "section ~ custom-el", "ul li + li ~ li",
      "div.note p ~ ul > li.item", ".page .note.card > .x", "#main > p + p ~ span", "p::before",
      // Sibling steps to a compound of one name or one [name]: answered
      // from the sibling's names without a view.
      "[data-k] ~ li", "[data-k] + p", "[title] ~ *", "#main ~ section", "#last + p", ".x ~ em", ".item + li.item",
      "em ~ span", "li + [data-k] ~ li", "ol > li ~ .x + [dir]",
  });
}

TEST(CompiledSelector, AgreesOnARandomMix) {
  // Compounds of names, attribute tests (every operator, with and without
  // the case flag), positions, languages and lists, chained by every
  // combinator, sibling chains included.
  const char* names[] = {"div", "p", "li", "em", "*", ".note", ".x", ".item", "#main", "#last", "section",
                         "body", ".title", "ul", "ol", "span", "p.note", "li.item.x"};
  const char* tests[] = {"[data-k]", "[data-k=en-us i]", "[data-k=EN]", "[data-k~=beta]", "[data-k~=BETA i]",
                         "[data-k|=en]", "[data-k|=EN i]", "[data-k^=al]", "[data-k$=ta]", "[data-k$=TA i]",
                         "[data-k*=pha]", "[data-k*=\"\"]", "[data-k=\"\"]", "[title*=\"o w\"]", "[lang]",
                         ":first-child", ":last-child", ":only-child", ":first-of-type", ":last-of-type",
                         ":only-of-type", ":nth-child(2n)", ":nth-child(odd)", ":nth-child(3)", ":nth-child(-n+3)",
                         ":nth-last-child(2n+1)", ":nth-of-type(even)", ":nth-of-type(2)", ":nth-last-of-type(1)",
                         ":empty", ":root", ":lang(en)", ":lang(fr)", ":dir(rtl)", ":defined", ":hover", ":bogus",
                         "::before", ":not(.card)", ":not(.x, [data-k])", ":not(li:first-child)",
                         ":not(:not(.item))", ":is(p, .x)", ":where(li.item, em[data-k])", ":is(:nth-child(odd))",
                         ":not(:has(em))", ":nth-child(odd of .item)", ":not(:nth-child(2 of li))"};
  const char* combinators[] = {" ", " > ", " + ", " ~ "};
  std::mt19937 rng(11);
  auto compound = [&] {
    std::string c = names[rng() % std::size(names)];
    for (int n = int(rng() % 3); n > 0; --n) c += tests[rng() % std::size(tests)];
    return c;
  };
  std::vector<std::string> texts;
  for (int i = 0; i < 600; ++i) {
    std::string t = compound();
    for (int n = int(rng() % 4); n > 0; --n) t += std::string(combinators[rng() % 4]) + compound();
    texts.push_back(t);
  }
  check_agreement(texts);
}

TEST(CompiledSelector, DescendantWalksOverNamesRepeatedAtManyDepths) {
  // The same names at several depths, chains that change from the middle
  // on (a deep branch, then a shallow one, then deep again): a walk up
  // starts at the nearest ancestor with one of the compound's names (and a
  // compound of that name alone ends there), which must follow every
  // change of the chain.
  auto deep = [](const std::string& cls) {
    return E("div", {{"class", "a"}},
             {E("div", {{"class", "b"}, {"data-k", "v"}},
                {E("div", {{"class", "a"}, {"id", "x"}},
                   {E("p", {{"class", cls}},
                      {E("em"), E("span", {{"class", "b"}, {"data-k", "u"}}, {E("em", {{"class", "a"}})})}),
                    E("em", {{"class", "b"}})})}),
              E("section", {{"class", "b"}}, {E("em"), E("div", {}, {E("em", {{"class", "a"}})})})});
  };
  const ElementSpec root =
      E("html", {}, {E("body", {{"class", "a"}}, {deep("a"), E("em"), deep("b"), E("p", {}, {E("em")}), deep("c")})});
  check_agreement({".a em", "div.a em", ".b > .a em", "#x .a em", "div.a div.a em", ".a .b .a em", ".b em:not(.a)",
                   "[data-k] em", "section.b div em", "body.a > div em", "p.b em", "p.c > span.b > em.a",
                   ".a > .b .a > em", "div.b ~ em", ".a p + em", ".b .b em", "#x em.a", "section em.a",
                   // Attribute names, tags and lone names as the walk's key.
                   "[data-k] [data-k] em", "[data-k] > div em", "div[data-k] em", "[data-k] p em", "[data-k=u] em",
                   "[data-k=v] em", ".a > [data-k] em", "p > [data-k] > em", "span em", "div > div em",
                   "div p > * > em.a"},
                  root);
}

TEST(CompiledSelector, NamesAreNumberedByKindAndText) {
  SelectorNames names;
  const uint32_t tag = names.intern(NameKind::Tag, "note");
  const uint32_t cls = names.intern(NameKind::Class, "note");
  EXPECT_NE(tag, 0u);
  EXPECT_NE(tag, cls);
  EXPECT_EQ(names.intern(NameKind::Tag, "note"), tag);
  EXPECT_EQ(names.find(NameKind::Class, "note"), cls);
  EXPECT_EQ(names.find(NameKind::Id, "note"), 0u);
  EXPECT_EQ(names.find(NameKind::Class, "Note"), 0u);
  // Past several regrowths every name keeps its number.
  std::vector<uint32_t> atoms;
  for (int i = 0; i < 5000; ++i) atoms.push_back(names.intern(NameKind::Class, "c" + std::to_string(i)));
  for (int i = 0; i < 5000; ++i) EXPECT_EQ(names.find(NameKind::Class, "c" + std::to_string(i)), atoms[size_t(i)]);
  EXPECT_EQ(names.bound(), 5003u);
}

TEST(CompiledSelector, NamesLearnedByALaterSetAreFound) {
  // One views object across two name sets taking turns, the second
  // knowing names the first does not: each build reads its own set's.
  SelectorNames first;
  first.intern(NameKind::Tag, "p");
  SelectorNames second = first;
  auto selector = parse_complex_selector("p.late[data-late]");
  ASSERT_TRUE(selector);
  CompiledSelectors compiled;
  compile_selector(second, *selector, compiled);
  ElementInfo element;
  element.tag = "p";
  element.classes = {"late"};
  element.attributes = {{"data-late", ""}};
  ElementNameViews views;
  views.build(first, element, {});
  EXPECT_TRUE(views.classes(views.element()).empty());
  EXPECT_TRUE(views.attributes(views.element()).empty());
  views.build(second, element, {});
  EXPECT_TRUE(match_compiled_selector({compiled, views, element, {}, PseudoTarget::Element}, compiled.compounds,
                                      *selector, false));
  views.build(first, element, {});
  EXPECT_TRUE(views.classes(views.element()).empty());
  EXPECT_TRUE(views.attributes(views.element()).empty());
}

TEST(CompiledSelector, SiblingStepsOverRecordsWithoutBlooms) {
  // Records made by hand carry no name blooms (all bits set): the steps
  // then walk the siblings, and agree with the plain matcher.
  auto first = std::make_shared<ElementInfo>();
  first->tag = "h2";
  first->classes = {"title"};
  auto second = std::make_shared<ElementInfo>();
  second->tag = "p";
  second->index = 2;
  second->preceding_siblings.nearest = first;
  ElementInfo element;
  element.tag = "em";
  element.index = 3;
  element.preceding_siblings.nearest = second;
  struct Case {
    const char* text;
    bool expected;
  };
  for (const Case& c : {Case{"h2.title ~ em", true}, Case{"p + em", true}, Case{"h2 + p + em", true},
                        Case{"h2 + em", false}, Case{"div ~ em", false}, Case{".title ~ p ~ em", true},
                        Case{"p ~ h2 ~ em", false}}) {
    auto selector = parse_complex_selector(c.text);
    ASSERT_TRUE(selector) << c.text;
    SelectorNames names;
    CompiledSelectors compiled;
    compile_selector(names, *selector, compiled);
    ElementNameViews views;
    views.build(names, element, {});
    EXPECT_EQ(match_selector(*selector, element, {}, PseudoTarget::Element), c.expected) << c.text;
    EXPECT_EQ(match_compiled_selector({compiled, views, element, {}, PseudoTarget::Element}, compiled.compounds,
                                      *selector, false),
              c.expected)
        << c.text;
  }
}

TEST(CompiledSelector, ViewsKeptFromBuildToBuildFollowTheRecordsAndNames) {
  // One views object across builds, as the cascade keeps it: the parent's
  // record changed in place between builds (its names, an attribute value),
  // and a second names set in between.
  const char* texts[] = {".note > p", "[data-k=v] > p", ".card p", "div.note > p", "body > p", "body div > p"};
  auto compile_all = [&](SelectorNames& names, CompiledSelectors& compiled, std::vector<CssSelector>& selectors,
                         std::vector<uint32_t>& first) {
    for (const char* text : texts) {
      auto s = parse_complex_selector(text);
      ASSERT_TRUE(s) << text;
      first.push_back(uint32_t(compiled.compounds.size()));
      compile_selector(names, *s, compiled);
      selectors.push_back(std::move(*s));
    }
  };
  SelectorNames names, other;
  CompiledSelectors compiled, other_compiled;
  std::vector<CssSelector> selectors, other_selectors;
  std::vector<uint32_t> first, other_first;
  other.intern(NameKind::Class, "unrelated");  // other numbers for the same names
  compile_all(names, compiled, selectors, first);
  compile_all(other, other_compiled, other_selectors, other_first);
  ElementInfo element;
  element.tag = "p";
  std::vector<ElementInfo> chain(2);
  chain[0].tag = "body";
  chain[1].tag = "div";
  struct Step {
    const char* tag;
    const char* cls;
    const char* value;
    bool other_names;
  };
  const Step steps[] = {{"div", "note", "v", false}, {"div", "card", "v", false}, {"div", "card", "w", false},
                        {"div", "card", "w", true},  {"span", "note", "v", false}, {"div", "note", "v", true},
                        {"div", "note", "w", false}};
  ElementNameViews views;
  for (const Step& step : steps) {
    chain[1].tag = step.tag;
    chain[1].classes = {step.cls};
    chain[1].attributes = {{"data-k", step.value}};
    const bool use_other = step.other_names;
    views.build(use_other ? other : names, element, chain);
    for (size_t k = 0; k < std::size(texts); ++k) {
      const CompiledSelectors& c = use_other ? other_compiled : compiled;
      const CssSelector& selector = (use_other ? other_selectors : selectors)[k];
      const uint32_t from = (use_other ? other_first : first)[k];
      const std::span<const CompiledCompound> mine(c.compounds.data() + from, selector.compounds.size());
      for (PseudoTarget target : {PseudoTarget::Element, PseudoTarget::Before})
        EXPECT_EQ(match_compiled_selector({c, views, element, chain, target}, mine, selector, false),
                  match_selector(selector, element, chain, target))
            << texts[k] << " with the parent " << step.tag << "." << step.cls << "[data-k=" << step.value << "]";
    }
  }
}

TEST(CompiledSelector, ViewsFollowChainsInAnyOrder) {
  // One views object over the elements of two trees of the same names
  // (other keys), copies whose keys were dropped, and two name sets, in a
  // random order: the matches agree with the plain matcher, and the
  // ancestors' atom set with that of views built afresh.
  const char* texts[] = {"div.note > p", ".card p[title]", "body [data-k] li", "ol > li.item", "section em",
                         "#main *", ".page > * > p + p", "[lang|=fr] h2", "[data-k=\"alpha beta\"] ~ p",
                         "ul li:not(.active)", "em"};
  SelectorNames names[2];
  names[1].intern(NameKind::Class, "unrelated");  // other numbers for the same names
  CompiledSelectors compiled[2];
  std::vector<CssSelector> selectors;
  std::vector<uint32_t> first[2];
  for (const char* text : texts) {
    auto s = parse_complex_selector(text);
    ASSERT_TRUE(s) << text;
    for (int k = 0; k < 2; ++k) {
      first[k].push_back(uint32_t(compiled[k].compounds.size()));
      compile_selector(names[k], *s, compiled[k]);
    }
    selectors.push_back(std::move(*s));
  }
  const ElementInfoTree trees[2] = {build_element_info_tree(sample_tree()), build_element_info_tree(sample_tree())};
  const size_t count = trees[0].nodes.size();
  std::mt19937 rng(5);
  ElementNameViews views;
  for (int step = 0; step < 400; ++step) {
    const ElementInfoTree& tree = trees[rng() % 2];
    const size_t i = rng() % count;
    std::vector<ElementInfo> chain = tree.ancestors(i);
    for (ElementInfo& record : chain)
      if (rng() % 4 == 0) record.names_key = 0;
    const ElementInfo& element = tree.nodes[i].element;
    const int set = rng() % 8 == 0 ? 1 : 0;
    views.build(names[set], element, chain);
    ElementNameViews fresh;
    fresh.build(names[set], element, chain);
    const size_t words = (names[set].bound() + 63) / 64;
    ASSERT_TRUE(std::equal(views.ancestor_bits(), views.ancestor_bits() + words, fresh.ancestor_bits()))
        << "step " << step << " on " << element_selector_text(element);
    for (size_t s = 0; s < selectors.size(); ++s) {
      const std::span<const CompiledCompound> mine(compiled[set].compounds.data() + first[set][s],
                                                   selectors[s].compounds.size());
      EXPECT_EQ(match_compiled_selector({compiled[set], views, element, chain, PseudoTarget::Element}, mine,
                                        selectors[s], false),
                match_selector(selectors[s], element, chain, PseudoTarget::Element))
          << texts[s] << " on " << element_selector_text(element) << " at step " << step;
    }
  }
}
