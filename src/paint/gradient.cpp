/*
 * Draws a CSS image into a rectangle: a picture directly, a gradient as a shading or as filled
 * bands clipped to the rectangle. Each gradient painter works out its geometry and stop list
 * first, then wraps clip and fill in one save and restore; when there is nothing to draw it
 * returns before the save. Linear and radial stops are placed by resolve_gradient_stops and then
 * tiled by repeat_gradient_stops, while conic stops are only tiled.
 */
#include "paint/gradient.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace miraloten::paint {

namespace {

using css::CenterComponent;
using css::GradientRepeat;

ShadingStop stop_at(const std::vector<ShadingStop>& s, float t) {
  const size_t n = s.size();
  if (n == 1) return {t, s[0].color, s[0].alpha};
  size_t idx = n;  // none at or below t
  for (size_t i = 0; i < n; ++i)
    if (s[i].offset <= t) idx = i;
  if (idx == n - 1) return {t, s[n - 1].color, s[n - 1].alpha};
  // Before the first stop the gradient holds the first stop's colour, even
  // when the first two stops share an offset (a hard edge).
  if (idx == n) return {t, s[0].color, s[0].alpha};
  const size_t a = idx, b = a + 1;
  if (std::fabs(s[b].offset - s[a].offset) <= 0.000001f) return {t, s[b].color, s[b].alpha};
  float f = (t - s[a].offset) / (s[b].offset - s[a].offset);
  f = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
  if (f != f) f = 0.0f;
  auto mix = [f](float p, float q) { return p + (q - p) * f; };
  return {t,
          {mix(s[a].color.r, s[b].color.r), mix(s[a].color.g, s[b].color.g), mix(s[a].color.b, s[b].color.b)},
          mix(s[a].alpha, s[b].alpha)};
}

// Cuts the list to 0..1 and adds a computed stop where none sits exactly on an end, so the end
// colours survive the cut. Offsets -0.5 and 0.5 become 0, 0.5 and 1.
std::vector<ShadingStop> clip_to_unit(const std::vector<ShadingStop>& s) {
  std::vector<ShadingStop> out;
  if (s.empty()) return out;
  bool has0 = false, has1 = false;
  for (const auto& st : s) {
    has0 = has0 || st.offset == 0.0f;
    has1 = has1 || st.offset == 1.0f;
  }
  out.reserve(s.size() + 2);
  if (!has0) out.push_back(stop_at(s, 0.0f));
  for (const auto& st : s)
    if (st.offset >= 0.0f && st.offset <= 1.0f) out.push_back(st);
  if (!has1) out.push_back(stop_at(s, 1.0f));
  return out;
}

void make_non_decreasing(std::vector<ShadingStop>& s) {
  float run = -INFINITY;
  for (auto& st : s) {
    if (st.offset < run) st.offset = run;
    if (st.offset > run) run = st.offset;
  }
}

// EndLength counts back from the far edge: start 10, extent 100 and length 20 give 90. The percent
// is a fraction, so 0.5 gives 60.
float center_of(const CenterComponent& c, float start, float extent) {
  switch (c.kind) {
    case CenterComponent::Kind::Length: return start + c.length.to_f32();
    case CenterComponent::Kind::EndLength: return start + extent - c.length.to_f32();
    default: return start + c.percent * extent;
  }
}

// std::fmin and std::fmax return the other operand when one is NaN. That lets a search start from
// NaN and turns a NaN radius into the small floor value.
float fmin_nan(float a, float b) { return std::fmin(a, b); }
float fmax_nan(float a, float b) { return std::fmax(a, b); }

// Converting a double outside the int32_t range is undefined in C++, so such values are held at
// the limits and NaN becomes 0.
int32_t saturate_i32(double v) {
  if (!(v == v)) return 0;
  if (v >= double(INT32_MAX)) return INT32_MAX;
  if (v <= double(INT32_MIN)) return INT32_MIN;
  return int32_t(v);
}

// repeat_gradient_stops of a list the caller gives up: one that is not tiled
// comes back as it is, without a copy.
std::vector<ShadingStop> repeated(std::vector<ShadingStop>&& stops, const GradientRepeat& repeat, float length) {
  if (stops.size() < 2 || repeat.kind == GradientRepeat::Kind::None) return std::move(stops);
  return repeat_gradient_stops(stops, repeat, length);
}

void paint_linear(canvas::Canvas& canvas, Pt x, Pt y, Pt width, Pt height, const css::image::LinearGradient& g) {
  if (g.stops.size() < 2) return;
  const float w = width.to_f32(), h = height.to_f32();
  const float A = g.angle_deg * 0.0174532924f;
  const float s = std::sin(A), c = std::cos(A);
  // Half the gradient line, long enough for its ends to lie level with the box corners. A 100 by
  // 50 box gives 50 at 90 degrees and 25 at 0 degrees, where the line runs upwards because y grows
  // downwards.
  const float H = (std::fabs(s * w) + std::fabs(c * h)) * 0.5f;
  const float L = H + H;
  const float cx = x.to_f32() + w * 0.5f, cy = y.to_f32() + h * 0.5f;
  const float sx = cx - s * H, sy = cy + c * H, ex = cx + s * H, ey = cy - c * H;
  std::vector<ShadingStop> stops = repeated(resolve_gradient_stops(g.stops, g.stop_positions, L), g.repeat, L);
  canvas.save_state();
  canvas.clip_rect(x, y, width, height);
  if (g.repeat.kind != GradientRepeat::Kind::None && stops.size() >= 2 && is_hard_band_list(stops)) {
    // Half the length of a band's edge, at least the box's diagonal, so the quads cross the whole
    // box and the clip trims them.
    const float E = std::hypot(w, h) + L;
    for (size_t i = 0; i + 1 < stops.size(); ++i) {
      const ShadingStop& a = stops[i];
      const ShadingStop& b = stops[i + 1];
      // Inner edges move by the same small step in both bands that share them, so neighbours still
      // meet, while 0 and 1 stay put.
      const float t0 = (a.offset > 0.0f || a.offset != a.offset) ? a.offset + 0.00001f : 0.0f;
      const float t1 = (b.offset < 1.0f || b.offset != b.offset) ? b.offset + 0.00001f : 1.0f;
      if (!(t1 - t0 > 0.000001f)) continue;
      canvas.set_fill_color(a.color);
      const float p0x = sx + s * t0 * L, p0y = sy - c * t0 * L;
      const float p1x = sx + s * t1 * L, p1y = sy - c * t1 * L;
      const float dx = c * E, dy = s * E;
      canvas.move_to(Pt::from_f32(p0x - dx), Pt::from_f32(p0y - dy));
      canvas.line_to(Pt::from_f32(p0x + dx), Pt::from_f32(p0y + dy));
      canvas.line_to(Pt::from_f32(p1x + dx), Pt::from_f32(p1y + dy));
      canvas.line_to(Pt::from_f32(p1x - dx), Pt::from_f32(p1y - dy));
      canvas.close_path();
      canvas.fill();
    }
  } else {
    canvas.shading_fill(canvas::shading::Axial{sx, sy, ex, ey, std::move(stops)});
  }
  canvas.restore_state();
}

void paint_radial(canvas::Canvas& canvas, Pt x, Pt y, Pt width, Pt height, const css::image::RadialGradient& g) {
  if (g.stops.size() < 2) return;
  const float w = std::max(width, Pt()).to_f32(), h = std::max(height, Pt()).to_f32();
  if (!(w > 0.0f) || !(h > 0.0f)) return;
  const float x0 = x.to_f32(), y0 = y.to_f32();
  const float cx = center_of(g.center_x, x0, w), cy = center_of(g.center_y, y0, h);
  const float dl = std::fabs(cx - x0), dr = std::fabs(x0 + w - cx), dt = std::fabs(cy - y0),
              db = std::fabs(y0 + h - cy);
  const float cdx[2] = {cx - x0, x0 + w - cx}, cdy[2] = {cy - y0, y0 + h - cy};
  using Kind = css::RadialSize::Kind;
  float rx = 0, ry = 0;
  if (g.shape == css::RadialShape::Circle) {
    float r = 0;
    switch (g.size.kind) {
      case Kind::ClosestSide: r = fmin_nan(fmin_nan(dl, dr), fmin_nan(dt, db)); break;
      case Kind::FarthestSide: r = fmax_nan(fmax_nan(dl, dr), fmax_nan(dt, db)); break;
      case Kind::ClosestCorner:
      case Kind::FarthestCorner: {
        const bool far = g.size.kind == Kind::FarthestCorner;
        r = NAN;
        for (float ddx : cdx)
          for (float ddy : cdy) {
            const float d = std::sqrt(ddx * ddx + ddy * ddy);
            r = far ? fmax_nan(r, d) : fmin_nan(r, d);
          }
        break;
      }
      case Kind::Explicit: r = g.size.first.to_f32(); break;
    }
    r = fmax_nan(r, 0.0001f);
    rx = ry = r;
  } else {
    switch (g.size.kind) {
      case Kind::ClosestSide:
        rx = fmax_nan(fmin_nan(dl, dr), 0.0001f);
        ry = fmax_nan(fmin_nan(dt, db), 0.0001f);
        break;
      case Kind::FarthestSide:
        rx = fmax_nan(fmax_nan(dl, dr), 0.0001f);
        ry = fmax_nan(fmax_nan(dt, db), 0.0001f);
        break;
      case Kind::ClosestCorner:
      case Kind::FarthestCorner: {
        const bool far = g.size.kind == Kind::FarthestCorner;
        const float ax = fmax_nan(far ? fmax_nan(dl, dr) : fmin_nan(dl, dr), 0.0001f);
        const float ay = fmax_nan(far ? fmax_nan(dt, db) : fmin_nan(dt, db), 0.0001f);
        // k measures the chosen corner in units of the side ellipse, and scaling both radii by it
        // puts that corner on the edge. With the centre in the middle of a 100 by 60 box, 50 and
        // 30 are multiplied by the root of 2, giving about 70.7 and 42.4.
        float k = NAN;
        for (float ddx : cdx)
          for (float ddy : cdy) {
            const float v = std::sqrt((ddx / ax) * (ddx / ax) + (ddy / ay) * (ddy / ay));
            k = far ? fmax_nan(k, v) : fmin_nan(k, v);
          }
        rx = ax * k;
        ry = ay * k;
        break;
      }
      case Kind::Explicit:
        rx = fmax_nan(g.size.first.to_f32(), 0.0001f);
        ry = fmax_nan((g.size.second ? *g.size.second : g.size.first).to_f32(), 0.0001f);
        break;
    }
  }
  const bool repeating = g.repeat.kind != GradientRepeat::Kind::None;
  // resolve_gradient_stops cuts stops off at 1, so without repetition R grows to reach the
  // farthest one. With ry 50 and a stop at 200%, R becomes 100.
  float R = ry;
  if (!repeating) {
    if (g.stop_positions)
      for (const auto& p : *g.stop_positions) {
        if (!p) continue;
        const float v = p->fraction * ry + p->length.to_f32();
        if (std::isfinite(v)) R = fmax_nan(R, v);
      }
    R = fmax_nan(R, 0.0001f);
  }
  std::optional<css::StopPositions> positions = g.stop_positions;
  // Fractions relative to ry are rescaled to the larger R: 2 * 50 / 100 = 1. Lengths stay, as they
  // are divided by R later.
  if (positions && std::fabs(R - ry) > 0.000001f && !positions->empty()) {
    for (auto& p : *positions)
      if (p) p->fraction = p->fraction * (ry / R);
  }
  std::vector<ShadingStop> stops = repeated(resolve_gradient_stops(g.stops, positions, R), g.repeat, R);
  const bool hard = repeating && stops.size() >= 2 && is_hard_band_list(stops);
  canvas.save_state();
  canvas.clip_rect(x, y, width, height);
  // This reduces to rx / ry. The shading is a circle of radius R, and the matrix stretches it
  // sideways while keeping cx in place: with q = 2 and cx = 30, 2 * 30 - 30 = 30. The clip comes
  // before the matrix so that it is not stretched.
  const float q = rx * (R / fmax_nan(ry, 0.0001f)) / R;
  if (std::fabs(q - 1.0f) > 0.000001f) canvas.concat_matrix(q, 0, 0, 1, Pt::from_f32((1.0f - q) * cx), Pt());
  canvas.shading_fill(canvas::shading::Radial{cx, cy, 0, cx, cy, R, std::move(stops), hard});
  canvas.restore_state();
}

void paint_conic(canvas::Canvas& canvas, Pt x, Pt y, Pt width, Pt height, const css::image::ConicGradient& g) {
  if (g.stops.size() < 2) return;
  const float w = std::max(width, Pt()).to_f32(), h = std::max(height, Pt()).to_f32();
  if (!(w > 0.0f) || !(h > 0.0f)) return;
  const float x0 = x.to_f32(), y0 = y.to_f32();
  const float cx = center_of(g.center_x, x0, w), cy = center_of(g.center_y, y0, h);
  std::vector<ShadingStop> stops = repeat_gradient_stops(g.stops, g.repeat, 1.0f);
  const bool hard = stops.size() >= 2 && is_hard_band_list(stops);
  float radius = 0;
  // The largest corner distance counts, so the disc covers the box even when the centre lies
  // outside it.
  for (float px : {x0, x0 + w})
    for (float py : {y0, y0 + h}) radius = fmax_nan(radius, std::hypot(px - cx, py - cy));
  radius = fmax_nan(radius, 1.0f) + 1.0f;
  canvas.save_state();
  canvas.clip_rect(x, y, width, height);
  canvas.shading_fill(canvas::shading::Conic{cx, cy, radius, g.start_angle_deg, std::move(stops), hard});
  canvas.restore_state();
}

}  // namespace

