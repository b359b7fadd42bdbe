// Benchmark (not a test): the compile of declaration blocks (a realistic mix
// of 10,000 declarations: parse of the value, typing and storing), an empty
// record made and dropped, and one property-name lookup. The same blocks go
// to tinycss2's parse_declaration_list in the same run (process CPU time,
// best of 5; tinycss2 only tokenises and splits, it types no value). Then
// the heap bytes asked for per rule while the generated 2,000-rule sheet is
// walked (the compiled records are most of them) and per block of the mix.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench_alloc_count.h"
#include "bench_timing.h"
#include "css/properties/declaration_block.h"
#include "css/properties/property_dispatch.h"
#include "css/rules/stylesheet_walk.h"
#include "css/syntax/syntax.h"
#include "css_sheet_generator.h"

using namespace miraloten;
using namespace miraloten::css;

namespace {

template <class F>
double best_ns(F&& f, int rounds = 7) {
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    const double t0 = cpu_ns();
    f();
    best = std::min(best, cpu_ns() - t0);
  }
  return best;
}

volatile uint64_t g_sink;

// Declarations as a stylesheet of an application document spreads them: box
// sides and sizes most, then borders, flex and grid, alignment, lists and
// breaks, custom properties, viewport units, and a few properties of the
// families not built here.
const std::vector<std::pair<const char*, const char*>>& kinds() {
  static const std::vector<std::pair<const char*, const char*>> list = {
      {"margin", "0 auto"},
      {"margin-top", "12px"},
      {"padding", "8px 16px"},
      {"padding-left", "1.5em"},
      {"width", "100%"},
      {"max-width", "calc(100% - 2rem)"},
      {"height", "auto"},
      {"min-height", "50vh"},
      {"display", "flex"},
      {"position", "relative"},
      {"top", "0"},
      {"z-index", "10"},
      {"overflow", "hidden"},
      {"box-sizing", "border-box"},
      {"border", "1px solid #d0d7de"},
      {"border-bottom", "2px dashed rgb(0 0 0 / 20%)"},
      {"border-radius", "6px"},
      {"border-color", "currentcolor"},
      {"outline", "2px solid transparent"},
      {"box-shadow", "0 1px 3px rgba(0, 0, 0, 0.12), 0 1px 2px rgba(0, 0, 0, 0.24)"},
      {"flex", "1 1 0%"},
      {"flex-direction", "column"},
      {"gap", "1rem 2rem"},
      {"justify-content", "space-between"},
      {"align-items", "center"},
      {"grid-template-columns", "repeat(3, minmax(0, 1fr))"},
      {"grid-column", "1 / span 2"},
      {"grid-template-areas", "\"head head\" \"side main\""},
      {"columns", "2 20em"},
      {"break-inside", "avoid"},
      {"page-break-after", "always"},
      {"orphans", "3"},
      {"list-style", "square inside"},
      {"counter-increment", "section"},
      {"content", "counter(section) '. '"},
      {"text-decoration-line", "underline"},
      {"--gap", "12px"},
      {"--brand", "#0969da"},
      {"margin-inline", "var(--gap)"},
      {"color", "#24292f"},
      {"font-size", "14px"},
      {"line-height", "1.5"},
  };
  return list;
}

const std::vector<Declaration>& mix() {
  static const std::vector<Declaration> decls = [] {
    std::vector<Declaration> out;
    for (size_t i = 0; out.size() < 10'000; ++i) {
      const auto& [n, v] = kinds()[(i * 5) % kinds().size()];
      out.push_back(Declaration{n, v, i % 23 == 0});
    }
    return out;
  }();
  return decls;
}

[[gnu::noinline]] void compile_and_drop(std::span<const Declaration> block) {
  CompiledDeclarationBlock b = compile_declaration_block(block, Pt::from_points(595), Pt::from_points(842));
  g_sink = g_sink + (b.normal.box ? 1 : 0);
}

// The blocks as texts, one a line, for the Python peer.
std::string blocks_text(const std::vector<Declaration>& decls) {
  std::string out;
  for (size_t i = 0; i < decls.size(); i += 10) {
    for (size_t k = i; k < std::min(i + 10, decls.size()); ++k) {
      out += decls[k].name;
      out += ": ";
      out += decls[k].value;
      if (decls[k].important) out += " !important";
      out += "; ";
    }
    out += '\n';
  }
  return out;
}

