// The parser's shortcuts against the longer roads they replace: the stop byte
// scans against byte loops, the one-scan block read against the block end
// followed by the declaration list, the prelude and block end scans against
// the scanner's own steps, the quick declaration path against the split it
// skips, the in-place selector build, the plain selector read, and the inline
// text tests against their general forms.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "css/syntax/declarations.h"
#include "css/syntax/selector.h"
#include "css/syntax/syntax.h"
#include "css/syntax/text.h"
#include "css/values/color.h"
#include "test_paths.h"

using namespace miraloten::css;

namespace {

// The block read in two steps: its end first, then its declarations.
miraloten::Result<DeclarationBlock, CssParseError> two_step_block(std::string_view text, size_t open_brace,
                                                       ParseCounters& counters) {
  MQ_TRY(BlockEnd end, find_block_end(text, open_brace, 0));
  MQ_TRY(std::vector<Declaration> list, parse_declaration_list(end.content, open_brace + 1, counters));
  return DeclarationBlock{std::move(list), end.after};
}

// The one-scan block read and the two-step read agree: declarations, end,
// count, or the same error at the same offset.
void expect_block_as_two_steps(std::string_view text, size_t open_brace) {
  ParseCounters one, two;
  auto a = parse_declaration_block(text, open_brace, 0, one);
  auto b = two_step_block(text, open_brace, two);
  ASSERT_EQ(a.ok(), b.ok());
  if (a.ok()) {
    ASSERT_EQ(a->declarations, b->declarations);
    ASSERT_EQ(a->after, b->after);
    ASSERT_EQ(one.declarations, two.declarations);
  } else {
    ASSERT_EQ(a.error().message, b.error().message);
    ASSERT_EQ(a.error().offset, b.error().offset);
  }
}

// A random text of stylesheet pieces: names, values, every byte that nests,
// quotes or escapes, comments, NULs, non-ASCII, bytes of any value and runs
// of plain bytes long enough to cross whole scan windows; often left
// unterminated.
std::string random_css_text(std::mt19937& rng) {
  static const std::string_view pieces[] = {
      "a", "color", ": ", ":", ";", " !important", "!", " ", "\n", "\"", "'", "\\", "\\\"", "\\7d ", "/*", "*/",
      "/", "*", "(", ")", "[", "]", "{", "}", std::string_view("\0", 1), "\xc3\xa9", "\xe2\x80\x83", "\xff", "12px",
      "@x", "url(", "xxxxxxxxxxxxxxxxxxxxxxx", "                                   "};
  std::string text;
  const size_t count = rng() % 60;
  for (size_t k = 0; k < count; ++k) {
    if (rng() % 8 == 0)
      text += char(rng() % 256);  // any byte at all
    else
      text += pieces[rng() % std::size(pieces)];
  }
  return text;
}

// find_prelude_end's result by the scanner's steps alone, a byte at a time.
miraloten::Result<std::optional<PreludeEnd>, CssParseError> byte_loop_prelude_end(std::string_view text,
                                                                                size_t start) {
  NestingScanner scan{text, 0};
  for (size_t i = start; i < text.size();) {
    const char c = text[i];
    if (!scan.quote && scan.parens == 0 && scan.brackets == 0 && (c == ';' || c == '{')) {
      const std::string_view prelude = text.substr(start, i - start);
      return std::optional<PreludeEnd>(
          PreludeEnd{i, c, prelude.find_first_of("\"'\\/") != std::string_view::npos});
    }
    bool plain;
    MQ_TRY(miraloten::Unit u, scan.step(i, plain));
    (void)u;
  }
  if (scan.quote) return miraloten::err(CssParseError{"unterminated string", text.size()});
  return std::optional<PreludeEnd>();
}

// find_block_end's result the same way.
miraloten::Result<BlockEnd, CssParseError> byte_loop_block_end(std::string_view text, size_t open_brace) {
  NestingScanner scan{text, 0};
  for (size_t i = open_brace + 1; i < text.size();) {
    if (!scan.quote && scan.braces == 0 && text[i] == '}')
      return BlockEnd{text.substr(open_brace + 1, i - open_brace - 1), i + 1};
    bool plain;
    MQ_TRY(miraloten::Unit u, scan.step(i, plain));
    (void)u;
  }
  return miraloten::err(CssParseError{"unterminated block", open_brace});
}

template <class Scan>
void expect_scan_finds_each_stop(std::string_view text, std::mt19937& rng) {
  auto first_stop = [&](size_t pos) {
    while (pos < text.size() && !Scan::is_stop(text[pos])) ++pos;
    return pos;
  };
  Scan scan(text);
  // Stop after stop, with jumps ahead and back between.
  size_t found = scan.next_from(0);
  ASSERT_EQ(found, first_stop(0));
  for (size_t steps = 0; found < text.size() && steps < 200; ++steps) {
    const size_t from = rng() % 4 == 0 ? rng() % (text.size() + 1) : std::min(text.size(), found + rng() % 40);
    if (rng() % 2) {
      found = scan.next_from(from);
      ASSERT_EQ(found, first_stop(from)) << "from " << from;
    } else {
      const size_t after = found + 1;
      found = scan.next();
      ASSERT_EQ(found, first_stop(after)) << "after " << after - 1;
    }
  }
#if defined(__SSE2__)
  for (size_t at = 0; at + Scan::kWindow <= text.size(); ++at)
    ASSERT_EQ(Scan::vector_mask(text.data() + at), Scan::scalar_mask(text.data() + at)) << "at " << at;
#endif
}

}  // namespace

