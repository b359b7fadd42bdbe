// A style context with the user-agent sheet and an author sheet, and the
// texts of a compiled story.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "css/rules/stylesheet_walk.h"
#include "css/syntax/syntax.h"
#include "html/story.h"
#include "style/style_context.h"

namespace story_test {

using namespace miraloten;

inline style::StyleContext styles_from(std::string_view author, diag::DebugLog* log = nullptr) {
  css::StyleCollection collection;
  css::walk_user_agent_stylesheet(collection, nullptr, Pt::from_points(612), Pt::from_points(792), true);
  auto rules = css::parse_stylesheet(author);
  EXPECT_TRUE(rules.ok());
  if (rules.ok())
    css::walk_stylesheet(*rules, collection, css::WalkContext{}, nullptr, Pt::from_points(612),
                         Pt::from_points(792), true);
  return style::make_style_context(std::move(collection), Pt::from_points(612), Pt::from_points(792), log);
}

inline std::vector<layout::FlowableBox> story_of(std::string_view html, std::string_view css = {},
                                                 html::StoryOptions options = {}) {
  const style::StyleContext styles = styles_from(css);
  return html::compile_story(html, styles, nullptr, nullptr, options);
}

// Each flowable's text content, in story order.
inline std::vector<std::string> story_texts(const std::vector<layout::FlowableBox>& story) {
  std::vector<std::string> out;
  for (const auto& f : story) out.push_back(f->text_content().value_or("<none>"));
  return out;
}

}  // namespace story_test
