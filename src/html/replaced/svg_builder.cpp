/*
 * Settles the size of an inline svg element, writes its subtree back to markup and emits it as one
 * replaced item. The builder gathers the inputs from the element compile, and the compile step
 * picks each side from the inline style, then the attributes, then the computed style, with the
 * view box filling gaps. The drawing is a PNG image when the raster path applies and succeeds,
 * otherwise a vector flowable. Both ends go through the same wrapper, which gives auto-like box
 * sides the final size.
 */
#include "html/replaced/svg_builder.h"

#include <array>
#include <chrono>
#include <cmath>

#include "css/syntax/declarations.h"
#include "diag/debug_log.h"
#include "diag/timing.h"
#include "html/walk/item_wrapping.h"
#include "html/replaced/image_builder.h"
#include "layout/containers/image_flowables.h"
#include "style/computed/text_style.h"
#include "svg/bridge.h"
#include "svg/image.h"
#include "svg/intrinsic.h"

namespace miraloten::html {

namespace {

// 300 by 150 CSS pixels at 0.75 pt each, the usual CSS fallback size of a replaced element. The
// two values also serve as base lengths when the computed width and height are resolved.
const Pt kDefaultWidth = Pt::from_milli(225000);
const Pt kDefaultHeight = Pt::from_milli(112500);


std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// Equal lengths are checked first, so one index is valid in both strings; bytes outside A to Z
// must match exactly.
bool ascii_ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The result is a view into the caller's text and must not outlive it; blank input gives an empty
// view.
std::string_view trim_html_space(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// Values that leave the size to the attributes or the computed style.
bool clears_size(std::string_view lower) {
  static constexpr std::array<std::string_view, 5> keywords{"auto", "stretch", "contain", "min-content",
                                                            "max-content"};
  for (std::string_view k : keywords)
    if (lower == k) return true;
  if (lower.ends_with('%')) return true;
  // Only the suffix is compared. The caller tries parse_length_px first, so a value that it
  // accepts never gets this far.
  static constexpr std::array<std::string_view, 30> units{
      "em",  "rem", "ex",  "rex", "cap", "rcap", "ch",  "rch",  "ic",  "ric",   "lh",   "rlh", "vw",  "vh",  "vi",
      "vb",  "vmin", "vmax", "svw", "svh", "lvw", "lvh", "dvw", "dvh", "cqw", "cqh", "cqi", "cqb", "cqmin", "cqmax"};
  for (std::string_view u : units)
    if (lower.ends_with(u)) return true;
  if (lower.ends_with(')'))
    for (std::string_view f : {"calc(", "min(", "max(", "clamp(", "fit-content("})
      if (lower.starts_with(f)) return true;
  return false;
}


}  // namespace

// Declarations are read in order and a later one wins: "width: 100px; width: 50%" first stores 75
// pt, then clears it. A value that is neither a length nor a clearing one leaves the earlier
// result standing.
SvgStyleSizes svg_style_attribute_sizes(std::optional<std::string_view> text) {
  SvgStyleSizes out;
  if (!text || text->size() > kMaxSvgStyleAttributeBytes) return out;
  auto decls = css::parse_declaration_list(*text);
  if (!decls) return out;
  for (const css::Declaration& d : *decls) {
    // Points at the field the declaration sets; null for other properties, which are skipped.
    std::optional<Pt>* slot = ascii_ieq(d.name, "width") ? &out.width : ascii_ieq(d.name, "height") ? &out.height
                                                                                                     : nullptr;
    if (!slot) continue;
    const std::string_view value = trim_html_space(d.value);
    if (const std::optional<float> px = css::parse_length_px(value)) {
      // A negative length is ignored but still ends the step, so "width: 40px; width: -5px" stays
      // at 30 pt. Zero is accepted.
      if (*px >= 0) *slot = f32_pt(*px * 0.75f);
      continue;
    }
    if (clears_size(ascii_lower(value))) slot->reset();
  }
  return out;
}

void wrap_inline_svg_item(std::vector<LayoutItem>& out, layout::FlowableBox flowable,
                          const style::ComputedStyle& style, Pt width, Pt height) {
  style::ComputedStyle copy = style;
  // A definite computed side stays as it is, even when the attributes or the inline style decided
  // the size of the drawing.
  style::BoxGroup& box = copy.box.edit();
  if (is_auto_like(box.width)) box.width = css::LengthValue::absolute(width);
  if (is_auto_like(box.height)) box.height = css::LengthValue::absolute(height);
  wrap_replaced_item(out, std::move(flowable), copy);
}

void compile_inline_svg_element(std::vector<LayoutItem>& out, const InlineSvgInput& in) {
  const style::ComputedStyle& style = in.style;
  const markup::DomAttributeMap& attrs = in.element.attributes();
  std::string markup;
  svg::serialize_svg_subtree(in.element, markup);
  const style::TextStyle text_style = style::build_text_style(style);
  const svg::SvgHost host{&text_style, in.fonts};

  const SvgStyleSizes style_sizes = svg_style_attribute_sizes(in.style_attribute);
  const std::optional<Pt> attr_w = svg::parse_svg_dimension(markup::get_attribute(attrs, "width"));
  const std::optional<Pt> attr_h = svg::parse_svg_dimension(markup::get_attribute(attrs, "height"));
  std::optional<std::string_view> view_box_text = markup::get_attribute(attrs, "viewBox");
  if (!view_box_text) view_box_text = markup::get_attribute(attrs, "viewbox");
  const std::optional<svg::PtSize> view_box = svg::parse_svg_viewbox(view_box_text);

  std::optional<Pt> css_w, css_h;
  const style::BoxGroup& box = *style.box;
  // A length that resolves to zero or less counts as unset, so the view box or the default can
  // still supply that side.
  if (!is_auto_like(box.width)) {
    const Pt v = css::resolve_length(box.width, kDefaultWidth, style.font_size, style.root_font_size);
    if (v > Pt()) css_w = v;
  }
  if (!is_auto_like(box.height)) {
    const Pt v = css::resolve_length(box.height, kDefaultHeight, style.font_size, style.root_font_size);
    if (v > Pt()) css_h = v;
  }
  std::optional<float> ratio;
  // The height test prevents a division by zero. A view box of zero width does give a ratio, but
  // ratio_ok rejects it and the missing side takes its default.
  if (view_box && view_box->second > Pt()) ratio = view_box->first.to_f32() / view_box->second.to_f32();
  const bool ratio_ok = ratio && std::isfinite(*ratio) && *ratio > 0;

  // Each axis is decided alone: the width may come from the inline style while the height comes
  // from an attribute.
  std::optional<Pt> w = style_sizes.width ? style_sizes.width : attr_w ? attr_w : css_w;
  std::optional<Pt> h = style_sizes.height ? style_sizes.height : attr_h ? attr_h : css_h;
  Pt final_w, final_h;
  // With one side known the view box supplies the other: at 200 by 100 the ratio is 2, so a height
  // of 50 pt gives a width of 100 pt.
  if (h && !w && ratio) {
    final_h = *h;
    final_w = ratio_ok ? f32_pt(*ratio * h->to_f32()) : kDefaultWidth;
  } else if (w && !h && ratio) {
    final_w = *w;
    final_h = ratio_ok ? f32_pt(w->to_f32() / *ratio) : kDefaultHeight;
  } else if (!w && !h && view_box) {
    final_w = view_box->first;
    final_h = view_box->second;
  } else {
    // Reached with both sides given, whose proportions then stand whatever the view box says, or
    // with no ratio to derive the missing side from.
    final_w = w.value_or(kDefaultWidth);
    final_h = h.value_or(kDefaultHeight);
  }
  const Pt one = Pt::from_points(1);
  // Keeps zero sizes, such as an inline "width: 0", from reaching the renderers; each side is at
  // least 1 pt.
  final_w = std::max(final_w, one);
  final_h = std::max(final_h, one);
  std::optional<std::string> alt = replaced_alt_text(in.element, {"aria-label", "title"});

  static const auto figure_role = std::make_shared<const std::string>("Figure");
  if (in.svg_raster_fallback && svg::svg_needs_raster(markup)) {
    // A failed rasterisation falls through to the vector path. Therefore markup and alt are moved
    // from only inside the branch that finishes the item.
    if (std::optional<std::string> png = svg::svg_to_png_data_uri(markup, final_w, final_h, host)) {
      auto image = std::make_unique<layout::ImageFlowable>();
      image->object_position = {style.object_position.x, style.object_position.y};
      image->object_fit = style.object_fit;
      image->visible = style.visibility == css::Visibility::Visible;
      image->disable_interpolation = style.image_rendering == css::ImageRendering::Pixelated;
      image->resource_id = std::move(*png);
      image->width = final_w;
      image->height = final_h;
      image->length_bases = {style.font_size, style.root_font_size};
      image->role = figure_role;
      image->alt_text = std::move(alt);
      wrap_inline_svg_item(out, std::move(image), style, final_w, final_h);
      return;
    }
  }
  const auto started = std::chrono::steady_clock::now();
  auto svg = std::make_unique<layout::SvgFlowable>();
  svg->image = svg::compile_svg_image(markup, final_w, final_h, host, false);
  // The drawing is compiled at exactly the final size, so it fills its box; unlike the PNG path,
  // the style's object-fit and object-position are not used here.
  svg->object_fit = paint::ObjectFit::Fill;
  svg->object_position = {css::PositionAxis{css::PositionAnchor::Center, css::LengthValue::absolute(Pt())},
                          css::PositionAxis{css::PositionAnchor::Center, css::LengthValue::absolute(Pt())}};
  svg->visible = style.visibility == css::Visibility::Visible;
  svg->width = final_w;
  svg->height = final_h;
  svg->always_form = in.svg_form_reuse;
  svg->role = figure_role;
  svg->alt = std::move(alt);
  svg->size_cache = std::make_shared<layout::SvgSizeCache>();
  // Read before the markup is moved into the source string below, after which its size could no
  // longer be relied on for the log.
  const uint64_t bytes = markup.size();
  svg->source = std::make_shared<const std::string>(std::move(markup));
  if (in.log) {
    in.log->write_span("svg.compile", std::nullopt, diag::ms_since(started));
    const std::pair<std::string_view, uint64_t> counts[] = {{"bytes", bytes}};
    in.log->write_counts("svg.compile", std::nullopt, counts);
  }
  wrap_inline_svg_item(out, std::move(svg), style, final_w, final_h);
}

std::vector<LayoutItem> compile_inline_svg_builder(ElementCompile& e, const style::StyleContext&, Ancestors&,
                                                   CompileContext&, const StoryOptions& options) {
  std::optional<std::string_view> style_attribute;
  // This only borrows the inline style's text, which has to stay alive until the compile call
  // returns.
  if (e.inline_style) style_attribute = *e.inline_style;
  std::vector<LayoutItem> out;
  compile_inline_svg_element(out, {e.node, e.style, options.fonts.get(), style_attribute,
                                   options.svg_raster_fallback, options.svg_form_reuse, options.log});
  place_replaced_in_line(e, out);
  return out;
}

// Case and surrounding white space are ignored, so " sRGB " matches.
bool is_srgb_keyword(std::string text) { return ascii_ieq(trim_html_space(text), "srgb"); }
std::vector<int32_t> default_filter_index_list() { return {0}; }
std::string default_blend_mode() { return "normal"; }
std::string default_color_matrix_type() { return "matrix"; }

}  // namespace miraloten::html
