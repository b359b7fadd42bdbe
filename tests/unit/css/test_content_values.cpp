// content, quotes and alignment values, list-style-type names and the
// generated-content argument readers, mask-mode keywords.
#include <gtest/gtest.h>

#include "css/properties/mask_mode.h"
#include "css/values/content_values.h"
#include "css/values/list_style.h"

using namespace miraloten::css;

namespace {

// The arguments follow the member order of ContentItem, which is filled by position. Four
// neighbouring members are strings, so reordering them there would still compile and put text in
// the wrong place.
ContentItem item(ContentItemKind kind, std::string text = {}, std::string attribute = {}, std::string counter = {},
                 std::string separator = {}, ListStyleTypeValue style = {}) {
  return ContentItem{kind, std::move(text), std::move(attribute), std::move(counter), std::move(separator), style};
}
// The last member holds the symbols of an anonymous style and stays empty here; the symbols() rows
// build their value by hand.
ListStyleTypeValue style(ListStyleType kind, std::optional<std::string> text = std::nullopt) {
  return ListStyleTypeValue{kind, std::move(text), std::nullopt};
}
// This leaves the text empty and the next helper leaves the list empty, so a comparison also fails
// when the parser fills the member that its kind does not use.
ContentValue items(std::vector<ContentItem> list) { return ContentValue{ContentValueKind::Items, {}, std::move(list)}; }
ContentValue kind(ContentValueKind k, std::string text = {}) { return ContentValue{k, std::move(text), {}}; }

TEST(ContentValue, KeywordsStringsAndItems) {
  using K = ContentItemKind;
  // An expected value of nothing means that the parser must refuse the text.
  struct C {
    const char* text;
    std::optional<ContentValue> expected;
  };
  // Strings alone are joined into one Text value, but next to any function or quote keyword they
  // become LiteralText items, as 'a' counter(x) shows. A counter style that is no name, such as
  // 12, is dropped and the counter kept, whereas a reserved or numeric counter name refuses the
  // whole value. counters() insists on a quoted separator. The attr() name is lowercased and its
  // fallback ignored. One bad component spoils the list: 'x' none yields nothing.
  const C cases[] = {
      {"none", kind(ContentValueKind::None)},
      {"NORMAL", kind(ContentValueKind::Normal)},
      {"unset", kind(ContentValueKind::Initial)},
      {"revert-layer", kind(ContentValueKind::Initial)},
      {"inherit", kind(ContentValueKind::Inherit)},
      {"open-quote", items({item(K::OpenQuote)})},
      {"'a' 'b'", kind(ContentValueKind::Text, "ab")},
      {"'x' / 'alt'", kind(ContentValueKind::Text, "xalt")},
      {"'a' counter(x)", items({item(K::LiteralText, "a"), item(K::Counter, {}, {}, "x")})},
      {"counter(x, upper-roman)", items({item(K::Counter, {}, {}, "x", {}, style(ListStyleType::UpperRoman))})},
      {"counter(x, my-style)",
       items({item(K::Counter, {}, {}, "x", {}, style(ListStyleType::CustomCounterStyleName, "my-style"))})},
      {"counter(x, 12)", items({item(K::Counter, {}, {}, "x")})},
      {"counter(none)", std::nullopt},
      {"counter(1)", std::nullopt},
      {"counters(sec, '.')", items({item(K::Counters, {}, {}, "sec", ".")})},
      {"counters(sec, '.', lower-alpha)",
       items({item(K::Counters, {}, {}, "sec", ".", style(ListStyleType::LowerAlpha))})},
      {"counters(sec)", std::nullopt},
      {"counters(sec, dot)", std::nullopt},
      {"open-quote 'x' close-quote", items({item(K::OpenQuote), item(K::LiteralText, "x"), item(K::CloseQuote)})},
      {"'x' none", std::nullopt},
      {"url(a.png)", items({item(K::Url, "a.png")})},
      {"url('a b.png')", items({item(K::Url, "a b.png")})},
      {"url(a b.png)", std::nullopt},
      {"attr(Data-X fallback)", items({item(K::Attr, {}, "data-x")})},
      {"leader(dotted)", items({item(K::Leader, ".")})},
      {"leader(space)", items({item(K::Leader, " ")})},
      {"leader('')", std::nullopt},
      {"target-counter(attr(href), page)", items({item(K::TargetCounter, {}, "href", "page")})},
      {"target-counter(attr(href), page, upper-roman)",
       items({item(K::TargetCounter, {}, "href", "page", {}, style(ListStyleType::UpperRoman))})},
      {"target-text(attr(href), first-letter)", items({item(K::TargetText, {}, "href")})},
      {"target-text(attr(href), middle)", std::nullopt},
      {"target-text(href)", std::nullopt},
      {"'x', 'y'", std::nullopt},
      {"3", std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"string(title)", std::nullopt},
      {"'unterminated", std::nullopt},
  };
  // Comparing whole optionals checks refusal and content in one step.
  for (const C& c : cases) EXPECT_EQ(parse_content_value(c.text), c.expected) << c.text;
}

TEST(ContentValue, Quotes) {
  struct C {
    const char* text;
    std::optional<QuotesValue> expected;
  };
  // Strings are taken two by two, so an odd count is refused: three strings would leave 'c'
  // without a partner. The keyword none is not a kind of its own but Pairs with an empty list,
  // which keeps it distinct from Auto.
  const C cases[] = {
      {"none", QuotesValue{QuotesValueKind::Pairs, {}}},
      {"'a' 'b' 'c' 'd'", QuotesValue{QuotesValueKind::Pairs, {{"a", "b"}, {"c", "d"}}}},
      {"'a' 'b' 'c'", std::nullopt},
      {"'a'", std::nullopt},
      {"AUTO", QuotesValue{QuotesValueKind::Auto, {}}},
      {"revert-layer", QuotesValue{QuotesValueKind::Auto, {}}},
      {"match-parent", QuotesValue{QuotesValueKind::Inherit, {}}},
      {"'a' b", std::nullopt},
      {"fancy", std::nullopt},
  };
  for (const C& c : cases) EXPECT_EQ(parse_quotes_value(c.text), c.expected) << c.text;
}

TEST(ContentValue, AlignmentWord) {
  using O = std::optional<std::string_view>;
  // The words safe, unsafe and first are modifiers, recognised in any letter case, and safe or
  // unsafe may stand on either side. Only the alignment word is returned, in the case it was
  // written, hence "End" and not "end". A modifier alone gives nothing.
  EXPECT_EQ(parse_content_alignment("safe center"), O("center"));
  EXPECT_EQ(parse_content_alignment("center unsafe"), O("center"));
  EXPECT_EQ(parse_content_alignment("Unsafe End"), O("End"));
  EXPECT_EQ(parse_content_alignment("first baseline"), O("baseline"));
  EXPECT_EQ(parse_content_alignment("\tstretch  "), O("stretch"));
  EXPECT_EQ(parse_content_alignment("safe"), O());
  EXPECT_EQ(parse_content_alignment(""), O());
}

TEST(ListStyle, TypesAndSymbols) {
  using L = ListStyleType;
  struct C {
    const char* text;
    std::optional<ListStyleTypeValue> expected;
  };
  AnonymousListStyleSymbols cyclic;
  cyclic.system = CounterStyleSystem::Cyclic;
  cyclic.symbols = {"*", "+"};
  // The system is left at its default, which is what symbols() must produce when no system word is
  // given.
  AnonymousListStyleSymbols symbolic;
  symbolic.symbols = {"a"};
  // Several spellings share one type, such as khmer and Cambodian. An unknown single word is not
  // an error but the name of a custom counter style, and even auto ends up there. CSS-wide
  // keywords are refused at this level. symbols() needs at least one symbol, and the numeric
  // system more than one, so '0' alone fails.
  const C cases[] = {
      {"Lower-Roman", style(L::LowerRoman)},
      {"khmer", style(L::Cambodian)},
      {"upper-latin", style(L::UpperAlpha)},
      {"cjk-ideographic", style(L::TradChineseInformal)},
      {"auto", style(L::CustomCounterStyleName, "auto")},
      {"'- '", style(L::CustomString, "- ")},
      {"disc square", std::nullopt},
      {"inherit", std::nullopt},
      {"symbols(cyclic '*' '+')", ListStyleTypeValue{L::AnonymousSymbols, std::nullopt, cyclic}},
      {"symbols('a')", ListStyleTypeValue{L::AnonymousSymbols, std::nullopt, symbolic}},
      {"symbols(numeric '0')", std::nullopt},
      {"symbols(foo 'a')", std::nullopt},
      {"symbols(cyclic)", std::nullopt},
      {"3", std::nullopt},
  };
  for (const C& c : cases) EXPECT_EQ(parse_list_style_type(c.text), c.expected) << c.text;
  EXPECT_EQ(parse_counter_style_argument("  "), std::nullopt);
}

TEST(ListStyle, GeneratedContentReaders) {
  EXPECT_FALSE(is_valid_counter_name(""));
  // CSS-wide keywords cannot name a counter in any letter case, while "default" can.
  EXPECT_FALSE(is_valid_counter_name("Inherit"));
  EXPECT_FALSE(is_valid_counter_name("REVERT-LAYER"));
  EXPECT_TRUE(is_valid_counter_name("default"));
  // Blanks around the argument are trimmed. Inside it they are allowed only between quotes, so the
  // same a b.png fails when bare.
  EXPECT_EQ(parse_url_argument(" 'a b.png' "), std::optional<std::string>("a b.png"));
  EXPECT_EQ(parse_url_argument(" a.png "), std::optional<std::string>("a.png"));
  EXPECT_EQ(parse_url_argument("a b.png"), std::nullopt);
  // The bytes C2 A0 are a no-break space in UTF-8. The literal is split because b is a hex digit
  // and would otherwise be read as part of the \xA0 escape.
  EXPECT_EQ(parse_url_argument("a\xC2\xA0" "b"), std::nullopt);
  EXPECT_EQ(parse_url_argument("a'b"), std::nullopt);
  // The reader passes over the leading string, takes the first identifier in lower case and
  // ignores what follows it.
  EXPECT_EQ(parse_attr_argument("'x' Data-Y z"), std::optional<std::string>("data-y"));
  EXPECT_EQ(parse_attr_argument("'x'"), std::nullopt);
}

TEST(MaskMode, Keywords) {
  EXPECT_EQ(parse_mask_mode_keyword(" Alpha "), MaskMode::Alpha);
  EXPECT_EQ(parse_mask_mode_keyword("LUMINANCE"), MaskMode::Luminance);
  EXPECT_EQ(parse_mask_mode_keyword("match-source"), MaskMode::MatchSource);
  // Failure is reported through the NotAMaskMode value and not an empty optional. CSS-wide
  // keywords land there too, as does a keyword with a comma still attached.
  for (const char* other : {"", "   ", "alpha,", "auto", "inherit"})
    EXPECT_EQ(parse_mask_mode_keyword(other), MaskMode::NotAMaskMode) << other;
}

}  // namespace
