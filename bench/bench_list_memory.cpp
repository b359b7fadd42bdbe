// Benchmark (not a test): the peak heap of one long list value, from the
// declaration's parse and compile through compute_element_style (the value
// given as the style attribute), above the baseline before the call, as a
// multiple of the value's length. The bound is 16x. One argument sets the
// value length in MiB (1 by default; 64 for the large case).
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "css/rules/stylesheet_walk.h"
#include "style/cascade/compute.h"
#include "style/computed/computed_style.h"
#include "style/computed/style_context.h"

namespace {
std::atomic<int64_t> g_live{0}, g_peak{0};
void note(int64_t delta) {
  const int64_t now = g_live.fetch_add(delta, std::memory_order_relaxed) + delta;
  int64_t peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}
}  // namespace

void* operator new(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  note(int64_t(malloc_usable_size(p)));
  return p;
}
void operator delete(void* p) noexcept {
  if (p) note(-int64_t(malloc_usable_size(p)));
  std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

using namespace miraloten;

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? size_t(std::max(1, std::atoi(argv[1]))) : 1;
  const size_t target = mib << 20;
  struct Case {
    const char* property;
    const char* item;
    const char* separator;
  };
  const Case cases[] = {
      {"box-shadow", "1px 2px 3px red", ", "},
      {"text-shadow", "1px 2px red", ", "},
      {"background-image", "url(a.png)", ", "},
      {"mask-image", "url(m.png)", ", "},
      {"transform", "translate(1px, 2px)", " "},
      {"font-family", "Family", ", "},
      {"counter-reset", "c 1", " "},
      {"quotes", "\"a\" \"b\"", " "},
      {"string-set", "s \"x\"", ", "},
      {"grid-template-areas", "\"a b\"", " "},
      {"grid-template-columns", "10px", " "},
      {"container-name", "name", " "},
  };
  const style::StyleContext context = style::make_style_context(css::StyleCollection{}, Pt::from_points(612),
                                                                Pt::from_points(792));
  const style::ComputedStyle parent = style::initial_computed_style();
  css::ElementInfo element;
  element.tag = "div";
  std::printf("%-24s %12s %10s\n", "property", "value bytes", "peak / n");
  for (const Case& c : cases) {
    std::string text = std::string(c.property) + ": ";
    while (text.size() < target) {
      text += c.item;
      text += c.separator;
    }
    text += c.item;
    const int64_t base = g_live.load();
    g_peak.store(base);
    {
      style::ComputedStyle s = style::compute_element_style(context, element, parent, text, {});
      (void)s;
    }
    const double ratio = double(g_peak.load() - base) / double(text.size());
    std::printf("%-24s %12zu %9.1fx%s\n", c.property, text.size(), ratio, ratio > 16 ? "  over the bound" : "");
  }
  return 0;
}
