// Flex, grid and columns: row line sizing per item beyond its children
// (fixed children, growing and shrinking lines), grid auto-placement of
// 10,000 items, the container as a flowable (memo hit, fresh grid layout,
// draw and split per item), and the balanced split of 200 paragraphs in 3 columns (with
// the number of height probes). Times are the calling thread's CPU time, best of five rounds.
// Usage: bench_flex_grid
#include <cstdio>
#include <memory>
#include <vector>

#include "bench_timing.h"
#include "canvas/canvas.h"
#include "html/grid/grid_placement.h"
#include "layout/flex/flex.h"
#include "layout/flex/multicol.h"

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

// A paragraph of whole 12 pt lines; counts its splits.
struct Paragraph final : Flowable {
  int lines = 4;
  static inline size_t splits = 0, clones = 0;
  FlowableBox clone_box() const override {
    ++clones;
    return std::make_unique<Paragraph>(*this);
  }
  Size wrap(Pt w, Pt) const override { return {w, Pt::from_points(12 * lines)}; }
  SplitPair split(Pt, Pt h) const override {
    ++splits;
    const int fit = static_cast<int>(h.to_milli() / 12000);
    if (fit <= 0 || fit >= lines) return std::nullopt;
    auto first = std::make_unique<Paragraph>(*this), rest = std::make_unique<Paragraph>(*this);
    first->lines = fit;
    rest->lines = lines - fit;
    return FlowablePair{std::move(first), std::move(rest)};
  }
  std::string_view type_name() const override { return "Paragraph"; }
};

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
    // The container as a flowable: a memo hit, a fresh layout of a 4-column
    // grid of 10,000 items, its draw and its split at a page height.
    FlexFlowable grid = row(10000, 0);
    grid.grid_columns = 4;
    const Pt w = Pt::from_points(400), page = Pt::from_points(700);
    grid.wrap(w, UNBOUNDED_HEIGHT);
    const double hit = ns_per_call([&](size_t) { grid.wrap(w, UNBOUNDED_HEIGHT); }, 100000);
    std::printf("flex wrap, memo hit: %.1f ns\n", hit);
    const double fresh = ns_per_call(
        [&](size_t) {
          grid.reset_memo();
          grid.wrap(w, UNBOUNDED_HEIGHT);
        },
        20);
    std::printf("grid wrap, fresh layout: %.1f ns per item (10,000 items)\n", fresh / 10000);
    const double drawn = ns_per_call(
        [&](size_t) {
          canvas::Canvas canvas(Pt::from_points(600), Pt::from_points(800));
          grid.draw(canvas, Pt(), Pt(), w, UNBOUNDED_HEIGHT);
        },
        20);
    std::printf("grid draw (memo hit, children record nothing): %.1f ns per item\n", drawn / 10000);
    const double split = ns_per_call([&](size_t) { grid.split(w, page); }, 20);
    std::printf("grid split at 700 pt: %.1f ns per item\n", split / 10000);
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
  {
    MultiColumnFlowable article;
    for (int i = 0; i < 200; ++i) {
      auto p = std::make_unique<Paragraph>();
      p->lines = 2 + i % 7;
      article.children.push_back(std::move(p));
    }
    const double ns = ns_per_call(
        [&](size_t) {
          article.split_cache = std::make_shared<BalancedSplitCache>();
          balanced_column_split(article, 3, Pt::from_points(150), Pt::from_points(1000000));
        },
        5);
    Paragraph::splits = Paragraph::clones = 0;
    article.split_cache = std::make_shared<BalancedSplitCache>();
    const auto split = balanced_column_split(article, 3, Pt::from_points(150), Pt::from_points(1000000));
    // Every height probe copies the 200 children once.
    std::printf("balanced split, 200 paragraphs in 3 columns: %.2f ms, %zu probes, %zu child splits, height %s\n",
                ns / 1e6, Paragraph::clones / 200, Paragraph::splits,
                split ? split->column_height.debug_string().c_str() : "none");
  }
  return 0;
}