void paint_gradient(canvas::Canvas& canvas, Pt x, Pt y, Pt width, Pt height, const css::CssImage& image) {
  if (const auto* img = std::get_if<css::image::Image>(&image)) {
    canvas.draw_image(x, y, width, height, img->source, true);
  } else if (const auto* lin = std::get_if<css::image::LinearGradient>(&image)) {
    paint_linear(canvas, x, y, width, height, *lin);
  } else if (const auto* rad = std::get_if<css::image::RadialGradient>(&image)) {
    paint_radial(canvas, x, y, width, height, *rad);
  } else if (const auto* con = std::get_if<css::image::ConicGradient>(&image)) {
    paint_conic(canvas, x, y, width, height, *con);
  }
}

// Turns positions into offsets along a line of the given length: 50 on a line of 200 is 0.25.
// Without positions, or when their count differs from that of the stops, the list comes back as it
// is.
std::vector<ShadingStop> resolve_gradient_stops(const std::vector<ShadingStop>& stops,
                                                const std::optional<css::StopPositions>& positions, float length) {
  if (!positions || stops.size() < 2 || positions->size() != stops.size() || !(length > 0.000001f)) return stops;
  const size_t n = stops.size();
  std::vector<float> pos(n, 0.0f);
  std::vector<bool> present(n, false);
  for (size_t i = 0; i < n; ++i) {
    if (const auto& p = (*positions)[i]) {
      pos[i] = p->length.to_f32() / length + p->fraction;
      present[i] = true;
    }
  }
  if (!present[0]) {
    pos[0] = 0.0f;
    present[0] = true;
  }
  if (!present[n - 1]) {
    pos[n - 1] = 1.0f;
    present[n - 1] = true;
  }
  // This comes before the gaps are filled, so that missing stops are spread between corrected
  // neighbours.
  float run = -INFINITY;
  for (size_t i = 0; i < n; ++i) {
    if (!present[i]) continue;
    if (pos[i] < run) pos[i] = run;
    if (pos[i] > run) run = pos[i];
  }
  for (size_t i = 0; i < n;) {
    if (present[i]) {
      ++i;
      continue;
    }
    size_t j = i;
    while (!present[j]) ++j;  // the last entry is present
    // Index 0 is present, so i - 1 exists. Two gaps between 0 and 0.9 get 0.3 and 0.6.
    const float p = pos[i - 1], q = pos[j];
    const size_t count = j - i;
    for (size_t k = 1; k <= count; ++k) pos[i + k - 1] = p + float(k) / float(count + 1) * (q - p);
    i = j;
  }
  std::vector<ShadingStop> placed = stops;
  for (size_t i = 0; i < n; ++i) placed[i].offset = pos[i];
  return clip_to_unit(placed);
}

