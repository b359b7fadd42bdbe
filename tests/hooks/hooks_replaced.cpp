// Test hooks of the replaced-element builders: the used size of the first
// "img" of a document whose every source is a raster image of a given pixel
// size, for pytest's layout-engine oracle.
#include <string>
#include <vector>

#include "css/rules/stylesheet_walk.h"
#include "css/syntax/element_info.h"
#include "css/syntax/syntax.h"
#include "hook_json.h"
#include "hook_styles.h"
#include "html/replaced/image_builder.h"
#include "html/replaced/style_corrections.h"
#include "layout/containers/container.h"
#include "layout/containers/image_flowables.h"
#include "markup/html_parser.h"
#include "paint/services.h"
#include "style/cascade/compute.h"
#include "style/cascade/rendered_text.h"
#include "style/computed/style_context.h"

using namespace miraloten;

namespace {

// Answers every lookup with one preset size and ignores the source asked for, so the img hook gets
// a picture size without any image data behind it.
struct FixedRaster : paint::PaintServices {
  // The hook fills these in before the object is installed; left alone, they would report a 0 × 0
  // picture rather than no picture.
  uint32_t w = 0, h = 0;
  std::optional<std::pair<uint32_t, uint32_t>> resolve_raster_image_asset(std::string_view) const override {
    return std::pair{w, h};
  }
};

}  // namespace

// Builds the styles in cascade order: the user-agent sheet is walked into the collection first and
// the caller's sheet after it. Both walks and the context get the same 612 × 792 pt page, which is
// US Letter (8.5 × 11 in at 72 pt), so the three lengths pairs must change together.
static style::StyleContext hook_styles(std::string_view css_text) {
  css::StyleCollection collection;
  css::walk_user_agent_stylesheet(collection, nullptr, Pt::from_points(612), Pt::from_points(792), true);
  auto rules = css::parse_stylesheet(css_text);
  // A sheet that fails to parse is dropped without an error, and the result then holds the
  // user-agent rules alone.
  if (rules.ok())
    css::walk_stylesheet(*rules, collection, css::WalkContext{}, nullptr, Pt::from_points(612),
                         Pt::from_points(792), true);
  return style::make_style_context(std::move(collection), Pt::from_points(612), Pt::from_points(792));
}

extern "C" {

// The corrected first mask layer's image source of the first "div" of the
// document, or "" without one.
char* mqh_html_mask_source(const char* html, size_t html_len, const char* css_text, size_t css_len,
                           size_t* out_len) {
  const style::StyleContext styles = hook_styles(std::string_view(css_text, css_len));
  const markup::DomNodeRef doc = markup::parse_html_document(std::string_view(html, html_len));
  const markup::DomNode* div = nullptr;
  // An explicit stack walks the tree in document order, so the first match popped is the first in
  // the source.
  std::vector<const markup::DomNode*> stack{doc.get()};
  while (!stack.empty() && !div) {
    const markup::DomNode* n = stack.back();
    stack.pop_back();
    if (n->is_element() && n->local_name() == "div") div = n;
    const auto& kids = n->child_nodes();
    // Children go on last to first so that the first child is popped next: for children a, b the
    // pushes are b, a. The test-then-decrement form also copes with no children, where an unsigned
    // i could not go below 0.
    for (size_t i = kids.size(); i-- > 0;) stack.push_back(kids[i].get());
  }
  std::string source;
  if (div) {
    const css::ElementInfo info = css::build_element_info(*div, false);
    // The initial style stands in for the parent and the ancestor list is empty, so nothing is
    // inherited from the elements around the div.
    const style::ComputedStyle initial = style::initial_computed_style(styles);
    // The nullopt is the style attribute: an inline style on the div is not passed on here, unlike
    // in the img hook below.
    style::ComputedStyle style = style::compute_element_style(styles, info, initial, std::nullopt, {});
    // Corrects the style in place, so it has to run before the mask layers are read.
    html::apply_style_corrections(*div, info, initial, style);
    // Only layer 0 is looked at; if it holds something other than an image, source stays empty.
    if (!style.paint->mask_images.empty())
      if (const auto* image = std::get_if<css::image::Image>(&style.paint->mask_images[0])) source = image->source;
  }
  return hook_text_out(source, out_len);
}

// Writes the drawn width and height of the img's picture in milli-points;
// 0 when the document has no img or the builder gave no picture.
int mqh_html_img_size(const char* html, size_t html_len, const char* css_text, size_t css_len, unsigned px_w,
                      unsigned px_h, long long* width_milli, long long* height_milli) {
  *width_milli = *height_milli = 0;
  const style::StyleContext styles = letter_page_styles(std::string_view(css_text, css_len));
  const markup::DomNodeRef doc = markup::parse_html_document(std::string_view(html, html_len));
  const markup::DomNode* img = nullptr;
  std::vector<const markup::DomNode*> stack{doc.get()};
  while (!stack.empty() && !img) {
    const markup::DomNode* n = stack.back();
    stack.pop_back();
    if (n->is_element() && n->local_name() == "img") img = n;
    const auto& kids = n->child_nodes();
    for (size_t i = kids.size(); i-- > 0;) stack.push_back(kids[i].get());
  }
  if (!img) return 0;
  const std::optional<std::string> attribute = style::style_attribute_text(*img);
  std::optional<std::string_view> view;
  // The view points into `attribute`, which must stay alive until the style is computed.
  if (attribute) view = *attribute;
  const style::ComputedStyle style = style::compute_element_style(
      styles, css::build_element_info(*img, false), style::initial_computed_style(styles), view, {});
  FixedRaster services;
  services.w = px_w;
  services.h = px_h;
  // Declared after `services`, so it is destroyed first and the installed services never outlive
  // their object.
  const paint::ScopedPaintServices installed(services);
  std::vector<html::LayoutItem> out;
  html::compile_img_element(out, {*img, style});
  if (out.size() != 1) return 0;
  const layout::Flowable* f = out[0].flowable.get();
  // One wrapping container is looked through, down to its first child. An empty one leaves f null,
  // which the next cast turns into the 0 result.
  if (const auto* box = dynamic_cast<const layout::ContainerFlowable*>(f))
    f = box->children.empty() ? nullptr : box->children[0].get();
  const auto* image = dynamic_cast<const layout::ImageFlowable*>(f);
  if (!image) return 0;
  *width_milli = image->width.to_milli();
  *height_milli = image->height.to_milli();
  return 1;
}

}  // extern "C"
