/*
 * Paints box borders and outlines on a canvas. paint_borders_with_alpha applies opacity and, when
 * the four alphas agree, goes through paint_borders, which chooses between plain bands, whole-side
 * patterns and per-side trapezoids; paint_border_side then clips to one trapezoid and calls the
 * shaded, patterned or double painter. The uniform rounded strokes and paint_outline are separate
 * entries that mostly stroke centre lines. Lengths are fixed-point milli-points, so dash fitting
 * runs in integers and clamps its results. The shared state is the canvas: a path must be consumed
 * by a fill, stroke or clip before the next begins, and clips, caps and dashes stay inside save
 * and restore pairs.
 */
#include "paint/borders.h"
#include "paint/geometry.h"

#include <algorithm>
#include <cmath>

namespace miraloten::paint {

namespace {

using canvas::cmd::SetDash;
using canvas::cmd::Stroke;

// Tests the enumerator's numeric value, so it depends on the order of BorderStyle. paint_outline
// repeats the same 4 to 7 range by hand; both must change together.
bool is_3d(BorderStyle s) { return uint8_t(s) >= 4 && uint8_t(s) <= 7; }
bool is_pattern(BorderStyle s) { return s == BorderStyle::Dotted || s == BorderStyle::Dashed; }

// Anything that is not Groove comes back as Groove, so callers first check that the style is one
// of the two.
BorderStyle other_groove_ridge(BorderStyle s) {
  return s == BorderStyle::Groove ? BorderStyle::Ridge : BorderStyle::Groove;
}

// a / b rounded to the nearest integer, halves away from zero (b != 0).
__int128 rdiv128(__int128 a, __int128 b) {
  // The sign moves to the numerator, leaving a positive divisor for the rounding below.
  if (b < 0) {
    a = -a;
    b = -b;
  }
  const __int128 q = (a < 0 ? -a : a);
  // Rounds the magnitude by adding half the divisor, in doubled form so that odd divisors stay
  // exact. 7 / 2 gives (14 + 2) / 4 = 4, and -7 / 2 gives -4.
  const __int128 r = (q * 2 + b) / (b * 2);
  return a < 0 ? -r : r;
}

// Saturates on both sides instead of wrapping, so the narrowing to 64 bits cannot change the
// value's sign.
int64_t clamp_milli(__int128 v) {
  if (v > Pt::MAX_MILLI) return Pt::MAX_MILLI;
  if (v < -Pt::MAX_MILLI) return -Pt::MAX_MILLI;
  return int64_t(v);
}

// Divides two milli-point quantities, or one by a plain count, into a length. The divisor must not
// be zero; callers dividing by n - 1 first make sure that n is above 1.
Pt rdiv_pt(__int128 a, __int128 b) { return Pt::from_milli(clamp_milli(rdiv128(a, b))); }

// A float count rounded or floored into [lo, hi]; NaN gives lo.
int64_t float_count(float v, int64_t lo, int64_t hi) {
  // The negated comparison is what catches NaN. Both limits are tested before the cast, because
  // converting an out-of-range float to an integer is undefined. The cast itself truncates, so
  // callers round or floor first.
  if (!(v >= float(lo))) return lo;
  if (v >= float(hi)) return hi;
  return int64_t(v);
}


// The phase is zero, so a pattern starts with its dash at the first point of the path. An empty
// pattern means an unbroken line.
void record_dash(Canvas& canvas, std::vector<Pt> pattern) { canvas.record(SetDash{std::move(pattern), Pt()}); }

// Only builds the closed path; the caller must fill it or clip to it.
void path_points(Canvas& canvas, const std::array<QuadPoint, 4>& p) {
  canvas.move_to(p[0].first, p[0].second);
  canvas.line_to(p[1].first, p[1].second);
  canvas.line_to(p[2].first, p[2].second);
  canvas.line_to(p[3].first, p[3].second);
  canvas.close_path();
}

}  // namespace

// ---------------------------------------------------------------- model

void fill_border_side(Canvas& canvas, int side, Pt x, Pt y, Pt w, Pt h, Pt t, Color color) {
  // Top and bottom bands span the full width and left and right the full height, so neighbouring
  // bands overlap in the corners. That does not show when all four have the same opaque colour.
  // Any side value other than top, right and bottom is treated as left.
  canvas.set_fill_color(color);
  switch (side) {
    case kTop: canvas.draw_rect(x, y, w, t); break;
    case kRight: canvas.draw_rect(x + w - t, y, t, h); break;
    case kBottom: canvas.draw_rect(x, y + h - t, w, t); break;
    default: canvas.draw_rect(x, y, t, h); break;
  }
}

// ---------------------------------------------------------------- trapezoids

std::optional<QuadPoint> intersect_lines(Pt pa, Pt pb, Pt pc, Pt pd, Pt pe, Pt pf, Pt pg, Pt ph) {
  // Intersects the infinite lines (a,b)-(c,d) and (e,f)-(g,h), not just the segments between the
  // points. The crossing is (a,b) plus num / den of the way to (c,d). For (0,0)-(10,10) and
  // (0,10)-(10,0), num is -100 and den is -200, so the crossing lies halfway, at (5,5).
  const __int128 a = pa.to_milli(), b = pb.to_milli(), c = pc.to_milli(), d = pd.to_milli();
  const __int128 e = pe.to_milli(), f = pf.to_milli(), g = pg.to_milli(), h = ph.to_milli();
  const __int128 den = (h - f) * (c - a) - (g - e) * (d - b);
  // Parallel lines, or a pair of equal points that defines no line, have no single crossing.
  if (den == 0) return std::nullopt;
  const __int128 num = (e - a) * (h - f) - (f - b) * (g - e);
  // Exact while the coordinates stay within 2^39 milli-points (half a
  // billion points); beyond that the product could leave 128 bits, so the
  // quotient is taken in long double.
  constexpr __int128 kExact = __int128(1) << 39;
  auto big = [&](__int128 v) { return v > kExact || v < -kExact; };
  if (big(a) || big(b) || big(c) || big(d) || big(e) || big(f) || big(g) || big(h)) {
    const long double t = (long double)num / (long double)den;
    const long double x = (long double)a + (long double)(c - a) * t;
    const long double y = (long double)b + (long double)(d - b) * t;
    auto to_pt = [](long double v) {
      // NaN becomes zero and large values are limited before llroundl, whose result is unspecified
      // outside the 64-bit range.
      if (!(v == v)) return Pt();
      if (v > (long double)Pt::MAX_MILLI) v = (long double)Pt::MAX_MILLI;
      if (v < -(long double)Pt::MAX_MILLI) v = -(long double)Pt::MAX_MILLI;
      return Pt::from_milli(int64_t(std::llroundl(v)));
    };
    return QuadPoint{to_pt(x), to_pt(y)};
  }
  // Multiplies before dividing so that only one rounding takes place, to the nearest milli-point.
  const __int128 x = a + rdiv128((c - a) * num, den);
  const __int128 y = b + rdiv128((d - b) * num, den);
  return QuadPoint{Pt::from_milli(clamp_milli(x)), Pt::from_milli(clamp_milli(y))};
}

// Gives the inner corners clockwise from the top left, where the slanted ends of the side
// trapezoids meet the inside of the border. paint_border_side indexes them in this order.
std::array<QuadPoint, 4> border_inner_quad(Pt x, Pt y, Pt w, Pt h, const SideWidths& widths,
                                           const std::optional<CornerRadii>& radii) {
  const Pt x2 = x + w, y2 = y + h;
  auto clamp = [](Pt v, Pt lo, Pt hi) { return v < lo ? lo : (v > hi ? hi : v); };
  // Clamping to the box keeps the corners inside it when a width is larger than the box.
  const Pt xi = clamp(x + widths.left(), x, x2);
  const Pt yt = clamp(y + widths.top(), y, y2);
  const Pt xr = clamp(x2 - widths.right(), x, x2);
  const Pt yb = clamp(y2 - widths.bottom(), y, y2);
  std::array<QuadPoint, 4> q{QuadPoint{xi, yt}, QuadPoint{xr, yt}, QuadPoint{xr, yb}, QuadPoint{xi, yb}};
  if (!radii) return q;
  const CornerRadii in = inner_border_radii(*radii, widths);
  // For a rounded corner, the line from the outer corner through the square inner corner is
  // extended to the chord joining the two ends of the inner curve. With widths of 10 and inner
  // radii of 20 at the origin, the line through (10,10) meets the chord (30,10)-(10,30) at
  // (20,20). The trapezoids then take in the whole curve. A corner with either inner radius zero
  // stays square, as does one where the lines do not meet.
  auto move = [&](int i, Pt ox, Pt oy, Pt c1x, Pt c1y, Pt c2x, Pt c2y, Pt rx, Pt ry) {
    if (!(rx > Pt() && ry > Pt())) return;
    if (auto p = intersect_lines(ox, oy, q[i].first, q[i].second, c1x, c1y, c2x, c2y)) q[i] = *p;
  };
  move(0, x, y, xi + in.r[0], yt, xi, yt + in.r[1], in.r[0], in.r[1]);
  move(1, x2, y, xr - in.r[2], yt, xr, yt + in.r[3], in.r[2], in.r[3]);
  move(2, x2, y2, xr - in.r[4], yb, xr, yb - in.r[5], in.r[4], in.r[5]);
  move(3, x, y2, xi + in.r[6], yb, xi, yb - in.r[7], in.r[6], in.r[7]);
  return q;
}

// With join set, top and bottom go down as full-width bands and left and right as trapezoids over
// them, which cuts the corners diagonally. This works only if top and bottom are painted first,
// the order paint_borders uses when it joins. Without join, each side is its own trapezoid and the
// order matters less.
void paint_border_side(Canvas& canvas, int side, Pt x, Pt y, Pt w, Pt h, const SideWidths& widths, Color color,
                       BorderStyle style, bool join, const std::optional<CornerRadii>& radii) {
  // The mask keeps the index within the four widths.
  const Pt t = widths.w[side & 3];
  if (!(t > Pt()) || is_no_color(color)) return;
  canvas.save_state();
  if (!join || side == kRight || side == kLeft) {
    const auto q = border_inner_quad(x, y, w, h, widths, radii);
    const Pt x2 = x + w, y2 = y + h;
    std::array<QuadPoint, 4> trap;
    switch (side) {
      case kTop: trap = {QuadPoint{x, y}, QuadPoint{x2, y}, q[1], q[0]}; break;
      case kRight: trap = {QuadPoint{x2, y}, QuadPoint{x2, y2}, q[2], q[1]}; break;
      case kBottom: trap = {QuadPoint{x2, y2}, QuadPoint{x, y2}, q[3], q[2]}; break;
      default: trap = {QuadPoint{x, y2}, QuadPoint{x, y}, q[0], q[3]}; break;
    }
    if (style == BorderStyle::Solid) {
      canvas.set_fill_color(color);
      path_points(canvas, trap);
      canvas.fill();
    } else {
      path_points(canvas, trap);
      // Clipping to the trapezoid lets the painters below ignore the corners: they draw
      // full-length bands, or the whole rounded outline, and only this side's share remains
      // visible.
      canvas.clip_path(false);
      if (is_3d(style)) {
        paint_border_side_3d(canvas, side, x, y, w, h, t, color, style);
      } else if (is_pattern(style)) {
        if (radii) {
          stroke_rounded_border_pattern(canvas, x, y, w, h, widths, t, color, style, *radii);
        } else {
          stroke_border_side_pattern(canvas, side, x, y, w, h, t, color, style);
        }
      } else if (style == BorderStyle::Double) {
        if (radii) {
          paint_rounded_border_double(canvas, x, y, w, h, widths, color, *radii);
        } else {
          paint_border_side_double(canvas, side, x, y, w, h, t, color, false);
        }
      }
    }
  } else if (style == BorderStyle::Solid) {
    fill_border_side(canvas, side, x, y, w, h, t, color);
  } else if (is_3d(style)) {
    paint_border_side_3d(canvas, side, x, y, w, h, t, color, style);
  }
  canvas.restore_state();
}

// Top and left take the first shade of a pair, right and bottom the second. A groove or ridge is
// two half-thickness bands, the inner one shaded as the opposite style: a 4 point groove has a
// dark outer 2 points and a light inner 2 points along the top, and the reverse along the bottom.
void paint_border_side_3d(Canvas& canvas, int side, Pt x, Pt y, Pt w, Pt h, Pt t, Color color, BorderStyle style) {
  if (style == BorderStyle::Groove || style == BorderStyle::Ridge) {
    const Pt h1 = half_of(t);
    // The inner half is the remainder, so the two halves add up to t whatever rounding half_of
    // applies. If either half vanishes, nothing is drawn.
    const Pt h2 = max_pt(t - h1, Pt());
    if (!(h1 > Pt()) || !(h2 > Pt())) return;
    const ShadePair a = shade_3d_colors(color, style);
    const ShadePair b = shade_3d_colors(color, other_groove_ridge(style));
    const bool first = side == kTop || side == kLeft;
    const Color outer = first ? a.first : a.second;
    const Color inner = first ? b.first : b.second;
    const Pt x2 = x + w, y2 = y + h;
    Rect o, i;
    switch (side) {
      case kTop: o = {x, y, w, h1}; i = {x, y + h1, w, h2}; break;
      case kRight: o = {x2 - h1, y, h1, h}; i = {x2 - h1 - h2, y, h2, h}; break;
      case kBottom: o = {x, y2 - h1, w, h1}; i = {x, y2 - h1 - h2, w, h2}; break;
      default: o = {x, y, h1, h}; i = {x + h1, y, h2, h}; break;
    }
    canvas.set_fill_color(outer);
    canvas.draw_rect(o.x, o.y, o.width, o.height);
    canvas.set_fill_color(inner);
    canvas.draw_rect(i.x, i.y, i.width, i.height);
  } else if (style == BorderStyle::Inset || style == BorderStyle::Outset) {
    const ShadePair p = shade_3d_colors(color, style);
    const bool first = side == kTop || side == kLeft;
    fill_border_side(canvas, side, x, y, w, h, t, first ? p.first : p.second);
  }
}

ShadePair shade_3d_colors(Color c, BorderStyle style) {
  // Scales a channel and snaps it down to a multiple of 1/255. A NaN channel fails the s >= 0 test
  // and becomes 0.
  auto q = [](float v, float k) {
    const float cl = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    float s = std::floor(cl * k * 255.99998f);
    if (!(s >= 0.0f)) s = 0.0f;
    if (s > 255.0f) s = 255.0f;
    return s / 255.0f;
  };
  // Channels above 1 count as white too. The fixed grey is what the general rule gives for 1.0:
  // 0.67 times 255.99998 is about 171.5, floored to 171.
  const bool white = c.r >= 1.0f && c.g >= 1.0f && c.b >= 1.0f;
  Color dark;
  if (white) {
    dark = Color{171.0f / 255.0f, 171.0f / 255.0f, 171.0f / 255.0f};
  } else {
    float m = -INFINITY;
    for (float v : {c.r, c.g, c.b})
      if (v == v && v > m) m = v;
    float k = 0.0f;
    if (m > 0.0f) {
      // Scaling all channels by one factor lowers the brightest by 0.33 and keeps the hue. For
      // (0.66, 0.33, 0) the factor is 0.5, giving 84/255, 42/255 and 0. When the brightest channel
      // is 0.33 or less, the dark shade is black.
      k = (m - 0.33f) / m;
      if (!(k >= 0.0f)) k = 0.0f;
    }
    dark = Color{q(c.r, k), q(c.g, k), q(c.b, k)};
  }
  Color light = c;
  // A dark colour may differ too little from its dark shade, so the light shade is raised when
  // their contrast ratio is below 1.75. Bright colours skip this test and keep the colour itself
  // as the light shade.
  if (!white && c.r < 150.0f / 255.0f && c.g < 92.0f / 255.0f) {
    auto lin = [](float v) { return v <= 0.03928f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); };
    auto lum = [&](const Color& x) { return 0.2126f * lin(x.r) + 0.7152f * lin(x.g) + 0.0722f * lin(x.b); };
    const float l1 = lum(c), l2 = lum(dark);
    const float ratio = (std::max(l1, l2) + 0.05f) / (std::min(l1, l2) + 0.05f);
    if (ratio < 1.75f) {
      const float mx = std::max(c.r, std::max(c.g, c.b));
      // Black has no channel to scale, and dividing by mx would be a division by zero, so it gets
      // a fixed grey.
      if (!(mx > 0.0f)) {
        light = Color{84.0f / 255.0f, 84.0f / 255.0f, 84.0f / 255.0f};
      } else {
        // Raises the brightest channel by 0.33, stopping at 1. For (0.2, 0, 0) the factor is 2.65
        // and the red channel becomes 135/255.
        const float k2 = std::min(mx + 0.33f, 1.0f) / mx;
        light = Color{q(c.r, k2), q(c.g, k2), q(c.b, k2)};
      }
    }
  }
  // The first shade goes to top and left, the second to right and bottom. Swapping a pair turns a
  // sunken look into a raised one.
  switch (style) {
    case BorderStyle::Groove:
    case BorderStyle::Inset: return {dark, light};
    case BorderStyle::Ridge:
    case BorderStyle::Outset: return {light, dark};
    default: return {c, c};
  }
}

