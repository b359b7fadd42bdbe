/*
 * Checks a chunked parallel map, the thread budget that nested maps read, the rules that turn text
 * into worker counts, flags and stack sizes, and how a failed thread start is reported. Most map
 * tests feed items whose value equals their index, so a result that lands in the wrong place shows
 * up in its value. Jobs hand back thread ids or the current budget to reveal where they ran. The
 * budget belongs to the call: a map sets it for its jobs, workers see 1, and the tests check that
 * the caller has the process default again afterwards, even when a job throws.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <new>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "parallel/parallel.h"
#include "parallel/thread.h"

using namespace miraloten::parallel;
using miraloten::InternalFailure;

namespace {

// Item i holds the value i, which lets the tests compute expected results from the index alone.
std::vector<int> iota_items(size_t n) {
  std::vector<int> v(n);
  std::iota(v.begin(), v.end(), 0);
  return v;
}

}  // namespace

TEST(ParallelMap, SameResultsForEveryThreadCountAndSize) {
  for (size_t threads : {1, 2, 3, 8}) {
    // The sizes lie on both sides of the chunk borders: 8 items on 8 threads give one item per
    // chunk, while 9 force chunks of two.
    for (size_t n : {0, 1, 2, 3, 7, 8, 9, 10, 64, 1001}) {
      auto items = iota_items(n);
      auto out = parallel_map_chunks_with_threads(threads, std::span<const int>(items),
                                                  [](size_t i, const int& v) { return std::to_string(i) + ":" + std::to_string(v * 3); });
      ASSERT_EQ(out.size(), n) << threads << " threads, n=" << n;
      for (size_t i = 0; i < n; ++i) EXPECT_EQ(out[i], std::to_string(i) + ":" + std::to_string(int(i) * 3));
    }
  }
}

TEST(ParallelMap, JobsWithoutResult) {
  auto items = iota_items(100);
  std::atomic<int> sum{0};
  // A job that returns nothing still yields one output element per item. The sum is atomic because
  // three workers add to it; 0 + 1 + ... + 99 is 4950.
  auto out = parallel_map_chunks_with_threads(3, std::span<const int>(items), [&](size_t, const int& v) { sum += v; });
  EXPECT_EQ(out.size(), 100u);
  EXPECT_EQ(sum.load(), 4950);
}

TEST(ParallelMap, ChunkLayoutAndWorkerCount) {
  // (items, threads) -> number of distinct threads and the first item of each.
  struct Case {
    size_t n, threads;
    // The chunk length is n / threads rounded up, so fewer threads than requested may start: 5
    // items on 4 threads give length 2 and the starts 0, 2 and 4.
    std::vector<size_t> starts;
  } cases[] = {
      {10, 4, {0, 3, 6, 9}},
      {9, 4, {0, 3, 6}},
      {5, 4, {0, 2, 4}},
      {8, 8, {0, 1, 2, 3, 4, 5, 6, 7}},
      {3, 8, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    auto items = iota_items(c.n);
    // Returning the thread id makes the output a map from item to the thread that ran it.
    auto ids = parallel_map_chunks_with_threads(c.threads, std::span<const int>(items),
                                                [](size_t, const int&) { return std::this_thread::get_id(); });
    std::vector<size_t> starts;
    // Chunks are contiguous, so a new one begins wherever the id differs from that of the item
    // before.
    for (size_t i = 0; i < ids.size(); ++i)
      if (i == 0 || ids[i] != ids[i - 1]) starts.push_back(i);
    EXPECT_EQ(starts, c.starts) << c.n << " items on " << c.threads;
    // The starts alone would not notice one thread taking two separate chunks; the count of
    // distinct ids does.
    std::set<std::thread::id> distinct(ids.begin(), ids.end());
    EXPECT_EQ(distinct.size(), c.starts.size());
    EXPECT_EQ(distinct.count(std::this_thread::get_id()), 0u) << "caller runs no job";
  }
}

TEST(ParallelMap, SerialPathsStayOnCallingThread) {
  auto self = std::this_thread::get_id();
  std::vector<int> none;
  bool called = false;
  auto empty = parallel_map_chunks_with_threads(8, std::span<const int>(none), [&](size_t, const int&) {
    called = true;
    return 0;
  });
  EXPECT_TRUE(empty.empty());
  EXPECT_FALSE(called);

  // One item, or one thread: serial, in order, and not marked as a worker.
  for (auto [n, thread_count] : {std::pair<size_t, size_t>{1, 8}, {6, 1}, {6, 0}}) {
    const size_t threads = thread_count;  // a plain variable: lambdas capture it on every compiler
    auto items = iota_items(n);
    std::vector<size_t> order;
    parallel_map_chunks_with_threads(threads, std::span<const int>(items), [&](size_t i, const int&) {
      EXPECT_EQ(std::this_thread::get_id(), self);
      // On the serial path the jobs see the requested budget, not 1: one item with 8 threads
      // reports 8. A request for 0 counts as 1.
      EXPECT_EQ(current_parallel_threads(), threads == 0 ? 1u : threads);
      // Appending without a lock relies on the jobs all running on the calling thread.
      order.push_back(i);
      return 0;
    });
    std::vector<size_t> want(n);
    std::iota(want.begin(), want.end(), 0);
    EXPECT_EQ(order, want);
  }
}

TEST(ParallelMap, OrderKeptWhenLastChunkFinishesFirst) {
  auto items = iota_items(8);
  std::atomic<bool> last_done{false};
  auto out = parallel_map_chunks_with_threads(4, std::span<const int>(items), [&](size_t i, const int& v) {
    // Eight items on four threads make chunks of two, so items 6 and 7 form the last chunk. Items
    // 0 to 5 spin until item 7 is done, which makes the other chunks finish later. The chunks must
    // really run at the same time: run serially, item 0 would wait forever.
    if (i < 6) {
      while (!last_done.load()) std::this_thread::yield();
    } else if (i == 7) {
      last_done.store(true);
    }
    return v * 10;
  });
  // Results are placed by item index, not by the order in which chunks finish.
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(out[i], int(i) * 10);
}

TEST(ParallelMap, NestedMapRunsSeriallyOnWorker) {
  auto outer = iota_items(4);
  auto out = parallel_map_chunks_with_threads(4, std::span<const int>(outer), [](size_t, const int& v) {
    EXPECT_EQ(current_parallel_threads(), 1u);
    auto self = std::this_thread::get_id();
    auto inner = iota_items(50);
    // The explicit request for 8 threads is overruled here, because the job already runs on a
    // worker whose budget is 1.
    auto r = parallel_map_chunks_with_threads(8, std::span<const int>(inner), [&](size_t, const int& w) {
      EXPECT_EQ(std::this_thread::get_id(), self);
      return w + v;
    });
    // This call takes no thread count and reads the current budget; with a budget of 1 the 50
    // items stay in a single range.
    auto ranges = parallel_map_ranges(std::span<const int>(inner), [](std::span<const int> s) { return s.size(); });
    EXPECT_EQ(ranges, std::vector<size_t>{50});
    return std::accumulate(r.begin(), r.end(), 0);
  });
  // The numbers 0 to 49 add up to 1225, and v is added once for each of the 50 inner items, so v =
  // 3 gives 1375.
  for (int v = 0; v < 4; ++v) EXPECT_EQ(out[v], 1225 + 50 * v);
  EXPECT_EQ(current_parallel_threads(), worker_thread_count());
}

TEST(ParallelMap, OneItemMapLetsInnerMapUseThreads) {
  std::vector<int> one{0};
  auto self = std::this_thread::get_id();
  // A single item runs on the calling thread and keeps the budget of 4, so the inner map, which
  // names no count, can start workers of its own.
  parallel_map_chunks_with_threads(4, std::span<const int>(one), [&](size_t, const int&) {
    auto inner = iota_items(4);
    auto ids = parallel_map_chunks(std::span<const int>(inner), [](size_t, const int&) { return std::this_thread::get_id(); });
    for (auto id : ids) EXPECT_NE(id, self);
    return 0;
  });
}

TEST(ParallelMap, FailingWorkerReportedOnceAfterAllWorkersEnded) {
  auto items = iota_items(8);
  std::atomic<int> finished{0};
  std::atomic<int> calls{0};
  try {
    parallel_map_chunks_with_threads(4, std::span<const int>(items), [&](size_t i, const int&) {
      calls.fetch_add(1);
      // Item 0 shares its chunk with item 1, which is therefore never called. That leaves 7 calls,
      // of which the 6 in the other three chunks finish.
      if (i == 0) throw std::runtime_error("boom");
      // The pause keeps the other workers busy after the first one has failed, so a count of 6
      // shows that the call waited for them before throwing.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      finished.fetch_add(1);
      return 0;
    });
    FAIL() << "no failure";
  } catch (const InternalFailure& e) {
    // The text "boom" does not reach the caller; a worker's ordinary exception is replaced by this
    // fixed message.
    EXPECT_STREQ(e.what(), "a scoped thread panicked");
    // The failing chunk stops at its first item; the others ran to the end.
    EXPECT_EQ(finished.load(), 6);
    EXPECT_EQ(calls.load(), 7);
  }
  EXPECT_EQ(current_parallel_threads(), worker_thread_count());
}

TEST(ParallelMap, MemoryRunningOutOnAWorkerReachesTheCallerAsSuch) {
  auto items = iota_items(8);
  EXPECT_THROW(parallel_map_chunks_with_threads(4, std::span<const int>(items),
                                                [](size_t i, const int&) -> int {
                                                  // With chunks of two, items 1 and 5 fail in
                                                  // different workers. The memory failure wins
                                                  // although the other one sits in an earlier chunk.
                                                  if (i == 5) throw std::bad_alloc();
                                                  if (i == 1) throw std::runtime_error("other");
                                                  return 0;
                                                }),
               std::bad_alloc);
}

TEST(ParallelMap, BudgetRestoredAfterFailure) {
  auto items = iota_items(4);
  // One thread takes the serial path. Three threads cut the 4 items into two chunks of two, and
  // item 2 opens the second, so the failure comes from a worker.
  for (size_t threads : {1, 3}) {
    EXPECT_THROW(parallel_map_chunks_with_threads(threads, std::span<const int>(items),
                                                  [](size_t i, const int&) -> int {
                                                    if (i == 2) throw InternalFailure("job");
                                                    return 0;
                                                  }),
                 InternalFailure);
    EXPECT_EQ(current_parallel_threads(), worker_thread_count());
  }
  // On the serial path the job's own failure passes unchanged.
  try {
    parallel_map_chunks_with_threads(1, std::span<const int>(items), [](size_t, const int&) -> int {
      throw InternalFailure("own");
    });
  } catch (const InternalFailure& e) {
    EXPECT_STREQ(e.what(), "own");
  }
}

TEST(ParallelMap, RangesCutEvenly) {
  struct Case {
    size_t n, threads;
    // Lengths are rounded up as for chunks: 7 items on 3 threads give 3, 3 and 1. Empty input
    // gives no range at all, not one empty range.
    std::vector<std::pair<int, size_t>> ranges;  // first item, length
  } cases[] = {
      {0, 3, {}},
      {7, 3, {{0, 3}, {3, 3}, {6, 1}}},
      {6, 3, {{0, 2}, {2, 2}, {4, 2}}},
      {2, 8, {{0, 1}, {1, 1}}},
      {5, 1, {{0, 5}}},
  };
  for (const auto& c : cases) {
    auto items = iota_items(c.n);
    std::vector<int> sizes;
    // The one-item outer map just sets the budget for the inner call, which has no thread
    // parameter. The temporary vector behind the span lives until the end of this full statement,
    // so it outlasts the call.
    auto got = parallel_map_chunks_with_threads(c.threads, std::span<const int>(std::vector<int>{0}), [&](size_t, const int&) {
      return parallel_map_ranges(std::span<const int>(items), [](std::span<const int> r) {
        return std::pair<int, size_t>(r.empty() ? -1 : r.front(), r.size());
      });
    });
    EXPECT_EQ(got[0], c.ranges) << c.n << " items on " << c.threads;
  }
}

#if defined(__SANITIZE_THREAD__)
// GCC announces the sanitizer with this macro and Clang through __has_feature. The test of the
// feature is nested so that a compiler without __has_feature never has to parse it.
#define MIRALOTEN_TEST_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MIRALOTEN_TEST_UNDER_TSAN 1
#endif
#endif

TEST(ParallelMap, WorkerThreadsHaveLargeStack) {
  // 1.5 MiB of locals on each worker: needs the 2 MiB stack, more than the
  // 8 KiB floor and more than some platforms' default for secondary threads.
  // ThreadSanitizer keeps about 0.8 MiB of its own per-thread state at the
  // top of every thread's stack, so there the locals are 1 MiB.
#ifdef MIRALOTEN_TEST_UNDER_TSAN
  constexpr size_t kLocals = 1024 * 1024;
#else
  constexpr size_t kLocals = 1536 * 1024;
#endif
  auto items = iota_items(2);
  // Two items on two threads put each buffer on a worker's stack and none on the caller's.
  auto out = parallel_map_chunks_with_threads(2, std::span<const int>(items), [](size_t, const int& v) {
    // volatile keeps the compiler from dropping the buffer, and writing both ends touches the
    // stack across its whole extent.
    volatile char buf[kLocals];
    buf[0] = char(v);
    buf[sizeof(buf) - 1] = char(v);
    return int(buf[0] + buf[sizeof(buf) - 1]);
  });
  EXPECT_EQ(out, (std::vector<int>{0, 2}));
}

TEST(WorkerCount, CountRule) {
  struct Case {
    const char* text;
    // An empty value means the text is not a count. Zero does parse, and so does UINT64_MAX; one
    // more than that is rejected rather than wrapped or clamped.
    std::optional<uint64_t> value;
  } cases[] = {
      {"4", 4}, {"+4", 4}, {"0004", 4}, {"0", 0}, {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt}, {"99999999999999999999", std::nullopt},
      {" 4", std::nullopt}, {"4 ", std::nullopt}, {"4.0", std::nullopt}, {"-4", std::nullopt},
      {"four", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt}, {"", std::nullopt},
      {"++4", std::nullopt}, {"4\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_count(c.text), c.value) << '"' << c.text << '"';
}

TEST(WorkerCount, SourcesInOrder) {
  EXPECT_EQ(resolve_worker_count("4", "3", 8), 4u);
  EXPECT_EQ(resolve_worker_count("+4", nullptr, 8), 4u);
  // A zero or unparsable first source falls through to the second, and then to the processor
  // count.
  EXPECT_EQ(resolve_worker_count("0", "3", 8), 3u);
  EXPECT_EQ(resolve_worker_count(" 4", "3", 8), 3u);
  EXPECT_EQ(resolve_worker_count("x", "-3", 8), 8u);
  EXPECT_EQ(resolve_worker_count(nullptr, nullptr, 8), 8u);
  // With no processor count to fall back on, the result is still at least 1.
  EXPECT_EQ(resolve_worker_count(nullptr, "0", 0), 1u);
  EXPECT_EQ(resolve_worker_count("\xff", nullptr, 2), 2u);
  EXPECT_GE(worker_thread_count(), 1u);
}

TEST(WorkerCount, AvailableProcessorsFollowTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
  EXPECT_EQ(available_processors(), size_t(CPU_COUNT(&saved)));
  // Picks a processor from the present mask, as pinning to one outside it could be refused.
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  EXPECT_EQ(available_processors(), 1u);
  // The mask belongs to the calling thread, which also runs the later tests, so it has to be put
  // back.
  ASSERT_EQ(sched_setaffinity(0, sizeof(saved), &saved), 0);
}

TEST(WorkerCount, ReadOnce) {
  size_t first = worker_thread_count();
  // The new value always differs from the one in use, 5 if that is 3 and otherwise 3, so a second
  // reading of the variable would show.
  setenv("MIRALOTEN_THREADS", first == 3 ? "5" : "3", 1);
  EXPECT_EQ(worker_thread_count(), first);
  unsetenv("MIRALOTEN_THREADS");
}

TEST(DebugSwitches, FlagRule) {
  // Case is ignored and white space around the word is dropped, including Unicode spaces of
  // several bytes.
  const char* on[] = {"1", "true", "TRUE", "tRuE", "yes", "Yes", " 1", "1\n", "\ttrue", "\xC2\xA0yes\xE3\x80\x80",
                      "\xE2\x80\xA8" "1" "\xC2\x85"};
  // White space inside the text is not dropped, and a zero-width space does not count as white
  // space. The literals are split after \xff because a hex escape would otherwise swallow the
  // digit 1.
  const char* off[] = {"0", "false", "no", "on", "2", "y", "", "enabled", "1 1", " ", "\xff" "1", "1\xff",
                       "\xE2\x80\x8B" "1"};
  for (const char* v : on) EXPECT_TRUE(flag_value(v)) << '"' << v << '"';
  for (const char* v : off) EXPECT_FALSE(flag_value(v)) << '"' << v << '"';
}

TEST(ThreadStack, OverrideText) {
  EXPECT_EQ(stack_size_from_text(std::nullopt), 2097152u);
  EXPECT_EQ(stack_size_from_text("65536"), 65536u);
  // Zero is a valid count and is passed on; the default of 2 MiB replaces missing or unparsable
  // text.
  EXPECT_EQ(stack_size_from_text("+0"), 0u);
  EXPECT_EQ(stack_size_from_text(""), 2097152u);
  EXPECT_EQ(stack_size_from_text("64k"), 2097152u);
  EXPECT_EQ(stack_size_from_text(" 65536"), 2097152u);
}

// A thread that cannot start for want of memory (its stack cannot be mapped)
// ends the call as memory running out; any other reason is an internal failure.
TEST(ThreadStart, ShortageOfMemoryIsReportedAsSuch) {
  for (int code : {EAGAIN, ENOMEM}) EXPECT_THROW(fail_spawn(SpawnFailure{code, "failed to spawn thread: x"}), std::bad_alloc);
  try {
    fail_spawn(SpawnFailure{EINVAL, "failed to spawn thread: Invalid argument"});
    FAIL();
  } catch (const std::bad_alloc&) {
    // This handler has to stand before the one for std::exception, the base class of bad_alloc, or
    // a wrong type would be caught there.
    FAIL();
  } catch (const std::exception& failure) {
    EXPECT_STREQ(failure.what(), "failed to spawn thread: Invalid argument");
  }
}
