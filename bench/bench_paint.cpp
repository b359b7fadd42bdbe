// Box painters: a decorated box (background colour, a gradient layer, 1 pt
// rounded solid borders and an outer shadow) and a rounded dashed border,
// each recorded onto a page canvas whose command list is emptied between
// calls (a page's list grows once and is then amortised); and the PDF
// writer's 300 DPI raster of that box's blurred shadow form, which it makes
// once per grid phase. Times are the calling thread's CPU time, best of five
// rounds.
// With "render", it instead times 1,000 such boxes (or [boxes]) through the
// engine's render, split into layout-and-paint and PDF writing, by wall
// clock, best of [rounds] (default 5), with the CPU time of all threads: the
// C++ side of bench_boxes_vs_weasyprint.py, for a profiler. "block" stacks
// block-level boxes (48 pages) where the default lines up inline-blocks.
// Usage: bench_paint
//        bench_paint render [boxes] [rounds] [inline|block]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "bench_timing.h"
#include "canvas/canvas.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "paint/background.h"
#include "paint/borders.h"
#include "paint/geometry.h"
#include "paint/shadow.h"
#include "raster/fallback.h"

using namespace miraloten;
using namespace miraloten::paint;

namespace {

Pt pt(double v) { return Pt::from_milli(int64_t(v * 1000)); }

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// CPU seconds of the whole process, every thread counted.
double process_cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

int bench_render(int argc, char** argv) {
  const int boxes = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  const bool block = argc > 4 && std::strcmp(argv[4], "block") == 0;
  // The two layouts of bench_boxes_vs_weasyprint.py.
  const std::string css = std::string("@page { size: A4; margin: 36pt } body { margin: 0 } .b { ") +
                          (block ? "display: block; margin: 0 6px 6px" : "display: inline-block; margin: 6px") +
                          "; width: 90px; height: 40px; background-color: #eef; "
                          "background-image: linear-gradient(#fff, #cde); border: 1pt solid #246; "
                          "border-radius: 6px; box-shadow: 2px 2px 4px rgba(0, 0, 0, .4) }";
  std::string html = "<html><body>";
  for (int i = 0; i < boxes; ++i) html += "<div class=b></div>";
  html += "</body></html>";
  auto built = engine::PdfEngine::build(engine::EngineBuilder{});
  if (!built.ok()) return 1;
  const engine::PdfEngine& eng = built.value();
  double best_layout = 1e9, best_write = 1e9, best_total = 1e9, best_cpu_layout = 1e9, best_cpu_write = 1e9,
         best_own_write = 1e9;
  size_t bytes = 0, pages = 0;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = process_cpu_seconds();
    canvas::Document document;
    {
      engine::PreparedRenderInput input = engine::prepare_render_input(eng, html, css, 0);
      auto rendered = engine::render_document(eng, input);
      if (!rendered.ok()) return 1;
      document = std::move(rendered.value().document);
    }
    const double layout = seconds_since(t0);
    const double c1 = process_cpu_seconds(), own1 = cpu_ns();
    const auto t1 = std::chrono::steady_clock::now();
    std::vector<uint8_t> out;
    if (!engine::write_pdf_to_buffer(eng, document, out).ok()) return 1;
    const double write = seconds_since(t1), total = seconds_since(t0);
    best_cpu_layout = std::min(best_cpu_layout, c1 - c0);
    best_cpu_write = std::min(best_cpu_write, process_cpu_seconds() - c1);
    best_own_write = std::min(best_own_write, (cpu_ns() - own1) * 1e-9);
    best_layout = std::min(best_layout, layout);
    best_write = std::min(best_write, write);
    best_total = std::min(best_total, total);
    bytes = out.size();
    pages = document.pages.size();
  }
  std::printf("%d %s boxes: %.1f ms (layout and paint %.1f ms, PDF %.1f ms; best of %d each), %zu bytes, %zu pages; "
              "CPU of all threads: layout and paint %.1f ms, PDF %.1f ms (%.1f ms of it on the calling thread)\n",
              boxes, block ? "block" : "inline-block", best_total * 1e3, best_layout * 1e3, best_write * 1e3, rounds,
              bytes, pages, best_cpu_layout * 1e3, best_cpu_write * 1e3, best_own_write * 1e3);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "render") == 0) return bench_render(argc, argv);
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