std::vector<ShadingStop> repeat_gradient_stops(const std::vector<ShadingStop>& stops, const css::GradientRepeat& repeat,
                                               float length) {
  if (stops.size() < 2 || repeat.kind == GradientRepeat::Kind::None) return stops;
  float g = repeat.fraction;
  std::vector<ShadingStop> base = stops;
  // For a length, the stop offsets are fractions of one period and shrink with it: a period of 50
  // on a line of 200 gives g = 0.25 and moves a stop at 1 to 0.25.
  if (repeat.kind == GradientRepeat::Kind::Length) {
    g = repeat.length.to_f32() / std::max(length, 0.000001f);
    for (auto& s : base) s.offset *= g;
  }
  if (!std::isfinite(g) || !(g > 0.000001f)) return stops;
  const float f0 = base[0].offset;
  // A spare copy on each side allows for rounding. With f0 = 0 and g = 0.25, k runs from -1 to 5,
  // and clip_to_unit drops the excess.
  const int32_t k0 = saturate_i32(std::floor(double((0.0f - f0) / g)) - 1.0);
  const int32_t k1 = saturate_i32(std::ceil(double((1.0f - f0) / g)) + 1.0);
  std::vector<ShadingStop> tiled;
  if (k1 >= k0) tiled.reserve(size_t(int64_t(k1) - k0 + 1) * base.size());
  for (int64_t k = k0; k <= k1; ++k)
    for (const auto& s : base) tiled.push_back({s.offset + float(k) * g, s.color, s.alpha});
  // Rounding, or stops that span more than one period, can make a copy start before the previous
  // one ends.
  make_non_decreasing(tiled);
  return clip_to_unit(tiled);
}

// True when all stops are opaque and the colour changes only where two stops share an offset. Red
// at 0 and 0.5 with blue at 0.5 and 1 qualifies; red at 0 with blue at 1 does not. An empty list
// also passes, so callers check the size first.
bool is_hard_band_list(const std::vector<ShadingStop>& stops) {
  for (const auto& s : stops)
    if (!(std::fabs(s.alpha - 1.0f) <= 0.000001f)) return false;
  for (size_t i = 0; i + 1 < stops.size(); ++i) {
    if (std::fabs(stops[i + 1].offset - stops[i].offset) > 0.000001f && !(stops[i].color == stops[i + 1].color))
      return false;
  }
  return true;
}

}  // namespace miraloten::paint
