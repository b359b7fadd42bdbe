// The prepared stylesheets the story hooks compile with: the user-agent
// sheet and the caller's CSS on a US-letter page.
#pragma once

#include <string_view>

#include "css/rules/stylesheet_walk.h"
#include "css/syntax/syntax.h"
#include "style/computed/style_context.h"

inline miraloten::style::StyleContext letter_page_styles(std::string_view css_text) {
  using namespace miraloten;
  css::StyleCollection collection;
  css::walk_user_agent_stylesheet(collection, nullptr, Pt::from_points(612), Pt::from_points(792), true);
  auto rules = css::parse_stylesheet(css_text);
  if (rules.ok())
    css::walk_stylesheet(*rules, collection, css::WalkContext{}, nullptr, Pt::from_points(612),
                         Pt::from_points(792), true);
  return style::make_style_context(std::move(collection), Pt::from_points(612), Pt::from_points(792));
}
