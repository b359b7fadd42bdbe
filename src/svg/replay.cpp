/*
 * Turns a list of drawing items into canvas commands and, separately, works out the rectangles the
 * same items cover. Replay enters at replay_svg_items, which sends each item to the function for
 * its kind; groups call back into it for their members, on the same canvas or, under a filter, on
 * an inner one. The bounds code walks the same tree without a canvas and has to agree with the
 * replay on anchor shift, baseline and mask handling. Paths without a clip leave their graphics
 * state on the canvas, so each path that paints sets its own.
 */
#include "svg/replay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/stable_hash.h"
#include "svg/values.h"

namespace miraloten::svg {

namespace {

using namespace canvas;

// The value is put on the Pt grid before the offset is added, so rounding does not depend on where
// the drawing is placed.
Pt at(float v, Pt offset) { return Pt::add(Pt::from_f32(v), offset); }


// Dereferences the stroke colour, so callers must have checked that it is set.
void set_stroke(Canvas& c, const SvgStyle& s) {
  c.set_stroke_color(*s.stroke.color);
  const Pt w = Pt::from_f32(s.stroke_width);
  c.set_line_width(w < Pt::ZERO ? Pt::ZERO : w);
  c.set_line_cap(s.line_cap);
  c.set_line_join(s.line_join);
}

// Gradient geometry is stored in the same space as the outline, so it has to move by the same
// offset or the colours would slide against the shape. Stops and radii do not change.
Shading moved(const Shading& s, float ox, float oy) {
  Shading out = s;
  std::visit(
      [&](auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, shading::Axial>) {
          v.x0 += ox, v.y0 += oy, v.x1 += ox, v.y1 += oy;
        } else if constexpr (std::is_same_v<T, shading::Radial>) {
          v.x0 += ox, v.y0 += oy, v.x1 += ox, v.y1 += oy;
        } else {
          v.center_x += ox, v.center_y += oy;
        }
      },
      out);
  return out;
}

void replay_path(const CompiledPath& p, Canvas& c, Pt ox, Pt oy) {
  const SvgStyle& s = p.style;
  // Only a resolved shading or a plain colour paints; a gradient id alone draws nothing here. The
  // width test below is also false for NaN.
  const bool fills = s.fill_shading || s.fill.color;
  const bool strokes = s.stroke_width > 0 && s.stroke.color;
  if (!fills && !strokes) return;
  if (p.clip) {
    c.save_state();
    replay_path_segments(c, p.clip->first, ox, oy);
    c.record(cmd::ClipPath{p.clip->second});
  }
  if (strokes) {
    const Pt limit = Pt::from_f32(s.miter_limit);
    c.record(cmd::SetMiterLimit{limit < Pt::ZERO ? Pt::ZERO : limit});
    cmd::SetDash dash;
    if (!s.dash_pattern.empty()) {
      dash.pattern.reserve(s.dash_pattern.size());
      Pt sum = Pt::ZERO;
      bool negative = false;
      // The checks run on the converted values: a pattern of 0.0002 0.0002 is 0 on the 1/1000 pt
      // grid, so its sum is zero and the line is solid.
      for (float d : s.dash_pattern) {
        dash.pattern.push_back(Pt::from_f32(d));
        negative |= dash.pattern.back() < Pt::ZERO;
        sum = sum + dash.pattern.back();
      }
      dash.phase = Pt::from_f32(s.dash_offset);
      // A negative length or a zero total is no dash pattern (a PDF reader
      // rejects both): the line is drawn solid.
      if (negative || sum <= Pt::ZERO) dash = cmd::SetDash{};
    }
    // Recorded even when empty, because the dash of an earlier stroked path may still be in force.
    c.record(std::move(dash));
  }
  // Full opacity is recorded too: a path without a clip has no save and restore around it, so
  // leaving this out would let the previous path's opacity carry over.
  if (s.fill_opacity < 1 || s.stroke_opacity < 1)
    c.record(cmd::SetOpacity{clamp01(s.fill_opacity), clamp01(s.stroke_opacity)});
  else
    c.record(cmd::SetOpacity{1, 1});
  if (!s.fill_shading) {
    if (s.fill.color) c.set_fill_color(*s.fill.color);
    if (s.stroke.color) set_stroke(c, s);
    replay_path_segments(c, p.segs, ox, oy);
    if (fills && strokes) c.record(s.fill_rule_evenodd ? Command(cmd::FillStrokeEvenOdd{}) : Command(cmd::FillStroke{}));
    else if (fills) c.record(s.fill_rule_evenodd ? Command(cmd::FillEvenOdd{}) : Command(cmd::Fill{}));
    else c.record(cmd::Stroke{});
  } else {
    // A shading has no outline of its own, so the path becomes a clip and the shading is painted
    // through it. The restore drops that clip before the stroke; otherwise the outer half of the
    // line would be cut off. The outline is then sent again for the stroke.
    c.save_state();
    replay_path_segments(c, p.segs, ox, oy);
    c.record(cmd::ClipPath{s.fill_rule_evenodd});
    c.record(cmd::ShadingFill{moved(*s.fill_shading, ox.to_f32(), oy.to_f32())});
    c.restore_state();
    if (strokes) {
      set_stroke(c, s);
      replay_path_segments(c, p.segs, ox, oy);
      c.record(cmd::Stroke{});
    }
  }
  if (p.clip) c.restore_state();
}

void replay_image(const CompiledImage& im, Canvas& c, Pt ox, Pt oy) {
  c.save_state();
  const float o = clamp01(im.opacity);
  c.record(cmd::SetOpacity{o, o});
  const Pt w = Pt::from_f32(im.width), h = Pt::from_f32(im.height);
  // With a transform, the offset goes into the matrix and x and y stay in user space; without one,
  // it is added to x and y. Doing both would move the image twice.
  if (im.transform) {
    concat_svg_item_transform(c, *im.transform, ox, oy);
    c.record(cmd::DrawImage{Pt::from_f32(im.x), Pt::from_f32(im.y), w, h, im.source, true, std::nullopt});
  } else {
    c.record(cmd::DrawImage{at(im.x, ox), at(im.y, oy), w, h, im.source, true, std::nullopt});
  }
  c.restore_state();
}

void replay_text(const CompiledText& t, Canvas& c, Pt ox, Pt oy) {
  if (t.text.empty() || t.font_size <= 0 || t.opacity <= 0) return;
  // Distance from the text's left edge to its anchor point: with an advance width of 40 and x at
  // 100, Middle starts drawing at 80 and End at 60.
  const float shift = t.anchor == TextAnchor::Middle ? t.advance_width * 0.5f
                      : t.anchor == TextAnchor::End  ? t.advance_width
                                                     : 0.0f;
  c.save_state();
  concat_svg_item_transform(c, t.transform, ox, oy);
  c.set_fill_color(t.fill);
  // The early return has already ruled out zero and below, so only the upper end needs a limit.
  const float o = std::min(1.0f, t.opacity);
  c.record(cmd::SetOpacity{o, o});
  c.set_font_name(t.font_name);
  c.set_font_size(Pt::from_f32(t.font_size));
  // The item's y is the lower edge of its box, while the draw calls get the upper one: y 50 at
  // size 16 becomes 34. svg_item_bounds uses the same corner.
  const Pt x = Pt::from_f32(t.x - shift), y = Pt::from_f32(t.y - t.font_size);
  if (t.synthetic_bold) {
    // The emboldening width is 1/32 of the font size but at least 0.25: size 16 gives 0.5, and
    // sizes of 8 and below give 0.25.
    const Pt w = Pt::from_f32(std::max(t.font_size * 0.03125f, 0.25f));
    if (t.italic_shear != 0) c.draw_string_bold_oblique(x, y, t.text, w, t.italic_shear);
    else c.draw_string_bold(x, y, t.text, w);
  } else if (t.italic_shear == 0) {
    c.record(cmd::DrawString{x, y, t.text});
  } else {
    c.draw_string_oblique(x, y, t.text, t.italic_shear);
  }
  c.restore_state();
}

void replay_group(const SvgItem& item, const CompiledGroup& g, Canvas& c, Pt ox, Pt oy) {
  // A mask that paints nothing hides the whole group, so nothing is recorded, not even the
  // filtered form.
  if (g.mask && !g.mask->paints_anything) return;
  c.save_state();
  if (g.mask) {
    replay_path_segments(c, g.mask->segs, ox, oy);
    c.record(cmd::ClipPath{g.mask->evenodd});
  }
  if (!g.filter) {
    replay_svg_items(g.items, c, ox, oy);
  } else {
    // The inner canvas has the page's size and the members are replayed with the full offset, so
    // the form's coordinates are already page coordinates. That is why it is drawn at zero; adding
    // the offset there would apply it twice.
    const Pt w = c.current_page_size.width, h = c.current_page_size.height;
    Canvas inner(w, h);
    replay_svg_items(g.items, inner, ox, oy);
    Document doc = std::move(inner).finish();
    std::vector<Command> commands;
    if (!doc.pages.empty()) commands = std::move(doc.pages.front().commands);
    std::string name = svg_effect_name(item);
    c.record(cmd::DefineIsolatedForm{name, w, h, std::move(commands)});
    c.record(cmd::DrawFilteredForm{Pt::ZERO, Pt::ZERO, w, h, std::move(name), *g.filter, false});
  }
  c.restore_state();
}

std::optional<ItemBounds> union_of(const std::optional<ItemBounds>& a, const ItemBounds& b) {
  if (!a) return b;
  return ItemBounds{std::fmin(a->left, b.left), std::fmin(a->top, b.top), std::fmax(a->right, b.right),
                    std::fmax(a->bottom, b.bottom)};
}

// Boxes that only touch still meet: 0..10 and 10..20 give a zero-width box at 10, while 0..10 and
// 11..20 give none.
std::optional<ItemBounds> intersect(const ItemBounds& a, const ItemBounds& b) {
  ItemBounds r{std::fmax(a.left, b.left), std::fmax(a.top, b.top), std::fmin(a.right, b.right),
               std::fmin(a.bottom, b.bottom)};
  if (r.left > r.right || r.top > r.bottom) return std::nullopt;
  return r;
}

// Also catches an outline without usable points, since outline_box then returns its infinite start
// values.
bool finite_box(const OutlineBox& b) {
  return std::isfinite(b.left) && std::isfinite(b.top) && std::isfinite(b.right) && std::isfinite(b.bottom);
}

// All four corners are mapped because a rotation can make any of them the extreme one: a 10 by 20
// box at the origin turned by 90 degrees covers x -20..0 and y 0..10. One non-finite corner
// discards the box.
std::optional<ItemBounds> corners_box(const Matrix& m, float x0, float y0, float x1, float y1) {
  const float xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
  ItemBounds b{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (int i = 0; i < 4; ++i) {
    auto [x, y] = apply_matrix(m, xs[i], ys[i]);
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    b.left = std::min(b.left, x);
    b.right = std::max(b.right, x);
    b.top = std::min(b.top, y);
    b.bottom = std::max(b.bottom, y);
  }
  return b;
}

// The outline box of a clip or mask as a rectangle, none when not finite.
std::optional<ItemBounds> outline_rect(const Segs& segs) {
  const OutlineBox b = outline_box(segs);
  if (!finite_box(b)) return std::nullopt;
  return rect_from_xywh(b.left, b.top, std::max(b.right - b.left, 0.0f), std::max(b.bottom - b.top, 0.0f));
}

}  // namespace

void replay_path_segments(Canvas& canvas, std::span<const PathSeg> segments, Pt dx, Pt dy) {
  for (const PathSeg& s : segments) {
    switch (s.kind) {
      case PathSeg::LineTo: canvas.line_to(at(s.c[0], dx), at(s.c[1], dy)); break;
      case PathSeg::CurveTo:
        canvas.curve_to(at(s.c[0], dx), at(s.c[1], dy), at(s.c[2], dx), at(s.c[3], dy), at(s.c[4], dx),
                        at(s.c[5], dy));
        break;
      case PathSeg::Close: canvas.close_path(); break;
      default: canvas.move_to(at(s.c[0], dx), at(s.c[1], dy)); break;
    }
  }
}

// The linear part passes through unchanged; the translation is that of the same map with y counted
// from the page bottom (y - h). For a scale of 2 on a page 100 high, f is 0 - (1 - 2) * 100 = 100,
// which keeps the top edge in place: -100 * 2 + 100 = -100. The offset is added after the matrix,
// so it is not scaled.
void concat_svg_item_transform(Canvas& canvas, const Matrix& m, Pt offset_x, Pt offset_y) {
  const float h = canvas.current_page_size.height.to_f32();
  const float ox = offset_x.to_f32(), oy = offset_y.to_f32();
  const Pt e = Pt::from_f32(m.c * h + (m.e + ox));
  const Pt f = Pt::from_f32(m.f + oy - (1.0f - m.d) * h);
  canvas.concat_matrix(m.a, m.b, m.c, m.d, e, f);
}

// The name depends on the group's debug text alone, so groups with equal text share a name and any
// change to that text, or to the closing 0xff byte, changes it. The result takes 28 bytes with its
// terminator.
std::string svg_effect_name(const SvgItem& group) {
  std::string text;
  append_debug_text(text, group);
  text.push_back('\xff');
  char buf[40];
  std::snprintf(buf, sizeof buf, "svg-effect:%016llx", static_cast<unsigned long long>(core::sip_hash13(text)));
  return buf;
}

// Items are drawn in list order, so later ones cover earlier ones. A group is passed together with
// its enclosing item because the effect name is made from the item.
void replay_svg_items(std::span<const SvgItem> items, Canvas& canvas, Pt offset_x, Pt offset_y) {
  for (const SvgItem& item : items) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, CompiledPath>) replay_path(v, canvas, offset_x, offset_y);
          else if constexpr (std::is_same_v<T, CompiledImage>) replay_image(v, canvas, offset_x, offset_y);
          else if constexpr (std::is_same_v<T, CompiledText>) replay_text(v, canvas, offset_x, offset_y);
          else replay_group(item, v, canvas, offset_x, offset_y);
        },
        item.value);
  }
}

