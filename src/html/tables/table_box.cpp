#include "html/tables/table_compile_parts.h"

namespace miraloten::html {

using namespace table_parts;

namespace table_parts {

void emit_table_box(std::vector<LayoutItem>& out, const style::ComputedStyle& style, layout::FlowableBox box) {
  if (!box) return;
  if (style.display == DisplayValue::InlineTable) {
    out.push_back(LayoutItem::inline_item(std::move(box)));
  } else {
    out.push_back(LayoutItem::block(std::move(box)));
  }
}

}  // namespace table_parts

namespace {

// The table box's compile is split so that the frame left on the stack while
// the cells' nested tables compile holds none of its paths' locals.

// Whether the box holds table parts, its captions compiled meanwhile.
[[gnu::noinline]] bool scan_table_box(const markup::DomNode& element, const style::ComputedStyle& style,
                                      TableCompileEnv& env, std::vector<layout::FlowableBox>& top,
                                      std::vector<layout::FlowableBox>& bottom) {
  auto child_style = [&](const markup::DomNode& c, const style::ComputedStyle& parent) {
    return *walk::element_style(&env.ctx, env.styles, c, env.info_of(c), parent, env.ancestors);
  };
  bool is_table = false;
  for (const auto& c : element.child_nodes()) {
    if (!c->is_element()) continue;
    const style::ComputedStyle cs = child_style(*c, style);
    if (table_internal(cs.display) || c->local_name() == "tr" || c->local_name() == "tbody" ||
        c->local_name() == "thead" || c->local_name() == "tfoot" || c->local_name() == "td" ||
        c->local_name() == "th") {
      is_table = true;
    } else if (cs.display == DisplayValue::TableCaption) {
      auto cap = compile_table_caption(*c, cs, env);
      (cs.caption_side == css::CaptionSide::Bottom ? bottom : top).push_back(std::move(cap));
    }
  }
  return is_table;
}

// A box with table parts, its table compiled: the table in a wrapper with
// its captions.
[[gnu::noinline]] std::vector<LayoutItem> table_element_box(const markup::DomNode& element,
                                                            const style::ComputedStyle& style,
                                                            std::vector<layout::FlowableBox>& top,
                                                            std::vector<layout::FlowableBox>& bottom,
                                                            std::unique_ptr<layout::TableFlowable> compiled) {
  layout::TableFlowable t = layout::TableFlowable::set_table_role(std::move(*compiled));
  compiled.reset();
  const style::BoxGroup& box = *style.box;
  t.border_collapse = style.border_collapse == css::BorderCollapse::Collapse ? layout::BorderCollapse::Collapse
                                                                             : layout::BorderCollapse::Separate;
  t.border_spacing_h = style.border_spacing.horizontal;
  t.border_spacing_v = style.border_spacing.vertical;
  const layout::BorderSides sides = border_block(style);
  t.border_widths = sides.widths;
  t.border_colors = sides.colors;
  t.border_styles = sides.styles;
  t.border_hidden = sides.hidden;
  t.font_size = style.font_size;
  t.root_font_size = style.root_font_size;
  t.min_height = is_length_set(box.height)
                     ? std::max(Pt(), css::resolve_length(box.height, Pt(), style.font_size, style.root_font_size))
                     : Pt();
  t.fixed_layout = style.table_layout == css::TableLayout::Fixed && is_length_set(box.width);
  t.rtl = style.direction == 1;
  // The presentational border and cellspacing of a table element.
  if (element.local_name() == "table") {
    const TableFrame frame = resolve_table_frame(element, style);
    for (size_t i = 0; i < 4; ++i) {
      t.border_widths[i] = frame.border_widths[i];
      t.border_colors[i] = RgbColor{frame.border_colors[i].r, frame.border_colors[i].g, frame.border_colors[i].b};
      t.border_styles[i] = static_cast<uint8_t>(frame.border_styles[i]);
      t.border_hidden[i] = frame.border_hidden[i];
    }
    t.border_spacing_h = frame.horizontal_spacing;
    t.border_spacing_v = frame.vertical_spacing;
  }
  std::vector<layout::FlowableBox> kids;
  for (auto& c : top) kids.push_back(std::move(c));
  for (auto& c : bottom) kids.push_back(std::move(c));
  const bool separate = t.border_collapse == layout::BorderCollapse::Separate;
  std::array<css::LengthValue, 4> wrapper_borders;
  std::array<canvas::Color, 4> wrapper_colors;
  std::array<css::BorderStyle, 4> wrapper_styles;
  for (size_t i = 0; i < 4; ++i) {
    wrapper_borders[i] = separate ? t.border_widths[i] : css::LengthValue::absolute(Pt());
    wrapper_colors[i] = canvas::Color{t.border_colors[i].r, t.border_colors[i].g, t.border_colors[i].b};
    wrapper_styles[i] = t.border_hidden[i] ? css::BorderStyle::Hidden : css::BorderStyle(t.border_styles[i]);
    if (t.border_widths[i] == css::LengthValue::absolute(Pt()) && !separate) wrapper_styles[i] = css::BorderStyle::None;
  }
  kids.insert(kids.begin() + static_cast<std::ptrdiff_t>(top.size()),
              std::make_unique<layout::TableFlowable>(std::move(t)));
  std::optional<Pt> widest;
  if (!is_length_set(box.width))
    for (const auto& k : kids)
      if (auto w = k->intrinsic_width()) widest = std::max(widest.value_or(Pt()), *w);
  auto wrapper = std::make_unique<layout::ContainerFlowable>(std::move(kids), style.font_size,
                                                             style.root_font_size);
  wrapper->margin = layout::compact_lengths(box.margin);
  wrapper->padding = layout::compact_lengths(box.padding);
  wrapper->border_width = layout::compact_lengths(wrapper_borders);
  wrapper->edit_border_paint().color = wrapper_colors;
  wrapper->edit_border_paint().style = wrapper_styles;
  wrapper->visible = style.visibility == css::Visibility::Visible;
  // The box that holds the table and its captions is what moves to the
  // next page when the table asks not to be cut.
  wrapper->fragmentation.break_inside = style.break_inside;
  // The table's own background colour, under its cells.
  if (const auto& bg = style.background_color_raw ? style.background_color_raw : style.background) {
    wrapper->background_color = canvas::Color{bg->r, bg->g, bg->b};
    wrapper->background_alpha = std::isnan(style.background_alpha) ? 0.0f : std::clamp(style.background_alpha, 0.0f, 1.0f);
  }
  if (is_length_set(box.width)) {
    wrapper->width = box.width;
  } else if (widest) {
    // Shrink to the content, never past the space the box is given.
    wrapper->width = css::LengthValue::absolute(*widest);
    wrapper->max_width = css::LengthValue::percent(1.0f);
  }
  std::vector<LayoutItem> out;
  emit_table_box(out, style, std::move(wrapper));
  return out;
}

// Inline content with forced line breaks (a <br> directly in a cell) is one
// run of lines, as in a block: the breaks end lines of it, and the cell's
// widths are those of its lines. Without a break the items stay as they are.
std::vector<LayoutItem> inline_run_with_breaks(std::vector<LayoutItem> items, const style::ComputedStyle& style,
                                               const StoryOptions& options) {
  bool has_break = false, inline_only = true;
  for (const LayoutItem& i : items) {
    const bool line_break = i.flowable && i.flowable->line_break_height();
    has_break = has_break || line_break;
    inline_only = inline_only && (i.is_inline() || line_break);
  }
  if (!has_break || !inline_only) return items;
  return coerce_inline_run(std::move(items), walk::resolve_vertical_align(style, style.font_size), style, options.fonts,
                           true, options.shared_texts.get());
}

}  // namespace

std::vector<LayoutItem> compile_table_box(const markup::DomNode& element, const style::ComputedStyle& style,
                                          TableCompileEnv& env, std::vector<LayoutItem> before,
                                          std::vector<LayoutItem> after) {
  std::vector<layout::FlowableBox> top, bottom;
  if (before.empty() && after.empty() && scan_table_box(element, style, env, top, bottom)) {
    // Made in place on the heap, not in this frame.
    std::unique_ptr<layout::TableFlowable> table(new layout::TableFlowable(compile_table(element, style, env)));
    return table_element_box(element, style, top, bottom, std::move(table));
  }
  return stacked_rows_box(element, style, env, std::move(before), std::move(after), top, bottom);
}

std::vector<LayoutItem> compile_table_box_element(ElementCompile& e, const style::StyleContext& styles,
                                                  Ancestors& ancestors, CompileContext& ctx,
                                                  const StoryOptions& options) {
  TableCompileEnv env{
      styles,
      ancestors,
      ctx,
      options.fonts,
      options,
      [&ctx](const markup::DomNode& n) { return walk::element_info_of(ctx, n); },
      [&](const markup::DomNode& n, const style::ComputedStyle& s) {
        // The cell's record is on the ancestor stack; generated content
        // looks it up as the element's own.
        const css::ElementInfo info = ancestors.back();
        ancestors.pop_back();
        std::vector<LayoutItem> before = compile_pseudo_element(styles, info, s, 1, ancestors, ctx, options);
        std::vector<LayoutItem> after = compile_pseudo_element(styles, info, s, 2, ancestors, ctx, options);
        ancestors.push_back(info);
        std::vector<LayoutItem> children = compile_element_children(n, styles, s, ancestors, ctx, options);
        std::vector<LayoutItem> items = walk::concat_items(std::move(before), std::move(children), std::move(after));
        return inline_run_with_breaks(std::move(items), s, options);
      },
      [&](const markup::DomNode& n, const style::ComputedStyle& s) {
        return compile_element_children(n, styles, s, ancestors, ctx, options);
      },
      [&ctx](const markup::DomNode& n, const style::ComputedStyle& s) {
        walk::apply_counters(ctx, s, n.parent().get());
      },
      [&ctx](const markup::DomNode& n) { walk::close_counter_scope(ctx, &n); },
      ctx.before_rules || ctx.after_rules};
  return compile_table_box(e.node, e.style, env, std::move(e.before_items), std::move(e.after_items));
}

}  // namespace miraloten::html
