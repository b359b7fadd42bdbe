// Declaration lists, comma lists, value tokens, escapes, numbers, lengths.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "css/syntax/declarations.h"
#include "css/syntax/syntax.h"

using namespace miraloten::css;

namespace {
// A failed parse is recorded as a failure and turned into an empty list. Several cases below
// expect an empty list, so only the recorded failure tells a refused text apart from one whose
// pieces were all dropped.
std::vector<Declaration> decls(const std::string& text) {
  auto r = parse_declaration_list(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().message);
  return r.ok() ? *r : std::vector<Declaration>{};
}
using D = std::vector<Declaration>;
}  // namespace

TEST(CssDeclarations, ListsSplitAtTopLevelSemicolons) {
  const std::pair<const char*, D> cases[] = {
      {"color: red; ; background : blue !important", {{"color", "red", false}, {"background", "blue", true}}},
      {"a: url(x;y); b: c", {{"a", "url(x;y)", false}, {"b", "c", false}}},
      {"a: 'x;y'", {{"a", "'x;y'", false}}},
      {"a: [x;y]; b: {c;d}", {{"a", "[x;y]", false}, {"b", "{c;d}", false}}},
      {"a: x\\;y", {{"a", "x\\;y", false}}},
      {"color: /* c */ red", {{"color", "red", false}}},
      {"color: re/* c */d", {{"color", "re d", false}}},
      {"color: red !important", {{"color", "red", true}}},
      {"color:red!IMPORTANT", {{"color", "red", true}}},
      {"color: red ! important", {{"color", "red", true}}},
      {"color: !important", {}},
      {"--x:", {}},
      {"--x: 0", {{"--x", "0", false}}},
      {"--X : {a:b}", {{"--X", "{a:b}", false}}},
      {"COLOR: Red", {{"COLOR", "Red", false}}},
      {"@x: y; : z; w", {}},
      {"&:hover { color: red }", {{"&", "hover { color: red }", false}}},
      {".x { color: red }", {}},
      {"a/* : */b: c", {{"a b", "c", false}}},
      {"a: b /* ; */ c", {{"a", "b  c", false}}},
      {"font: 12px/1.5 \"A;B\", serif", {{"font", "12px/1.5 \"A;B\", serif", false}}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(decls(text), expected) << text;
}

// A declaration's texts are shared with its block: copies and moves must
// outlive the list and the sheet text they came from, and a block may mix
// shared texts with one of its own (the comment-stripped name).
TEST(CssDeclarations, CopiesOutliveTheirSource) {
  // The last block's declarations lie far apart (a long piece without a
  // colon between): they are copied one by one, not with what separates them.
  std::string sheet =
      "a { color: red; background-image: url(long/path/image.png) !important; b/**/c: d }"
      " @page { margin: 1in 2in 3in 4in }"
      " p { top: 1px; " + std::string(300, 'x') + "; left: 2px }";
  // Declared outside the block below so that it outlives the parsed rules and the parsed
  // attribute.
  D kept;
  {
    auto rules = parse_stylesheet(sheet);
    ASSERT_TRUE(rules.ok());
    for (const CssRule& r : *rules) {
      // A style rule and an at-rule such as @page keep their declarations in different places;
      // both go into the same list, in sheet order.
      const D& list = r.is_style() ? r.style().declarations : r.at_rule().block.declarations;
      kept.insert(kept.end(), list.begin(), list.end());
    }
    // The argument is a temporary string that is gone once this statement ends, so the result may
    // not point into it.
    auto attribute = parse_declaration_list(std::string("width: calc(100% - 2em)"));
    ASSERT_TRUE(attribute.ok());
    kept.push_back(std::move(attribute->front()));
  }
  // The sheet is overwritten in place, so a declaration still pointing into it would now read x's
  // and fail the comparison.
  sheet.assign(sheet.size(), 'x');
  const D expected = {{"color", "red"},
                      {"background-image", "url(long/path/image.png)", true},
                      {"b c", "d"},
                      {"margin", "1in 2in 3in 4in"},
                      {"top", "1px"},
                      {"left", "2px"},
                      {"width", "calc(100% - 2em)"}};
  EXPECT_EQ(kept, expected);
  Declaration last = kept[1];
  const Declaration& alias = last;
  // Through the alias this assigns the object to itself. An assignment that let go of its old text
  // before taking the new one would lose the text here.
  last = alias;
  // Drops the declaration that was copied, so the copy has to keep the shared text alive alone.
  kept.clear();
  EXPECT_EQ(last, expected[1]);
  // Replaces shared text with text built from two temporaries; equality goes by content, not by
  // where the text is stored.
  last = Declaration(std::string("x"), std::string("y"));
  EXPECT_EQ(last, Declaration("x", "y"));

  // Blocks far apart in a long sheet share no text: a copy from the first
  // and one from the last outlive the rest, whichever goes first.
  std::string long_sheet;
  // A rule takes from 20 to 26 bytes, so the 3000 rules make a sheet of about 76 KB with the first
  // and last blocks far apart.
  for (int i = 0; i < 3000; ++i) long_sheet += ".r" + std::to_string(i) + " { margin: " + std::to_string(i) + "px }\n";
  // Both orders of release are run: in one pass the first copy is gone before the last is read, in
  // the other the last goes before the first is read.
  for (bool first_goes_first : {false, true}) {
    std::optional<Declaration> first, last_rule;
    {
      auto rules = parse_stylesheet(long_sheet);
      ASSERT_TRUE(rules.ok());
      // The copies are taken while the rules exist and read only after the inner block has
      // destroyed them.
      first = rules->front().style().declarations[0];
      last_rule = rules->back().style().declarations[0];
    }
    if (first_goes_first) first.reset();
    EXPECT_EQ(last_rule, Declaration("margin", "2999px"));
    last_rule.reset();
    // Still set only in the pass that did not release it above.
    if (first) {
      EXPECT_EQ(first, Declaration("margin", "0px"));
    }
  }
}

TEST(CssDeclarations, ListErrors) {
  // An unterminated string is reported at the end of the input, so "a: 'x" gives 5, its length. An
  // unterminated comment is reported where it opens, so the second case gives 9, the position of
  // its slash.
  const std::tuple<const char*, const char*, uint64_t> cases[] = {
      {"a: 'x", "unterminated string", 5},
      {"a: b; c: /* d", "unterminated comment", 9},
      {"a: 'b;c", "unterminated string", 7},
      {"x'y: z", "unterminated string", 6},
  };
  for (const auto& [text, message, offset] : cases) {
    auto r = parse_declaration_list(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().message, message) << text;
    EXPECT_EQ(r.error().offset, offset) << text;
  }
  ParseCounters counters;
  // The base of 40 is added to the error's offset: the text is 11 bytes long and its string never
  // closes, so 40 + 11 = 51. The declaration completed before the fault is still counted.
  auto based = parse_declaration_list("a: b; c: 'd", 40, counters);
  ASSERT_FALSE(based.ok());
  EXPECT_EQ(based.error().offset, 51u);
  EXPECT_EQ(counters.declarations, 1u);
}

TEST(CssDeclarations, SplitImportant) {
  // The mark counts only as the last thing in the text, outside strings, url() and escapes, and
  // with nothing joined to the word. Spaces around it go, so "x  !important  " leaves "x". A bare
  // mark gives an empty value with the flag set; it is the list parser that drops such a
  // declaration.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"red ! IMPORTANT", "red", true},
      {"red !important !x", "red !important !x", false},
      {"url(a!important)", "url(a!important)", false},
      {"'!important'", "'!important'", false},
      {"a\\!important", "a\\!important", false},
      {"x  !important  ", "x", true},
      {"x !importantx", "x !importantx", false},
      {"!important", "", true},
  };
  for (const auto& [text, value, important] : cases) {
    auto s = split_important(text);
    EXPECT_EQ(s.value, value) << text;
    EXPECT_EQ(s.important, important) << text;
  }
}

TEST(CssDeclarations, SplitList) {
  using V = std::vector<std::string>;
  EXPECT_EQ(*split_css_list("a, (b, c), [d, e], 'f, g'", ','), (V{"a", "(b, c)", "[d, e]", "'f, g'"}));
  // Empty items are kept, so a caller can tell a doubled separator from a single one; an empty
  // input is one empty item, not none.
  EXPECT_EQ(*split_css_list("a,,b", ','), (V{"a", "", "b"}));
  EXPECT_EQ(*split_css_list("", ','), (V{""}));
  EXPECT_EQ(*split_css_list("16 / 9", '/'), (V{"16", "9"}));
  EXPECT_EQ(*split_css_list("a/**/b, {c, d}, e\\,f", ','), (V{"a b", "{c, d}", "e\\,f"}));
  auto str = split_css_list("a, 'b", ',');
  ASSERT_FALSE(str.ok());
  EXPECT_EQ(str.error().message, "unterminated string");
  EXPECT_EQ(str.error().offset, 5u);
  auto com = split_css_list("a, b /* c", ',');
  ASSERT_FALSE(com.ok());
  EXPECT_EQ(com.error().message, "unterminated comment");
  EXPECT_EQ(com.error().offset, 5u);
  // One byte over the limit of 64 MiB, as 64 * 1024 * 1024 = 67108864. The error's offset is the
  // limit itself.
  std::string huge(67'108'865, 'a');
  auto big = split_css_list(huge, ',');
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().message, "input exceeds 67108864 bytes");
  EXPECT_EQ(big.error().offset, 67108864u);
  // Exactly at the limit the text is accepted, so the bound is inclusive.
  huge.pop_back();
  EXPECT_TRUE(split_css_list(huge, ',').ok());
}

