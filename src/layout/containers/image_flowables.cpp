/*
 * Draws raster images, single-gradient boxes and SVG pictures into the box that layout gives them,
 * and cuts images and SVGs into slices when a frame is too short. Layout measures with wrap, may
 * fix a size with with_box_size, may call split, and draws last. Slices are copies that remember
 * the whole box and the height already consumed, so each one fits the full picture and clips to
 * its own part. A filtered image is first drawn by the same draw method onto a scratch canvas and
 * then placed as a form. SVG drawing gets a compiled image for the fitted size through a cache
 * that copies and slices share under a mutex.
 */
#include "layout/containers/image_flowables.h"

#include <cmath>
#include <string>

#include "canvas/canvas.h"
#include "paint/geometry.h"
#include "paint/gradient.h"

namespace miraloten::layout {

namespace {

// Both bounds are strict, so zero, a negative size and the unbounded marker all count as no usable
// size.
bool is_set(Pt size) { return size > Pt::ZERO && size < UNBOUNDED_HEIGHT; }

// Each axis is decided on its own. A filling box of 100 × 50 offered 300 × UNBOUNDED_HEIGHT
// becomes 300 × 50.
Size fill_size(bool fill_available, Pt width, Pt height, Pt available_width, Pt available_height) {
  if (!fill_available) return {width, height};
  return {is_set(available_width) ? available_width : width, is_set(available_height) ? available_height : height};
}

// A copy of a box that fills the space available, at a fixed (w, h) and
// unsliced; nothing for an empty size or a box of a fixed size.
template <class Replaced>
FlowableBox sized_copy(const Replaced& box, Pt w, Pt h) {
  if (!(w > Pt::ZERO) || !(h > Pt::ZERO) || !box.fill_available) return nullptr;
  auto copy = std::make_unique<Replaced>(box);
  copy->width = w;
  copy->height = h;
  // With the flag cleared, wrap answers exactly (w, h) whatever space is offered, and split may
  // cut the copy.
  copy->fill_available = false;
  // The old slice box and offset describe a cut of another size, so the copy starts again as a
  // whole picture.
  copy->slice_box.reset();
  copy->slice_offset = Pt::ZERO;
  return copy;
}

}  // namespace

Size ImageFlowable::wrap(Pt available_width, Pt available_height) const {
  return fill_size(fill_available, width, height, available_width, available_height);
}

FlowableBox ImageFlowable::with_box_size(Pt w, Pt h) const { return sized_copy(*this, w, h); }

// Cuts off a first part as tall as the space left. A height of 300 with 100 available gives slices
// of 100 and 200, the second with slice_offset 100. Cutting that one again at 120 gives heights
// 120 and 80, the last with offset 220. A box that still fills its space, or that already fits, is
// not cut.
SplitPair ImageFlowable::split(Pt available_width, Pt available_height) const {
  if (!(available_height > Pt::ZERO) || fill_available || available_height >= height) return std::nullopt;
  // The first cut fixes the whole box, with the width held between 0 and the available width;
  // later cuts reuse it. This keeps the picture at one scale across slices even though height
  // shrinks with each cut.
  const std::pair<Pt, Pt> box =
      slice_box ? *slice_box
                : std::pair<Pt, Pt>{paint::max_pt(paint::min_pt(width, available_width), Pt::ZERO), height};
  const Pt rest = height - available_height;
  if (!(rest > Pt::ZERO)) return std::nullopt;
  auto first = std::make_unique<ImageFlowable>(*this);
  first->height = available_height;
  first->slice_box = box;
  auto second = std::make_unique<ImageFlowable>(*this);
  second->height = rest;
  second->slice_box = box;
  second->slice_offset = slice_offset + available_height;
  return FlowablePair{std::move(first), std::move(second)};
}

void ImageFlowable::draw(Canvas& canvas, Pt x, Pt y, Pt draw_width, Pt draw_height) const {
  if (!visible) return;
  // This test comes before the tag is opened, because draw_filtered calls draw again on a copy
  // without the filter, and that inner call opens and closes the tag.
  if (filter) {
    draw_filtered(canvas, x, y, draw_width, draw_height);
    return;
  }
  if (role) canvas.begin_tag(*role, alt_text, std::nullopt, std::nullopt, std::nullopt, false);
  if (blend_mode != 0) {
    canvas.save_state();
    canvas.set_blend_mode(canvas::BlendMode(blend_mode));
  }
  const Size box = wrap(draw_width, draw_height);
  const Pt w = box.width, h = box.height;
  const Pt sx = Pt::from_milli(paint::snap_milli_to_css_px(x.to_milli()));
  const Pt sy = Pt::from_milli(paint::snap_milli_to_css_px(y.to_milli()));
  const std::pair<Pt, Pt> fit_box = slice_box ? *slice_box : std::pair<Pt, Pt>{w, h};
  // On a slice the picture is fitted into the whole box, not into the slice's own height, which
  // would squash it.
  const paint::FitRect fit =
      paint::object_fit_rect(object_fit, object_position, intrinsic_size, fit_box.first, fit_box.second, length_bases);
  // Plain means the picture covers an uncut box as it is, so no clip is needed. Only then is the
  // origin itself snapped; otherwise the snap flag travels with the source clip.
  const bool plain = !fit.fitted && !slice_box;
  const Pt px = snap_to_css_pixels && plain ? sx : x;
  const Pt py = snap_to_css_pixels && plain ? sy : y;
  // Subtracting slice_offset lifts the full picture so that its consumed part lies above the
  // slice. With y 0 and offset 100, dy is -100, and the clip shows the picture from 100 downwards.
  const Pt dx = px + fit.x_offset, dy = py + fit.y_offset - slice_offset;
  const bool interpolate = !disable_interpolation;
  if (plain) {
    canvas.draw_image(dx, dy, fit.width, fit.height, resource_id, interpolate);
  } else {
    // Intersects the box with the fitted picture. When nothing overlaps, no image is recorded, but
    // the save and restore still pair up.
    const Pt left = paint::max_pt(px, dx), top = paint::max_pt(py, dy);
    const Pt right = paint::min_pt(px + w, dx + fit.width), bottom = paint::min_pt(py + h, dy + fit.height);
    canvas.save_state();
    canvas.clip_rect(px, py, w, h);
    if (left < right && top < bottom) {
      std::optional<canvas::ImageSourceClip> clip;
      // The source clip is measured from the picture's own drawn corner, and slices go without it.
      // A 200 × 100 fit at x offset -50 in a 100 × 100 box gives left 50, top 0, right 150, bottom
      // 100.
      if (!slice_box && (left - dx > Pt::ZERO || top - dy > Pt::ZERO || fit.width > right - dx ||
                         fit.height > bottom - dy))
        clip = canvas::ImageSourceClip{left - dx, top - dy, right - dx, bottom - dy, snap_to_css_pixels};
      canvas.record(canvas::cmd::DrawImage{dx, dy, fit.width, fit.height, resource_id, interpolate, clip});
    }
    canvas.restore_state();
  }
  if (blend_mode != 0) canvas.restore_state();
  if (role) canvas.end_tag();
}

// Draws the unfiltered image into a page-sized form, then places that form through the filter. The
// form's name joins the current command count with x and y in thousandths, which tells apart
// images at different places or points in the command list.
void ImageFlowable::draw_filtered(Canvas& canvas, Pt x, Pt y, Pt draw_width, Pt draw_height) const {
  std::string id = "image-filter:";
  id += std::to_string(canvas.commands.size());
  id += ':';
  id += std::to_string(x.to_milli());
  id += ':';
  id += std::to_string(y.to_milli());
  ImageFlowable plain = *this;
  // Clearing the filter stops the nested draw from coming back here. The blend mode is cleared as
  // well, since it is applied below to the filtered result and would otherwise act twice.
  plain.filter.reset();
  plain.blend_mode = 0;
  plain.disable_interpolation = true;
  // The scratch canvas has the size of the page and the image keeps its page coordinates, so
  // placing the form at (0, 0) in full page size puts it where it belongs.
  const Pt pw = canvas.current_page_size.width, ph = canvas.current_page_size.height;
  Canvas scratch(pw, ph);
  plain.draw(scratch, x, y, draw_width, draw_height);
  canvas::Document doc = std::move(scratch).finish();
  std::vector<canvas::Command> commands;
  if (!doc.pages.empty()) commands = std::move(doc.pages[0].commands);
  canvas.define_form(id, pw, ph, std::move(commands));
  // Taken after the form is defined, so the layer captured at the end starts with the commands
  // that place it.
  const size_t start = canvas.commands.size();
  const bool framed = !canvas.box_rect_stack.empty();
  // The filtered result is clipped to the innermost box on the stack, if there is one.
  if (framed) {
    const auto frame = canvas.box_rect_stack.back();
    canvas.save_state();
    canvas.clip_rect(frame[0], frame[1], frame[2], frame[3]);
  }
  canvas.save_state();
  canvas.set_blend_mode(canvas::BlendMode(blend_mode));
  canvas.record(canvas::cmd::DrawFilteredForm{Pt::ZERO, Pt::ZERO, pw, ph, std::move(id), *filter, false});
  canvas.restore_state();
  if (framed) canvas.restore_state();
  // Runs after both restores, so the captured range holds matching saves and restores.
  canvas.capture_layer_since(start, 0);
}

// Paints at the box's own width and height, the same values wrap reports, and ignores the size
// passed in.
void BackgroundPaintFlowable::draw(Canvas& canvas, Pt x, Pt y, Pt, Pt) const {
  if (!visible) return;
  if (role) canvas.begin_tag(*role, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false);
  if (blend_mode != 0) {
    canvas.save_state();
    canvas.set_blend_mode(canvas::BlendMode(blend_mode));
  }
  paint::paint_gradient(canvas, x, y, width, height, image);
  if (blend_mode != 0) canvas.restore_state();
  if (role) canvas.end_tag();
}

Size SvgFlowable::wrap(Pt available_width, Pt available_height) const {
  return fill_size(fill_available, width, height, available_width, available_height);
}

// Cuts by the same rule as the image box. Both slices share the compiled image and the size cache,
// and since slice_box stays the whole box, they ask for the same drawn size and can reuse one
// compiled drawing.
SplitPair SvgFlowable::split(Pt available_width, Pt available_height) const {
  if (!(available_height > Pt::ZERO) || fill_available || available_height >= height) return std::nullopt;
  const std::pair<Pt, Pt> box =
      slice_box ? *slice_box
                : std::pair<Pt, Pt>{paint::max_pt(paint::min_pt(width, available_width), Pt::ZERO), height};
  const Pt rest = Pt::sub(height, available_height);
  if (!(rest > Pt::ZERO)) return std::nullopt;
  auto first = std::make_unique<SvgFlowable>(*this);
  first->height = available_height;
  first->slice_box = box;
  auto second = std::make_unique<SvgFlowable>(*this);
  second->height = rest;
  second->slice_box = box;
  second->slice_offset = Pt::add(slice_offset, available_height);
  return FlowablePair{std::move(first), std::move(second)};
}

// Returns the box's own image when there is no cache, or when the size matches and no raster is
// needed. Otherwise the shared cache answers.
std::shared_ptr<const svg::SvgImage> SvgFlowable::image_for_size(Pt w, Pt h) const {
  const bool own_size = image && image->width == w && image->height == h;
  if (!size_cache || (own_size && !needs_raster)) return image;
  // The lock is held through the compile, so a second thread asking for the same size waits and
  // then finds the finished drawing instead of compiling it again.
  std::lock_guard<std::mutex> lock(size_cache->mutex);
  if (size_cache->image && size_cache->image->width == w && size_cache->image->height == h) return size_cache->image;
  // The cache holds one size, so another size replaces the entry; callers keep the earlier drawing
  // alive through their shared pointer. A null result is not a hit, and the next call compiles
  // again.
  size_cache->image = svg::compile_svg_image(source ? std::string_view(*source) : std::string_view(), w, h, {},
                                             needs_raster);
  return size_cache->image;
}

void SvgFlowable::draw(Canvas& canvas, Pt x, Pt y, Pt draw_width, Pt draw_height) const {
  if (!visible) return;
  if (role) canvas.begin_tag(*role, alt, std::nullopt, std::nullopt, std::nullopt, false);
  const Size box = wrap(draw_width, draw_height);
  const std::pair<Pt, Pt> fit_box = slice_box ? *slice_box : std::pair<Pt, Pt>{box.width, box.height};
  const paint::FitRect fit =
      paint::object_fit_rect(object_fit, object_position, natural_size, fit_box.first, fit_box.second, length_bases);
  const Pt ox = Pt::add(x, fit.x_offset), oy = Pt::sub(Pt::add(y, fit.y_offset), slice_offset);
  const Pt dw = fit.width, dh = fit.height;
  const std::shared_ptr<const svg::SvgImage> drawn = image_for_size(dw, dh);
  canvas.save_state();
  canvas.clip_rect(x, y, box.width, box.height);
  if (drawn) {
    const std::string_view text = source ? std::string_view(*source) : std::string_view();
    // Without a size cache the image may have been compiled at another size. It then has to go
    // through a form, which can be scaled to dw × dh; the direct path below passes no size.
    const bool resized = drawn->width != dw || drawn->height != dh;
    if (blend_mode != 0 || always_form || resized) {
      std::string key = svg::svg_form_cache_key(text, no_interpolation, *drawn, blend_mode != 0);
      std::vector<canvas::Command> commands = svg::render_svg_on_canvas(no_interpolation, *drawn);
      if (blend_mode != 0) {
        // Blending uses an isolated form, so the drawing is composited as one group before it
        // meets the page. The key is told about this too, which lets the two kinds of form be kept
        // apart.
        canvas.define_isolated_form(key, drawn->width, drawn->height, std::move(commands));
        canvas.set_blend_mode(canvas::BlendMode(blend_mode));
      } else {
        canvas.define_form(key, drawn->width, drawn->height, std::move(commands));
      }
      canvas.draw_form(ox, oy, dw, dh, key);
    } else {
      svg::draw_svg_items(no_interpolation, *drawn, canvas, ox, oy);
    }
  }
  canvas.restore_state();
  // Keeps the divisions below away from zero sizes.
  if (drawn && drawn->width > Pt::ZERO && drawn->height > Pt::ZERO && dw > Pt::ZERO && dh > Pt::ZERO) {
    const float sx = dw.to_f32() / drawn->width.to_f32(), sy = dh.to_f32() / drawn->height.to_f32();
    const Pt right_edge = Pt::add(x, box.width), bottom_edge = Pt::add(y, box.height);
    // Maps each source fragment from compiled to drawn coordinates and cuts it to the visible box.
    // With a drawing compiled 200 wide and drawn 100 wide, sx is 0.5, and a fragment at x 40 with
    // width 60 covers 20 to 50 from ox.
    for (const svg::SvgFragment& f : drawn->fragments) {
      const float fx = f.x.to_f32(), fy = f.y.to_f32(), fw = f.width.to_f32(), fh = f.height.to_f32();
      const Pt left = paint::max_pt(x, Pt::add(ox, Pt::from_f32(fx * sx)));
      const Pt top = paint::max_pt(y, Pt::add(oy, Pt::from_f32(fy * sy)));
      const Pt right = paint::min_pt(right_edge, Pt::add(ox, Pt::from_f32((fx + fw) * sx)));
      const Pt bottom = paint::min_pt(bottom_edge, Pt::add(oy, Pt::from_f32((fy + fh) * sy)));
      // Skips fragments that lie wholly outside this slice; one of zero width or height still gets
      // its box marked.
      if (right < left || bottom < top) continue;
      canvas.meta("__mq_diag_scope_begin", "svg-authoring-fragment");
      canvas.meta("mq.owner.source_id", f.source_id);
      canvas.mark_bbox(left, top, Pt::sub(right, left), Pt::sub(bottom, top));
      canvas.meta("__mq_diag_scope_end", "svg-authoring-fragment");
    }
  }
  if (role) canvas.end_tag();
}

// Drops a filter whose values all lie within 1e-6 of doing nothing, so draw takes the direct path
// without a scratch canvas. One shadow, one listed operation or an opacity of 0.5 is enough to
// keep it.
ImageFlowable ImageFlowable::with_filter(const std::optional<canvas::PaintFilterSpec>& spec) && {
  auto near = [](float v, float target) { return std::fabs(v - target) <= 1e-6f; };
  const bool identity = !spec || (near(spec->saturate, 1) && near(spec->brightness, 1) && near(spec->contrast, 1) &&
                                  near(spec->opacity, 1) && near(spec->invert, 0) && near(spec->sepia, 0) &&
                                  near(spec->hue_rotate, 0) && spec->blur_radius <= Pt::ZERO &&
                                  spec->drop_shadows.empty() && spec->operations.empty());
  filter = identity ? std::nullopt : spec;
  return std::move(*this);
}

// The copy keeps its compiled image and shares the size cache; the drawing for the new size is
// looked up when the copy is drawn.
FlowableBox SvgFlowable::with_box_size(Pt w, Pt h) const { return sized_copy(*this, w, h); }

}  // namespace miraloten::layout
