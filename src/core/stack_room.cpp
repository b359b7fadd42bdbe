#include "core/stack_room.h"

#include <pthread.h>

#include <cstdint>

namespace miraloten::core {

namespace {

// The lowest usable address of the thread's stack (stacks grow down), 0 while
// unread, UINTPTR_MAX when it cannot be read.
thread_local uintptr_t stack_floor = 0;

uintptr_t read_stack_floor() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return UINTPTR_MAX;
  void* low = nullptr;
  size_t size = 0;
  size_t guard = 0;
  const bool read = pthread_attr_getstack(&attr, &low, &size) == 0;
  pthread_attr_getguardsize(&attr, &guard);
  pthread_attr_destroy(&attr);
  if (!read || !low || size == 0) return UINTPTR_MAX;
  return reinterpret_cast<uintptr_t>(low) + guard;
}

}  // namespace

size_t stack_room() {
  if (stack_floor == 0) stack_floor = read_stack_floor();
  if (stack_floor == UINTPTR_MAX) return SIZE_MAX;
  // The frame address is the real stack's even where locals live elsewhere
  // (AddressSanitizer's fake stacks).
  const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return here > stack_floor ? size_t(here - stack_floor) : 0;
}

}  // namespace miraloten::core
