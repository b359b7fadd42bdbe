/*
 * Builds the layout item of an img element. compile_img_builder calls compile_img_element, which
 * finds the source's intrinsic size, merges it with the CSS sizes and the width and height
 * attributes, applies the min/max limits and then makes a raster or an SVG flowable. A plain box
 * goes out as a bare block; any other is wrapped so that the wrapper carries margins, borders and
 * effects. place_replaced_in_line runs last, on the finished items. The sizes must be settled
 * before the plain test, since that test looks at their final kinds.
 */
#include "html/replaced/image_builder.h"

#include <chrono>
#include <cmath>

#include "diag/debug_log.h"
#include "diag/timing.h"
#include "html/walk/item_wrapping.h"
#include "html/walk/story_walk.h"
#include "layout/containers/container.h"
#include "layout/containers/image_flowables.h"
#include "paint/services.h"
#include "svg/image.h"
#include "svg/intrinsic.h"

namespace miraloten::html {

namespace {

using css::LengthKind;
using css::LengthValue;

// Percentage bases of replaced content: 300 by 150 CSS pixels.
const Pt kPercentBaseWidth = Pt::from_milli(225000);
const Pt kPercentBaseHeight = Pt::from_milli(112500);


// Tells whether a length resolves without a containing size. Mixed kinds qualify only when their
// percentage part is zero, so 10pt + 5% does not. Auto is indefinite too, which is why axis_limits
// tests for it first.
bool is_definite(const LengthValue& v) {
  switch (v.kind()) {
    case LengthKind::Absolute:
    case LengthKind::Em:
    case LengthKind::Rem: return true;
    case LengthKind::Calc: return v.calc_length().percent == 0.0f;
    case LengthKind::Clamped: return v.clamped_length().value.percent == 0.0f;
    case LengthKind::FontRelative: return v.font_relative_length().base.percent == 0.0f;
    default: return false;
  }
}

bool is_blank(std::string_view s) {
  for (unsigned char c : s)
    if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')) return false;
  return true;
}

// A zero in another unit, such as 0em or 0%, does not count; the picture then takes the wrapper.
bool zero_length(const LengthValue& v) { return v.kind() == LengthKind::Absolute && v.absolute_pt() == Pt(); }

std::optional<LengthValue> flex_basis_of(const style::ComputedStyle& style) {
  const LengthValue& b = style.layout->flex_basis;
  if (is_auto_like(b)) return std::nullopt;
  return b;
}

LayoutItem block_with_style_flex(layout::FlowableBox f, const style::ComputedStyle& style) {
  LayoutItem item = LayoutItem::block(std::move(f));
  item.basis = flex_basis_of(style);
  item.flex_grow = style.layout->flex_grow;
  item.flex_shrink = style.layout->flex_shrink;
  return item;
}

// Min/max constraints of one axis at a percentage base of 0: min (0 when
// auto-like) and max (none when auto-like, else at least min); nothing when
// either is indefinite.
struct AxisLimits {
  Pt min;
  std::optional<Pt> max;
};
std::optional<AxisLimits> axis_limits(const LengthValue& min_v, const LengthValue& max_v, Pt em, Pt rem) {
  AxisLimits out;
  if (!is_auto_like(min_v)) {
    if (!is_definite(min_v)) return std::nullopt;
    out.min = std::max(css::resolve_length(min_v, Pt(), em, rem), Pt());
  }
  if (!is_auto_like(max_v)) {
    if (!is_definite(max_v)) return std::nullopt;
    // A minimum of 100 with a maximum of 50 gives a maximum of 100, as CSS lets the minimum win.
    out.max = std::max(std::max(css::resolve_length(max_v, Pt(), em, rem), Pt()), out.min);
  }
  return out;
}

// The CSS 2.1 table for replaced elements with an intrinsic ratio.
std::pair<Pt, Pt> apply_min_max_table(Pt w, Pt h, const AxisLimits& wl, const AxisLimits& hl) {
  // Both w and h must be above zero, since the ratios below divide by them; compile_img_element
  // checks this before the call.
  const bool w_max = wl.max && w > *wl.max;
  const bool w_min = w < wl.min;
  const bool h_max = hl.max && h > *hl.max;
  const bool h_min = h < hl.min;
  auto min_opt = [](Pt a, const std::optional<Pt>& b) { return b ? std::min(a, *b) : a; };
  // Both sides are too large, so the one that must shrink more leads. 400 by 200 with maxima of
  // 100 and 100 compares 0.25 with 0.5: the width becomes 100 and the height 100 × 200 / 400 = 50.
  if (w_max && h_max) {
    if (wl.max->to_f32() / w.to_f32() <= hl.max->to_f32() / h.to_f32())
      return {*wl.max, std::max(hl.min, scale_length_by_ratio(*wl.max, h, w))};
    return {std::max(wl.min, scale_length_by_ratio(*hl.max, w, h)), *hl.max};
  }
  // Both sides are too small, so the one that must grow more leads. 50 by 20 with minima of 100
  // and 60 compares 2 with 3: the height becomes 60 and the width 60 × 50 / 20 = 150, capped by a
  // maximum width if there is one.
  if (w_min && h_min) {
    if (wl.min.to_f32() / w.to_f32() <= hl.min.to_f32() / h.to_f32())
      return {min_opt(scale_length_by_ratio(hl.min, w, h), wl.max), hl.min};
    return {wl.min, min_opt(scale_length_by_ratio(wl.min, h, w), hl.max)};
  }
  // With one side too small and the other too large the ratio cannot be kept, so both are pinned
  // to their limits.
  if (w_min && h_max) return {wl.min, *hl.max};
  if (w_max && h_min) return {*wl.max, hl.min};
  // From here on a single side is out of range: it takes its limit, and the other follows the
  // ratio up to the limit it might now cross.
  if (w_max) return {*wl.max, std::max(scale_length_by_ratio(*wl.max, h, w), hl.min)};
  if (w_min) return {wl.min, min_opt(scale_length_by_ratio(wl.min, h, w), hl.max)};
  if (h_max) return {std::max(scale_length_by_ratio(*hl.max, w, h), wl.min), *hl.max};
  if (h_min) return {min_opt(scale_length_by_ratio(hl.min, w, h), wl.max), hl.min};
  return {w, h};
}


}  // namespace

Pt scale_length_by_ratio(Pt a, Pt b, Pt c) {
  if (a <= Pt() || b <= Pt() || c <= Pt()) return Pt();
  const float product = b.to_f32() * a.to_f32();
  if (!std::isfinite(product)) return Pt();
  return f32_pt(product / c.to_f32());
}

// The kinds are parameters because compile_img_element passes the sizes it worked out, so a width
// attribute counts as much as a CSS width. A paint filter is not tested here; compile_img_element
// deals with it in each branch.
bool is_plain_replaced_box(const style::ComputedStyle& style, LengthKind width_kind, LengthKind height_kind) {
  if (width_kind != LengthKind::Absolute || height_kind != LengthKind::Absolute) return false;
  const style::BoxGroup& box = *style.box;
  for (const LengthValue* v : {&box.min_width, &box.max_width, &box.min_height, &box.max_height})
    if (v->kind() != LengthKind::Auto) return false;
  for (size_t i = 0; i < 4; ++i)
    if (!zero_length(box.margin[i]) || !zero_length(box.padding[i]) || !zero_length(box.border_width[i]))
      return false;
  for (const LengthValue& r : *box.border_radius)
    if (!zero_length(r)) return false;
  if (box.border_image->source && !std::holds_alternative<css::image::None>(*box.border_image->source)) return false;
  const style::PaintGroup& paint = *style.paint;
  if (style.background || style.background_color_raw) return false;
  if (paint.background_paint && !std::holds_alternative<css::image::None>(*paint.background_paint)) return false;
  if (!paint.background_images.empty()) return false;
  if (paint.clip_path || paint.clip) return false;
  if (box.outline_visible) return false;
  if (!paint.transform_list.empty() || !paint.transform.empty()) return false;
  if (style.isolation) return false;
  if (std::fabs(style.opacity - 1.0f) > 0.000001f) return false;
  return !paint.first_box_shadow && paint.box_shadows.empty();
}

std::optional<std::string> replaced_alt_text(const markup::DomNode& element,
                                             std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    const std::optional<std::string_view> v = markup::get_attribute(element.attributes(), name);
    if (!v) continue;
    // An empty alt marks a decorative picture, so alt="" with title="Logo" gives no text.
    if (is_blank(*v)) return std::nullopt;
    return std::string(*v);
  }
  return std::nullopt;
}

