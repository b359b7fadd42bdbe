// Selector parsing and specificity.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <regex>
#include <string>

#include "css/syntax/selector.h"

using namespace miraloten::css;

namespace {

// A failed parse is reported with the text but does not stop the test, which goes on with an empty
// compound.
CompoundSelector compound(const std::string& text) {
  auto c = parse_compound_selector(text);
  EXPECT_TRUE(c.has_value()) << text;
  return c ? *c : CompoundSelector{};
}

// The selector's specificity, checked against the figure its parse writes.
Specificity spec_of(const std::string& text) {
  Specificity written;
  // This overload fills in the specificity while it parses, and the figure must equal the one
  // computed afterwards from the finished selector.
  auto s = parse_complex_selector(text, written);
  EXPECT_TRUE(s.has_value()) << text;
  if (!s) return {};
  EXPECT_EQ(written, selector_specificity(*s)) << text;
  return selector_specificity(*s);
}

// Wraps inner in the given number of functional pseudo-classes: ("is", 2, ".x") gives
// ":is(:is(.x))".
std::string nested_pseudo(const std::string& fn, int levels, const std::string& inner) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += ":" + fn + "(";
  s += inner;
  for (int i = 0; i < levels; ++i) s += ")";
  return s;
}

// An independent reading of An+B, which the parser's one-scan reading must
// agree with: "odd" or "even", else the text without spaces and in lower
// case matched against the two forms, each number within 32 bits.
std::optional<int32_t> reference_i32(const std::string& digits, bool negative) {
  // Reading into 64 bits lets the sign be applied before the range check: 2147483648 is refused as
  // a positive number but accepted once negated, as it is then the smallest 32-bit value. Digits
  // too long even for 64 bits fail in from_chars.
  int64_t v = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (negative) v = -v;
  if (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min()) return std::nullopt;
  return int32_t(v);
}

std::optional<AnPlusB> reference_an_plus_b(std::string_view text) {
  std::string s;
  for (char c : text) s.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
  // The keywords are compared before the spaces go, so "o dd" is not taken for "odd". Spaces
  // around a keyword are refused here too, which is why the caller of the parser has to trim
  // ":nth-child( odd )" first.
  if (s == "odd") return AnPlusB{2, 1};
  if (s == "even") return AnPlusB{2, 0};
  // Spaces are dropped wherever they stand, so "2n + 1" and "+ 5" are accepted, and "1 2" reads as
  // 12.
  std::erase(s, ' ');
  // In the step form, groups 1 and 2 are the sign and digits of A, and groups 3 and 4 those of B.
  // The expressions are static because the exhaustive test calls this function more than half a
  // million times.
  static const std::regex number("([+-]?)([0-9]+)"), step("([+-]?)([0-9]*)n(?:([+-]?)([0-9]+))?");
  std::smatch m;
  if (std::regex_match(s, m, number)) {
    const std::optional<int32_t> b = reference_i32(m[2], m[1] == "-");
    return b ? std::optional<AnPlusB>(AnPlusB{0, *b}) : std::nullopt;
  }
  if (!std::regex_match(s, m, step)) return std::nullopt;
  // A step without digits counts as one with its sign, so "n" is 1 and "-n" is -1. A missing B is
  // 0, while a number out of range in either place rejects the whole text.
  const std::optional<int32_t> a = m[2].length() ? reference_i32(m[2], m[1] == "-") : (m[1] == "-" ? -1 : 1);
  const std::optional<int32_t> b = m[4].matched ? reference_i32(m[4], m[3] == "-") : 0;
  if (!a || !b) return std::nullopt;
  return AnPlusB{*a, *b};
}

}  // namespace

