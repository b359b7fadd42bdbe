// Benchmark: the whole-file rescan on hostile files whose dictionaries or
// arrays never close, doubling from 256 KiB to MAX_MIB (default 4) MiB. The
// time should roughly double with the size.
// Usage: bench_pdfread_rescan [MAX_MIB]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "../tests/unit/pdfread/hostile.h"
#include "pdfread/reader.h"

using namespace miraloten::pdfread;

int main(int argc, char** argv) {
  const size_t max_bytes = size_t(argc > 1 ? std::atof(argv[1]) : 4.0) * 1048576;
  for (bool dictionaries : {true, false}) {
    double previous = 0;
    for (size_t bytes = 262144; bytes <= max_bytes; bytes *= 2) {
      std::string file = pdftest::unclosed_containers(bytes, dictionaries);
      double best = 1e30;
      for (int r = 0; r < 3; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        auto doc = open_pdf_document(as_bytes(file));
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (doc.ok()) {
          std::fprintf(stderr, "unexpected: the hostile file opened\n");
          return 1;
        }
        if (s < best) best = s;
        if (s > 5) break;  // one run is enough for slow sizes
      }
      std::printf("%-12s %5zu KiB  %9.4f s", dictionaries ? "unclosed <<" : "unclosed [", bytes / 1024, best);
      if (previous > 0) std::printf("  x%.2f", best / previous);
      std::printf("\n");
      std::fflush(stdout);
      previous = best;
    }
  }
  return 0;
}
