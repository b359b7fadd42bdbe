// Decoration lines with ink skipping, text shadows, and the shared drawing
// routines of text.
#include "layout/text/text_decoration.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "canvas/canvas.h"
#include "layout/core/css_px.h"
#include "layout/core/layout_trace.h"
#include "layout/text/text_fonts.h"
#include "layout/text/text_paint.h"
#include "layout/text/text_routines.h"
#include "paint/shape_paths.h"

namespace miraloten::layout {

namespace {

Pt milli(int64_t v) { return Pt::from_milli(v); }

// The primary face's ascent and descent at the style's size, or 0.8 and 0.2
// of the size.
std::pair<Pt, Pt> face_ascent_descent(const TextStyle& style, const font::FontRegistry* registry) {
  if (registry) {
    // A registry without metrics for the primary face falls through to the size-based split, so
    // callers get a usable pair in both cases: 10 pt text gives 8 pt above and 2 pt below the
    // baseline.
    if (auto m = style::primary_ascent_descent(registry, style, style.font_size)) return *m;
  }
  const float s = style.font_size.to_f32();
  return {Pt::from_f32(s * 0.8f), Pt::from_f32(s * 0.2f)};
}

// Null without a registry or when no face goes by the resolved primary name, so the result must be
// tested before its metrics are read.
const font::FontFace* primary_face(const TextStyle& style, const font::FontRegistry* registry) {
  if (!registry) return nullptr;
  return registry->find_face(*style::resolved_style_font(registry, style)->primary);
}

}  // namespace

// --- shared drawing routines ---

void emit_text_constraint_marker(Canvas& canvas, Pt x, Pt available_width, Pt line_width, Pt content_width,
                                 Pt letter_spacing, Pt word_spacing, uint8_t pixel_metrics, uint8_t align) {
  if (!text_constraint_recording()) return;
  const int64_t available = std::max<int64_t>(available_width.to_milli(), 0);
  const std::optional<Pt> override_width = text_constraint_width_override();
  // The override replaces the available width in the reported field alone; the plain available
  // width is still written in its own field. Negative widths are written as 0.
  const int64_t reported = override_width ? std::max<int64_t>(override_width->to_milli(), 0) : available;
  static constexpr char kAlign[4] = {'l', 'c', 'r', 'j'};
  std::string v;
  v.reserve(96);
  auto field = [&v](int64_t n) {
    v.append(std::to_string(n));
    v.push_back(':');
  };
  // The order of these calls is the format of the record. A left-aligned line at x 10 pt, 200 pt
  // available, 150 pt wide, with no override, no spacing and the pixel flag set reads
  // 10000:200000:150000:200000:150000:0:0:1:l.
  field(x.to_milli());
  field(available);
  field(std::max<int64_t>(line_width.to_milli(), 0));
  field(reported);
  field(std::max<int64_t>(content_width.to_milli(), 0));
  field(letter_spacing.to_milli());
  field(word_spacing.to_milli());
  field(pixel_metrics);
  // The mask keeps the index inside the four letters, so an alignment of 5 reads as 1 and gives c.
  // The letter ends the record without a colon.
  v.push_back(kAlign[align & 3]);
  canvas.meta_owned("mq.compile.text.constraint", std::move(v));
}

std::pair<Pt, Pt> style_ascent_descent(const TextStyle& style, const font::FontRegistry* registry) {
  auto [a, d] = face_ascent_descent(style, registry);
  // Ascent and descent are rounded separately, so their sum can differ from the rounded sum: with
  // 0.75 pt to the pixel, 9.3 and 2.3 pt become 9 and 2.25 pt.
  if (style.pixel_metrics()) return {nearest_css_px(a), nearest_css_px(d)};
  return {a, d};
}

bool has_odd_pixel_leading(const TextStyle& style, const font::FontRegistry* registry, Pt line_height) {
  if (!style.pixel_metrics()) return false;
  const auto [a, d] = face_ascent_descent(style, registry);
  const int64_t a2 = nearest_css_px_milli(a.to_milli());
  // The descent is rounded up here, while style_ascent_descent takes the nearest pixel. With
  // ascent 9 pt and descent 2.3 pt the descent counts as 3 pt; a 14.25 pt line leaves 2.25 pt,
  // three pixels, which is odd, and a 15 pt line leaves four, which is not.
  const int64_t d2 = d > Pt::ZERO ? ceil_css_px_milli(d.to_milli()) : d.to_milli();
  const int64_t leading = line_height.to_milli() - a2 - d2;
  // Zero or negative leading and leading that is not a whole number of pixels all answer false, so
  // the parity test sees positive whole pixels.
  return leading > 0 && leading % kCssPxMilli == 0 && (leading / kCssPxMilli) % 2 == 1;
}

// Sets no colour, width, cap or dash of its own: the stroke takes what the canvas holds, so
// callers set these first.
void stroke_horizontal_line(Canvas& canvas, Pt x, Pt y, Pt length) {
  canvas.move_to(x, y);
  canvas.line_to(x + length, y);
  canvas.record(canvas::cmd::Stroke{});
}

void stroke_solid_line(Canvas& canvas, Pt x, Pt y, Pt length, Pt thickness) {
  if (canvas.state.line_cap == 1) canvas.set_line_cap(0);
  // The empty pattern is recorded without looking at the current one, because a dash left by an
  // earlier stroke would break up this line.
  canvas.record(canvas::cmd::SetDash{{}, Pt::ZERO});
  canvas.set_line_width(std::max(thickness, Pt::ZERO));
  stroke_horizontal_line(canvas, x, y, length);
}

// --- decorations ---

void draw_decoration_line(Canvas& canvas, uint8_t style, Pt x, Pt y, Pt width, Pt t) {
  switch (style) {
    case 1: {
      // g runs from y to the centre of each line, so the clear space between the two is 2g - t. A
      // 1 pt line sits 2 pt above and below y with 3 pt between; for thin lines the 1 pt minimum
      // keeps the pair apart.
      const Pt g = std::max(t * 2.0f, Pt::from_points(1));
      stroke_solid_line(canvas, x, y - g, width, t);
      stroke_solid_line(canvas, x, y + g, width, t);
      return;
    }
    case 2:
      if (canvas.state.line_cap != 1) canvas.set_line_cap(1);
      // The dots come from the round caps: a dash of almost no length, capped at both ends, shows
      // as a disc of diameter t. At 1 pt the dash is 0.01 pt and the gap 2 pt, so discs stand
      // about 2 pt apart, centre to centre. The 10 milli minimum keeps the dash from rounding to
      // nothing on thin lines.
      canvas.record(canvas::cmd::SetDash{{std::max(t * 0.01f, milli(10)), t * 2.0f}, Pt::ZERO});
      canvas.set_line_width(std::max(t, Pt::ZERO));
      stroke_horizontal_line(canvas, x, y, width);
      // Dash and cap go back to plain here, so a later stroke under the same saved state is not
      // dotted.
      canvas.record(canvas::cmd::SetDash{{}, Pt::ZERO});
      canvas.set_line_cap(0);
      return;
    case 3:
      if (canvas.state.line_cap == 1) canvas.set_line_cap(0);
      // With butt caps the dashes keep their exact length: a 1 pt line shows 3 pt dashes with 2 pt
      // between them.
      canvas.record(canvas::cmd::SetDash{{t * 3.0f, t * 2.0f}, Pt::ZERO});
      canvas.set_line_width(std::max(t, Pt::ZERO));
      stroke_horizontal_line(canvas, x, y, width);
      canvas.record(canvas::cmd::SetDash{{}, Pt::ZERO});
      return;
    case 4: {
      if (width <= Pt::ZERO) return;
      const Pt amplitude = std::max(t * 1.25f, Pt::from_points(1));
      // One arch spans half a wave. At t = 1 pt the arch is 3 pt long, the control points lie 1.25
      // pt off y and the inset is 1.5 pt. A cubic with both control points at one height reaches
      // three quarters of it, here about 0.94 pt.
      const Pt half_wave = std::max(t * 6.0f, Pt::from_points(6)) * 0.5f;
      const Pt inset = half_wave * 0.5f;
      if (canvas.state.line_cap == 1) canvas.set_line_cap(0);
      canvas.record(canvas::cmd::SetDash{{}, Pt::ZERO});
      canvas.set_line_width(std::max(t, Pt::ZERO));
      canvas.move_to(x, y);
      Pt u;
      bool up = true;
      while (u < width) {
        // The last arch is cut to what is left, so the wave ends exactly at x + width and on y: a
        // 10 pt width with 3 pt arches gives 3, 3, 3 and 1.
        const Pt s = std::min(half_wave, width - u);
        if (s <= Pt::ZERO) break;
        const Pt x0 = x + u, x1 = x0 + s;
        const Pt peak = up ? y - amplitude : y + amplitude;
        // Limiting the inset to the piece keeps both control points between x0 and x1 when the
        // last arch is short.
        const Pt k = std::min(inset, s);
        canvas.curve_to(x0 + k, peak, x1 - k, peak, x1, y);
        u = u + s;
        up = !up;
      }
      // One stroke after the loop paints the arches as a single connected path.
      canvas.record(canvas::cmd::Stroke{});
      return;
    }
    // Style 0 and values above 4 both end up as a solid line.
    default:
      stroke_solid_line(canvas, x, y, width, t);
      return;
  }
}

namespace {

// Crossings of one segment with the band's two edges and its end points
// inside the band, as X values.
struct BandCollector {
  // Coordinates are in points with the baseline at 0 and y growing downwards, so top must be less
  // than bottom.
  double top, bottom;
  // The infinities make min_x < max_x false until two different X values have been added;
  // glyph_ink_intervals relies on this to skip glyphs that miss the band.
  double min_x = INFINITY, max_x = -INFINITY;

