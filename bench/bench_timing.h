// Timing for the C++ benchmarks: the calling thread's CPU time (time spent
// descheduled on a busy machine does not count) and the best of five rounds.
#pragma once

#include <algorithm>
#include <cstddef>
#include <ctime>

inline double cpu_ns() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

// Nanoseconds per call of f(i), i counting the calls, over `calls` calls.
template <class F>
double ns_per_call(F&& f, size_t calls) {
  double best = 1e30;
  for (int round = 0; round < 5; ++round) {
    const double t0 = cpu_ns();
    for (size_t i = 0; i < calls; ++i) f(i);
    best = std::min(best, (cpu_ns() - t0) / double(calls));
  }
  return best;
}
