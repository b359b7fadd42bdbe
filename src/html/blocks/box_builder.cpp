// Element boxes: the box container builder (an element's items and the box
// properties of its style in one ContainerFlowable), multi-column wrapping,
// inline runs with struts, and the block and pass-through element builders.
#include <algorithm>
#include <cmath>

#include "html/walk/item_wrapping.h"
#include "html/walk/story.h"
#include "html/walk/story_walk.h"
#include "html/tables/table_frame.h"
#include "html/walk/text_prep.h"
#include "layout/containers/container.h"
#include "layout/text/line_box.h"
#include "layout/flex/multicol.h"
#include "layout/text/paragraph.h"
#include "layout/core/simple_flowables.h"
#include "layout/containers/wrappers.h"
#include "style/cascade/compute.h"
#include "style/cascade/rendered_text.h"
#include "style/computed/text_style.h"

namespace miraloten::html {

using namespace walk;

namespace {

using css::LengthKind;
using css::LengthValue;

// True only for a zero of the absolute kind; a percentage or a calc is not zero here, whatever it
// resolves to.
bool is_zero_absolute(const LengthValue& v) { return v.kind() == LengthKind::Absolute && v.absolute_pt() == Pt::ZERO; }
bool is_auto(const LengthValue& v) { return v.kind() == LengthKind::Auto; }
// std::clamp would pass a NaN through, so it becomes 0 first.
float clamp01(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }
canvas::Color to_color(const style::Rgb& c) { return {c.r, c.g, c.b}; }

// The box has nothing to draw and no size or spacing of its own.
bool is_plain_box(const style::ComputedStyle& s) {
  const style::BoxGroup& b = *s.box;
  const style::PaintGroup& p = *s.paint;
  // A size that is anything but auto makes the box count, even a zero minimum.
  for (const LengthValue* v : {&b.width, &b.height, &b.min_width, &b.max_width, &b.min_height, &b.max_height})
    if (!is_auto(*v)) return false;
  for (int i = 0; i < 4; ++i)
    if (!is_zero_absolute(b.margin[i]) || !is_zero_absolute(b.padding[i]) || !is_zero_absolute(b.border_width[i]))
      return false;
  // Of the clip kinds only a rectangle matters here. The border image is not tested either;
  // make_figure_wrapper asks for it separately.
  if (s.background || p.background_paint || p.clip_path || (p.clip && p.clip->kind == css::ClipKind::Rect) ||
      p.first_box_shadow || p.paint_filter || p.backdrop_filter)
    return false;
  // The threshold treats an opacity that differs from 1 only by rounding as opaque;
  // creates_stacking_context uses the same one.
  if (s.will_change_backdrop_root || s.mask_backdrop_root || s.mix_blend_mode != css::BlendMode{} || s.isolation ||
      s.opacity < 0.999999f)
    return false;
  for (const LengthValue& r : *b.border_radius)
    if (!is_zero_absolute(r)) return false;
  return !b.outline_visible;
}

// Alignment code of the inline runs: 0 left, 1 centre, 2 right, 3 justify.
uint8_t run_alignment(const style::ComputedStyle& s) {
  // Start and end depend on the direction: in right-to-left text start gives 2 and end gives 0.
  // The values for left, centre, right and justify ignore it.
  const bool rtl = s.direction == 1;
  switch (s.text_align) {
    case 1: return rtl ? 0 : 2;  // end
    case 3: return 0;
    case 4: return 1;
    case 5: return 2;
    case 6:
    case 7: return 3;
    default: return rtl ? 2 : 0;  // start, match-parent
  }
}

// Without a source, or with the source none, there is no border image and the other values are not
// looked at. It serves mask borders as well.
std::optional<paint::BorderImage> border_image_of(const style::ComputedBorderImage& b) {
  if (!b.source || std::holds_alternative<css::image::None>(*b.source)) return std::nullopt;
  paint::BorderImage out;
  out.source = *b.source;
  out.slices = b.slice;
  out.widths = b.width;
  out.outsets = b.outset;
  out.fill = b.fill;
  out.horizontal = b.repeat[0];
  out.vertical = b.repeat[1];
  return out;
}

// The fields every container carries, empty ones too.
void transfer_flags(layout::ContainerFlowable& c, const style::ComputedStyle& s) {
  const style::PaintGroup& p = *s.paint;
  c.positioned_or_transformed = s.position != css::PositionKind::Static || !p.transform.empty();
  c.stacking_context = creates_stacking_context(s);
  // The rare record is made only for a value that is not initial.
  if (!p.transform.empty() || p.perspective || *p.transform_origin != layout::CompactOrigin::initial() ||
      *p.perspective_origin != layout::CompactOrigin::initial() || c.rare_fields) {
    // Once the record exists, initial values are written into it too, so that it agrees with the
    // style. The same test on rare_fields recurs in transfer_box.
    layout::ContainerRareFields& r = c.edit_rare();
    r.transforms = p.transform;
    r.transform_origin = *p.transform_origin;
    r.perspective = p.perspective;
    r.perspective_origin = *p.perspective_origin;
  }
  c.transform_box_content = s.transform_box != 0;
  c.visible = s.visibility == css::Visibility::Visible;
  c.column_span_all = s.layout->column_span == css::ColumnSpan::All;
  c.fragmentation = fragmentation_of(s);
}

void set_role(layout::ContainerFlowable& c, std::optional<std::string_view> role, const FigureNumbering& numbering) {
  if (!role) return;
  set_container_role(c, *role);
  if (*role == "Figure") c.figure_group = true;
  // A list without numbering text, such as a description list, is tagged with the fallback name.
  if (*role == "L") c.edit_rare().list_numbering = numbering.text ? *numbering.text : std::string("Description");
}

// Whether `l` holds the background layers of `p` (see background_layers_of).
bool holds_background_layers(const layout::BackgroundLayers& l, const style::PaintGroup& p) {
  // Must mirror background_layers_of field by field. A list that is filled there but not compared
  // here would let a container take over the layers of another style.
  const bool layered = !p.background_images.empty();
  if (layered) {
    if (!(l.images == p.background_images && l.sizes == p.background_sizes && l.positions == p.background_positions &&
          l.repeats == p.background_repeats && l.attachments == p.background_attachments &&
          l.origins == p.background_origins))
      return false;
  } else {
    // Without image layers the record may hold just the one painted image, or none, and its
    // per-layer lists must be empty.
    if (p.background_paint ? !(l.images.size() == 1 && l.images.front() == *p.background_paint) : !l.images.empty())
      return false;
    if (!l.sizes.empty() || !l.positions.empty() || !l.repeats.empty() || !l.attachments.empty() ||
        !l.origins.empty())
      return false;
  }
  if (l.clips != p.background_clips) return false;
  // Blend modes are stored only beside images, so a style with modes but no image matches a record
  // without modes.
  const size_t modes = l.images.empty() ? 0 : p.background_blend_modes.size();
  if (l.blend_modes.size() != modes) return false;
  for (size_t i = 0; i < modes; ++i)
    if (l.blend_modes[i] != static_cast<uint8_t>(p.background_blend_modes[i])) return false;
  return true;
}

// The style's background layers: its image layers with their lists, or
// else the single painted image (a colour alone is still clipped by
// background-clip); blend modes serve image layers only. Containers of
// equal layers share one record: the last one made is reused while a
// container still holds it.
std::shared_ptr<const layout::BackgroundLayers> background_layers_of(const style::PaintGroup& p) {
  // Styles without images, painted image or clips, probably the bulk of plain text boxes, need no
  // record of their own and use the common empty one.
  if (p.background_images.empty() && !p.background_paint && p.background_clips.empty())
    return layout::no_background_layers();
  // A weak pointer does not keep the record alive after its last container is gone, and one per
  // thread needs no lock.
  thread_local std::weak_ptr<const layout::BackgroundLayers> t_last;
  if (std::shared_ptr<const layout::BackgroundLayers> last = t_last.lock())
    if (holds_background_layers(*last, p)) return last;
  auto l = std::make_shared<layout::BackgroundLayers>();
  if (!p.background_images.empty()) {
    l->images = p.background_images;
    l->sizes = p.background_sizes;
    l->positions = p.background_positions;
    l->repeats = p.background_repeats;
    l->attachments = p.background_attachments;
    l->origins = p.background_origins;
  } else if (p.background_paint) {
    l->images.push_back(*p.background_paint);
  }
  l->clips = p.background_clips;
  if (!l->images.empty())
    for (const auto m : p.background_blend_modes) l->blend_modes.push_back(static_cast<uint8_t>(m));
  // From here on the record may be shared, so it must not change again; it is handed out as const.
  t_last = l;
  return l;
}

// Transfer of the style's box properties into the record.
void transfer_box(layout::ContainerFlowable& c, const style::ComputedStyle& s) {
  const style::BoxGroup& b = *s.box;
  const style::PaintGroup& p = *s.paint;
  // Comes first because it may create the rare record, and the conditions below then store their
  // values in it as well.
  transfer_flags(c, s);
  c.display_inline = s.display == css::DisplayValue::Inline;
  // Both cases keep floats inside the box and margins from collapsing through it.
  c.forms_bfc = s.display == css::DisplayValue::FlowRoot || s.overflow == css::Overflow::Hidden;
  c.margin = layout::compact_lengths(b.margin);
  c.border_width = layout::compact_lengths(b.border_width);
  c.padding = layout::compact_lengths(b.padding);
  // The sides' paint only where a side has a width: nothing reads it else.
  bool any_border = false;
  for (int i = 0; i < 4; ++i) any_border = any_border || !is_zero_absolute(b.border_width[i]);
  if (any_border) {
    layout::ContainerFlowable::BorderPaint& paint = c.edit_border_paint();
    for (int i = 0; i < 4; ++i) {
      const style::OptionalRgb& own = b.border_side_colors[i];
      // The colour falls back from the side's own to the common border colour and then to the text
      // colour.
      paint.color[i] = to_color(own ? *own : b.border_color ? *b.border_color : s.color);
      paint.alpha[i] = clamp01(b.border_side_alphas[i]);
      const css::BorderStyle st = b.border_style[i];
      // None and Hidden are stored as Solid, so the paint record never holds these two styles.
      paint.style[i] = st == css::BorderStyle::None || st == css::BorderStyle::Hidden ? css::BorderStyle::Solid : st;
    }
  }
  // Sides are indexed top, right, bottom, left. Left and right margins that are both auto centre
  // the box, which can put it at a fraction of a pixel.
  c.snap_x = is_auto(b.margin[1]) && is_auto(b.margin[3]);
  c.border_radius = layout::compact_lengths(*b.border_radius);
  c.decoration_clone = s.box_decoration_break == css::BoxDecorationBreak::Clone;
  if (auto image = border_image_of(*b.border_image); image || c.rare_fields) c.edit_rare().border_image = std::move(image);
  // The outline's fields are read only where it is visible.
  if (b.outline_visible || c.rare_fields) {
    layout::ContainerRareFields& r = c.edit_rare();
    r.outline_width = b.outline_width;
    r.outline_offset = b.outline_offset;
    r.outline_style = b.outline_style;
    r.outline_visible = b.outline_visible;
    r.outline_color = to_color(b.outline_color ? *b.outline_color : s.color);
  }
  c.box_sizing = s.box_sizing == css::BoxSizing::BorderBox ? 1 : 0;
  c.width = b.width;
  // An inline-block without a width shrinks to its content instead of filling the line.
  if (s.display == css::DisplayValue::InlineBlock && is_auto_like(b.width)) c.width = LengthValue::keyword(LengthKind::FitContent);
  c.max_width = b.max_width;
  c.min_width = b.min_width;
  c.height = b.height;
  c.min_height = b.min_height;
  c.max_height = b.max_height;
  // A ratio that is zero, negative, infinite or NaN is ignored, and the box keeps the record's
  // default.
  if (b.aspect_ratio && std::isfinite(*b.aspect_ratio) && *b.aspect_ratio > 0) c.edit_rare().aspect_ratio = *b.aspect_ratio;
  // The raw colour wins where the style has one; without either colour the container keeps its own
  // default.
  if (const auto& bg = s.background_color_raw ? s.background_color_raw : s.background) c.background_color = to_color(*bg);
  c.background_alpha = clamp01(s.background_alpha);
  c.set_shared_background_layers(background_layers_of(p));
  if (p.clip_path || c.rare_fields) c.edit_rare().clip_path = p.clip_path;
  c.clip_path_box = p.clip_path_box;
  // The clip property applies only to absolutely or fixed positioned boxes, so a rectangle on any
  // other box is not transferred.
  if ((s.position == css::PositionKind::Absolute || s.position == css::PositionKind::Fixed) && p.clip &&
      p.clip->kind == css::ClipKind::Rect)
    c.edit_rare().clip_rect = paint::SideLengths{p.clip->top, p.clip->right, p.clip->bottom, p.clip->left};
  c.set_box_shadows(p.box_shadows);
  if (p.first_box_shadow || c.rare_fields) c.edit_rare().first_box_shadow = p.first_box_shadow;
  c.set_filter(p.paint_filter);
  c.set_backdrop_filter(p.backdrop_filter);
  c.will_change_backdrop_root = s.will_change_backdrop_root;
  c.mask_backdrop_root = s.mask_backdrop_root;
  // The per-layer lists are read only beside mask images.
  auto mask_border = border_image_of(*p.mask_border);
  if (mask_border || !p.mask_images.empty()) {
    // A mask border alone also makes the record, with its lists left empty.
    layout::MaskRecord& m = c.edit_rare().mask.emplace();
    m.border = std::move(mask_border);
    if (!p.mask_images.empty()) {
      m.images = p.mask_images;
      m.sizes = p.mask_sizes;
      m.positions = p.mask_positions;
      m.repeats = p.mask_repeats;
      m.origins = p.mask_origins;
      m.clips = p.mask_clips;
      m.modes = p.mask_modes;
      m.composites = p.mask_composites;
    }
  }
  c.mix_blend_mode = static_cast<uint8_t>(s.mix_blend_mode);
  c.isolation = s.isolation;
  c.opacity = clamp01(s.opacity);
  c.overflow_x = static_cast<uint8_t>(s.overflow_x);
  c.overflow_y = static_cast<uint8_t>(s.overflow_y);
  // An absolute zero is the initial value and alone does not call for a rare record.
  if (!(s.overflow_clip_margin.kind() == LengthKind::Absolute && s.overflow_clip_margin.absolute_pt() == Pt::ZERO) ||
      c.rare_fields)
    c.edit_rare().overflow_clip_margin = s.overflow_clip_margin;
  // A 15 CSS pixel gutter where scrollbar-gutter reserves one.
  const LengthValue gutter = LengthValue::absolute(Pt::from_milli(11250));
  const bool horizontal = s.writing_mode == style::kHorizontalTb;
  if (s.scrollbar_gutter == css::ScrollbarGutter::Stable) {
    // In horizontal text the gutter is on the right, or on the left when the direction is right to
    // left; in vertical text it is at the bottom.
    c.edit_rare().scrollbar_gutter[horizontal ? (s.direction == 1 ? 3 : 1) : 2] = gutter;
  } else if (s.scrollbar_gutter == css::ScrollbarGutter::StableBothEdges) {
    // With both edges, horizontal text gets a gutter right and left, vertical text one at the top
    // and bottom.
    c.edit_rare().scrollbar_gutter[horizontal ? 1 : 0] = gutter;
    c.edit_rare().scrollbar_gutter[horizontal ? 3 : 2] = gutter;
  }
  // The line height serves only a clamp: no text style without one.
  if (s.line_clamp && *s.line_clamp != 0) {
    const style::TextStyle ts = style::build_text_style(s);
    layout::ContainerRareFields& r = c.edit_rare();
    // The count is capped to what 32 bits hold instead of wrapping, and a negative line height
    // becomes zero.
    r.line_clamp = static_cast<uint32_t>(std::min<uint64_t>(*ts.line_clamp, UINT32_MAX));
    r.line_clamp_line_height = std::max(ts.line_height, Pt::ZERO);
  }
}

// Padding-left with a percentage part.
bool padding_left_has_percent(const LengthValue& v) {
  // A percentage part this close to zero counts as none, so a calc whose percentages cancel out
  // does not trigger the pixel snap in make_figure_wrapper.
  constexpr float kTiny = 1.1920929e-7f;
  switch (v.kind()) {
    case LengthKind::Percent: return std::fabs(v.number()) > kTiny;
    case LengthKind::Calc:
    case LengthKind::FontRelative:
    // These kinds can mix a percentage with other units, so only their percentage part is tested.
    case LengthKind::Clamped: return std::fabs(layout::percent_part(v)) > kTiny;
    default: return false;
  }
}

}  // namespace

void set_container_role(layout::ContainerFlowable& box, std::string_view role) { box.structure_role = role_text(role); }

bool creates_stacking_context(const style::ComputedStyle& s) {
  using P = css::PositionKind;
  // Sticky and fixed boxes form a context regardless of z-index; relative and absolute ones need a
  // z-index that is not auto.
  if (s.position == P::Sticky || s.position == P::Fixed) return true;
  if ((s.position == P::Relative || s.position == P::Absolute) && !s.z_index_auto) return true;
  const style::PaintGroup& p = *s.paint;
  // A static box gets here too, and any one of these effects is enough.
  return s.opacity < 0.999999f || s.filter_present || p.backdrop_filter || !p.transform.empty() || p.perspective ||
         s.isolation || s.mix_blend_mode != css::BlendMode{} || s.mask_backdrop_root || s.will_change_backdrop_root ||
         p.clip_path;
}

// Puts children that do not span into one set of columns. It takes over the children; the hint
// says that replaced content is already known to be present.
layout::FlowableBox build_multicolumn_flowable(std::vector<layout::FlowableBox> children,
                                               const style::ComputedStyle& style, bool replaced_hint) {
  bool replaced = replaced_hint;
  // The children are asked only while the answer is open, and the search ends at the first hit.
  for (size_t i = 0; !replaced && i < children.size(); ++i) replaced = children[i]->contains_replaced();
  const style::LayoutGroup& l = *style.layout;
  auto m = std::make_unique<layout::MultiColumnFlowable>();
  // A count of 0 becomes 1, and a very large one is cut to the layout's limit.
  m->column_count = std::clamp<uint64_t>(l.column_count, 1, layout::kMaxColumns);
  m->count_auto = l.column_count_auto;
  m->column_width = l.column_width;
  m->column_gap = l.gap;
  m->gap_normal = l.column_gap_normal;
  m->rule_width = l.column_rule_width;
  // A rule is drawn only where a visible rule style was declared: the
  // initial style is none.
  const css::BorderStyle rs = l.column_rule_style;
  const bool rule_none = !l.column_rule_visible || rs == css::BorderStyle::None || rs == css::BorderStyle::Hidden;
  m->rule_style = rule_none ? 0 : static_cast<uint8_t>(rs);
  m->rule_visible = !rule_none;
  m->rule_color = to_color(l.column_rule_color ? *l.column_rule_color : style.color);
  m->fill_auto = l.column_fill == css::ColumnFill::Auto;
  m->rtl = style.direction == 1;
  m->writing_mode = style.writing_mode;
  m->em_base = style.font_size;
  m->rem_base = style.root_font_size;
  if (style.writing_mode == style::kHorizontalTb) {
    m->children.reserve(children.size());
    // Horizontal text gets children that snap to pixels across the line; vertical text passes them
    // on as they are.
    for (const auto& c : children) m->children.push_back(c->with_horizontal_pixel_snap());
  } else {
    m->children = std::move(children);
  }
  // Only a static container with replaced content asks for this check; a positioned one never
  // does.
  m->rule_content_check = style.position == css::PositionKind::Static && replaced;
  return m;
}

// Turns an element's items into its one box: inline items are grouped into runs, the runs are set
// in columns if the style asks for them, and the style goes onto the container. The result is null
// for a box that would leave no trace, so callers must test it.
layout::FlowableBox make_figure_wrapper(std::vector<LayoutItem> items, const style::ComputedStyle& style,
                                        std::optional<std::string_view> role, const FigureNumbering& numbering) {
  const bool plain = is_plain_box(style);
  if (plain && !border_image_of(*style.box->border_image) && items.empty()) {
    // An empty plain box is still needed when it carries a break before or after itself.
    if (style.break_before == css::BreakValue::Auto && style.break_after == css::BreakValue::Auto) return nullptr;
    auto c = std::make_unique<layout::ContainerFlowable>(std::vector<layout::FlowableBox>{}, style.font_size,
                                                         style.root_font_size);
    // The full transfer is not needed here, since is_plain_box found nothing for it to draw or
    // measure.
    transfer_flags(*c, style);
    set_role(*c, role, numbering);
    return c;
  }
  // Content shape.
  bool any_inline = false, any_block = false;
  // A single pass tells purely inline, purely block and mixed content apart.
  for (const auto& i : items) (i.is_inline() ? any_inline : any_block) = true;
  InlineRunSettings run;
  const LengthValue& height = style.box->height;
  // Only content that is all inline gets the height, and only one known without layout;
  // percentages and auto leave it unset.
  if (!items.empty() && !any_block && height.kind() == LengthKind::Absolute && height.absolute_pt() > Pt::ZERO)
    run.definite_height = height.absolute_pt();
  run.no_wrap = style.text_wrap_mode == 1 || style.white_space == uint8_t(WhiteSpace::Pre) ||
                style.white_space == uint8_t(WhiteSpace::NoWrap);
  run.mixed_content = any_inline && any_block;
  // Means not mixed: it is also true when the items are all blocks.
  run.inline_only = !run.mixed_content;
  run.direction = style.direction == 1 ? 1 : 0;
  run.alignment = run_alignment(style);
  run.orphans = style.orphans;
  run.widows = style.widows;
  // The items are moved into the runs here, so anything that depends on them must be found out
  // above.
  std::vector<layout::FlowableBox> children = group_inline_runs(std::move(items), run);

  // Multi-column containers: runs between spanning children in columns.
  const style::LayoutGroup& l = *style.layout;
  const css::DisplayValue d = style.display;
  // A column width alone is enough to ask for columns, but displays other than these three ignore
  // both properties.
  if ((l.column_count > 1 || !is_auto(l.column_width)) &&
      (d == css::DisplayValue::Block || d == css::DisplayValue::FlowRoot || d == css::DisplayValue::InlineBlock)) {
    // Children A, B, a spanning H and C become columns with A and B, then H at full width, then
    // columns with C.
    std::vector<layout::FlowableBox> out, pending;
    for (auto& c : children) {
      if (c->spans_all_columns()) {
        if (!pending.empty()) out.push_back(build_multicolumn_flowable(std::move(pending), style, numbering.replaced_hint));
        // A vector that was moved from has no specified content, so it is cleared before it is
        // filled again.
        pending.clear();
        out.push_back(std::move(c));
      } else {
        pending.push_back(std::move(c));
      }
    }
    // Read before the last push below. An element without children still gets one empty set of
    // columns.
    const bool any_span = !out.empty();
    if (!pending.empty() || !any_span)
      out.push_back(build_multicolumn_flowable(std::move(pending), style, numbering.replaced_hint));
    children = std::move(out);
  }
  // A percentage padding can start the content at a fraction of a pixel, so the children are
  // snapped one by one.
  if (style.writing_mode == style::kHorizontalTb && padding_left_has_percent(style.box->padding[3]))
    for (auto& c : children) c = c->with_horizontal_pixel_snap();

  auto c = std::make_unique<layout::ContainerFlowable>(std::move(children), style.font_size, style.root_font_size);
  transfer_box(*c, style);
  // Comes after transfer_box: for a list it makes the rare record, and an earlier record would
  // have transfer_box store initial values as well.
  set_role(*c, role, numbering);
  return c;
}

// Wraps the box as a block item and adds the flex values of the style. A box that
// make_figure_wrapper left out gives an empty vector, not an item without a flowable.
std::vector<LayoutItem> make_figure_wrapper_item(std::vector<LayoutItem> items, const style::ComputedStyle& style,
                                                 std::optional<std::string_view> role,
                                                 const FigureNumbering& numbering) {
  std::vector<LayoutItem> out;
  layout::FlowableBox box = make_figure_wrapper(std::move(items), style, role, numbering);
  if (!box) return out;
  LayoutItem item = LayoutItem::block(std::move(box));
  const LengthValue& basis = style.layout->flex_basis;
  // An auto basis stays unset on the item.
  if (!is_auto_like(basis)) item.basis = basis;
  item.flex_grow = style.layout->flex_grow;
  item.flex_shrink = style.layout->flex_shrink;
  out.push_back(std::move(item));
  return out;
}

namespace {

bool is_table_display(css::DisplayValue d) {
  return d == css::DisplayValue::Table || d == css::DisplayValue::InlineTable;
}
bool is_flex_or_grid(css::DisplayValue d) {
  return d == css::DisplayValue::Flex || d == css::DisplayValue::InlineFlex || d == css::DisplayValue::Grid ||
         d == css::DisplayValue::InlineGrid;
}

int64_t milli_of(Pt v) { return v.to_milli(); }

// An empty paragraph in the element's text style, so each line gets its
// font metrics.
LayoutItem make_strut_item(const style::ComputedStyle& style, const std::shared_ptr<const font::FontRegistry>& fonts,
                           bool coerce, bool flag_a, bool flag_b, SharedInlineTexts* shared) {
  layout::ParagraphSettings settings;
  settings.style = style::build_text_style(style);
  // Text overflow has an effect only where the box clips its content, so a visible overflow turns
  // it back to clipping.
  if (style.overflow == css::Overflow::Visible) settings.style.text_overflow = css::TextOverflow::Clip;
  settings.fonts = fonts;
  settings.preserve_spaces = white_space_preserves_spaces(style.white_space);
  settings.no_wrap = true;
  // The paragraph has no text; it counts only through its font metrics. The shared store lets
  // equal struts be used again.
  layout::FlowableBox f = shared_strut(layout::Paragraph::boxed_plain_styled(std::move(settings), {}), shared);
  if (coerce) f = coerced_line_box(std::move(f), flag_a, flag_b, shared);
  LayoutItem item = LayoutItem::inline_item(std::move(f));
  // A strut must not give way when the items of its line are shrunk.
  item.flex_shrink = 0.0f;
  return item;
}

// Plain text of an element whose children are all text.
std::optional<std::string> only_text_children(const markup::DomNode& el) {
  // Comments and other nodes that are neither element nor text are passed over. An element without
  // children gives an empty string, not nothing, and so still counts as plain text.
  std::string text;
  for (const auto& c : el.child_nodes()) {
    if (c->is_element()) return std::nullopt;
    if (c->is_text()) text += c->text();
  }
  return text;
}

// The structure roles of a block element: its plain paragraph's and its box's.
std::pair<std::string_view, std::optional<std::string_view>> block_roles(std::string_view tag) {
  // The first role goes to the paragraph of a text-only element. The second goes to the box, and
  // compile_block_element uses it for only some tags on its plain text path.
  if (tag == "i" || tag == "span") return {"Span", std::nullopt};
  if (tag == "dl") return {"LBody", "L"};
  if (tag == "dt") return {"Lbl", std::nullopt};
  if (tag == "dd") return {"LBody", "LBody"};
  if (tag == "figure") return {"P", "Figure"};
  if (tag == "figcaption") return {"P", "Caption"};
  if (tag == "blockquote") return {"BlockQuote", std::nullopt};
  return {"P", std::nullopt};
}

bool is_inline_or_break(const LayoutItem& i) { return i.is_inline() || (i.flowable && i.flowable->line_break_height()); }

}  // namespace

// Prepares a run of inline content for layout in CSS line boxes. It derives two rounding flags for
// the whole run, puts a strut at the head of each line that the run itself opens, and turns block
// items into inline ones. With coerce off, the flags stay false and the items are not wrapped.
std::vector<LayoutItem> coerce_inline_run(std::vector<LayoutItem> items, InlineAlign block_align,
                                          const style::ComputedStyle& style,
                                          const std::shared_ptr<const font::FontRegistry>& fonts, bool coerce,
                                          SharedInlineTexts* shared) {
  // Flag B: a raise that is not a whole number of CSS pixels.
  bool flag_b = false;
  // One CSS pixel is 750 thousandths of a point. A shift of -1500 is two whole pixels and sets
  // nothing, while -1000 leaves a remainder of -250 and sets the flag.
  if (coerce)
    for (const auto& i : items)
      if (i.is_inline() && i.align.kind == 1 && i.align.shift < Pt::ZERO && milli_of(i.align.shift) % 750 != 0) {
        flag_b = true;
        break;
      }
  const style::TextStyle ts = style::build_text_style(style);
  // Flag A: the ascent leaves a remainder that rounds the baseline up.
  bool flag_a = false;
  // Flag B takes precedence: when it is set, flag A is not worked out and stays false.
  if (coerce && !flag_b) {
    if (ts.from_computed_style) {
      // Without font metrics the ascent is taken as four fifths of the font size.
      Pt ascent = Pt::from_milli(ts.font_size.to_milli() * 4 / 5);
      if (fonts)
        if (auto ad = run_font_ascent_descent(ts, fonts, shared)) ascent = ad->first;
      const int64_t m = milli_of(ascent);
      // The part above whole pixels. An ascent of 9600 holds 12 pixels, or 9000, and leaves 600:
      // with a line height equal to the font size that sets the flag, otherwise 600 lies outside
      // 500 to 562 and does not.
      const Pt r = m > 0 ? Pt::from_milli(m - m / 750 * 750) : ascent;
      if (ts.line_height == ts.font_size)
        flag_a = r >= Pt::from_milli(375);
      else
        flag_a = r >= Pt::from_milli(500) && r < Pt::from_milli(563);
    }
    if (!flag_a && milli_of(ts.line_height) % 750 != 0)
      for (const auto& i : items)
        if (i.is_inline() && i.align.kind == 6) {
          flag_a = true;
          break;
        }
  }
  std::vector<LayoutItem> out;
  // Room for the worst case, a strut for each item and the first one.
  out.reserve(items.size() * 2 + 1);
  // A float stays block-level: it leaves the run, and the lines after it
  // flow beside it. Floats ahead of all content go before the strut, so
  // that they open no empty line.
  auto floated = [](const LayoutItem& item) {
    return item.flowable && item.flowable->is_out_of_flow() &&
           item.flowable->float_placement(Pt::ZERO, layout::UNBOUNDED_HEIGHT);
  };
  size_t first = 0;
  // Items without a flowable are dropped here and in the main loop. The loop stops at the first
  // item in flow, where the main loop takes over.
  for (; first < items.size() && (!items[first].flowable || floated(items[first])); ++first)
    if (items[first].flowable) out.push_back(std::move(items[first]));
  // Even a run that holds nothing but floats gets this strut.
  out.push_back(make_strut_item(style, fonts, coerce, flag_a, flag_b, shared));
  for (size_t k = first; k < items.size(); ++k) {
    LayoutItem item = std::move(items[k]);
    if (!item.flowable) continue;
    // A shared word met before keeps its box: it was found in flow then.
    if (coerce && reuse_coerced_line_box(item.flowable, flag_a, flag_b, shared)) {
      if (!item.is_inline()) {
        item.shape = LayoutItem::Shape::Inline;
        item.align = block_align;
      }
      out.push_back(std::move(item));
      continue;
    }
    if (floated(item)) {
      out.push_back(std::move(item));
      continue;
    }
    // A block item in the run sits on the line with the alignment of the block itself; inline
    // items keep their own.
    if (!item.is_inline()) {
      item.shape = LayoutItem::Shape::Inline;
      item.align = block_align;
    }
    // Asked before the item is moved into its wrapper below.
    const bool line_break = item.flowable->line_break_height().has_value();
    if (coerce && !line_break) {
      item.flowable = coerced_line_box(std::move(item.flowable), flag_a, flag_b, shared);
      out.push_back(std::move(item));
    } else {
      out.push_back(std::move(item));
      // The next line needs its own strut, but a break at the very end opens none. Text, break,
      // text becomes strut, text, break, strut, text.
      if (line_break && k + 1 < items.size())
        out.push_back(make_strut_item(style, fonts, coerce, flag_a, flag_b, shared));
    }
  }
  return out;
}

// Groups the items into one list entry box, and gives no entry for no items. In block_child_path
// the style is that of the dl itself, whose margins and borders belong to the outer box, so only
// visibility, orphans and widows are taken from it here.
std::vector<LayoutItem> wrap_list_item_content(std::vector<LayoutItem> items, const style::ComputedStyle& style) {
  std::vector<LayoutItem> out;
  if (items.empty()) return out;
  InlineRunSettings run;  // the item's orphans and widows for splits between lines
  run.orphans = style.orphans;
  run.widows = style.widows;
  auto c = std::make_unique<layout::ContainerFlowable>(group_inline_runs(std::move(items), run), style.font_size,
                                                       style.root_font_size);
  c->visible = style.visibility == css::Visibility::Visible;
  set_container_role(*c, "LI");
  out.push_back(LayoutItem::block(std::move(c)));
  return out;
}

// The element makes no box of its own: its content takes its place between the generated items
// before and after it. Those items are moved out of e, so it can be compiled only once.
std::vector<LayoutItem> compile_passthrough_element(ElementCompile& e, const style::StyleContext& styles,
                                                    Ancestors& ancestors, CompileContext& ctx,
                                                    const StoryOptions& options) {
  if (is_table_display(e.style.display)) return compile_table_section(e, styles, ancestors, ctx, options);
  walk::release_children_when_compiled(ctx, e.node);
  std::vector<LayoutItem> children = compile_element_children(e.node, styles, e.style, ancestors, ctx, options);
  return concat_items(std::move(e.before_items), std::move(children), std::move(e.after_items));
}

// Picks the path by display and content. Tables, flex boxes and grids go to their own builders, an
// element with only text becomes a single paragraph, and everything else goes through
// block_child_path.
std::vector<LayoutItem> compile_block_element(ElementCompile& e, const style::StyleContext& styles,
                                              Ancestors& ancestors, CompileContext& ctx,
                                              const StoryOptions& options) {
  const style::ComputedStyle& style = e.style;
  const std::string_view tag = e.info().tag;  // read before any child compile
  const auto [paragraph_role, box_role] = block_roles(tag);
  const FigureNumbering numbering{std::nullopt, e.grid_or_spacing};
  const css::DisplayValue d = style.display;
  if (is_table_display(d)) return compile_table_section(e, styles, ancestors, ctx, options);
  if (is_flex_or_grid(d)) return compile_grid(e, styles, ancestors, ctx, options);

  // Plain text: one paragraph in a CSS line box.
  if ((d == css::DisplayValue::Block || d == css::DisplayValue::FlowRoot || d == css::DisplayValue::InlineBlock) &&
      !e.has_generated_content) {
    // The short path does not look at generated items, so an element that has them must not take
    // it.
    if (std::optional<std::string> raw = only_text_children(e.node)) {
      std::vector<LayoutItem> items;
      const std::string text = collapse_white_space(*raw, style.white_space, true);
      // Text that collapses to nothing makes no paragraph, and the wrapper then decides whether
      // the empty box is needed at all.
      if (!text.empty()) {
        layout::FlowableBox p = make_paragraph(style, apply_text_transform(text, style.text_transform),
                                               role_text(paragraph_role), options);
        // The block's orphans and widows decide where its text may split.
        auto& paragraph = static_cast<layout::Paragraph&>(*p);
        paragraph.fragmentation.orphans = layout::line_count_hint(style.orphans);
        paragraph.fragmentation.widows = layout::line_count_hint(style.widows);
        const style::TextStyle& ts = paragraph.style;  // the style's text style
        const int64_t m = ts.font_size.to_milli();
        bool flag_f = false;
        if (m % 750 != 0 && ts.line_height == ts.font_size && ts.from_computed_style) {
          const std::optional<std::pair<Pt, Pt>> ad = p->font_ascent_descent();
          const Pt ascent = ad ? ad->first : Pt::from_milli(m * 4 / 5);
          const Pt r = m > 0 ? Pt::from_milli(m - m / 750 * 750) : ascent;
          flag_f = r >= Pt::from_milli(375);
        }
        // Moving p hands over only the pointer. The paragraph stays where it is, so ts is still
        // valid when text_shadow is read in the same call.
        items.push_back(LayoutItem::block(
            std::make_unique<layout::CssLineBoxFlowable>(std::move(p), flag_f, false, ts.text_shadow.empty())));
      }
      // The other tags pass no box role here. A dd, for example, already has LBody on its
      // paragraph, and the same role on the box would nest it twice.
      const bool keeps_role = tag == "figure" || tag == "figcaption" || tag == "dl";
      return make_figure_wrapper_item(std::move(items), style, keeps_role ? box_role : std::nullopt, numbering);
    }
  }

  // Here the box role is passed for all tags, as there is no single paragraph to carry one.
  return walk::block_child_path(e, styles, ancestors, ctx, options, box_role);
}

namespace walk {

// Compiles the children of a block one by one and wraps the result. A dl gathers its entries into
// groups; other elements are compiled as a whole and, if everything is inline, set in line boxes.
std::vector<LayoutItem> block_child_path(ElementCompile& e, const style::StyleContext& styles, Ancestors& ancestors,
                                         CompileContext& ctx, const StoryOptions& options,
                                         std::optional<std::string_view> box_role) {
  const style::ComputedStyle& style = e.style;
  const bool is_dl = e.info().tag == "dl";
  const FigureNumbering numbering{std::nullopt, e.grid_or_spacing};
  std::vector<LayoutItem> content;
  // Stays false for a dl, whose groups are blocks and take no struts.
  bool inline_only = false;
  if (is_dl) {
    // Description list: each run of dt entries with their dd entries in one
    // "LI" box; anything else between the entries stands on its own.
    std::vector<LayoutItem> pending;
    bool dd_seen = false;
    // Moves the collected entries into one box at the end of the content and starts an empty
    // group.
    auto close = [&] {
      for (auto& i : wrap_list_item_content(std::move(pending), style)) content.push_back(std::move(i));
      pending.clear();
      dd_seen = false;
    };
    for (const auto& child : (e.node).child_nodes()) {
      const std::string_view name = child->is_element() ? child->local_name() : std::string_view{};
      if (name == "dt") {
        // A dt after a dd begins a new group, but a dt after a dt joins it: dt dt dd dd dt dd
        // makes two groups, of four and two entries.
        if (!pending.empty() && dd_seen) close();
        compile_child_node(*child, styles, style, ancestors, ctx, options, pending);
      } else if (name == "dd") {
        compile_child_node(*child, styles, style, ancestors, ctx, options, pending);
        dd_seen = true;
      } else {
        // The open group is closed first, so the content keeps the order of the source.
        if (!pending.empty()) close();
        compile_child_node(*child, styles, style, ancestors, ctx, options, content);
      }
    }
    // The last group has no following dt to close it and would otherwise be lost.
    if (!pending.empty()) close();
  } else {
    release_children_when_compiled(ctx, e.node);
    content = compile_element_children(e.node, styles, style, ancestors, ctx, options);
    // Has to be found out before the three lists are moved together. For empty lists it is true,
    // hence the test for items below.
    inline_only = std::all_of(e.before_items.begin(), e.before_items.end(), is_inline_or_break) &&
                  std::all_of(e.after_items.begin(), e.after_items.end(), is_inline_or_break) &&
                  std::all_of(content.begin(), content.end(), is_inline_or_break);
  }
  std::vector<LayoutItem> items = concat_items(std::move(e.before_items), std::move(content), std::move(e.after_items));
  if (inline_only && !items.empty())
    items = coerce_inline_run(std::move(items), resolve_vertical_align(style, style.font_size), style, options.fonts,
                              true, options.shared_texts.get());
  // An element without items still comes here, since its own style may give it something to draw
  // or a size.
  return make_figure_wrapper_item(std::move(items), style, box_role, numbering);
}

}  // namespace walk

// The entries and their numbering come from compile_list; the box gets the role L and carries the
// numbering text.
std::vector<LayoutItem> compile_list_element(ElementCompile& e, const style::StyleContext& styles,
                                             Ancestors& ancestors, CompileContext& ctx,
                                             const StoryOptions& options) {
  auto [entries, numbering] = compile_list(e, styles, ancestors, ctx, options);
  std::vector<LayoutItem> items =
      concat_items(std::move(e.before_items), std::move(entries), std::move(e.after_items));
  // The hint is false, so for a list set in columns build_multicolumn_flowable asks the children
  // whether they hold replaced content.
  std::vector<LayoutItem> result = make_figure_wrapper_item(std::move(items), e.style, "L", {std::move(numbering), false});
  // A list inside a list item keeps its height; any other is rounded to
  // whole CSS pixels. The entry on top of the ancestors is the list itself.
  for (size_t i = 0; i + 1 < ancestors.size(); ++i)
    if (ancestors[i].tag == "li") return result;
  // There is at most one item here, and none if the wrapper left the box out.
  for (auto& item : result) item.flowable = std::make_unique<layout::CssPixelHeightFlowable>(std::move(item.flowable));
  return result;
}

}  // namespace miraloten::html
