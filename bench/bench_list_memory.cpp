// Benchmark (not a test): the peak heap of one long list value, from the
// declaration's parse and compile through compute_element_style (the value
// given as the style attribute), above the baseline before the call, as a
// multiple of the value's length. The bound is 16x. The first argument sets
// the value length in MiB (1 by default; 64 for the large case), a second one
// names the only property to measure.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "bench_peak_heap.h"
#include "css/rules/stylesheet_walk.h"
#include "style/cascade/compute.h"
#include "style/computed/computed_style.h"
#include "style/computed/style_context.h"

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
      {"background-position", "left 10px top", ", "},
      {"background-size", "10px 20px", ", "},
      {"background-repeat", "repeat-x", ", "},
      {"background-origin", "padding-box", ", "},
      {"background-clip", "content-box", ", "},
      {"background-attachment", "fixed", ", "},
      {"background-blend-mode", "multiply", ", "},
      {"background", "url(a.png) no-repeat", ", "},
      {"mask-mode", "alpha", ", "},
      {"mask-repeat", "no-repeat", ", "},
      {"mask-position", "1px 2px", ", "},
      {"mask-size", "contain", ", "},
      {"mask-origin", "content-box", ", "},
      {"mask-clip", "border-box", ", "},
      {"mask-composite", "add", ", "},
      {"mask", "url(m.png) luminance", ", "},
      {"counter-increment", "c 2", " "},
      {"counter-set", "c 5", " "},
      {"content", "\"a\"", " "},
      {"grid-template-rows", "10px", " "},
      {"grid-auto-columns", "10px", " "},
      {"grid-auto-rows", "10px", " "},
      {"filter", "blur(2px)", " "},
      {"backdrop-filter", "invert(0.3)", " "},
      {"will-change", "opacity", ", "},
      {"font-feature-settings", "\"liga\" 0", ", "},
  };
  const style::StyleContext context = style::make_style_context(css::StyleCollection{}, Pt::from_points(612),
                                                                Pt::from_points(792));
  const style::ComputedStyle parent = style::initial_computed_style();
  css::ElementInfo element;
  element.tag = "div";
  std::printf("%-24s %12s %10s\n", "property", "value bytes", "peak / n");
  const char* only = argc > 2 ? argv[2] : nullptr;
  for (const Case& c : cases) {
    if (only && std::string_view(only) != c.property) continue;
    std::string text = std::string(c.property) + ": ";
    // At most `target` bytes in all: the style attribute's own limit is 64 MiB.
    const size_t step = std::strlen(c.item) + std::strlen(c.separator);
    while (text.size() + step + std::strlen(c.item) <= target) {
      text += c.item;
      text += c.separator;
    }
    text += c.item;
    const int64_t base = peak_heap::start();
    {
      style::ComputedStyle s = style::compute_element_style(context, element, parent, text, {});
      (void)s;
    }
    const double ratio = double(peak_heap::peak() - base) / double(text.size());
    std::printf("%-24s %12zu %9.1fx%s\n", c.property, text.size(), ratio, ratio > 16 ? "  over the bound" : "");
  }
  return 0;
}
