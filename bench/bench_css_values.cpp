// Benchmark (not a test): nanoseconds per length parse for plain and calc()
// values, and per `resolve_length` call, with the heap allocations counted
// while resolving.
#include <atomic>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "bench_alloc_count.h"
#include "bench_timing.h"
#include "css/values/lengths.h"
#include "css/values/positions.h"
#include "css/values/value_split.h"

using namespace miraloten;
using namespace miraloten::css;

namespace {

// Each write to a volatile must happen, so the compiler can't drop the measured calls as unused.
volatile int64_t g_sink;

}  // namespace

int main() {
  const char* texts[] = {"12px",
                         "50%",
                         "1.5em",
                         "calc(100% - 2em)",
                         "clamp(10pt, 50%, 30pt)",
                         "min(50%, 100px)",
                         "calc((100% - 3 * 10px) / 4)",
                         "max(1em, min(10vw * 0, 2rem + 3px))"};
  std::printf("%-38s %10s\n", "parse_length_px_default", "ns/parse");
  for (const char* text : texts) {
    std::string_view t(text);
    // Made outside the lambda, so finding the text's length isn't timed.
    double ns = ns_per_call(
        [&](size_t) {
          auto v = parse_length_px_default(t);
          g_sink = v ? int64_t(v->kind()) : -1;
        },
        2'000'000);
    std::printf("%-38s %10.1f\n", text, ns);
  }

  const Pt base = Pt::from_points(400), em = Pt::from_points(12), rem = Pt::from_points(10);
  // Order matters: `names` labels these by position, and the mix below takes indices 0 to 2 as
  // plain values and 3 to 5 as the others.
  const LengthValue values[] = {
      LengthValue::absolute(Pt::from_points(7)),
      LengthValue::percent(0.5f),
      LengthValue::em(1.5f),
      *parse_length_px_default("calc(100% - 2em)"),
      *parse_length_px_default("clamp(10pt, 50%, 30pt)"),
      *parse_length_px_default("2ex + 10%"),
  };
  const char* names[] = {"Absolute", "Percent", "Em", "Calc", "Clamped", "FontRelative"};
  std::printf("\n%-38s %10s %12s\n", "resolve_length", "ns/call", "allocations");
  for (size_t k = 0; k < std::size(values); ++k) {
    const LengthValue& v = values[k];
    // The difference printed afterwards is the total over the whole measurement, not a figure per
    // call.
    uint64_t before = g_allocations.load();
    double ns = ns_per_call(
        [&](size_t i) {
          // The base changes from call to call, adding 0 to 1023 steps of 2^32 raw units, so one
          // result can't be computed once and reused. The 64-bit casts keep the shift and the
          // product from overflowing.
          Pt b = Pt::from_raw(base.raw() + int64_t(i & 1023) * (int64_t(1) << 32));
          g_sink = resolve_length(v, b, em, rem).raw();
        },
        10'000'000);
    std::printf("%-38s %10.2f %12llu\n", names[k], ns, (unsigned long long)(g_allocations.load() - before));
  }
  // A typical mix as layout sees it: mostly plain values.
  std::vector<LengthValue> mix;
  // Since 7 and 10 share no factor, ten successive `i` give each remainder once, and six of them
  // are below 6: the 60%. For example, i = 1 gives 7 and picks values[4], while i = 2 gives 4 and
  // picks values[2].
  for (int i = 0; i < 1024; ++i) mix.push_back(values[(i * 7) % 10 < 6 ? (i % 3) : 3 + i % 3]);
  uint64_t before = g_allocations.load();
  // The mask wraps the index because the mix holds 1024 values, a power of two; change both
  // together.
  double ns = ns_per_call([&](size_t i) { g_sink = resolve_length(mix[i & 1023], base, em, rem).raw(); }, 10'000'000);
  std::printf("%-38s %10.2f %12llu\n", "mix (60% plain, 40% calc/clamp/ex)", ns,
              (unsigned long long)(g_allocations.load() - before));

  // Spaces inside the parentheses don't split, hence three parts.
  double split_ns = ns_per_call(
      [&](size_t) { g_sink = int64_t(split_top_level_whitespace("1px solid rgb(1, 2, 3)").size()); }, 1'000'000);
  double pos_ns = ns_per_call(
      [&](size_t) { g_sink = int64_t(parse_origin_position("right 10px bottom 20%").has_value()); }, 1'000'000);
  std::printf("\n%-38s %10.1f\n%-38s %10.1f\n", "split_top_level_whitespace (3 parts)", split_ns,
              "parse_origin_position (4 parts)", pos_ns);
  return 0;
}
