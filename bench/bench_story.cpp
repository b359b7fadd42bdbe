// Benchmark (not a test): the story compile of a 10,000-element document
// against bench_cascade's generated 2,000-rule sheet. It times the parse,
// the cascade alone (one style per element, in document order, as the
// compile computes them) and the whole compile, and prints the compile's
// own cost per element (the whole compile less the parse and the cascade,
// and less the parse and the cascades the compile itself ran, timed inside
// it) and how many element cascades one compile runs against the element
// count.
// With a second argument, a file path, the generated document is written
// there (for timing another renderer on the same input).
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_alloc_count.h"
#include "bench_timing.h"
#include "css/rules/stylesheet_walk.h"
#include "css/syntax/element_info.h"
#include "css/syntax/syntax.h"
#include "css_sheet_generator.h"
#include "html/walk/element_style.h"
#include "html/walk/story.h"
#include "markup/html_parser.h"
#include "style/cascade/compute.h"
#include "style/cascade/rendered_text.h"
#include "style/computed/text_style.h"

using namespace miraloten;

namespace {

// Every element's style once, parents first, as the compile walks.
size_t cascade_only(const markup::DomNode& document, const style::StyleContext& context) {
  const css::ElementInfoTree tree = css::build_element_info_tree(document, true);
  struct Frame {
    const markup::DomNode* node;
    style::ComputedStyle style;
    size_t depth;
  };
  size_t count = 0;
  std::vector<css::ElementInfo> chain;
  std::vector<Frame> stack;
  std::vector<std::pair<const markup::DomNode*, size_t>> todo{{&document, 0}};
  std::vector<style::ComputedStyle> styles{style::initial_computed_style(context)};
  while (!todo.empty()) {
    auto [node, depth] = todo.back();
    todo.pop_back();
    while (chain.size() > depth) {
      chain.pop_back();
      styles.pop_back();
    }
    if (node != &document) {
      css::ElementInfo info = tree.find(node) ? tree.nodes[*tree.find(node)].element : css::build_element_info(*node, false);
      const auto attr = style::style_attribute_text(*node);
      std::optional<std::string_view> view;
      if (attr) view = *attr;
      styles.push_back(style::compute_element_style(context, info, styles.back(), view, chain));
      style::fill_query_container_fields(info, styles.back());
      chain.push_back(std::move(info));
      ++count;
    }
    const auto kids = markup::DomNode::children(*node);
    for (size_t i = kids.size(); i-- > 0;)
      if (kids[i]->is_element()) todo.push_back({kids[i].get(), chain.size()});
  }
  return count;
}

// Best of five in thread CPU time: the machine may be shared.
template <class F>
double best_cpu_seconds(F&& f) {
  double best = 1e30;
  for (int i = 0; i < 5; ++i) {
    const double t0 = cpu_ns();
    f();
    best = std::min(best, (cpu_ns() - t0) * 1e-9);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int element_count = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10000;
  std::mt19937 rng(7);
  const std::string sheet_text = bench_css::make_cascade_sheet(2000, rng);
  auto rules = css::parse_stylesheet(sheet_text);
  if (!rules.ok()) return 1;
  css::StyleCollection collection;
  css::walk_user_agent_stylesheet(collection, nullptr, Pt::from_points(612), Pt::from_points(792), true);
  css::walk_stylesheet(*rules, collection, css::WalkContext{}, nullptr, Pt::from_points(612), Pt::from_points(792),
                       true);
  const style::StyleContext context =
      style::make_style_context(std::move(collection), Pt::from_points(612), Pt::from_points(792));
  std::string html = "<!doctype html>";
  size_t words = 0;
  bench_css::write_words_html(bench_css::make_tree(element_count, rng), html, words);
  if (argc > 2) {
    if (std::FILE* f = std::fopen(argv[2], "wb")) {
      std::fprintf(f, "<style>%s</style>%s", sheet_text.c_str(), html.c_str());
      std::fclose(f);
    }
  }
  const markup::DomNodeRef document = markup::parse_html_document(html);
  size_t elements = 0;
  const double parse_s = best_cpu_seconds([&] { (void)markup::parse_html_document(html); });
  const double cascade_s = best_cpu_seconds([&] { elements = cascade_only(*document, context); });
  size_t flowables = 0;
  const double compile_s = best_cpu_seconds([&] {
    flowables = html::compile_story(html, context, nullptr, nullptr, {}).size();
  });
  // The compile again with its own cascades timed: what remains is the
  // compile's own cost, whatever share of the elements it styles.
  html::walk::set_element_cascade_timing(true);
  double own_s = 1e30, bare_s = 1e30;
  uint64_t cascades = 0, pseudo_cascades = 0;
  for (int i = 0; i < 5; ++i) {
    const uint64_t count0 = html::walk::element_cascade_count(), pseudo0 = html::walk::pseudo_cascade_count();
    const uint64_t ns0 = html::walk::element_cascade_nanoseconds(), pseudo_ns0 = html::walk::pseudo_cascade_nanoseconds();
    const double t0 = cpu_ns();
    (void)html::compile_story(html, context, nullptr, nullptr, {});
    const double spent = cpu_ns() - t0;
    cascades = html::walk::element_cascade_count() - count0;
    pseudo_cascades = html::walk::pseudo_cascade_count() - pseudo0;
    const double own = spent - double(html::walk::element_cascade_nanoseconds() - ns0);
    own_s = std::min(own_s, own * 1e-9);
    bare_s = std::min(bare_s, (own - double(html::walk::pseudo_cascade_nanoseconds() - pseudo_ns0)) * 1e-9);
  }
  html::walk::set_element_cascade_timing(false);
  // Each timed cascade reads the thread clock twice; about one read's worth
  // falls outside the timed span and would count as the compile's own.
  double clock_read_s = 0;
  {
    const double c0 = cpu_ns();
    for (int i = 0; i < 10000; ++i) (void)cpu_ns();
    clock_read_s = (cpu_ns() - c0) * 1e-9 / 10001;
  }
  own_s -= double(cascades) * clock_read_s;
  bare_s -= double(cascades + pseudo_cascades) * clock_read_s;
  // Heap allocations of one compile, less those of one parse and of the
  // cascades the compile ran (counted inside it).
  html::walk::set_element_cascade_timing(true);
  html::walk::set_cascade_probe([] { return g_allocations.load(std::memory_order_relaxed); });
  const uint64_t allocs0 = g_allocations.load(), probe0 = html::walk::cascade_probe_total();
  (void)html::compile_story(html, context, nullptr, nullptr, {});
  const uint64_t compile_allocs = g_allocations.load() - allocs0;
  const uint64_t cascade_allocs = html::walk::cascade_probe_total() - probe0;
  html::walk::set_cascade_probe(nullptr);
  html::walk::set_element_cascade_timing(false);
  const uint64_t parse0 = g_allocations.load();
  (void)markup::parse_html_document(html);
  const uint64_t parse_allocs = g_allocations.load() - parse0;
  const double per = 1e6 / double(elements ? elements : 1);
  std::printf("document: %zu bytes, %zu elements; story: %zu flowables\n", html.size(), elements, flowables);
  std::printf("element cascades in one compile: %llu for %zu elements (%.3f per element)\n",
              static_cast<unsigned long long>(cascades), elements, double(cascades) / double(elements ? elements : 1));
  std::printf("parse %.2f ms, cascade %.2f ms, whole compile %.2f ms (%.2f us per element)\n", parse_s * 1e3,
              cascade_s * 1e3, compile_s * 1e3, compile_s * per);
  std::printf("compile without parse and cascade: %.2f us per element\n", (compile_s - parse_s - cascade_s) * per);
  std::printf("compile without parse and its own cascades: %.2f us per element (clock reads of %.0f ns taken out)\n",
              (own_s - parse_s) * per, clock_read_s * 1e9);
  std::printf("... and without its %llu pseudo-element styles: %.2f us per element\n",
              static_cast<unsigned long long>(pseudo_cascades), (bare_s - parse_s) * per);
  const double per_element = 1.0 / double(elements ? elements : 1);
  std::printf("allocations: whole compile %.1f per element, without parse and its own cascades %.1f per element\n",
              double(compile_allocs) * per_element,
              (double(compile_allocs) - double(parse_allocs) - double(cascade_allocs)) * per_element);
  return 0;
}