// ---------------------------------------------------------------- double

void paint_border_side_double(Canvas& canvas, int side, Pt x, Pt y, Pt w, Pt h, Pt t, Color color, bool uniform) {
  // Each line is a third of the thickness, cut down to whole CSS pixels of 750 milli-points if at
  // least one fits; thinner lines keep the exact third. The space left over goes to the gap. A 3
  // point border has a third of 1 point, so its lines are 0.75 with 1.5 between them.
  const Pt s0 = third_of(t);
  Pt s = s0;
  if (s0 > Pt()) {
    const Pt s1 = Pt::from_milli((s0.to_milli() / 750) * 750);
    if (s1 > Pt()) s = s1;
  }
  if (!(s > Pt())) return;
  const Pt d = max_pt(t - s, Pt());
  Pt ix = x, iy = y, iw = w, ih = h;
  // With uniform set, the inner lines are shortened by d at both ends, so the four sides form a
  // closed inner rectangle without a clip. Otherwise the lines run full length and rely on the
  // caller's trapezoid to cut the corners.
  if (uniform) {
    const Pt dd = twice(d);
    ix = x + d;
    iy = y + d;
    iw = max_pt(w - dd, Pt());
    ih = max_pt(h - dd, Pt());
  }
  canvas.set_fill_color(color);
  const Pt x2 = x + w, y2 = y + h;
  switch (side) {
    case kTop:
      canvas.draw_rect(x, y, w, s);
      canvas.draw_rect(ix, y + d, iw, s);
      break;
    case kRight:
      canvas.draw_rect(x2 - s, y, s, h);
      canvas.draw_rect(x2 - t, iy, s, ih);
      break;
    case kBottom:
      canvas.draw_rect(x, y2 - s, w, s);
      canvas.draw_rect(ix, y2 - t, iw, s);
      break;
    default:
      canvas.draw_rect(x, y, s, h);
      canvas.draw_rect(x + d, iy, s, ih);
      break;
  }
}

