// A style context with the user-agent sheet and an author sheet, and the
// texts of a compiled story.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "css/rules/stylesheet_walk.h"
#include "css/syntax/syntax.h"
#include "html/walk/story.h"
#include "layout/containers/container.h"
#include "layout/text/line_box.h"
#include "layout/containers/wrappers.h"
#include "layout/core/shared_flowable.h"
#include "style/computed/style_context.h"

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

// A flowable without its metadata wrappers.
// Metadata wrappers opened; a shared word is the word itself.
inline const layout::Flowable* unwrap(const layout::Flowable* f) {
  for (;;) {
    if (const auto* m = dynamic_cast<const layout::MetaFlowable*>(f)) {
      f = m->child.get();
    } else if (const auto* s = dynamic_cast<const layout::SharedFlowable*>(f)) {
      f = s->child.get();
    } else {
      return f;
    }
  }
}
inline const layout::ContainerFlowable* as_box(const layout::Flowable* f) {
  return dynamic_cast<const layout::ContainerFlowable*>(unwrap(f));
}

// The flowables of a story with element boxes opened: containers and
// pixel-height wrappers give their children, in story order.
inline void collect_leaves(const layout::Flowable& f, std::vector<const layout::Flowable*>& out) {
  if (const auto* s = dynamic_cast<const layout::SharedFlowable*>(&f)) {
    collect_leaves(*s->child, out);
  } else if (const auto* c = dynamic_cast<const layout::ContainerFlowable*>(&f)) {
    for (const auto& child : c->children) collect_leaves(*child, out);
  } else if (const auto* m = dynamic_cast<const layout::MetaFlowable*>(&f)) {
    collect_leaves(*m->child, out);
  } else if (const auto* w = dynamic_cast<const layout::CssPixelHeightFlowable*>(&f)) {
    collect_leaves(*w->child, out);
  } else if (const auto* l = dynamic_cast<const layout::CssLineBoxFlowable*>(&f)) {
    collect_leaves(*l->inner, out);
  } else {
    out.push_back(&f);
  }
}
inline std::vector<const layout::Flowable*> story_leaves(const std::vector<layout::FlowableBox>& story) {
  std::vector<const layout::Flowable*> out;
  for (const auto& f : story) collect_leaves(*f, out);
  return out;
}

// Each leaf flowable's text content, in story order.
inline std::vector<std::string> story_texts(const std::vector<layout::FlowableBox>& story) {
  std::vector<std::string> out;
  for (const layout::Flowable* f : story_leaves(story)) out.push_back(f->text_content().value_or("<none>"));
  return out;
}

}  // namespace story_test
