// Benchmark (not a test): parse and match a realistic stylesheet against a
// 10,000-element tree, and build the records of very wide sibling lists,
// from plain descriptions and from parsed HTML.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "css/syntax/declarations.h"
#include "css/syntax/element_info.h"
#include "css/syntax/matcher.h"
#include "css/syntax/selector.h"
#include "css/syntax/syntax.h"
#include "markup/dom.h"
#include "markup/html_parser.h"
#include "css_sheet_generator.h"

using namespace miraloten::css;
using bench_css::kClasses;
using bench_css::kTags;
using bench_css::make_stylesheet;
using bench_css::make_tree;

namespace {

// Wall time on a clock that never steps back. Waiting and preemption count too, so a loaded
// machine gives slower figures.
double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Resident memory of this process, taken from the "VmRSS:" line. The label is six characters long;
// `stol` skips the blanks after it and stops at the unit. Without such a file or line the result
// is 0, and the growth printed further down is then 0 as well.
long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

}  // namespace

int main() {
  // A fixed seed, so the generator starts from the same state on every run.
  std::mt19937 rng(42);
  // 1. Parse: the stylesheet syntax alone, then with every selector parsed.
  const std::string css = make_stylesheet(2000, rng);
  {
    auto ts = std::chrono::steady_clock::now();
    size_t rules = 0;
    for (int round = 0; round < 50; ++round) {
      ParseCounters counters;
      auto sheet = parse_stylesheet(css, 0, 0, counters);
      rules += counters.rules;
    }
    double s = seconds_since(ts);
    // The 50 repeats the loop bound above; the two have to change together.
    std::printf("parse_stylesheet: %.0f rules/s (%.2f MB/s)\n", rules / s, 50 * css.size() / s / 1e6);
  }
  auto t0 = std::chrono::steady_clock::now();
  const int parse_rounds = 50;
  std::vector<CssSelector> selectors;
  size_t rules_parsed = 0;
  for (int round = 0; round < parse_rounds; ++round) {
    auto sheet = parse_stylesheet(css);
    if (!sheet.ok()) {
      std::printf("parse failed: %s at %llu\n", sheet.error().message.c_str(),
                  (unsigned long long)sheet.error().offset);
      return 1;
    }
    // Only the last round's selectors survive, so the matching below runs against one copy of the
    // sheet's selectors and not fifty.
    selectors.clear();
    // An explicit stack instead of recursion. Its pointers reach into `sheet`, which stays
    // unchanged until the round ends. Rules come off in reverse order, which does no harm because
    // the selectors are only counted and matched.
    std::vector<const CssRule*> stack;
    for (const auto& r : *sheet) stack.push_back(&r);
    while (!stack.empty()) {
      const CssRule* r = stack.back();
      stack.pop_back();
      // Counts at-rules as well as style rules, nested ones included.
      ++rules_parsed;
      if (r->is_at_rule()) {
        for (const auto& n : r->at_rule().block.rules) stack.push_back(&n);
        continue;
      }
      // One rule can give several selectors: "a, b" yields two. Items that don't parse are left
      // out of the list.
      auto items = split_css_list(r->style().selector, ',');
      for (const auto& item : *items)
        if (auto s = parse_complex_selector(item)) selectors.push_back(std::move(*s));
    }
  }
  double parse_s = seconds_since(t0);
  std::printf("stylesheet: %zu bytes, %zu selectors\n", css.size(), selectors.size());
  std::printf("parse (rules and selectors): %.0f rules/s (%.2f MB/s)\n", rules_parsed / parse_s,
              parse_rounds * css.size() / parse_s / 1e6);

  // 2. Match every selector against every element of a 10,000-element tree.
  auto html = make_tree(10000, rng);
  auto build0 = std::chrono::steady_clock::now();
  ElementInfoTree tree = build_element_info_tree(html);
  double build_s = seconds_since(build0);
  std::vector<std::vector<ElementInfo>> chains(tree.nodes.size());
  // The ancestor chains are made between the two timers, so their cost shows in neither the build
  // nor the match figure.
  for (size_t i = 0; i < tree.nodes.size(); ++i) chains[i] = tree.ancestors(i);
  auto t1 = std::chrono::steady_clock::now();
  // Summing the results and printing the sum keeps the matching from being optimized away.
  size_t matches = 0;
  for (size_t i = 0; i < tree.nodes.size(); ++i)
    for (const auto& s : selectors)
      matches += match_selector(s, tree.nodes[i].element, chains[i], PseudoTarget::Element);
  double match_s = seconds_since(t1);
  std::printf("tree: %zu elements, records built in %.1f ms\n", tree.nodes.size(), build_s * 1e3);
  std::printf("match: %.0f elements/s against %zu selectors (%.1f M selector tests/s, %zu matches)\n",
              tree.nodes.size() / match_s, selectors.size(), tree.nodes.size() * selectors.size() / match_s / 1e6,
              matches);

  // 3. Wide sibling lists: records must grow linearly with the children.
  std::printf("wide parent: children, build ms, RSS growth KiB, KiB per child\n");
  // The counts double, so linear growth shows as doubled times and a steady KiB per child.
  for (int n : {5000, 10000, 20000, 40000}) {
    ElementSpec parent{"ul", {}, {}, false};
    for (int i = 0; i < n; ++i) parent.children.push_back(ElementSpec{"li", {{"class", "x"}}, {}, true});
    // Read once `parent` is complete, so the input's own memory stays out of the growth.
    long before = rss_kib();
    auto t2 = std::chrono::steady_clock::now();
    ElementInfoTree wide = build_element_info_tree(parent);
    double ms = seconds_since(t2) * 1e3;
    // `wide` is still alive here, so its records count. Memory freed by an earlier pass may be
    // reused, which can make the growth look smaller than the records are.
    long grown = rss_kib() - before;
    std::printf("  %6d  %8.1f  %8ld  %.3f\n", n, ms, grown, double(grown) / n);
  }

  // 4. The same from parsed HTML: the tree builder against one record per
  // call (which walks the parent's child list each time).
  std::printf("wide parsed list: children, tree build ms (relational), one-at-a-time ms (-1: skipped)\n");
  for (int n : {5000, 10000, 20000, 40000}) {
    std::string html = "<ul>";
    for (int i = 0; i < n; ++i) html += "<li class=x>t</li>";
    html += "</ul>";
    miraloten::markup::DomNodeRef doc = miraloten::markup::parse_html_document(html);
    auto t2 = std::chrono::steady_clock::now();
    ElementInfoTree wide = build_element_info_tree(*doc, true);
    double ms = seconds_since(t2) * 1e3;
    double single_ms = -1;
    // Work per call grows with the list, so the total is quadratic: 40,000 children would cost
    // sixteen times as much as 10,000. Longer lists therefore keep the -1.
    if (n <= 10000) {
      auto t3 = std::chrono::steady_clock::now();
      size_t sum = 0;
      // The cast holds because this tree was built from DOM nodes, and `doc` must outlive the
      // loop. The summed indices give the calls a result that is used.
      for (size_t i = 0; i < wide.nodes.size(); ++i)
        if (const auto& node = wide.nodes[i]; node.element.tag == "li")
          sum += build_element_info(*static_cast<const miraloten::markup::DomNode*>(node.source), false).index;
      single_ms = seconds_since(t3) * 1e3;
      if (sum == 0) std::printf("(no children?)\n");
    }
    std::printf("  %6d  %8.1f  %10.1f\n", n, ms, single_ms);
  }
  return 0;
}
