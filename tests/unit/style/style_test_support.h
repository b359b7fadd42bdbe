// Small fixtures for the style tests: a context from stylesheet texts and
// element records by tag, id and classes.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "css/rules/stylesheet_walk.h"
#include "css/syntax/syntax.h"
#include "style/cascade/compute.h"
#include "style/computed/style_context.h"

namespace style_test {

using namespace miraloten;
using namespace miraloten::style;

inline void walk_text(std::string_view css_text, css::StyleCollection& collection) {
  auto rules = css::parse_stylesheet(css_text);
  ASSERT_TRUE(rules.ok()) << css_text;
  css::walk_stylesheet(*rules, collection, css::WalkContext{}, nullptr, Pt::from_points(612), Pt::from_points(792),
                       true);
}

// `user_agent` rules come first and count as the user-agent origin.
inline StyleContext context_from(std::string_view author, std::string_view user_agent = {},
                                 diag::DebugLog* log = nullptr) {
  css::StyleCollection collection;
  if (!user_agent.empty()) walk_text(user_agent, collection);
  collection.user_agent_rule_count = collection.next_source_order;
  walk_text(author, collection);
  return make_style_context(std::move(collection), Pt::from_points(612), Pt::from_points(792), log);
}

inline css::ElementInfo element(std::string tag, std::optional<std::string> id = {},
                                std::vector<std::string> classes = {}) {
  css::ElementInfo e;
  e.tag = std::move(tag);
  e.id = std::move(id);
  e.classes = std::move(classes);
  return e;
}

// The style of one element under a parent style (the initial style by
// default), with no ancestors.
inline ComputedStyle style_of(const StyleContext& context, const css::ElementInfo& e,
                              std::optional<std::string_view> attribute = {},
                              const ComputedStyle* parent = nullptr) {
  static const ComputedStyle kInitial = initial_computed_style();
  return compute_element_style(context, e, parent ? *parent : kInitial, attribute, {});
}

inline ComputedStyle style_of_attribute(std::string_view attribute, const ComputedStyle* parent = nullptr) {
  static const StyleContext kEmpty = context_from("");
  return style_of(kEmpty, element("div"), attribute, parent);
}

inline double pt(Pt p) { return double(p.to_milli()) / 1000.0; }
inline double pt(const css::LengthValue& v) {
  EXPECT_EQ(v.kind(), css::LengthKind::Absolute);
  return pt(v.absolute_pt());
}

}  // namespace style_test
