/*
 * Parses small style sheets, walks their rules into a StyleCollection and checks the entries,
 * flags, layers, descriptor tables and log counters that result. The walk expands each style rule
 * into an entry per selector that parses, with normal and important declarations in separate
 * lists. Several tests compare the walk with a slower reference: blocks compiled one by one, or
 * selector lists cut by the general list reader. Others let the parsed rules or the whole
 * collection go out of scope before they read the results, because entries must own what they
 * refer to.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "css/properties/declaration_block.h"
#include "css/rules/rule_traits.h"
#include "css/rules/stylesheet_walk.h"
#include "css/rules/supports_query.h"
#include "css/syntax/declarations.h"
#include "css/condition_test_support.h"
#include "diag/debug_log.h"
#include "temp_log.h"

using namespace miraloten;
using namespace miraloten::css;

namespace {

using condition_testing::kA4H;
using condition_testing::kA4W;

// Holds the collection and the log of its walks. Calling add again continues in the same
// collection, so source orders, layers and counters carry on from the previous sheet.
struct Walked {
  StyleCollection c;
  diag::DebugLog log{diag::DebugLog::File()};

  // A fatal gtest assertion needs a function that returns void and cannot stand in a constructor,
  // so the parse check is in add.
  explicit Walked(std::string_view css, bool prefer_print = false) { add(css, prefer_print); }
  void add(std::string_view css, bool prefer_print = false) {
    // The parsed rules end with this call; whatever a test reads from the collection later must
    // not depend on them. A sheet that does not parse is not walked at all.
    auto rules = parse_stylesheet(css);
    ASSERT_TRUE(rules.ok()) << css;
    walk_stylesheet(*rules, c, WalkContext{}, &log, kA4W, kA4H, prefer_print);
  }
  // A counter that was never raised reads as 0, so a check for 0 also passes on a misspelled name.
  uint64_t count(std::string_view name) const { return log.count(name).value_or(0); }
  // Gives one text per entry in walk order. A rule with both normal and important declarations
  // appears in both lists.
  std::vector<std::string> selectors(bool important = false) const {
    std::vector<std::string> out;
    for (const auto& e : important ? c.important_rules : c.normal_rules) out.emplace_back(e.selector_text.view());
    return out;
  }
};

using condition_testing::nested;

}  // namespace

TEST(SupportsQuery, Conditions) {
  using R = QueryResult;
  // One unreadable part makes the whole condition Unsupported, even when an "or" has already
  // matched: "(break-inside: avoid) or (break-inside)" is not Matched. A readable declaration with
  // an unknown property or a bad value is only Unmatched, so "not" can turn it round. A
  // declaration needs its brackets, and 64 nested levels are accepted while 66 are Unsupported.
  struct Case {
    std::string text;
    R result;
  } cases[] = {
      {"(break-inside: avoid)", R::Matched},
      {"(margin: 0)", R::Matched},
      {"(marginn: 0)", R::Unmatched},
      {"(margin: nonsense)", R::Unmatched},
      {"break-inside: avoid", R::Unsupported},
      {"not (break-inside: avoid)", R::Unmatched},
      {"(break-inside: avoid) and (not (foo: bar))", R::Matched},
      {"(break-inside: avoid) or (foo: bar)", R::Matched},
      {"(break-inside: avoid) or (break-inside)", R::Unsupported},
      {"(display: grid) or (display)", R::Unsupported},  // the second part has no colon
      {"(foo: bar) or (break-inside: avoid) or (x)", R::Unsupported},  // every part of an "or" is read
      {"selector(a > b)", R::Matched},
      {"selector()", R::Unmatched},
      {"(selector(a))", R::Matched},
      {"(display:)", R::Unsupported},
      {"(: grid)", R::Unsupported},
      {"(content: 'a:b')", R::Matched},
      {"(width: 10vw)", R::Matched},
      {"(--x: anything)", R::Matched},
      {"font-tech(color-COLRv1)", R::Unsupported},
      {"", R::Unsupported},
      {nested(64, "margin: 0"), R::Matched},
      {nested(66, "margin: 0"), R::Unsupported},
  };
  for (const auto& c : cases) EXPECT_EQ(eval_supports_condition(c.text, 0), c.result) << c.text;
}

TEST(RuleTraits, SelectorFlags) {
  // Both functions must look into nested arguments: the :last-child in "a:not(:is(b,
  // :last-child))" makes the outer :not positional. :has sets only the sibling flag, and the "of"
  // form sets both.
  struct Case {
    std::string selector;
    bool positional, siblings;
  } cases[] = {
      {"li:first-child", true, false}, {"p:nth-last-of-type(2)", true, false},
      {"a:not(:is(b, :last-child))", true, false}, {"a:has(> b)", false, true},
      {"a:nth-child(2 of .x)", true, true}, {"a:where(:not(:has(b)))", false, true},
      {"div > p b", false, false},     {"a:hover:lang(en)", false, false},
  };
  for (const auto& c : cases) {
    auto sel = parse_complex_selector(c.selector);
    ASSERT_TRUE(sel) << c.selector;
    bool positional = false, siblings = false;
    for (const auto& compound : sel->compounds)
      for (const auto& p : compound.pseudos) {
        positional |= selector_component_is_positional(p);
        siblings |= selector_component_needs_siblings(p);
      }
    EXPECT_EQ(positional, c.positional) << c.selector;
    EXPECT_EQ(siblings, c.siblings) << c.selector;
  }
  // The two functions above see only pseudo-classes; the walk also sets the sibling flag for the +
  // and ~ combinators.
  Walked w("a + b { margin: 0 } c ~ d { margin: 0 }");
  EXPECT_TRUE(w.c.has_sibling_selectors);
  EXPECT_FALSE(w.c.has_positional_selectors);
  Walked v("div > p :where(:first-child) { }");  // flags count even for a rule without entries
  EXPECT_FALSE(v.c.has_sibling_selectors);
  EXPECT_TRUE(v.c.has_positional_selectors);
}

TEST(StylesheetWalk, StyleRules) {
  Walked w(
      "a, b { margin: 0 }\n"
      "c { margin: 0 !important; padding: 0 }\n"
      "d { }\n"
      "e { colour: red }\n"
      "@media tv { f { margin: 0 } }\n"
      "#i.j k, /* note */ l { margin: 0 }\n");
  // "d" is empty, "e" has no known property and the @media tv block does not match, so none of
  // them gives an entry.
  EXPECT_EQ(w.selectors(), (std::vector<std::string>{"a", "b", "c", "#i.j k", "l"}));
  EXPECT_EQ(w.selectors(true), (std::vector<std::string>{"c"}));
  const auto& n = w.c.normal_rules;
  // Selectors of one rule share its source order, here 0 for both "a" and "b".
  EXPECT_EQ(n[0].source_order, 0u);
  EXPECT_EQ(n[1].source_order, 0u);
  EXPECT_EQ(n[2].source_order, 1u);
  EXPECT_EQ(w.c.important_rules[0].source_order, 1u);
  // The orders run a and b 0, c 1, d 2, e 3, so the last rule gets 4.
  EXPECT_EQ(n[3].source_order, 4u);  // "d" and "e" took numbers, the rule under @media tv did not
  EXPECT_EQ(n[4].source_order, 4u);
  EXPECT_EQ(w.c.next_source_order, 5u);
  EXPECT_EQ(n[3].specificity, (Specificity{1, 1, 1}));
  EXPECT_EQ(n[0].declarations, n[1].declarations);  // one shared block per rule
  // The normal and important halves of "c" are separate records.
  EXPECT_NE(n[2].declarations, w.c.important_rules[0].declarations);
  EXPECT_EQ(w.count("css.media.rules"), 1u);
  EXPECT_EQ(w.count("css.media.rules_skipped"), 1u);
  EXPECT_EQ(w.count("css.selector_unparsed"), 0u);
}

