// Benchmark: open a PDF and walk every page's content (decoded and joined,
// then tokenized). Usage: bench_pdfread FILE [REPEATS]. Prints the best time.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "pdfread/pages.h"
#include "pdfread/reader.h"

using namespace miraloten::pdfread;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_pdfread FILE [REPEATS]\n");
    return 2;
  }
  int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
  double best = 1e30;
  size_t pages = 0, bytes = 0, ops = 0;
  // The file is opened again in each repeat, so the time covers reading and parsing it as well as
  // walking the pages.
  for (int r = 0; r < repeats; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    auto doc = open_pdf_file(argv[1]);
    if (!doc.ok()) {
      std::fprintf(stderr, "%s\n", doc.error().to_string().c_str());
      return 1;
    }
    PageMap map = collect_pdf_pages(*doc);
    pages = map.size();
    // Reset in each repeat, so the printed totals describe one walk and not the sum of them all.
    bytes = ops = 0;
    for (const auto& [n, id] : map) {
      (void)inherited_media_box(doc->objects, id);
      auto content = page_content_bytes(*doc, id);
      // Content that cannot be decoded ends the benchmark, because a time over part of the pages
      // would not be comparable.
      if (!content.ok()) {
        std::fprintf(stderr, "page %u: %s\n", n, content.error().to_string().c_str());
        return 1;
      }
      bytes += content->size();
      auto tokens = tokenize_content_stream(*content);
      // A page that fails to tokenize still counts in the bytes and the time, but adds nothing to
      // the operations.
      if (tokens.ok()) ops += tokens->size();
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  std::printf("pages %zu content_bytes %zu operations %zu best_seconds %.6f\n", pages, bytes, ops, best);
  return 0;
}
