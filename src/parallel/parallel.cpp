#include "parallel/parallel.h"

namespace miraloten::parallel {

// Placeholder bodies, replaced by the environment-driven implementation.
size_t worker_thread_count() { return 1; }
bool table_debug_enabled() { return false; }
bool table_debug_verbose_enabled() { return false; }
size_t current_parallel_threads() { return 1; }

}  // namespace miraloten::parallel