// Insets at k thirds of each width, rounded to whole CSS pixels. A 3 point side is 4 pixels: k = 1
// gives 1 pixel or 0.75 points, k = 2 gives 3 pixels or 2.25 points, leaving the 1.5 point gap
// between them.
SideWidths double_border_ring_insets(const SideWidths& widths, int k) {
  SideWidths out;
  for (int i = 0; i < 4; ++i) {
    const float v = widths.w[i].to_f32();
    const float u = round_half_away((v / 0.75f) * float(k) / 3.0f) * 0.75f;
    out.w[i] = max_pt(Pt::from_f32(u), Pt());
  }
  return out;
}

// Returns false and appends nothing when the insets use up the box, so callers must not clip or
// paint on a false result.
bool append_inset_rounded_rect_path(Canvas& canvas, Pt x, Pt y, Pt w, Pt h, const SideWidths& insets,
                                    const CornerRadii& radii) {
  const Pt iw = w - insets.left() - insets.right();
  const Pt ih = h - insets.top() - insets.bottom();
  if (!(iw > Pt()) || !(ih > Pt())) return false;
  append_rounded_rect_path(canvas, x + insets.left(), y + insets.top(), iw, ih, inner_border_radii(radii, insets),
                           true);
  return true;
}

void paint_rounded_border_double(Canvas& canvas, Pt x, Pt y, Pt w, Pt h, const SideWidths& widths, Color color,
                                 const CornerRadii& radii) {
  const SideWidths a = double_border_ring_insets(widths, 1);
  const SideWidths b = double_border_ring_insets(widths, 2);
  canvas.set_fill_color(color);
  canvas.save_state();
  // The outer rectangle goes down only when the inset box exists, so no
  // path is left unconsumed.
  if (w - a.left() - a.right() > Pt() && h - a.top() - a.bottom() > Pt()) {
    append_rect_path(canvas, x, y, w, h);
    append_inset_rounded_rect_path(canvas, x, y, w, h, a, radii);
    // Two outlines are pending here, and the clip keeps the area between them: the band from the
    // outer edge to the one-third line.
    canvas.clip_path(true);
    canvas.draw_rect(x, y, w, h);
  }
  canvas.restore_state();
  canvas.save_state();
  // This pass has no inner limit of its own; it fills everything within the two-thirds outline.
  // The inner edge of the border has to come from a clip already on the canvas, such as the
  // trapezoid set by paint_border_side.
  if (append_inset_rounded_rect_path(canvas, x, y, w, h, b, radii)) {
    canvas.clip_path(false);
    canvas.draw_rect(x, y, w, h);
  }
  canvas.restore_state();
}

