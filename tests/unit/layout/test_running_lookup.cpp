// The running-element lookup of margin boxes: exact names, one slot per
// page position, no fallback between positions.
#include <gtest/gtest.h>

#include "layout/core/running_lookup.h"

namespace {

using namespace miraloten;
using namespace miraloten::layout;

// The widths differ between entries while the height is fixed, so two slots never compare equal by
// accident.
RunningElementEntry entry(const char* id, int width) {
  return RunningElementEntry{id, Pt::from_points(width), Pt::from_points(10)};
}

// The loops cast 0 to 3 to RunningPosition, so they depend on the order start, first, last,
// first-except matching the order of the slot array.
TEST(RunningLookup, ExactNameAndOwnSlotOnly) {
  PageRunningContent empty;
  for (uint8_t p = 0; p < 4; ++p) EXPECT_EQ(find_running_element(empty, "header", RunningPosition(p)), nullptr);

  PageRunningContent page;
  page.running_elements["header"] = {entry("s", 1), entry("f", 2), entry("l", 3), entry("x", 4)};
  // Only the second slot is filled, so asking for first-except must give null instead of borrowing
  // the entry beside it.
  page.running_elements["footer"] = {std::nullopt, entry("ff", 5), std::nullopt, std::nullopt};
  page.running_elements[""] = {std::nullopt, entry("empty-name", 6), std::nullopt, std::nullopt};
  // A full copy, compared at the end to show that lookups, misses included, add no names to the
  // map.
  const PageRunningContent before = page;

  const char* ids[] = {"s", "f", "l", "x"};
  for (uint8_t p = 0; p < 4; ++p) {
    const RunningElementEntry* e = find_running_element(page, "header", RunningPosition(p));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->resource_id, ids[p]);
    // Pointers are compared, not values: the lookup hands out the entry stored in the page and
    // makes no copy.
    EXPECT_EQ(find_running_element(page, "header", RunningPosition(p)), e);  // the same entry again
  }
  EXPECT_EQ(find_running_element(page, "footer", RunningPosition::FirstExcept), nullptr);
  EXPECT_EQ(find_running_element(page, "footer", RunningPosition::First)->resource_id, "ff");
  for (const char* near_miss : {"Header", "HEADER", " header", "header ", "head"})
    EXPECT_EQ(find_running_element(page, near_miss, RunningPosition::First), nullptr) << near_miss;
  // A default string_view has a null data pointer and length 0, and it must still match the name
  // "".
  EXPECT_EQ(find_running_element(page, std::string_view(), RunningPosition::First)->resource_id, "empty-name");
  EXPECT_EQ(page, before);
}

}  // namespace
