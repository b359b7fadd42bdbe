// Hostile inputs end with a result or an error: never a crash, a stack
// overflow or a hang.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "css/syntax/declarations.h"
#include "css/syntax/matcher.h"
#include "css/syntax/selector.h"
#include "css/syntax/syntax.h"
#include "time_bound.h"

using namespace miraloten::css;

TEST(CssRobustness, RandomBytesUpToTheInputLimit) {
  std::mt19937_64 rng(99);
  // The whole 64 MiB input limit; an eighth of it under the sanitizers, which
  // look for memory errors on the same paths (see time_bound.h).
  std::string text(size_t{67'108'864} >> kSizeShift, '\0');
  for (size_t i = 0; i < text.size(); i += 8) {
    uint64_t v = rng();
    for (size_t k = 0; k < 8 && i + k < text.size(); ++k) text[i + k] = char(v >> (8 * k));
  }
  auto r = parse_stylesheet(text);
  if (!r.ok()) {
    EXPECT_LE(r.error().offset, text.size());
  }
  auto d = parse_declaration_list(text);
  if (!d.ok()) {
    EXPECT_LE(d.error().offset, text.size());
  }
  (void)split_css_list(text, ',');
  (void)tokenize_css_value(text);
  // Random bytes drawn from the structural characters only.
  static const char alphabet[] = "{}()[];:,'\"\\/*@<!-> a.#";
  std::string structural(4'000'000, ' ');
  for (char& c : structural) c = alphabet[rng() % (sizeof alphabet - 1)];
  (void)parse_stylesheet(structural);
  (void)parse_complex_selector(structural);
}

TEST(CssRobustness, DeepNestingEndsInAnErrorOrAnUnsupportedPart) {
  std::string media;
  for (int i = 0; i < 100'000; ++i) media += "@media{";
  auto unclosed = parse_stylesheet(media);
  ASSERT_FALSE(unclosed.ok());
  EXPECT_EQ(unclosed.error().message, "unterminated block");
  std::string closed = media + std::string(100'000, '}');
  auto deep = parse_stylesheet(closed);
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().message, "at-rule nesting limit exceeded");

  std::string is;
  for (int i = 0; i < 100'000; ++i) is += ":is(";
  is += "a";
  is += std::string(100'000, ')');
  auto sel = parse_complex_selector(is);
  ASSERT_TRUE(sel.has_value());
  ElementInfo a;
  a.tag = "a";
  EXPECT_FALSE(match_selector(*sel, a, {}, PseudoTarget::Element));  // unsupported below the bound
  auto sheet = parse_stylesheet(is + " { b: c }");
  ASSERT_TRUE(sheet.ok());
  EXPECT_EQ(sheet->size(), 1u);
}

TEST(CssRobustness, HugeSelectorLists) {
  std::string list;
  for (int i = 0; i < 200'000; ++i) list += ".c" + std::to_string(i) + " > p:nth-child(2n+1),";
  list += "p";
  auto items = split_css_list(list, ',');
  ASSERT_TRUE(items.ok());
  ASSERT_EQ(items->size(), 200'001u);
  ElementInfo p;
  p.tag = "p";
  size_t matched = 0;
  for (const auto& item : *items) {
    auto sel = parse_complex_selector(item);
    ASSERT_TRUE(sel.has_value());
    matched += match_selector(*sel, p, {}, PseudoTarget::Element);
  }
  EXPECT_EQ(matched, 1u);
  auto sheet = parse_stylesheet(list + "{ a: b }");
  ASSERT_TRUE(sheet.ok());
  EXPECT_EQ((*sheet)[0].style().selector.size(), list.size());
}