TEST(CssParseShortcuts, OneScanBlockMatchesEndThenDeclarations) {
  // Blocks of more declarations than are kept in place, some empty.
  std::string many = "{";
  for (int i = 0; i < 60; ++i) many += i % 7 ? " p" + std::to_string(i) + ": v !important;" : " ;";
  const std::string many_open = many;  // unterminated
  many += " last: x }";
  const std::string texts[] = {
      many,
      many_open,
      "{ color: red; margin: 0 }",
      "{ a: b !important; c: d ! IMPORTANT ; e: f !importantx }",
      "{ font: 12px/1.4 \"Helvetica\", sans-serif; x: 'a;b}' }",
      "{ --x: { a; b }; y: z } tail",
      "{ a: f(}; b: c }",  // a parenthesis does not hide the closing brace
      "{ a: url(x;y); b: [c;d]; e: \"\\\"}\" }",
      "{ a /* c */ : b /* ; */ ; c: d }",
      "{ a: b; ; ;c:d;}",
      "{ a: 'open }",          // the string hides the brace: unterminated block
      "{ a: b /* open }",      // unterminated comment
      "{ a: b",                // unterminated block
      "{ a: b; c: 'x\n' }",
      "{ a: \\} ; b: c }",
      "{ @x: y; : z; w: }",
      // A "!" or ":" before or inside the name, nesting before the colon,
      // and values that end in "important" without a "!" before it.
      "{ co!lor: red; a!: b !important; !c: d; e:f:g !important }",
      "{ url(a:b): c; [x]: y; 'n': v; a\\:b: c }",
      "{ a: important; b: x!Important; c: f(!important); d: x ! important ; e: '!' important }",
      "{ a: b !important ; c: d!important}",
      // A "/*" inside a string, a "/" and "*" in two strings side by side,
      // an escaped quote before one, and comments around a "!".
      "{ a: 'x/*y' !important; b: \"/*\" c; d: 'p/' '*q' !important; e: \"/\"*x }",
      "{ a: 'x\\'/*' !important; b: x /* c */ !important; c: 'y' /**/ ; d: '/**/' }",
      // Values with no nesting, several "!" or one not before "important".
      "{ a: x !important !IMPORTANT; b: !x important; c: x! important!; d: x !importan t; e: ! important }",
  };
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    ASSERT_NO_FATAL_FAILURE(expect_block_as_two_steps(t, 0));
  }
}

