/*
 * Checks container queries in three stages: a prelude is split into a container name and a
 * condition, condition text is parsed into a tree, and the result is evaluated against ancestor
 * elements. The ancestor lists run from the outermost element to the nearest, so the last item is
 * the first candidate container. Sizes are written in pixels and held in points, which is why
 * expected values differ from the numbers in the query text. Most evaluation goes through
 * applies(), where a prelude that fails to parse simply shows up as no match.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "css/rules/container_query.h"
#include "css/condition_test_support.h"

using namespace miraloten;
using namespace miraloten::css;
using Kind = ContainerCondition::Kind;

namespace {

// One CSS pixel is three quarters of a point, so 400px becomes 300pt.
Pt px_to_pt(float v) { return Pt::from_f32(v * 0.75f); }

using condition_testing::nested;

// Type 0 is a normal box, 1 an inline-size container and 2 a size container. Width also fills the
// inline size and height the block size, as in horizontal writing. An absent measure is left
// unset, which is how a container says that it cannot answer for that axis.
ElementInfo container(uint8_t type, std::optional<float> width_px, std::optional<float> height_px,
                      std::vector<std::string> names = {}) {
  ElementInfo e;
  e.tag = "div";
  auto facts = std::make_shared<QueryContainerFacts>();
  facts->container_type = type;
  if (width_px) facts->width = facts->inline_size = px_to_pt(*width_px);
  if (height_px) facts->height = facts->block_size = px_to_pt(*height_px);
  facts->container_names = std::move(names);
  e.container = std::move(facts);
  return e;
}

bool applies(std::string_view prelude, const std::vector<ElementInfo>& chain) {
  const ContainerEntry entry = parse_container_prelude(prelude);
  // The span points at the local entry, which is fine because matching finishes before the
  // function returns.
  return container_entries_match(std::span(&entry, 1), chain);
}

}  // namespace

TEST(ContainerQuery, Preludes) {
  // The min- prefix turns into a Ge comparison on the bare feature, and 400px * 0.75 gives the
  // 300pt checked below.
  ContainerEntry e = parse_container_prelude("sidebar (min-width: 400px)");
  EXPECT_EQ(e.name, "sidebar");
  ASSERT_TRUE(e.condition);
  EXPECT_EQ(e.condition->kind, Kind::Compare);
  EXPECT_EQ(e.condition->op, RangeOp::Ge);
  EXPECT_EQ(e.condition->feature, ContainerFeature::Width);
  EXPECT_EQ(e.condition->value, ContainerValue::of_length(Pt::from_points(300)));

  // A bad prelude yields no error but this nameless entry with a default condition. The name goes
  // too: "Sidebar" alone parses further down, yet "SideBar (width > 40em)" loses its name along
  // with the condition.
  const ContainerEntry opaque{std::nullopt, ContainerCondition{}};
  for (std::string_view bad : {"SideBar (width > 40em)", "", "!x", "a (color)", "a width > 1px"})
    EXPECT_EQ(parse_container_prelude(bad), opaque) << bad;
  EXPECT_EQ(parse_container_prelude("Sidebar"), (ContainerEntry{"sidebar", std::nullopt}));
  EXPECT_EQ(parse_container_prelude("123 (width > 1px)").name, "123");
  // A leading "not" is read as the operator, not as a container called "not".
  EXPECT_EQ(parse_container_prelude("not (width < 10px)").name, std::nullopt);
}

TEST(ContainerQuery, Conditions) {
  auto parsed = [](std::string_view text) { return parse_container_condition(text, 0); };

  // Both operators stay as written and the bounds keep their order: value holds 400px as 300pt,
  // value2 holds 800px as 600pt. The single comparison with its value first, tested below, is
  // turned round instead.
  auto between = parsed("(400px <= width <= 800px)");
  ASSERT_TRUE(between);
  EXPECT_EQ(between->kind, Kind::Between);
  EXPECT_EQ(between->value, ContainerValue::of_length(Pt::from_points(300)));
  EXPECT_EQ(between->value2, ContainerValue::of_length(Pt::from_points(600)));
  EXPECT_EQ(between->op, RangeOp::Le);
  EXPECT_EQ(between->op2, RangeOp::Le);

  auto plain = parsed("(orientation: Landscape)");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->kind, Kind::Plain);
  EXPECT_EQ(plain->value, ContainerValue::of_keyword("landscape"));

  auto ratio = parsed("(aspect-ratio > 16/9)");
  ASSERT_TRUE(ratio);
  EXPECT_EQ(ratio->kind, Kind::Compare);
  EXPECT_FLOAT_EQ(ratio->value.ratio, 1.7777778f);

  auto flipped = parsed("(400px < width)");  // unlike media queries, the name is known by the feature list
  ASSERT_TRUE(flipped);
  EXPECT_EQ(flipped->op, RangeOp::Gt);

  auto negated = parsed("not (width < 10px)");
  ASSERT_TRUE(negated);
  EXPECT_EQ(negated->kind, Kind::Not);
  // 10px is 7.5pt, or 7500 thousandths of a point.
  EXPECT_EQ(negated->children[0].value, ContainerValue::of_length(Pt::from_milli(7500)));

  // A style() query is kept as an Opaque child instead of failing the whole condition, so its
  // sibling survives in the tree.
  auto mixed = parsed("(min-width: 1px) and style(color: red)");
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->kind, Kind::And);
  EXPECT_EQ(mixed->children[1].kind, Kind::Opaque);

  // A bare 0 counts as a length while a bare 10 does not, and an aspect ratio needs its slash. The
  // two nested() rows pin the depth limit from both sides: 65 parses, 66 is refused.
  struct Case {
    std::string text;
    std::optional<Kind> kind;  // nothing: does not parse
  } cases[] = {
      {"(width)", Kind::Boolean},
      {"style(--theme: dark)", Kind::Opaque},
      {"scroll-state(stuck: top)", Kind::Opaque},
      {"(inline-size >= 0)", Kind::Compare},
      {"(a) or", std::nullopt},
      {"(color)", std::nullopt},
      {"(orientation: square)", std::nullopt},
      {"(aspect-ratio: 2)", std::nullopt},
      {"(block-size = 10)", std::nullopt},
      {"width > 400px", std::nullopt},
      {"(width > 1px > 2px > 3px)", std::nullopt},
      {"(width: 1px) or (height: 2px) and (width: 3px)", Kind::Or},
      {nested(65, "width"), Kind::Boolean},
      {nested(66, "width"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parsed(c.text);
    EXPECT_EQ(r.has_value(), c.kind.has_value()) << c.text;
    // Both sides must hold a value before they are read; a mismatch has already been reported by
    // the line above.
    if (r && c.kind) {
      EXPECT_EQ(r->kind, *c.kind) << c.text;
    }
  }
}

TEST(ContainerQuery, EntriesAgainstAncestors) {
  // The html element is of type 0, so the div after it has to answer: 500px passes the 400px
  // minimum and 300px fails it.
  const ElementInfo html = container(0, std::nullopt, std::nullopt);
  const std::vector<ElementInfo> wide{html, container(2, 500, 100)};
  const std::vector<ElementInfo> narrow{html, container(2, 300, 100)};
  EXPECT_TRUE(applies("(min-width: 400px)", wide));
  EXPECT_FALSE(applies("(min-width: 400px)", narrow));

  // The inline-size parent cannot answer a height test; the size grandparent does.
  const std::vector<ElementInfo> mixed{container(2, 100, 50), container(1, 20, std::nullopt)};
  EXPECT_TRUE(applies("(min-height: 10px)", mixed));
  EXPECT_FALSE(applies("(min-height: 60px)", mixed));

  // The nearest box is "other" at 5px. Asking for "card" passes over it to the 50px box, while
  // asking for "other" stops at 5px and fails, although the outer box would pass. A name without a
  // condition only needs such a container to exist.
  const std::vector<ElementInfo> named{container(2, 50, 50, {"card"}), container(2, 5, 5, {"other"})};
  EXPECT_TRUE(applies("card (width > 10px)", named));
  EXPECT_FALSE(applies("other (width > 10px)", named));
  EXPECT_TRUE(applies("card", named));
  EXPECT_FALSE(applies("missing", named));

  const std::vector<ElementInfo> square{container(2, 80, 80)};
  struct Case {
    std::string prelude;
    bool applies;
  } cases[] = {
      {"(width)", false},
      {"style(--x: 1)", false},
      {"not style(--x: 1)", true},
      {"(orientation: landscape)", true},
      {"(aspect-ratio: 1/1)", true},
      {"(width: 80px)", true},
      {"(width = 80.00001px)", true},  // the range form compares within a tolerance
      {"(width: 80.01px)", false},
      {"(100px <= width <= 200px)", false},
      {"(width > 10px) or (height > 100px)", true},
      {"!x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(applies(c.prelude, square), c.applies) << c.prelude;

  // Both ends of the range are inclusive: 100 and 200 match, 99 and 201 fall just outside.
  for (float w : {100.f, 150.f, 200.f, 99.f, 201.f})
    EXPECT_EQ(applies("(100px <= width <= 200px)", {container(2, w, 10)}), w >= 100 && w <= 200) << w;
  EXPECT_FALSE(applies("(width > 0px)", {container(0, 100, 100)}));  // a normal container offers nothing
  EXPECT_FALSE(applies("(width > 1px)", {}));                        // the root element
  // With no entries there is nothing to satisfy, so even an empty chain matches; the line before
  // has one entry and no ancestor to answer it.
  EXPECT_TRUE(container_entries_match({}, {}));

  // Width 20px answers, height is not offered: Or gives Unmatched, not Unsupported.
  const ElementInfo inline_only = container(1, 5, std::nullopt);
  // The evaluator is called directly because applies() returns a bool and would hide the
  // difference between Unmatched and Unsupported. At 20px the width test alone settles the Or; at
  // 5px it fails.
  auto cond = parse_container_condition("(width > 10px) or (height > 10px)", 0);
  EXPECT_EQ(eval_container_condition(*cond, container(1, 20, std::nullopt)), QueryResult::Matched);
  EXPECT_EQ(eval_container_condition(*cond, inline_only), QueryResult::Unmatched);
}
