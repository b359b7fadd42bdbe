// Benchmark (not a test): nanoseconds per declaration of a realistic mix of
// font, text, transform and filter declarations dispatched into specified
// values (eight declarations to a block, as rules hold them), and of the
// font shorthand alone, with the heap allocations per declaration.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "bench_alloc_count.h"
#include "bench_timing.h"
#include "css/properties/property_dispatch.h"
#include "css_text_effects_mix.h"

using namespace miraloten;
using namespace miraloten::css;

namespace {

// The best of five rounds (thread CPU time), per declaration, with the
// allocations of the last round.
template <class F>
std::pair<double, double> per_declaration(F&& round, size_t declarations) {
  double best = 1e30, allocations = 0;
  for (int i = 0; i < 5; ++i) {
    const uint64_t a0 = g_allocations.load();
    const double t0 = cpu_ns();
    round();
    best = std::min(best, (cpu_ns() - t0) / double(declarations));
    allocations = double(g_allocations.load() - a0) / double(declarations);
  }
  return {best, allocations};
}

volatile size_t g_sink;

}  // namespace

int main() {
  constexpr size_t kRounds = 20'000, kBlock = 8;
  constexpr size_t n = std::size(kTextEffectsMix);
  auto [mix_ns, mix_allocs] = per_declaration(
      [&] {
        size_t accepted = 0;
        for (size_t r = 0; r < kRounds; ++r) {
          SpecifiedValues record;
          for (size_t i = 0; i < n; ++i) {
            if (i % kBlock == 0) record = SpecifiedValues{};
            accepted += dispatch_property_declaration(kTextEffectsMix[i].first, kTextEffectsMix[i].second, record);
          }
        }
        g_sink = accepted;
      },
      kRounds * n);
  std::printf("%-44s %8.1f ns/declaration %6.2f allocations/declaration (budget 300 ns)\n",
              "mix of font, text, transform, filter", mix_ns, mix_allocs);

  constexpr size_t kShorthands = 500'000;
  auto [font_ns, font_allocs] = per_declaration(
      [&] {
        size_t accepted = 0;
        for (size_t i = 0; i < kShorthands; ++i) {
          SpecifiedValues record;
          accepted += dispatch_property_declaration("font", "italic bold 12px/1.5 Georgia, serif", record);
        }
        g_sink = accepted;
      },
      kShorthands);
  std::printf("%-44s %8.1f ns/declaration %6.2f allocations/declaration (budget 1000 ns)\n",
              "font: italic bold 12px/1.5 Georgia, serif", font_ns, font_allocs);

  std::printf("\n%-44s %8s\n", "one declaration at a time", "ns");
  for (const auto& [name, value] : kTextEffectsMix) {
    auto [ns, allocs] = per_declaration(
        [&] {
          for (size_t i = 0; i < 100'000; ++i) {
            SpecifiedValues record;
            g_sink = dispatch_property_declaration(name, value, record);
          }
        },
        100'000);
    std::printf("%-22.22s %-21.21s %8.1f %6.2f\n", std::string(name).c_str(), std::string(value).c_str(), ns, allocs);
  }
  return 0;
}