TEST(CssDeclarations, Tokenizer) {
  using K = CssValueTokenKind;
  using T = std::vector<CssValueToken>;
  // A unit is a token of its own after its number. A function needs its parenthesis directly after
  // the name, and its argument text is kept raw, with a ")" in a string or comment not closing it.
  // An exponent without digits is not part of the number, so "1e" splits into "1" and "e". A lone
  // "-" at the end is an identifier, but before a space it is a delimiter.
  const std::pair<const char*, T> cases[] = {
      {"12px", {{K::Number, "12", ""}, {K::Ident, "px", ""}}},
      {"50%", {{K::Number, "50", ""}, {K::Delim, "%", ""}}},
      {"-webkit-box", {{K::Ident, "-webkit-box", ""}}},
      {"- 1", {{K::Delim, "-", ""}, {K::Number, "1", ""}}},
      {"rgb(1, 2)", {{K::Function, "rgb", "1, 2"}}},
      {"rgb (1)", {{K::Ident, "rgb", ""}, {K::Delim, "(", ""}, {K::Number, "1", ""}, {K::Delim, ")", ""}}},
      {"/*", {{K::Delim, "/", ""}, {K::Delim, "*", ""}}},
      {"f( a(b) ')' /* ) */ )", {{K::Function, "f", " a(b) ')' /* ) */ "}}},
      {"'a\\62 c' \"\\\nx\"", {{K::String, "abc", ""}, {K::String, "x", ""}}},
      {"\\41 B", {{K::Ident, "AB", ""}}},
      {"1e3 1e -.5 +.5e-2x", {{K::Number, "1e3", ""}, {K::Number, "1", ""}, {K::Ident, "e", ""},
                              {K::Number, "-.5", ""}, {K::Number, "+.5e-2", ""}, {K::Ident, "x", ""}}},
      {"1.", {{K::Number, "1.", ""}}},
      {"-", {{K::Ident, "-", ""}}},
      {"--a #b", {{K::Ident, "--a", ""}, {K::Delim, "#", ""}, {K::Ident, "b", ""}}},
      {"\xC3\xA9t\xC3\xA9", {{K::Ident, "\xC3\xA9t\xC3\xA9", ""}}},
      {"", {}},
      {" \t\n", {}},
  };
  for (const auto& [text, expected] : cases) {
    auto t = tokenize_css_value(text);
    ASSERT_TRUE(t.has_value()) << text;
    EXPECT_EQ(*t, expected) << text;
  }
  // In the fourth and last texts the closing parenthesis lies inside a comment or a string, so the
  // function stays open. An escaped newline is refused here because it stands outside a string.
  for (const char* bad : {"'abc", "a(b", "'a\nb'", "f(/* x)", "\\\n", "f('x)"})
    EXPECT_FALSE(tokenize_css_value(bad).has_value()) << bad;
}

