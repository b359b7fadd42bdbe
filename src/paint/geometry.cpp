/*
 * Turns rectangles, radii and side widths into path, clip, fill and stroke commands, and derives
 * new radii and pixel-aligned edges from given ones. The forms that take eight radii go through
 * append_rounded_rect_path, which limits the radii and then records a plain rectangle, cubics
 * computed in milli-points, or corners built from Pt sums. Rounded paths run clockwise from the
 * left end of the top edge, and each segment starts where the last one ended, so the order of the
 * canvas calls matters.
 */
#include "paint/geometry.h"

#include <cmath>

namespace miraloten::paint {

Pt resolve(const BoxRecord& box, const css::LengthValue& v, Pt base) {
  return css::resolve_length(v, base, box.font_size, box.root_font_size);
}

namespace {

// The top-right quarter of a unit circle, y down, as four cubics of 22.5
// degrees: (control 1, control 2, end) per row.
constexpr float kQuarterTable[4][6] = {
    {0.13260825f, -1.0f, 0.2601694f, -0.9746265f, 0.38268343f, -0.9238795f},
    {0.5051975f, -0.8731325f, 0.6133386f, -0.80087495f, 0.70710677f, -0.70710677f},
    {0.80087495f, -0.6133386f, 0.8731325f, -0.5051975f, 0.9238795f, -0.38268343f},
    {0.9746265f, -0.2601694f, 1.0f, -0.13260825f, 1.0f, 0.0f},
};

bool all_non_positive(const CornerRadii& radii) {
  for (Pt v : radii.r)
    if (v > Pt()) return false;
  return true;
}

// How far a cubic's control point lies from its arc end towards the corner; a radius of 10 gives
// about 5.523.
Pt k_of(Pt r) { return Pt::from_f32(r.to_f32() * kKappa); }

// Pt sums are formed in milli-points: a + b is from_milli(to_milli(a) +
// to_milli(b)), and to_milli(from_milli(m)) is m while |m| stays below
// 2^41. So with every term below 2^38 in magnitude, a sum of up to four
// terms can be added in milli-points and converted once: the same Pt.
constexpr int64_t kExactMilli = int64_t(1) << 38;

// append_rounded_rect_path's curve form, corners given already scaled (r,
// and m their milli-points), in milli-points; false (nothing recorded) when
// a value is too large for it.
bool append_rounded_rect_milli(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, const std::array<Pt, 8>& r,
                               const std::array<int64_t, 8>& m) {
  int64_t k[8];
  bool small = true;
  for (int i = 0; i < 8; ++i) {
    k[i] = Pt::milli_from_f32(r[i].to_f32() * kKappa);  // k_of(r[i]).to_milli()
    small = small && m[i] > -kExactMilli && m[i] < kExactMilli && k[i] > -kExactMilli && k[i] < kExactMilli;
  }
  const int64_t xm = x.to_milli(), ym = y.to_milli(), wm = width.to_milli(), hm = height.to_milli();
  for (int64_t v : {xm, ym, wm, hm}) small = small && v > -kExactMilli && v < kExactMilli;
  // All limits are tested before the first canvas call, so the caller can still build the whole
  // path with Pt sums. The longest sums below have four terms, such as x + width - radius + k.
  if (!small) return false;
  auto P = [](int64_t v) { return Pt::from_milli(v); };
  const int64_t x2m = xm + wm, y2m = ym + hm;
  const Pt x2 = P(x2m), y2 = P(y2m);
  const Pt zero;
  // tlh, tlv, trh, trv, brh, brv, blh, blv
  canvas.move_to(P(xm + m[0]), y);
  canvas.line_to(P(x2m - m[2]), y);
  if (r[2] > zero && r[3] > zero) canvas.curve_to(P(x2m - m[2] + k[2]), y, x2, P(ym + m[3] - k[3]), x2, P(ym + m[3]));
  else canvas.line_to(x2, y);
  canvas.line_to(x2, P(y2m - m[5]));
  if (r[4] > zero && r[5] > zero)
    canvas.curve_to(x2, P(y2m - m[5] + k[5]), P(x2m - m[4] + k[4]), y2, P(x2m - m[4]), y2);
  else canvas.line_to(x2, y2);
  canvas.line_to(P(xm + m[6]), y2);
  if (r[6] > zero && r[7] > zero) canvas.curve_to(P(xm + m[6] - k[6]), y2, x, P(y2m - m[7] + k[7]), x, P(y2m - m[7]));
  else canvas.line_to(x, y2);
  canvas.line_to(x, P(ym + m[1]));
  if (r[0] > zero && r[1] > zero) canvas.curve_to(x, P(ym + m[1] - k[1]), P(xm + m[0] - k[0]), y, P(xm + m[0]), y);
  else canvas.line_to(x, y);
  canvas.close_path();
  return true;
}

// Both sides are doubled so that half the divisor stays a whole number: 5 / 2 is (10 + 2) / 4 = 3.
int64_t div_round_half_up(__int128 num, __int128 den) {
  // num >= 0, den > 0
  return int64_t((num * 2 + den) / (den * 2));
}

}  // namespace

bool CornerRadii::has_radii() const { return !all_non_positive(*this); }

// One factor f, the smallest ratio over the four sides, shrinks all eight radii, so corners keep
// their proportions. With a width of 100 and top radii of 80 and 120 the ratio is 0.5, and they
// become 40 and 60.
void append_rounded_rect_path(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, const CornerRadii& radii,
                              bool quarter_mode) {
  std::array<Pt, 8> r = radii.r;
  for (Pt& v : r)
    if (v < Pt()) v = Pt();
  float f = 1.0f;
  auto limit = [&](Pt side, Pt a, Pt b) {
    const Pt sum = a + b;
    // A zero sum would divide by zero, and a side that holds both radii needs no scaling.
    if (sum != Pt() && side < sum) {
      const float ratio = side.to_f32() / sum.to_f32();
      if (!(f <= ratio)) f = ratio;
    }
  };
  limit(width, r[0], r[2]);
  limit(width, r[6], r[4]);
  limit(height, r[1], r[7]);
  limit(height, r[3], r[5]);
  // A factor that is not finite turns all radii to 0, which ends in the plain rectangle.
  const bool finite = std::isfinite(f);
  std::array<int64_t, 8> milli{};  // r[i].to_milli()
  for (int i = 0; i < 8; ++i) {
    // from_f32 is from_milli of these milli-points, clamped alike.
    milli[i] = finite ? Pt::milli_from_f32(r[i].to_f32() * f) : 0;
    r[i] = Pt::from_milli(milli[i]);
  }
  CornerRadii scaled{r};
  if (all_non_positive(scaled)) {
    append_rect_path(canvas, x, y, width, height);
    return;
  }
  if (!quarter_mode && append_rounded_rect_milli(canvas, x, y, width, height, r, milli)) return;
  const Pt x2 = x + width, y2 = y + height;
  const Pt tlh = r[0], tlv = r[1], trh = r[2], trv = r[3], brh = r[4], brv = r[5], blh = r[6], blv = r[7];
  canvas.move_to(x + tlh, y);
  // top-right
  canvas.line_to(x2 - trh, y);
  // A corner is curved only when both its radii are positive; with one at 0 the path runs to the
  // square corner point.
  if (trh > Pt() && trv > Pt()) {
    if (quarter_mode) {
      append_quarter_ellipse(canvas, x2 - trh, y + trv, trh, trv, 0);
    } else {
      canvas.curve_to(x2 - trh + k_of(trh), y, x2, y + trv - k_of(trv), x2, y + trv);
    }
  } else {
    canvas.line_to(x2, y);
  }
  // bottom-right
  canvas.line_to(x2, y2 - brv);
  if (brh > Pt() && brv > Pt()) {
    if (quarter_mode) {
      append_quarter_ellipse(canvas, x2 - brh, y2 - brv, brh, brv, 1);
    } else {
      canvas.curve_to(x2, y2 - brv + k_of(brv), x2 - brh + k_of(brh), y2, x2 - brh, y2);
    }
  } else {
    canvas.line_to(x2, y2);
  }
  // bottom-left
  canvas.line_to(x + blh, y2);
  if (blh > Pt() && blv > Pt()) {
    if (quarter_mode) {
      append_quarter_ellipse(canvas, x + blh, y2 - blv, blh, blv, 2);
    } else {
      canvas.curve_to(x + blh - k_of(blh), y2, x, y2 - blv + k_of(blv), x, y2 - blv);
    }
  } else {
    canvas.line_to(x, y2);
  }
  // top-left
  canvas.line_to(x, y + tlv);
  if (tlh > Pt() && tlv > Pt()) {
    if (quarter_mode) {
      append_quarter_ellipse(canvas, x + tlh, y + tlv, tlh, tlv, 3);
    } else {
      canvas.curve_to(x, y + tlv - k_of(tlv), x + tlh - k_of(tlh), y, x + tlh, y);
    }
  } else {
    canvas.line_to(x, y);
  }
  canvas.close_path();
}

// Turns the unit point by a quarter turn per corner before scaling, so rx stays horizontal and ry
// vertical. For corner 1 the quarter's start (0, -1) becomes (1, 0) and its end (1, 0) becomes (0,
// 1).
std::pair<Pt, Pt> quarter_ellipse_point(int corner, float u, float v, Pt cx, Pt cy, Pt rx, Pt ry) {
  float a = u, b = v;
  switch (corner & 3) {
    case 1: a = -v; b = u; break;
    case 2: a = -u; b = -v; break;
    case 3: a = v; b = -u; break;
    default: break;
  }
  return {cx + Pt::from_f32(rx.to_f32() * a), cy + Pt::from_f32(ry.to_f32() * b)};
}

// The table holds no start point, so the current point must already be at the start of the
// quarter, (cx, cy - ry) for corner 0. In append_rounded_rect_path the line before each corner
// puts it there.
void append_quarter_ellipse(Canvas& canvas, Pt cx, Pt cy, Pt rx, Pt ry, int corner) {
  for (const auto& row : kQuarterTable) {
    auto [x1, y1] = quarter_ellipse_point(corner, row[0], row[1], cx, cy, rx, ry);
    auto [x2, y2] = quarter_ellipse_point(corner, row[2], row[3], cx, cy, rx, ry);
    auto [x3, y3] = quarter_ellipse_point(corner, row[4], row[5], cx, cy, rx, ry);
    canvas.curve_to(x1, y1, x2, y2, x3, y3);
  }
}

void clip_rounded_rect(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, const CornerRadii& radii) {
  if (all_non_positive(radii)) {
    canvas.clip_rect(x, y, width, height);
    return;
  }
  append_rounded_rect_path(canvas, x, y, width, height, radii, false);
  canvas.clip_path(false);
}

CornerRadii resolve_radius_lengths(const BoxRecord& box, const RadiusLengths& lengths, Pt width, Pt height) {
  return CornerRadii{css::resolve_corner_radii(lengths, width, height, box.font_size, box.root_font_size)};
}

void clip_rounded_rect_lengths(const BoxRecord& box, Canvas& canvas, Pt x, Pt y, Pt width, Pt height,
                               const std::optional<RadiusLengths>& lengths) {
  // Only absent lengths take the plain rectangle clip; lengths that resolve to 0 still clip
  // through a path.
  if (!lengths) {
    canvas.clip_rect(x, y, width, height);
    return;
  }
  append_rounded_rect_path(canvas, x, y, width, height, resolve_radius_lengths(box, *lengths, width, height), false);
  canvas.clip_path(false);
}

void fill_rounded_rect(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, const CornerRadii& radii) {
  append_rounded_rect_path(canvas, x, y, width, height, radii, false);
  canvas.fill();
}

void stroke_rounded_rect(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, const CornerRadii& radii) {
  if (all_non_positive(radii)) {
    stroke_rect(canvas, x, y, width, height, Pt());
    return;
  }
  append_rounded_rect_path(canvas, x, y, width, height, radii, false);
  canvas.record(canvas::cmd::Stroke{});
}

void stroke_rect(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, Pt radius) {
  if (radius <= Pt()) {
    append_rect_path(canvas, x, y, width, height);
  } else {
    append_uniform_rounded_rect_path(canvas, x, y, width, height, radius);
  }
  canvas.record(canvas::cmd::Stroke{});
}

void append_uniform_rounded_rect_path(Canvas& canvas, Pt x, Pt y, Pt w, Pt h, Pt radius) {
  if (radius <= Pt()) {
    append_rect_path(canvas, x, y, w, h);
    return;
  }
  // The radius is held to half the shorter side, so neighbouring arcs can meet but not overlap: 40
  // by 20 with radius 15 uses 10.
  const Pt r = min_pt(radius, min_pt(half_of(w), half_of(h)));
  const Pt k = k_of(r);
  const Pt x2 = x + w, y2 = y + h;
  canvas.move_to(x + r, y);
  canvas.line_to(x2 - r, y);
  canvas.curve_to(x2 - r + k, y, x2, y + r - k, x2, y + r);
  canvas.line_to(x2, y2 - r);
  canvas.curve_to(x2, y2 - r + k, x2 - r + k, y2, x2 - r, y2);
  canvas.line_to(x + r, y2);
  canvas.curve_to(x + r - k, y2, x, y2 - r + k, x, y2 - r);
  canvas.line_to(x, y + r);
  canvas.curve_to(x, y + r - k, x + r - k, y, x + r, y);
  canvas.close_path();
}

namespace {
// Side of each radius: top-left h left, v top; top-right h right, v top; ...
constexpr int kRadiusSide[8] = {3, 0, 1, 0, 1, 2, 3, 2};
}  // namespace

// Horizontal radii lose the left or right width, vertical radii the top or bottom one. A 10 by 10
// top-left corner with left 4 and top 12 gives 6 by 0, which append_rounded_rect_path draws
// square.
CornerRadii inner_border_radii(const CornerRadii& radii, const SideWidths& widths) {
  CornerRadii out;
  for (int i = 0; i < 8; ++i) out.r[i] = max_pt(radii.r[i] - widths.w[kRadiusSide[i]], Pt());
  return out;
}

// A radius of 0 grows too: with a width of 5 a square corner gets radius 5.
CornerRadii outer_border_radii(const CornerRadii& radii, const SideWidths& widths) {
  CornerRadii out;
  for (int i = 0; i < 8; ++i) out.r[i] = max_pt(radii.r[i] + widths.w[kRadiusSide[i]], Pt());
  return out;
}

CornerRadii grow_border_radii(const CornerRadii& radii, Pt amount) {
  CornerRadii out;
  for (int i = 0; i < 8; ++i) out.r[i] = max_pt(radii.r[i] + amount, Pt());
  return out;
}

CornerRadii shrink_border_radii(const CornerRadii& radii, Pt amount) {
  CornerRadii out;
  for (int i = 0; i < 8; ++i) out.r[i] = max_pt(radii.r[i] - amount, Pt());
  return out;
}

// Negative values are mirrored because integer division cuts towards zero: 1124 gives 750, 1125
// gives 1500 and -1125 gives -1500.
int64_t snap_milli_to_css_px(int64_t m) {
  if (m >= 0) return ((m + 375) / 750) * 750;
  return -(((375 - m) / 750) * 750);
}

namespace {
// Snaps both edges rather than the length, so boxes that share an edge still share it afterwards.
// Start 400 and length 300 put both edges at 750 and leave length 0.
std::pair<Pt, Pt> snap_axis(Pt start, Pt length) {
  const int64_t s = start.to_milli();
  const int64_t e = s + length.to_milli();
  const int64_t ss = snap_milli_to_css_px(s), se = snap_milli_to_css_px(e);
  return {Pt::from_milli(ss), Pt::from_milli(se > ss ? se - ss : 0)};
}
}  // namespace

std::pair<Pt, Pt> snap_x_to_css_px(const BoxRecord& box, Pt x, Pt width) {
  if (!box.snap_x) return {x, width};
  return snap_axis(x, width);
}

std::pair<Pt, Pt> snap_y_to_css_px(const BoxRecord& box, Pt y, Pt height) {
  if (!box.snap_y) return {y, height};
  return snap_axis(y, height);
}

void clip_box_rect(Canvas& canvas, Pt x, Pt y, Pt width, Pt height) {
  const Pt one = Pt::from_milli(1);
  if (height >= one && !canvas.box_rect_stack.empty()) {
    const auto& top = canvas.box_rect_stack.back();
    // The height shrinks as the top moves, so the bottom edge stays, and the test on height keeps
    // it from going negative. A frame top at 0 or less changes nothing.
    if (top[1] > Pt() && top[1] == y) {
      y = y + one;
      height = height - one;
    }
  }
  canvas.clip_rect(x, y, width, height);
}

// A radius below the spread grows by spread * (1 - (1 - radius / spread)^3), less than the full
// spread, so small radii stay small and 0 stays 0. Radius 5 with spread 10 gives 13.75 rather than
// 15. At radius = spread the cubic term is 0, so the plain sum takes over without a jump.
Pt shadow_spread_radius(Pt radius, Pt spread) {
  if (radius <= Pt()) return Pt();
  if (radius < spread) {
    const int64_t R = radius.to_milli(), S = spread.to_milli();
    // A spread below half a milli-point has no cubic form: r + s.
    if (S <= 0 || R >= S) return max_pt(radius + spread, Pt());
    // The cube passes 64 bits once S - R reaches 2^21 milli-points, about 2097 points, hence the
    // 128-bit type.
    const __int128 d = __int128(S - R);
    const int64_t q = div_round_half_up(d * d * d, __int128(S) * S);
    return Pt::from_milli(R + S - q);
  }
  return max_pt(radius + spread, Pt());
}

CornerRadii shrink_radii_by_spread(const CornerRadii& radii, Pt spread) { return shrink_border_radii(radii, spread); }

// Unlike in shrink_border_radii, a negative amount does not round a square corner: with -2, a
// radius of 0 stays 0 here and becomes 2 there.
CornerRadii inset_corner_radii(const CornerRadii& radii, Pt amount) {
  CornerRadii out;
  for (int i = 0; i < 8; ++i) out.r[i] = radii.r[i] > Pt() ? max_pt(radii.r[i] - amount, Pt()) : Pt();
  return out;
}

}  // namespace miraloten::paint
