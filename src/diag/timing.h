// Elapsed time for the timings that debug-log lines and perf spans report.
#pragma once

#include <chrono>

namespace miraloten::diag {

// Milliseconds on the steady clock since `start`.
inline double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace miraloten::diag