void wrap_replaced_item(std::vector<LayoutItem>& out, layout::FlowableBox flowable,
                        const style::ComputedStyle& style) {
  std::vector<LayoutItem> items;
  items.push_back(LayoutItem::block(std::move(flowable)));
  for (LayoutItem& item : make_figure_wrapper_item(std::move(items), style, std::nullopt, {}))
    out.push_back(std::move(item));
}

// Turns finished block items into inline ones. Items of flex children, floats and elements
// positioned other than static, relative or sticky are left as they are, because CSS takes such
// elements out of the line.
void place_replaced_in_line(const ElementCompile& e, std::vector<LayoutItem>& items) {
  const style::ComputedStyle& s = e.style;
  if (s.display != css::DisplayValue::Inline || e.flex_child || s.float_ != css::FloatValue::None) return;
  if (s.position != css::PositionKind::Static && s.position != css::PositionKind::Relative &&
      s.position != css::PositionKind::Sticky)
    return;
  const InlineAlign align = walk::resolve_vertical_align(s, s.font_size);
  for (LayoutItem& i : items) {
    i.shape = LayoutItem::Shape::Inline;
    i.align = align;
  }
}

std::vector<LayoutItem> compile_img_builder(ElementCompile& e, const style::StyleContext&, Ancestors&,
                                            CompileContext&, const StoryOptions& options) {
  std::vector<LayoutItem> out;
  compile_img_element(out, {e.node, e.style, options.svg_raster_fallback, options.svg_form_reuse, options.log});
  place_replaced_in_line(e, out);
  return out;
}

