// Recording cost of the canvas: one million commands of a typical mix
// (paths, rectangles, text, redundant and real state changes), then the
// hand-over of the finished document.
#include <chrono>
#include <cstdio>

#include "canvas/canvas.h"

using namespace miraloten;
using namespace miraloten::canvas;

int main() {
  std::printf("sizeof(Command) = %zu bytes\n", sizeof(Command));
  const size_t target = 1'000'000;
  for (int round = 0; round < 3; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    Canvas c(Pt::from_points(612), Pt::from_points(792));
    size_t recorded = 0;
    const Color colors[2] = {{1, 0, 0}, {0, 0, 1}};
    for (size_t i = 0; recorded < target; ++i) {
      Pt x = Pt::from_milli(int64_t(i % 600) * 1000);
      c.set_fill_color(colors[(i / 4) % 2]);  // recorded every fourth time
      c.move_to(x, Pt::from_points(10));
      c.line_to(x, Pt::from_points(20));
      c.record(cmd::Stroke{});
      c.draw_rect(x, x, Pt::from_points(5), Pt::from_points(5));
      c.record(cmd::DrawString{x, x, "text"});
      if (i % 1000 == 999) c.show_page();
      recorded += 5 + ((i % 4) == 0 ? 1 : 0);
    }
    Document d = std::move(c).finish();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    size_t n = 0;
    for (const auto& p : d.pages) n += p.commands.size();
    std::printf("recorded %zu commands on %zu pages: %.1f ms, %.1f ns per command\n", n, d.pages.size(), s * 1e3,
                s * 1e9 / double(n));
  }
  return 0;
}
