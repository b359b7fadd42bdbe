// Drawing items onto a canvas, and the rectangles that items cover.
//
// The replay is the one place where SVG drawings become draw commands; it
// reads nothing but the items. Coordinates move by the offset and are never
// flipped: item space and canvas space both grow downwards.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "canvas/canvas.h"
#include "core/pt.h"
#include "svg/items.h"

namespace miraloten::svg {

// One path command per segment at the offset, each coordinate on the
// 1/1000 pt grid (non-finite values become 0).
void replay_path_segments(canvas::Canvas& canvas, std::span<const PathSeg> segments, Pt dx, Pt dy);

void replay_svg_items(std::span<const SvgItem> items, canvas::Canvas& canvas, Pt offset_x, Pt offset_y);

// The ConcatMatrix that places content drawn in the matrix's source space
// at the offset, in the canvas's convention for y-down content.
void concat_svg_item_transform(canvas::Canvas& canvas, const Matrix& m, Pt offset_x, Pt offset_y);

// "svg-effect:" and 16 hex digits of the hash of the group item's debug text.
std::string svg_effect_name(const SvgItem& group);

struct ItemBounds {
  float left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const ItemBounds&) const = default;
};

struct SvgFragment {
  std::string source_id;
  Pt x, y, width, height;
  bool operator==(const SvgFragment&) const = default;
};

std::optional<ItemBounds> rect_from_xywh(float x, float y, float width, float height);
std::optional<ItemBounds> svg_item_bounds(const SvgItem& item);
// Every group with a source id and bounds, depth first.
void collect_svg_fragments(std::span<const SvgItem> items, std::vector<SvgFragment>& out);

}  // namespace miraloten::svg
