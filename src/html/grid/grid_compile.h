// Flex and grid containers in the story compile: one element whose display
// is flex, inline-flex, grid or inline-grid becomes one block item, the
// element's box around a flex flowable of its items. A grid is a flex
// flowable of its cells in row-major order, C cells a row.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "html/grid/flex_compile.h"
#include "markup/dom.h"
#include "style/computed/computed_style.h"

namespace miraloten::html {

// What the walk that calls the compile offers it.
struct FlexChildCompiler {
  // The computed style of an element child, the container as its parent.
  std::function<style::ComputedStyle(const markup::DomNode& child)> child_style;
  // One child node (element or text) compiled into layout items; `style` is
  // the element's computed style, null for other nodes.
  std::function<std::vector<LayoutItem>(const markup::DomNode& child, const style::ComputedStyle* style)>
      compile_child;
  // The element's own box around its flex flowable, at `width`, with a
  // structure role ("" for none) and the figure flag.
  std::function<layout::FlowableBox(layout::FlowableBox flex, const css::LengthValue& width, const std::string& role,
                                    bool figure)>
      make_box;
};

// The grid's cells at most: rows past this many cells are clamped into the
// last row that fits, as the implicit grid may be clamped.
inline constexpr uint64_t kMaxGridCells = uint64_t(1) << 20;

// The one block item of a flex or grid container; `before` and `after` are
// the items of its ::before and ::after content. `compile_grid` (story.h)
// calls it with the walk's child compile and box builder.
std::vector<LayoutItem> compile_flex_container(const markup::DomNode& element, const style::ComputedStyle& style,
                                     const std::vector<LayoutItem>& before, const std::vector<LayoutItem>& after,
                                     const FlexChildCompiler& children);

// Cells 0..last in order from items sorted by (cell, order key): one item as
// it is, several as one overlay, an empty cell as a spacer sized by its
// column track. `occupied_max` is the largest occupied cell key, if any.
std::vector<PendingFlexItem> assemble_grid_cells(std::vector<PendingFlexItem> items, uint64_t columns,
                                                 const css::TrackList& resolved, std::optional<uint64_t> occupied_max,
                                                 const std::optional<css::LengthValue>& equal_basis);

}  // namespace miraloten::html