  void add(double x) {
    if (!std::isfinite(x)) return;
    min_x = std::min(min_x, x);
    max_x = std::max(max_x, x);
  }
  void end_point(double x, double y) {
    // The test is strict, so a point lying on an edge is not counted here; the crossing tests deal
    // with the edges.
    if (y > top && y < bottom) add(x);
  }
  void line(double x0, double y0, double x1, double y1) {
    const double dy = y1 - y0;
    // A horizontal segment crosses no edge and would divide by about zero; its end point can still
    // count.
    if (std::fabs(dy) > 1e-12) {
      for (double e : {top, bottom}) {
        const double t = (e - y0) / dy;
        // The range leaves out t = 1, since a segment's end is the start of the next one. For a
        // band from 1 to 2, a line from (0, 0) to (3, 3) crosses at t = 1/3 and 2/3 and adds X 1
        // and 2.
        if (t >= 0 && t < 1) add(x0 + (x1 - x0) * t);
      }
    }
    end_point(x1, y1);
  }
  void quad(double x0, double y0, double x1, double y1, double x2, double y2) {
    // y along the curve is a·t² + b·t + y0. When a is about zero, y changes evenly with t and the
    // root formula would divide by about zero, so the chord takes the curve's place.
    const double a = y0 - 2 * y1 + y2, b = 2 * (y1 - y0);
    if (std::fabs(a) <= 1e-12) {
      line(x0, y0, x2, y2);
      return;
    }
    auto at = [&](double t) {
      const double u = 1 - t;
      return u * u * x0 + 2 * t * u * x1 + t * t * x2;
    };
    for (double e : {top, bottom}) {
      const double c = y0 - e;
      const double disc = b * b - 4 * a * c;
      // A negative discriminant means the curve never reaches this edge. For y values 0, 4, 0 and
      // an edge at 1, a is -8, b is 8 and the discriminant is 32, giving crossings at t of about
      // 0.15 and 0.85.
      if (disc < 0) continue;
      const double r = std::sqrt(disc);
      const double t1 = (-b - r) / (2 * a), t2 = (-b + r) / (2 * a);
      if (t1 >= 0 && t1 < 1) add(at(t1));
      if (t2 >= 0 && t2 < 1 && t2 != t1) add(at(t2));
    }
    end_point(x2, y2);
  }
  void cubic(const double* px, const double* py) {
    auto coord = [](const double* p, double t) {
      const double u = 1 - t;
      return u * u * u * p[0] + 3 * u * u * t * p[1] + 3 * u * t * t * p[2] + t * t * t * p[3];
    };
    // Cut at the vertical extrema so every piece is monotone in y.
    double cuts[4] = {0, 0, 0, 0};
    int n = 0;
    cuts[n++] = 0;
    // a, b and c are the coefficients of one third of the y derivative, so its roots are the
    // vertical extrema.
    const double a = -py[0] + 3 * py[1] - 3 * py[2] + py[3];
    const double b = 2 * (py[0] - 2 * py[1] + py[2]);
    const double c = py[1] - py[0];
    if (std::fabs(a) > 1e-12) {
      const double disc = b * b - 4 * a * c;
      if (disc >= 0) {
        const double r = std::sqrt(disc);
        double t1 = (-b - r) / (2 * a), t2 = (-b + r) / (2 * a);
        // A negative a yields the roots in reverse order. The cuts must rise, and the second must
        // lie clear of the last one, or a piece would be empty.
        if (t1 > t2) std::swap(t1, t2);
        if (t1 > 0 && t1 < 1) cuts[n++] = t1;
        if (t2 > 0 && t2 < 1 && t2 - cuts[n - 1] > 1e-9) cuts[n++] = t2;
      }
    } else if (std::fabs(b) > 1e-12) {
      const double t = -c / b;
      if (t > 0 && t < 1) cuts[n++] = t;
    }
    // Two extrema give at most three pieces, and each piece meets each of the two edges at most
    // once, so six entries are the most that can be written.
    double found[8];
    int m = 0;
    for (int i = 0; i < n; ++i) {
      const double t0 = cuts[i], t1 = i + 1 < n ? cuts[i + 1] : 1.0;
      for (double e : {top, bottom}) {
        const double f0 = coord(py, t0) - e, f1 = coord(py, t1) - e;
        // An edge met exactly at a piece's start is taken there, while a zero at its end is left
        // to the piece that follows. Otherwise one crossing would be found twice.
        if (f0 == 0) {
          found[m++] = t0;
        } else if ((f0 < 0) != (f1 < 0) && f1 != 0) {
          double lo = t0, hi = t1, flo = f0;
          // The piece is monotone in y, so a change of sign encloses exactly one root and halving
          // finds it. From a full unit interval this takes 34 steps.
          while (hi - lo > 1e-10) {
            const double mid = (lo + hi) / 2;
            const double fm = coord(py, mid) - e;
            if ((fm < 0) == (flo < 0)) {
              lo = mid;
              flo = fm;
            } else {
              hi = mid;
            }
          }
          found[m++] = (lo + hi) / 2;
        }
      }
    }
    // Sorting brings near-equal roots next to each other, so the loop can drop those within 1e-9
    // of the last one taken.
    std::sort(found, found + m);
    double last = -1;
    for (int i = 0; i < m; ++i) {
      if (found[i] < 0 || found[i] >= 1) continue;
      if (last >= 0 && found[i] - last < 1e-9) continue;
      last = found[i];
      add(coord(px, found[i]));
    }
    end_point(px[3], py[3]);
  }
};

}  // namespace

// Each glyph yields at most one interval, from its leftmost to its rightmost ink in the band, so
// two legs crossing the line share one gap with the space between them. Pens advance in whole
// milli-points, starting at pen_x and on the baseline.
void glyph_ink_intervals(std::vector<std::pair<Pt, Pt>>& gaps, std::span<const font::ShapedGlyphOutline> glyphs,
                         Pt font_size, Pt pen_x, double band_top, double band_bottom, float skew, Pt stroke) {
  const int64_t size = font_size.to_milli();
  int64_t pen_x_milli = pen_x.to_milli(), pen_y_milli = 0;
  const double half_stroke = double(stroke.to_milli()) / 2000.0;
  for (const font::ShapedGlyphOutline& g : glyphs) {
    const int64_t upem = g.units_per_em == 0 ? 1 : g.units_per_em;
    const double scale = double(font_size.to_f32() / static_cast<float>(upem));
    const double gx = double(pen_x_milli + mul_div_milli(size, g.x_offset, upem)) / 1000.0;
    const double gy = double(pen_y_milli - mul_div_milli(size, g.y_offset, upem)) / 1000.0;
    BandCollector band{band_top, band_bottom};
    // The slant moves a point sideways by its height in font units before scaling. With skew 0.25,
    // a point 700 units up moves 175 units right, which is 1.75 pt at 10 pt and 1000 units per em;
    // points below the baseline move left.
    auto X = [&](float px, float py) { return (double(px) + double(skew) * double(py)) * scale + gx; };
    auto Y = [&](float py) { return gy - double(py) * scale; };
    double cx = 0, cy = 0, sx = 0, sy = 0;
    for (const font::OutlineSegment& s : g.segments) {
      switch (s.kind) {
        case font::OutlineSegmentKind::Move:
          cx = sx = X(s.v[0], s.v[1]);
          cy = sy = Y(s.v[1]);
          // The segment routines add end points but no start points, so the first point of a
          // contour is added here.
          band.end_point(cx, cy);
          break;
        case font::OutlineSegmentKind::Line: {
          const double x1 = X(s.v[0], s.v[1]), y1 = Y(s.v[1]);
          band.line(cx, cy, x1, y1);
          cx = x1;
          cy = y1;
          break;
        }
        case font::OutlineSegmentKind::Quad: {
          const double x1 = X(s.v[0], s.v[1]), y1 = Y(s.v[1]);
          const double x2 = X(s.v[2], s.v[3]), y2 = Y(s.v[3]);
          band.quad(cx, cy, x1, y1, x2, y2);
          cx = x2;
          cy = y2;
          break;
        }
        case font::OutlineSegmentKind::Cubic: {
          const double px[4] = {cx, X(s.v[0], s.v[1]), X(s.v[2], s.v[3]), X(s.v[4], s.v[5])};
          const double py[4] = {cy, Y(s.v[1]), Y(s.v[3]), Y(s.v[5])};
          band.cubic(px, py);
          cx = px[3];
          cy = py[3];
          break;
        }
        case font::OutlineSegmentKind::Close:
          // The edge back to the start can cross the band as well, and leaving it out would narrow
          // the gap.
          band.line(cx, cy, sx, sy);
          cx = sx;
          cy = sy;
          break;
      }
    }
    // Glyphs without ink in the band, or with a single X value, leave no gap. A synthetic bold
    // stroke spreads half its width to each side, hence the widening.
    if (band.min_x < band.max_x) {
      gaps.emplace_back(Pt::from_milli(std::llround((band.min_x - half_stroke) * 1000.0)),
                        Pt::from_milli(std::llround((band.max_x + half_stroke) * 1000.0)));
    }
    pen_x_milli += mul_div_milli(size, g.x_advance, upem);
    pen_y_milli -= mul_div_milli(size, g.y_advance, upem);
  }
}

namespace {

// A decoration length (thickness, underline offset); none for keywords.
std::optional<Pt> decoration_length(const css::LengthValue& v, const TextStyle& style) {
  if (v.is_keyword()) return std::nullopt;
  return css::resolve_length(v, style.font_size, style.font_size, style.root_font_size);
}

// The gaps the underline leaves for descenders, relative to x, merged.
std::vector<std::pair<Pt, Pt>> underline_gaps(const TextStyle& style, const font::FontRegistry& registry,
                                              std::string_view text, Pt base, Pt y_under, Pt t_under, Pt width) {
  std::vector<std::pair<Pt, Pt>> gaps;
  const Pt half = half_away(t_under);
  // The band is the line's thickness less 0.375 pt on each side. A 1.5 pt line tests the middle
  // 0.75 pt; at 0.75 pt or less the band is empty and the underline stays whole.
  const double top = double((y_under - half + milli(375) - base).to_milli()) / 1000.0;
  const double bottom = double((y_under + half - milli(375) - base).to_milli()) / 1000.0;
  if (!(top < bottom)) return gaps;
  const ResolvedFontStack stack = resolve_style_font(&registry, style);
  const std::vector<font::FontRun> runs = style_font_runs(registry, stack, text);
  const Pt s = style.font_size;
  const bool kerning = style.kerning(), ligatures = style.ligatures();
  Pt pen;
  // Counts the characters still to place over all runs, so that letter spacing is left out after
  // the last character of the text and not after each run.
  size_t left = count_text_chars(text);
  for (const font::FontRun& run : runs) {
    const std::string_view f = run.family;
    // A bold stroke widens the ink just above 9 pt or with the small-size flag, the same condition
    // under which paint_synthetic_bold_glyphs gives its unslanted run a stroke.
    const Pt stroke = wants_synthetic_bold(&registry, style, f) &&
                              (s > Pt::from_points(9) || style.small_size_bold_synthesis)
                          ? synthetic_bold_stroke(s)
                          : Pt::ZERO;
    const float skew = wants_synthetic_oblique(&registry, style, f) ? synthetic_skew(style) : 0.0f;
    bool has_cjk = false;
    // Under skip_ink 0 CJK characters leave no gap, and under 2 they are treated like other
    // glyphs. Value 1 does not get here, because paint_text_decorations then asks for no gaps.
    if (style.skip_ink != 2) {
      for (size_t pos = 0; pos < run.text.size() && !has_cjk;) {
        const TextChar c = text_char_at(run.text, pos);
        has_cjk = is_cjk_char(c.code);
        pos += c.length;
      }
    }
    // Without spacing or CJK to leave out, the run is shaped in one piece, so ligatures and
    // kerning place the ink as they do in the run. Otherwise the loop below goes character by
    // character.
    if (style.letter_spacing == Pt::ZERO && style.word_spacing == Pt::ZERO && !has_cjk) {
      if (auto shaped = registry.shaped_glyph_outlines(f, run.text, kerning, ligatures))
        glyph_ink_intervals(gaps, *shaped, s, pen, top, bottom, skew, stroke);
      pen = pen + registry.text_width_with_features(f, s, run.text, kerning, ligatures);
      left -= std::min(left, count_text_chars(run.text));
      continue;
    }
    for (size_t pos = 0; pos < run.text.size();) {
      const TextChar c = text_char_at(run.text, pos);
      const std::string_view one = std::string_view(run.text).substr(pos, c.length);
      pos += c.length;
      if (!(style.skip_ink == 0 && is_cjk_char(c.code))) {
        if (auto shaped = registry.shaped_glyph_outlines(f, one, kerning, ligatures))
          glyph_ink_intervals(gaps, *shaped, s, pen, top, bottom, skew, stroke);
      }
      Pt g;
      // Spacing follows a character when another one comes after it: with 1 pt letter spacing,
      // "ab" adds 1 pt after a and none after b.
      if (left >= 2) {
        g = (c.code == ' ' && style.word_spacing != Pt::ZERO) ? style.letter_spacing + style.word_spacing
                                                               : style.letter_spacing;
      }
      pen = pen + registry.text_width_with_features(f, s, one, kerning, ligatures) + g;
      if (left > 0) --left;
    }
  }
  const Pt pad = std::min(t_under, milli(9750));
  std::vector<std::pair<Pt, Pt>> widened;
  widened.reserve(gaps.size());
  for (auto [a, b] : gaps) {
    // Each gap grows by the line's thickness, at most 9.75 pt, and is then held within 0 and
    // width; gaps that end up empty are dropped.
    const Pt start = std::max(a - pad, Pt::ZERO), end = std::min(b + pad, width);
    if (start < end) widened.emplace_back(start, end);
  }
  std::sort(widened.begin(), widened.end(), [](const auto& l, const auto& r) { return l.first < r.first; });
  std::vector<std::pair<Pt, Pt>> merged;
  for (const auto& g : widened) {
    // Merging relies on the sort by start: (1, 3), (2, 5), (7, 8) become (1, 5), (7, 8). The
    // caller cuts the gaps out of one clip path, where overlapping rectangles could cancel each
    // other.
    if (!merged.empty() && g.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, g.second);
    } else {
      merged.push_back(g);
    }
  }
  return merged;
}

}  // namespace