// ---------------------------------------------------------------- dotted and dashed

void set_border_dash(Canvas& canvas, BorderStyle style, Pt t) {
  // Dots are very short dashes with round caps, so each shows as a circle as wide as the line. The
  // gap of 2t is measured between dashes, which leaves about t of space between circles. Styles
  // other than dotted and dashed get an empty pattern, a solid line.
  if (style == BorderStyle::Dotted) {
    canvas.set_line_cap(1);
    record_dash(canvas, {max_pt(Pt::from_f32(t.to_f32() / 100.0f), Pt::from_milli(10)), twice(t)});
  } else if (style == BorderStyle::Dashed) {
    canvas.set_line_cap(0);
    record_dash(canvas, {twice(t), t});
  } else {
    canvas.set_line_cap(0);
    record_dash(canvas, {});
  }
}

// Fits a whole number of dashes around a closed outline, where there are as many gaps as dashes.
// It compares the gap for n dashes with that for n + 1 and takes the one nearer the wanted gap,
// preferring n + 1 on a tie. A perimeter of 100 with dash 6 and gap 3 gives n = 11: the gaps are
// 3.091 and 2.333, and 3.091 wins.
Pt fit_closed_pattern_gap(Pt perimeter, Pt dash, Pt gap) {
  const __int128 P = perimeter.to_milli(), a = dash.to_milli(), b = gap.to_milli();
  __int128 div = a + b;
  // Keeps the divisor at 1 or more when dash and gap are both zero.
  if (div < 2) div = 1;
  __int128 n = P / div;
  if (n < 1) n = 1;
  if (n > 2147483646) n = 2147483646;
  __int128 g1 = rdiv128(P - n * a, n);
  if (g1 < 0) g1 = 0;
  __int128 g2 = rdiv128(P - (n + 1) * a, n + 1);
  if (g2 < 0) g2 = 0;
  const __int128 d1 = g1 - b < 0 ? b - g1 : g1 - b;
  const __int128 d2 = g2 - b < 0 ? b - g2 : g2 - b;
  return Pt::from_milli(clamp_milli(d1 < d2 ? g1 : g2));
}

// Sums four chords across equal steps of 22.5 degrees. For radii of 10 this gives about 15.61,
// slightly under the true 15.71. If a radius is zero there is no curve, and the legs are added as
// straight lengths, restoring what the perimeter's straight parts had subtracted.
float ellipse_quarter_arc_length(float rx, float ry) {
  if (rx > 0.0f && ry > 0.0f) {
    constexpr float A[4] = {0.38268343f, 0.32442334f, 0.21677274f, 0.076120496f};
    constexpr float B[4] = {0.076120496f, 0.21677274f, 0.32442334f, 0.38268343f};
    float sum = 0.0f;
    for (int i = 0; i < 4; ++i) sum += std::hypot(rx * A[i], ry * B[i]);
    return sum;
  }
  return max_pt(Pt::from_f32(rx) + Pt::from_f32(ry), Pt()).to_f32();
}

