// Pagination throughput: 100,000 spacers and splittable blocks paginated
// into two-frame pages with every event recorded. Prints the time per
// placement decision in the thread's CPU time, and the flowables' own work (wrap, split, draw of the
// same kinds) for comparison, so the loop's share can be read off.
// Usage: bench_pagination
#include <chrono>
#include <cstdio>
#include <optional>
#include <memory>
#include <vector>

#include "bench_timing.h"
#include "canvas/canvas.h"
#include "layout/core/paginate.h"
#include "layout/core/simple_flowables.h"

using namespace miraloten;
using namespace miraloten::layout;

namespace {

Pt pt(int v) { return Pt::from_points(v); }

// Lines of 12 pt; splits between lines.
struct Block final : Flowable {
  Pt height;
  FlowableBox clone_box() const override { return std::make_unique<Block>(*this); }
  Size wrap(Pt w, Pt) const override { return {w, height}; }
  SplitPair split(Pt, Pt h) const override {
    const int64_t lines = h.to_milli() / 12000;
    if (lines <= 0 || lines * 12000 >= height.to_milli()) return std::nullopt;
    auto first = std::make_unique<Block>(), rest = std::make_unique<Block>();
    first->height = Pt::from_milli(lines * 12000);
    rest->height = height - first->height;
    return FlowablePair{std::move(first), std::move(rest)};
  }
  void draw(Canvas& c, Pt x, Pt y, Pt w, Pt h) const override { c.draw_rect(x, y, w, h); }
  std::string_view type_name() const override { return "Block"; }
};

std::vector<FlowableBox> story(size_t n) {
  std::vector<FlowableBox> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (i % 2 == 0) {
      out.push_back(std::make_unique<Spacer>(BreakHints{}, pt(int(4 + i % 13))));
    } else {
      auto b = std::make_unique<Block>();
      b->height = Pt::from_milli(12000 * int64_t(1 + i % 9));
      out.push_back(std::move(b));
    }
  }
  return out;
}

PageTemplate page() {
  PageTemplate t;
  t.kind = 1;
  t.name = "body";
  t.page_width = pt(595);
  t.page_height = pt(842);
  t.frames = {Rect{pt(40), pt(40), pt(250), pt(760)}, Rect{pt(305), pt(40), pt(250), pt(760)}};
  return t;
}

}  // namespace

int main() {
  constexpr size_t kCount = 100'000;
  // Only the pagination call is timed; building the story and dropping the
  // document are not.
  double paginate_s = 1e9;
  std::optional<PaginationResult> result;
  for (int round = 0; round < 5; ++round) {
    PaginationInput in;
    in.templates = {page()};
    in.story = story(kCount);
    result.reset();
    const double t0 = cpu_ns();
    auto r = paginate_frames(std::move(in));
    paginate_s = std::min(paginate_s, (cpu_ns() - t0) / 1e9);
    result = std::move(r).value();
  }
  size_t decisions = 0;
  for (const auto& p : result->document.pages)
    for (const auto& c : p.commands)
      if (const auto* m = std::get_if<canvas::cmd::Meta>(static_cast<const canvas::CommandVariant*>(&c)))
        decisions += m->key == "__mq_pagination_event" && m->value.rfind("event=layout", 0) == 0;
  const size_t pages = result->document.pages.size();
  // The flowables' own work for as many decisions: wrap, a split for the
  // blocks, and a draw into one canvas.
  const auto own_story = story(kCount);
  double own_s = 1e9;
  for (int round = 0; round < 5; ++round) {
    const double t0 = cpu_ns();
    Canvas c(pt(595), pt(842));
    for (const auto& f : own_story) {
      const Size z = f->wrap(pt(250), pt(760));
      if (auto parts = f->split(pt(250), pt(30))) parts->first->draw(c, pt(40), pt(40), z.width, z.height);
      f->draw(c, pt(40), pt(40), z.width, z.height);
      if (c.commands.size() > 4096) c.commands.clear();
    }
    own_s = std::min(own_s, (cpu_ns() - t0) / 1e9);
  }
  std::printf("paginate: %zu flowables, %zu decisions, %zu pages, %.1f ms\n", kCount, decisions, pages,
              paginate_s * 1e3);
  std::printf("per decision: %.0f ns total, flowables' own work about %.0f ns, loop and events about %.0f ns\n",
              paginate_s * 1e9 / decisions, own_s * 1e9 / decisions, (paginate_s - own_s) * 1e9 / decisions);
  return 0;
}
