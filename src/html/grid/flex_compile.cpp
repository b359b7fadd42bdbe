/*
 * Turns a container's computed style and its pending items into the flex flowable used for layout;
 * a grid takes the same path as a wrapping flex of cells. build_flex_flowable gets its directions
 * and gaps from flex_axes and flex_gaps, then pairs items with the built entries by index. The
 * other functions serve earlier steps: gathering one child's flex values, boxing its layout items
 * and giving it a sort key.
 */
#include "html/grid/flex_compile.h"

#include <algorithm>
#include <cmath>

#include "html/grid/grid_tracks.h"
#include "layout/containers/container.h"

namespace miraloten::html {

// A grid never sets `column`: its cells arrive in row order, so writing mode and direction only
// choose the ends to start from. For flex, a vertical writing mode swaps the physical axes, so Row
// runs down the page.
FlexAxes flex_axes(const style::ComputedStyle& container) {
  const bool grid = container.display == css::DisplayValue::Grid || container.display == css::DisplayValue::InlineGrid;
  const bool horizontal = container.writing_mode == 0;
  const bool d = container.direction == 1;
  // VerticalRl and SidewaysRl lay blocks out right to left.
  const bool rtl_block = container.writing_mode == 1 || container.writing_mode == 3;
  if (grid) return horizontal ? FlexAxes{false, d, false} : FlexAxes{false, rtl_block, d};
  switch (container.layout->flex_direction) {
    case css::FlexDirection::Row:
      return horizontal ? FlexAxes{false, d, false} : FlexAxes{true, d, rtl_block};
    case css::FlexDirection::RowReverse:
      return horizontal ? FlexAxes{false, !d, false} : FlexAxes{true, !d, rtl_block};
    case css::FlexDirection::Column:
      return horizontal ? FlexAxes{true, false, d} : FlexAxes{false, rtl_block, d};
    case css::FlexDirection::ColumnReverse:
      return horizontal ? FlexAxes{true, true, d} : FlexAxes{false, !rtl_block, d};
  }
  return {};
}

FlexGaps flex_gaps(const style::ComputedStyle& container) {
  const auto& layout = *container.layout;
  // The result is physical: in a vertical writing mode the two gaps change places.
  if (container.writing_mode == 0) return {layout.gap, layout.row_gap};
  return {layout.row_gap, layout.gap};
}

FlexItemValues aggregate_flex_values(const std::vector<LayoutItem>& items) {
  FlexItemValues out;
  bool first_shrink = true;
  for (const LayoutItem& item : items) {
    if (!std::isnan(item.flex_grow)) out.grow = std::max(out.grow, item.flex_grow);
    if (!std::isnan(item.flex_shrink)) {
      // The first usable shrink replaces the default 1 instead of competing with it: 0 and 0.5
      // give 0.5, not 1. NaN is skipped.
      out.shrink = first_shrink ? item.flex_shrink : std::max(out.shrink, item.flex_shrink);
      first_shrink = false;
    }
    if (!out.basis && length_gives_size(item.basis)) out.basis = item.basis;
  }
  if (!items.empty()) {
    // Starts from a real item, since the default 0 would beat positive orders: 2 and 3 must give
    // 2.
    out.order = items.front().order;
    for (const LayoutItem& item : items) out.order = std::min(out.order, item.order);
  }
  return out;
}

layout::FlowableBox flex_item_box(std::vector<LayoutItem> items, const style::ComputedStyle& container) {
  std::vector<layout::FlowableBox> boxes = group_inline_runs(std::move(items));
  if (boxes.size() == 1) return std::move(boxes.front());
  // Callers drop the item on null, so a child without boxes leaves no empty item.
  if (boxes.empty()) return nullptr;
  auto box = std::make_unique<layout::ContainerFlowable>(std::move(boxes), container.font_size,
                                                         container.root_font_size);
  box->visible = container.visibility == css::Visibility::Visible;
  return box;
}

uint64_t flex_child_order_key(uint64_t child_index) {
  constexpr uint64_t kLast = (uint64_t(1) << 54) - 1;
  // (i + 1) * 1024 would reach 2^64 at i = 2^54 - 1, so keys saturate from there. Index 0 gives
  // 1024, which leaves 0 for ::before content and room between neighbours for the items of a
  // display: contents child.
  if (child_index >= kLast) return UINT64_MAX;
  return (child_index + 1) * 1024;
}

layout::FlexFlowable build_flex_flowable(const style::ComputedStyle& container, std::vector<PendingFlexItem> items,
                                         const GridFlexSettings* grid) {
  const auto& layout = *container.layout;
  const FlexAxes axes = flex_axes(container);
  const FlexGaps gaps = flex_gaps(container);
  const bool wrap = grid || layout.flex_wrap != css::FlexWrap::NoWrap;
  std::vector<layout::CompiledFlexItem> compiled;
  compiled.reserve(items.size());
  for (PendingFlexItem& p : items) {
    layout::CompiledFlexItem c;
    // Only basis and flowable are moved out; z_index and justify_self stay readable in `items` for
    // the loops below.
    c.basis = std::move(p.basis);
    c.child = std::move(p.flowable);
    c.grow = p.grow;
    c.shrink = p.shrink;
    c.align = p.align_self;
    compiled.push_back(std::move(c));
  }
  layout::FlexFlowable flex = layout::FlexFlowable::make(
      std::move(compiled), axes.column, static_cast<uint8_t>(layout.justify_content),
      static_cast<uint8_t>(layout.align_items), static_cast<uint8_t>(layout.align_content), gaps.inline_gap, wrap,
      container.font_size, container.root_font_size);
  for (size_t i = 0; i < items.size(); ++i) flex.items[i].z_index = items[i].z_index;
  flex.main_reverse = axes.main_reverse;
  flex.wrap_reverse = !grid && layout.flex_wrap == css::FlexWrap::WrapReverse;
  flex.cross_reverse = axes.cross_reverse;
  flex.inline_level = container.display == css::DisplayValue::InlineFlex;
  flex.horizontal_gap = gaps.inline_gap;
  flex.vertical_gap = gaps.block_gap;
  if (grid) {
    flex.grid_columns = grid->columns;
    flex.row_tracks = grid->row_tracks;
    flex.column_tracks = grid->column_tracks;
    flex.column_widths.reset();
    flex.definite_height = length_gives_size(container.box->height);
    flex.draw_with_definite_layout =
        length_gives_size(container.box->min_height) || length_gives_size(container.box->max_height);
    flex.justify_items = static_cast<uint8_t>(layout.justify_items);
    for (size_t i = 0; i < items.size(); ++i) flex.items[i].justify_self = items[i].justify_self;
  }
  flex.reset_memo();
  return flex;
}

}  // namespace miraloten::html
