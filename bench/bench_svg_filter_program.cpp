// SVG filter programs over a layer the size of a letter page at 300 DPI
// (2550 x 3300), one painted box in the middle: each primitive alone and a
// glow made of five.
#include <cstdio>

#include "bench_timing.h"
#include "raster/svg_filter_program.h"

using namespace miraloten;
using namespace miraloten::raster;
namespace sf = canvas::svg_filter;

namespace {

// Runs SVG filter programs on one shared input layer and prints time and throughput for each.
// page_with_box paints the layer once, one wraps a single primitive as a program, and run sets the
// region and scale and does the timing. The layer is passed as const, so each program starts from
// the same pixels.
constexpr uint32_t kWidth = 2550, kHeight = 3300;

RasterSurface page_with_box() {
  RasterSurface s = RasterSurface::filled(kWidth, kHeight);
  for (uint32_t y = 1000; y < 2000; ++y)
    for (uint32_t x = 700; x < 1800; ++x) {
      uint8_t* p = s.pixel(x, y);
      p[0] = 200, p[1] = 60, p[2] = 30, p[3] = 255;
    }
  return s;
}

// Takes the program by value because it overwrites the region, which reaches a tenth beyond the
// box on each side. Lengths in points are scaled by 300/72, so 6 pt become 25 pixels. The rate
// counts the whole layer of 8.415 million pixels, not just the painted box: 0.1 s gives about 84
// Mpixel/s.
void run(const char* name, const RasterSurface& layer, canvas::SvgFilterProgram program) {
  program.region = {-0.1f, -0.1f, 1.2f, 1.2f};
  const RasterTransform scale{300.0f / 72, 0, 0, 300.0f / 72, 0, 0};
  double s = best_seconds([&] { (void)run_svg_filter_program(layer, program, scale); }, 3);
  std::printf("  %-40s %8.3f s  (%.1f Mpixel/s)\n", name, s, kWidth * double(kHeight) / s / 1e6);
}

canvas::SvgFilterProgram one(canvas::SvgFilterPrimitive p, bool linear = false) {
  canvas::SvgFilterProgram program;
  program.linear_rgb = linear;
  program.nodes.push_back({std::move(p), std::nullopt});
  return program;
}

}  // namespace

int main() {
  const RasterSurface layer = page_with_box();
  std::printf("SVG filter programs, %u x %u layer\n", kWidth, kHeight);
  run("no nodes (region and copy)", layer, one(sf::Merge{{sf::Previous{}}}));
  run("gaussian blur 4 pt", layer, one(sf::GaussianBlur{sf::Previous{}, Pt::from_points(4), Pt::from_points(4)}));
  run("offset 1.5 pt (fractional)", layer, one(sf::Offset{sf::Previous{}, Pt::from_f32(1.3f), Pt::from_f32(1.3f)}));
  // In SVG's row order this matrix swaps red and blue and keeps alpha, so the box colour 200, 60,
  // 30 becomes 30, 60, 200.
  run("colour matrix", layer, one(sf::ColorMatrix{sf::Previous{}, {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0}}));
  run("morphology dilate 6 pt", layer,
      one(sf::Morphology{sf::Previous{}, canvas::MorphologyOperator::Dilate, Pt::from_points(6), Pt::from_points(6)}));
  run("colour matrix, linear light", layer,
      one(sf::ColorMatrix{sf::Previous{}, {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0}}, true));
  canvas::SvgFilterProgram glow;
  // Named because a later node refers to it after other results have taken the place of Previous.
  glow.nodes.push_back({sf::Morphology{sf::SourceAlpha{}, canvas::MorphologyOperator::Dilate, Pt::from_points(3),
                                       Pt::from_points(3)}, "fat"});
  glow.nodes.push_back({sf::GaussianBlur{sf::Previous{}, Pt::from_points(3), Pt::from_points(3)}, std::nullopt});
  glow.nodes.push_back({sf::Flood{canvas::Color{1, 0.8f, 0}, 1}, std::nullopt});
  // Previous is the flood here, so the yellow is kept only where "fat" has coverage.
  glow.nodes.push_back({sf::CompositeIn{sf::Previous{}, sf::Named{"fat"}}, "halo"});
  glow.nodes.push_back({sf::Merge{{sf::Named{"halo"}, sf::SourceGraphic{}}}, std::nullopt});
  run("glow: dilate, blur, flood, in, merge", layer, glow);
  return 0;
}
