// The module's operator new and delete (this binary replaces the global ones
// with them): every block handed out holds the bytes asked for and keeps
// them until freed, whichever delete frees it, on whichever thread, and
// blocks the C library made directly may be given back through delete.
#include "python/block_cache.cpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// Blocks malloc made, freed through delete: what the module's delete takes
// (a sanitizer's allocator, in place of it, reports the mismatch).
#if defined(__GLIBC__) && !defined(MIRALOTEN_SANITIZED)
constexpr bool kMallocBlocksToDelete = true;
#else
constexpr bool kMallocBlocksToDelete = false;
#endif

struct Block {
  unsigned char* p = nullptr;
  size_t n = 0;
  unsigned char fill = 0;
};

void check_room(const Block& b) {
#if defined(__GLIBC__)
  ASSERT_GE(malloc_usable_size(b.p), b.n);
#endif
  (void)b;
}

Block make(size_t n, unsigned char fill, bool from_malloc = false) {
  Block b{static_cast<unsigned char*>(from_malloc ? std::malloc(n == 0 ? 1 : n) : ::operator new(n)), n, fill};
  std::memset(b.p, fill, n);
  return b;
}

// The sized delete where the compiler has it (clang before 19 only with a
// switch), else the plain one.
void delete_block(void* p, size_t n, bool sized) {
#if defined(__cpp_sized_deallocation)
  if (sized) {
    ::operator delete(p, n);
    return;
  }
#endif
  (void)n, (void)sized;
  ::operator delete(p);
}

// Frees a block after checking its bytes, by the sized or the plain delete.
void give_back(const Block& b, bool sized) {
  for (size_t i = 0; i < b.n; ++i) ASSERT_EQ(b.p[i], b.fill) << "byte " << i << " of a block of " << b.n;
  delete_block(b.p, b.n, sized);
}

TEST(BlockCache, BlocksOfEverySizeKeepTheirBytesThroughChurn) {
  std::mt19937 rng(7);
  std::vector<Block> live;
  for (int step = 0; step < 200000; ++step) {
    const bool grow = live.size() < 64 || (live.size() < 4000 && rng() % 2 == 0);
    if (grow) {
      // Mostly the sizes kept (up to 1,016 bytes), some past them; every
      // tenth block made by malloc itself and freed through delete.
      const size_t n = rng() % 8 == 0 ? rng() % 4096 : rng() % 1100;
      Block b = make(n, static_cast<unsigned char>(rng()), kMallocBlocksToDelete && rng() % 10 == 0);
      check_room(b);
      live.push_back(b);
    } else {
      const size_t at = rng() % live.size();
      give_back(live[at], rng() % 3 != 0);
      live[at] = live.back();
      live.pop_back();
    }
  }
  for (const Block& b : live) give_back(b, true);
}

TEST(BlockCache, BlocksFreedOnAnotherThreadServeThatThreadAndEndWithIt) {
  std::vector<Block> made;
  for (size_t i = 0; i < 20000; ++i) made.push_back(make(i % 1024, static_cast<unsigned char>(i)));
  std::thread other([&] {
    // Frees the first thread's blocks, then makes blocks of the same sizes
    // (from what it freed) and checks them, and ends holding some freed.
    for (const Block& b : made) give_back(b, true);
    std::vector<Block> mine;
    for (size_t i = 0; i < 20000; ++i) {
      Block b = make(i % 1024, static_cast<unsigned char>(i * 3));
      check_room(b);
      mine.push_back(b);
    }
    for (const Block& b : mine) give_back(b, false);
  });
  other.join();
  // This thread's own blocks still come and go as before.
  for (size_t i = 0; i < 1000; ++i) {
    Block b = make(i, static_cast<unsigned char>(i));
    check_room(b);
    give_back(b, true);
  }
}

TEST(BlockCache, ZeroByteRequestsGiveDistinctBlocks) {
  void* a = ::operator new(0);
  void* b = ::operator new(0);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(a, b);
  delete_block(a, 0, true);
  delete_block(b, 0, false);
}

}  // namespace
