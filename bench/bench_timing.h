// Timing for the C++ benchmarks: the best wall-clock time of a few runs.
#pragma once

#include <algorithm>
#include <chrono>

template <class F>
double best_seconds(F&& f, int reps = 5) {
  double best = 1e9;
  for (int i = 0; i < reps; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}
