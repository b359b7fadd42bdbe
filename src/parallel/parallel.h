// The chunked parallel map: runs a job over n items on scoped worker threads
// (one contiguous chunk per worker) and returns the results in input order.
// Maps started on a worker thread run serially. See also worker count and
// the runtime debug switches, read once from the environment.
//
// Threads are created per call and have all ended before the call returns.
// A job that throws on a worker makes the call fail, after every worker has
// ended, with InternalFailure("a scoped thread panicked"), or std::bad_alloc
// when a worker ran out of memory.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/result.h"
#include "parallel/thread.h"

namespace miraloten::parallel {

// Process-wide worker count (MIRALOTEN_THREADS, then MIRALOTEN_NUM_THREADS,
// then the processors available; at least 1). Read once.
size_t worker_thread_count();
// The processors the calling thread may run on (its affinity mask, as
// `taskset` sets it), else the processors online; 0 when neither is known.
size_t available_processors();
// MIRALOTEN_TABLE_DEBUG and MIRALOTEN_TABLE_DEBUG_VERBOSE as switches. Read once.
bool table_debug_enabled();
bool table_debug_verbose_enabled();
// MIRALOTEN_SCROLL_DEBUG, on when set to any value. Read once.
bool scroll_debug_enabled();
// MIRALOTEN_PAGE_SHRINK_DEBUG (any value, the empty one included).
bool page_shrink_debug_enabled();
// MIRALOTEN_BASELINE_DEBUG, on when set to any value (also empty). Read once,
// so drawing threads never read the environment while others change it.
bool baseline_debug_enabled();
// MIRALOTEN_SPLIT_DEBUG, on when set to any value. Read once.
bool split_debug_enabled();

// 1 on a map worker, else the calling thread's budget when installed, else
// worker_thread_count().
size_t current_parallel_threads();

// The count rule: an optional "+", then one or more ASCII digits, nothing
// else, fitting in 64 bits. Leading zeros are fine.
std::optional<uint64_t> parse_count(std::string_view text);
// The switch rule: after trimming Unicode white space, "1", "true" or "yes"
// (ASCII case-insensitive). Invalid UTF-8 is false.
bool flag_value(std::string_view text);
// The worker count from the two variables' values (null when unset) and the
// processor count (0 when unknown).
size_t resolve_worker_count(const char* primary, const char* secondary, size_t online_processors);

namespace detail {

// Per-thread state: set while a thread runs a map chunk as a worker; the
// thread budget (0 = none).
bool& in_parallel_worker();
size_t& parallel_thread_budget();

// Holds a map's workers back until every one of them is running. A thread's
// thread-local storage is allocated as it starts (NativeThread), and the C
// library ends the process when that allocation fails: no job may take
// memory while a worker that starts late still needs it. Each worker waits
// here before its first job; the spawning thread opens the gate once all it
// started have arrived, or at once when it leaves by a failure.
class StartGate {
 public:
  StartGate() = default;
  StartGate(const StartGate&) = delete;
  StartGate& operator=(const StartGate&) = delete;

  void arrive_and_wait();
  void open_when_arrived(size_t workers);
  void open();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t arrived_ = 0;
  bool open_ = false;
};

// Restores a per-thread value on scope exit, also when unwinding.
template <class T>
class Restore {
 public:
  Restore(T& slot, T value) : slot_(slot), saved_(slot) { slot_ = value; }
  ~Restore() { slot_ = saved_; }
  Restore(const Restore&) = delete;
  Restore& operator=(const Restore&) = delete;

 private:
  T& slot_;
  T saved_;
};

// The result type of a map: the job's result, or Unit for a job that gives
// nothing (it hands its result on by itself).
template <class R>
using map_result_t = std::conditional_t<std::is_void_v<R>, Unit, R>;

template <class R, class F, class... Args>
map_result_t<R> call_job(F& job, Args&&... args) {
  if constexpr (std::is_void_v<R>) {
    job(std::forward<Args>(args)...);
    return Unit{};
  } else {
    return job(std::forward<Args>(args)...);
  }
}

[[noreturn]] void fail_worker_panicked();
[[noreturn]] void fail_zero_chunk();

}  // namespace detail

// job(index, item) -> R, called concurrently from several threads. A job
// that returns nothing gives a list of Unit.
template <class T, class F>
auto parallel_map_chunks(std::span<const T> items, F&& job)
    -> std::vector<detail::map_result_t<std::invoke_result_t<F&, size_t, const T&>>> {
  using JobR = std::invoke_result_t<F&, size_t, const T&>;
  using R = detail::map_result_t<JobR>;
  const size_t n = items.size();
  const size_t t = current_parallel_threads();
  const size_t workers = std::min(n, t);
  std::vector<R> out;
  if (workers <= 1) {
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) out.push_back(detail::call_job<JobR>(job, i, items[i]));
    return out;
  }
  const size_t chunk = n / workers + (n % workers != 0 ? 1 : 0);
  if (chunk == 0) detail::fail_zero_chunk();
  const size_t chunks = n / chunk + (n % chunk != 0 ? 1 : 0);

