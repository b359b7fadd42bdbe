/*
 * Feeds stored segments to the canvas in array order, choosing the call by the numeric kind and
 * shifting each coordinate by dx or dy after its conversion to Pt. A close segment reads no
 * coordinates.
 */
#include "svg/path_replay.h"

namespace miraloten::svg {

void replay_path_segments(canvas::Canvas& canvas, const PathSegment* segments, std::size_t count, Pt dx, Pt dy) {
  for (std::size_t i = 0; i < count; ++i) {
    const PathSegment& s = segments[i];
    auto x = [&](int k) { return Pt::add(Pt::from_f32(s.coordinates[k]), dx); };
    auto y = [&](int k) { return Pt::add(Pt::from_f32(s.coordinates[k]), dy); };
    switch (s.kind) {
      case 1: canvas.line_to(x(0), y(1)); break;
      case 2: canvas.curve_to(x(0), y(1), x(2), y(3), x(4), y(5)); break;
      case 3: canvas.close_path(); break;
      default: canvas.move_to(x(0), y(1)); break;
    }
  }
}

}  // namespace miraloten::svg