void stroke_border_side_pattern(Canvas& canvas, int side, Pt x, Pt y, Pt w, Pt h, Pt t, Color color,
                                BorderStyle style) {
  canvas.save_state();
  canvas.set_stroke_color(color);
  canvas.set_line_width(max_pt(t, Pt()));
  // The pattern is fitted to the full side length, corners included, so each side starts and ends
  // on a dash or dot.
  const Pt L = (side == kTop || side == kBottom) ? w : h;
  Pt inset;
  if (style == BorderStyle::Dashed) {
    canvas.set_line_cap(0);
    const Pt dash = twice(t);
    const Pt ref = Pt::from_f32(t.to_f32() * 3.0f);
    // a is how many dashes of 2t fit with no gaps, b how many fit at the preferred pitch of 3t.
    // The smaller count leaves room for gaps. For L = 100 and t = 3 these are 16 and 11, so 11
    // dashes of 6 are separated by gaps of 3.4.
    const int64_t a = dash > Pt() ? float_count(std::floor(L.to_f32() / dash.to_f32()), 1, INT32_MAX) : 1;
    const int64_t b = ref > Pt() ? float_count(round_half_away(L.to_f32() / ref.to_f32()), 1, INT32_MAX) : 1;
    int64_t n = std::min(a, b);
    // One dash has no gap to stretch, and n - 1 would divide by zero, so the dash covers the whole
    // side.
    if (n == 1) {
      record_dash(canvas, {L, t});
    } else {
      const __int128 Lm = L.to_milli(), dm = dash.to_milli();
      if (b < a) {
        const Pt gap = rdiv_pt(Lm - n * dm, n - 1);
        // Rounding b down can leave gaps as long as the dashes, so one more dash is added. For L =
        // 22 and t = 3, two dashes would leave a gap of 10; three leave gaps of 2.
        if (gap >= dash) n += 1;
      }
      record_dash(canvas, {dash, max_pt(rdiv_pt(Lm - n * dm, n - 1), Pt())});
    }
  } else if (style == BorderStyle::Dotted) {
    canvas.set_line_cap(1);
    const Pt H = twice(t);
    if (t > Pt() && H < L) {
      const __int128 Lm = L.to_milli(), tm = t.to_milli();
      __int128 div = H.to_milli();
      if (div < 2) div = 1;
      // n dots of width t and n - 1 gaps must fill L, with gaps as close to t as possible. For L =
      // 100 and t = 3, n is 17: 17 dots need gaps of 3.063, 18 need 2.706, and 3.063 is nearer to
      // 3.
      const __int128 n = (Lm + tm) / div;
      const __int128 m = n < 1 ? 1 : (n > 2147483646 ? 2147483646 : n);
      const __int128 g_n = n > 1 ? rdiv128(Lm - m * tm, m - 1) : __int128(H.to_milli());
      const __int128 g_n1 = rdiv128(Lm - (m + 1) * tm, m);
      __int128 g;
      if (n > 1) {
        const __int128 d1 = g_n - tm < 0 ? tm - g_n : g_n - tm;
        const __int128 d2 = g_n1 - tm < 0 ? tm - g_n1 : g_n1 - tm;
        g = (g_n1 <= 0 || d1 < d2) ? g_n : g_n1;
      } else {
        // With n = 1 the formula for n dots would divide by zero, so two dots are placed, one at
        // each end. L = 8 and t = 3 leaves a gap of 2.
        g = g_n1;
      }
      // Taking 8 milli-points off the period stops rounding from pushing the last dot off the
      // path. In the example of L = 100, sixteen periods of 6.063 reach 97.008 on a path of 97
      // points; at 6.055 they reach 96.88 and the last dot is kept.
      __int128 period = g + tm - 8;
      if (period < 0) period = 0;
      record_dash(canvas, {Pt(), Pt::from_milli(clamp_milli(period))});
    } else {
      // The path is no longer than t here, so a period of 2t leaves a single dot.
      record_dash(canvas, {Pt(), H});
    }
    // Round caps reach half the thickness beyond the path ends, so the path is shortened by that
    // much to keep the dots inside the side.
    inset = half_of(t);
  } else {
    set_border_dash(canvas, style, t);
  }
  const Pt half = half_of(t);
  switch (side) {
    case kTop:
      canvas.move_to(x + inset, y + half);
      canvas.line_to(x + w - inset, y + half);
      break;
    case kBottom:
      canvas.move_to(x + inset, y + h - half);
      canvas.line_to(x + w - inset, y + h - half);
      break;
    case kLeft:
      canvas.move_to(x + half, y + inset);
      canvas.line_to(x + half, y + h - inset);
      break;
    default:
      canvas.move_to(x + w - half, y + inset);
      canvas.line_to(x + w - half, y + h - inset);
      break;
  }
  canvas.record(Stroke{});
  canvas.restore_state();
}

// Strokes the whole rounded centre line, not a single side; paint_border_side calls it once per
// side and its clip picks out the part to show. The centre line lies half of each side's own width
// inside the box, and t sets the dash lengths.
void stroke_rounded_border_pattern(Canvas& canvas, Pt x, Pt y, Pt w, Pt h, const SideWidths& widths, Pt t,
                                   Color color, BorderStyle style, const CornerRadii& radii) {
  const SideWidths halves{{half_of(widths.top()), half_of(widths.right()), half_of(widths.bottom()),
                           half_of(widths.left())}};
  const Pt cx = x + halves.left(), cy = y + halves.top();
  const Pt cw = w - halves.left() - halves.right();
  const Pt ch = h - halves.top() - halves.bottom();
  if (!(ch > Pt()) || !(cw > Pt())) return;
  CornerRadii r = inner_border_radii(radii, halves);
  float f = 1.0f;
  // Scales all radii by one factor when two neighbouring radii exceed their side, so the corners
  // keep their proportions. The sides are positive here, so the division happens only with a
  // positive sum.
  auto limit = [&](Pt side, Pt a, Pt b) {
    const float sum = a.to_f32() + b.to_f32();
    const float len = side.to_f32();
    if (len < sum) {
      const float ratio = len / sum;
      if (ratio < f) f = ratio;
    }
  };
  limit(cw, r.r[0], r.r[2]);
  limit(cw, r.r[4], r.r[6]);
  limit(ch, r.r[1], r.r[7]);
  limit(ch, r.r[3], r.r[5]);
  for (Pt& v : r.r) v = Pt::from_f32(v.to_f32() * f);
  auto straight = [](Pt v) { return max_pt(v, Pt()).to_f32(); };
  float sum = straight(cw - r.r[0] - r.r[2]) + straight(ch - r.r[3] - r.r[5]) + straight(cw - r.r[4] - r.r[6]) +
              straight(ch - r.r[7] - r.r[1]);
  sum += ellipse_quarter_arc_length(r.r[0].to_f32(), r.r[1].to_f32());
  sum += ellipse_quarter_arc_length(r.r[2].to_f32(), r.r[3].to_f32());
  sum += ellipse_quarter_arc_length(r.r[4].to_f32(), r.r[5].to_f32());
  sum += ellipse_quarter_arc_length(r.r[6].to_f32(), r.r[7].to_f32());
  Pt P;
  if (std::isfinite(sum)) {
    // Rounds the perimeter to whole CSS pixels: 100.3 points is 133.7 pixels, which becomes 134
    // pixels or 100.5 points. A sum that is not finite leaves P at zero, which ends in a single
    // dot or an unbroken line below.
    const float px = round_half_away(sum / 0.75f);
    const int64_t count = float_count(px, 0, Pt::MAX_MILLI / 750);
    P = Pt::from_milli(count * 750);
  }
  Pt line_width = t;
  if (style == BorderStyle::Dashed) {
    Pt widest = widths.w[0];
    for (Pt v : widths.w) widest = max_pt(widest, v);
    // Dashes are stroked much wider than the border, 6.6 points for a widest side of 3, so they
    // cover the full band even where widths differ. The excess must be removed by clips already on
    // the canvas.
    line_width = Pt::from_f32(2.2f * widest.to_f32());
  }
  canvas.save_state();
  canvas.set_stroke_color(color);
  canvas.set_line_width(max_pt(line_width, Pt()));
  if (style == BorderStyle::Dotted) {
    canvas.set_line_cap(1);
    const Pt D = twice(t);
    if (P < D) {
      record_dash(canvas, {Pt(), D});
    } else {
      const Pt g = fit_closed_pattern_gap(P, t, t);
      // The same 8 milli-point reduction as for straight sides; the gap plus t is the distance
      // between dot centres.
      record_dash(canvas, {Pt(), max_pt(g + t - Pt::from_milli(8), Pt())});
    }
  } else if (style == BorderStyle::Dashed) {
    canvas.set_line_cap(0);
    const Pt W = twice(t);
    const __int128 Pm = P.to_milli(), Wm = W.to_milli(), tm = t.to_milli();
    if (2 * Wm < Pm) {
      if (2 * (Wm + tm) < Pm) {
        record_dash(canvas, {W, fit_closed_pattern_gap(P, W, t)});
      } else {
        // Two dashes of a third and two gaps of a sixth fill a short outline exactly. This applies
        // when the perimeter is above 4t but at most 6t: 15 points at t = 3 gives dashes of 5 and
        // gaps of 2.5. At 4t or less the line is unbroken.
        record_dash(canvas, {third_of(P), Pt::from_f32(P.to_f32() / 6.0f)});
      }
    } else {
      record_dash(canvas, {});
    }
  } else {
    set_border_dash(canvas, style, t);
  }
  append_rounded_rect_path(canvas, cx, cy, cw, ch, r, true);
  canvas.record(Stroke{});
  canvas.restore_state();
}