  // One mailbox per chunk: each worker fills only its own, so no lock is
  // needed, and reading them in chunk order restores the input order.
  std::vector<std::optional<std::vector<R>>> mail(chunks);
  std::atomic<bool> failed{false}, out_of_memory{false};
  detail::StartGate gate;
  std::vector<NativeThread> threads;
  threads.reserve(chunks);
  // However this thread leaves, the workers are let go before they are joined.
  struct OpenOnExit {
    detail::StartGate& gate;
    ~OpenOnExit() { gate.open(); }
  } open_on_exit{gate};
  F& shared_job = job;
  std::optional<SpawnFailure> spawn_failure;
  for (size_t k = 0; k < chunks; ++k) {
    const size_t start = k * chunk;
    const size_t end = std::min(start + chunk, n);
    auto body = [&mail, &failed, &out_of_memory, &shared_job, &gate, items, start, end, k]() noexcept {
      detail::Restore<bool> flag(detail::in_parallel_worker(), true);
      gate.arrive_and_wait();
      try {
        std::vector<R> results;
        results.reserve(end - start);
        for (size_t i = start; i < end; ++i) results.push_back(detail::call_job<JobR>(shared_job, i, items[i]));
        mail[k].emplace(std::move(results));
      } catch (const std::bad_alloc&) {
        out_of_memory.store(true, std::memory_order_relaxed);
        failed.store(true, std::memory_order_relaxed);
      } catch (...) {
        failed.store(true, std::memory_order_relaxed);
      }
    };
    auto spawned = NativeThread::spawn(std::move(body));
    if (!spawned.ok()) {
      spawn_failure = spawned.error();
      break;
    }
    threads.push_back(std::move(spawned).value());
  }
  gate.open_when_arrived(threads.size());
  for (auto& th : threads) th.join();
  if (spawn_failure) fail_spawn(*spawn_failure);
  // Memory that ran out on a worker is reported as such to the caller.
  if (out_of_memory.load(std::memory_order_relaxed)) throw std::bad_alloc();
  if (failed.load(std::memory_order_relaxed)) detail::fail_worker_panicked();

  out.reserve(n);
  for (auto& m : mail) {
    if (!m) detail::fail_worker_panicked();
    out.insert(out.end(), std::make_move_iterator(m->begin()), std::make_move_iterator(m->end()));
  }
  return out;
}

template <class T, class F>
auto parallel_map_chunks(const std::vector<T>& items, F&& job) {
  return parallel_map_chunks(std::span<const T>(items), std::forward<F>(job));
}

// Same, with the caller's own thread count installed as the budget
// (0 counts as 1) for the duration of the call.
template <class T, class F>
auto parallel_map_chunks_with_threads(size_t threads, std::span<const T> items, F&& job) {
  detail::Restore<size_t> budget(detail::parallel_thread_budget(), std::max<size_t>(threads, 1));
  return parallel_map_chunks(items, std::forward<F>(job));
}

template <class T, class F>
auto parallel_map_chunks_with_threads(size_t threads, const std::vector<T>& items, F&& job) {
  return parallel_map_chunks_with_threads(threads, std::span<const T>(items), std::forward<F>(job));
}

// job(std::span<const T> range) -> R, one call per contiguous range, at most
// one range per usable thread; results in range order.
template <class T, class F>
auto parallel_map_ranges(std::span<const T> items, F&& job)
    -> std::vector<detail::map_result_t<std::invoke_result_t<F&, std::span<const T>>>> {
  using JobR = std::invoke_result_t<F&, std::span<const T>>;
  using R = detail::map_result_t<JobR>;
  const size_t n = items.size();
  if (n == 0) return {};
  const size_t t = std::max<size_t>(current_parallel_threads(), 1);
  const size_t workers = std::min(n, t);
  const size_t size = n / workers + (n % workers != 0 ? 1 : 0);
  if (size == 0) detail::fail_zero_chunk();
  std::vector<std::pair<size_t, size_t>> ranges;
  ranges.reserve(n / size + 1);
  for (size_t start = 0; start < n; start += size) ranges.emplace_back(start, std::min(start + size, n));
  F& shared_job = job;
  return parallel_map_chunks(std::span<const std::pair<size_t, size_t>>(ranges),
                             [&shared_job, items, n](size_t, const std::pair<size_t, size_t>& r) -> R {
                               if (r.first > r.second || r.second > n)
                                 internal_failure("parallel range outside the items");
                               return detail::call_job<JobR>(shared_job, items.subspan(r.first, r.second - r.first));
                             });
}

template <class T, class F>
auto parallel_map_ranges(const std::vector<T>& items, F&& job) {
  return parallel_map_ranges(std::span<const T>(items), std::forward<F>(job));
}

}  // namespace miraloten::parallel
