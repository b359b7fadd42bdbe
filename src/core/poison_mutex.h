// A mutex with a poison flag, for caches shared between threads. A guard that
// is destroyed while an internal failure unwinds past it marks the mutex
// poisoned: the data it protects may be half-updated, so later holders learn
// of it and leave that data alone.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>

namespace miraloten::core {

class PoisonMutex {
 public:
  class Guard {
   public:
    explicit Guard(PoisonMutex& m) : m_(m), unwinding_at_lock_(std::uncaught_exceptions()) { m_.mutex_.lock(); }
    ~Guard() {
      if (std::uncaught_exceptions() > unwinding_at_lock_) m_.poisoned_.store(true, std::memory_order_relaxed);
      m_.mutex_.unlock();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    // Whether an earlier holder left the data broken.
    bool poisoned() const { return m_.poisoned_.load(std::memory_order_relaxed); }

   private:
    PoisonMutex& m_;
    int unwinding_at_lock_;
  };

  bool poisoned() const { return poisoned_.load(std::memory_order_relaxed); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace miraloten::core
