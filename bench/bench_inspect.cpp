// Benchmark: inspect a PDF file (read, open, pages, claims, print contract,
// document parts). Usage: bench_inspect FILE [REPEATS]. Prints the best time.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "finalize/inspect.h"

using namespace miraloten::finalize;

// Inspects the same PDF file again and again and reports the fastest run beside counts of what was
// found. Each run goes through the path, so opening and reading the file is part of the time, and
// the first failure ends the program with its error.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_inspect FILE [REPEATS]\n");
    return 2;
  }
  int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
  double best = 1e30;
  PdfInspection last;
  for (int r = 0; r < repeats; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    auto inspection = inspect_pdf_path(argv[1]);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!inspection.ok()) {
      std::fprintf(stderr, "%s\n", inspection.error().to_string().c_str());
      return 1;
    }
    if (s < best) best = s;
    // The counts printed come from the last run, while the time comes from the fastest.
    last = std::move(*inspection);
  }
  std::printf("pages %llu claims %zu blockers %zu parts %zu best_seconds %.6f\n",
              static_cast<unsigned long long>(last.page_count), last.profile.claims.size(),
              last.profile.seed_blockers.size(), last.profile.pdfvt_parts.size(), best);
  return 0;
}