TEST(CssSelector, CompoundParts) {
  // Tag, id and class names are all stored in lower case, so what they are compared with must be
  // in lower case as well.
  auto c = compound("DIV#Main.Note");
  EXPECT_EQ(c.tag, "div");
  EXPECT_EQ(c.id, "main");
  EXPECT_EQ(c.classes, std::vector<std::string>{"note"});

  // A backslash does not escape here: it stays in the tag and the dot after it still starts a
  // class. The empty class name between the two dots is dropped.
  auto esc = compound("a\\.b#x#y..c");
  EXPECT_EQ(esc.tag, "a\\");
  EXPECT_EQ(esc.id, "y");  // a later id replaces the earlier one
  EXPECT_EQ(esc.classes, (std::vector<std::string>{"b", "c"}));

  // The namespace bar has no meaning of its own and stays part of the tag name.
  auto odd = compound("svg|rect");
  EXPECT_EQ(odd.tag, "svg|rect");
  EXPECT_FALSE(parse_compound_selector("  ").has_value());
  EXPECT_FALSE(parse_compound_selector("[]").has_value());
  EXPECT_FALSE(parse_compound_selector("::").has_value());
  // A colon without a name is dropped as long as something else is left to match; "::" above has
  // nothing else, so it gives no compound at all.
  auto trailing = compound("a:");
  EXPECT_TRUE(trailing.pseudos.empty());
}