// Position and thickness are settled in steps, each overriding the one before: shares of the font
// size, the face's metrics, the underline position, the given thickness, the pixel minimum and
// last the underline offset. The order matters, since the offset step uses the final thickness.
void paint_text_decorations(Canvas& canvas, const TextStyle& style, const font::FontRegistry* registry, Pt x, Pt y,
                            Pt width, std::optional<std::string_view> text, DecorationPhase phase) {
  const style::DecorationLines& lines = style.text_decoration;
  if (width <= Pt::ZERO || !lines.any()) return;
  const Pt s = style.font_size;
  const int64_t sm = s.to_milli();
  const Pt base = y + s;
  const bool pixel = style.pixel_metrics();
  Pt t, y_over;
  if (pixel) {
    t = Pt::from_f32(s.to_f32() * 0.1f);
    // Thickness is a tenth of the size, cut to whole pixels and never under one: 12 pt text gives
    // 1.2 and then 0.75 pt, 24 pt text gives 2.4 and then 2.25 pt.
    if (t > Pt::ZERO) t = floor_css_px(t);
    t = std::max(t, milli(750));
    y_over = base - milli(mul_div_milli(sm, 99, 100));
  } else {
    t = std::max(Pt::from_f32(s.to_f32() * 0.05f), milli(500));
    y_over = base - milli(mul_div_milli(sm, 9, 10));
  }
  Pt y_through = base - milli(mul_div_milli(sm, 3, 10));
  Pt y_under = base + milli(mul_div_milli(sm, 1, 10));
  Pt t_over = t, t_under = t, t_through = t;
  const font::FontFace* face = primary_face(style, registry);
  if (!pixel && face) {
    const font::FaceMetrics& m = face->metrics;
    if (m.underline) {
      if (m.underline->second > 0) t_under = s.mul_div(m.underline->second, 1000);
      y_under = base - milli(mul_div_milli(sm, m.underline->first, 1000));
    }
    if (m.strikeout) {
      if (m.strikeout->second > 0) t_through = s.mul_div(m.strikeout->second, 1000);
      y_through = base - milli(mul_div_milli(sm, m.strikeout->first, 1000));
    }
    if (m.cap_height > 0) {
      y_over = base - milli(mul_div_milli(sm, m.cap_height, 1000));
    } else if (m.ascent > 0) {
      y_over = base - milli(mul_div_milli(sm, m.ascent, 1000));
    }
  }
  if (style.text_underline_position[0] == 2) y_under = base + milli(mul_div_milli(sm, 7, 25));
  switch (style.text_decoration_thickness.kind) {
    case css::LineThicknessKind::Auto:
      break;
    case css::LineThicknessKind::FromFont:
      if (face && face->metrics.underline_thickness_units && *face->metrics.underline_thickness_units > 0) {
        const int64_t upem = face->metrics.units_per_em == 0 ? 1 : face->metrics.units_per_em;
        const int64_t v = *face->metrics.underline_thickness_units;
        // Rounds to the nearest milli-point: 100 units of 2048 at 12 pt give 586. A face without a
        // usable value leaves the thickness as it was.
        t_over = t_under = t_through = milli((sm * v + upem / 2) / upem);
      }
      break;
    case css::LineThicknessKind::Length: {
      const css::LengthValue& len = style.text_decoration_thickness.length;
      if (auto r = decoration_length(len, style)) {
        Pt v = std::max(*r, Pt::ZERO);
        // A small percentage is raised to 0.5 pt, while a plain length may be as thin as 0 unless
        // pixel metrics apply their minimum below.
        if (len.kind() == css::LengthKind::Percent && v < milli(500)) v = milli(500);
        t_over = t_under = t_through = v;
      }
      break;
    }
  }
  if (pixel) {
    t_over = std::max(t_over, milli(750));
    t_under = std::max(t_under, milli(750));
    t_through = std::max(t_through, milli(750));
  }
  std::optional<Pt> offset;
  if (!style.text_underline_offset.is_auto) offset = decoration_length(style.text_underline_offset.length, style);
  if (offset) {
    // The offset reaches from the baseline to the upper edge of the line, so half the thickness is
    // added to get its centre: offset 2 pt with a 1 pt line gives 2.5 pt.
    y_under = base + *offset + half_away(t_under);
  } else if (pixel) {
    y_under = base + std::max(milli(mul_div_milli(sm, 1, 16)), t_under);
  }
  std::vector<std::pair<Pt, Pt>> gaps;
  // The underline is drawn in the first phase, so ink is looked up just there, and only for
  // writing mode 0 with a text and a registry.
  if (phase == DecorationPhase::BeforeText && lines.underline && text && !text->empty() && registry &&
      t_under > Pt::ZERO && style.skip_ink != 1 && style.writing_mode == 0) {
    gaps = underline_gaps(style, *registry, *text, base, y_under, t_under, width);
  }
  const canvas::Color stroke_color{style.text_decoration_color.r, style.text_decoration_color.g,
                                   style.text_decoration_color.b};
  const uint8_t kind = style.text_decoration_style;
  canvas.save_state();
  canvas.set_stroke_color(stroke_color);
  if (phase == DecorationPhase::BeforeText) {
    if (lines.overline) draw_decoration_line(canvas, kind, x, y_over, width, t_over);
    if (lines.underline) {
      if (gaps.empty()) {
        draw_decoration_line(canvas, kind, x, y_under, width, t_under);
      } else {
        canvas.save_state();
        // The outer rectangle reaches 4.5 pt past the line on each side, and the gap rectangles
        // are to be left out of it. Each covers the full thickness plus 0.375 pt above and below,
        // so no sliver of the line shows in a gap.
        paint::append_rect_path(canvas, x - milli(4500), y_under - milli(4500), width + milli(9000), milli(9000));
        const Pt band_top = y_under - half_away(t_under) - milli(375);
        for (const auto& [a, b] : gaps) paint::append_rect_path(canvas, x + a, band_top, b - a, t_under + milli(750));
        canvas.clip_path(true);
        draw_decoration_line(canvas, kind, x, y_under, width, t_under);
        canvas.restore_state();
      }
    }
  } else if (lines.line_through) {
    draw_decoration_line(canvas, kind, x, y_through, width, t_through);
  }
  canvas.restore_state();
}

