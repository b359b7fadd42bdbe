// Benchmark (not a test): nanoseconds per colour parse by syntax, per sRGB
// to OKLab round trip and per gradient, against the budgets of the colour
// and image readers (printed beside each figure), and the time per MiB of
// a 1 MiB and a 64 MiB stop list.
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include "bench_timing.h"
#include "css/values/color.h"
#include "css/values/image.h"

using namespace miraloten::css;

namespace {

volatile float g_sink;

void row(const char* what, double ns, double budget) {
  std::printf("%-52s %9.1f %9.0f  %s\n", what, ns, budget, ns <= budget ? "ok" : "OVER");
}

}  // namespace

int main() {
  struct Text {
    const char* text;
    double budget;
  };
  const Text texts[] = {
      {"#ff8800", 40},
      {"#f80a", 40},
      {"rebeccapurple", 40},
      {"Red", 40},
      {"rgb(255 136 0)", 150},
      {"rgba(255, 136, 0, 0.5)", 150},
      {"hsl(32 100% 50%)", 150},
      {"hsla(32, 100%, 50%, 50%)", 150},
      {"oklch(0.7 0.15 60)", 600},
      {"oklab(0.7 0.05 0.1 / 0.5)", 600},
      {"lab(60 30 60)", 600},
      {"color-mix(in oklch, red 40%, blue)", 600},
      {"color-mix(in srgb, #f80, rgb(0 0 255))", 600},
  };
  std::printf("%-52s %9s %9s\n", "parse_color", "ns/parse", "budget");
  for (const Text& t : texts) {
    const std::string_view text(t.text);
    double ns = ns_per_call(
        [&](size_t) {
          auto c = parse_color(text);
          g_sink = c ? c->r : -1.0f;
        },
        1'000'000);
    row(t.text, ns, t.budget);
  }

  double trip = ns_per_call(
      [&](size_t i) {
        const float v = float(i & 255) / 255.0f;
        const Float3 lab = srgb_to_oklab(v, 0.5f, 1.0f - v);
        g_sink = oklab_to_srgb(lab[0], lab[1], lab[2])[0];
      },
      2'000'000);
  row("sRGB -> OKLab -> sRGB round trip", trip, 100);

  const Text gradients[] = {
      {"linear-gradient(45deg, red, #00f 50%, rgb(0 128 0))", 2000},
      {"radial-gradient(circle at 25% 75%, red, blue 40%, green)", 2000},
      {"conic-gradient(from 90deg, red, blue 120deg, green)", 2000},
  };
  std::printf("\n%-52s %9s %9s\n", "parse_image", "ns/parse", "budget");
  for (const Text& t : gradients) {
    const std::string_view text(t.text);
    double ns = ns_per_call(
        [&](size_t) {
          auto v = parse_image(text);
          g_sink = v ? float(v->index()) : -1.0f;
        },
        200'000);
    row(t.text, ns, t.budget);
  }

  // Long stop lists: the time per MiB stays flat from 1 MiB to 64 MiB.
  auto stops = [](size_t bytes) {
    std::string s = "linear-gradient(red";
    while (s.size() < bytes) s += ", blue, 40%, red 10%";
    return s + ")";
  };
  std::printf("\n%-52s %9s %9s\n", "linear-gradient, long stop lists", "s", "ms/MiB");
  for (size_t mib : {size_t(1), size_t(64)}) {
    const std::string text = stops(mib << 20);
    const double s = best_seconds(
        [&] {
          auto v = parse_image(text);
          g_sink = v ? float(v->index()) : -1.0f;
        },
        mib == 1 ? 5 : 1);
    std::printf("%4zu MiB%44s %9.3f %9.1f\n", mib, "", s, s * 1e3 / double(mib));
  }
  return 0;
}
