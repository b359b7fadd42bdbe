// Replay of stored SVG path segments onto a canvas.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "canvas/canvas.h"
#include "core/pt.h"

namespace miraloten::svg {

// One stored path segment, coordinates in points.
struct PathSegment {
  // 0 move to, 1 line to, 2 cubic curve to, 3 close path; any other value is
  // replayed as a move to.
  uint32_t kind = 0;
  // Move and line use (x, y); a curve uses (x1, y1, x2, y2, x, y).
  std::array<float, 6> coordinates{};
};

// Appends one path command per segment, each coordinate quantised to the
// 1/1000 pt grid (non-finite values become 0) and offset by (dx, dy); in
// flattening mode the canvas maps the points through its matrix.
void replay_path_segments(canvas::Canvas& canvas, const PathSegment* segments, std::size_t count, Pt dx, Pt dy);

}  // namespace miraloten::svg