// tinycss2's parse_declaration_list over every block: seconds, or -1.
double tinycss2_seconds(const std::string& path) {
  return python_peer_seconds(
      "import sys, time, tinycss2\n"
      "blocks = open(sys.argv[1], encoding='utf-8').read().splitlines()\n"
      "best = 1e9\n"
      "for _ in range(5):\n"
      "    t0 = time.process_time()\n"
      "    for b in blocks: tinycss2.parse_declaration_list(b, skip_comments=True, skip_whitespace=True)\n"
      "    best = min(best, time.process_time() - t0)\n"
      "print(best)",
      path);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<Declaration>& decls = mix();
  // "profile" [passes]: only the compile of the mix, for profilers; with a
  // kind's index as a third argument, that kind alone in blocks of one
  // (callgrind's --toggle-collect=*compile_and_drop* counts it).
  if (argc > 1 && std::string_view(argv[1]) == "profile") {
    const int passes = argc > 2 ? std::atoi(argv[2]) : 20;
    if (argc > 3 && std::atoi(argv[3]) < 0) {  // an empty block: the cost of the record alone
      for (int pass = 0; pass < passes; ++pass) compile_and_drop({});
      return 0;
    }
    if (argc > 3) {
      const auto& [n, v] = kinds()[size_t(std::atoi(argv[3])) % kinds().size()];
      const Declaration d{n, v, false};
      std::printf("%.*s: %.*s\n", int(d.name.size()), d.name.data(), int(d.value.size()), d.value.data());
      for (int pass = 0; pass < passes; ++pass) compile_and_drop(std::span(&d, 1));
      return 0;
    }
    for (int pass = 0; pass < passes; ++pass)
      for (size_t i = 0; i < decls.size(); i += 10) compile_and_drop(std::span(decls).subspan(i, 10));
    return 0;
  }
  // Blocks of 10 declarations, as rules hold them.
  const double compile = best_ns([&] {
    for (size_t i = 0; i < decls.size(); i += 10) {
      CompiledDeclarationBlock b =
          compile_declaration_block(std::span(decls).subspan(i, 10), Pt::from_points(595), Pt::from_points(842));
      g_sink = g_sink + (b.normal.box ? 1 : 0);
    }
  });
  std::printf("compile, realistic mix:       %7.1f ns per declaration (%zu declarations in blocks of 10)\n",
              compile / double(decls.size()), decls.size());
  {
    const std::string path = "/tmp/bench_declarations_blocks.txt";
    std::ofstream(path) << blocks_text(decls);
    const double peer = tinycss2_seconds(path);
    std::remove(path.c_str());
    if (peer > 0)
      std::printf("tinycss2 parse_declaration_list, same blocks: %.1f ns per declaration; ratio %.1fx\n",
                  peer * 1e9 / double(decls.size()), peer * 1e9 / compile);
    else
      std::printf("tinycss2: not available\n");
  }

  {
    uint64_t bytes = g_allocated_bytes.load();
    uint64_t count = g_allocations.load();
    for (size_t i = 0; i < decls.size(); i += 10) {
      CompiledDeclarationBlock b =
          compile_declaration_block(std::span(decls).subspan(i, 10), Pt::from_points(595), Pt::from_points(842));
      g_sink = g_sink + (b.normal.box ? 1 : 0);
    }
    const double blocks = double(decls.size() / 10);
    std::printf("heap per block of the mix:     %7.0f bytes in %.1f allocations\n",
                double(g_allocated_bytes.load() - bytes) / blocks, double(g_allocations.load() - count) / blocks);
    std::mt19937 rng(42);
    const std::string css = bench_css::make_stylesheet(2000, rng);
    auto sheet = parse_stylesheet(css);
    StyleCollection c;
    bytes = g_allocated_bytes.load();
    count = g_allocations.load();
    walk_stylesheet(*sheet, c, WalkContext{}, nullptr, Pt::from_points(595), Pt::from_points(842), true);
    const double rules = double(c.normal_rules.size() + c.important_rules.size());
    std::printf("walk of the 2,000-rule sheet:  %7.0f bytes in %.1f allocations per rule entry (%.0f entries)\n",
                double(g_allocated_bytes.load() - bytes) / rules, double(g_allocations.load() - count) / rules, rules);
  }

  constexpr size_t kRecords = 1'000'000;
  const uint64_t allocations_before = g_allocations.load();
  const double empty = best_ns([&] {
    for (size_t i = 0; i < kRecords; ++i) {
      SpecifiedValues r;
      asm volatile("" : : "r"(&r) : "memory");
    }
  });
  std::printf("SpecifiedValues made and dropped: %5.1f ns, %llu allocations\n", empty / double(kRecords),
              (unsigned long long)(g_allocations.load() - allocations_before));

  std::vector<std::string> names;
  for (const PropertyRow& row : supported_properties()) names.emplace_back(row.name);
  names.push_back("Margin-Top");
  names.push_back("-webkit-flex");
  constexpr size_t kLookups = 2'000'000;
  const double lookup = best_ns([&] {
    uint64_t found = 0;
    for (size_t i = 0, k = 0; i < kLookups; ++i, k = k + 1 == names.size() ? 0 : k + 1)
      found += find_property(names[k]) != nullptr;
    g_sink = found;
  });
  std::printf("property-name lookup:         %7.1f ns\n", lookup / double(kLookups));
  return 0;
}
