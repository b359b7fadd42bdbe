// Benchmark (not a test): building and freeing the DOM and the element-record
// tree of bench_story's 10,000-element document. Prints, per element, the
// thread CPU time (best of several runs), the heap allocations and the page
// faults of: the
// DOM build (parse), the DOM free, the record-tree build and its free.
// With "once" as the second argument each step runs once only (for
// callgrind with --toggle-collect on one step).
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "bench_alloc_count.h"
#include "bench_timing.h"
#include "css/syntax/element_info.h"
#include "css_sheet_generator.h"
#include "markup/html_parser.h"

using namespace miraloten;

namespace {

// Kept out of line so that callgrind can toggle on each step by name.
[[gnu::noinline]] markup::DomNodeRef step_dom_build(const std::string& html) {
  return markup::parse_html_document(html);
}
[[gnu::noinline]] void step_dom_free(markup::DomNodeRef& document) { document.reset(); }
[[gnu::noinline]] css::ElementInfoTree step_tree_build(const markup::DomNode& document) {
  return css::build_element_info_tree(document, true);
}
[[gnu::noinline]] void step_tree_free(std::optional<css::ElementInfoTree>& tree) { tree.reset(); }

struct Figure {
  double best_ns = 1e30;
  uint64_t allocations = 0;
  long page_faults = 0;  // minor faults of the last run
};

long minor_faults() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt;
}

template <class Prepare, class Step>
Figure measure(int runs, Prepare&& prepare, Step&& step) {
  Figure f;
  for (int i = 0; i < runs; ++i) {
    prepare();
    const uint64_t a0 = g_allocations.load();
    const long faults0 = minor_faults();
    const double t0 = cpu_ns();
    step();
    const double spent = cpu_ns() - t0;
    f.allocations = g_allocations.load() - a0;
    f.page_faults = minor_faults() - faults0;
    f.best_ns = std::min(f.best_ns, spent);
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int element_count = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10000;
  const bool once = argc > 2 && std::string_view(argv[2]) == "once";
  const int runs = once ? 1 : 9;
  std::mt19937 rng(7);
  (void)bench_css::make_cascade_sheet(2000, rng);  // keeps the document bench_story's
  std::string html = "<!doctype html>";
  size_t words = 0;
  bench_css::write_words_html(bench_css::make_tree(element_count, rng), html, words);

  markup::DomNodeRef document;
  std::optional<css::ElementInfoTree> tree;
  const Figure dom_build = measure(runs, [&] { document.reset(); }, [&] { document = step_dom_build(html); });
  const Figure tree_build =
      measure(runs, [&] { tree.reset(); }, [&] { tree.emplace(step_tree_build(*document)); });
  const size_t elements = tree->nodes.size() - 1;
  const Figure tree_free = measure(
      runs, [&] { if (!tree) tree.emplace(step_tree_build(*document)); }, [&] { step_tree_free(tree); });
  const Figure dom_free = measure(
      runs, [&] { if (!document) document = step_dom_build(html); }, [&] { step_dom_free(document); });
  const double n = double(elements ? elements : 1);
  std::printf("document: %zu bytes, %zu elements\n", html.size(), elements);
  auto line = [&](const char* what, const Figure& f) {
    std::printf("%-12s %7.3f us per element, %6.2f allocations per element, %ld page faults\n", what,
                f.best_ns * 1e-3 / n, double(f.allocations) / n, f.page_faults);
  };
  line("dom build", dom_build);
  line("dom free", dom_free);
  line("tree build", tree_build);
  line("tree free", tree_free);
  return 0;
}