// One token read again and again: each read replaces every field, and a
// fault leaves the last token as it was.
TEST(CssDeclarations, TokenReaderReusesOneToken) {
  using K = CssValueTokenKind;
  // The function comes first because it fills the argument text, which the identifier after it
  // must clear. \62, \72 and \68 are b, r and h.
  CssValueTokenReader reader("f(x, y) a\\62 c 'q\\72' g\\68(z) 'open");
  CssValueToken t;
  const CssValueToken expected[] = {
      {K::Function, "f", "x, y"}, {K::Ident, "abc", ""}, {K::String, "qr", ""}, {K::Function, "gh", "z"}};
  for (const CssValueToken& e : expected) {
    ASSERT_TRUE(reader.next(t));
    EXPECT_EQ(t, e);
  }
  // The string that never closes makes next() return false, and failed() then reports the fault.
  EXPECT_FALSE(reader.next(t));
  EXPECT_TRUE(reader.failed());
  EXPECT_EQ(t, expected[3]);
}

TEST(CssDeclarations, EscapeDecoding) {
  // The last member is the position after the escape, counted from its backslash. At most six hex
  // digits are taken, so "\0000411" stops at 7 and leaves the final 1. One whitespace after the
  // digits is consumed, with CR LF counted as one. Zero, surrogates and values above 10FFFF become
  // U+FFFD. An escaped line break gives no character but still moves the position.
  const std::tuple<const char*, std::optional<char32_t>, size_t> cases[] = {
      {"\\41", U'A', 3},          {"\\000041", U'A', 7},       {"\\0000411", U'A', 7},
      {"\\0", U'\uFFFD', 2},      {"\\D800", U'\uFFFD', 5},    {"\\110000", U'\uFFFD', 7},
      {"\\10FFFF", U'\U0010FFFF', 7}, {"\\41 B", U'A', 4},      {"\\41\r\nB", U'A', 5},
      {"\\", U'\uFFFD', 1},       {"\\\n", std::nullopt, 2},    {"\\\r\n", std::nullopt, 3},
      {"\\\f", std::nullopt, 2},  {"\\g", U'g', 2},             {"\\\xE2\x82\xAC", U'\u20AC', 4},
  };
  for (const auto& [text, value, end] : cases) {
    size_t pos = 0;
    EXPECT_EQ(decode_css_escape(text, pos), value) << text;
    EXPECT_EQ(pos, end) << text;
  }
}

