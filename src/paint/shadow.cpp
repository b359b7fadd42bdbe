/*
 * Paints box shadows by three routes. Sharp shapes are filled straight onto the canvas, blurred
 * ones are drawn into a separate form that emit_form records with a blur filter, and
 * paint_box_shadow imitates blur with nested rings of falling opacity. The outer and inset
 * painters resolve the CSS lengths first and then choose a route. Opacity is canvas state, so the
 * routes that set it directly either reset it to 1 or run inside a saved state.
 */
#include "paint/shadow.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "paint/color_filter.h"
#include "paint/geometry.h"

namespace miraloten::paint {

namespace {

using canvas::cmd::DrawFilteredForm;


bool all_equal(const CornerRadii& r) {
  for (Pt v : r.r)
    if (v != r.r[0]) return false;
  return true;
}

// The command count separates shadows drawn at the same position at different points of the
// recording, so the id has to be built before the form is recorded.
std::string form_id(const char* prefix, const Canvas& canvas, Pt x, Pt y) {
  std::string id(prefix);
  id += std::to_string(canvas.commands.size());
  id += ':';
  id += std::to_string(x.to_milli());
  id += ':';
  id += std::to_string(y.to_milli());
  return id;
}

canvas::PaintFilterSpec blur_filter(Pt sigma) {
  canvas::PaintFilterSpec f;
  f.blur_radius = sigma;
  return f;
}

void shape_path(Canvas& canvas, Pt x, Pt y, Pt w, Pt h, const CornerRadii& radii) {
  if (radii.has_radii()) {
    append_rounded_rect_path(canvas, x, y, w, h, radii, false);
  } else {
    append_rect_path(canvas, x, y, w, h);
  }
}

// Consumes the form canvas and keeps the commands of its first page, or none if it has no page.
// The id is needed twice, so it is moved only on its last use.
void emit_form(Canvas& canvas, std::string id, Canvas&& form, Pt fx, Pt fy, Pt fw, Pt fh, Pt sigma) {
  canvas::Document doc = std::move(form).finish();
  std::vector<canvas::Command> commands;
  if (!doc.pages.empty()) commands = std::move(doc.pages[0].commands);
  canvas.define_form(id, fw, fh, std::move(commands));
  canvas.record(DrawFilteredForm{fx, fy, fw, fh, std::move(id), blur_filter(sigma), true});
}

}  // namespace

// A Gaussian has almost faded out at three sigma, so the form's edge does not visibly cut the
// blur. Sigma 4 gives 12.75; sigma 0.25 would give 1.5 and is raised to 2.
Pt shadow_form_margin(Pt sigma) { return max_pt(sigma * 3.0f + Pt::from_milli(750), Pt::from_points(2)); }

void paint_outer_box_shadow(const BoxRecord& box, Canvas& canvas, Pt x, Pt y, Pt width, Pt height,
                            const CornerRadii& radii, const css::BoxShadow& shadow) {
  if (shadow.inset) return;
  const Pt ox = resolve(box, shadow.offset_x, width), oy = resolve(box, shadow.offset_y, height);
  const Pt blur = max_pt(resolve(box, shadow.blur, width), Pt());
  const Pt s = resolve(box, shadow.spread, width);
  // The spread grows the shape on both sides: x 10, width 100, offset 3 and spread 5 give sx 8 and
  // sw 110.
  const Pt sx = x + ox - s, sy = y + oy - s;
  // A negative spread can consume the box: width 100 with spread -60 would be -20, becomes 0, and
  // nothing is drawn.
  const Pt sw = max_pt(width + (s + s), Pt()), sh = max_pt(height + (s + s), Pt());
  if (sw == Pt() || sh == Pt()) return;
  CornerRadii r;
  for (int i = 0; i < 8; ++i) r.r[i] = shadow_spread_radius(radii.r[i], s);
  const Color color = apply_css_filter_to_color(box.filter, Color{shadow.r, shadow.g, shadow.b});
  const float a = std::clamp(shadow.alpha, 0.0f, 1.0f);
  if (blur == Pt()) {
    canvas.set_opacity(a, a);
    canvas.set_fill_color(color);
    if (!r.has_radii()) {
      canvas.draw_rect(sx, sy, sw, sh);
    } else {
      append_rounded_rect_path(canvas, sx, sy, sw, sh, r, false);
      canvas.fill();
    }
    canvas.set_opacity(1, 1);
    return;
  }
  // The CSS blur length is twice the standard deviation, so blur 8 means sigma 4.
  const Pt sigma = half_of(blur);
  const Pt P = shadow_form_margin(sigma);
  const Pt fw = sw + (P + P), fh = sh + (P + P);
  std::string id = form_id("box-shadow:", canvas, sx, sy);
  Canvas form(fw, fh);
  form.set_fill_color(color);
  form.set_opacity(a, a);
  if (!r.has_radii()) {
    // The shape sits P inside the form and the form is placed at sx - P, so the shape lands on sx,
    // sy with room for the blur around it.
    form.draw_rect(P, P, sw, sh);
  } else {
    append_rounded_rect_path(form, P, P, sw, sh, r, false);
    form.fill();
  }
  emit_form(canvas, std::move(id), std::move(form), sx - P, sy - P, fw, fh, sigma);
}

void paint_inset_box_shadow(const BoxRecord& box, Canvas& canvas, Pt x, Pt y, Pt width, Pt height,
                            const CornerRadii& radii, const css::BoxShadow& shadow) {
  // Written as negated comparisons so that a NaN alpha also returns here.
  if (!shadow.inset || !(shadow.alpha > 0.0f) || !(width > Pt()) || !(height > Pt())) return;
  const Pt blur = max_pt(resolve(box, shadow.blur, width), Pt());
  const Pt ox = resolve(box, shadow.offset_x, width), oy = resolve(box, shadow.offset_y, height);
  const Pt s = max_pt(resolve(box, shadow.spread, width), Pt());
  // From here on there must be no early return: restore_state at the end removes the clip.
  canvas.save_state();
  if (!radii.has_radii()) {
    canvas.clip_rect(x, y, width, height);
  } else {
    append_rounded_rect_path(canvas, x, y, width, height, radii, false);
    canvas.clip_path(false);
  }
  const float a = std::min(shadow.alpha, 1.0f);
  const Color color = apply_css_filter_to_color(box.filter, Color{shadow.r, shadow.g, shadow.b});
  const CornerRadii hole_radii = shrink_radii_by_spread(radii, s);
  if (blur == Pt() && (!radii.has_radii() || all_equal(radii))) {
    paint_box_shadow(canvas, x, y, width, height, ox, a, oy, s, Pt(), color);
  } else if (blur == Pt()) {
    canvas.set_fill_color(color);
    canvas.set_opacity(a, a);
    // Box and hole form one path, and even-odd filling paints the area between them. Where the
    // offset pushes the hole past the box edge, the extra area is filled too, but the clip hides
    // it.
    append_rect_path(canvas, x, y, width, height);
    const Pt hw = width - (s + s), hh = height - (s + s);
    // The spread leaves no hole, for example width 20 with spread 10, so the whole box is filled.
    if (!(hw > Pt()) || !(hh > Pt())) {
      canvas.fill();
    } else {
      shape_path(canvas, x + s + ox, y + s + oy, hw, hh, hole_radii);
      canvas.fill_even_odd();
    }
  } else {
    const Pt sigma = half_of(blur);
    const Pt P = shadow_form_margin(sigma);
    const Pt fw = width + (P + P), fh = height + (P + P);
    std::string id = form_id("inset-box-shadow:", canvas, x, y);
    Canvas form(fw, fh);
    form.set_fill_color(color);
    form.set_opacity(a, a);
    const Pt hw = width - (s + s), hh = height - (s + s);
    if (!(hw > Pt()) || !(hh > Pt())) {
      form.draw_rect(Pt(), Pt(), fw, fh);
    } else {
      // A blurred edge has half strength at its own position. Moving the ring's outer edge out by
      // k keeps the shadow stronger at the box border. With sigma 4, k is 3.7 and P is 12.75, so
      // the ring starts 9.05 inside the form.
      const Pt k = sigma * 0.925f;
      append_rect_path(form, P - k, P - k, width + (k + k), height + (k + k));
      shape_path(form, P + s + ox, P + s + oy, hw, hh, hole_radii);
      form.fill_even_odd();
    }
    emit_form(canvas, std::move(id), std::move(form), x - P, y - P, fw, fh, sigma);
  }
  canvas.restore_state();
}

// Moves each side inward linearly with t: band 4 and blur 8 at t 0.5 give 8, capped at the limit.
// A t that is not finite leaves the bands ungrown.
SideWidths inset_frame_at(const SideWidths& bands, const SideWidths& side_blurs, Pt limit, float t) {
  SideWidths out;
  for (int i = 0; i < 4; ++i) {
    const Pt grown = std::isfinite(t) ? bands.w[i] + side_blurs.w[i] * t : bands.w[i];
    out.w[i] = min_pt(grown, limit);
  }
  return out;
}

// Fills the area between two frames with four rectangles that do not overlap, because overlaps
// would show darker under partial opacity. Top and bottom take the corners; the sides fill only
// the height between them.
void fill_inset_ring(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, const SideWidths& outer_in,
                     const SideWidths& inner_in) {
  const Pt m = min_pt(half_of(width), half_of(height));
  SideWidths o, i;
  for (int k = 0; k < 4; ++k) {
    o.w[k] = max_pt(min_pt(outer_in.w[k], m), Pt());
    // Inner is never less than outer, so a ring side has zero thickness at worst and is skipped.
    i.w[k] = max_pt(min_pt(inner_in.w[k], m), o.w[k]);
  }
  auto rect = [&](Pt rx, Pt ry, Pt rw, Pt rh) {
    if (rw > Pt() && rh > Pt()) canvas.draw_rect(rx, ry, rw, rh);
  };
  const Pt span = width - o.left() - o.right();
  const Pt mid = height - i.top() - i.bottom();
  rect(x + o.left(), y + o.top(), span, i.top() - o.top());
  rect(x + o.left(), y + height - i.bottom(), span, i.bottom() - o.bottom());
  rect(x + o.left(), y + i.top(), i.left() - o.left(), mid);
  rect(x + width - i.right(), y + i.top(), i.right() - o.right(), mid);
}

void paint_box_shadow(Canvas& canvas, Pt x, Pt y, Pt width, Pt height, Pt ox, float alpha, Pt oy, Pt spread, Pt blur,
                      Color color) {
  const Pt m = min_pt(half_of(width), half_of(height));
  const Pt s = max_pt(min_pt(spread, m), Pt());
  // A hole moved down uncovers the top, and one moved right uncovers the left. With spread 2, ox 0
  // and oy 5 the bands are 7, 2, 2, 2; the side opposite the offset keeps the plain spread.
  const SideWidths bands{{min_pt(s + max_pt(oy, Pt()), m), min_pt(s + max_pt(-ox, Pt()), m),
                          min_pt(s + max_pt(-oy, Pt()), m), min_pt(s + max_pt(ox, Pt()), m)}};
  SideWidths blurs;
  if (ox == Pt() && oy == Pt()) {
    blurs = SideWidths::uniform(blur);
  } else {
    const bool toward[4] = {oy > Pt(), ox < Pt(), oy < Pt(), ox > Pt()};
    // Without spread, only the sides uncovered by the offset fade; the others would otherwise show
    // a blur with no shadow behind it.
    for (int k = 0; k < 4; ++k) blurs.w[k] = (toward[k] || s > Pt()) ? blur : Pt();
  }
  bool any_band = false, any_blur = false;
  for (int k = 0; k < 4; ++k) {
    any_band = any_band || bands.w[k] > Pt();
    any_blur = any_blur || blurs.w[k] > Pt();
  }
  if (!(alpha > 0.0f) || (!any_band && !any_blur)) return;
  canvas.set_fill_color(color);
  const SideWidths zero;
  if (blur > Pt()) {
    if (any_band) {
      canvas.set_opacity(alpha, alpha);
      fill_inset_ring(canvas, x, y, width, height, zero, bands);
    }
    if (!any_blur) {
      canvas.set_opacity(1, 1);
      return;
    }
    // About one ring per 1.5 units of blur, between 6 and 24: blur 12 gives 8 rings, blur 3 gives
    // 6.
    const int n = std::min(std::max(int(std::ceil(std::max(blur.to_f32(), 0.0f) / 1.5f)), 6), 24);
    for (int k = 0; k < n; ++k) {
      // Samples a Gaussian falloff at the middle of the ring. With 8 rings the first gets about
      // 99% of alpha and the last about 11%.
      const float u = ((float(k) + 0.5f) / float(n)) / 0.45f;
      const float ak = std::min(alpha * std::exp(-0.5f * u * u), 1.0f);
      if (!(ak > 0.0f)) continue;
      canvas.set_opacity(ak, ak);
      // The inner frame of ring k is the outer frame of ring k + 1, so the rings meet without gap
      // or overlap.
      fill_inset_ring(canvas, x, y, width, height, inset_frame_at(bands, blurs, m, float(k) / float(n)),
                      inset_frame_at(bands, blurs, m, float(k + 1) / float(n)));
    }
    canvas.set_opacity(1, 1);
    return;
  }
  canvas.set_opacity(alpha, alpha);
  fill_inset_ring(canvas, x, y, width, height, zero, bands);
  canvas.set_opacity(1, 1);
}

}  // namespace miraloten::paint
