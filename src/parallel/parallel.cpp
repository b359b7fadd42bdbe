/*
 * Settles how many threads a parallel map may use and supplies the per-thread flag, budget and
 * start gate that maps work with. The count goes through three sources in turn: two environment
 * variables, then the processors, with 1 as the last resort. The worker count and the debug
 * switches sit in function statics, so later changes to the environment have no effect.
 */
#include "parallel/parallel.h"

#include "core/text_tools.h"

#include <sched.h>
#include <unistd.h>

#include <cstdlib>

namespace miraloten::parallel {

namespace detail {

bool& in_parallel_worker() {
  thread_local bool flag = false;
  return flag;
}

size_t& parallel_thread_budget() {
  thread_local size_t budget = 0;
  return budget;
}

void StartGate::arrive_and_wait() {
  std::unique_lock lock(mutex_);
  ++arrived_;
  // The opener and the held workers share one condition variable, so all are woken; a single wake
  // could reach another worker while the opener sleeps on.
  changed_.notify_all();
  changed_.wait(lock, [&] { return open_; });
}

void StartGate::open_when_arrived(size_t workers) {
  std::unique_lock lock(mutex_);
  // With zero workers the wait ends at once.
  changed_.wait(lock, [&] { return open_ || arrived_ >= workers; });
  open_ = true;
  changed_.notify_all();
}

void StartGate::open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  changed_.notify_all();
}

void fail_worker_panicked() { internal_failure("a scoped thread panicked"); }
void fail_zero_chunk() { internal_failure("chunk size must be non-zero"); }

}  // namespace detail

std::optional<uint64_t> parse_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = uint64_t(c - '0');
    // Tested before multiplying so that the value cannot wrap. After 1844674407370955161 a last
    // digit 5 gives exactly UINT64_MAX and passes, while 6 is refused.
    if (value > (UINT64_MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

namespace {


// Folds `a` alone, so `b` must be passed in lower case.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

bool env_flag(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && flag_value(v);
}

}  // namespace

size_t available_processors() {
#if defined(__linux__)
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // Process id 0 means the calling thread. A failed call falls through to the online count.
  if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
    int n = CPU_COUNT(&allowed);
    if (n > 0) return size_t(n);
  }
#endif
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? size_t(n) : 0;
}

namespace {

std::optional<size_t> count_from(const char* value) {
  if (!value) return std::nullopt;
  auto c = parse_count(value);
  if (!c || *c == 0) return std::nullopt;
  // A count beyond the address space can never be reached as threads.
  return *c > SIZE_MAX ? SIZE_MAX : size_t(*c);
}

}  // namespace

bool flag_value(std::string_view text) {
  if (!core::is_valid_utf8(text)) return false;
  std::string_view t = core::trim_unicode_whitespace(text);
  return t == "1" || ascii_iequals(t, "true") || ascii_iequals(t, "yes");
}

// A zero or malformed value counts as unset: "0" and "8" give 8, "x" and null give `online`.
size_t resolve_worker_count(const char* primary, const char* secondary, size_t online) {
  if (auto c = count_from(primary)) return *c;
  if (auto c = count_from(secondary)) return *c;
  return online > 0 ? online : 1;
}

size_t worker_thread_count() {
  static const size_t count = resolve_worker_count(std::getenv("MIRALOTEN_THREADS"),
                                                   std::getenv("MIRALOTEN_NUM_THREADS"), available_processors());
  return count;
}

bool table_debug_enabled() {
  static const bool on = env_flag("MIRALOTEN_TABLE_DEBUG");
  return on;
}

bool table_debug_verbose_enabled() {
  static const bool on = env_flag("MIRALOTEN_TABLE_DEBUG_VERBOSE");
  return on;
}

bool scroll_debug_enabled() {
  static const bool on = std::getenv("MIRALOTEN_SCROLL_DEBUG") != nullptr;
  return on;
}

bool page_shrink_debug_enabled() {
  static const bool on = std::getenv("MIRALOTEN_PAGE_SHRINK_DEBUG") != nullptr;
  return on;
}

bool baseline_debug_enabled() {
  static const bool on = std::getenv("MIRALOTEN_BASELINE_DEBUG") != nullptr;
  return on;
}

bool split_debug_enabled() {
  static const bool on = std::getenv("MIRALOTEN_SPLIT_DEBUG") != nullptr;
  return on;
}

size_t current_parallel_threads() {
  // Tested before the budget, which is thread-local and starts at 0 on a new worker; without this
  // test a nested map would start a full set of threads.
  if (detail::in_parallel_worker()) return 1;
  size_t budget = detail::parallel_thread_budget();
  if (budget != 0) return budget;
  return worker_thread_count();
}

}  // namespace miraloten::parallel
