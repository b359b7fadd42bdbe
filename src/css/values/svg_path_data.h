// SVG path data (the "d" attribute grammar) into absolute segments of four
// kinds: move, line, cubic curve and close. Horizontal and vertical lines
// become lines; quadratic curves and elliptical arcs become cubic curves.
// Coordinates stay in user units as single-precision floats.
//
// It lives with the CSS values because path() of clip-path reads it; the SVG
// renderer, higher up, reuses the same reader and segment type.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace miraloten::css {

// One segment; kinds numbered as the stored SVG segments are (0 move, 1 line,
// 2 curve, 3 close). Move and line use c[0], c[1]; a curve holds its first
// control point, its second control point and its end point in that order.
struct PathSeg {
  enum Kind : uint8_t { MoveTo = 0, LineTo = 1, CurveTo = 2, Close = 3 };
  Kind kind = MoveTo;
  std::array<float, 6> c{};
  bool operator==(const PathSeg&) const = default;
};

// The byte cursor of path data.
struct PathCursor {
  std::string_view data;
  size_t position = 0;
};

// The next number: separators (tab, line feed, carriage return, space and
// ",") are skipped, then an optional sign, digits, an optional "." with
// digits and an optional exponent are taken ("1.2.3" is 1.2 then .3, "10-5"
// is 10 then -5). With no digit at all the cursor goes back to where the
// number would have started; a malformed exponent ("5e") gives nothing with
// the cursor after it.
std::optional<float> scan_svg_number(PathCursor& cursor);

// The whole path data. It never fails: letters that are no command are taken
// and do nothing; an incomplete group of arguments is dropped; data on which
// no command can go on (a number before the first command, after "Z" or after
// an unknown letter, a stray sign) ends the reading with the segments read so
// far.
std::vector<PathSeg> parse_svg_path_data(std::string_view data);

// The cubic curves of an elliptical arc from (x0, y0) to (x, y) (the SVG
// endpoint form, radii scaled up when too small); a zero radius or an end
// equal to the start gives one line to (x, y). Appended to `out`.
void svg_arc_to_beziers(bool large_arc, bool sweep, float x0, float y0, float rx, float ry, float rotation_deg,
                        float x, float y, std::vector<PathSeg>& out);

}  // namespace miraloten::css
