// Sibling margins in the container split: the room the split point counts
// matches the layout's stacking (collapsed margins), and a child that
// overflows only by its bottom margin stays (the margin is truncated there).
#include <gtest/gtest.h>

#include "container_fakes.h"

namespace miraloten::layout {
namespace {

using namespace testing;

// Four 40 pt children whose 10 pt margins collapse: 40 + 30 + 30 + 30 stacked,
// inside 1 pt paddings that keep the edge margins in the box.
std::unique_ptr<ContainerFlowable> margined(bool clear_third) {
  std::vector<FlowableBox> children;
  for (const char* label : {"a", "b", "c", "d"}) {
    auto k = kid(40, label);
    k->margins = std::pair{P(10), P(10)};
    if (clear_third && std::string(label) == "c") k->clear = 2;
    children.push_back(std::move(k));
  }
  auto c = testing::box(std::move(children));
  c->padding.set(0, L(1)), c->padding.set(2, L(1));
  return c;
}

std::vector<std::string> labels(const Flowable& f) {
  std::vector<std::string> out;
  for (const auto& k : static_cast<const ContainerFlowable&>(f).children) out.push_back(static_cast<const Kid&>(*k).label);
  return out;
}

TEST(ContainerSplitMargins, PlacesWhatTheStackedLayoutHolds) {
  struct Row {
    const char* name;
    double height;
    bool clear_third;
    std::vector<std::string> first, rest;
  };
  const std::vector<Row> rows = {
      {"collapsed sibling margins", 101, false, {"a", "b", "c"}, {"d"}},
      {"bottom margin truncated at the break", 91, false, {"a", "b", "c"}, {"d"}},
      {"border box does not fit", 90, false, {"a", "b"}, {"c", "d"}},
      {"clearance keeps both margins", 95, true, {"a", "b"}, {"c", "d"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto c = margined(r.clear_third);
    EXPECT_EQ(ms(c->wrap(P(100), UNBOUNDED_HEIGHT).height), r.clear_third ? 2 + 40 + 30 + 40 + 30 : 2 + 40 + 3 * 30);
    auto parts = c->split(P(100), P(r.height));
    ASSERT_TRUE(parts);
    EXPECT_EQ(labels(*parts->first), r.first);
    EXPECT_EQ(labels(*parts->rest), r.rest);
    // The first fragment never claims more than the height offered.
    EXPECT_LE(ms(parts->first->wrap(P(100), P(r.height)).height), r.height);
  }
}

}  // namespace
}  // namespace miraloten::layout
