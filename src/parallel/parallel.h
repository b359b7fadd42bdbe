// The chunked parallel map: runs a job over n items on scoped worker threads
// (one contiguous chunk per worker) and returns the results in input order.
// Maps started on a worker thread run serially. See also worker count and
// the runtime debug switches, read once from the environment.
//
// NOTE: placeholder interface; the threaded implementation replaces the
// serial bodies below without changing the signatures.
#pragma once

#include <cstddef>
#include <span>
#include <type_traits>
#include <vector>

namespace miraloten::parallel {

// Process-wide worker count (MIRALOTEN_THREADS, then a general-purpose
// variable, then the processor count; at least 1). Read once.
size_t worker_thread_count();
bool table_debug_enabled();
bool table_debug_verbose_enabled();

// 1 on a map worker, else the calling thread's budget when installed, else
// worker_thread_count().
size_t current_parallel_threads();

// job(index, item) -> R, called concurrently from several threads.
template <class T, class F>
auto parallel_map_chunks(std::span<const T> items, F&& job)
    -> std::vector<std::invoke_result_t<F&, size_t, const T&>> {
  std::vector<std::invoke_result_t<F&, size_t, const T&>> out;
  out.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) out.push_back(job(i, items[i]));
  return out;
}

template <class T, class F>
auto parallel_map_chunks(const std::vector<T>& items, F&& job) {
  return parallel_map_chunks(std::span<const T>(items), std::forward<F>(job));
}

// Same, with the caller's own thread count installed as the budget.
template <class T, class F>
auto parallel_map_chunks_with_threads(size_t threads, std::span<const T> items, F&& job) {
  (void)threads;
  return parallel_map_chunks(items, std::forward<F>(job));
}

// job(std::span<const T> range) -> R, one call per contiguous range, at most
// one range per usable thread; results in range order.
template <class T, class F>
auto parallel_map_ranges(std::span<const T> items, F&& job)
    -> std::vector<std::invoke_result_t<F&, std::span<const T>>> {
  std::vector<std::invoke_result_t<F&, std::span<const T>>> out;
  if (!items.empty()) out.push_back(job(items));
  return out;
}

}  // namespace miraloten::parallel
