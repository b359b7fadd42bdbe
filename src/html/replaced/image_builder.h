// Replaced elements of HTML: the "img" element as an image or SVG picture at
// its used size (the CSS 2.1 min/max table for replaced boxes), and the
// wrapper that carries the element's box when the picture alone cannot.
//
// Sources resolve through the painters' service seam (paint_services()), so
// the builder never opens a file; SVG text is compiled here.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pt.h"
#include "css/values/lengths.h"
#include "html/walk/story.h"
#include "markup/dom.h"
#include "style/computed/computed_style.h"

namespace miraloten::html {

// A float of points on the milli-point grid; not-a-number and infinities give 0.
inline Pt f32_pt(float v) { return std::isfinite(v) ? Pt::from_f32(v) : Pt(); }

struct ImgElementInput {
  const markup::DomNode& element;
  const style::ComputedStyle& style;
  bool svg_raster_fallback = false;
  bool svg_form_reuse = false;
  diag::DebugLog* log = nullptr;
};

// One layout item for the element (none only when the wrapper yields none).
void compile_img_element(std::vector<LayoutItem>& out, const ImgElementInput& input);

// b × a / c in single precision, as Pt; 0 when any is not positive or the
// product is not finite.
Pt scale_length_by_ratio(Pt a, Pt b, Pt c);

// True when the picture needs no wrapper: absolute width and height, no
// min/max sizes, no box decoration, clip, transform, isolation, opacity or
// shadow.
bool is_plain_replaced_box(const style::ComputedStyle& style, css::LengthKind width_kind,
                           css::LengthKind height_kind);

// The first of the named attributes whose value holds a non-white-space
// character; an attribute that exists but is blank ends the search empty.
std::optional<std::string> replaced_alt_text(const markup::DomNode& element,
                                             std::initializer_list<std::string_view> names);

// The replaced flowable as one block item inside the element box of `style`.
void wrap_replaced_item(std::vector<LayoutItem>& out, layout::FlowableBox flowable, const style::ComputedStyle& style);

// The element compile's builder of "img".
std::vector<LayoutItem> compile_img_builder(ElementCompile& e, const style::StyleContext& styles,
                                            Ancestors& ancestors, CompileContext& ctx, const StoryOptions& options);

// An inline, in-flow replaced element's items join the line, aligned by
// its vertical-align.
void place_replaced_in_line(const ElementCompile& e, std::vector<LayoutItem>& items);


}  // namespace miraloten::html
