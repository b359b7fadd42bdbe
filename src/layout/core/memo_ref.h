// A box's layout memo, shared with its plain copies, made on its first use:
// the boxes of a long story wait for their page, and an empty memo each
// would be memory held for nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>

namespace miraloten::layout {

// The lock a memo is made under, striped by the address of its reference:
// boxes laid out on several threads at once rarely meet on one lock.
inline std::mutex& memo_making_lock(const void* at) {
  static std::mutex making[32];
  return making[(reinterpret_cast<uintptr_t>(at) >> 6) & 31];
}

// One pointer wide: the memo and its count of references in one block. A
// copy shares the memo (making it first), a move takes it; `fresh()` gives
// the box a memo of its own, made when first used. Made once under a lock,
// then read through the one atomic pointer.
template <class Memo>
class MemoRef {
 public:
  MemoRef() = default;
  MemoRef(const MemoRef& o) : node_(o.node().retain()) {}
  MemoRef(MemoRef&& o) noexcept : node_(o.take()) {}
  MemoRef& operator=(const MemoRef& o) {
    if (this != &o) set(o.node().retain());
    return *this;
  }
  MemoRef& operator=(MemoRef&& o) noexcept {
    if (this != &o) set(o.take());
    return *this;
  }
  ~MemoRef() { set(nullptr); }

  Memo& operator*() const { return get(); }
  Memo* operator->() const { return &get(); }
  Memo& get() const { return node().memo; }
  void fresh() { set(nullptr); }
  // Whether the memo has been made (for tests).
  bool made() const { return node_.load(std::memory_order_acquire) != nullptr; }
  // The memo if it has been made, else null: for answers worth keeping only
  // beside a layout, not worth a memo of their own.
  Memo* if_made() const {
    Node* n = node_.load(std::memory_order_acquire);
    return n ? &n->memo : nullptr;
  }

 private:
  struct Node {
    std::atomic<size_t> refs{1};
    Memo memo;
    Node* retain() {
      refs.fetch_add(1, std::memory_order_relaxed);
      return this;
    }
  };
  Node& node() const {
    if (Node* n = node_.load(std::memory_order_acquire)) return *n;
    return make();
  }
  // Out of line, so that `get` stays a load and a test where it is read.
  [[gnu::noinline]] Node& make() const {
    std::lock_guard<std::mutex> lock(memo_making_lock(this));
    if (Node* n = node_.load(std::memory_order_acquire)) return *n;
    Node* n = new Node();
    node_.store(n, std::memory_order_release);
    return *n;
  }
  Node* take() noexcept { return node_.exchange(nullptr, std::memory_order_acq_rel); }
  // Holds `n` (a reference already counted for it) in place of the memo.
  void set(Node* n) noexcept {
    Node* old = node_.exchange(n, std::memory_order_acq_rel);
    if (old && old->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete old;
  }

  mutable std::atomic<Node*> node_{nullptr};
};

}  // namespace miraloten::layout
