// query_selector_all on a parsed HTML file, parsing excluded: prints
// "<selector>\t<matches>\t<microseconds per query (best of rounds)>".
// Usage: bench_dom_query FILE SELECTOR...   (bench/bench_dom_query.py compares with selectolax)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "markup/dom_query.h"
#include "markup/html_parser.h"

// Parses the file once, then runs each selector 200 times against that same document and keeps the
// fastest round, so a round slowed by other work on the machine does not set the printed figure.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_dom_query FILE SELECTOR...\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string html((std::istreambuf_iterator<char>(in)), {});
  auto doc = miraloten::markup::parse_html_document(html);
  for (int i = 2; i < argc; ++i) {
    double best = 1e18;
    std::size_t matches = 0;
    for (int round = 0; round < 200; ++round) {
      auto start = std::chrono::steady_clock::now();
      auto r = miraloten::markup::query_selector_all(doc, argv[i]);
      // The clock stops before the result is checked, so the error test, the count and the freeing
      // of r stay outside the measured span.
      double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
      // A failing selector ends the run with status 1; the lines of earlier selectors are already
      // printed.
      if (!r.ok()) {
        std::fprintf(stderr, "%s: %s\n", argv[i], r.error().message.c_str());
        return 1;
      }
      matches = r->size();
      best = std::min(best, us);
    }
    std::printf("%s\t%zu\t%.1f\n", argv[i], matches, best);
  }
  return 0;
}