void compile_img_element(std::vector<LayoutItem>& out, const ImgElementInput& in) {
  const style::ComputedStyle& style = in.style;
  const markup::DomAttributeMap& attrs = in.element.attributes();
  const paint::PaintServices& services = paint::paint_services();
  const Pt em = style.font_size, rem = style.root_font_size;

  // Source and intrinsic size.
  const std::string source(markup::get_attribute(attrs, "src").value_or("image"));
  // The presence of this text selects the SVG flowable further down; a known raster size still
  // goes first for the intrinsic size.
  const std::optional<std::string> svg_text = services.resolve_asset_image(source);
  std::optional<std::pair<Pt, Pt>> intrinsic;
  if (const auto px = services.resolve_raster_image_asset(source)) {
    // A pixel is 0.75 pt, so a picture 200 px wide is 150 pt wide.
    intrinsic = std::pair{f32_pt(float(px->first) * 0.75f), f32_pt(float(px->second) * 0.75f)};
  } else if (svg_text) {
    intrinsic = svg::svg_intrinsic_size(*svg_text);
  }

  // Specified sizes: CSS, else the attributes.
  const std::optional<Pt> attr_w = svg::parse_svg_dimension(markup::get_attribute(attrs, "width"));
  const std::optional<Pt> attr_h = svg::parse_svg_dimension(markup::get_attribute(attrs, "height"));
  const style::BoxGroup& box = *style.box;
  LengthValue spec_w = box.width, spec_h = box.height;
  if (is_auto_like(spec_w) && attr_w) spec_w = LengthValue::absolute(*attr_w);
  if (is_auto_like(spec_h) && attr_h) spec_h = LengthValue::absolute(*attr_h);
  // Recorded now, because later steps write absolute values into spec_w and spec_h.
  const bool w_was_auto = is_auto_like(spec_w), h_was_auto = is_auto_like(spec_h);

  // 4:3 holds until the picture gives a usable ratio; a CSS aspect-ratio overrides both.
  float ratio = 4.0f / 3.0f;
  if (intrinsic && intrinsic->second > Pt()) {
    const float q = intrinsic->first.to_f32() / intrinsic->second.to_f32();
    if (std::isfinite(q) && q > 0) ratio = q;
  }
  if (box.aspect_ratio) ratio = *box.aspect_ratio;

  // Only the width is filled in, and the height follows from the ratio. With no intrinsic size, no
  // aspect-ratio and an em of 12 pt, that is 48 pt wide and 48 / (4/3) = 36 pt high.
  if (w_was_auto && h_was_auto) {
    const float fallback = em.to_f32() * 4.0f;
    spec_w = LengthValue::absolute(intrinsic ? intrinsic->first : f32_pt(fallback));
  }

  // First resolution.
  std::optional<Pt> used_w, used_h;
  // Percentages use the fixed bases, so a width of 50% counts as 112.5 pt for now. A result of
  // zero or less is treated as not given, leaving the other side or the fallback to decide.
  if (!is_auto_like(spec_w)) {
    const Pt v = css::resolve_length(spec_w, kPercentBaseWidth, em, rem);
    if (v > Pt()) used_w = v;
  }
  if (!is_auto_like(spec_h)) {
    const Pt v = css::resolve_length(spec_h, kPercentBaseHeight, em, rem);
    if (v > Pt()) used_h = v;
  }
  if (used_h && !used_w)
    used_w = f32_pt(used_h->to_f32() * ratio);
  else if (used_w && !used_h)
    used_h = f32_pt(used_w->to_f32() / ratio);

  // Min/max constraints, when one dimension was left to the picture.
  if (w_was_auto || h_was_auto) {
    // Resolves the sizes again from definite values only, so a percentage size or limit returns
    // early and leaves the first resolution standing. A 400 by 200 pt picture with a max-width of
    // 100 pt ends as 100 by 50. The result is also written to spec_w and spec_h, so that the
    // wrapper gets the same size as the picture.
    [&] {
      std::optional<Pt> W, H;
      if (is_definite(spec_w)) W = std::max(css::resolve_length(spec_w, Pt(), em, rem), Pt());
      if (is_definite(spec_h)) {
        H = std::max(css::resolve_length(spec_h, Pt(), em, rem), Pt());
        if (!W && is_auto_like(spec_w)) W = std::max(f32_pt(H->to_f32() * ratio), Pt());
      } else if (is_auto_like(spec_h) && W) {
        H = std::max(f32_pt(W->to_f32() / ratio), Pt());
      }
      const std::optional<AxisLimits> wl = axis_limits(box.min_width, box.max_width, em, rem);
      if (!wl) return;
      const std::optional<AxisLimits> hl = axis_limits(box.min_height, box.max_height, em, rem);
      if (!hl || !W || !H) return;
      if (*W == Pt() || *H == Pt()) return;
      const auto [w, h] = apply_min_max_table(*W, *H, *wl, *hl);
      if (w == *W && h == *H) return;
      used_w = w;
      used_h = h;
      spec_w = LengthValue::absolute(w);
      spec_h = LengthValue::absolute(h);
    }();
  }

  // Final size.
  const Pt one = Pt::from_points(1);
  Pt final_w = used_w ? *used_w : intrinsic ? intrinsic->first : f32_pt(em.to_f32() * 4.0f);
  Pt final_h = used_h ? *used_h : intrinsic ? intrinsic->second : f32_pt(em.to_f32() * 3.0f);
  // The floor of 1 pt also covers a zero intrinsic size, which can leave used_w or used_h unset.
  final_w = std::max(final_w, one);
  final_h = std::max(final_h, one);
  std::optional<std::string> alt = replaced_alt_text(in.element, {"alt", "aria-label", "title"});

  static const auto figure_role = std::make_shared<const std::string>("Figure");
  // Uses the sizes after the min/max step. A side that is still auto, such as the height when only
  // a width was given, is not Absolute and sends the picture to the wrapper.
  const bool plain = is_plain_replaced_box(style, spec_w.kind(), spec_h.kind());
  const paint::ObjectPosition position{style.object_position.x, style.object_position.y};
  const bool visible = style.visibility == css::Visibility::Visible;
  const bool pixelated = style.image_rendering == css::ImageRendering::Pixelated;
  std::optional<std::pair<Pt, Pt>> natural;
  if (intrinsic && intrinsic->first > Pt() && intrinsic->second > Pt()) natural = intrinsic;

  auto wrap = [&](layout::FlowableBox f) {
    // Working on a copy hands the wrapper the sizes found here without changing the element's own
    // style. The ratio goes along because one side may still be auto.
    style::ComputedStyle copy = style;
    style::BoxGroup& b = copy.box.edit();
    b.width = spec_w;
    b.height = spec_h;
    b.aspect_ratio = ratio;
    wrap_replaced_item(out, std::move(f), copy);
  };

  if (!svg_text) {
    layout::ImageFlowable image;
    image.intrinsic_size = natural;
    image.object_position = position;
    image.object_fit = style.object_fit;
    image.visible = visible;
    image.disable_interpolation = pixelated;
    image.resource_id = services.image_source_id(source).value_or(source);
    image.width = final_w;
    image.height = final_h;
    image.length_bases = {em, rem};
    image.role = figure_role;
    image.alt_text = std::move(alt);
    // A width, min-width or max-width in percentages is known only once
    // the box is laid out: the picture then fills the box its wrapper gets.
    const auto indefinite = [](const LengthValue& v) { return !is_auto_like(v) && !is_definite(v); };
    image.fill_available =
        !plain && (indefinite(spec_w) || indefinite(box.min_width) || indefinite(box.max_width));
    if (plain) {
      std::optional<canvas::PaintFilterSpec> filter;
      // No wrapper carries the style in this branch, so the filter has to sit on the flowable
      // itself.
      if (style.paint->paint_filter) filter = layout::to_canvas_filter(*style.paint->paint_filter);
      auto f = std::make_unique<layout::ImageFlowable>(std::move(image).with_filter(filter));
      out.push_back(block_with_style_flex(std::move(f), style));
    } else {
      wrap(std::make_unique<layout::ImageFlowable>(std::move(image)));
    }
    return;
  }

  const auto started = std::chrono::steady_clock::now();
  auto svg = std::make_unique<layout::SvgFlowable>();
  svg->needs_raster = in.svg_raster_fallback && svg::svg_needs_raster(*svg_text);
  svg->image = svg::compile_svg_image(*svg_text, final_w, final_h, {}, false);
  svg->natural_size = natural;
  svg->object_position = position;
  svg->object_fit = style.object_fit;
  svg->no_interpolation = pixelated;
  svg->visible = visible;
  svg->source = std::make_shared<const std::string>(*svg_text);
  svg->width = final_w;
  svg->height = final_h;
  svg->length_bases = {em, rem};
  svg->always_form = in.svg_form_reuse;
  svg->role = figure_role;
  svg->alt = std::move(alt);
  svg->size_cache = std::make_shared<layout::SvgSizeCache>();
  if (in.log) {
    in.log->write_span("svg.compile", std::nullopt, diag::ms_since(started));
    const std::pair<std::string_view, uint64_t> counts[] = {{"bytes", svg_text->size()}};
    in.log->write_counts("svg.compile", std::nullopt, counts);
  }
  // A filtered SVG takes the wrapper even when its box is plain, because the flowable is given no
  // filter here; the copied style brings it.
  if (plain && !style.paint->paint_filter) {
    out.push_back(block_with_style_flex(std::move(svg), style));
  } else {
    svg->fill_available = true;
    wrap(std::move(svg));
  }
}

}  // namespace miraloten::html
