// Elements computed one after another against one context may take an
// earlier element's style: each style must still be the one a fresh context
// computes for that element alone.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "../temp_log.h"
#include "style/computed/computed_style_json.h"
#include "style/computed/custom_properties.h"
#include "style_test_support.h"

using namespace style_test;

namespace {

struct Case {
  const char* name;
  const char* sheet;
  // Tweaks the second element (or its attribute text or parent) after it starts as a copy of the first.
  void (*second)(css::ElementInfo&, std::optional<std::string_view>&, ComputedStyle&);
  std::optional<std::string_view> attribute = std::nullopt;
};

TEST(StyleSharing, EachStyleEqualsTheOneComputedAlone) {
  const Case cases[] = {
      {"attr() content", "p { content: attr(title) }",
       [](css::ElementInfo& e, std::optional<std::string_view>&, ComputedStyle&) { e.attributes["title"] = "two"; }},
      {"style attribute text", "p { color: green }",
       [](css::ElementInfo&, std::optional<std::string_view>& a, ComputedStyle&) { a = "margin-left: 3pt"; },
       "margin-left: 2pt"},
      {"style attribute with attr() content", "p { color: green }",
       [](css::ElementInfo& e, std::optional<std::string_view>&, ComputedStyle&) { e.attributes["title"] = "two"; },
       "content: attr(title)"},
      {"parent font size", "p { margin-left: 2em; width: calc(1em + 10%) }",
       [](css::ElementInfo&, std::optional<std::string_view>&, ComputedStyle& parent) { parent.font_size = Pt::from_points(20); }},
      {"parent custom property", "p { color: var(--ink, red) }",
       [](css::ElementInfo&, std::optional<std::string_view>&, ComputedStyle& parent) { set_custom_property(parent, "--ink", "blue"); }},
      {"different matched rules", "p.a { color: red } p { color: blue }",
       [](css::ElementInfo& e, std::optional<std::string_view>&, ComputedStyle&) { e.classes = {"a"}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    css::ElementInfo first = element("p");
    first.attributes["title"] = "one";
    css::ElementInfo second = first;
    const ComputedStyle initial = initial_computed_style();
    ComputedStyle second_parent = initial;
    std::optional<std::string_view> second_attribute = c.attribute;
    c.second(second, second_attribute, second_parent);

    const StyleContext shared = context_from(c.sheet);
    compute_element_style(shared, first, initial, c.attribute, {});
    const ComputedStyle after = compute_element_style(shared, second, second_parent, second_attribute, {});
    const StyleContext fresh = context_from(c.sheet);
    const ComputedStyle alone = compute_element_style(fresh, second, second_parent, second_attribute, {});
    EXPECT_EQ(computed_style_json(after), computed_style_json(alone));
    EXPECT_EQ(after.content->content_text, alone.content->content_text);
  }
}

TEST(StyleSharing, EqualInputsShareTheGroups) {
  const StyleContext ctx = context_from("p { margin: 1pt 2pt; box-shadow: 1px 1px red; --x: 1 }");
  const ComputedStyle parent = initial_computed_style();
  const ComputedStyle a = compute_element_style(ctx, element("p"), parent, "padding: 1pt", {});
  const ComputedStyle copy_of_parent = parent;  // an equal parent, another object
  const ComputedStyle b = compute_element_style(ctx, element("p"), copy_of_parent, "padding: 1pt", {});
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a.box.shares_with(b.box));
  EXPECT_TRUE(a.paint.shares_with(b.paint));
  EXPECT_TRUE(a.custom.shares_with(b.custom));
}

// A new context in the memory of a destroyed one must not see its styles.
TEST(StyleSharing, AContextInTheSameMemoryStartsAfresh) {
  std::optional<StyleContext> ctx;
  const ComputedStyle parent = initial_computed_style();
  ctx.emplace(context_from("p { color: red }"));
  EXPECT_EQ(compute_element_style(*ctx, element("p"), parent, {}, {}).color.r, 1.0f);
  ctx.reset();
  ctx.emplace(context_from("p { color: blue }"));
  EXPECT_EQ(compute_element_style(*ctx, element("p"), parent, {}, {}).color.r, 0.0f);
  // A copied context is another context too.
  const StyleContext copy = *ctx;
  EXPECT_EQ(compute_element_style(copy, element("p"), parent, {}, {}).color.b, 1.0f);
}

// A long run of elements that share nothing makes the cache asked less
// often; equal inputs that follow come to share again, each style still the
// one computed alone.
TEST(StyleSharing, EqualInputsShareAgainAfterALongRunOfDistinctOnes) {
  const char* sheet = "p { margin: 1pt 2pt; box-shadow: 1px 1px red }";
  const StyleContext ctx = context_from(sheet);
  ComputedStyle parent = initial_computed_style();
  for (int i = 0; i < 400; ++i) {  // a new parent each time: nothing to share
    parent.font_size = Pt::from_points(10 + i);
    compute_element_style(ctx, element("p"), parent, {}, {});
  }
  parent.font_size = Pt::from_points(9);
  std::vector<ComputedStyle> styles;
  for (int i = 0; i < 40; ++i) styles.push_back(compute_element_style(ctx, element("p"), parent, {}, {}));
  EXPECT_TRUE(styles[38].box.shares_with(styles[39].box));
  const StyleContext fresh = context_from(sheet);
  const ComputedStyle alone = compute_element_style(fresh, element("p"), parent, {}, {});
  for (const ComputedStyle& s : styles) EXPECT_TRUE(s == alone);
}

// The log of a shared element: its match, its style attribute's losses and
// its computed line, as if computed alone.
TEST(StyleSharing, LogLinesOfASharedElementAreThoseOfItsOwnComputation) {
  const char* sheet = "p { color: var(--missing); margin: 1pt }";
  const char* attribute = "color: red; float: footnote; unknown-thing: 1";
  const ComputedStyle parent = initial_computed_style();
  TempLog both;
  {
    const StyleContext ctx = context_from(sheet, {}, both.log.get());
    compute_element_style(ctx, element("p", std::nullopt, {"a"}), parent, attribute, {});
    const std::string before = both.text();
    compute_element_style(ctx, element("p", std::nullopt, {"b"}), parent, attribute, {});
    TempLog alone;
    const StyleContext fresh = context_from(sheet, {}, alone.log.get());
    compute_element_style(fresh, element("p", std::nullopt, {"b"}), parent, attribute, {});
    EXPECT_EQ(both.text().substr(before.size()), alone.text());
    EXPECT_NE(alone.text().find("css.computed"), std::string::npos);
  }
}

}  // namespace
