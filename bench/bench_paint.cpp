// Box painters: a decorated box (background colour, a gradient layer, 1 pt
// rounded solid borders and an outer shadow) and a rounded dashed border,
// each recorded onto a page canvas whose command list is emptied between
// calls (a page's list grows once and is then amortised); and the PDF
// writer's 300 DPI raster of that box's blurred shadow form, which it makes
// once per grid phase. Times are the calling thread's CPU time, best of five
// rounds.
// Usage: bench_paint
#include <cstdio>
#include <cstdlib>

#include "bench_timing.h"
#include "canvas/canvas.h"
#include "paint/background.h"
#include "paint/borders.h"
#include "paint/geometry.h"
#include "paint/shadow.h"
#include "raster/fallback.h"

using namespace miraloten;
using namespace miraloten::paint;

namespace {

Pt pt(double v) { return Pt::from_milli(int64_t(v * 1000)); }

}  // namespace

int main() {
  const Pt x = pt(40), y = pt(60), w = pt(200), h = pt(80);
  const CornerRadii radii = CornerRadii::uniform(pt(6));
  const SideWidths borders = SideWidths::uniform(pt(1));
  const Color ink{0.2f, 0.3f, 0.6f};
  BoxRecord box;
  BackgroundBoxInputs inputs;
  inputs.border_box = Rect{x, y, w, h};
  inputs.borders = borders;
  inputs.paddings = SideWidths::uniform(pt(8));
  inputs.content_width = w - pt(18);
  inputs.content_height = h - pt(18);
  inputs.radii = radii;
  BackgroundLayer layer;
  layer.image = css::image::LinearGradient{180, {}, {{0, {1, 1, 1}, 1}, {1, {0.8f, 0.85f, 1}, 1}}, std::nullopt};
  css::BoxShadow shadow;
  shadow.offset_x = shadow.offset_y = css::LengthValue::absolute(pt(2));
  shadow.blur = css::LengthValue::absolute(pt(4));
  shadow.alpha = 0.4f;

  Canvas canvas(pt(595.28), pt(841.89));
  const double decorated = ns_per_call(
      [&](size_t) {
        canvas.commands.clear();
        paint_outer_box_shadow(box, canvas, x, y, w, h, radii, shadow);
        canvas.save_state();
        canvas.set_fill_color(Color{0.95f, 0.95f, 1});
        fill_rounded_rect(canvas, x, y, w, h, radii);
        canvas.restore_state();
        paint_background_layer(box, canvas, inputs, layer);
        fill_rounded_border_ring(canvas, x, y, w, h, borders, ink, radii);
      },
      200000);
  std::printf("decorated box (colour, gradient, rounded 1 pt border, outer shadow): %.2f us (target < 3)\n",
              decorated / 1000);

  const double dashed = ns_per_call(
      [&](size_t) {
        canvas.commands.clear();
        stroke_rounded_border(canvas, x, y, w, h, pt(2), ink, css::BorderStyle::Dashed, radii);
      },
      200000);
  std::printf("rounded dashed border: %.2f us (target < 5)\n", dashed / 1000);

  canvas.commands.clear();
  paint_outer_box_shadow(box, canvas, x, y, w, h, radii, shadow);
  const auto* form = canvas.commands.front().get_if<canvas::cmd::DefineForm>();
  const auto* draw = canvas.commands.back().get_if<canvas::cmd::DrawFilteredForm>();
  if (!form || !draw) return 1;
  const double raster = ns_per_call(
      [&](size_t) {
        auto r = raster::rasterize_filtered_form(pt(595.28), pt(841.89), form->width, form->height, form->commands,
                                                 draw->x, draw->y, draw->width, draw->height, draw->filter,
                                                 draw->css_shadow, 300, nullptr, false);
        if (!r.ok() || !*r) std::abort();
      },
      200);
  std::printf("blurred shadow raster of that box, 300 DPI: %.1f us\n", raster / 1000);
  return 0;
}
