// Timing for the C++ benchmarks: the best of a few runs, by wall clock or by
// the calling thread's CPU time (time spent descheduled on a busy machine
// does not count).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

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

// A Python peer's figure: runs `python3 -c "<script>" <path>` and reads the
// number it prints (seconds), or -1 when it cannot run (e.g. the package is
// missing). The script must hold no double quote.
inline double python_peer_seconds(const std::string& script, const std::string& path) {
  const std::string cmd = "python3 -c \"" + script + "\" " + path + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[64] = {0};
  const bool got = std::fgets(buf, sizeof buf, p) != nullptr;
  pclose(p);
  return got ? std::atof(buf) : -1;
}
