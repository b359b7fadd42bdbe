// parse_xml throughput on files: prints "<file>\t<MB>\t<ms per parse (best of rounds)>".
// Usage: bench_xml FILE...   (bench/bench_xml.py generates a 10 MiB SVG and compares with lxml)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "markup/xml.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_xml FILE...\n");
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    double best = 1e9;
    std::size_t nodes = 0;
    for (int round = 0; round < 15; ++round) {
      auto start = std::chrono::steady_clock::now();
      auto doc = miraloten::markup::parse_xml(text);
      double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (!doc.ok()) {
        std::fprintf(stderr, "%s: %s\n", argv[i], doc.error().to_string().c_str());
        return 1;
      }
      nodes = doc->nodes.size();
      best = std::min(best, ms);
    }
    std::printf("%s\t%.2f MB\t%.2f ms\t%zu elements\n", argv[i], text.size() / 1e6, best, nodes);
  }
  return 0;
}
