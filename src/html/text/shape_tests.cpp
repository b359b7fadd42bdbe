#include "html/text/shape_tests.h"

#include <deque>
#include <optional>

#include "css/syntax/matcher.h"
#include "html/walk/element_style.h"
#include "html/walk/story.h"
#include "html/walk/story_walk.h"
#include "html/walk/text_prep.h"
#include "style/cascade/compute.h"
#include "style/cascade/rendered_text.h"
#include "style/computed/text_style.h"

namespace miraloten::html {

namespace {

bool ascii_ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool tag_in(std::string_view tag, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (ascii_ieq(tag, n)) return true;
  return false;
}

// An accessibility-only marker that is switched on: empty, "1", "on", "yes"
// or "true" after trimming, in any case.
bool a11y_only(const markup::DomNode& el) {
  const std::optional<std::string_view> v = markup::get_attribute(el.attributes(), "data-mq-a11y-only");
  if (!v) return false;
  std::string_view t = *v;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!t.empty() && space(t.front())) t.remove_prefix(1);
  while (!t.empty() && space(t.back())) t.remove_suffix(1);
  return t.empty() || ascii_ieq(t, "1") || ascii_ieq(t, "on") || ascii_ieq(t, "yes") || ascii_ieq(t, "true");
}

bool is_zero_length(const css::LengthValue& v) {
  return v.kind() == css::LengthKind::Absolute && v.absolute_pt() == Pt::ZERO;
}


bool is_image(const std::optional<css::CssImage>& v) {
  return v && !std::holds_alternative<css::image::None>(*v);
}

style::TextStyle clipped_text_style(const style::ComputedStyle& s) {
  style::TextStyle t = style::build_text_style(s);
  if (s.overflow == css::Overflow::Visible) t.text_overflow = css::TextOverflow::Clip;
  return t;
}


// Whether the text keeps anything once its white space collapses: a
// printable ASCII character always stays, so only a text without one is
// collapsed to find out.
bool shows_text(std::string_view text, uint8_t white_space) {
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b > 0x20 && b < 0x80) return true;
  }
  return !collapse_white_space(text, white_space, true).empty();
}

// One level of a walk: the element whose children are visited, the next
// child and the element's style (owned below the starting node).
struct Frame {
  const markup::DomNode* node;
  size_t next = 0;
  walk::SharedComputedStyle own;
  const style::ComputedStyle* style;
  bool found = false;  // has_only_inline_content: content seen at this level
};

// Restores the ancestor list to its entry length on every return.
struct AncestorGuard {
  std::vector<css::ElementInfo>& list;
  size_t size;
  ~AncestorGuard() { list.erase(list.begin() + static_cast<std::ptrdiff_t>(size), list.end()); }
};

}  // namespace

bool is_transparent_inline_style(const style::ComputedStyle& child, const style::ComputedStyle& parent) {
  if (clipped_text_style(child) != clipped_text_style(parent)) return false;
  if (child.white_space != parent.white_space || child.text_transform != parent.text_transform ||
      child.text_wrap_mode != parent.text_wrap_mode || child.direction != parent.direction)
    return false;
  const auto& a = child.vertical_align;
  const auto& b = parent.vertical_align;
  if (a.keyword.has_value() != b.keyword.has_value()) return false;
  if (a.keyword ? *a.keyword != *b.keyword : !(a.length == b.length)) return false;
  const style::BoxGroup& box = *child.box;
  for (size_t i = 0; i < 4; ++i) {
    if (!is_zero_length(box.margin[i]) || !is_zero_length(box.padding[i]) || !is_zero_length(box.border_width[i]))
      return false;
  }
  const style::PaintGroup& paint = *child.paint;
  if (is_image(box.border_image->source) || child.background || is_image(paint.background_paint) ||
      !paint.background_images.empty() ||
      paint.paint_filter || paint.backdrop_filter || paint.clip_path || paint.clip || box.outline_visible ||
      child.opacity < 0.999999f || !paint.transform.empty() || child.position != css::PositionKind::Static ||
      child.float_ != css::FloatValue::None || box.width.kind() != css::LengthKind::Auto ||
      box.height.kind() != css::LengthKind::Auto || paint.first_box_shadow || !paint.box_shadows.empty())
    return false;
  const style::ContentGroup& content = *child.content;
  return !content.content_text && !content.content_items;
}

