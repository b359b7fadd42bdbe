/*
 * Turns path text into absolute move, line, curve and close segments. PathReader moves one cursor
 * over the text: run picks a command letter, or repeats the last one when arguments follow
 * directly, and run_command hands over to a handler that takes argument groups until one is
 * missing. The handlers append segments and update the current point, which relative coordinates
 * and reflected control points are computed from, so each must leave that state right for the
 * next. Number scanning and the conversion of arcs work without the class and can be called on
 * their own.
 */
#include "css/values/svg_path_data.h"

#include <cmath>

#include "css/syntax/text.h"
#include "css/values/value_numbers.h"

namespace miraloten::css {

namespace {

// A comma counts as plain white space, so "1,,2" reads as 1 and 2.
inline bool is_path_separator(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ','; }

void skip_separators(PathCursor& cur) {
  while (cur.position < cur.data.size() && is_path_separator(cur.data[cur.position])) ++cur.position;
}

struct Point {
  float x = 0, y = 0;
};

// A flag of an arc: a lone "0" or "1" byte (so "0110" is two flags and 10),
// else a number whose magnitude above 0.5 means set.
std::optional<bool> scan_arc_flag(PathCursor& cur) {
  skip_separators(cur);
  if (cur.position >= cur.data.size()) return std::nullopt;
  const char c = cur.data[cur.position];
  // Just one byte is taken here: "0.7" gives a cleared flag and leaves ".7" for the next argument.
  if (c == '0' || c == '1') {
    ++cur.position;
    return c == '1';
  }
  std::optional<float> v = scan_svg_number(cur);
  if (!v) return std::nullopt;
  return std::fabs(*v) > 0.5f;
}

// Reads n numbers; false as soon as one is missing.
template <size_t N>
bool scan_group(PathCursor& cur, std::array<float, N>& out) {
  // Numbers read before the missing one stay consumed: in "L 1 2 3 M 4 5" the 3 is dropped and
  // reading goes on at M.
  for (size_t i = 0; i < N; ++i) {
    std::optional<float> v = scan_svg_number(cur);
    if (!v) return false;
    out[i] = *v;
  }
  return true;
}

PathSeg move_to(float x, float y) { return PathSeg{PathSeg::MoveTo, {x, y, 0, 0, 0, 0}}; }
PathSeg line_to(float x, float y) { return PathSeg{PathSeg::LineTo, {x, y, 0, 0, 0, 0}}; }
PathSeg curve_to(Point a, Point b, Point e) { return PathSeg{PathSeg::CurveTo, {a.x, a.y, b.x, b.y, e.x, e.y}}; }

class PathReader {
 public:
  explicit PathReader(std::string_view data) : cur_{data, 0} {}

  // Good for one call per reader, since the result is moved out of out_ at the end.
  std::vector<PathSeg> run() {
    while (true) {
      skip_separators(cur_);
      if (cur_.position >= cur_.data.size()) break;
      const size_t before = cur_.position;
      const char b = cur_.data[cur_.position];
      const bool took_letter = is_ascii_alpha((unsigned char)b);
      if (took_letter) {
        // Kept after its handler returns, so that a later round can repeat the command when it
        // finds arguments without a letter.
        command_ = b;
        ++cur_.position;
      } else if (!is_argument_command(command_)) {
        break;  // numbers before any command, after Z or after an unknown letter
      }
      run_command();
      // A letter is progress in itself. Without one, the handler must have moved the cursor or the
      // loop would never end. It can have moved without a segment: in "L 5e 1 2" the malformed
      // "5e" ends the first run of lines, and L is then repeated for 1 and 2.
      if (!took_letter && cur_.position == before) break;  // nothing can go on here
    }
    return std::move(out_);
  }

 private:
  static bool is_argument_command(char c) {
    // Setting bit 0x20 folds upper case to lower. The initial 0 becomes a space here and so is
    // refused.
    switch (c | 0x20) {
      case 'm': case 'l': case 'h': case 'v': case 'c': case 's': case 'q': case 't': case 'a': return true;
      default: return false;
    }
  }

  void run_command() {
    const bool rel = command_ >= 'a' && command_ <= 'z';
    switch (command_ | 0x20) {
      case 'm': return moves(rel);
      case 'l': return lines(rel);
      case 'h': return axis_lines(rel, true);
      case 'v': return axis_lines(rel, false);
      case 'c': return curves(rel);
      case 's': return smooth_curves(rel);
      case 'q': return quadratics(rel, false);
      case 't': return quadratics(rel, true);
      case 'a': return arcs(rel);
      case 'z':
        out_.push_back(PathSeg{PathSeg::Close, {}});
        // Drawing goes on from the start of the subpath: after "M10 10 l5 0 z", "l1 1" ends at
        // (11, 11).
        pos_ = start_;
        has_ctrl_ = was_quad_ = false;
        return;
      default: return;  // a letter that is no command
    }
  }

  Point end_point(float x, float y, bool rel) const { return rel ? Point{pos_.x + x, pos_.y + y} : Point{x, y}; }

