// Live and peak heap bytes, counted for a benchmark or a memory test: include
// in exactly one source file of the executable (it replaces the global
// operator new and delete). Sizes are what malloc reserved for each block
// (malloc_usable_size), so slack in an allocation counts as it should.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace peak_heap {
inline std::atomic<int64_t> g_live{0}, g_peak{0};
inline void note(int64_t delta) {
  const int64_t now = g_live.fetch_add(delta, std::memory_order_relaxed) + delta;
  int64_t peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}
// The bytes live now; the peak starts again from them.
inline int64_t start() {
  const int64_t base = g_live.load(std::memory_order_relaxed);
  g_peak.store(base, std::memory_order_relaxed);
  return base;
}
// The highest count of live bytes since `start`.
inline int64_t peak() { return g_peak.load(std::memory_order_relaxed); }
}  // namespace peak_heap

void* operator new(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  peak_heap::note(int64_t(malloc_usable_size(p)));
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
  if (p) peak_heap::note(-int64_t(malloc_usable_size(p)));
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }
