// How much stack the calling thread has left: deep documents are cut to what
// the thread that compiles them (and the threads that lay them out) can hold.
#pragma once

#include <cstddef>

namespace miraloten::core {

// Bytes of stack between the caller's frame and the end of its thread's
// stack (the guard page excluded); SIZE_MAX when the thread's stack bounds
// cannot be read. The bounds are read once per thread.
size_t stack_room();

}  // namespace miraloten::core