TEST(CssParseShortcuts, OneScanBlockMatchesEndThenDeclarationsOverCorpora) {
  // Every "{" of the stylesheet fuzz seeds opens a block (inside strings,
  // comments and selectors too), whole and with the text cut short after it.
  size_t files = 0;
  for (const char* folder : {"css", "stylesheet_walk"}) {
    const std::filesystem::path dir = std::filesystem::path(miraloten_source_dir()) / "tests/fuzz/corpus" / folder;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      ++files;
      for (size_t open = whole.find('{'); open != std::string::npos; open = whole.find('{', open + 1)) {
        for (const std::string_view t : {std::string_view(whole), std::string_view(whole).substr(0, open + 40)}) {
          SCOPED_TRACE(entry.path().string() + " at " + std::to_string(open) + " of " + std::to_string(t.size()));
          ASSERT_NO_FATAL_FAILURE(expect_block_as_two_steps(t, open));
        }
      }
    }
  }
  EXPECT_GT(files, 0u);
}

TEST(CssParseShortcuts, StopScansFindWhatAByteLoopFinds) {
  std::mt19937 rng(5);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = random_css_text(rng);
    SCOPED_TRACE(text);
    expect_scan_finds_each_stop<PreludeStopScan>(text, rng);
    expect_scan_finds_each_stop<BlockStopScan>(text, rng);
  }
}

TEST(CssParseShortcuts, ScansOfRandomTextsMatchTheByteLoops) {
  // The block read against its end and list, and the block and prelude ends
  // against the scanner's own steps, on texts that cross many scan windows.
  std::mt19937 rng(9);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = "{" + random_css_text(rng);
    SCOPED_TRACE(text);
    ASSERT_NO_FATAL_FAILURE(expect_block_as_two_steps(text, 0));
    auto e = find_block_end(text, 0, 0);
    auto f = byte_loop_block_end(text, 0);
    ASSERT_EQ(e.ok(), f.ok());
    if (e.ok()) {
      ASSERT_EQ(e->content, f->content);
      ASSERT_EQ(e->after, f->after);
    } else {
      ASSERT_EQ(e.error().message, f.error().message);
      ASSERT_EQ(e.error().offset, f.error().offset);
    }
    const size_t start = rng() % text.size();
    auto p = find_prelude_end(text, start, 0);
    auto q = byte_loop_prelude_end(text, start);
    ASSERT_EQ(p.ok(), q.ok());
    if (!p.ok()) {
      ASSERT_EQ(p.error().message, q.error().message);
      ASSERT_EQ(p.error().offset, q.error().offset);
    } else {
      ASSERT_EQ(p->has_value(), q->has_value());
      if (p->has_value()) {
        ASSERT_EQ((*p)->position, (*q)->position);
        ASSERT_EQ((*p)->character, (*q)->character);
        ASSERT_EQ((*p)->marked, (*q)->marked);
      }
    }
  }
}

TEST(CssParseShortcuts, BlockErrorsComeBeforeDeclarationErrors) {
  // At the declaration limit, a block that never closes still reports its
  // own error first; a closed one reports the limit.
  for (const char* t : {"{ a: b; c: d", "{ a: b; c: d }"}) {
    SCOPED_TRACE(t);
    ParseCounters one, two;
    one.declarations = two.declarations = kMaxDeclarations;
    auto a = parse_declaration_block(t, 0, 0, one);
    auto b = two_step_block(t, 0, two);
    ASSERT_FALSE(a.ok());
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(a.error().message, b.error().message);
    EXPECT_EQ(a.error().offset, b.error().offset);
  }
}