// --- shadows ---

Pt resolve_shadow_length(Pt font_size, Pt root_font_size, const css::LengthValue& length) {
  if (length.kind() == css::LengthKind::Percent || length.is_keyword()) return Pt::ZERO;
  return css::resolve_length(length, font_size, font_size, root_font_size);
}

void draw_text_layer(const Paragraph& paragraph, Canvas& canvas, Pt x, Pt y, std::string_view text, float opacity,
                     Pt width, style::Rgb color) {
  // Written as a negation so that a NaN opacity also draws nothing.
  if (!(opacity > 0.001f)) return;
  canvas.save_state();
  // The text routines called below set no fill colour, so this one colours the glyphs. Decorations
  // read theirs from the style, which is why a tinted copy is made for them.
  canvas.set_fill_color(canvas::Color{color.r, color.g, color.b});
  const float o = std::min(opacity, 1.0f);
  canvas.set_opacity(o, o);
  const bool decorated = paragraph.style->text_decoration.any();
  TextStyle tinted;
  if (decorated) {
    tinted = paragraph.style;
    tinted.color = color;
    tinted.text_decoration_color = color;
    paint_text_decorations(canvas, tinted, paragraph.fonts.get(), x, y + paragraph.decoration_offset_y, width, text,
                           DecorationPhase::BeforeText);
  }
  draw_text_line(paragraph, canvas, x, y, text);
  if (decorated) {
    paint_text_decorations(canvas, tinted, paragraph.fonts.get(), x, y + paragraph.decoration_offset_y, width, text,
                           DecorationPhase::AfterText);
  }
  canvas.restore_state();
}

