// Scoped native threads with a fixed stack size. std::thread cannot set the
// stack size, so this is a small wrapper over POSIX threads.
//
// Every thread the system creates goes through here: it has no name and a
// stack of 2 MiB unless MIRALOTEN_THREAD_STACK_SIZE (a byte count, read once
// per process at the first thread creation) overrides it.
// Each thread takes its thread-local storage as it starts: the C library
// allocates it at the first use and ends the process when it cannot, which
// must not wait for the first exception thrown once memory has run out.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace miraloten::parallel {

inline constexpr size_t DEFAULT_THREAD_STACK_SIZE = 2 * 1024 * 1024;
inline constexpr size_t MIN_THREAD_STACK_SIZE = 8 * 1024;

// The stack size given to new threads, before the 8 KiB floor. Read once.
size_t thread_stack_size();

// The stack size from the override's text: a valid count replaces 2 MiB;
// an absent or invalid text keeps it.
size_t stack_size_from_text(std::optional<std::string_view> text);

// Why a thread did not start: the operating system's error code and the text
// "failed to spawn thread: <operating system error>".
struct SpawnFailure {
  int code = 0;
  std::string message;
};

// Ends the call for a thread that could not start: a shortage of memory (the
// stack could not be mapped, EAGAIN or ENOMEM) unwinds as std::bad_alloc, like
// any allocation that fails; any other reason is the internal failure
// "failed to spawn thread".
[[noreturn]] void fail_spawn(const SpawnFailure& failure);

// A joinable thread. It must be joined before it is destroyed; destroying an
// unjoined thread joins it.
class NativeThread {
 public:
  NativeThread() = default;
  NativeThread(const NativeThread&) = delete;
  NativeThread& operator=(const NativeThread&) = delete;
  NativeThread(NativeThread&& o) noexcept : handle_(o.handle_), body_(o.body_) {
    o.body_ = nullptr;
  }
  NativeThread& operator=(NativeThread&& o) noexcept;
  ~NativeThread() { join(); }

  // Starts `body` on a new thread. The body must not throw: an escaping
  // exception terminates the process.
  static Result<NativeThread, SpawnFailure> spawn(std::function<void()> body);

  bool joinable() const { return body_ != nullptr; }
  void join();

 private:
  pthread_t handle_{};
  std::function<void()>* body_ = nullptr;  // owned; non-null while joinable
};

}  // namespace miraloten::parallel
