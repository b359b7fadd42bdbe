/*
 * Sizes, splits and paints leaf boxes. ImageFlowable::draw calls wrap again on the size it is
 * handed, so measuring and painting follow one rule. A split image keeps the uncut box in both
 * slices; draw moves the whole image up by the height earlier slices used and clips it to the
 * slice at hand. With a filter set, the image is first drawn on a scratch canvas, whose commands
 * become a form that is then placed on the real canvas.
 */
#include "layout/image_flowables.h"

#include <string>

#include "canvas/canvas.h"
#include "paint/geometry.h"
#include "paint/gradient.h"

namespace miraloten::layout {

namespace {

// Zero, negative and unbounded amounts give a filling box nothing definite to fill, so callers
// fall back to the box's own size.
bool is_set(Pt size) { return size > Pt::ZERO && size < UNBOUNDED_HEIGHT; }

// The axes are decided separately: offered 200pt of width and an unbounded height, a filling box
// becomes 200pt wide and keeps its own height.
Size fill_size(bool fill_available, Pt width, Pt height, Pt available_width, Pt available_height) {
  if (!fill_available) return {width, height};
  return {is_set(available_width) ? available_width : width, is_set(available_height) ? available_height : height};
}

}  // namespace

Size ImageFlowable::wrap(Pt available_width, Pt available_height) const {
  return fill_size(fill_available, width, height, available_width, available_height);
}

// Fixes a filling box at a given size. Null means no copy was made, because a side is not positive
// or the box does not fill. The slice fields are cleared so that draw fits the image into the new
// box.
FlowableBox ImageFlowable::with_box_size(Pt w, Pt h) const {
  if (!(w > Pt::ZERO) || !(h > Pt::ZERO) || !fill_available) return nullptr;
  auto copy = std::make_unique<ImageFlowable>(*this);
  copy->width = w;
  copy->height = h;
  copy->fill_available = false;
  copy->slice_box.reset();
  copy->slice_offset = Pt::ZERO;
  return copy;
}

SplitPair ImageFlowable::split(Pt available_width, Pt available_height) const {
  if (!(available_height > Pt::ZERO) || fill_available || available_height >= height) return std::nullopt;
  // The first cut records the uncut box and later cuts pass it on, so the fit never changes
  // between slices. A 300pt image cut at 200pt gives heights 200 and 100 with offsets 0 and 200;
  // cutting the second at 60pt gives 60 and 40 with offsets 200 and 260.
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
  // Leaves before the tag and blend state are opened, since the copy drawn by draw_filtered still
  // has its role and opens the tag itself.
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
  const paint::FitRect fit =
      paint::object_fit_rect(object_fit, object_position, intrinsic_size, fit_box.first, fit_box.second, length_bases);
  // Snapping applies just to an unfitted, uncut image; the clipped branch keeps the exact
  // position.
  const bool plain = !fit.fitted && !slice_box;
  const Pt px = snap_to_css_pixels && plain ? sx : x;
  const Pt py = snap_to_css_pixels && plain ? sy : y;
  // Subtracting slice_offset lifts the image so that the part belonging to this slice starts at
  // py.
  const Pt dx = px + fit.x_offset, dy = py + fit.y_offset - slice_offset;
  const bool interpolate = !disable_interpolation;
  if (plain) {
    canvas.draw_image(dx, dy, fit.width, fit.height, resource_id, interpolate);
  } else {
    const Pt left = paint::max_pt(px, dx), top = paint::max_pt(py, dy);
    const Pt right = paint::min_pt(px + w, dx + fit.width), bottom = paint::min_pt(py + h, dy + fit.height);
    canvas.save_state();
    canvas.clip_rect(px, py, w, h);
    if (left < right && top < bottom) {
      std::optional<canvas::ImageSourceClip> clip;
      // The source clip is measured from the image's own corner. An image 200pt wide centred in a
      // 100pt box has dx = px - 50, so its horizontal clip runs from 50 to 150. Slices rely on the
      // canvas clip alone.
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

void ImageFlowable::draw_filtered(Canvas& canvas, Pt x, Pt y, Pt draw_width, Pt draw_height) const {
  std::string id = "image-filter:";
  id += std::to_string(canvas.commands.size());
  id += ':';
  id += std::to_string(x.to_milli());
  id += ':';
  id += std::to_string(y.to_milli());
  ImageFlowable plain = *this;
  // With the filter left in place, draw would come straight back here without end. The blend mode
  // is cleared too, because it is applied once below, when the form is drawn.
  plain.filter.reset();
  plain.blend_mode = 0;
  plain.disable_interpolation = true;
  const Pt pw = canvas.current_page_size.width, ph = canvas.current_page_size.height;
  // The scratch canvas has the page's size, so x and y keep their meaning and the form can be
  // placed at the origin.
  Canvas scratch(pw, ph);
  plain.draw(scratch, x, y, draw_width, draw_height);
  canvas::Document doc = std::move(scratch).finish();
  std::vector<canvas::Command> commands;
  if (!doc.pages.empty()) commands = std::move(doc.pages[0].commands);
  canvas.define_form(id, pw, ph, std::move(commands));
  // Read after the form is defined, so the captured range starts with the state saved for the
  // frame clip, or for the blend mode when there is no frame.
  const size_t start = canvas.commands.size();
  const bool framed = !canvas.box_rect_stack.empty();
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
  canvas.capture_layer_since(start, 0);
}

void BackgroundPaintFlowable::draw(Canvas& canvas, Pt x, Pt y, Pt, Pt) const {
  if (!visible) return;
  if (role) canvas.begin_tag(*role, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false);
  if (blend_mode != 0) {
    canvas.save_state();
    canvas.set_blend_mode(canvas::BlendMode(blend_mode));
  }
  // Paints at the box's own width and height; the size handed to draw is ignored, as wrap ignores
  // the space offered.
  paint::paint_gradient(canvas, x, y, width, height, image);
  if (blend_mode != 0) canvas.restore_state();
  if (role) canvas.end_tag();
}

Size SvgFlowable::wrap(Pt available_width, Pt available_height) const {
  return fill_size(fill_available, width, height, available_width, available_height);
}

FlowableBox SvgFlowable::with_box_size(Pt w, Pt h) const {
  if (!(w > Pt::ZERO) || !(h > Pt::ZERO) || !fill_available) return nullptr;
  auto copy = std::make_unique<SvgFlowable>(*this);
  copy->width = w;
  copy->height = h;
  copy->fill_available = false;
  copy->slice_box.reset();
  copy->slice_offset = Pt::ZERO;
  return copy;
}

}  // namespace miraloten::layout