void draw_text_shadows(const Paragraph& paragraph, Canvas& canvas, Pt x, Pt y, std::string_view text, Pt width) {
  const TextStyle& style = paragraph.style;
  if (text.empty() || style.text_shadow.empty()) return;
  const Pt size = style.font_size, root = style.root_font_size;
  // Going backwards paints the first shadow last, so it lies on top of the others.
  for (auto it = style.text_shadow.rbegin(); it != style.text_shadow.rend(); ++it) {
    const css::ShadowSpec& shadow = *it;
    if (!(shadow.alpha > 0.001f)) continue;
    const Pt sx = x + resolve_shadow_length(size, root, shadow.offset_x);
    const Pt sy = y + resolve_shadow_length(size, root, shadow.offset_y);
    const Pt blur = resolve_shadow_length(size, root, shadow.blur);
    const float opacity = std::min(shadow.alpha, 1.0f);
    const style::Rgb color{shadow.r, shadow.g, shadow.b};
    // A blur of 0.01 pt or less, negative values included, is drawn straight onto the canvas
    // without a form.
    if (blur <= milli(10)) {
      draw_text_layer(paragraph, canvas, sx, sy, text, opacity, width, color);
      continue;
    }
    const Pt sigma = half_away(blur);
    // Three sigma hold nearly all of a Gaussian blur. A 4 pt blur gives sigma 2 pt and a pad of
    // 6.75 pt, so 50 pt of 12 pt text needs a form 66.5 pt wide and 25.5 pt high.
    const Pt pad = std::max(Pt::from_points(2), sigma.mul_div(3, 1) + milli(750));
    const Pt quarter = milli(mul_div_milli(size.to_milli(), 1, 4));
    const Pt form_width = std::max(Pt::from_points(1), width + quarter + pad + pad);
    const Pt form_height = std::max(Pt::from_points(1), size + pad + pad);
    std::string id = "text-shadow:" + std::to_string(canvas.commands.size()) + ":" + std::to_string(sx.to_milli()) +
                     ":" + std::to_string(sy.to_milli());
    Canvas form(form_width, form_height);
    form.set_font_size(size);
    // Drawn at full opacity, because the filter applies the shadow's opacity; using it here too
    // would fade the shadow twice. The placement at (pad, pad) is undone by sx - pad and sy - pad
    // below.
    draw_text_layer(paragraph, form, pad, pad, text, 1.0f, width, color);
    canvas::Document document = std::move(form).finish();
    std::vector<canvas::Command> commands;
    if (!document.pages.empty()) commands = std::move(document.pages.front().commands);
    canvas.define_form(id, form_width, form_height, std::move(commands));
    canvas::PaintFilterSpec filter;
    filter.blur_radius = sigma;
    filter.opacity = opacity;
    canvas.record(canvas::cmd::DrawFilteredForm{sx - pad, sy - pad, form_width, form_height, std::move(id),
                                                std::move(filter), true});
  }
}

}  // namespace miraloten::layout
