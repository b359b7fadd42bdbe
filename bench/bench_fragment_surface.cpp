// A block taller than a page cut into page bands as a fragment surface: the
// time per band of the cut and of the band's draw, at growing line counts
// (a line is a string with four markers beside it, as a recorded cell's
// text). The cut should stay flat as the lines grow; the draw copies the
// recording's paint other than text into each band's form. Times are the
// calling thread's CPU time, best of five rounds.
// Usage: bench_fragment_surface
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "canvas/canvas.h"
#include "layout/core/fragment_surface.h"

using namespace miraloten;
using namespace miraloten::layout;

namespace {

const Pt kLine = Pt::from_milli(12000);

struct Lines final : Flowable {
  size_t count = 0;
  FlowableBox clone_box() const override { return std::make_unique<Lines>(*this); }
  Size wrap(Pt w, Pt) const override { return {w, Pt::from_milli(kLine.to_milli() * int64_t(count))}; }
  void draw(canvas::Canvas& c, Pt x, Pt y, Pt, Pt) const override {
    c.set_font_size(Pt::from_points(10));
    for (size_t i = 0; i < count; ++i) {
      const Pt top = Pt::from_milli(y.to_milli() + kLine.to_milli() * int64_t(i));
      for (int k = 0; k < 4; ++k) c.meta("bench", std::to_string(i));
      c.record(canvas::cmd::DrawString{x, top, "line " + std::to_string(i)});
    }
  }
  std::string_view type_name() const override { return "Lines"; }
};

}  // namespace

int main() {
  const Pt width = Pt::from_points(200), page = Pt::from_points(250);
  std::printf("lines  bands  cut us/band  draw us/band\n");
  for (size_t n : {1000, 4000, 16000}) {
    auto lines = std::make_unique<Lines>();
    lines->count = n;
    const Pt whole = lines->wrap(width, Pt::UNBOUNDED).height;
    CompiledFragmentSurfaceFlowable surface(BreakHints{}, std::move(lines), width, whole, "bench", nullptr);
    // The bands, recorded once (the recording is made on the first cut).
    std::vector<FlowableBox> bands;
    (void)surface.split(width, page);
    FlowableBox rest = surface.clone_box();
    const double cut = ns_per_call(
        [&](size_t) {
          bands.clear();
          rest = surface.clone_box();
          while (auto parts = rest->split(width, page)) {
            bands.push_back(std::move(parts->first));
            rest = std::move(parts->rest);
          }
          bands.push_back(std::move(rest));
        },
        1);
    const double draw = ns_per_call(
        [&](size_t) {
          for (const FlowableBox& band : bands) {
            canvas::Canvas c(width, page);
            band->draw(c, Pt::ZERO, Pt::ZERO, width, page);
          }
        },
        1);
    std::printf("%6zu  %5zu  %11.2f  %12.2f\n", n, bands.size(), cut / 1e3 / double(bands.size()),
                draw / 1e3 / double(bands.size()));
  }
  return 0;
}