TEST(CssDeclarations, IdentifiersAndNumbers) {
  using V = std::vector<std::string>;
  EXPECT_EQ(css_identifier("a b", false), (V{"a", "b"}));
  // The flag chooses between names and strings: with true, quoted strings are read as well. The
  // refusals below show that a name and a string may not be mixed, and that blank text gives no
  // result.
  EXPECT_EQ(css_identifier("'a''b'", true), (V{"a", "b"}));
  EXPECT_EQ(css_identifier("'' x", true), (V{"", "x"}));
  EXPECT_EQ(css_identifier("\\31 a", false), (V{"1a"}));  // an escape lifts the digit test
  for (auto [text, strings] : {std::pair{"a,b", false}, {"'a'", false}, {"1a", false}, {"-1a", false}, {"", false},
                               {"  ", true}, {"a'b'", true}, {"'a", true}})
    EXPECT_FALSE(css_identifier(text, strings).has_value()) << text;
  EXPECT_EQ(css_single_identifier(" serif "), "serif");
  EXPECT_FALSE(css_single_identifier("a b").has_value());

  // The second argument is the position to test. A hyphen that ends the text starts an identifier,
  // as in the tokenizer, but one before a digit or a space does not.
  EXPECT_TRUE(starts_css_identifier("-", 0));
  EXPECT_TRUE(starts_css_identifier("-a", 0));
  EXPECT_FALSE(starts_css_identifier("-1", 0));
  EXPECT_FALSE(starts_css_identifier("- ", 0));
  EXPECT_FALSE(starts_css_identifier("1", 0));

  const std::tuple<const char*, bool, size_t> nums[] = {
      {"1.", true, 2},  {".5", true, 2}, {".", false, 0}, {"+", false, 0},     {"-x", false, 0},
      {"1e", true, 1},  {"1e3", true, 3}, {"1E+3x", true, 4}, {"-1.5e-3", true, 7}, {"12px", true, 2},
  };
  for (const auto& [text, found, len] : nums) {
    auto n = scan_css_number(text);
    EXPECT_EQ(n.found, found) << text;
    // The length is compared only when a number was found; the zeros in the other rows are
    // placeholders.
    if (found) {
      EXPECT_EQ(n.length, len) << text;
    }
  }
}

TEST(CssDeclarations, LengthsInPixels) {
  // An inch is 96 pixels, so 12pt is 12 / 72 * 96 = 16. Only zero may go without a unit, and units
  // that depend on context, such as em and %, give nothing. 1e40 is finite as a double but beyond
  // the range of a float, so it is refused too.
  const std::pair<const char*, std::optional<float>> cases[] = {
      {"1in", 96.0f}, {"12pt", 16.0f}, {"0", 0.0f},      {" 2PX ", 2.0f}, {"1pc", 16.0f},   {"+3px", 3.0f},
      {"-0", 0.0f},   {"5", {}},       {"1em", {}},      {"1e40px", {}},  {"px", {}},      {"1 px", 1.0f},
      {"10%", {}},    {"4q", float(4 * 0.9448818897637796)}, {"1e400px", {}},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_length_px(text), value) << text;
  EXPECT_NEAR(*parse_length_px("2.54cm"), 96.0f, 1e-4);
  EXPECT_NEAR(*parse_length_px("25.4mm"), 96.0f, 1e-4);
}