  // The first pair moves, later pairs draw lines: "m10 10 5 5" moves to (10, 10) and draws to (15,
  // 15). Only the first sets start_, the point that a close returns to.
  void moves(bool rel) {
    std::array<float, 2> g;
    bool first = true;
    while (scan_group(cur_, g)) {
      const Point p = end_point(g[0], g[1], rel);
      if (first) {
        out_.push_back(move_to(p.x, p.y));
        start_ = p;
        first = false;
      } else {
        out_.push_back(line_to(p.x, p.y));
      }
      pos_ = p;
      has_ctrl_ = was_quad_ = false;
    }
  }

  void lines(bool rel) {
    std::array<float, 2> g;
    while (scan_group(cur_, g)) {
      pos_ = end_point(g[0], g[1], rel);
      out_.push_back(line_to(pos_.x, pos_.y));
    }
    has_ctrl_ = was_quad_ = false;
  }

  void axis_lines(bool rel, bool horizontal) {
    std::array<float, 1> g;
    while (scan_group(cur_, g)) {
      // A reference into pos_, so the other coordinate is kept: "h5" at (10, 20) draws to (15,
      // 20).
      float& axis = horizontal ? pos_.x : pos_.y;
      axis = rel ? axis + g[0] : g[0];
      out_.push_back(line_to(pos_.x, pos_.y));
    }
    has_ctrl_ = was_quad_ = false;
  }

  void curves(bool rel) {
    std::array<float, 6> g;
    while (scan_group(cur_, g)) {
      // All three points are relative to the same current point; add_cubic moves it only after
      // they are computed.
      const Point c1 = end_point(g[0], g[1], rel), c2 = end_point(g[2], g[3], rel), e = end_point(g[4], g[5], rel);
      add_cubic(c1, c2, e);
    }
  }

  void smooth_curves(bool rel) {
    std::array<float, 4> g;
    while (scan_group(cur_, g)) {
      // Mirrors the last control point through the current point: with (8, 6) and a current point
      // of (10, 10) it gives (12, 14).
      const Point c1 = has_ctrl_ ? Point{2 * pos_.x - ctrl_.x, 2 * pos_.y - ctrl_.y} : pos_;
      const Point c2 = end_point(g[0], g[1], rel), e = end_point(g[2], g[3], rel);
      add_cubic(c1, c2, e);
    }
  }

  void add_cubic(Point c1, Point c2, Point e) {
    out_.push_back(curve_to(c1, c2, e));
    pos_ = e;
    ctrl_ = c2;
    has_ctrl_ = true;
    was_quad_ = false;
  }

  void quadratics(bool rel, bool smooth) {
    constexpr float kTwoThirds = 0.6666667f;
    while (true) {
      Point q, e;
      if (smooth) {
        std::array<float, 2> g;
        if (!scan_group(cur_, g)) break;
        // Reflects the quadratic's own control point, not that of the cubic made from it, which is
        // why quad_ is kept apart from ctrl_.
        q = was_quad_ ? Point{2 * pos_.x - quad_.x, 2 * pos_.y - quad_.y} : pos_;
        e = end_point(g[0], g[1], rel);
      } else {
        std::array<float, 4> g;
        if (!scan_group(cur_, g)) break;
        q = end_point(g[0], g[1], rel);
        e = end_point(g[2], g[3], rel);
      }
      // The same curve as a cubic: each control point lies two thirds of the way from an end to q.
      // From (0, 0) by q (3, 3) to (6, 0) they are (2, 2) and (4, 2).
      const Point c1{pos_.x + kTwoThirds * (q.x - pos_.x), pos_.y + kTwoThirds * (q.y - pos_.y)};
      const Point c2{e.x + kTwoThirds * (q.x - e.x), e.y + kTwoThirds * (q.y - e.y)};
      out_.push_back(curve_to(c1, c2, e));
      pos_ = e;
      ctrl_ = c2;
      quad_ = q;
      has_ctrl_ = was_quad_ = true;
    }
  }

  void arcs(bool rel) {
    while (true) {
      // Flags need their own reader, so the seven arguments are taken in steps; a gap at any step
      // drops this arc.
      std::array<float, 3> radii;
      if (!scan_group(cur_, radii)) break;
      std::optional<bool> large = scan_arc_flag(cur_);
      if (!large) break;
      std::optional<bool> sweep = scan_arc_flag(cur_);
      if (!sweep) break;
      std::array<float, 2> g;
      if (!scan_group(cur_, g)) break;
      const Point e = end_point(g[0], g[1], rel);
      // An arc can append one line, several curves or nothing, so the loop below looks only at
      // what was added from this index on.
      const size_t first = out_.size();
      svg_arc_to_beziers(*large, *sweep, pos_.x, pos_.y, radii[0], radii[1], radii[2], e.x, e.y, out_);
      pos_ = e;
      was_quad_ = false;
      has_ctrl_ = false;
      for (size_t i = first; i < out_.size(); ++i)
        if (out_[i].kind == PathSeg::CurveTo) {
          has_ctrl_ = true;
          ctrl_ = Point{out_[i].c[2], out_[i].c[3]};
        }
    }
  }

