// Inline "svg" elements of HTML: the subtree written back as SVG markup and
// drawn by the SVG renderer at the size its inline style, attributes,
// viewBox and computed style give; a PNG rendering instead when the drawing
// needs the raster path and the fallback is on. Also the small defaults the
// filter-primitive compile reads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "html/walk/story.h"
#include "markup/dom.h"
#include "style/computed/computed_style.h"

namespace miraloten::html {

struct InlineSvgInput {
  const markup::DomNode& element;
  const style::ComputedStyle& style;
  const font::FontRegistry* fonts = nullptr;
  std::optional<std::string_view> style_attribute;
  bool svg_raster_fallback = false;
  bool svg_form_reuse = false;
  diag::DebugLog* log = nullptr;
};

// The element compile's builder of "svg".
std::vector<LayoutItem> compile_inline_svg_builder(ElementCompile& e, const style::StyleContext& styles,
                                                   Ancestors& ancestors, CompileContext& ctx,
                                                   const StoryOptions& options);

// Style attributes longer than this are not read for sizes.
inline constexpr size_t kMaxSvgStyleAttributeBytes = 64u << 20;

// One block item (none only when the wrapper yields none).
void compile_inline_svg_element(std::vector<LayoutItem>& out, const InlineSvgInput& input);

// The flowable as a block item inside the element's box, whose auto-like
// width and height become the final size.
void wrap_inline_svg_item(std::vector<LayoutItem>& out, layout::FlowableBox flowable,
                          const style::ComputedStyle& style, Pt width, Pt height);

// The sizes an inline style attribute fixes (absolute lengths, × 0.75 pt):
// each is a length, or none when nothing fixes it (relative values clear an
// earlier absolute one).
struct SvgStyleSizes {
  std::optional<Pt> width, height;
};
SvgStyleSizes svg_style_attribute_sizes(std::optional<std::string_view> style_attribute);

// Defaults of the filter-primitive compile.
bool is_srgb_keyword(std::string text);
std::vector<int32_t> default_filter_index_list();
std::string default_blend_mode();
std::string default_color_matrix_type();

}  // namespace miraloten::html
