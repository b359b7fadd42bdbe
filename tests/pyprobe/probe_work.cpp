/*
 * Work for the probe to run off the interpreter lock: a timed wait and a forced failure.
 */
#include "probe_work.h"

#include <chrono>
#include <thread>

namespace miraloten::probe {

uint64_t sleep_ms(uint64_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return ms;
}

void fail_internally() { internal_failure("failure without the interpreter lock"); }

}  // namespace miraloten::probe
