#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/small_vector.h"

using miraloten::core::SmallVector;

namespace {

// An item that counts the live ones, so that an item made twice, never
// destroyed or destroyed twice shows in the count.
struct Counted {
  static inline int live = 0;
  std::string text;
  explicit Counted(std::string t = {}) : text(std::move(t)) { ++live; }
  Counted(const Counted& o) : text(o.text) { ++live; }
  Counted(Counted&& o) noexcept : text(std::move(o.text)) { ++live; }
  Counted& operator=(const Counted&) = default;
  Counted& operator=(Counted&&) = default;
  ~Counted() { --live; }
  bool operator==(const Counted& o) const { return text == o.text; }
};

}  // namespace

// Random edits applied alike to a list and to a std::vector: the items must
// agree after every step, across the move to the heap, emptying, resizing,
// copies and moves (a moved-from list is empty and usable), and the live
// items must be exactly those of the two lists.
TEST(SmallVector, AgreesWithVectorThroughEdits) {
  {
    std::mt19937 rng(7);
    SmallVector<Counted, 2> list;
    std::vector<Counted> want;
    for (int step = 0; step < 4000; ++step) {
      // Long texts, so that a stale or doubly moved item shows.
      const std::string item = "item number " + std::to_string(step) + " of the random edits";
      switch (rng() % 9) {
        case 0: case 1: list.push_back(Counted(item)); want.push_back(Counted(item)); break;
        case 2: list.emplace_back(item.substr(0, 5)); want.emplace_back(item.substr(0, 5)); break;
        case 3: if (!want.empty()) { list.pop_back(); want.pop_back(); } break;
        case 4: list.reserve(rng() % 6); break;
        case 5: {
          const size_t n = rng() % 5;
          list.resize(n);
          want.resize(n);
          break;
        }
        case 6:
          if (rng() % 4 == 0) {
            list.clear();
            want.clear();
          } else if (!want.empty()) {  // an item of the list itself, while the list may grow
            list.push_back(list.front());
            want.push_back(want.front());
          }
          break;
        case 7: { SmallVector<Counted, 2> copy(list); list = copy; EXPECT_EQ(copy, want); break; }
        default: {
          SmallVector<Counted, 2> moved(std::move(list));
          EXPECT_TRUE(list.empty());
          list.emplace_back("left behind");
          list = std::move(moved);
          EXPECT_TRUE(moved.empty());
          break;
        }
      }
      ASSERT_EQ(list, want) << "step " << step;
      ASSERT_EQ(Counted::live, int(2 * want.size())) << "step " << step;
      if (!want.empty()) {
        ASSERT_EQ(list.front(), want.front());
        ASSERT_EQ(list.back(), want.back());
      }
    }
  }
  EXPECT_EQ(Counted::live, 0);
}

// Items that only move (a unique_ptr) go to the heap, with a move of the
// list, and into a list on the heap that takes one whose items are in its
// room.
TEST(SmallVector, MoveOnlyItemsInRoomAndOnHeap) {
  SmallVector<std::unique_ptr<int>, 1> list;
  list.push_back(std::make_unique<int>(1));
  list.push_back(std::make_unique<int>(2));  // to the heap
  SmallVector<std::unique_ptr<int>, 1> moved(std::move(list));
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(*moved[0], 1);
  EXPECT_EQ(*moved[1], 2);
  SmallVector<std::unique_ptr<int>, 1> single;
  single.push_back(std::make_unique<int>(3));
  moved = std::move(single);  // a heap list takes a list in its room
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(*moved[0], 3);
  EXPECT_TRUE(single.empty());
}
