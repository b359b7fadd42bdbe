#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/inline_list.h"

using miraloten::core::InlineList;

// Random edits applied alike to a list and to a std::vector: the items must
// agree after every step, across the move to the heap, emptying and coming
// back, copies, moves and release (a moved-from list is empty and usable).
TEST(InlineList, AgreesWithVectorThroughEdits) {
  std::mt19937 rng(5);
  InlineList<std::string, 2> list;
  std::vector<std::string> want;
  for (int step = 0; step < 4000; ++step) {
    // Long texts, so that a stale or doubly moved item shows.
    const std::string item = "item number " + std::to_string(step) + " of the random edits";
    switch (rng() % 8) {
      case 0: case 1: list.push_back(item); want.push_back(item); break;
      case 2: list.emplace_back(item.data(), 5); want.emplace_back(item.data(), 5); break;
      case 3: if (!want.empty()) { list.pop_back(); want.pop_back(); } break;
      case 4: list.reserve(rng() % 6); break;
      case 5:
        if (rng() % 4 == 0) {
          list.clear();
          want.clear();
        } else if (rng() % 4 == 0) {  // the items leave as a vector, in place or from the heap
          EXPECT_EQ(list.release(), want);
          EXPECT_TRUE(list.empty());
          list = InlineList<std::string, 2>();
          for (const std::string& s : want) list.push_back(s);
        }
        break;
      case 6: { InlineList<std::string, 2> copy(list); list = copy; EXPECT_EQ(copy, want); break; }
      default: {
        InlineList<std::string, 2> moved(std::move(list));
        EXPECT_TRUE(list.empty());
        list.push_back("left behind");
        list = std::move(moved);
        EXPECT_TRUE(moved.empty());
        break;
      }
    }
    ASSERT_EQ(list, want) << "step " << step;
    if (!want.empty()) {
      ASSERT_EQ(list.front(), want.front());
      ASSERT_EQ(list.back(), want.back());
    }
  }
}
