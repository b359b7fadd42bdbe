// Overhead of the chunked parallel map: per-item cost of a trivial job on the
// serial path and across threads, and the fixed cost of one threaded call.
#include <chrono>
#include <cstdio>
#include <numeric>
#include <vector>

#include "parallel/parallel.h"

using namespace miraloten::parallel;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  const size_t n = 4'000'000;
  std::vector<uint32_t> items(n);
  std::iota(items.begin(), items.end(), 0u);
  auto job = [](size_t i, const uint32_t& v) { return uint64_t(v) * 2654435761u + i; };

  {
    // Baseline: the same job in a plain loop into a reserved vector.
    uint64_t sink = 0;
    auto t0 = std::chrono::steady_clock::now();
    const int reps = 5;
    for (int r = 0; r < reps; ++r) {
      std::vector<uint64_t> out;
      out.reserve(n);
      for (size_t i = 0; i < n; ++i) out.push_back(job(i, items[i]));
      sink += out[n / 2];
    }
    double s = seconds_since(t0) / reps;
    std::printf("plain loop %zu items: %.3f ms per call, %.2f ns per item (sink %llu)\n", n, s * 1e3,
                s * 1e9 / double(n), (unsigned long long)sink);
  }
  for (size_t threads : {1, 2, 4, 8}) {
    uint64_t sink = 0;
    auto t0 = std::chrono::steady_clock::now();
    const int reps = 5;
    for (int r = 0; r < reps; ++r) {
      auto out = parallel_map_chunks_with_threads(threads, std::span<const uint32_t>(items), job);
      sink += out[n / 2];
    }
    double s = seconds_since(t0) / reps;
    std::printf("map %zu items, %zu threads: %.3f ms per call, %.2f ns per item (sink %llu)\n", n, threads,
                s * 1e3, s * 1e9 / double(n), (unsigned long long)sink);
  }

  // Fixed cost: a small map that starts threads each call.
  std::vector<uint32_t> small(8, 1);
  for (size_t threads : {2, 8}) {
    const int calls = 2000;
    uint64_t sink = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < calls; ++r)
      sink += parallel_map_chunks_with_threads(threads, std::span<const uint32_t>(small), job)[0];
    double s = seconds_since(t0) / calls;
    std::printf("map 8 items, %zu threads: %.1f us per call (sink %llu)\n", threads, s * 1e6,
                (unsigned long long)sink);
  }
  return 0;
}
