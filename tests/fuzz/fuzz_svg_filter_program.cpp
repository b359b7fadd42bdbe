// Fuzz target: "filter" elements written in HTML compiled into programs and
// run over a small layer holding a painted box. The result keeps the layer's
// size, and nothing outside the returned region is painted.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "markup/html_parser.h"
#include "raster/svg_filter_program.h"
#include "svg/bridge.h"
#include "fuzz_target.h"

namespace fuzz_svg_filter_program {

using namespace miraloten;

MIRALOTEN_FUZZ_TARGET(svg_filter_program, data, size) {
  if (size > 8192) return 0;
  const std::string html = "<svg><filter id=f" + std::string(reinterpret_cast<const char*>(data), size) + "</svg>";
  const markup::DomNodeRef document = markup::parse_html_document(html);
  const std::optional<canvas::SvgFilterProgram> program = svg::compile_filter_effect(document, "#f");
  if (!program) return 0;
  raster::RasterSurface layer = raster::RasterSurface::filled(48, 40);
  for (uint32_t y = 12; y < 28; ++y)
    for (uint32_t x = 10; x < 30; ++x) {
      uint8_t* p = layer.pixel(x, y);
      p[0] = 180, p[1] = uint8_t(x * 8), p[2] = 40, p[3] = uint8_t(y * 9);
    }
  for (const raster::RasterTransform& t : {raster::RasterTransform{}, raster::RasterTransform{2, 0.5f, 0, 3, 0, 0}}) {
    const auto out = raster::run_svg_filter_program(layer, *program, t);
    if (!out) continue;
    if (out->layer.width != layer.width || out->layer.height != layer.height ||
        out->layer.pixels.size() != layer.pixels.size())
      __builtin_trap();
    const auto [x0, y0, x1, y1] = out->region;
    if (x0 < 0 || y0 < 0 || x0 > x1 || y0 > y1 || x1 > 48 || y1 > 40) __builtin_trap();
    for (uint32_t y = 0; y < 40; ++y)
      for (uint32_t x = 0; x < 48; ++x)
        if ((int32_t(x) < x0 || int32_t(x) >= x1 || int32_t(y) < y0 || int32_t(y) >= y1) && out->layer.pixel(x, y)[3])
          __builtin_trap();
  }
  return 0;
}

}  // namespace fuzz_svg_filter_program
