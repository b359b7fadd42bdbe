// Flex and grid layout: row line sizing per item beyond its children (fixed
// children, growing and shrinking lines), and grid auto-placement of 10,000
// items. Times are the calling thread's CPU time, best of five rounds.
// Usage: bench_flex_grid
#include <cstdio>
#include <memory>
#include <vector>

#include "bench_timing.h"
#include "html/grid_placement.h"
#include "layout/flex.h"

using namespace miraloten;
using namespace miraloten::layout;

namespace {

struct Fixed final : Flowable {
  Pt width = Pt::from_points(40);
  FlowableBox clone_box() const override { return std::make_unique<Fixed>(*this); }
  Size wrap(Pt w, Pt) const override { return {std::min(width, w), Pt::from_points(12)}; }
  std::optional<Pt> intrinsic_width() const override { return width; }
  std::string_view type_name() const override { return "Fixed"; }
};

FlexFlowable row(size_t n, float grow) {
  std::vector<CompiledFlexItem> items(n);
  for (auto& item : items) {
    item.child = std::make_unique<Fixed>();
    item.grow = grow;
  }
  return FlexFlowable::make(std::move(items), false, 0, 3, 3, css::LengthValue::absolute(Pt::from_points(2)), true,
                            Pt::from_points(12), Pt::from_points(12));
}

}  // namespace

int main() {
  constexpr size_t kItems = 1000;
  for (auto [label, grow, width] : {std::tuple{"growing", 1.0f, 1e6}, std::tuple{"shrinking", 0.0f, 10000.0}}) {
    const FlexFlowable flex = row(kItems, grow);
    std::vector<size_t> line(kItems);
    for (size_t i = 0; i < kItems; ++i) line[i] = i;
    const Pt w = Pt::from_f32(static_cast<float>(width));
    const double ns = ns_per_call([&](size_t) { layout_flex_row_line(flex, line, w, UNBOUNDED_HEIGHT); }, 200);
    std::printf("row line (%s): %.1f ns per item\n", label, ns / kItems);
  }
  {
    style::ComputedStyle container;
    container.layout.edit().grid_template_columns.resize(4);
    const double ns = ns_per_call(
        [&](size_t) {
          html::GridPlacementState state;
          for (size_t i = 0; i < 10000; ++i) html::place_grid_item(4, 1, container, nullptr, state);
        },
        20);
    std::printf("grid auto-placement: %.1f ns per item (10,000 items)\n", ns / 10000);
  }
  return 0;
}
