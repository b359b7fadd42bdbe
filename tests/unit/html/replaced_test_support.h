// Replaced-element fixtures: an element of a parsed document with its
// computed style, and painters' services that answer from a table.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "markup/dom.h"
#include "markup/html_parser.h"
#include "paint/services.h"
#include "story_test_support.h"
#include "style/cascade/compute.h"
#include "style/cascade/rendered_text.h"

namespace replaced_test {

using namespace miraloten;

// Turns an HTML string into one element with its computed style, and supplies canned assets for
// painting it. The HTML is parsed, the tree is searched depth first for a tag name, and the match
// goes through the cascade with its style attribute. A child lookup builds on that result, reusing
// the parent's tree, style context and computed style. The fake services are separate: a test
// fills their maps, and a reference not found there gives nullopt.
struct Styled {
  markup::DomNodeRef document;
  const markup::DomNode* element = nullptr;
  style::StyleContext styles;
  style::ComputedStyle style;
  std::optional<std::string> style_attribute;
};

// The first element named `name` of the HTML, styled by the CSS (type and
// id selectors; ancestors are not matched).
inline Styled styled(std::string_view html, std::string_view name, std::string_view css = {}) {
  Styled s{markup::parse_html_document(html), nullptr, story_test::styles_from(css), {}, {}};
  std::vector<const markup::DomNode*> stack{s.document.get()};
  while (!stack.empty() && !s.element) {
    const markup::DomNode* n = stack.back();
    stack.pop_back();
    if (n->is_element() && n->local_name() == name) s.element = n;
    const auto& kids = n->child_nodes();
    // Children go on the stack last to first so that they come off in document order; otherwise
    // the last match among siblings would be found first.
    for (size_t i = kids.size(); i-- > 0;) stack.push_back(kids[i].get());
  }
  EXPECT_NE(s.element, nullptr);
  const css::ElementInfo info = css::build_element_info(*s.element, false);
  s.style_attribute = style::style_attribute_text(*s.element);
  std::optional<std::string_view> view;
  if (s.style_attribute) view = *s.style_attribute;
  // Initial values stand in for the parent style and the ancestor list is empty, so nothing set on
  // an enclosing element such as body is inherited here.
  s.style = style::compute_element_style(s.styles, info, style::initial_computed_style(s.styles), view, {});
  return s;
}

// The first `child` element below the first `parent` element, styled with
// that parent's style as the parent style.
struct StyledChild {
  Styled parent;
  // Points into the tree held by `parent.document`, so it is valid only as long as that tree
  // lives.
  const markup::DomNode* element = nullptr;
  style::ComputedStyle style;
};
inline StyledChild styled_child(std::string_view html, std::string_view parent, std::string_view child,
                                std::string_view css = {}) {
  StyledChild s{styled(html, parent, css), nullptr, {}};
  std::vector<const markup::DomNode*> stack{s.parent.element};
  while (!stack.empty() && !s.element) {
    const markup::DomNode* n = stack.back();
    stack.pop_back();
    // The search starts at the parent itself, which must be passed over when both names are equal,
    // as for a div inside a div.
    if (n != s.parent.element && n->is_element() && n->local_name() == child) s.element = n;
    const auto& kids = n->child_nodes();
    for (size_t i = kids.size(); i-- > 0;) stack.push_back(kids[i].get());
  }
  EXPECT_NE(s.element, nullptr);
  // Only the parent is listed as an ancestor, even when the child lies deeper; elements between
  // the two add neither selectors nor inherited values.
  const std::vector<css::ElementInfo> chain{css::build_element_info(*s.parent.element, false)};
  const std::optional<std::string> attribute = style::style_attribute_text(*s.element);
  std::optional<std::string_view> view;
  if (attribute) view = *attribute;
  s.style = style::compute_element_style(s.parent.styles, css::build_element_info(*s.element, false),
                                         s.parent.style, view, chain);
  return s;
}

// Answers raster sizes, SVG texts and data URIs by reference.
struct FakeAssets : paint::PaintServices {
  // The transparent comparator lets find and count take a string_view without building a
  // std::string.
  std::map<std::string, std::pair<uint32_t, uint32_t>, std::less<>> raster;
  std::map<std::string, std::string, std::less<>> svg;
  std::map<std::string, std::vector<uint8_t>, std::less<>> bytes;
  std::optional<std::string> resolve_asset_image(std::string_view r) const override {
    const auto it = svg.find(r);
    return it == svg.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  std::optional<std::pair<uint32_t, uint32_t>> resolve_raster_image_asset(std::string_view r) const override {
    const auto it = raster.find(r);
    return it == raster.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<std::string> resolve_asset_data_uri(std::string_view r) const override {
    // The reference is repeated in the URI, so a test can tell which asset was used. Entries in
    // `svg` alone get no URI.
    if (raster.count(r) || bytes.count(r)) return "data:image/png;base64,FAKE:" + std::string(r);
    return std::nullopt;
  }
  std::optional<paint::ResolvedAsset> resolve_asset_reference(std::string_view r) const override {
    const auto it = bytes.find(r);
    if (it == bytes.end()) return std::nullopt;
    return paint::ResolvedAsset{"raster_image", it->second};
  }
};

}  // namespace replaced_test