// Rules with equal declaration lists share their compiled records; a list
// that differs in a name, a value, an importance or the order gets its own.
TEST(StylesheetWalk, EqualBlocksShareTheirRecords) {
  Walked w(
      "a { margin: 0; color: red }\n"
      "b { margin: 0; color: red }\n"
      "c { margin: 0; color: blue }\n"
      "d { color: red; margin: 0 }\n"
      "e { margin: 0 !important; color: red }\n"
      "f { padding: 0; color: red }\n"
      "g { margin: 0 !important; color: red }\n"
      "@media print { h { margin: 0; color: red } }\n"
      "i { margin: 0; color: red; }\n");
  const auto& n = w.c.normal_rules;
  ASSERT_EQ(w.selectors(), (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h", "i"}));
  EXPECT_EQ(n[1].declarations, n[0].declarations);
  EXPECT_EQ(n[7].declarations, n[0].declarations);  // across at-rules of one walk
  EXPECT_EQ(n[8].declarations, n[0].declarations);  // the empty last declaration is no declaration
  // These four differ from the first block in one respect each: a value, the order, an importance
  // and a property name.
  for (size_t k : {2, 3, 4, 5}) EXPECT_NE(n[k].declarations, n[0].declarations) << k;
  // "g" repeats the block of "e", so both its normal and its important record are shared with "e".
  EXPECT_EQ(n[6].declarations, n[4].declarations);
  ASSERT_EQ(w.c.important_rules.size(), 2u);
  EXPECT_EQ(w.c.important_rules[1].declarations, w.c.important_rules[0].declarations);
  EXPECT_EQ(n[1].source_order, 1u);  // each rule keeps its own source order
}

// Blocks that begin with the same declarations as an earlier one start from
// its record: each record still equals the block compiled on its own, with
// later declarations replacing, resetting or removing what the shared ones set.
TEST(StylesheetWalk, BlocksThatBeginAlikeCompileAsAlone) {
  const std::string css =
      "a { margin: 0; color: red }\n"
      "b { margin: 0; color: red; margin-left: 2px }\n"
      "c { margin: 0; color: red; all: initial }\n"
      "d { margin: 0; color: red; margin: 1px 2px; padding: 0 !important }\n"
      "e { margin: 0; padding: 0 !important; color: red; font: 12px serif }\n"
      "f { padding: 0 !important; margin: 0; border: 1px solid }\n"
      "g { --k: 1px; color: red }\n"
      "h { --k: 1px; color: red; --k: blue; color: inherit }\n"
      "i { colour: red; margin: 0 }\n"
      "j { colour: red; margin: 0; color: red }\n"
      "k { margin: 0 !important; color: red !important; margin: 3px !important }\n"
      "l { margin: 0; color: red; margin: 0; color: red }\n";
  Walked w(css);
  auto rules = parse_stylesheet(css);
  ASSERT_TRUE(rules.ok());
  ASSERT_EQ(rules->size(), 12u);
  // The two lists are followed by separate counters, because a rule adds an entry only where that
  // half of its block is not empty. Rule "d" moves both on and rule "a" only the first.
  size_t normal = 0, important = 0;
  for (const CssRule& rule : *rules) {
    const StyleRule& style = rule.style();
    // The reference compiles each block with no earlier block to start from, at the same page size
    // as the walk.
    const CompiledDeclarationBlock alone = compile_declaration_block(style.declarations, kA4W, kA4H);
    if (!alone.normal.is_empty()) {
      ASSERT_LT(normal, w.c.normal_rules.size());
      const StyleRuleEntry& e = w.c.normal_rules[normal++];
      EXPECT_EQ(e.selector_text.view(), style.selector);
      // The records are compared by content through the handle, since the walk may have built them
      // from shared parts.
      EXPECT_TRUE(*e.declarations == alone.normal) << style.selector;
    }
    if (!alone.important.is_empty()) {
      ASSERT_LT(important, w.c.important_rules.size());
      const StyleRuleEntry& e = w.c.important_rules[important++];
      EXPECT_EQ(e.selector_text.view(), style.selector);
      EXPECT_TRUE(*e.declarations == alone.important) << style.selector;
    }
  }
  // Confirms that the walk produced no entries beyond those the reference accounts for.
  EXPECT_EQ(normal, w.c.normal_rules.size());
  EXPECT_EQ(important, w.c.important_rules.size());
}

// A walk's records keep their families after the walk and its collection
// are gone, on any thread, and copy into records of their own.
TEST(StylesheetWalk, RecordsOutliveTheirWalk) {
  // Both are declared outside the block so that they outlast the walk, its collection and the
  // parsed rules.
  SharedSpecifiedValues kept;
  SpecifiedValues expected;
  {
    const std::string_view css =
        "a { margin: 0; border: 1px solid red; --k: 2px }\n"
        "b { margin: 0; border: 1px solid red; --k: 2px; font: 12px serif }\n";
    Walked w(css);
    ASSERT_EQ(w.c.normal_rules.size(), 2u);
    // Takes the second rule because its block begins like the first one's, so its record builds on
    // parts that the first set up.
    kept = w.c.normal_rules[1].declarations;
    auto rules = parse_stylesheet(css);
    ASSERT_TRUE(rules.ok());
    expected = compile_declaration_block((*rules)[1].style().declarations, kA4W, kA4H).normal;
  }
  SpecifiedValues copy = *kept;
  // Changing the copy must leave the kept record alone, although the copy was made from it.
  copy.border.reset();
  EXPECT_TRUE(*kept == expected);
  EXPECT_FALSE(copy == expected);
  // The handle moves into the thread, so the release happens there; the lambda is mutable because
  // reset changes the captured handle. The copy must still be usable afterwards.
  std::thread([block = std::move(kept)]() mutable { block.reset(); }).join();
  copy.border = expected.border;
  EXPECT_TRUE(copy == expected);
}

TEST(StylesheetWalk, RootFallback) {
  // When a selector does not parse but its text contains ":root" in any case, the rule's
  // declarations go to the root lists instead of being lost. This holds at top level and under
  // @media and @layer, but not inside @scope or @container. A selector without ":root", like "b
  // []", is just dropped.
  Walked w(
      ":root { margin: 0 }\n"
      ":root [], x:root :: { padding: 0; margin: 0 !important }\n"
      "@media print { :root [] { margin: 0 } }\n"
      "@layer l { :ROOT [] { margin: 1px } }\n"
      "@scope (a) { :root [] { margin: 0 } }\n"
      "@container (width > 1px) { :root [] { margin: 0 } }\n"
      "b [] { margin: 0 }\n");
  EXPECT_EQ(w.selectors(), (std::vector<std::string>{":root"}));
  EXPECT_EQ(w.c.root_normal.size(), 4u);  // twice from the second rule, then @media and @layer
  // The second rule has two such selectors and one important declaration, which gives two records.
  EXPECT_EQ(w.c.root_important.size(), 2u);
  EXPECT_EQ(w.c.root_normal[0], w.c.root_normal[1]);
  // The second rule counts twice and the five after it once each; only the plain ":root" parses.
  EXPECT_EQ(w.count("css.selector_unparsed"), 7u);
}

TEST(StylesheetWalk, Layers) {
  // Layers are numbered when they are first named, so the opening statement puts b before a
  // although the block of a comes first. A rule outside any layer has no index.
  Walked w("@layer b, a; @layer a { x { margin: 0 } } @layer b { y { margin: 0 } } z { margin: 0 }");
  EXPECT_EQ(w.c.layer_indices.at("b"), 0u);
  EXPECT_EQ(w.c.layer_indices.at("a"), 1u);
  ASSERT_EQ(w.c.normal_rules.size(), 3u);
  EXPECT_EQ(w.c.normal_rules[0].layer, 1u);
  EXPECT_EQ(w.c.normal_rules[1].layer, 0u);
  EXPECT_EQ(w.c.normal_rules[2].layer, std::nullopt);

  // Numbers go a 0, a.b 1, the anonymous layer 2, c 3 and d 4; naming a.b again keeps its 1. The
  // layer inside the anonymous one is stored as plain "c", with no prefix.
  Walked n("@layer a { @layer b { x { margin: 0 } } } @layer { @layer c { y { margin: 0 } } } @layer a.b, d;");
  EXPECT_EQ(n.c.layer_indices,
            (std::unordered_map<std::string, uint64_t>{{"a", 0}, {"a.b", 1}, {"c", 3}, {"d", 4}}));
  EXPECT_EQ(n.c.next_layer_index, 5u);  // the anonymous layer took 2
  EXPECT_EQ(n.c.normal_rules[0].layer, 1u);
  EXPECT_EQ(n.c.normal_rules[1].layer, 3u);
}

TEST(StylesheetWalk, ScopesAndContainers) {
  Walked w(
      "@scope (.card) to (.content) { p { margin: 0 } }\n"
      "@scope (.a, , [], .b) to ([]) { q { margin: 0 } }\n"
      "@scope .card { r { margin: 0 } }\n"
      "@scope (.card) to .x { s { margin: 0 } }\n"
      "@scope { t { margin: 0 } }\n"
      "@scope (.card);\n");
  ASSERT_EQ(w.selectors(), (std::vector<std::string>{"p", "q"}));
  const auto& p = w.c.normal_rules[0];
  ASSERT_EQ(p.scopes.size(), 1u);
  EXPECT_EQ(p.scopes[0].start.size(), 1u);
  EXPECT_EQ(p.scopes[0].end.size(), 1u);
  // The empty item and "[]" are dropped from the start list, which leaves ".a" and ".b".
  EXPECT_EQ(w.c.normal_rules[1].scopes[0].start.size(), 2u);
  EXPECT_EQ(w.c.normal_rules[1].scopes[0].end.size(), 0u);  // no limit parsed: the scope stands without one
  EXPECT_EQ(w.count("css.scope.rules"), 6u);
  // Skipped are the start without brackets, the limit without brackets, the rule with no start and
  // the one with no block. They are still counted among the six rules.
  EXPECT_EQ(w.count("css.scope.rules_skipped"), 4u);

  Walked c(
      "@container sidebar (min-width: 400px) { @container (orientation: portrait) { a { margin: 0 } } }\n"
      "@container Sidebar { b { margin: 0 } }\n"
      "@container 123 (width > 1px) { c { margin: 0 } }\n"
      "@container !x { d { margin: 0 } }\n"
      "@container { e { margin: 0 } }\n"
      "@container x;\n");
  ASSERT_EQ(c.selectors(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  // Nested containers are listed from the outside in. Each entry has its own optional name and
  // condition: the outer one has both, the inner one only a condition.
  const auto& a = c.c.normal_rules[0].containers;
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].name, "sidebar");
  EXPECT_EQ(a[0].condition->kind, ContainerCondition::Kind::Compare);
  EXPECT_EQ(a[1].name, std::nullopt);
  // A name alone is lower-cased and leaves the condition empty.
  EXPECT_EQ(c.c.normal_rules[1].containers[0], (ContainerEntry{"sidebar", std::nullopt}));
  EXPECT_EQ(c.c.normal_rules[2].containers[0].name, "123");
  // A prelude that cannot be read, or is missing, does not drop the rules inside: they carry an
  // entry without a name and with a default condition. This differs from having no condition,
  // which is how a name alone is stored.
  const ContainerEntry opaque{std::nullopt, ContainerCondition{}};
  EXPECT_EQ(c.c.normal_rules[3].containers[0], opaque);
  EXPECT_EQ(c.c.normal_rules[4].containers[0], opaque);
  // Seven counts the nested rule and the one without a block.
  EXPECT_EQ(c.count("css.container.rules"), 7u);
}

TEST(StylesheetWalk, MediaSupportsAndSkippedRules) {
  // With prefer_print set, the print block matches and the screen block does not. The brace in
  // quotes under @-webkit-keyframes must not open a block, or the rules after it would be misread.
  Walked w(
      "@media print { a { margin: 0 } }\n"
      "@media screen { b { margin: 0 } }\n"
      "@media print;\n"
      "@supports (break-inside: avoid) { c { margin: 0 } }\n"
      "@supports (margin: nonsense) { d { margin: 0 } }\n"
      "@supports selector(:has(a)) { e { margin: 0 } }\n"
      "@keyframes spin { from { a: b } 50% { c: d } to { e: f } }\n"
      "@-webkit-keyframes x { 0% { a: '{' } }\n"
      "@view-transition { navigation: auto; types: slide }\n"
      "@starting-style { f { margin: 0 } }\n"
      "@page { size: a4 } @import 'x.css'; @unknown { g { margin: 0 } }\n",
      true);
  EXPECT_EQ(w.selectors(), (std::vector<std::string>{"a", "c", "e"}));
  // The @media rule without a block still counts as a matched one, which gives 3 rules and 2
  // matches. The four skipped keyframes are three from the first rule and one from the second.
  struct Count {
    std::string name;
    uint64_t value;
  } counts[] = {
      {"css.media.rules", 3},          {"css.media.rules_matched", 2},       {"css.media.rules_skipped", 1},
      {"css.media.matched", 2},        {"css.media.unmatched", 1},           {"css.supports.rules", 3},
      {"css.supports.rules_matched", 2}, {"css.supports.rules_skipped", 1},  {"css.keyframes.rules", 2},
      {"css.keyframes.rules_skipped", 2}, {"css.keyframes.keyframes_skipped", 4},
      {"css.view_transition.rules", 1}, {"css.view_transition.descriptors_skipped", 2},
      {"css.starting_style.rules", 1}, {"css.starting_style.rules_skipped", 1},
  };
  for (const auto& c : counts) EXPECT_EQ(w.count(c.name), c.value) << c.name;
}

TEST(StylesheetWalk, DescriptorRules) {
  Walked w(
      "@property --Brand-Color { syntax: '<color>'; inherits: TRUE; initial-value: red }\n"
      "@property --gap { inherits: false; initial-value: ; syntax: x; syntax: '<length>' }\n"
      "@property brand { inherits: true }\n"
      "@property - { inherits: true }\n"
      "@font-face { font-family: Foo; src: local(A) }\n"
      "@font-face { font-family: 'foo'; src: url(b.woff2) }\n"
      "@font-face { font-family: Foo, serif; src: local(A) }\n"
      "@counter-style x { system: cyclic; symbols: a }\n"
      "@counter-style X { system: cyclic; symbols: b }\n"
      "@counter-style x { system: cyclic; symbols: c }\n"
      "@counter-style y { system: numeric; symbols: a }\n");
  // A name must begin with two dashes, so "brand" and "-" are not registered.
  ASSERT_EQ(w.c.registered_properties.size(), 2u);
  // The name is lower-cased and "inherits" is read in any case, but the syntax text keeps its
  // quotes.
  EXPECT_EQ(w.c.registered_properties.at("--brand-color"), (PropertyRegistration{"'<color>'", true, "red"}));
  // The last of two syntax descriptors counts, and an empty initial value is stored as none, so
  // the counter below stays at 1.
  EXPECT_EQ(w.c.registered_properties.at("--gap"), (PropertyRegistration{"'<length>'", false, std::nullopt}));
  EXPECT_EQ(w.count("css.property.rules_registered"), 2u);
  EXPECT_EQ(w.count("css.property.initial_values"), 1u);
  ASSERT_EQ(w.c.font_face_aliases.size(), 1u);
  // The quoted and unquoted family names fold to one lower-case key and both sources are kept
  // under it. The rule that lists two families is skipped.
  EXPECT_EQ(w.c.font_face_aliases.at("foo").size(), 2u);
  EXPECT_EQ(w.count("css.font_face.rules"), 3u);
  EXPECT_EQ(w.count("css.font_face.aliases_compiled"), 2u);
  EXPECT_EQ(w.count("css.font_face.aliases_skipped"), 1u);
  ASSERT_EQ(w.c.counter_styles.size(), 2u);
  // Counter style names keep their case, so "x" and "X" are two styles, and a later rule replaces
  // an earlier one of the same name. The numeric style with a single symbol is not stored.
  EXPECT_EQ(w.c.counter_styles.at("x").symbols, std::vector<std::string>{"c"});
  EXPECT_EQ(w.c.counter_styles.at("X").symbols, std::vector<std::string>{"b"});
}

TEST(StylesheetWalk, LogLines) {
  TempLog t;
  StyleCollection c;
  // The selector holds a control byte and a backslash, and the string value an escaped quote and a
  // tab, so each kind of JSON escaping is exercised. The list also has one selector that does not
  // parse.
  auto rules = parse_stylesheet("a\x01\\1 b, [] { --v: \"q\\\" \t\"; margin: 0 } c { --w: 1 }");
  ASSERT_TRUE(rules.ok());
  walk_stylesheet(*rules, c, WalkContext{}, t.log.get(), kA4W, kA4H, false);
  write_collection_flags(c, true, *t.log);
  // The whole text is compared, so the order matters: a rule's custom property lines come first,
  // then one line per selector, whether it parsed or not. The last two lines come from
  // write_collection_flags, not from the walk.
  EXPECT_EQ(t.text(),
            "{\"type\":\"css.custom\",\"name\":\"--v\",\"value\":\"\\\"q\\\\\\\" \\t\\\"\",\"tokens\":"
            "\"\\\"q\\\\\\\" \\t\\\"\"}\n"
            "{\"type\":\"css.rule\",\"selector\":\"a\\u0001\\\\1 b\",\"parsed\":true}\n"
            "{\"type\":\"css.rule\",\"selector\":\"[]\",\"parsed\":false}\n"
            "{\"type\":\"css.custom\",\"name\":\"--w\",\"value\":\"1\",\"tokens\":\"1\"}\n"
            "{\"type\":\"css.rule\",\"selector\":\"c\",\"parsed\":true}\n"
            "{\"type\":\"css.flags\",\"has_positional_selectors\":false,\"has_sibling_selectors\":false}\n"
            "{\"type\":\"css.media.prefer_print\",\"enabled\":true}\n");
  // Without a log nothing is counted and the walk gives the same collection.
  StyleCollection quiet;
  walk_stylesheet(*rules, quiet, WalkContext{}, nullptr, kA4W, kA4H, false);
  EXPECT_EQ(quiet.normal_rules.size(), c.normal_rules.size());
}

// With a log, the declarations of each style rule go through the known-loss
// pass, tagged with the rule's selector text, before the rule's own lines.
TEST(StylesheetWalk, KnownLossLines) {
  const auto rules = parse_stylesheet(".card { display: -WEBKIT-Box; colour: red }").value();
  TempLog t;
  StyleCollection c;
  walk_stylesheet(rules, c, WalkContext{}, t.log.get(), kA4W, kA4H, false);
  // The requested value is logged in lower case although the sheet writes it in mixed case. The
  // misspelled "colour" is reported as having no effect, and the rule's own line follows.
  EXPECT_EQ(t.text(),
            "{\"type\":\"jit.known_loss\",\"code\":\"LAYOUT_MODE_NORMALIZED\",\"property\":\"display\","
            "\"requested\":\"-webkit-box\",\"applied\":\"block\",\"reason\":\"display_legacy_box_not_supported\","
            "\"selector\":\".card\"}\n"
            "{\"type\":\"jit.known_loss\",\"code\":\"DECLARATION_PARSED_NO_EFFECT\",\"property\":\"colour\","
            "\"selector\":\".card\"}\n"
            "{\"type\":\"css.rule\",\"selector\":\".card\",\"parsed\":true}\n");
  // The counter name ends with the code in lower case.
  EXPECT_EQ(t.log->count("jit.known_loss.layout_mode_normalized").value_or(0), 1u);
  EXPECT_EQ(t.log->count("jit.known_loss.declaration_parsed_no_effect").value_or(0), 1u);
}

TEST(StylesheetWalk, UserAgentSheet) {
  // Both figures are exact, so any edit of the built-in sheet has to change them here, and often
  // the orders in the tail below.
  EXPECT_EQ(user_agent_stylesheet().size(), 1378u);
  ASSERT_EQ(user_agent_rules().size(), 24u);
  StyleCollection c;
  walk_user_agent_stylesheet(c, nullptr, kA4W, kA4H, false);
  EXPECT_EQ(c.user_agent_rule_count, 24u);
  EXPECT_TRUE(c.important_rules.empty());
  // The last rules of the sheet: "ul, ol", "table" and "thead".
  ASSERT_GE(c.normal_rules.size(), 4u);
  // Three rules make the last four entries, because "ul, ol" gives two with the same order. With
  // 24 rules numbered from 0, the final one is 23.
  const auto* last = &c.normal_rules[c.normal_rules.size() - 4];
  const std::pair<std::string_view, uint64_t> tail[] = {{"ul", 21}, {"ol", 21}, {"table", 22}, {"thead", 23}};
  for (const auto& [selector, order] : tail) {
    EXPECT_EQ(last->selector_text.view(), selector);
    EXPECT_EQ(last->source_order, order);
    ++last;
  }
}

TEST(StylesheetWalk, EntrySelectorTextsOutliveTheParsedRules) {
  // Items cut out of a rule's text and items stripped of comments, from
  // several rules and two walks; the parsed rules are gone by the check.
  Walked w("a /* x */ , b{color:red} c,d{margin:0!important;color:blue}");
  // The second walk adds to the first one's collection. Comments and the spaces around them must
  // be gone from the stored texts.
  w.add("/* y */ e  ,f/**/ {color:red} g{margin:0}");
  EXPECT_EQ(w.selectors(), (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g"}));
  EXPECT_EQ(w.selectors(true), (std::vector<std::string>{"c", "d"}));
  EXPECT_EQ(w.c.important_rules[0].source_order, w.c.normal_rules[2].source_order);
}

TEST(StylesheetWalk, EntrySelectorTextsOfManyRulesAndLongRules) {
  // Thousands of rules, and between them rule texts longer than any store
  // the walk keeps texts in: every entry keeps its own item's text.
  std::string css, expected_long = "." + std::string(70'000, 'k');
  std::vector<std::string> expected;
  for (int i = 0; i < 3000; ++i) {
    expected.push_back(".c" + std::to_string(i));
    // The long text follows .c1500 and .c2999, so each time it shares a rule with a short
    // selector.
    if (i == 1500 || i == 2999) expected.push_back(expected_long);
  }
  // Even positions end in a comma and odd ones in a block, which gives two selectors per rule.
  for (size_t i = 0; i < expected.size(); ++i) css += expected[i] + (i % 2 ? "{color:red}\n" : ",");
  // The 3,002 texts pair up exactly, so this last block has an empty selector and must add no
  // entry.
  css += "{color:red}";
  Walked w(css);
  EXPECT_EQ(w.selectors(), expected);
}

// The walk cuts selector lists without the general list reader where it
// can: its entries must be the reader's pieces that parse, in order (the
// whole text when the reader's split fails), for hand-picked lists and for
// random ones built from the bytes that matter to a split.
TEST(StylesheetWalk, SelectorListsSplitAsTheListReaderDoes) {
  auto check = [](const std::string& list) {
    const std::string css = list + "{color:red}";
    auto rules = parse_stylesheet(css);
    // Random bytes may not form a sheet, or may form something other than one style rule; such
    // lists say nothing about splitting and are passed over.
    if (!rules.ok() || rules->size() != 1 || !(*rules)[0].is_style()) return;
    std::vector<std::string> expected;
    // Keeps the non-empty pieces that parse as selectors; returning true asks the reader for the
    // next piece.
    auto keep = [&](std::string_view piece) {
      if (!piece.empty() && parse_complex_selector(piece)) expected.emplace_back(piece);
      return true;
    };
    // The split starts from the selector text as the parser stored it, since that is what the walk
    // receives.
    const std::string_view text = (*rules)[0].style().selector;
    if (!for_each_css_list_piece(text, ',', keep).ok()) keep(trim_unicode_whitespace(text));
    StyleCollection c;
    walk_stylesheet(*rules, c, WalkContext{}, nullptr, kA4W, kA4H, false);
    std::vector<std::string> got;
    for (const auto& e : c.normal_rules) got.emplace_back(e.selector_text.view());
    EXPECT_EQ(got, expected) << list;
  };
  for (const char* list : {":is(a, b), c", ":not(a, b) , [x], d:nth-child(2n+1)", "a\\,b, c", "\\(, b",
                           "a), b", ":is(a, b", "[x, y", "a[x=\",\"], b", "a/**/, b", ", a,, b:not(c)",
                           "a\u00A0, :is(b)", ":is(a,b),:where(c),d", "a\\", "a\\\\, b(c)"})
    check(list);
  // A fixed seed makes every run test the same 3,000 lists, so a failure can be repeated.
  std::mt19937 rng(11);
  // The comma stands twice among the 14 bytes, which doubles its chance to be drawn.
  const std::string_view bytes = "a,,()[]\\ .:\"/*";
  for (int round = 0; round < 3000; ++round) {
    std::string list = "a";
    // Adds 0 to 13 bytes after the leading "a".
    for (size_t n = rng() % 14; n > 0; --n) list += bytes[rng() % bytes.size()];
    check(list);
  }
}

TEST(StylesheetWalk, EntryListsAreCapped) {
  // One rule with more selectors than a list may hold: the entries share
  // one block and one selector text, and the surplus is dropped.
  std::string css;
  const size_t n = kMaxStyleRuleEntries + 5;
  // The list takes 2n - 1 bytes and the block 29, so the text is built without reallocation.
  css.reserve(2 * n + 40);
  for (size_t i = 0; i < n; ++i) css += i ? ",a" : "a";
  // One normal and one important declaration make the rule fill both lists, each of which has the
  // cap.
  css += "{margin:0;margin:0!important}";
  auto rules = parse_stylesheet(css);
  ASSERT_TRUE(rules.ok());
  StyleCollection c;
  walk_stylesheet(*rules, c, WalkContext{}, nullptr, kA4W, kA4H, false);
  ASSERT_EQ(c.normal_rules.size(), kMaxStyleRuleEntries);
  ASSERT_EQ(c.important_rules.size(), kMaxStyleRuleEntries);
  EXPECT_EQ(c.normal_rules.front().declarations, c.normal_rules.back().declarations);
  // The entries share the stored text itself, and each one's view picks out its own selector.
  EXPECT_EQ(c.normal_rules.front().selector_text.text, c.normal_rules.back().selector_text.text);
  EXPECT_EQ(c.normal_rules.back().selector_text.view(), "a");
  // The capacity must stop at the cap as well, so growing the list may not reserve beyond it.
  EXPECT_EQ(c.normal_rules.capacity(), kMaxStyleRuleEntries);
  EXPECT_EQ(c.next_source_order, 1u);
}
