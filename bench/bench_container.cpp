// Block containers: child layout per fixed-size child, a layout memo hit,
// the draw of a decorated box (borders, radius, background, shadow) apart
// from its children, a split of 10,000 children and a box cut into pages
// (per page, at growing child counts). Times are the calling
// thread's CPU time, best of five rounds.
// Usage: bench_container
#include <cstdio>
#include <memory>
#include <vector>

#include "bench_timing.h"
#include "canvas/canvas.h"
#include "layout/containers/container.h"

using namespace miraloten;
using namespace miraloten::layout;

namespace {

struct Fixed final : Flowable {
  Pt height = Pt::from_points(12);
  FlowableBox clone_box() const override { return std::make_unique<Fixed>(*this); }
  Size wrap(Pt w, Pt) const override { return {w, height}; }
  std::string_view type_name() const override { return "Fixed"; }
};

std::unique_ptr<ContainerFlowable> container(size_t n) {
  std::vector<FlowableBox> kids;
  kids.reserve(n);
  for (size_t i = 0; i < n; ++i) kids.push_back(std::make_unique<Fixed>());
  return std::make_unique<ContainerFlowable>(std::move(kids), Pt::from_points(12), Pt::from_points(12));
}

}  // namespace

int main() {
  const Pt w = Pt::from_points(400);
  {
    constexpr size_t kChildren = 10000;
    auto c = container(kChildren);
    const double ns = ns_per_call([&](size_t) { c->layout_children(w, UNBOUNDED_HEIGHT, true); }, 20);
    std::printf("layout_children: %.1f ns per fixed child\n", ns / kChildren);
  }
  {
    auto c = container(20);
    c->cached_layout(w, UNBOUNDED_HEIGHT);
    const double ns = ns_per_call([&](size_t) { c->wrap(w, UNBOUNDED_HEIGHT); }, 1000000);
    std::printf("memo hit (wrap): %.1f ns\n", ns);
  }
  {
    auto c = container(0);
    const css::CompactLength border = css::LengthValue::absolute(Pt::from_points(2));
    const css::CompactLength padding = css::LengthValue::absolute(Pt::from_points(6));
    c->border_width = CompactSides{border, border, border, border};
    c->padding = CompactSides{padding, padding, padding, padding};
    c->border_radius.fill(css::LengthValue::absolute(Pt::from_points(4)));
    c->edit_border_paint().color = {canvas::Color{1, 0, 0}, canvas::Color{0, 1, 0}, canvas::Color{1, 0, 0},
                                    canvas::Color{0, 1, 0}};
    c->background_color = canvas::Color{0.9f, 0.9f, 1};
    css::BoxShadow s;
    s.offset_x = s.offset_y = css::LengthValue::absolute(Pt::from_points(2));
    c->set_box_shadows({s});
    c->height = css::LengthValue::absolute(Pt::from_points(40));
    c->wrap(w, UNBOUNDED_HEIGHT);
    const double ns = ns_per_call(
        [&](size_t) {
          Canvas canvas(Pt::from_points(595), Pt::from_points(842));
          c->draw(canvas, Pt::ZERO, Pt::ZERO, w, UNBOUNDED_HEIGHT);
        },
        20000);
    std::printf("decorated box draw: %.2f us\n", ns / 1000);
  }
  {
    auto c = container(10000);
    const double ns = ns_per_call([&](size_t) { c->split(w, Pt::from_points(60000)); }, 5);
    std::printf("split of 10,000 children: %.2f ms\n", ns / 1e6);
  }
  for (size_t n : {1000, 10000, 40000}) {
    // The box cut page after page (five children a page): the time per
    // page stays flat while what remains shrinks.
    auto whole = container(n);
    size_t pages = 0;
    const double ns = ns_per_call(
        [&](size_t) {
          FlowableBox rest = whole->clone_box();
          pages = 0;
          while (auto parts = rest->split(w, Pt::from_points(60))) {
            rest = std::move(parts->rest);
            ++pages;
          }
        },
        3);
    std::printf("%zu children cut into %zu pages: %.2f us per page\n", n, pages, ns / 1e3 / double(pages));
  }
  return 0;
}