// ---------------------------------------------------------------- whole borders

void paint_borders_with_alpha(Canvas& canvas, Pt x, Pt y, Pt w, Pt h, const BorderSides& sides) {
  const auto& a = sides.alphas;
  // Alphas within a millionth of the first count as equal, so float noise does not force the
  // per-side path.
  auto near = [&](float v) { return std::fabs(v - a[0]) <= 1e-6f; };
  if (near(a[1]) && near(a[2]) && near(a[3])) {
    const float alpha = std::clamp(a[0], 0.0f, 1.0f);
    if (!(alpha > 0.0f)) return;
    if (alpha < 1.0f) {
      canvas.save_state();
      canvas.set_opacity(alpha, alpha);
      paint_borders(canvas, x, y, w, h, sides.widths, sides.colors, sides.styles, sides.radii);
      canvas.restore_state();
    } else {
      paint_borders(canvas, x, y, w, h, sides.widths, sides.colors, sides.styles, sides.radii);
    }
    return;
  }
  // With differing alphas, each side is painted alone with join off. Its trapezoid then ends at
  // the corner diagonal and does not run beneath its neighbours, where a translucent side would
  // let it show through.
  for (int side : {kTop, kBottom, kLeft, kRight}) {
    const float alpha = a[side];
    if (alpha <= 0.0f) continue;
    canvas.save_state();
    if (alpha < 1.0f) canvas.set_opacity(alpha, alpha);
    paint_border_side(canvas, side, x, y, w, h, sides.widths, sides.colors[side], style_of(sides.styles, side), false,
                      sides.radii);
    canvas.restore_state();
  }
}

void paint_borders(Canvas& canvas, Pt x, Pt y, Pt w, Pt h, const SideWidths& widths,
                   const std::array<Color, 4>& colors, uint32_t styles, const std::optional<CornerRadii>& radii) {
  const bool uniform_color = colors[0] == colors[1] && colors[0] == colors[2] && colors[0] == colors[3];
  const BorderStyle s0 = style_of(styles, 0);
  const bool same_style = style_of(styles, 1) == s0 && style_of(styles, 2) == s0 && style_of(styles, 3) == s0;
  const bool marker0 = is_no_color(colors[0]);
  constexpr int kOrder[4] = {kTop, kBottom, kLeft, kRight};
  // A single solid colour needs no corner treatment, so widths may differ here. Radii play no part
  // in this branch or in the uniform double and pattern branches below: the bands are square, and
  // rounding has to come from a clip already on the canvas.
  if (uniform_color && same_style && s0 == BorderStyle::Solid && !marker0) {
    for (int side : kOrder)
      if (widths.w[side] > Pt()) fill_border_side(canvas, side, x, y, w, h, widths.w[side], colors[0]);
    return;
  }
  const bool uniform_widths =
      widths.w[0] == widths.w[1] && widths.w[0] == widths.w[2] && widths.w[0] == widths.w[3];
  const bool uniform = uniform_color && uniform_widths;
  if (uniform && same_style && widths.w[0] > Pt() && !marker0) {
    if (s0 == BorderStyle::Double) {
      for (int side : kOrder) paint_border_side_double(canvas, side, x, y, w, h, widths.w[0], colors[0], true);
      return;
    }
    if (is_pattern(s0)) {
      for (int side : kOrder) stroke_border_side_pattern(canvas, side, x, y, w, h, widths.w[0], colors[0], s0);
      return;
    }
  }
  // Joining needs square corners and four visible sides, because a missing side would leave a
  // full-width band with nothing to cut its end. Only solid sides, or 3D sides equal in colour and
  // width, qualify; these are also the styles paint_border_side can draw as unclipped bands.
  bool join = !radii;
  for (int i = 0; i < 4 && join; ++i)
    if (!(widths.w[i] > Pt()) || is_no_color(colors[i])) join = false;
  if (join) join = (same_style && s0 == BorderStyle::Solid) || (uniform && same_style && is_3d(s0));
  std::array<int, 4> order{kTop, kBottom, kLeft, kRight};
  if (radii) {
    // For rounded boxes, sides are painted by style: unpainted first, then patterned or double,
    // then 3D, and solid last, so solid sides cover the others where they meet. The stable sort
    // keeps this initial order among equals.
    order = {kTop, kBottom, kRight, kLeft};  // side rank for ties
    auto rank = [&](int side) {
      const BorderStyle s = style_of(styles, side);
      if (s == BorderStyle::Solid) return 3;
      if (is_3d(s)) return 2;
      if (is_pattern(s) || s == BorderStyle::Double) return 1;
      return 0;
    };
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return rank(a) < rank(b); });
  }
  for (int side : order)
    paint_border_side(canvas, side, x, y, w, h, widths, colors[side], style_of(styles, side), join, radii);
}

