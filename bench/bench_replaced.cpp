// Replaced elements and watermarks: one img element built (raster source
// answered without decoding, wrapped and plain), one inline svg element,
// and the watermark layers of a 100-page document for a text and an HTML
// watermark (the HTML fragment is compiled once per distinct text). Times
// are the calling thread's CPU time, best of five rounds.
// Usage: bench_replaced
#include <cstdio>
#include <memory>
#include <vector>

#include "bench_timing.h"
#include "css/rules/stylesheet_walk.h"
#include "css/syntax/element_info.h"
#include "css/syntax/syntax.h"
#include "font/faces/registry.h"
#include "html/replaced/image_builder.h"
#include "html/replaced/svg_builder.h"
#include "html/replaced/watermark.h"
#include "markup/html_parser.h"
#include "paint/services.h"
#include "style/cascade/compute.h"
#include "style/computed/style_context.h"

using namespace miraloten;

namespace {

// Measures how long it takes to build layout items for img and svg elements and to build watermark
// layers. Raster stands in for the paint services and reports 200 x 100 for every image name, so
// no image file is needed. main makes one style context with styles_of, parses a small document,
// finds each element in it and computes its style before the timing starts. The same style context
// then serves the watermark runs over empty pages.
struct Raster : paint::PaintServices {
  std::optional<std::pair<uint32_t, uint32_t>> resolve_raster_image_asset(std::string_view) const override {
    return std::pair<uint32_t, uint32_t>{200, 100};
  }
};

// Collects the user agent rules first and the author rules after them in one collection, which is
// then moved into the context. If the author text does not parse, its rules are left out and the
// context holds the user agent rules alone.
style::StyleContext styles_of(std::string_view author) {
  css::StyleCollection c;
  css::walk_user_agent_stylesheet(c, nullptr, Pt::from_points(612), Pt::from_points(792), true);
  if (auto rules = css::parse_stylesheet(author); rules.ok())
    css::walk_stylesheet(*rules, c, css::WalkContext{}, nullptr, Pt::from_points(612), Pt::from_points(792), true);
  return style::make_style_context(std::move(c), Pt::from_points(612), Pt::from_points(792));
}

// Walks the tree with an explicit stack. Children are pushed in order and popped from the end, so
// among several matching siblings the last one is returned; nullptr means no match. The document
// in main has a single svg, so the order does not matter there.
const markup::DomNode* first(const markup::DomNode& root, std::string_view name) {
  std::vector<const markup::DomNode*> stack{&root};
  while (!stack.empty()) {
    const markup::DomNode* n = stack.back();
    stack.pop_back();
    if (n->is_element() && n->local_name() == name) return n;
    for (const auto& k : n->child_nodes()) stack.push_back(k.get());
  }
  return nullptr;
}

}  // namespace

int main() {
  const style::StyleContext styles = styles_of("#plain{width:60pt;height:30pt}");
  const auto doc = markup::parse_html_document(
      "<img id=wrapped src=a.png><img id=plain src=a.png><svg viewBox='0 0 200 100'><rect width='5'/></svg>");
  const style::ComputedStyle initial = style::initial_computed_style(styles);
  Raster services;
  // Declared after services, so it is destroyed first and the installed object outlives its
  // installation.
  const paint::ScopedPaintServices installed(services);
  for (const char* id : {"wrapped", "plain"}) {
    const markup::DomNode* img = nullptr;
    std::vector<const markup::DomNode*> stack{doc.get()};
    while (!stack.empty() && !img) {
      const markup::DomNode* n = stack.back();
      stack.pop_back();
      if (n->is_element() && markup::get_attribute(n->attributes(), "id") == std::optional<std::string_view>(id))
        img = n;
      for (const auto& k : n->child_nodes()) stack.push_back(k.get());
    }
    // The initial style acts as the parent and the ancestor list is empty, so the element is
    // styled as if it stood alone, whatever encloses it in the document.
    const style::ComputedStyle style =
        style::compute_element_style(styles, css::build_element_info(*img, false), initial, std::nullopt, {});
    const double ns = ns_per_call(
        [&](size_t) {
          // A new list per call keeps items from piling up; creating and freeing it is part of the
          // measured time.
          std::vector<html::LayoutItem> out;
          html::compile_img_element(out, {*img, style});
        },
        20000);
    std::printf("img element (%s): %.0f ns\n", id, ns);
  }
  {
    const markup::DomNode* svg = first(*doc, "svg");
    const style::ComputedStyle style =
        style::compute_element_style(styles, css::build_element_info(*svg, false), initial, std::nullopt, {});
    const double ns = ns_per_call(
        [&](size_t) {
          std::vector<html::LayoutItem> out;
          html::compile_inline_svg_element(out, {*svg, style});
        },
        2000);
    std::printf("inline svg element: %.0f ns\n", ns);
  }
  canvas::Document pages;
  // A4 in thousandths of a point: 595.28 x 841.89 pt.
  pages.page_size = {Pt::from_milli(595280), Pt::from_milli(841890)};
  pages.pages.resize(100);
  html::WatermarkContext ctx;
  ctx.styles = &styles;
  ctx.fonts = std::make_shared<font::FontRegistry>();
  for (const auto& [kind, content] :
       {std::pair{html::WatermarkSpec::Text, "DRAFT {page}"}, std::pair{html::WatermarkSpec::Html, "<p>DRAFT</p>"}}) {
    html::WatermarkSpec spec;
    spec.kind = kind;
    spec.content = content;
    // One call covers all 100 pages, so the printed figure is per document: 50000 ns prints as
    // 50.0 us.
    const double ns = ns_per_call([&](size_t) { (void)html::build_watermark_layers(pages, spec, ctx); }, 20);
    std::printf("watermark layers, %s, 100 pages: %.1f us\n", kind == html::WatermarkSpec::Text ? "text" : "html",
                ns / 1000.0);
  }
  return 0;
}
