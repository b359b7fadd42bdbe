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

namespace miraloten::layout {
namespace lazy_stacking_test {

using namespace testing;

// Which children are laid out and which are still alive, shared by the
// children and their copies.
struct Ledger {
  std::vector<bool> laid_out;
  std::vector<int> alive;
  // Children laid out and still held somewhere.
  size_t held() const {
    size_t n = 0;
    for (size_t i = 0; i < laid_out.size(); ++i) n += laid_out[i] && alive[i] > 0 ? 1 : 0;
    return n;
  }
};

struct TrackedKid final : Flowable {
  size_t index;
  Pt h;
  std::shared_ptr<Ledger> ledger;
  TrackedKid(size_t i, Pt height, std::shared_ptr<Ledger> l) : index(i), h(height), ledger(std::move(l)) {
    ++ledger->alive[index];
  }
  TrackedKid(const TrackedKid& o) : Flowable(o), index(o.index), h(o.h), ledger(o.ledger) { ++ledger->alive[index]; }
  ~TrackedKid() override { --ledger->alive[index]; }
  FlowableBox clone_box() const override { return std::make_unique<TrackedKid>(*this); }
  Size wrap(Pt aw, Pt) const override {
    ledger->laid_out[index] = true;
    return {aw, h};
  }
  // Where it is drawn, and how many children are held then.
  void draw(Canvas& c, Pt, Pt y, Pt, Pt) const override {
    c.meta("tracked", std::to_string(index) + "@" + std::to_string(y.to_milli()) + " held " +
                          std::to_string(ledger->held()));
  }
  std::string_view type_name() const override { return "TrackedKid"; }
};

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
    block->margin[0] = css::LengthValue::absolute(pts(i % 7 == 0 ? 0 : 4));
    block->margin[2] = css::LengthValue::absolute(pts(6));
    blocks.push_back(std::move(block));
  }
  return std::make_unique<ContainerFlowable>(std::move(blocks), pts(12), pts(12));
}

// The same blocks one level down, in a box between a heading and a footer.
std::unique_ptr<ContainerFlowable> wrapped_body(size_t n, const std::shared_ptr<Ledger>& ledger) {
  std::vector<FlowableBox> parts;
  parts.push_back(std::make_unique<ContainerFlowable>(std::vector<FlowableBox>{}, pts(12), pts(12)));
  auto inner = long_body(n, ledger);
  inner->margin[0] = css::LengthValue::absolute(pts(9));
  parts.push_back(std::move(inner));
  parts.push_back(std::make_unique<ContainerFlowable>(std::vector<FlowableBox>{}, pts(12), pts(12)));
  return std::make_unique<ContainerFlowable>(std::move(parts), pts(12), pts(12));
}

struct Pagination {
  std::vector<std::vector<std::string>> pages;  // "index@y" per page
  size_t most_held = 0, first_held = 0;
};

Pagination paginate_body(size_t n, bool lazy, bool wrapped = false) {
  auto ledger = std::make_shared<Ledger>();
  PaginationInput in;
  in.templates = {page_template(canvas::template_kind::DEFAULT, "any", {rect(0, 0, 200, 300)})};
  in.story.push_back(wrapped ? FlowableBox(wrapped_body(n, ledger)) : FlowableBox(long_body(n, ledger)));
  in.exact_wrapped_heights = !lazy;
  auto r = paginate_frames(std::move(in));
  Pagination out;
  if (!r.ok()) {
    ADD_FAILURE() << r.error().to_string();
    return out;
  }
  bool first = true;
  for (const auto& page : metas(r.value().document, "tracked")) {
    auto& p = out.pages.emplace_back();
    for (const std::string& v : page) {
      const size_t cut = v.find(" held ");
      p.push_back(v.substr(0, cut));
      const size_t held = std::stoul(v.substr(cut + 6));
      out.most_held = std::max(out.most_held, held);
      if (first) out.first_held = held, first = false;
    }
  }
  return out;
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