// Gives a value only for four equal, opaque double sides of one colour. A sixth of the width is
// half of one of the three bands: a 6 point border has a 2 point outer line whose centre lies 1
// point in.
std::optional<Pt> uniform_border_fast_path(const BorderSides& sides) {
  const auto& w = sides.widths.w;
  if (!(w[0] > Pt()) || w[1] != w[0] || w[2] != w[0] || w[3] != w[0]) return std::nullopt;
  for (int i = 0; i < 4; ++i)
    if (style_of(sides.styles, i) != BorderStyle::Double) return std::nullopt;
  const auto& a = sides.alphas;
  auto near = [&](float v) { return std::fabs(v - a[0]) <= 1e-6f; };
  // Written so that a NaN alpha fails the test instead of counting as opaque.
  if (!near(a[1]) || !near(a[2]) || !(a[0] >= 0.999999f) || !near(a[3])) return std::nullopt;
  const auto& c = sides.colors;
  if (!(c[0] == c[1] && c[0] == c[2] && c[0] == c[3]) || is_no_color(c[0])) return std::nullopt;
  return Pt::from_f32(w[0].to_f32() / 6.0f);
}

// ---------------------------------------------------------------- rounded uniform borders

void fill_rounded_border_ring(Canvas& canvas, Pt x, Pt y, Pt w, Pt h, const SideWidths& widths, Color color,
                              const CornerRadii& radii) {
  // Fills the outer and inner outlines as one even-odd path, so widths may differ from side to
  // side. When the widths leave no interior, the inner outline is omitted and the whole rounded
  // shape is filled.
  if (!(w > Pt()) || !(h > Pt())) return;
  bool any = false;
  for (Pt v : widths.w) any = any || v > Pt();
  if (!any) return;
  canvas.set_fill_color(color);
  append_rounded_rect_path(canvas, x, y, w, h, radii, false);
  const Pt iw = w - widths.left() - widths.right();
  const Pt ih = h - widths.top() - widths.bottom();
  if (iw > Pt() && ih > Pt())
    append_rounded_rect_path(canvas, x + widths.left(), y + widths.top(), iw, ih, inner_border_radii(radii, widths),
                             false);
  canvas.fill_even_odd();
}

void stroke_rounded_border(Canvas& canvas, Pt x, Pt y, Pt w, Pt h, Pt width, Color color, BorderStyle style,
                           const CornerRadii& radii) {
  // The stroke is centred on its path, so the rectangle and radii move in by half the width to
  // keep the line inside the box. A border as wide as the box or wider draws nothing.
  if (!(width > Pt())) return;
  const Pt half = half_of(width);
  const Pt bw = w - width, bh = h - width;
  if (!(bw > Pt()) || !(bh > Pt())) return;
  canvas.save_state();
  canvas.set_stroke_color(color);
  canvas.set_line_width(width);
  set_border_dash(canvas, style, width);
  stroke_rounded_rect(canvas, x + half, y + half, bw, bh, shrink_border_radii(radii, half));
  canvas.restore_state();
}

void stroke_rounded_double_border(Canvas& canvas, Pt x, Pt y, Pt w, Pt h, Pt width, Color color,
                                  const CornerRadii& radii) {
  if (!(width > Pt())) return;
  const Pt t = third_of(width);
  if (!(t > Pt())) return;
  canvas.save_state();
  canvas.set_stroke_color(color);
  canvas.set_line_width(t);
  set_border_dash(canvas, BorderStyle::Solid, t);
  const Pt half = half_of(t);
  // Offsets of the two centre lines. A width of 6 gives lines of 2 centred at 1 and 5, leaving the
  // space from 2 to 4 empty. Each line is checked separately, so the outer one remains when the
  // box is too small for the inner.
  for (Pt d : {half, width - half}) {
    const Pt dd = twice(d);
    const Pt bw = w - dd, bh = h - dd;
    if (bw > Pt() && bh > Pt()) stroke_rounded_rect(canvas, x + d, y + d, bw, bh, shrink_border_radii(radii, d));
  }
  canvas.restore_state();
}

void paint_rounded_3d_border(Canvas& canvas, Pt x, Pt y, Pt w, Pt h, Pt width, Color color, BorderStyle style,
                             const CornerRadii& radii) {
  if (!(width > Pt())) return;
  if (style == BorderStyle::Groove || style == BorderStyle::Ridge) {
    const Pt hw = half_of(width);
    // Taking the remainder makes the two bands meet exactly. A width of 4 gives two bands of 2
    // with centres at 1 and 3.
    const Pt rest = width - hw;
    if (!(hw > Pt()) || !(rest > Pt())) return;
    const ShadePair a = shade_3d_colors(color, style);
    const ShadePair b = shade_3d_colors(color, other_groove_ridge(style));
    stroke_rounded_3d_band(canvas, x, y, w, h, half_of(hw), hw, a.first, a.second, radii);
    stroke_rounded_3d_band(canvas, x, y, w, h, hw + half_of(rest), rest, b.first, b.second, radii);
  } else if (style == BorderStyle::Inset || style == BorderStyle::Outset) {
    const ShadePair p = shade_3d_colors(color, style);
    stroke_rounded_3d_band(canvas, x, y, w, h, half_of(width), width, p.first, p.second, radii);
  }
}

void stroke_rounded_3d_band(Canvas& canvas, Pt x, Pt y, Pt w, Pt h, Pt inset, Pt lw, Color first, Color second,
                            const CornerRadii& radii) {
  if (!(lw > Pt())) return;
  const Pt in2 = twice(inset);
  const Pt sw = max_pt(w - in2, Pt()), sh = max_pt(h - in2, Pt());
  if (sw == Pt() || sh == Pt()) return;
  const Pt sx = x + inset, sy = y + inset;
  const CornerRadii r = shrink_border_radii(radii, inset);
  // The clips extend two line widths beyond the box, so they cut the stroke at the box's middle
  // and not along its outer edge. For w = 100 and lw = 2 a full-width clip starts 4 points to the
  // left and is 108 wide.
  const Pt m = twice(lw), M = twice(m);
  const Pt hw = half_of(w), hh = half_of(h);
  stroke_rounded_rect_clipped(canvas, sx, sy, sw, sh, lw, first, r, x - m, y - m, w + M, hh + m);
  stroke_rounded_rect_clipped(canvas, sx, sy, sw, sh, lw, second, r, x - m, y + hh, w + M, hh + m);
  stroke_rounded_rect_clipped(canvas, sx, sy, sw, sh, lw, first, r, x - m, y - m, hw + m, h + M);
  stroke_rounded_rect_clipped(canvas, sx, sy, sw, sh, lw, second, r, x + hw, y - m, hw + m, h + M);
}