TEST(CssParseShortcuts, QuickDeclarationsKeepQuotesAndImportance) {
  struct Case {
    const char* text;
    std::vector<Declaration> expected;
  };
  const Case cases[] = {
      {"a: \"x;y\" !important", {{"a", "\"x;y\"", true}}},
      {"a: 'x' ! important  ", {{"a", "'x'", true}}},
      {"a: b !importantx", {{"a", "b !importantx", false}}},
      {"a: \"!important\"", {{"a", "\"!important\"", false}}},
      {"a: x !important !IMPORTANT", {{"a", "x !important", true}}},
      {"a: f(!important)", {{"a", "f(!important)", false}}},
      {"a: !important", {}},
      {"A : 'it''s' ", {{"A", "'it''s'", false}}},
      // A "/" that opens no comment is an ordinary byte; one that does is cut out.
      {"font: 12px/1.4 \"a/*b\" !important", {{"font", "12px/1.4 \"a/*b\"", true}}},
      {"a: 1/2 /", {{"a", "1/2 /", false}}},
      {"a: x/**/y", {{"a", "x y", false}}},
      {"a: x /* ! */ / y", {{"a", "x  / y", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto list = parse_declaration_list(c.text);
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(*list, c.expected);
  }
  // An unterminated string takes the full road and its error.
  auto bad = parse_declaration_list("a: 'x");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "unterminated string");
}

TEST(CssParseShortcuts, ComplexSelectorsOfManyCompounds) {
  // Beyond the pieces kept inline, and with leading and repeated combinators.
  std::string long_chain = "a";
  for (int i = 0; i < 11; ++i) long_chain += i % 2 ? " > b" : " .c";
  auto s = parse_complex_selector(long_chain);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->compounds.size(), 12u);
  ASSERT_EQ(s->combinators.size(), 11u);
  EXPECT_EQ(s->combinators[0], Combinator::Descendant);
  EXPECT_EQ(s->combinators[1], Combinator::Child);
  EXPECT_EQ(s->compounds[10].tag, "b");
  EXPECT_EQ(s->compounds[11].classes, std::vector<std::string>{"c"});

  auto lead = parse_complex_selector("> a  ~  b+c");
  ASSERT_TRUE(lead.has_value());
  ASSERT_EQ(lead->compounds.size(), 3u);
  EXPECT_EQ(lead->combinators, (std::vector<Combinator>{Combinator::SubsequentSibling, Combinator::NextSibling}));

  auto attr = parse_complex_selector("div[x = 'y z'] p.Q");
  ASSERT_TRUE(attr.has_value());
  ASSERT_EQ(attr->compounds.size(), 2u);
  ASSERT_EQ(attr->compounds[0].attributes.size(), 1u);
  EXPECT_EQ(attr->compounds[0].attributes[0].value, "y z");
  EXPECT_EQ(attr->compounds[1].classes, std::vector<std::string>{"q"});

  // One compound that is no selector spoils the whole list, wherever it is.
  EXPECT_FALSE(parse_complex_selector(long_chain + " > :").has_value());
  EXPECT_FALSE(parse_complex_selector("a > [] b").has_value());
}

namespace {

// A parsed selector as text, every field shown.
std::string selector_text(const CompoundSelector& c);
std::string selector_text(const std::optional<CssSelector>& s) {
  if (!s) return "none";
  std::string out;
  for (size_t i = 0; i < s->compounds.size(); ++i) {
    if (i) out += " c" + std::to_string(i - 1 < s->combinators.size() ? int(s->combinators[i - 1]) : -1) + " ";
    out += selector_text(s->compounds[i]);
  }
  return out + " /" + std::to_string(s->combinators.size());
}
std::string selector_text(const CompoundSelector& c) {
  std::string out = "{";
  if (c.tag) out += "t=" + *c.tag;
  if (c.id) out += "#" + *c.id;
  for (const std::string& k : c.classes) out += "." + k;
  out += " a" + std::to_string(c.attributes.size()) + " p" + std::to_string(c.pseudos.size());
  for (const AttributeSelector& a : c.attributes) out += " [" + a.name + "]";
  for (const PseudoClass& p : c.pseudos) {
    out += " :" + std::to_string(int(p.kind)) + "(";
    for (const CompoundSelector& inner : p.list) out += selector_text(inner);
    out += ")";
  }
  return out + "}";
}

}  // namespace

TEST(CssParseShortcuts, PlainSelectorsReadAsTheGeneralRoadReadsThem) {
  // A leading no-break space is white space to the general parser and no
  // plain byte, so it sends the same selector down the general road.
  std::vector<std::string> texts = {
      "a", "DIV.Item", "#Id", "a#b#c", "*", "*.x", ".a.b.c", "a..b", "a.#", ".", "#", "a > b", "a>b+c~d",
      "> a ~ b", "a >", "a > + b", "a\t\n\f\r\x0b b", "  a  ", "", " ", ">", "+ ~", "a > . b", "h1 . ",
      "x-y_z.q-1 > #i-2", "a.b.c.d.e.f.g.h.i.j.k.l.m"};
  const char* pieces[] = {"a", "B", "*", ".", "#", "x1", "-", "_", " ", "\t", ">", "+", "~", "\n", "\f", "q"};
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    std::string t;
    for (int n = int(rng() % 12); n > 0; --n) t += pieces[rng() % std::size(pieces)];
    texts.push_back(std::move(t));
  }
  for (const std::string& t : texts) {
    Specificity plain_spec{9, 9, 9};
    const std::optional<CssSelector> plain = parse_complex_selector(t, plain_spec);
    const std::optional<CssSelector> general = parse_complex_selector("\xc2\xa0" + t);
    ASSERT_EQ(selector_text(plain), selector_text(general)) << t;
    if (plain) {
      EXPECT_EQ(plain_spec, selector_specificity(*general)) << t;
      EXPECT_EQ(plain->compounds.size(), plain->combinators.size() + 1) << t;
    }
  }
  // The specificity comes with selectors of the general road too.
  Specificity spec;
  ASSERT_TRUE(parse_complex_selector("a:not(#x, .y) > b[c]:first-child", spec).has_value());
  EXPECT_EQ(spec, (Specificity{1, 2, 2}));
}

