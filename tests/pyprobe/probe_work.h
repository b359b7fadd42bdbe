// The probe's work done without the interpreter lock. Kept apart from the
// probe module so that, like engine code, it sees no Python header.
#pragma once

#include <cstdint>

#include "core/python_free.h"

namespace miraloten::probe {

// Sleeps for `ms` milliseconds and gives them back.
uint64_t sleep_ms(uint64_t ms);
// An internal failure.
void fail_internally();

}  // namespace miraloten::probe

MIRALOTEN_RUNS_WITHOUT_LOCK(miraloten::probe::sleep_ms);
MIRALOTEN_RUNS_WITHOUT_LOCK(miraloten::probe::fail_internally);