void stroke_rounded_rect_clipped(Canvas& canvas, Pt x, Pt y, Pt w, Pt h, Pt lw, Color color, const CornerRadii& radii,
                                 Pt clip_x, Pt clip_y, Pt clip_w, Pt clip_h) {
  if (!(w > Pt()) || !(h > Pt()) || !(lw > Pt())) return;
  // The save keeps the clip to this one stroke, so successive calls can use different halves of
  // the same box.
  canvas.save_state();
  canvas.clip_rect(clip_x, clip_y, clip_w, clip_h);
  canvas.set_stroke_color(color);
  canvas.set_line_width(lw);
  set_border_dash(canvas, BorderStyle::Solid, lw);
  stroke_rounded_rect(canvas, x, y, w, h, radii);
  canvas.restore_state();
}

// ---------------------------------------------------------------- outline

void fill_3d_rect_ring(Canvas& canvas, Pt x, Pt y, Pt w, Pt h, Pt c, Color top, Color right, Color left,
                       Color bottom) {
  // The colours come in the order top, right, left, bottom, not clockwise. The horizontal bars own
  // the corners and the vertical bars fit between them, so nothing overlaps; a ring too low for
  // vertical bars keeps only the horizontal ones.
  if (!(w > Pt()) || !(h > Pt()) || !(c > Pt())) return;
  canvas.set_fill_color(top);
  canvas.draw_rect(x, y, w, c);
  canvas.set_fill_color(bottom);
  canvas.draw_rect(x, y + h - c, w, c);
  const Pt ih = h - twice(c);
  if (!(ih > Pt())) return;
  canvas.set_fill_color(left);
  canvas.draw_rect(x, y + c, c, ih);
  canvas.set_fill_color(right);
  canvas.draw_rect(x + w - c, y + c, c, ih);
}

// wd is the line width and o its distance from the box, so the outline occupies the band from o to
// o + wd outside it. A negative o pulls it inwards and may shrink it to nothing, which the size
// checks below catch.
void paint_outline(Canvas& canvas, Pt x, Pt y, Pt w, Pt h, Pt wd, Pt o, BorderStyle style, Color color,
                   const CornerRadii& radii) {
  if (!(wd > Pt())) return;
  const bool has = radii.has_radii();
  const uint8_t code = uint8_t(style);
  // d is the distance from the box to the centre of a line. The size is returned through bw and
  // bh, and false means that there is nothing left to stroke.
  auto stroke_box = [&](Pt d, Pt& bw, Pt& bh) {
    bw = max_pt(w + twice(d), Pt());
    bh = max_pt(h + twice(d), Pt());
    return bw > Pt() && bh > Pt();
  };
  auto line_at = [&](Pt d, Pt bw, Pt bh) {
    if (has) {
      stroke_rounded_rect(canvas, x - d, y - d, bw, bh, grow_border_radii(radii, d));
    } else {
      stroke_rect(canvas, x - d, y - d, bw, bh, max_pt(d, Pt()));
    }
  };
  if (style == BorderStyle::Solid) {
    if (!has) {
      canvas.set_fill_color(color);
      // Four bars that do not overlap, with the horizontal ones owning the corners. For a 100 by
      // 50 box at the origin with wd = 2 and o = 3, the horizontal bars are 110 wide at y = -5 and
      // 53, and the vertical ones 56 high at x = -5 and 103.
      const Pt W = w + twice(o + wd);
      const Pt Hi = max_pt(h + twice(o), Pt());
      const Pt left = x - o - wd;
      if (W > Pt()) {
        canvas.draw_rect(left, y - o - wd, W, wd);
        canvas.draw_rect(left, y + h + o, W, wd);
      }
      if (Hi > Pt()) {
        canvas.draw_rect(left, y - o, wd, Hi);
        canvas.draw_rect(x + w + o, y - o, wd, Hi);
      }
      return;
    }
    const Pt d = o + half_of(wd);
    Pt bw, bh;
    if (!stroke_box(d, bw, bh)) return;
    canvas.save_state();
    record_dash(canvas, {});
    canvas.set_stroke_color(color);
    canvas.set_line_width(wd);
    stroke_rounded_rect(canvas, x - d, y - d, bw, bh, grow_border_radii(radii, d));
    canvas.restore_state();
    return;
  }
  if (style == BorderStyle::Double) {
    const Pt t = third_of(wd);
    if (!(t > Pt())) return;
    canvas.save_state();
    canvas.set_stroke_color(color);
    canvas.set_line_width(t);
    set_border_dash(canvas, BorderStyle::Solid, t);
    // The outer line comes first, then the inner. With wd = 6 and o = 0 the lines are 2 wide and
    // centred 5 and 1 points outside the box.
    for (Pt d : {o + wd - half_of(t), o + half_of(t)}) {
      Pt bw, bh;
      if (stroke_box(d, bw, bh)) line_at(d, bw, bh);
    }
    canvas.restore_state();
    return;
  }
  if (code >= 4 && code <= 7) {
    // The 3D painters work inwards from an outer edge, so they receive the box grown by o + wd,
    // and the radii grown by the same amount.
    const Pt X = x - o - wd, Y = y - o - wd;
    const Pt W = max_pt(w + twice(o + wd), Pt()), H = max_pt(h + twice(o + wd), Pt());
    if (W == Pt() || H == Pt()) return;
    if (has) {
      paint_rounded_3d_border(canvas, X, Y, W, H, wd, color, style, grow_border_radii(radii, o + wd));
      return;
    }
    canvas.save_state();
    const ShadePair p = shade_3d_colors(color, style);
    if (style == BorderStyle::Groove || style == BorderStyle::Ridge) {
      const Pt hw = half_of(wd);
      const ShadePair q = shade_3d_colors(color, other_groove_ridge(style));
      fill_3d_rect_ring(canvas, X, Y, W, H, hw, p.first, p.second, p.first, p.second);
      // The inner ring starts where the outer one ends and takes the rest of the width. Its size
      // may be negative here, since fill_3d_rect_ring draws nothing unless width, height and
      // thickness are positive.
      fill_3d_rect_ring(canvas, X + hw, Y + hw, W - twice(hw), max_pt(H - twice(hw), Pt()), max_pt(wd - hw, Pt()),
                        q.first, q.second, q.first, q.second);
    } else {
      fill_3d_rect_ring(canvas, X, Y, W, H, wd, p.first, p.second, p.first, p.second);
    }
    canvas.restore_state();
    return;
  }
  // Dotted, Dashed, and any other value (a solid line through set_border_dash).
  const Pt d = o + half_of(wd);
  // Dashes here keep the fixed proportions of set_border_dash and are not fitted to the outline's
  // length, unlike the border patterns.
  Pt bw, bh;
  if (!stroke_box(d, bw, bh)) return;
  canvas.save_state();
  canvas.set_stroke_color(color);
  canvas.set_line_width(wd);
  set_border_dash(canvas, style, wd);
  line_at(d, bw, bh);
  canvas.restore_state();
}

}  // namespace miraloten::paint