TEST(CssParseShortcuts, CompoundsInAChainReadAsAloneTheyRead) {
  // Inside a chain a compound is read with what the chain's scan saw of its
  // bytes (no ":" or no "[" skips that look); alone it is read without.
  std::vector<std::string> texts = {
      "a:hover",     "a[x]",        "[x]a",          "[x=':']",        "[x]:first-child", ":not([y])[z]",
      "a:not(b[c])", "*|a[x]",      "a:is(:hover)",  "[a:b]",          "a[x]b[y]",         "p:nth-child(2n of [q])",
      "[x][y]:root", "a[x=\"[\"]", "a:Lang(EN)",    "a[X i]:EMPTY",   ":dir(rtl)",        "a:b:c"};
  const char* pieces[] = {"a", "[", "]", ":", "x", "=", "'", "(", ")", "not", ".", "#", "1"};
  std::mt19937 rng(11);
  for (int i = 0; i < 2000; ++i) {
    std::string t;
    for (int n = 1 + int(rng() % 8); n > 0; --n) t += pieces[rng() % std::size(pieces)];
    texts.push_back(std::move(t));
  }
  for (const std::string& t : texts) {
    const std::optional<CompoundSelector> alone = parse_compound_selector(t);
    const std::optional<CssSelector> chain = parse_complex_selector("b > " + t);
    if (!alone) continue;  // some other piece may make the chain fail
    ASSERT_TRUE(chain.has_value()) << t;
    ASSERT_EQ(chain->compounds.size(), 2u) << t;
    EXPECT_EQ(selector_text(chain->compounds[1]), selector_text(*alone)) << t;
  }
}

TEST(CssParseShortcuts, LonePlainArgumentsReadAsListsAre) {
  // A list argument of one plain compound is read at once; with a further
  // empty piece it takes the list road, which drops that piece.
  const char* arguments[] = {".A", "*", "A#B.c.D", ".a .b", "-", ".", "#", "a..b", "x1_y-2", "", "a>b", "a+b~c"};
  for (const char* argument : arguments)
    for (const char* form : {":not(", ":is(", ":where(", ":nth-child(2n of "}) {
      const std::string lone = std::string("p") + form + argument + ")";
      const std::string listed = std::string("p") + form + argument + ",)";
      Specificity lone_spec, listed_spec;
      const auto a = parse_complex_selector(lone, lone_spec);
      const auto b = parse_complex_selector(listed, listed_spec);
      EXPECT_EQ(selector_text(a), selector_text(b)) << lone;
      if (a && b) EXPECT_EQ(lone_spec, listed_spec) << lone;
    }
}

