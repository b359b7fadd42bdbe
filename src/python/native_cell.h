// The cell behind every native-object capsule: a non-blocking lock, a poison
// flag and the object. Python-free, so that the C++ tests and the test hooks
// exercise the very code the module runs.
//
// A call try-locks the cell for its whole duration (never waits). When an
// internal failure unwinds through the guard of a call, the cell is poisoned
// for good: every later lock attempt reports it.
#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <utility>

#include "core/op_value.h"

namespace miraloten::python {

struct NativeObjectCell {
  NativeObjectCell() = default;
  explicit NativeObjectCell(std::shared_ptr<core::NativeObject> o) : object(std::move(o)) {}

  std::atomic<bool> locked{false};
  bool poisoned = false;  // read and written only by the lock holder
  // The object, of the type its capsule name stands for; empty only in the
  // bare cells of the test hooks.
  std::shared_ptr<core::NativeObject> object;
};

enum class CellLock { Acquired, Busy, Poisoned };

// Proof that the current call holds a cell's lock.
class NativeObjectGuard {
 public:
  NativeObjectGuard() = default;
  NativeObjectGuard(NativeObjectGuard&& o) noexcept
      : cell_(std::exchange(o.cell_, nullptr)), unwinding_at_lock_(o.unwinding_at_lock_) {}
  NativeObjectGuard& operator=(NativeObjectGuard&& o) noexcept {
    if (this != &o) {
      release();
      cell_ = std::exchange(o.cell_, nullptr);
      unwinding_at_lock_ = o.unwinding_at_lock_;
    }
    return *this;
  }
  NativeObjectGuard(const NativeObjectGuard&) = delete;
  NativeObjectGuard& operator=(const NativeObjectGuard&) = delete;
  ~NativeObjectGuard() { release(); }

  // Busy comes before poisoned: a poisoned cell in use reports busy.
  static CellLock try_lock(NativeObjectCell& cell, NativeObjectGuard& out) {
    bool expected = false;
    if (!cell.locked.compare_exchange_strong(expected, true, std::memory_order_acquire, std::memory_order_relaxed))
      return CellLock::Busy;
    NativeObjectGuard guard;
    guard.cell_ = &cell;
    guard.unwinding_at_lock_ = std::uncaught_exceptions();
    if (cell.poisoned) return CellLock::Poisoned;  // guard released on return
    out = std::move(guard);
    return CellLock::Acquired;
  }

  bool held() const { return cell_ != nullptr; }
  NativeObjectCell& cell() const { return *cell_; }
  template <class T>
  T& value() const {
    return core::native_value<T>(*cell_->object);
  }

  // Poisons the cell when a failure started unwinding since the lock was
  // taken, then unlocks.
  void release() noexcept {
    if (!cell_) return;
    if (std::uncaught_exceptions() > unwinding_at_lock_) cell_->poisoned = true;
    std::exchange(cell_, nullptr)->locked.store(false, std::memory_order_release);
  }

 private:
  NativeObjectCell* cell_ = nullptr;
  int unwinding_at_lock_ = 0;
};

}  // namespace miraloten::python
