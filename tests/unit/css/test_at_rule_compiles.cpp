/*
 * Runs descriptor text through the @counter-style and @font-face compilers, and single words
 * through the font weight and stretch parsers, and compares the results with literal values. The
 * rule tests share one path: the text is parsed into declarations, the declarations are compiled,
 * and small helpers cut the result down to the record under test. Most cases sit in tables, where
 * std::nullopt in a row stands for a refused or unset value. The tests share no state, so rows can
 * be added or moved freely.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "css/rules/counter_style.h"
#include "css/rules/font_face.h"
#include "css/syntax/declarations.h"
#include "css/values/font_keywords.h"

using namespace miraloten;
using namespace miraloten::css;

namespace {

// A parse failure is reported here with the text, and the caller goes on with an empty list.
// EXPECT is needed because ASSERT returns without a value and cannot be used in a function that
// returns one.
std::vector<Declaration> descriptor_decls(std::string_view text) {
  auto list = parse_declaration_list(text);
  EXPECT_TRUE(list.ok()) << text;
  return list.ok() ? *list : std::vector<Declaration>{};
}

// Drops the compiled name and keeps the spec; a test that checks the name calls
// compile_counter_style itself.
std::optional<CounterStyleSpec> counter(std::string_view prelude, std::string_view body) {
  auto r = compile_counter_style(prelude, descriptor_decls(body));
  if (!r) return std::nullopt;
  return r->second;
}

// The key is written on success alone, so after a refused rule the caller's string still holds the
// earlier family.
std::optional<FontFaceAlias> face(std::string_view body, std::string* key = nullptr) {
  auto r = compile_font_face(descriptor_decls(body));
  if (!r) return std::nullopt;
  if (key) *key = r->first;
  return r->second;
}

// The entries are dereferenced so that names, not handles, are compared; their order is kept and
// is part of the check.
std::vector<std::string> sources(const FontFaceAlias& a) {
  std::vector<std::string> out;
  for (const auto& s : a.sources) out.push_back(*s);
  return out;
}

}  // namespace

TEST(FontKeywords, WeightAndStretch) {
  struct W {
    std::string text;
    std::optional<uint16_t> weight;
  } weights[] = {{" Normal ", 400}, {"BOLD", 700}, {"+1", 1}, {"1000", 1000}, {"0", std::nullopt},
                 {"1001", std::nullopt}, {"+", std::nullopt}, {"-5", std::nullopt}, {"100.5", std::nullopt},
                 {"99999999999999999999", std::nullopt}, {"bolder", std::nullopt}};
  // Whole numbers from 1 to 1000 pass, with case, outer spaces and a plus sign tolerated. The
  // twenty-digit row must be refused, not wrapped into range.
  for (const auto& w : weights) EXPECT_EQ(parse_font_weight_keyword(w.text), w.weight) << w.text;
  // Stretch is held in tenths of a percent. 62.45% is 624.5 and rounds to 625, 0.01% would round
  // to 0 but is raised to 1, and 5000% is capped at 10000.
  struct S {
    std::string word;
    std::optional<uint16_t> stretch;
  } stretches[] = {{"Ultra-Condensed", 500}, {"semi-expanded", 1125}, {"ultra-expanded", 2000}, {"75%", 750},
                   {"62.45%", 625}, {"0.01%", 1}, {"5000%", 10000}, {"1e30%", 10000}, {"0%", std::nullopt},
                   {"-5%", std::nullopt}, {"%", std::nullopt}, {"75", std::nullopt}, {"wide", std::nullopt}};
  for (const auto& s : stretches) EXPECT_EQ(parse_font_stretch_keyword(s.word), s.stretch) << s.word;
}

TEST(CounterStyle, Compiles) {
  auto r = compile_counter_style("stars", descriptor_decls("system: cyclic; symbols: '*'; suffix: ' '"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, "stars");
  EXPECT_EQ(r->second.system, CounterSystem::Cyclic);
  EXPECT_EQ(r->second.symbols, std::vector<std::string>{"*"});
  EXPECT_EQ(r->second.suffix, " ");

  // A numeric system needs at least two symbols, so '0' alone refuses the whole rule.
  EXPECT_FALSE(counter("x", "system: numeric; symbols: '0'"));
  EXPECT_EQ(counter("x", "system: numeric; symbols: '0' '1'")->system, CounterSystem::Numeric);
  auto ext = counter("x", "system: extends decimal; suffix: ')'");
  ASSERT_TRUE(ext);
  EXPECT_EQ(ext->system, CounterSystem::ExtendsDecimal);
  EXPECT_EQ(ext->symbols, std::vector<std::string>{});
  EXPECT_EQ(ext->suffix, ")");
  // Extending disc ends up as Symbolic, which needs symbols of its own; extending decimal above
  // does without.
  EXPECT_FALSE(counter("x", "system: extends disc"));
  EXPECT_EQ(counter("x", "system: extends disc; symbols: a")->system, CounterSystem::Symbolic);

  // A start that is below 1, unreadable, absent or too big for int32_t becomes 1, and the rule
  // still compiles.
  struct Fixed {
    std::string system;
    int32_t start;
  } fixed[] = {{"fixed 0", 1}, {"fixed -3", 1}, {"fixed 5", 5}, {"fixed x", 1}, {"fixed", 1},
               {"fixed 99999999999", 1}, {"fixed +7", 7}};
  for (const auto& f : fixed) {
    auto s = counter("x", "symbols: a; system: " + f.system);
    ASSERT_TRUE(s) << f.system;
    EXPECT_EQ(s->system, CounterSystem::Fixed);
    EXPECT_EQ(s->fixed_start, f.start) << f.system;
  }

  auto neg = counter("x", "symbols: a; negative: '(' ')'");
  EXPECT_EQ(neg->negative_prefix, "(");
  EXPECT_EQ(neg->negative_suffix, ")");
  // One string sets the prefix and leaves the suffix empty.
  neg = counter("x", "symbols: a; negative: '~'");
  EXPECT_EQ(neg->negative_prefix, "~");
  EXPECT_EQ(neg->negative_suffix, "");

  // The width must come first and be followed by a symbol, or the pair stays at 0 and "0".
  // 18446744073709551616 is 2^64, one more than uint64_t holds; the symbol "0" in place of "x"
  // shows that the value was passed over and not wrapped to 0.
  struct Pad {
    std::string pad;
    uint64_t width;
    std::string symbol;
  } pads[] = {{"3 '0'", 3, "0"}, {"3", 0, "0"}, {"'0' 3", 0, "0"}, {"1000 x", 1000, "x"},
              {"1001 x", 0, "0"},  // wider pads are passed over
              {"18446744073709551616 x", 0, "0"}, {"-1 x", 0, "0"}};
  for (const auto& p : pads) {
    auto s = counter("x", "symbols: a; pad: " + p.pad);
    EXPECT_EQ(s->pad_width, p.width) << p.pad;
    EXPECT_EQ(s->pad_symbol, p.symbol) << p.pad;
  }
  // An !important descriptor wins over a later plain one.
  EXPECT_EQ(counter("x", "symbols: a b !important; symbols: c d")->symbols, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(counter("x", "symbols: a; prefix: 'x' y")->prefix, "xy");
  EXPECT_FALSE(counter("'quoted'", "symbols: a"));
  EXPECT_FALSE(counter("a b", "symbols: a"));
  // The space ends the hex escape and is swallowed with it, so \41 followed by b reads as "Ab".
  EXPECT_EQ(compile_counter_style("\\41 b", descriptor_decls("symbols: a"))->first, "Ab");
}

TEST(FontFace, FamilyAndSources) {
  std::string key;
  ASSERT_TRUE(face("font-family: \"Foo Bar\"; src: local(x)", &key));
  // The key is lower-cased with runs of spaces collapsed, so quoted and unquoted spellings meet in
  // one entry.
  EXPECT_EQ(key, "foo bar");
  ASSERT_TRUE(face("font-family: Foo   Bar; src: local(x)", &key));
  EXPECT_EQ(key, "foo bar");
  for (std::string_view bad : {"font-family: Foo, serif; src: local(x)", "font-family: Foo",
                               "font-family: Foo; src: url(data:font/woff2;base64,AAAA)",
                               "font-family: ''; src: local(x)", "src: local(x)",
                               "font-family: Foo; src: url(.hidden), format('woff')"})
    EXPECT_FALSE(face(bad)) << bad;

  // A url() yields its file name without folders, query, fragment or last extension, so a.b.ttf
  // gives "a.b". Repeats are dropped without regard to case, which is why FOO.ttf adds nothing
  // after Foo. Within one comma-separated entry the first local() or url() counts.
  struct Case {
    std::string src;
    std::vector<std::string> names;
  } cases[] = {
      {"local(Foo), url(foo.woff2) format(\"woff2\"), url(FOO.ttf)", {"Foo"}},
      {"url(/a/b/Face-Regular.otf#x)", {"Face-Regular"}},
      {"url(\"fonts/Inter-Bold.woff2?v=3\")", {"Inter-Bold"}},
      {"url(C:\\fonts\\a.b.ttf)", {"a.b"}},
      {"local(\"Inter Bold\"), local(Inter  Bold), local(Other)", {"Inter Bold", "Other"}},
      {"format('woff') url(a.woff) local(b)", {"a"}},
      {"local(), url(.x), local(y)", {"y"}},
  };
  for (const auto& c : cases) {
    auto a = face("font-family: F; src: " + c.src);
    ASSERT_TRUE(a) << c.src;
    EXPECT_EQ(sources(*a), c.names) << c.src;
  }
}

TEST(FontFace, Descriptors) {
  // Ends are sorted and clamped to 1 to 1000, but 99999, too big for 16 bits, gives 400. In the
  // row with stray words, 200 and 100 are the first two numbers found and 900 is ignored.
  // Importance has no weight here, unlike in counter styles: the later 600 wins.
  struct Range {
    std::string decl;
    uint16_t lo, hi;
  } weights[] = {{"font-weight: 300 700", 300, 700}, {"font-weight: 700 300", 300, 700},
                 {"font-weight: bold", 700, 700},    {"font-weight: 0", 1, 1},
                 {"font-weight: 5000", 1000, 1000},  {"font-weight: 99999", 400, 400},
                 {"font-weight: lighter + 200 x 100 900", 100, 200},
                 {"font-weight: 100 !important; font-weight: 600", 600, 600}};
  for (const auto& w : weights) {
    auto a = face("font-family: F; src: local(x); " + w.decl);
    EXPECT_EQ(a->weight_min, w.lo) << w.decl;
    EXPECT_EQ(a->weight_max, w.hi) << w.decl;
  }
  auto a = face("font-family: F; src: local(x); font-stretch: 75% 125%; font-style: oblique 10deg");
  EXPECT_EQ(a->stretch_min, 750);
  EXPECT_EQ(a->stretch_max, 1250);
  EXPECT_EQ(a->style, FontFaceStyle::Oblique);
  a = face("font-family: F; src: local(x); font-stretch: condensed; font-style: ITALIC");
  EXPECT_EQ(a->stretch_min, 750);
  EXPECT_EQ(a->stretch_max, 750);
  EXPECT_EQ(a->style, FontFaceStyle::Italic);

  // The factor is fixed point with 32 fraction bits, so 1.0 is 1 << 32, which is also the result
  // for refused values. The 90% row starts from 0.9f so that it carries the same float rounding;
  // the huge value saturates.
  struct Adjust {
    std::string value;
    int64_t bits;
  } adjusts[] = {{"90%", int64_t(std::nearbyint(double(0.9f) * 0x1p32))},
                 {"90", int64_t(1) << 32},
                 {"-5%", int64_t(1) << 32},
                 {"0%", 0},
                 {"1e30%", INT64_MAX}};
  for (const auto& s : adjusts)
    EXPECT_EQ(face("font-family: F; src: local(x); size-adjust: " + s.value)->size_adjust.bits, s.bits) << s.value;

  using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;
  // A bad entry normally costs just itself, as with the reversed 30-2F. The range ending in the
  // seven-digit 10FFFFF instead leaves the descriptor unset, although U+41 beside it is good.
  struct UR {
    std::string value;
    std::optional<Ranges> ranges;
  } ranges[] = {
      {"U+0025-00FF, u+4??", Ranges{{0x25, 0xFF}, {0x400, 0x4FF}}},
      {"U+110000", std::nullopt},
      {"U+30-2F, U+41", Ranges{{0x41, 0x41}}},
      {"U+41, U+0-10FFFFF", std::nullopt},
      {"U+1234567, U+42", Ranges{{0x42, 0x42}}},
      {"U+10000-1FFFFF", Ranges{{0x10000, 0x10FFFF}}},  // the last code point is lowered
      {"x, U+??????", Ranges{{0, 0x10FFFF}}},
  };
  for (const auto& r : ranges) {
    auto alias = face("font-family: F; src: local(x); unicode-range: " + r.value);
    EXPECT_EQ(bool(alias->unicode_ranges), r.ranges.has_value()) << r.value;
    if (alias->unicode_ranges && r.ranges) {
      EXPECT_EQ(*alias->unicode_ranges, *r.ranges) << r.value;
    }
  }
}
