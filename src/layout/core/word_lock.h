// A lock of one 32-bit word, for records kept per box by the ten thousand
// (the shared child storages of a long story), where a std::mutex (40
// bytes) would be most of the record. Held briefly; a waiter sleeps on the
// word (C++20 atomic wait) instead of spinning.
#pragma once

#include <atomic>
#include <cstdint>

namespace miraloten::layout {

class WordLock {
 public:
  WordLock() = default;
  WordLock(const WordLock&) = delete;
  WordLock& operator=(const WordLock&) = delete;

  // 0 free, 1 held, 2 held with waiters (maybe).
  void lock() noexcept {
    if (state_.exchange(1, std::memory_order_acquire) == 0) return;
    while (state_.exchange(2, std::memory_order_acquire) != 0) state_.wait(2, std::memory_order_relaxed);
  }
  bool try_lock() noexcept {
    uint32_t free = 0;
    return state_.compare_exchange_strong(free, 1, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void unlock() noexcept {
    if (state_.exchange(0, std::memory_order_release) == 2) state_.notify_one();
  }

 private:
  std::atomic<uint32_t> state_{0};
};

}  // namespace miraloten::layout
