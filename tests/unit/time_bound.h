// Wall-clock bounds for the tests that guard against quadratic work on large
// inputs. The bounds only need to tell linear from quadratic growth, which is
// orders of magnitude apart, so they are loose: ctest runs the test binaries in
// parallel beside multi-threaded ones, and the sanitizers slow code by 2-20x.
#pragma once

#ifdef MIRALOTEN_SANITIZED
inline constexpr double kTimeScale = 20.0;
// Under the sanitizers the largest inputs shrink by this factor: the ratio of
// the two sizes, which tells linear from quadratic, stays the same. Deep
// nestings shrink too (to an eighth of a million levels): the sanitizers then
// check the same iterative paths for memory errors, and the Release run, with
// the full sizes, is the one that proves no walk recurses.
inline constexpr unsigned kSizeShift = 3;
#else
inline constexpr double kTimeScale = 4.0;
inline constexpr unsigned kSizeShift = 0;
#endif

#include <ctime>

// Seconds of the calling thread's CPU time that f() takes: time spent
// waiting for a busy machine does not count.
template <class F>
double seconds_taken(F&& f) {
  auto now = [] {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
  };
  const double t0 = now();
  f();
  return now() - t0;
}
