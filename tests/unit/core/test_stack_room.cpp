#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include <gtest/gtest.h>

#include "core/stack_room.h"

namespace {

using miraloten::core::stack_room;

// The room seen below `levels` frames of about 1 KiB each: each frame's
// array stays live across the call below it, so no compiler folds the
// recursion into a loop.
[[gnu::noinline]] size_t room_below(int levels) {
  char frame[1024];
  asm volatile("" : : "r"(frame) : "memory");
  const size_t room = levels == 0 ? stack_room() : room_below(levels - 1);
  asm volatile("" : : "r"(frame) : "memory");
  return room;
}

TEST(StackRoom, ShrinksWithDepthAndStaysWithinTheThreadsStack) {
  struct Seen {
    size_t top = 0, deep = 0;
  } seen;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 1024 * 1024), 0);
  pthread_t t;
  ASSERT_EQ(pthread_create(
                &t, &attr,
                [](void* p) -> void* {
                  auto& s = *static_cast<Seen*>(p);
                  s.top = stack_room();
                  s.deep = room_below(64);
                  return nullptr;
                },
                &seen),
            0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  // A sanitizer's thread-local data may take a large part of the stack's
  // allocation, so only the upper bound is the thread's size.
  EXPECT_LT(seen.top, size_t(1024 * 1024));
  // 64 frames of over 1 KiB each.
  EXPECT_LT(seen.deep + 64 * 1024, seen.top);
}

}  // namespace