// A negative size extends to the left or upwards: x 10 with width -4 gives 6..10. A NaN size fails
// the comparison, takes the else branch and is rejected by the finite check.
std::optional<ItemBounds> rect_from_xywh(float x, float y, float width, float height) {
  ItemBounds b;
  if (width >= 0) b.left = x, b.right = x + width;
  else b.left = x + width, b.right = x;
  if (height >= 0) b.top = y, b.bottom = y + height;
  else b.top = y + height, b.bottom = y;
  if (!std::isfinite(b.left) || !std::isfinite(b.right) || !std::isfinite(b.top) || !std::isfinite(b.bottom))
    return std::nullopt;
  return b;
}

std::optional<ItemBounds> svg_item_bounds(const SvgItem& item) {
  if (const auto* p = std::get_if<CompiledPath>(&item.value)) {
    const OutlineBox o = outline_box(p->segs);
    if (!finite_box(o)) return std::nullopt;
    ItemBounds b{o.left, o.top, o.left + std::max(o.right - o.left, 0.0f), o.top + std::max(o.bottom - o.top, 0.0f)};
    // Checked again because the difference of two finite edges can overflow.
    if (!std::isfinite(b.right) || !std::isfinite(b.bottom)) return std::nullopt;
    if (p->style.stroke_width > 0 && (p->style.stroke.color || p->style.stroke.gradient_id)) {
      const float h = p->style.stroke_width / 2;
      b = ItemBounds{b.left - h, b.top - h, b.right + h, b.bottom + h};
    }
    if (p->clip) {
      // A clip without a finite box, such as an empty one, leaves the path without bounds. A mask
      // in that state is ignored further down and the group's box stays uncut.
      auto clip = outline_rect(p->clip->first);
      if (!clip) return std::nullopt;
      return intersect(b, *clip);
    }
    return b;
  }
  if (const auto* im = std::get_if<CompiledImage>(&item.value)) {
    if (!im->transform) return rect_from_xywh(im->x, im->y, im->width, im->height);
    return corners_box(*im->transform, im->x, im->y, im->x + im->width, im->y + im->height);
  }
  if (const auto* t = std::get_if<CompiledText>(&item.value)) {
    const float shift = t->anchor == TextAnchor::Middle ? t->advance_width / 2
                        : t->anchor == TextAnchor::End  ? t->advance_width
                                                        : 0.0f;
    const float x0 = t->x - shift;
    return corners_box(t->transform, x0, t->y - t->font_size, x0 + t->advance_width, t->y);
  }
  const auto& g = std::get<CompiledGroup>(item.value);
  std::optional<ItemBounds> b;
  // Members without bounds are skipped; the group has none only if no member has any.
  for (const SvgItem& member : g.items)
    if (auto mb = svg_item_bounds(member)) b = union_of(b, *mb);
  if (!b) return std::nullopt;
  if (g.mask) {
    if (!g.mask->paints_anything) return std::nullopt;
    if (auto m = outline_rect(g.mask->segs)) {
      b = intersect(*b, *m);
      if (!b) return std::nullopt;
    }
  }
  if (g.filter) {
    // The blur is taken to reach three times its radius: radius 4 adds 12 on each side.
    const float grow = std::max(3.0f * g.filter->blur_radius.to_f32(), 0.0f);
    b = ItemBounds{b->left - grow, b->top - grow, b->right + grow, b->bottom + grow};
    for (const canvas::FilterDropShadowSpec& s : g.filter->drop_shadows) {
      const float blur = std::max(3.0f * s.blur_radius.to_f32(), 0.0f);
      const float dx = s.offset_x.to_f32(), dy = s.offset_y.to_f32();
      // Each shadow is cast from the box so far, including the blur and earlier shadows. For
      // 0..100 with offset 10 and radius 2, the shadow spans 10 - 6 = 4 to 110 + 6 = 116, the
      // union is 0..116, and the next shadow starts from that.
      b = union_of(b, ItemBounds{b->left + dx - blur, b->top + dy - blur, b->right + dx + blur, b->bottom + dy + blur});
    }
  }
  return b;
}

// A parent is listed before its descendants. The recursion runs even for groups without an id or
// bounds, so named groups nested inside them are still found.
void collect_svg_fragments(std::span<const SvgItem> items, std::vector<SvgFragment>& out) {
  for (const SvgItem& item : items) {
    const auto* g = std::get_if<CompiledGroup>(&item.value);
    if (!g) continue;
    if (g->source_id) {
      if (auto b = svg_item_bounds(item)) {
        auto finite_pt = [](float v) { return std::isfinite(v) ? Pt::from_f32(v) : Pt::ZERO; };
        out.push_back(SvgFragment{*g->source_id, finite_pt(b->left), finite_pt(b->top),
                                  finite_pt(std::max(b->right - b->left, 0.0f)),
                                  finite_pt(std::max(b->bottom - b->top, 0.0f))});
      }
    }
    collect_svg_fragments(g->items, out);
  }
}

}  // namespace miraloten::svg