TEST(CssSelector, AttributeSelectors) {
  struct Case {
    const char* text;
    const char* name;
    AttrOperator op;
    std::optional<std::string> value;
    bool ci;
  };
  // Names are lower-cased but values keep their case. A missing or unterminated value leaves the
  // operator with no value, which differs from the empty string of a quoted ''. The case flag must
  // be a whole word, so "ii" sets nothing, and words after the flag are ignored. An equals sign
  // inside quotes is not an operator.
  const Case cases[] = {
      {"[href^='tel:']", "href", AttrOperator::Prefix, "tel:", false},
      {"[data-x = 'a b' i]", "data-x", AttrOperator::Equals, "a b", true},
      {"[lang|=EN]", "lang", AttrOperator::DashMatch, "EN", false},
      {"[a=]", "a", AttrOperator::Equals, std::nullopt, false},
      {"[a='']", "a", AttrOperator::Equals, "", false},
      {"[a='x]", "a", AttrOperator::Equals, std::nullopt, false},
      {"[A~=b I]", "a", AttrOperator::Includes, "b", true},
      {"[a$=b s]", "a", AttrOperator::Suffix, "b", false},
      {"[a*=b ii]", "a", AttrOperator::Substring, "b", false},
      {"[a=b i extra]", "a", AttrOperator::Equals, "b", true},
      {"[title='a=b']", "title", AttrOperator::Equals, "a=b", false},
      {"['a=b']", "'a=b'", AttrOperator::Exists, std::nullopt, false},
      {"[ x ]", "x", AttrOperator::Exists, std::nullopt, false},
      {"[t=\"]\"]", "t", AttrOperator::Equals, "]", false},
      {"[a|b]", "a|b", AttrOperator::Exists, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto sel = compound(c.text);
    ASSERT_EQ(sel.attributes.size(), 1u) << c.text;
    const auto& a = sel.attributes[0];
    EXPECT_EQ(a.name, c.name) << c.text;
    EXPECT_EQ(a.op, c.op) << c.text;
    EXPECT_EQ(a.value, c.value) << c.text;
    EXPECT_EQ(a.case_insensitive, c.ci) << c.text;
  }
  auto two = compound("a[x][y=z]:hover");
  EXPECT_EQ(two.attributes.size(), 2u);
  EXPECT_EQ(two.pseudos.size(), 1u);
  EXPECT_EQ(two.pseudos[0].kind, PseudoKind::Hover);
}

TEST(CssSelector, PseudoClassKinds) {
  struct Case {
    const char* text;
    PseudoKind kind;
  };
  // A pseudo-class that cannot be read stays in the compound as Unsupported instead of making the
  // parse fail. For :nth-child and :nth-of-type, odd, even and a positive index have kinds of
  // their own; 0 and other steps use the general kind. The :nth-last forms have only the general
  // kind. A missing closing bracket is tolerated, as in ":nth-child(2n+1".
  const Case cases[] = {
      {":root", PseudoKind::Root},          {":SCOPE", PseudoKind::Scope},
      {":empty", PseudoKind::Empty},        {":defined", PseudoKind::Defined},
      {":dir(RTL)", PseudoKind::Dir},       {":dir(up)", PseudoKind::Unsupported},
      {":lang(\"en\")", PseudoKind::Lang},  {":lang('')", PseudoKind::Unsupported},
      {":first-child", PseudoKind::FirstChild}, {":Last-Child", PseudoKind::LastChild},
      {":only-child", PseudoKind::OnlyChild},   {":first-of-type", PseudoKind::FirstOfType},
      {":last-of-type", PseudoKind::LastOfType}, {":only-of-type", PseudoKind::OnlyOfType},
      {":nth-child( odd )", PseudoKind::NthChildOdd}, {":nth-child(even)", PseudoKind::NthChildEven},
      {":nth-child(3)", PseudoKind::NthChildIndex},   {":nth-child(+3)", PseudoKind::NthChildIndex},
      {":nth-child(0)", PseudoKind::NthChild},        {":nth-child(-n+3)", PseudoKind::NthChild},
      {":nth-child(foo)", PseudoKind::Unsupported},   {":NTH-CHILD(2)", PseudoKind::Unsupported},
      {":nth-child(2 of .a)", PseudoKind::NthChildOf}, {":nth-child(x of .a)", PseudoKind::Unsupported},
      {":nth-child(2 of [])", PseudoKind::Unsupported}, {":nth-child(2n+1", PseudoKind::NthChild},
      {":nth-last-child(2)", PseudoKind::NthLastChild}, {":nth-last-child(odd)", PseudoKind::NthLastChild},
      {":nth-of-type(odd)", PseudoKind::NthOfTypeOdd}, {":nth-of-type(even)", PseudoKind::NthOfTypeEven},
      {":nth-of-type(2)", PseudoKind::NthOfTypeIndex}, {":nth-of-type(2n)", PseudoKind::NthOfType},
      {":nth-last-of-type(n)", PseudoKind::NthLastOfType}, {":hover", PseudoKind::Hover},
      {"::BEFORE", PseudoKind::Before},     {":after", PseudoKind::After},
      {"::marker", PseudoKind::Marker},     {"::footnote-call", PseudoKind::FootnoteCall},
      {"::footnote-marker", PseudoKind::FootnoteMarker}, {"::first-letter", PseudoKind::FirstLetter},
      {"::first-line", PseudoKind::FirstLine}, {":foo", PseudoKind::Unsupported},
      {":not(.a)", PseudoKind::Not},        {":not()", PseudoKind::Unsupported},
      {":IS(%%, [])", PseudoKind::Is},      {":where(a)", PseudoKind::Where},
      {":has(> img)", PseudoKind::Has},     {":has()", PseudoKind::Unsupported},
  };
  for (const auto& c : cases) {
    auto sel = compound(std::string("x") + c.text);
    // Each text must give exactly one pseudo, which also makes the index on the next line valid.
    ASSERT_EQ(sel.pseudos.size(), 1u) << c.text;
    EXPECT_EQ(sel.pseudos[0].kind, c.kind) << c.text;
  }
  // Both layers of quotes come off and the language is lower-cased.
  EXPECT_EQ(compound("x:lang(\"'EN-us'\")").pseudos[0].text, "en-us");
  EXPECT_EQ(compound("x:nth-child(+3)").pseudos[0].index, 3u);
  EXPECT_EQ(compound("x:nth-child(-n+3)").pseudos[0].nth, (AnPlusB{-1, 3}));
  // The list is forgiving: "[]" does not parse and is dropped, while "%%" is kept as an odd tag
  // name.
  auto is = compound(":is(%%, [])").pseudos[0];
  ASSERT_EQ(is.list.size(), 1u);
  EXPECT_EQ(is.list[0].tag, "%%");
  auto of = compound("p:nth-child(2 of .a, .b)").pseudos[0];
  EXPECT_EQ(of.nth, (AnPlusB{0, 2}));
  EXPECT_EQ(of.list.size(), 2u);
  // An argument of :has may begin with a combinator; one without, like "r", is taken as a
  // descendant.
  auto has = compound(":has(> img, + p, ~ q, r)").pseudos[0];
  ASSERT_EQ(has.relative.size(), 4u);
  EXPECT_EQ(has.relative[0].combinator, Combinator::Child);
  EXPECT_EQ(has.relative[1].combinator, Combinator::NextSibling);
  EXPECT_EQ(has.relative[2].combinator, Combinator::SubsequentSibling);
  EXPECT_EQ(has.relative[3].combinator, Combinator::Descendant);
  // Arguments are compounds only: "a b" is one compound with tag "a b".
  EXPECT_EQ(compound(":not(a b)").pseudos[0].list[0].tag, "a b");
}

TEST(CssSelector, AnPlusB) {
  // B alone is stored with a step of 0, so "5" is {0, 5}. The limits are those of a signed 32-bit
  // number: -2147483648 is accepted and 2147483648 is refused, both as a step and as an offset.
  const std::pair<const char*, std::optional<AnPlusB>> cases[] = {
      {"odd", AnPlusB{2, 1}},  {"EVEN", AnPlusB{2, 0}},  {"5", AnPlusB{0, 5}},       {"-5", AnPlusB{0, -5}},
      {"2n+1", AnPlusB{2, 1}}, {"2n + 1", AnPlusB{2, 1}}, {"-n+3", AnPlusB{-1, 3}},  {"+n", AnPlusB{1, 0}},
      {"N-2", AnPlusB{1, -2}}, {"3n", AnPlusB{3, 0}},     {" 7 ", AnPlusB{0, 7}},     {"-2147483648", AnPlusB{0, INT32_MIN}},
      {"+", std::nullopt},     {"-", std::nullopt},       {"n+", std::nullopt},       {"2n-", std::nullopt},
      {"x", std::nullopt},     {"2147483648", std::nullopt}, {"2147483648n", std::nullopt}, {"", std::nullopt},
      {"2n+1x", std::nullopt}, {"1.5n", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_an_plus_b(text), value) << text;
  // Every text of up to five bytes from the bytes that matter agrees with
  // the straightforward reading.
  const std::string_view alphabet = "0129nN+- odeEv";
  std::string text;
  // The alphabet has 14 bytes, so lengths 0 to 5 give 1 + 14 + 196 + 2,744 + 38,416 + 537,824 =
  // 579,195 texts.
  for (size_t length = 0; length <= 5; ++length) {
    std::vector<size_t> at(length, 0);
    for (;;) {
      text.clear();
      for (size_t k : at) text.push_back(alphabet[k]);
      ASSERT_EQ(parse_an_plus_b(text), reference_an_plus_b(text)) << '"' << text << '"';
      // Counts up like an odometer whose first digit moves fastest: a digit that reaches the
      // alphabet size returns to 0 and carries into the next. A carry past the last digit means
      // that every text of this length was tried. For length 0 this happens at once, after the
      // empty text was checked.
      size_t k = 0;
      while (k < length && ++at[k] == alphabet.size()) at[k++] = 0;
      if (k == length) break;
    }
  }
  // These texts are too long for the exhaustive loop and sit at or beyond the 32-bit limits.
  for (const char* big : {"2147483647n-2147483648", "-2147483648n+2147483647", "2147483648n", "n+2147483648",
                          "99999999999n", " 2N + 0 ", "+ 5"})
    EXPECT_EQ(parse_an_plus_b(big), reference_an_plus_b(big)) << big;
  // The word "of" needs a space before it and a selector after it. It is matched in any case, and
  // the list behind it is returned uncut.
  EXPECT_FALSE(split_nth_of_selector("2 of ").has_value());
  EXPECT_FALSE(split_nth_of_selector("2of .a").has_value());
  auto s = split_nth_of_selector("2n OF .a, .b");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->an_plus_b, "2n");
  EXPECT_EQ(s->selectors, ".a, .b");
}

TEST(CssSelector, ComplexSelectorsAndCombinators) {
  using C = Combinator;
  // A combinator at either end is dropped, and of two in a row the last one counts, so "a > ~ b"
  // has only the sibling one. A no-break space separates like a plain space. Spaces and ">" inside
  // brackets or quotes do not separate compounds.
  const std::pair<const char*, std::vector<C>> cases[] = {
      {"a > b ~ c + d e", {C::Child, C::SubsequentSibling, C::NextSibling, C::Descendant}},
      {"a>b", {C::Child}},
      {"a >b", {C::Child}},
      {"> a", {}},
      {"a >", {}},
      {"a > ~ b", {C::SubsequentSibling}},
      {"a\xC2\xA0 b", {C::Descendant}},
      {"a[title='x y'] b", {C::Descendant}},
      {"a:is(b > c, d e) f", {C::Descendant}},
      {"a\n\tb", {C::Descendant}},
  };
  for (const auto& [text, combinators] : cases) {
    auto s = parse_complex_selector(text);
    ASSERT_TRUE(s.has_value()) << text;
    EXPECT_EQ(s->combinators, combinators) << text;
    // A parsed selector holds one compound more than it has combinators, because each combinator
    // joins two neighbours.
    EXPECT_EQ(s->compounds.size(), combinators.size() + 1) << text;
  }
  EXPECT_EQ(parse_complex_selector("a[title='x y'] b")->compounds[0].attributes[0].value, "x y");
  // Names are lower-cased alike with and without other tests beside them.
  for (const char* text : {"UL > Li.Item#X.B", "UL > Li.Item#X.B:hover"}) {
    auto s = parse_complex_selector(text);
    ASSERT_TRUE(s.has_value()) << text;
    EXPECT_EQ(s->compounds[0].tag, "ul") << text;
    EXPECT_EQ(s->compounds[1].tag, "li") << text;
    EXPECT_EQ(s->compounds[1].id, "x") << text;
    EXPECT_EQ(s->compounds[1].classes, (std::vector<std::string>{"item", "b"})) << text;
  }
  for (const char* bad : {"", "   ", "a > []", "a ::", ">", "[] a"})
    EXPECT_FALSE(parse_complex_selector(bad).has_value()) << bad;
}

TEST(CssSelector, Specificity) {
  struct Case {
    const char* text;
    Specificity s;
  };
  // The figures are ids, then classes, then tags. :is, :not and :has take the highest figure in
  // their list and add nothing themselves, :where counts nothing, and "of S" adds its list's
  // highest to the pseudo-class's own: "p:nth-child(2 of .a, .b)" is one tag, one pseudo-class and
  // one class, so {0, 2, 1}. A pseudo-element counts with the classes here. "*" counts nothing,
  // but "**" counts as a tag name.
  const Case cases[] = {
      {"DIV#Main.Note", {1, 1, 1}},
      {"*", {0, 0, 0}},
      {"*.a", {0, 1, 0}},
      {"a[href^='tel:']:hover", {0, 2, 1}},
      {":is(.a, #b)", {1, 0, 0}},
      {":where(#b)", {0, 0, 0}},
      {":not(.a, .b.c)", {0, 2, 0}},
      {":has(> img)", {0, 0, 1}},
      {":has(> img, .x.y)", {0, 2, 0}},
      {"p:nth-child(2 of .a, .b)", {0, 2, 1}},
      {"p:nth-child(2 of #a)", {1, 1, 1}},
      {"li:nth-child(2n)", {0, 1, 1}},
      {"a::before", {0, 1, 1}},
      {":foo", {0, 1, 0}},
      {"ul li > a.x + b ~ c#d", {1, 1, 5}},
      {":is(:is(#a), .b)", {1, 0, 0}},
      {":not(:where(#a))", {0, 0, 0}},
      {"** > *.A *#B", {1, 1, 1}},
      {"UL LI.Item:hover > A#X", {1, 2, 3}},
  };
  for (const auto& c : cases) EXPECT_EQ(spec_of(c.text), c.s) << c.text;
  // Counts saturate rather than wrap.
  std::string many;
  // 70,000 classes exceed the 65,535 at which a count stops.
  for (int i = 0; i < 70000; ++i) many += ".c";
  EXPECT_EQ(spec_of(many).classes, 65535);
}

TEST(CssSelector, NestingIsBoundedAndTooDeepArgumentsAreUnsupported) {
  // 64 levels of selector arguments parse; the 65th level is Unsupported.
  auto ok = compound(nested_pseudo("is", 64, ".x"));
  const CompoundSelector* c = &ok;
  // Goes down one level of :is per turn, so that c ends at the compound in the innermost brackets.
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(c->pseudos.size(), 1u);
    ASSERT_EQ(c->pseudos[0].kind, PseudoKind::Is) << i;
    c = &c->pseudos[0].list[0];
  }
  EXPECT_EQ(c->classes, std::vector<std::string>{"x"});

  for (const char* fn : {"is", "not", "where"}) {
    auto deep = compound(nested_pseudo(fn, 65, ".x"));
    const CompoundSelector* d = &deep;
    // After 64 steps d is the compound that holds the 65th function, which is kept without its
    // argument having been read.
    for (int i = 0; i < 64; ++i) d = &d->pseudos[0].list[0];
    ASSERT_EQ(d->pseudos.size(), 1u) << fn;
    EXPECT_EQ(d->pseudos[0].kind, PseudoKind::Unsupported) << fn;
  }
  // :has and "of S" may hold :is and the rest, but neither holds another
  // :has or "of S" form at any depth.
  auto has = compound(":has(:is(:not(:has(a))), :nth-child(2 of b), :nth-child(2))");
  ASSERT_EQ(has.pseudos[0].kind, PseudoKind::Has);
  const auto& rel = has.pseudos[0].relative;
  ASSERT_EQ(rel.size(), 3u);
  // The path runs through :is and :not to the inner :has, so the ban holds however deep the inner
  // form sits. Its neighbour with a plain index is not affected.
  EXPECT_EQ(rel[0].compound.pseudos[0].list[0].pseudos[0].list[0].pseudos[0].kind, PseudoKind::Unsupported);
  EXPECT_EQ(rel[1].compound.pseudos[0].kind, PseudoKind::Unsupported);
  EXPECT_EQ(rel[2].compound.pseudos[0].kind, PseudoKind::NthChildIndex);
  auto of = compound(":nth-child(1 of :is(:has(a)), :nth-child(1 of b), :nth-child(odd))");
  ASSERT_EQ(of.pseudos[0].kind, PseudoKind::NthChildOf);
  ASSERT_EQ(of.pseudos[0].list.size(), 3u);
  EXPECT_EQ(of.pseudos[0].list[0].pseudos[0].list[0].pseudos[0].kind, PseudoKind::Unsupported);
  EXPECT_EQ(of.pseudos[0].list[1].pseudos[0].kind, PseudoKind::Unsupported);
  EXPECT_EQ(of.pseudos[0].list[2].pseudos[0].kind, PseudoKind::NthChildOdd);
  // The other way round is allowed: :not and :is may hold :has or "of S", as long as they are not
  // inside such a form themselves.
  EXPECT_EQ(compound(":not(:has(a))").pseudos[0].list[0].pseudos[0].kind, PseudoKind::Has);
  EXPECT_EQ(compound(":is(:nth-child(1 of a))").pseudos[0].list[0].pseudos[0].kind, PseudoKind::NthChildOf);
  // Very deep hostile nesting ends quickly with a selector, never a crash.
  auto huge = parse_complex_selector(nested_pseudo("is", 100000, "a"));
  ASSERT_TRUE(huge.has_value());
  // The 65th :is is Unsupported and counts as one class, and the 64 around it pass that figure up.
  // Had the innermost "a" been reached, the result would be {0, 0, 1}.
  EXPECT_EQ(selector_specificity(*huge), (Specificity{0, 1, 0}));
}
