// Flex containers in the story compile: the axes and gaps a container's
// style gives its flex flowable, the values of one item gathered from the
// layout items of a child, and the flowable built from the pending items.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "css/properties/grid_values.h"
#include "html/walk/story.h"
#include "layout/flex/flex.h"
#include "style/computed/computed_style.h"

namespace miraloten::html {

// Main axis vertical, and which axes run from their end, from the
// container's display, writing mode, direction and flex-direction.
struct FlexAxes {
  bool column = false, main_reverse = false, cross_reverse = false;
  bool operator==(const FlexAxes&) const = default;
};
FlexAxes flex_axes(const style::ComputedStyle& container);

// The gap along the inline axis (between boxes side by side) and the other.
struct FlexGaps {
  css::LengthValue inline_gap, block_gap;
};
FlexGaps flex_gaps(const style::ComputedStyle& container);

// One item while the container is compiled.
struct PendingFlexItem {
  std::optional<css::LengthValue> basis;
  layout::FlowableBox flowable;
  uint64_t order_key = 0;  // document position
  int32_t sort_value = 0;  // flex: order; grid: cell index
  float grow = 0, shrink = 1;
  int32_t order = 0;
  uint8_t align_self = 255, justify_self = 255;
  int32_t z_index = 0;
};

// The flex values of a child from its layout items: the largest grow, the
// largest shrink (from the first), the smallest order and the first basis
// that gives a size.
struct FlexItemValues {
  std::optional<css::LengthValue> basis;
  float grow = 0, shrink = 1;
  int32_t order = 0;
};
FlexItemValues aggregate_flex_values(const std::vector<LayoutItem>& items);

// The flowable of a child's layout items: the only one, or an anonymous
// block holding them all (none for no items).
layout::FlowableBox flex_item_box(std::vector<LayoutItem> items, const style::ComputedStyle& container);

// The order key of child index i: (i + 1) x 1024, saturating.
uint64_t flex_child_order_key(uint64_t child_index);

// Grid settings of the flowable.
struct GridFlexSettings {
  uint64_t columns = 1;
  std::vector<layout::GridTrack> row_tracks, column_tracks;
};

// The container's flex flowable over the sorted pending items.
layout::FlexFlowable build_flex_flowable(const style::ComputedStyle& container, std::vector<PendingFlexItem> items,
                                         const GridFlexSettings* grid);

}  // namespace miraloten::html
