// Large hostile at-rules and conditions stay linear and bounded.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "css/rules/font_face.h"
#include "css/rules/media_query.h"
#include "css/rules/page_rules.h"
#include "css/rules/stylesheet_walk.h"
#include "css/rules/supports_query.h"
#include "time_bound.h"

using namespace miraloten;
using namespace miraloten::css;

namespace {

// steady_clock never runs backwards, so a change of the system time cannot upset the bound.
double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

// The names are all different, so a lookup that scans earlier names would need about n * n / 2
// steps, some 20 billion for 200,000 names, and miss the time limit.
TEST(AtRuleRobustness, ManyNamesStayLinear) {
  const int n = 200'000 >> kSizeShift;
  std::string pages, src = "src: ";
  for (int i = 0; i < n; ++i) {
    pages += "@page p" + std::to_string(i) + " { size: a4 }\n";
    src += (i ? ", local(f" : "local(f") + std::to_string(i) + ")";
  }
  // The clock starts after the input is built, so string building is not charged to the code under
  // test.
  auto t0 = std::chrono::steady_clock::now();
  const std::vector<StylesheetSource> sources{{pages, std::nullopt}};
  const PageRuleSet set = page_setup_from_stylesheets(sources, false, std::nullopt, nullptr);
  EXPECT_EQ(set.named.size(), size_t(n));
  auto face = parse_stylesheet("@font-face { font-family: F; " + src + " }");
  ASSERT_TRUE(face.ok());
  auto alias = compile_font_face((*face)[0].at_rule().block.declarations);
  ASSERT_TRUE(alias);
  EXPECT_EQ(alias->second.sources.size(), size_t(n));
  EXPECT_LT(seconds_since(t0), 10 * kTimeScale);
}

TEST(AtRuleRobustness, LongConditions) {
  // Wide "or" lists and deep parentheses: linear work, bounded recursion.
  const size_t n = 200'000 >> kSizeShift;
  // No term is true, so the "or" list cannot stop early and has to be read to its end.
  std::string wide = "(hover)";
  for (size_t i = 0; i < n; ++i) wide += " or (grid)";
  // One stack frame per parenthesis could exhaust the stack at this depth; the expected answer is
  // a plain refusal.
  std::string deep = std::string(n, '(') + "color" + std::string(n, ')');
  auto t0 = std::chrono::steady_clock::now();
  const Pt w = Pt::from_points(600), h = Pt::from_points(800);
  EXPECT_FALSE(evaluate_media_query(wide, w, h, false));
  EXPECT_FALSE(evaluate_media_query(deep, w, h, false));
  EXPECT_EQ(eval_supports_condition(deep, 0), QueryResult::Unsupported);
  EXPECT_FALSE(parse_container_condition(deep, 0));
  // Ten times longer than the other inputs and made of operators alone, so there is no operand to
  // settle on.
  std::string ops(10 * n, '<');
  EXPECT_EQ(eval_media_feature_expression(ops, w, h), QueryResult::Unsupported);
  EXPECT_LT(seconds_since(t0), 10 * kTimeScale);
}
