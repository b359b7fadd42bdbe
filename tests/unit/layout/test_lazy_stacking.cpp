// A long box paginated lazily: its children are laid out as their pages
// come and let go once placed, so what is held when page N is placed is a
// page or two, not the document; the pages are those of the eager
// pagination, which lays the whole box out first.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fakes.h"
#include "layout/containers/container.h"
#include "layout/core/paginate.h"
#include "tracked_children.h"

namespace miraloten::layout {
namespace lazy_stacking_test {

using namespace testing;

using tracked::Ledger;
using tracked::Pagination;
using tracked::TrackedKid;

Pt pts(double v) { return Pt::from_milli(int64_t(v * 1000)); }

// A body of `n` blocks 20 pt tall with collapsing margins of 4 and 6 pt,
// every 7th with a top margin of 0.
std::unique_ptr<ContainerFlowable> long_body(size_t n, const std::shared_ptr<Ledger>& ledger) {
  ledger->laid_out.assign(n, false);
  ledger->alive.assign(n, 0);
  std::vector<FlowableBox> blocks;
  for (size_t i = 0; i < n; ++i) {
    std::vector<FlowableBox> inner;
    inner.push_back(std::make_unique<TrackedKid>(i, pts(20), ledger));
    auto block = std::make_unique<ContainerFlowable>(std::move(inner), pts(12), pts(12));
    block->margin.set(0, css::LengthValue::absolute(pts(i % 7 == 0 ? 0 : 4)));
    block->margin.set(2, css::LengthValue::absolute(pts(6)));
    blocks.push_back(std::move(block));
  }
  return std::make_unique<ContainerFlowable>(std::move(blocks), pts(12), pts(12));
}

// The same blocks one level down, in a box between a heading and a footer.
std::unique_ptr<ContainerFlowable> wrapped_body(size_t n, const std::shared_ptr<Ledger>& ledger) {
  std::vector<FlowableBox> parts;
  parts.push_back(std::make_unique<ContainerFlowable>(std::vector<FlowableBox>{}, pts(12), pts(12)));
  auto inner = long_body(n, ledger);
  inner->margin.set(0, css::LengthValue::absolute(pts(9)));
  parts.push_back(std::move(inner));
  parts.push_back(std::make_unique<ContainerFlowable>(std::vector<FlowableBox>{}, pts(12), pts(12)));
  return std::make_unique<ContainerFlowable>(std::move(parts), pts(12), pts(12));
}

Pagination paginate_body(size_t n, bool lazy, bool wrapped = false) {
  auto ledger = std::make_shared<Ledger>();
  FlowableBox story = wrapped ? FlowableBox(wrapped_body(n, ledger)) : FlowableBox(long_body(n, ledger));
  return tracked::paginate_tracked(std::move(story), ledger, 200, 300, lazy);
}

TEST(LazyStacking, LongBodyHoldsAboutAPageAndPlacesTheSamePages) {
  // 2,000 blocks of about 30 pt on 300 pt pages: about 10 a page, 200 pages.
  const size_t n = 2000;
  const Pagination eager = paginate_body(n, false);
  const Pagination lazy = paginate_body(n, true);
  ASSERT_GT(eager.pages.size(), 150u);
  EXPECT_EQ(lazy.pages, eager.pages);
  // Eager: the whole body is laid out before the first page is placed.
  EXPECT_EQ(eager.first_held, n);
  // Lazy: the page in hand, the next one measured ahead, and what the
  // split walk reads past the page's end.
  EXPECT_LE(lazy.most_held, 40u);
}

TEST(LazyStacking, ABodyInAWrapperIsLaidOutAsLazily) {
  const size_t n = 2000;
  const Pagination eager = paginate_body(n, false, true);
  const Pagination lazy = paginate_body(n, true, true);
  ASSERT_GT(eager.pages.size(), 150u);
  EXPECT_EQ(lazy.pages, eager.pages);
  EXPECT_EQ(eager.first_held, n);
  EXPECT_LE(lazy.most_held, 40u);
}

}  // namespace lazy_stacking_test
}  // namespace miraloten::layout
