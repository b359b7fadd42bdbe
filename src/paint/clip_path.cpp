/*
 * Turns a box's clip rectangle and clip-path shape into clips on the canvas. The entry point snaps
 * the border box, saves the canvas state, applies the clip rectangle, then derives a reference box
 * and its corner radii from the chosen geometry box. The shape is resolved against that reference
 * box, percentages included, and becomes a path that is clipped to; command-based shapes go
 * through a separate walker that tracks the current point. Both clips sit inside one saved state,
 * which is still open on return, and the boolean result tells the caller whether that happened.
 */
#include "paint/clip_path.h"

#include <cmath>
#include <vector>

#include "css/values/svg_path_data.h"

namespace miraloten::paint {

namespace {

namespace sh = css::shape;
namespace sc = css::shape_cmd;

// The base is what a percentage refers to: callers pass the reference width for horizontal lengths
// and the height for vertical ones. Font-relative lengths use the box's own and root font sizes.
Pt res(const BoxRecord& box, const css::LengthValue& v, Pt base) {
  return css::resolve_length(v, base, box.font_size, box.root_font_size);
}

Pt abs_pt(Pt v) { return v < Pt() ? -v : v; }

// Flattens the two radius lists into the eight-slot layout, horizontals in 0 to 3 and verticals in
// 4 to 7, so the vertical bottom-right radius (index 2) lands in slot 6. No radii stays an empty
// optional rather than becoming eight zeros.
std::optional<RadiusLengths> radius_lengths(const std::optional<css::CornerRadii>& r) {
  if (!r) return std::nullopt;
  RadiusLengths out;
  for (int i = 0; i < 4; ++i) {
    out[size_t(i)] = r->horizontal[size_t(i)];
    out[size_t(4 + i)] = r->vertical[size_t(i)];
  }
  return out;
}

SideWidths sides(const std::array<Pt, 4>& a) { return SideWidths{a}; }

// The reference box: x and y are its canvas position, w and h the bases for percentages.
struct Ref {
  Pt x, y, w, h;
};

// Keeps the current point relative to the reference box and adds the box origin only when a
// segment is emitted. Relative commands can then add offsets without counting the origin twice.
void record_shape(const BoxRecord& box, Canvas& canvas, const sh::Shape& shape, const Ref& ref) {
  using P = std::pair<Pt, Pt>;
  auto at = [&](P p) { return P{ref.x + p.first, ref.y + p.second}; };
  auto point = [&](const css::LengthPoint& lp) { return P{res(box, lp.x, ref.w), res(box, lp.y, ref.h)}; };
  P cur = point(shape.start);
  {
    auto [mx, my] = at(cur);
    canvas.move_to(mx, my);
  }
  std::optional<P> last_control;  // after a curve or smooth command only
  // Reads cur as the start of the command, so it has to run before cur is moved to the new end
  // point.
  auto end_of = [&](const css::LengthPoint& lp, css::CommandMode mode) {
    P p = point(lp);
    if (mode == css::CommandMode::By) p = {cur.first + p.first, cur.second + p.second};
    return p;
  };
  // The offset is measured from the segment's start, its end or the reference box's corner, so the
  // end point must be resolved first. With start x 10, end x 50 and offset 5 the control lands at
  // 15, 55 or 5.
  auto control = [&](const css::ShapeControlPoint& c, P end) {
    P d = point(c.point);
    P anchor = c.anchor == css::ControlPointAnchor::Start ? cur
               : c.anchor == css::ControlPointAnchor::End ? end
                                                          : P{Pt(), Pt()};
    return P{anchor.first + d.first, anchor.second + d.second};
  };
  auto cubic = [&](P c1, P c2, P p) {
    auto [a, b] = at(c1);
    auto [c, d] = at(c2);
    auto [e, f] = at(p);
    canvas.curve_to(a, b, c, d, e, f);
  };
  // The canvas is given cubics, so the quadratic is raised in degree: each cubic control lies two
  // thirds of the way from its end point to q. With start 0, q 30 and end 60 they are 20 and 40.
  // This uses cur as the start, so cur must not be updated before the call.
  auto quadratic = [&](P q, P p) {
    constexpr float k = 0.6666667f;
    const P c1{cur.first + (q.first - cur.first) * k, cur.second + (q.second - cur.second) * k};
    const P c2{p.first + (q.first - p.first) * k, p.second + (q.second - p.second) * k};
    cubic(c1, c2, p);
  };
  for (const auto& command : shape.commands) {
    // Starts empty for each command and is copied to last_control at the end of the loop. A line,
    // move, arc or close therefore clears the stored control, and a smooth command after it has
    // nothing to reflect.
    std::optional<P> next_control;
    if (const auto* m = std::get_if<sc::Move>(&command)) {
      cur = end_of(m->point, m->mode);
      auto [x, y] = at(cur);
      canvas.move_to(x, y);
    } else if (const auto* l = std::get_if<sc::Line>(&command)) {
      cur = end_of(l->point, l->mode);
      auto [x, y] = at(cur);
      canvas.line_to(x, y);
    } else if (const auto* hl = std::get_if<sc::HLine>(&command)) {
      const Pt v = res(box, hl->value, ref.w);
      // Only the horizontal coordinate changes; the vertical one carries over from the previous
      // point.
      cur.first = hl->mode == css::CommandMode::By ? cur.first + v : v;
      auto [x, y] = at(cur);
      canvas.line_to(x, y);
    } else if (const auto* vl = std::get_if<sc::VLine>(&command)) {
      const Pt v = res(box, vl->value, ref.h);
      cur.second = vl->mode == css::CommandMode::By ? cur.second + v : v;
      auto [x, y] = at(cur);
      canvas.line_to(x, y);
    } else if (const auto* cv = std::get_if<sc::Curve>(&command)) {
      const P p = end_of(cv->point, cv->mode);
      const P c1 = control(cv->control1, p);
      if (cv->control2) {
        const P c2 = control(*cv->control2, p);
        cubic(c1, c2, p);
        // The control nearest the end point is the one kept, since a following smooth command
        // mirrors it to continue the tangent.
        next_control = c2;
      } else {
        quadratic(c1, p);
        next_control = c1;
      }
      cur = p;
    } else if (const auto* sm = std::get_if<sc::Smooth>(&command)) {
      const P p = end_of(sm->point, sm->mode);
      // Mirrors the previous control through the current point: with the point at (50, 20) and the
      // control at (40, 10) the result is (60, 30). Without a previous control it falls back to
      // the current point itself.
      const P reflected = last_control ? P{cur.first + (cur.first - last_control->first),
                                           cur.second + (cur.second - last_control->second)}
                                       : cur;
      if (sm->control) {
        const P c2 = control(*sm->control, p);
        cubic(reflected, c2, p);
        next_control = c2;
      } else {
        quadratic(reflected, p);
        // The mirrored point is stored as well, so a chain of smooth commands without controls
        // keeps reflecting from one to the next.
        next_control = reflected;
      }
      cur = p;
    } else if (const auto* arc = std::get_if<sc::Arc>(&command)) {
      const P p = end_of(arc->point, arc->mode);
      // A negative radius is used by its magnitude. Horizontal and vertical radii take their
      // percentages from the width and the height respectively.
      const float rx = abs_pt(res(box, arc->radius_x, ref.w)).to_f32();
      const float ry = abs_pt(res(box, arc->radius_y, ref.h)).to_f32();
      std::vector<css::PathSeg> segs;
      // The conversion works in reference-relative floats, which is why the loop below adds ref.x
      // and ref.y to each point it emits.
      css::svg_arc_to_beziers(arc->large, arc->clockwise, cur.first.to_f32(), cur.second.to_f32(), rx, ry,
                              arc->rotation, p.first.to_f32(), p.second.to_f32(), segs);
      for (const auto& s : segs) {
        auto q = [&](int i) { return Pt::from_f32(s.c[size_t(i)]); };
        switch (s.kind) {
          case css::PathSeg::LineTo: canvas.line_to(ref.x + q(0), ref.y + q(1)); break;
          case css::PathSeg::CurveTo:
            canvas.curve_to(ref.x + q(0), ref.y + q(1), ref.x + q(2), ref.y + q(3), ref.x + q(4), ref.y + q(5));
            break;
          case css::PathSeg::Close: canvas.close_path(); break;
          default: break;
        }
      }
      // Continues from the resolved end point, not from the last converted segment, so float
      // rounding in the arc does not carry into later relative commands.
      cur = p;
    } else {
      canvas.close_path();
    }
    last_control = next_control;
  }
  canvas.clip_path(shape.fill_rule == css::FillRule::Evenodd);
}

}  // namespace

// All four values are distances from the top-left corner, so right and bottom are edge positions
// and not insets. Auto stands for the box's own edge. With w = 200, left 20 and right 150 give a
// width of 130; left 180 and right 150 give 0, because the right edge is raised to the left one.
// The result is not limited to the box and may reach outside it.
Rect resolve_clip_rect(const BoxRecord& box, const SideLengths& l, Pt x, Pt y, Pt w, Pt h) {
  auto is_auto = [](const css::LengthValue& v) { return v.kind() == css::LengthKind::Auto; };
  const Pt top = is_auto(l[0]) ? Pt() : res(box, l[0], h);
  const Pt right = is_auto(l[1]) ? w : res(box, l[1], w);
  const Pt bottom = is_auto(l[2]) ? h : res(box, l[2], h);
  const Pt left = is_auto(l[3]) ? Pt() : res(box, l[3], w);
  return Rect{x + left, y + top, max_pt(left, right) - left, max_pt(top, bottom) - top};
}

// Works on one axis: c is the centre, s the start of the reference box and e its extent, which is
// also the percentage base. For s = 0, e = 100 and c = 30 the side distances are 30 and 70, so the
// closest side gives 30 and the farthest 70. They are absolute, so a centre outside the box still
// gives positive values.
Pt shape_radius_extent(const BoxRecord& box, const css::ShapeRadius& radius, Pt c, Pt s, Pt e) {
  using K = css::ShapeRadiusKind;
  const Pt a = abs_pt(c - s), b = abs_pt(s + e - c);
  switch (radius.kind) {
    case K::Length: return res(box, radius.length, e);
    case K::ClosestSide:
    case K::ClosestCorner: return min_pt(a, b);
    default: return max_pt(a, b);
  }
}

// Straight-line distance from the centre to the nearest or farthest corner. For a centre at (30,
// 40) in a 100 by 100 box at the origin, the nearest is 50 and the farthest about 92.2.
Pt corner_distance(Pt cx, Pt cy, Pt x, Pt y, Pt w, Pt h, bool farthest) {
  const std::pair<Pt, Pt> corners[4] = {{x, y}, {x + w, y}, {x, y + h}, {x + w, y + h}};
  Pt best;
  for (int i = 0; i < 4; ++i) {
    const float dx = (cx - corners[i].first).to_f32(), dy = (cy - corners[i].second).to_f32();
    const Pt d = Pt::from_f32(std::sqrt(dx * dx + dy * dy));
    // The first corner seeds the result; starting from a zero length instead, no corner could ever
    // be nearer.
    if (i == 0 || (farthest ? d > best : d < best)) best = d;
  }
  return best;
}

// The x and y given are the corner of the margin box. False means the canvas was not touched; true
// means one state was saved and is still open, even if the shape then recorded no path, so the
// caller has to restore it exactly in that case.
bool apply_clip_path(const BoxRecord& box, Canvas& canvas, Pt x, Pt y, const BoxLayout& layout) {
  if (!box.clip_path_inset && !box.clip_path) return false;
  // The left margin is added before snapping, so it is the border box edge that gets aligned.
  auto [bx, bw] = snap_x_to_css_px(box, x + layout.margins[3], layout.width);
  auto [by, bh] = snap_y_to_css_px(box, y + layout.margins[0], layout.height);
  const auto& p = layout.paddings;
  std::array<Pt, 4> borders = layout.borders, paddings = layout.paddings;
  // Borders and padding wider than the box give an empty content box instead of a negative width.
  const Pt cw = max_pt(bw - borders[3] - borders[1] - p[3] - p[1], Pt());
  canvas.save_state();
  // Runs before the whole-box values replace bh below, so this rectangle is resolved against the
  // box as laid out here. A shape clip that follows narrows it further.
  if (box.clip_path_inset) {
    const Rect r = resolve_clip_rect(box, *box.clip_path_inset, bx, by, bw, bh);
    canvas.clip_rect(r.x, r.y, r.width, r.height);
  }
  if (!box.clip_path) return true;
  // Built once and shared. Explicit zero lengths let a box without radii take the same resolving
  // path as one with them.
  static const RadiusLengths kZeroRadii = [] {
    RadiusLengths z;
    z.fill(css::LengthValue::absolute(Pt()));
    return z;
  }();
  CornerRadii R0;
  Pt ch;
  // For a fragment, borders, paddings, radii and height are taken from the whole box, so vertical
  // percentages refer to the full height: 50% of a 400 pt box is 200 pt even when this piece is
  // 150 pt tall. bh must be replaced before the radii and the content height are computed from it.
  if (box.whole_box && !box.per_fragment_geometry) {
    borders = box.whole_box->borders;
    paddings = box.whole_box->paddings;
    bh = box.whole_box->border_box_height;
    R0 = resolve_radius_lengths(box, box.whole_box->radii, bw, bh);
    ch = max_pt(bh - borders[0] - borders[2] - paddings[0] - paddings[2], Pt());
  } else {
    R0 = resolve_radius_lengths(box, box.radius_lengths ? *box.radius_lengths : kZeroRadii, bw, bh);
    ch = max_pt(layout.content_height, Pt());
  }
  const auto& m = layout.margins;
  Ref ref;
  CornerRadii R;
  // Each case sets the reference box together with the radii that fit it, growing or shrinking the
  // border box radii by the same side widths as the rectangle.
  switch (box.clip_path_box) {
    case css::GeometryBox::MarginBox:
      ref = {bx - m[3], by - m[0], max_pt(bw + m[3] + m[1], Pt()), max_pt(bh + m[0] + m[2], Pt())};
      R = outer_border_radii(R0, sides(m));
      break;
    // The box runs along the middle of the borders: with left 10 and right 6 it starts 5 in from
    // the border edge and is 8 narrower.
    case css::GeometryBox::HalfBorderBox: {
      const SideWidths halves{{half_of(borders[0]), half_of(borders[1]), half_of(borders[2]), half_of(borders[3])}};
      ref = {bx + halves.left(), by + halves.top(), max_pt(bw - half_of(borders[3] + borders[1]), Pt()),
             max_pt(bh - half_of(borders[0] + borders[2]), Pt())};
      R = inner_border_radii(R0, halves);
      break;
    }
    case css::GeometryBox::PaddingBox:
      ref = {bx + borders[3], by + borders[0], max_pt(bw - borders[3] - borders[1], Pt()),
             max_pt(bh - borders[0] - borders[2], Pt())};
      R = inner_border_radii(R0, sides(borders));
      break;
    case css::GeometryBox::ContentBox: {
      ref = {bx + borders[3] + paddings[3], by + borders[0] + paddings[0], cw, ch};
      // The content box lies inside both border and padding, so their sums are what the radii
      // shrink by.
      SideWidths bp;
      for (int i = 0; i < 4; ++i) bp.w[size_t(i)] = borders[size_t(i)] + paddings[size_t(i)];
      R = inner_border_radii(R0, bp);
      break;
    }
    default:
      ref = {bx, by, max_pt(bw, Pt()), max_pt(bh, Pt())};
      R = R0;
      break;
  }
  const css::BasicShape& shape = *box.clip_path;
  auto clamp_to = [](Pt v, Pt hi) { return v < Pt() ? Pt() : (v > hi ? hi : v); };
  if (const auto* in = std::get_if<sh::Inset>(&shape)) {
    // Each inset is held between 0 and the reference size, but two opposite ones can still
    // overlap: 70 and 60 on a width of 100 leave -30, which the size arguments below raise to 0.
    const Pt t = clamp_to(res(box, in->insets[0], ref.h), ref.h);
    const Pt r = clamp_to(res(box, in->insets[1], ref.w), ref.w);
    const Pt b = clamp_to(res(box, in->insets[2], ref.h), ref.h);
    const Pt l = clamp_to(res(box, in->insets[3], ref.w), ref.w);
    clip_rounded_rect_lengths(box, canvas, ref.x + l, ref.y + t, max_pt(ref.w - l - r, Pt()),
                              max_pt(ref.h - t - b, Pt()), radius_lengths(in->radii));
  } else if (const auto* xy = std::get_if<sh::Xywh>(&shape)) {
    // Only the size is floored at zero; the position may lie outside the reference box.
    clip_rounded_rect_lengths(box, canvas, ref.x + res(box, xy->x, ref.w), ref.y + res(box, xy->y, ref.h),
                              max_pt(res(box, xy->width, ref.w), Pt()), max_pt(res(box, xy->height, ref.h), Pt()),
                              radius_lengths(xy->radii));
  } else if (const auto* rc = std::get_if<sh::Rect>(&shape)) {
    // Shares the edge semantics of the clip rectangle, auto included, but measures from the
    // reference box instead of the border box.
    const Rect r = resolve_clip_rect(box, {rc->top, rc->right, rc->bottom, rc->left}, ref.x, ref.y, ref.w, ref.h);
    clip_rounded_rect_lengths(box, canvas, r.x, r.y, r.width, r.height, radius_lengths(rc->radii));
  } else if (const auto* ci = std::get_if<sh::Circle>(&shape)) {
    const Pt cx = ref.x + res(box, ci->center_x, ref.w), cy = ref.y + res(box, ci->center_y, ref.h);
    Pt r;
    using K = css::ShapeRadiusKind;
    switch (ci->radius.kind) {
      case K::ClosestSide:
      case K::FarthestSide: {
        const Pt d[4] = {abs_pt(cx - ref.x), abs_pt(ref.x + ref.w - cx), abs_pt(cy - ref.y),
                         abs_pt(ref.y + ref.h - cy)};
        // Seeding with a real distance lets the same loop serve both the minimum and the maximum.
        r = d[0];
        for (Pt v : d) r = ci->radius.kind == K::ClosestSide ? min_pt(r, v) : max_pt(r, v);
        break;
      }
      case K::ClosestCorner:
      case K::FarthestCorner:
        r = corner_distance(cx, cy, ref.x, ref.y, ref.w, ref.h, ci->radius.kind == K::FarthestCorner);
        break;
      default:
        // A percentage refers to the diagonal divided by the square root of two, since a circle
        // has no single axis to use. For a 300 by 400 box that is 500 / 1.414, about 353.6, and
        // number() multiplies it as a fraction, so 0.5 gives about 176.8.
        if (ci->radius.length.kind() == css::LengthKind::Percent) {
          const float w = ref.w.to_f32(), h = ref.h.to_f32();
          r = Pt::from_f32(std::sqrt(w * w + h * h) / 1.4142135f * ci->radius.length.number());
        } else {
          r = res(box, ci->radius.length, ref.w);
        }
        break;
    }
    r = max_pt(r, Pt());
    const Pt d = Pt::from_f32(2.0f * r.to_f32());
    // A circle is drawn as a square of side 2r whose corner radius is r, so the four corner arcs
    // meet and no straight edge remains.
    append_uniform_rounded_rect_path(canvas, cx - r, cy - r, d, d, r);
    canvas.clip_path(false);
  } else if (const auto* el = std::get_if<sh::Ellipse>(&shape)) {
    const Pt cx = ref.x + res(box, el->center_x, ref.w), cy = ref.y + res(box, el->center_y, ref.h);
    const Pt a = max_pt(shape_radius_extent(box, el->radius_x, cx, ref.x, ref.w), Pt());
    const Pt b = max_pt(shape_radius_extent(box, el->radius_y, cy, ref.y, ref.h), Pt());
    // Control offsets that make a cubic approximate a quarter ellipse, scaled separately by each
    // radius.
    const Pt kx = Pt::from_f32(a.to_f32() * kKappa), ky = Pt::from_f32(b.to_f32() * kKappa);
    // Four quarter arcs starting at the rightmost point; each begins where the last one ended, and
    // the final one returns to the start.
    canvas.move_to(cx + a, cy);
    canvas.curve_to(cx + a, cy + ky, cx + kx, cy + b, cx, cy + b);
    canvas.curve_to(cx - kx, cy + b, cx - a, cy + ky, cx - a, cy);
    canvas.curve_to(cx - a, cy - ky, cx - kx, cy - b, cx, cy - b);
    canvas.curve_to(cx + kx, cy - b, cx + a, cy - ky, cx + a, cy);
    canvas.close_path();
    canvas.clip_path(false);
  } else if (const auto* poly = std::get_if<sh::Polygon>(&shape)) {
    // Without points no path is recorded and no clip is issued, so the box keeps whatever clip it
    // had.
    if (!poly->points.empty()) {
      bool first = true;
      for (const auto& pt : poly->points) {
        const Pt px = ref.x + res(box, pt.x, ref.w), py = ref.y + res(box, pt.y, ref.h);
        if (first) {
          canvas.move_to(px, py);
          first = false;
        } else {
          canvas.line_to(px, py);
        }
      }
      canvas.close_path();
      canvas.clip_path(poly->fill_rule == css::FillRule::Evenodd);
    }
  } else if (const auto* path = std::get_if<sh::Path>(&shape)) {
    if (!path->segments.empty()) {
      for (const auto& s : path->segments) {
        switch (s.kind) {
          // These points are already absolute lengths, so they are only shifted by the reference
          // origin; percentages and font sizes play no part, unlike in the polygon above.
          case css::PathSegment::MoveTo: canvas.move_to(ref.x + s.p[0], ref.y + s.p[1]); break;
          case css::PathSegment::LineTo: canvas.line_to(ref.x + s.p[0], ref.y + s.p[1]); break;
          case css::PathSegment::CurveTo:
            canvas.curve_to(ref.x + s.p[0], ref.y + s.p[1], ref.x + s.p[2], ref.y + s.p[3], ref.x + s.p[4],
                            ref.y + s.p[5]);
            break;
          default: canvas.close_path(); break;
        }
      }
      canvas.clip_path(path->fill_rule == css::FillRule::Evenodd);
    }
  } else if (const auto* shp = std::get_if<sh::Shape>(&shape)) {
    // The walker moves to the start point and clips by itself, so an empty command list has to be
    // stopped here or it would clip to a path with no segments.
    if (!shp->commands.empty()) record_shape(box, canvas, *shp, ref);
  } else if (std::holds_alternative<sh::Box>(shape)) {
    // A geometry box with no shape clips to the reference box itself, and this is the one branch
    // that uses the radii chosen in the switch.
    clip_rounded_rect(canvas, ref.x, ref.y, ref.w, ref.h, R);
  }
  // url(): nothing recorded, the box stays unclipped.
  return true;
}

}  // namespace miraloten::paint