bool is_plain_text_subtree(const markup::DomNode& node, const style::StyleContext& styles,
                           const style::ComputedStyle& parent_style, std::vector<css::ElementInfo>& ancestors,
                           const CompileContext* ctx, std::string* text) {
  AncestorGuard guard{ancestors, ancestors.size()};
  std::deque<Frame> stack;  // frames never move: styles are pointed at
  stack.push_back(Frame{&node, 0, nullptr, &parent_style});
  while (!stack.empty()) {
    Frame& top = stack.back();
    const auto& children = top.node->child_nodes();
    if (top.next == children.size()) {
      stack.pop_back();
      if (!stack.empty()) ancestors.pop_back();
      continue;
    }
    const markup::DomNode& child = *children[top.next++];
    if (!child.is_element()) {
      if (text && child.is_text()) *text += child.text();
      continue;
    }
    if (a11y_only(child)) return false;
    // The tree's record, read in place: it is copied only onto the
    // ancestors, which most children never reach.
    std::optional<css::ElementInfo> scratch;
    const css::ElementInfo& info =
        ctx ? walk::element_record(*ctx, child, scratch) : scratch.emplace(css::build_element_info(child, false));
    walk::SharedComputedStyle shared = walk::element_style(ctx, styles, child, info, *top.style, ancestors);
    const style::ComputedStyle& s = *shared;
    if (s.display == css::DisplayValue::None) continue;
    const std::string_view tag = child.local_name();
    if (ascii_ieq(tag, "br")) {
      if (text) *text += "\u2028";
      continue;
    }
    if (tag_in(tag, {"hr", "img", "svg", "video", "audio", "embed", "input", "canvas", "iframe", "object"}))
      return false;
    if ((s.display != css::DisplayValue::Inline && s.display != css::DisplayValue::Contents) ||
        !is_transparent_inline_style(s, *top.style))
      return false;
    if (walk::cascade_pseudo_style(styles, info, s, ancestors, uint8_t(css::PseudoTarget::Before), false) ||
        walk::cascade_pseudo_style(styles, info, s, ancestors, uint8_t(css::PseudoTarget::After), false))
      return false;
    // Past the compile's depth bound the subtree is no plain text: the
    // children road keeps it as text without styling every level.
    if (stack.size() >= kMaxCompileDepth) return false;
    // The record as the element compile pushes it, so that the styles
    // computed below it serve that compile.
    css::ElementInfo pushed = scratch ? std::move(*scratch) : css::ElementInfo(info);
    style::fill_query_container_fields(pushed, s);
    ancestors.push_back(std::move(pushed));
    stack.push_back(Frame{&child, 0, std::move(shared), &s});
  }
  return true;
}

bool has_only_inline_content(const markup::DomNode& node, const style::StyleContext& styles,
                             const style::ComputedStyle& parent_style, std::vector<css::ElementInfo>& ancestors,
                             const CompileContext* ctx) {
  AncestorGuard guard{ancestors, ancestors.size()};
  std::deque<Frame> stack;  // frames never move: styles are pointed at
  stack.push_back(Frame{&node, 0, nullptr, &parent_style});
  while (true) {
    Frame& top = stack.back();
    const auto& children = top.node->child_nodes();
    if (top.next == children.size()) {
      const bool found = top.found;
      if (stack.size() == 1) return found;
      // A display:contents child: no content of its own decides false.
      if (!found) return false;
      stack.pop_back();
      ancestors.pop_back();
      stack.back().found = true;
      continue;
    }
    const markup::DomNode& child = *children[top.next++];
    if (child.is_text()) {
      if (!top.found && shows_text(child.text(), top.style->white_space)) top.found = true;
      continue;
    }
    if (!child.is_element()) continue;
    // The tree's record, read in place: it is copied only onto the
    // ancestors, which most children never reach.
    std::optional<css::ElementInfo> scratch;
    const css::ElementInfo& info =
        ctx ? walk::element_record(*ctx, child, scratch) : scratch.emplace(css::build_element_info(child, false));
    walk::SharedComputedStyle shared = walk::element_style(ctx, styles, child, info, *top.style, ancestors);
    const style::ComputedStyle& s = *shared;
    if (s.display == css::DisplayValue::None) continue;
    const std::string_view tag = child.local_name();
    if (ascii_ieq(tag, "br")) {
      top.found = true;
      continue;
    }
    if (s.display == css::DisplayValue::Contents) {
      if (stack.size() >= kMaxCompileDepth) return false;
      css::ElementInfo pushed = scratch ? std::move(*scratch) : css::ElementInfo(info);
      style::fill_query_container_fields(pushed, s);
      ancestors.push_back(std::move(pushed));
      stack.push_back(Frame{&child, 0, std::move(shared), &s});
      continue;
    }
    if (tag_in(tag, {"hr", "video", "audio", "embed", "canvas", "iframe", "object"})) return false;
    if (!walk::is_inline_level(s.display)) return false;
    top.found = true;
  }
}

}  // namespace miraloten::html
