// Small builders for the rasteriser tests: command lists and pixel reads.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "canvas/command.h"
#include "core/pt.h"
#include "raster/interpreter.h"
#include "raster/page.h"
#include "raster/surface.h"

namespace rt {

using namespace miraloten;
using namespace miraloten::canvas;
using Cmds = std::vector<Command>;

inline Pt P(double v) { return Pt::from_f32(float(v)); }

// The far corners are added up in double and narrowed once by P, not summed from narrowed parts.
inline Cmds rect_path_cmds(double x, double y, double w, double h) {
  return {cmd::MoveTo{P(x), P(y)}, cmd::LineTo{P(x + w), P(y)}, cmd::LineTo{P(x + w), P(y + h)},
          cmd::LineTo{P(x), P(y + h)}, cmd::ClosePath{}};
}
inline void append(Cmds& a, const Cmds& b) { a.insert(a.end(), b.begin(), b.end()); }
inline Command fill_color(float r, float g, float b) { return cmd::SetFillColor{Color{r, g, b}}; }

inline const float kNaN = std::numeric_limits<float>::quiet_NaN();

using Px = std::array<int, 4>;
// Widened to int so that a failed comparison prints numbers, not characters. The caller must keep
// x and y inside the surface.
inline Px px(const raster::RasterSurface& s, uint32_t x, uint32_t y) {
  const uint8_t* p = s.pixel(x, y);
  return {p[0], p[1], p[2], p[3]};
}

// Paints commands at 72 DPI (1 pt = 1 px) onto a w x h page.
inline raster::RasterSurface draw(const Cmds& cmds, double w = 40, double h = 40, bool transparent = false,
                                  raster::RasterResources* resources = nullptr, bool pdf_luminance = false) {
  // Used when the caller passes no resources, and gone when the call ends; pass your own to share
  // them between draws.
  raster::RasterResources local;
  raster::RasterPageOptions opt;
  opt.dpi = 72;
  opt.transparent = transparent;
  opt.pdf_luminance = pdf_luminance;
  auto r = raster::rasterize_page(cmds, P(w), P(h), opt, resources ? *resources : local);
  // A failure comes back as a default-constructed surface and the error is lost, so a test that
  // expects one must call rasterize_page itself.
  if (!r.ok()) return {};
  return std::move(r).value();
}

}  // namespace rt
