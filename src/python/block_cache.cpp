// The module's small blocks, kept by the thread that frees them for its next
// requests of their size. Part of the module alone: the engine library's
// test and benchmark programs keep the standard library's allocation (some
// count it with their own operator new).
//
// A page's layout and writing make and free a few thousand small blocks,
// and the next page makes the same ones again. The C library keeps only a
// few freed blocks of each size per thread; the rest go back to its shared
// lists, where each large request merges them with their neighbours and
// the next requests sort them out again. In a large heap (a document of
// thousands of pages, its story still held) those neighbours are far apart,
// and that walk made the cost of a page grow with the document. Here a
// thread keeps up to about 64 KiB of freed blocks per size, so a page's
// blocks come back without the library's lists.
//
// Every block held is one the C library made (usable size as its
// `malloc_usable_size` gives it), so a block may be freed by either side:
// code outside the engine frees the engine's blocks with `free`, and the
// engine's deletes take blocks the standard library made. Built for the GNU
// C library alone, and not in sanitizer builds (their allocators check every
// block's life).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <new>

#if defined(__GLIBC__) && !defined(MIRALOTEN_SANITIZED)
#include <malloc.h>

namespace {

// Usable sizes of the library's blocks are 16 k + 8 bytes; class k holds
// those of exactly that size, up to 1,016 bytes.
constexpr size_t kClasses = 64;
constexpr size_t kLargestKept = 16 * (kClasses - 1) + 8;
constexpr size_t kBytesPerClass = 64 * 1024;
constexpr uint32_t kMostPerClass = 1024;

struct FreeBlock {
  FreeBlock* next;
};

struct BlockCache {
  FreeBlock* heads[kClasses];
  uint32_t counts[kClasses];
  bool flushing_registered;
  bool ended;  // the thread is ending: blocks go straight back
};

// Trivial, so that it is there (zeroed) for any delete, before and after the
// thread's other objects.
thread_local constinit BlockCache cache{};

void flush(BlockCache& c) {
  for (size_t k = 0; k < kClasses; ++k) {
    for (FreeBlock* b = c.heads[k]; b;) {
      FreeBlock* next = b->next;
      std::free(b);
      b = next;
    }
    c.heads[k] = nullptr;
    c.counts[k] = 0;
  }
}

// Gives the thread's blocks back as it ends.
struct Flusher {
  ~Flusher() {
    cache.ended = true;
    flush(cache);
  }
};
thread_local Flusher flusher;

constexpr uint32_t most_in(size_t k) {
  const size_t fit = kBytesPerClass / (16 * k + 8);
  return fit < kMostPerClass ? uint32_t(fit) : kMostPerClass;
}

// The class whose blocks hold n bytes.
inline size_t class_for(size_t n) { return n <= 24 ? 1 : (n + 7) / 16; }

void* allocate(size_t n) {
  if (n <= kLargestKept) {
    BlockCache& c = cache;
    const size_t k = class_for(n);
    if (FreeBlock* b = c.heads[k]) {
      c.heads[k] = b->next;
      --c.counts[k];
      return b;
    }
  }
  for (;;) {
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) return nullptr;
    handler();
  }
}

// Whether the C library rounds a request of n bytes up to 16 class_for(n) +
// 8 usable bytes (or more), as its own allocator does: a sized delete then
// names its block's class without asking for the block's size. Checked once;
// an allocator put in its place (other rounding) is asked each time.
bool rounds_to_classes() {
  static const bool rounds = [] {
    for (size_t n : {1, 9, 17, 24, 25, 40, 41, 100, 1000, 1016}) {
      void* p = std::malloc(n);
      const size_t usable = p ? malloc_usable_size(p) : 0;
      std::free(p);
      if (usable != 16 * class_for(n) + 8) return false;
    }
    return true;
  }();
  return rounds;
}

// Keeps a block of class k (one whose usable size is at least 16 k + 8).
void keep(void* p, size_t k) noexcept {
  BlockCache& c = cache;
  if (!c.ended && c.counts[k] < most_in(k)) {
    if (!c.flushing_registered) {
      c.flushing_registered = true;
      // Made now, so that it runs as the thread ends.
      static_cast<void>(&flusher);
    }
    FreeBlock* b = static_cast<FreeBlock*>(p);
    b->next = c.heads[k];
    c.heads[k] = b;
    ++c.counts[k];
    return;
  }
  std::free(p);
}

void release(void* p) noexcept {
  if (!p) return;
  const size_t usable = malloc_usable_size(p);
  if ((usable & 15) == 8 && usable >= 24 && usable <= kLargestKept) {
    keep(p, usable / 16);
    return;
  }
  std::free(p);
}

// A block of n bytes asked for.
void release(void* p, size_t n) noexcept {
  if (!p) return;
  if (n <= kLargestKept && rounds_to_classes()) {
    keep(p, class_for(n));
    return;
  }
  release(p);
}

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t n) noexcept { release(p, n); }
void operator delete[](void* p, std::size_t n) noexcept { release(p, n); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

#endif