  PathCursor cur_;
  std::vector<PathSeg> out_;
  // The current point and the subpath start begin at the origin. ctrl_ and quad_ mean something
  // only while has_ctrl_ and was_quad_ are set.
  Point pos_, start_, ctrl_, quad_;
  bool has_ctrl_ = false, was_quad_ = false;
  char command_ = 0;
};

}  // namespace

std::optional<float> scan_svg_number(PathCursor& cur) {
  skip_separators(cur);
  const std::string_view d = cur.data;
  if (cur.position >= d.size()) return std::nullopt;
  const size_t start = cur.position;
  size_t i = start;
  bool digits = false;
  if (d[i] == '+' || d[i] == '-') ++i;
  while (i < d.size() && is_ascii_digit((unsigned char)d[i])) ++i, digits = true;
  if (i < d.size() && d[i] == '.') {
    ++i;
    while (i < d.size() && is_ascii_digit((unsigned char)d[i])) ++i, digits = true;
  }
  if (i < d.size() && (d[i] == 'e' || d[i] == 'E')) {
    ++i;
    if (i < d.size() && (d[i] == '+' || d[i] == '-')) ++i;
    while (i < d.size() && is_ascii_digit((unsigned char)d[i])) ++i, digits = true;
  }
  // A lone sign or "." leaves the cursor in front of it, which is how run notices that nothing can
  // go on.
  if (!digits) return std::nullopt;
  cur.position = i;
  return decimal_to_f32(d.substr(start, i - start));
}

std::vector<PathSeg> parse_svg_path_data(std::string_view data) { return PathReader(data).run(); }

void svg_arc_to_beziers(bool large_arc, bool sweep, float x0, float y0, float rx, float ry, float rotation_deg,
                        float x, float y, std::vector<PathSeg>& out) {
  if (rx == 0.0f || ry == 0.0f || (x0 == x && y0 == y)) {
    out.push_back(line_to(x, y));
    return;
  }
  rx = std::fabs(rx);
  ry = std::fabs(ry);
  const float phi = rotation_deg * 0.017453292f;
  const float s = std::sin(phi), c = std::cos(phi);
  // Half the chord, then turned by the rotation into the axes of the ellipse.
  const float dx = (x0 - x) / 2, dy = (y0 - y) / 2;
  const float x1 = c * dx + s * dy, y1 = -s * dx + c * dy;
  // Above 1 the radii cannot span the chord. From (0, 0) to (10, 0) with radii 1 it is 25, so both
  // grow by 5.
  const float lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
  if (lambda > 1.0f) {
    const float k = std::sqrt(lambda);
    rx *= k;
    ry *= k;
  }
  const float rx2 = rx * rx, ry2 = ry * ry;
  const float d = rx2 * y1 * y1 + ry2 * x1 * x1;
  float k = 0;
  if (d != 0.0f) {
    // After scaling, the numerator should be zero, but rounding can make it slightly negative; the
    // clamp keeps the root real.
    k = std::sqrt(std::max(0.0f, (rx2 * ry2 - rx2 * y1 * y1 - ry2 * x1 * x1) / d));
    // Two ellipses pass through both ends; the sign picks the centre that fits the flags.
    if (large_arc == sweep) k = -k;
  }
  const float cxp = k * rx * y1 / ry, cyp = -k * ry * x1 / rx;
  const float cx = c * cxp - s * cyp + (x0 + x) / 2, cy = s * cxp + c * cyp + (y0 + y) / 2;
  // The start and the end as seen from the centre, on the unit circle.
  const float ux = (x1 - cxp) / rx, uy = (y1 - cyp) / ry;
  const float vx = (-x1 - cxp) / rx, vy = (-y1 - cyp) / ry;
  const float theta1 = std::atan2(uy, ux);
  float delta = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  // atan2 gives the shorter way round; a full turn is added or taken off when the sweep asks for
  // the other direction, so -90 degrees becomes 270.
  if (sweep && delta < 0) delta += 6.2831855f;
  if (!sweep && delta > 0) delta -= 6.2831855f;
  // Each curve covers at most a quarter turn: 270 degrees take three.
  const float segments = std::ceil(std::fabs(delta) / 1.5707964f);
  // Must come before the conversion to int, which is undefined for such values.
  if (!std::isfinite(segments)) return;  // NaN radii or points: no curve
  const int n = std::max(1, int(segments));
  const float step = delta / float(n);
  auto map = [&](float u, float v) { return Point{rx * c * u - ry * s * v + cx, rx * s * u + ry * c * v + cy}; };
  float t1 = theta1;
  for (int i = 0; i < n; ++i) {
    const float t2 = t1 + step;
    // The tangent length that makes a cubic follow a circular arc, about 0.5523 for a quarter
    // turn.
    const float alpha = std::tan((t2 - t1) / 4) * 1.3333334f;
    const float cos1 = std::cos(t1), sin1 = std::sin(t1), cos2 = std::cos(t2), sin2 = std::sin(t2);
    out.push_back(curve_to(map(cos1 - alpha * sin1, sin1 + alpha * cos1), map(cos2 + alpha * sin2, sin2 - alpha * cos2),
                           map(cos2, sin2)));
    t1 = t2;
  }
}

}  // namespace miraloten::css