TEST(CssParseShortcuts, TextOutsideAttributeTestsIsJoined) {
  const std::pair<const char*, const char*> cases[] = {
      {"a[x]b[y].C", "{t=ab.c a2 p0 [x] [y]} /0"},
      {"[x]a", "{t=a a1 p0 [x]} /0"},
      {"[x][y]", "{ a2 p0 [x] [y]} /0"},
      {"A.b[x]", "{t=a.b a1 p0 [x]} /0"},
      {"a[x].b[y]#c:first-child", "{t=a#c.b a2 p1 [x] [y] :6()} /0"},
      {"[x]", "{ a1 p0 [x]} /0"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(selector_text(parse_complex_selector(text)), expected) << text;
}

TEST(CssParseShortcuts, RepeatKeywordsAreNeverColours) {
  // The background shorthand tests repeat keywords before colours.
  for (const char* k : {"space", "round", "repeat", "repeat-x", "repeat-y", "no-repeat", "repeat-block",
                        "repeat-inline", "NO-REPEAT", "Round"})
    EXPECT_FALSE(parse_color(k).has_value()) << k;
}

TEST(CssParseShortcuts, InlineTextTestsMatchTheGeneralOnes) {
  const char* texts[] = {"var(",  "VaR(--x)", "x var(", "va(r(", "(var(", "var",     "",
                         "((((", "v a r(",   "calc(1px + VAR(--a))", "\xc2\xa0var(", "rvar(x"};
  for (const char* t : texts)
    EXPECT_EQ(contains_var(t), find_ascii_fold(t, "var(") != std::string_view::npos) << t;
  // Every length up to past the long-text road, with "var(", a lone "(" or
  // a capital letter at every offset (the word reads and their tails).
  for (size_t n = 0; n <= 80; ++n)
    for (size_t at = 0; at <= n; ++at) {
      std::string t(n, 'x');
      t.insert(at, "vAr(");
      EXPECT_TRUE(contains_var(t)) << t;
      t = std::string(n, 'v');
      t.insert(at, "(");
      EXPECT_FALSE(contains_var(t)) << t;
      t = std::string(n, 'a');
      EXPECT_FALSE(has_ascii_upper(t)) << t;
      for (char upper : {'A', 'Z'}) {
        if (at == n) break;
        t[at] = upper;
        EXPECT_TRUE(has_ascii_upper(t)) << t;
        std::string storage, lower(n, 'a');
        lower[at] = char(upper + ('a' - 'A'));
        EXPECT_EQ(ascii_lowered(t, storage), lower);
        t[at] = 'a';
      }
      // Bytes beside the capitals that must not count: '@', '[', '`', '{' and high bytes.
      for (char other : {'@', '[', '`', '{', '\xC1', '\xDA'}) {
        if (at == n) break;
        t[at] = other;
        EXPECT_FALSE(has_ascii_upper(t)) << t;
        t[at] = 'a';
      }
    }
  const std::string ws = " \t\n\f\r\x0b" "a\xc2\xa0\xc2\x85\xe2\x80\x80\xe3\x80\x80\xe2\x80\x8b\xc3\xa9\xe1\x9a\x80";
  // The quick trim against the general one on every slice.
  for (size_t i = 0; i <= ws.size(); ++i)
    for (size_t j = i; j <= ws.size(); ++j) {
      const std::string_view slice = std::string_view(ws).substr(i, j - i);
      EXPECT_EQ(trim_unicode_whitespace_quick(slice), miraloten::core::trim_unicode_whitespace(slice)) << i << "," << j;
    }
  for (size_t i = 0; i <= ws.size(); ++i) {
    EXPECT_EQ(white_space_length_at(ws, i), miraloten::core::white_space_length_at(ws, i)) << i;
    EXPECT_EQ(utf8_char_len(ws, i), i < ws.size() ? utf8_char_len_slow(ws, i) : 0u) << i;
  }
}
