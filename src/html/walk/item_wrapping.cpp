/*
 * Applies one element's box-level CSS to the items its content compiled to, by moving their
 * flowables into wrapper flowables. wrap_element_items drives the work: position or float first,
 * then clear, then named strings or the running marker, then flex fields, owner metadata and
 * inline shape. A box wrapper folds the whole list into one flowable, so at most one item is left
 * after it, and an empty list stays empty. The order matters because wrappers create new items:
 * fields set on the old ones are lost, so the flex fields and metadata come after them.
 */
#include "html/walk/item_wrapping.h"

#include <cmath>

#include "core/text_tools.h"
#include "css/syntax/matcher.h"
#include "html/walk/element_style.h"
#include "html/walk/story_walk.h"
#include "layout/containers/container.h"
#include "layout/containers/positioned.h"
#include "layout/core/simple_flowables.h"
#include "layout/containers/wrappers.h"
#include "markup/dom.h"
#include "style/cascade/compute.h"
#include "style/cascade/rendered_text.h"
#include "style/computed/text_style.h"

namespace miraloten::html {

namespace {

// No value means the item gets no basis of its own; that covers auto and also inherit and initial.
std::optional<css::LengthValue> basis_of(const style::ComputedStyle& style) {
  const css::LengthValue& b = style.layout->flex_basis;
  if (is_auto_like(b)) return std::nullopt;
  return b;
}

// The flex factors are copied unclamped here; wrap_element_items later overwrites them, and the
// order, on every item it returns.
LayoutItem wrapper_item(layout::FlowableBox f, const style::ComputedStyle& style, int32_t order) {
  LayoutItem item = LayoutItem::block(std::move(f));
  item.basis = basis_of(style);
  item.flex_grow = style.layout->flex_grow;
  item.flex_shrink = style.layout->flex_shrink;
  item.order = order;
  return item;
}

std::vector<LayoutItem> one_item(layout::FlowableBox f, const style::ComputedStyle& style, int32_t order) {
  std::vector<LayoutItem> out;
  if (f) out.push_back(wrapper_item(std::move(f), style, order));
  return out;
}

// A line number of 0 and a line of kind Auto both count as not placed, so only an explicit
// placement on some side gives true.
bool has_grid_placement(const style::ComputedStyle& style) {
  const style::LayoutGroup& l = *style.layout;
  auto placed = [](const std::optional<css::GridLine>& g) { return g && g->kind != css::GridLineKind::Auto; };
  return (l.grid_column_start && *l.grid_column_start != 0) || (l.grid_row_start && *l.grid_row_start != 0) ||
         placed(l.grid_column_start_line) || placed(l.grid_column_end_line) || placed(l.grid_row_start_line) ||
         placed(l.grid_row_end_line);
}

// Words of a text joined with single spaces.
std::string normalise_words(std::string_view text) {
  std::string out;
  for (std::string_view w : core::split_unicode_words(text)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// Walks with its own stack, so a deep tree doesn't deepen the call stack. Children are pushed last
// to first and therefore popped in document order: "a", a child element holding "b", then "c"
// gives "abc".
std::string descendant_text(const markup::DomNode& element) {
  std::string out;
  std::vector<const markup::DomNode*> stack{&element};
  while (!stack.empty()) {
    const markup::DomNode* n = stack.back();
    stack.pop_back();
    if (n->is_text()) {
      out += n->text();
      continue;
    }
    const auto& c = n->child_nodes();
    for (size_t i = c.size(); i-- > 0;) stack.push_back(c[i].get());
  }
  return out;
}

// NaN compares false with everything, so `v < 0` alone would let it through.
float non_negative(float v) { return std::isnan(v) || v < 0 ? 0.0f : v; }

}  // namespace

bool holds_taller_image(const ItemWrapInput& in, const CompileContext* ctx) {
  const style::ComputedStyle& s = in.style;
  if (in.flex_child || s.position != css::PositionKind::Static || s.overflow != css::Overflow::Visible ||
      is_auto_like(s.box->height))
    return false;
  // The input carries no height for the containing block, so 150 pt is passed as the reference
  // length.
  const Pt height = css::resolve_length(s.box->height, Pt::from_points(150), s.font_size, s.root_font_size);
  if (height <= Pt::ZERO) return false;
  // Only direct children are looked at; an img inside another child element doesn't count.
  for (const markup::DomNodeRef& child : in.element.child_nodes()) {
    if (!child->is_element() || !child->is_element_named("img")) continue;
    std::optional<css::ElementInfo> scratch;
    // `kept` holds the style for this round, since `img` below is only a reference into it.
    const walk::SharedComputedStyle kept =
        ctx ? walk::element_style(ctx, in.styles, *child, walk::element_record(*ctx, *child, scratch), s, in.ancestors)
            : walk::element_style(nullptr, in.styles, *child, css::build_element_info(*child, false), s, in.ancestors);
    const style::ComputedStyle& img = *kept;
    if (img.display == css::DisplayValue::None || is_auto_like(img.box->height)) continue;
    // The image's height is resolved against the box's own height and must exceed it: in a box of
    // 100 pt an image of 120 pt gives true, one of 100 pt doesn't.
    const Pt h = css::resolve_length(img.box->height, height, img.font_size, img.root_font_size);
    if (h > height) return true;
  }
  return false;
}

// For an automatic page, page_name keeps the default of BreakHints.
layout::BreakHints fragmentation_of(const style::ComputedStyle& style) {
  layout::BreakHints h;
  if (!style.page.is_auto) h.page_name = style.page.name_hash;
  h.orphans = layout::line_count_hint(style.orphans);
  h.widows = layout::line_count_hint(style.widows);
  h.break_inside = style.break_inside;
  h.break_before = style.break_before;
  h.break_after = style.break_after;
  return h;
}

bool is_auto_like(const css::LengthValue& length) {
  const css::LengthKind k = length.kind();
  return k == css::LengthKind::Auto || k == css::LengthKind::Inherit || k == css::LengthKind::Initial;
}

std::vector<LayoutItem> make_items_inline(std::vector<LayoutItem> items, InlineAlign align) {
  for (LayoutItem& item : items) {
    item.shape = LayoutItem::Shape::Inline;
    item.align = align;
  }
  return items;
}

// Only the flowables survive the folding; the items' basis, flex factors, order and shape are
// dropped, and callers set them on the new item. The result can also be null for a single item
// without a flowable, so callers test the result and not just the list.
layout::FlowableBox single_flowable_of_items(std::vector<LayoutItem> items, const style::ComputedStyle& style) {
  if (items.empty()) return nullptr;
  if (items.size() == 1) return std::move(items.front().flowable);
  auto box = std::make_unique<layout::ContainerFlowable>(group_inline_runs(std::move(items)), style.font_size,
                                                         style.root_font_size);
  box->positioned_or_transformed = true;
  box->visible = style.visibility == css::Visibility::Visible;
  return box;
}

// With clear: none the list passes through unfolded, so several items can remain.
std::vector<LayoutItem> wrap_items_for_clear(std::vector<LayoutItem> items, const style::ComputedStyle& style) {
  uint8_t side = 0;
  switch (style.clear) {
    case css::ClearValue::None: return items;
    // The side codes handed to ClearFlowable are 0 for left, 1 for right and 2 for both.
    case css::ClearValue::Left: side = 0; break;
    case css::ClearValue::Right: side = 1; break;
    case css::ClearValue::Both: side = 2; break;
  }
  layout::FlowableBox inner = single_flowable_of_items(std::move(items), style);
  if (!inner) return {};
  return one_item(std::make_unique<layout::ClearFlowable>(std::move(inner), side), style, style.layout->order);
}

std::vector<LayoutItem> wrap_items_for_float(std::vector<LayoutItem> items, const style::ComputedStyle& style) {
  // Any other float value returns the items untouched, without folding them.
  if (style.float_ != css::FloatValue::Left && style.float_ != css::FloatValue::Right) return items;
  layout::FlowableBox inner = single_flowable_of_items(std::move(items), style);
  if (!inner) return {};
  const layout::FloatSide side =
      style.float_ == css::FloatValue::Right ? layout::FloatSide::Right : layout::FloatSide::Left;
  return one_item(std::make_unique<layout::FloatFlowable>(std::move(inner), side), style, style.layout->order);
}

std::vector<LayoutItem> wrap_items_absolute(std::vector<LayoutItem> items, const style::ComputedStyle& style) {
  layout::FlowableBox content = single_flowable_of_items(std::move(items), style);
  if (!content) return {};
  const style::BoxGroup& box = *style.box;
  // A bottom-anchored box whose line height is just past a whole CSS pixel
  // draws an aligned copy when its containing block sits on the pixel grid.
  bool snap = false;
  // Only a box whose vertical place follows from its bottom inset alone qualifies; a set top or
  // height turns the copy off.
  if (!is_auto_like(box.inset_bottom) && is_auto_like(box.inset_top) && is_auto_like(box.height)) {
    const int64_t milli = style::build_text_style(style).line_height.to_milli();
    // A CSS pixel is 0.75 pt, or 750 thousandths. A line height of 14.4 pt leaves 14400 % 750 =
    // 150 and snaps; 13.5 pt leaves 0 and 14 pt leaves 500, and neither snaps.
    int64_t rem = milli % 750;
    // The remainder takes the sign of the dividend in C++, so a negative line height is brought
    // back into 0 to 749.
    if (rem < 0) rem += 750;
    snap = rem >= 1 && rem <= 374;
  }
  // The copy has to be made before `content` is moved into the record on the next statement.
  layout::FlowableBox aligned = snap ? content->aligned_copy() : nullptr;
  auto record = std::make_unique<layout::AbsolutePositionedFlowable>(
      std::move(content), box.inset_left, box.inset_top, box.inset_right, box.inset_bottom, box.width, box.height,
      style.z_index, style.font_size, style.root_font_size);
  record->aligned_inner = std::move(aligned);
  record->hints = fragmentation_of(style);
  record->fixed = style.position == css::PositionKind::Fixed;
  record->grid_placed = has_grid_placement(style);
  // The order of 0 is provisional: wrap_element_items writes the style's order afterwards.
  return one_item(std::move(record), style, 0);
}

std::vector<LayoutItem> wrap_items_relative(std::vector<LayoutItem> items, const style::ComputedStyle& style) {
  layout::FlowableBox content = single_flowable_of_items(std::move(items), style);
  if (!content) return {};
  const style::BoxGroup& box = *style.box;
  // The insets are stored as unresolved CSS lengths, together with the two font sizes that
  // relative units need.
  auto record = std::make_unique<layout::RelativePositionedFlowable>();
  record->hints = fragmentation_of(style);
  record->inset_left = box.inset_left;
  record->inset_top = box.inset_top;
  record->inset_right = box.inset_right;
  record->inset_bottom = box.inset_bottom;
  record->inner = std::move(content);
  record->font_size = style.font_size;
  record->root_font_size = style.root_font_size;
  record->z = style.z_index;
  return one_item(std::move(record), style, 0);
}

// The first item is wrapped rather than a new one added, so the number of items doesn't change.
// Pairs with the same name are all kept, in their order.
std::vector<LayoutItem> attach_named_strings(std::vector<LayoutItem> items,
                                             std::vector<std::pair<std::string, std::string>> named) {
  if (items.empty() || named.empty()) return items;
  auto entries = std::make_shared<std::vector<layout::MetaEntry>>();
  entries->reserve(named.size());
  for (auto& [name, value] : named)
    entries->push_back(layout::MetaEntry{"__mq_named_string:" + name, std::move(value)});
  LayoutItem& first = items.front();
  first.flowable = std::make_unique<layout::MetaFlowable>(std::move(first.flowable), std::move(entries));
  return items;
}

void offset_inline_items_relative(std::vector<LayoutItem>& items, const style::ComputedStyle& style) {
  const style::BoxGroup& box = *style.box;
  for (LayoutItem& item : items) {
    // Each inline item gets its own wrapper, so the list isn't folded as in wrap_items_relative.
    // Block items, items without a flowable and collapsible spaces stay as they are.
    if (!item.flowable || !item.is_inline() || item.flowable->is_collapsible_space()) continue;
    auto record = std::make_unique<layout::RelativePositionedFlowable>();
    record->inset_left = box.inset_left;
    record->inset_top = box.inset_top;
    record->inset_right = box.inset_right;
    record->inset_bottom = box.inset_bottom;
    record->inner = std::move(item.flowable);
    record->font_size = style.font_size;
    record->root_font_size = style.root_font_size;
    record->z = style.z_index;
    item.flowable = std::move(record);
  }
}

// Gives exactly one pair for each string-set entry, in order. A missing attribute yields an empty
// value rather than no pair, so the result is empty only when string-set is.
std::vector<std::pair<std::string, std::string>> evaluate_named_strings(const markup::DomNode& element,
                                                                        const style::ComputedStyle& style) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto& entries = style.layout->string_set;
  out.reserve(entries.size());
  for (const css::StringSetEntry& e : entries) {
    std::string value;
    switch (e.source) {
      case css::StringSetSource::Literal: value = normalise_words(e.text); break;
      case css::StringSetSource::Attribute:
        if (auto v = markup::get_attribute(element.attributes(), e.text)) value = normalise_words(*v);
        break;
      case css::StringSetSource::ContentText: value = normalise_words(descendant_text(element)); break;
    }
    out.emplace_back(e.name, std::move(value));
  }
  return out;
}

std::vector<LayoutItem> wrap_element_items(std::vector<LayoutItem> items, const ItemWrapInput& in) {
  const style::ComputedStyle& s = in.style;
  // Without an answer decided earlier the test runs here with a null context, so the img styles
  // don't go through the context's cache.
  const bool tall_image = in.taller_image ? *in.taller_image : holds_taller_image(in, nullptr);

  // An empty significant element leaves an anchor carrying its metadata.
  if (items.empty() && in.owner_meta) {
    LayoutItem anchor = LayoutItem::block(std::make_unique<layout::Spacer>(fragmentation_of(s), Pt::from_milli(10)));
    anchor.basis = basis_of(s);
    anchor.flex_grow = s.layout->flex_grow;
    anchor.flex_shrink = s.layout->flex_shrink;
    anchor.order = s.layout->order;
    items.push_back(std::move(anchor));
  }

  switch (s.position) {
    case css::PositionKind::Absolute:
    case css::PositionKind::Fixed: items = wrap_items_absolute(std::move(items), s); break;
    case css::PositionKind::Relative: items = wrap_items_relative(std::move(items), s); break;
    case css::PositionKind::Static:
    // Sticky is treated like static apart from the tall-image case, so its insets have no effect
    // here.
    case css::PositionKind::Sticky:
      if (s.position == css::PositionKind::Static && tall_image)
        items = wrap_items_relative(std::move(items), s);
      else if (!in.flex_child)
        items = wrap_items_for_float(std::move(items), s);
      break;
  }
  // Clear goes around the result of the switch: float: left with clear: both gives a ClearFlowable
  // that holds a FloatFlowable.
  if (!in.flex_child) items = wrap_items_for_clear(std::move(items), s);

  std::vector<std::pair<std::string, std::string>> named;
  // The values come from the element's DOM and not from the items, so the wrapping above doesn't
  // affect them.
  if (!s.layout->string_set.empty()) named = evaluate_named_strings(in.element, s);

  // A running element leaves only a marker in the list, with the content and the named strings
  // inside it. The strings are therefore not attached as metadata as well.
  if (s.running_name) {
    if (items.empty()) return items;
    layout::FlowableBox content;
    if (items.size() == 1) {
      content = std::move(items.front().flowable);
    } else {
      // Built like the container in single_flowable_of_items, but without marking it as
      // positioned, so it doesn't become a containing block through that flag.
      auto box = std::make_unique<layout::ContainerFlowable>(group_inline_runs(std::move(items)), s.font_size,
                                                             s.root_font_size);
      box->visible = s.visibility == css::Visibility::Visible;
      content = std::move(box);
    }
    auto marker = std::make_unique<layout::RunningElementMarkerFlowable>();
    marker->content = std::move(content);
    marker->name = s.running_name;
    marker->named_strings =
        std::make_shared<const std::vector<std::pair<std::string, std::string>>>(std::move(named));
    marker->hints = fragmentation_of(s);
    // After a move the vector's content is unspecified, so it is cleared before the marker goes
    // in.
    items.clear();
    items.push_back(LayoutItem::block(std::move(marker)));
  } else if (!named.empty()) {
    items = attach_named_strings(std::move(items), std::move(named));
  }

  // Negative and NaN factors become 0, so a flex-grow of -1 reaches layout as 0.
  const float grow = non_negative(s.layout->flex_grow);
  const float shrink = non_negative(s.layout->flex_shrink);
  for (LayoutItem& item : items) {
    item.flex_grow = grow;
    item.flex_shrink = shrink;
    item.order = s.layout->order;
    // The parent's basis replaces the item's own only for a flex child that was given one;
    // otherwise the basis set by a wrapper or the anchor stays.
    if (in.flex_child && in.child_basis) item.basis = in.child_basis;
  }

  // Each remaining item gets its own wrapper around the same metadata. It goes outside the named
  // strings and the running marker.
  if (in.owner_meta) {
    for (LayoutItem& item : items)
      item.flowable = std::make_unique<layout::MetaFlowable>(std::move(item.flowable), in.owner_meta);
  }

  // An inline-level display makes the box inline only in normal flow: absolute or fixed position,
  // a float or a flex parent leaves the items with the shape they have.
  const bool in_flow_position = s.position == css::PositionKind::Static ||
                                s.position == css::PositionKind::Relative ||
                                s.position == css::PositionKind::Sticky;
  const css::DisplayValue d = s.display;
  const bool inline_level_box = d == css::DisplayValue::InlineBlock || d == css::DisplayValue::InlineTable ||
                                d == css::DisplayValue::InlineFlex || d == css::DisplayValue::InlineGrid;
  if (in_flow_position && !in.flex_child && s.float_ == css::FloatValue::None && inline_level_box)
    items = make_items_inline(std::move(items), walk::resolve_vertical_align(s, s.font_size));
  return items;
}

}  // namespace miraloten::html
