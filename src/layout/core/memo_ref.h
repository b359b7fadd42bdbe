// A box's layout memo, shared with its plain copies, made on its first use:
// the boxes of a long story wait for their page, and an empty memo each
// would be memory held for nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace miraloten::layout {

// The lock a memo is made under, striped by the address of its reference:
// boxes laid out on several threads at once rarely meet on one lock.
inline std::mutex& memo_making_lock(const void* at) {
  static std::mutex making[32];
  return making[(reinterpret_cast<uintptr_t>(at) >> 6) & 31];
}

// Reads as the shared pointer it stands for; a copy shares the memo (making
// it first), a move takes it; `fresh()` gives the box a memo of its own,
// made when first used. Made once under a lock, then read through one
// atomic pointer.
template <class Memo>
class MemoRef {
 public:
  MemoRef() = default;
  MemoRef(const MemoRef& o) : memo_(o.shared()), raw_(memo_.get()) {}
  MemoRef(MemoRef&& o) noexcept : memo_(std::move(o.memo_)), raw_(memo_.get()) {
    o.raw_.store(nullptr, std::memory_order_release);
  }
  MemoRef& operator=(const MemoRef& o) {
    if (this != &o) set(o.shared());
    return *this;
  }
  MemoRef& operator=(MemoRef&& o) noexcept {
    if (this != &o) {
      set(std::move(o.memo_));
      o.raw_.store(nullptr, std::memory_order_release);
    }
    return *this;
  }
  MemoRef& operator=(std::shared_ptr<Memo> memo) {
    set(std::move(memo));
    return *this;
  }
  Memo& operator*() const { return get(); }
  Memo* operator->() const { return &get(); }
  Memo& get() const {
    if (Memo* m = raw_.load(std::memory_order_acquire)) return *m;
    return make();
  }
  void fresh() { set(nullptr); }
  // Whether the memo has been made (for tests).
  bool made() const { return raw_.load(std::memory_order_acquire) != nullptr; }
  // The memo if it has been made, else null: for answers worth keeping only
  // beside a layout, not worth a memo of their own.
  Memo* if_made() const { return raw_.load(std::memory_order_acquire); }

 private:
  // Out of line, so that `get` stays a load and a test where it is read.
  [[gnu::noinline]] Memo& make() const {
    std::lock_guard<std::mutex> lock(memo_making_lock(this));
    if (Memo* m = raw_.load(std::memory_order_acquire)) return *m;
    memo_ = std::make_shared<Memo>();
    raw_.store(memo_.get(), std::memory_order_release);
    return *memo_;
  }
  std::shared_ptr<Memo> shared() const {
    get();
    return memo_;
  }
  void set(std::shared_ptr<Memo> memo) {
    memo_ = std::move(memo);
    raw_.store(memo_.get(), std::memory_order_release);
  }
  mutable std::shared_ptr<Memo> memo_;  // written once, before raw_
  mutable std::atomic<Memo*> raw_{nullptr};
};

}  // namespace miraloten::layout
