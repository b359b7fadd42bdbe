// Rasteriser throughput on a 2000 x 2000 surface: dashed strokes and
// page-filling gradients; then 150 page-filling gradients each under a small
// rectangle clip on an A4 page at 150 dpi (the fills of complex paths and
// these gradients against cairo are in bench/bench_raster.py).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench_alloc_count.h"
#include "bench_timing.h"
#include "raster/coverage.h"

using namespace miraloten::raster;

namespace {

// Times stroke_path and fill_path and prints the best round of each case. main makes two sets of
// random paths with polylines, hands them to strokes under several styles, then gives gradient one
// paint source at a time to spread over the whole surface. clipped_gradients works on a smaller
// surface of its own and also reads g_allocations to count heap allocations.
constexpr uint32_t kSize = 2000;

// The fixed seed gives a build the same paths on every run. Starting points lie on the surface,
// but eight steps of up to 120 each can carry a path as far as 960 past an edge, so strokes may
// lie partly outside.
std::vector<std::vector<RasterPathSeg>> polylines(int count, bool curves) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> pos(0, kSize), step(-120, 120);
  std::vector<std::vector<RasterPathSeg>> out;
  for (int i = 0; i < count; ++i) {
    std::vector<RasterPathSeg> p;
    float x = pos(rng), y = pos(rng);
    p.push_back(RasterPathSeg::move_to(x, y));
    for (int k = 0; k < 8; ++k) {
      float nx = x + step(rng), ny = y + step(rng);
      if (curves) p.push_back(RasterPathSeg::cubic_to(x + step(rng), y + step(rng), nx + step(rng), ny + step(rng), nx, ny));
      else p.push_back(RasterPathSeg::line_to(nx, ny));
      x = nx;
      y = ny;
    }
    out.push_back(std::move(p));
  }
  return out;
}

void strokes(const char* name, const std::vector<std::vector<RasterPathSeg>>& paths, StrokeStyle style) {
  double s = best_seconds(
      [&] {
        // A new surface per round gives each one the same background, so its allocation and
        // filling are part of the reported time.
        RasterSurface surface = RasterSurface::filled(kSize, kSize, 255);
        RasterPaint paint{PaintSource::solid(0.1f, 0.2f, 0.6f, 0.8f), true, 0};
        for (const auto& p : paths) stroke_path(surface, p, paint, style, {}, nullptr);
      },
      3);
  std::printf("  %-44s %8.3f s  (%zu paths)\n", name, s, paths.size());
}

void gradient(const char* name, const PaintSource& source) {
  // Made outside the timing, unlike in strokes: only fill_path is measured, and later rounds paint
  // over earlier ones.
  RasterSurface surface = RasterSurface::filled(kSize, kSize, 255);
  RasterPaint paint{source, true, 0};
  auto area = rect_path(0, 0, kSize, kSize);
  double s = best_seconds([&] { fill_path(surface, area, paint, false, {}, nullptr); }, 3);
  std::printf("  %-44s %8.3f s  (%.1f Mpixel/s)\n", name, s, kSize * double(kSize) / s / 1e6);
}

// The A4 page of the cairo comparison: 150 page-filling linear gradients,
// each under its own 40 x 40 clip (the clip built inside the timing too).
void clipped_gradients(const char* name, float offset) {
  constexpr uint32_t w = 1240, h = 1754;
  RasterSurface surface = RasterSurface::filled(w, h);
  std::vector<GradientStop> stops{{1, 0, 0, 1, 0}, {1, 1, 0, 1, 0.4f}, {0, 0, 1, 1, 1}};
  RasterPaint paint{PaintSource::linear(0, 0, w, h, {}, stops), true, 0};
  const auto page = rect_path(0, 0, w, h);
  double s = best_seconds(
      [&] {
        for (int rep = 0; rep < 20; ++rep)
          for (uint32_t i = 0; i < 150; ++i) {
            // Starts empty for each fill, so that a clip is one rectangle and not its intersection
            // with the one before.
            std::shared_ptr<ClipMask> clip;
            // The moduli 1200 and 1714 keep each clip on the page: i = 13 gives x = 61 and y =
            // 1029, and the largest possible x, 1199.3 with the offset, ends at 1239.3, inside the
            // width of 1240.
            const float x = float((i * 97) % (w - 40)) + offset, y = float((i * 211) % (h - 40)) + offset;
            intersect_clip_path(clip, rect_path(x, y, 40, 40), false, {}, w, h);
            fill_path(surface, page, paint, false, {}, clip.get());
          }
      },
      5);
  // One more clip and fill is counted after the timed rounds, so one-time allocations made during
  // those stay out. The closing load is an argument of printf and is read before printf itself can
  // allocate.
  const uint64_t before = g_allocations.load();
  {
    std::shared_ptr<ClipMask> clip;
    intersect_clip_path(clip, rect_path(100 + offset, 100 + offset, 40, 40), false, {}, w, h);
    fill_path(surface, page, paint, false, {}, clip.get());
  }
  // s covers 20 repetitions of the 150 fills, so 0.04 s prints as 2.000 ms.
  std::printf("  %-44s %8.3f ms per 150 fills, %llu allocations a clip and fill\n", name, s / 20 * 1e3,
              static_cast<unsigned long long>(g_allocations.load() - before));
}

}  // namespace

// With the argument "clipped", the clipped gradients alone (for profiling).
int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "clipped") == 0) {
    clipped_gradients("150 gradients under 40 x 40 clips", 0);
    clipped_gradients("the same, clips off pixel boundaries", 0.3f);
    return 0;
  }
  std::printf("rasteriser on %u x %u, best of 3\n", kSize, kSize);
  auto lines = polylines(2000, false);
  auto curves = polylines(2000, true);
  StrokeStyle solid;
  solid.width = 2;
  StrokeStyle dashed = solid;
  dashed.dash = std::vector<float>{6, 3};
  // Keeps the width of 2 from dashed. Round caps add 1 at each end, so a dash of 1 becomes a dot 3
  // long, with 2 left of the gap of 4.
  StrokeStyle dashed_round = dashed;
  dashed_round.line_cap = 1;
  dashed_round.line_join = 1;
  dashed_round.dash = std::vector<float>{1, 4};
  strokes("solid strokes, 8-segment polylines", lines, solid);
  strokes("dashed strokes [6 3], 8-segment polylines", lines, dashed);
  strokes("dashed strokes [6 3], 8-curve paths", curves, dashed);
  strokes("dotted strokes [1 4], round caps and joins", lines, dashed_round);
  std::vector<GradientStop> stops{{1, 0, 0, 1, 0}, {1, 1, 0, 0.5f, 0.4f}, {0, 0, 1, 1, 1}};
  gradient("page-filling linear gradient", PaintSource::linear(0, 0, kSize, kSize, {}, stops));
  gradient("page-filling focal radial gradient", PaintSource::focal_radial(1200, 800, 900, 1000, 1000, {}, stops));
  gradient("page-filling two-circle radial gradient", PaintSource::radial(50, 1200, 800, 900, 1000, 1000, {}, stops));
  gradient("page-filling conic gradient", PaintSource::conic(30, 1000, 1000, {}, stops));
  gradient("page-filling solid fill (translucent)", PaintSource::solid(0.2f, 0.4f, 0.6f, 0.5f));
  std::printf("A4 at 150 dpi (1240 x 1754), best of 5\n");
  clipped_gradients("150 gradients under 40 x 40 clips", 0);
  clipped_gradients("the same, clips off pixel boundaries", 0.3f);
  return 0;
}
