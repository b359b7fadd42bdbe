// A document-long multi-column box paginated lazily: its children are laid
// out as the page being filled needs them and let go once placed, so what is
// held when page N is placed is about a page or two; the pages are those of
// the eager pagination, which measures the whole box first.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fakes.h"
#include "layout/containers/container.h"
#include "layout/core/paginate.h"
#include "layout/flex/multicol.h"
#include "tracked_children.h"

namespace miraloten::layout {
namespace lazy_columns_test {

using namespace testing;

using tracked::Ledger;
using tracked::Pagination;
using tracked::TrackedKid;

Pt pts(double v) { return Pt::from_milli(int64_t(v * 1000)); }

std::unique_ptr<MultiColumnFlowable> columns(std::vector<FlowableBox> kids, uint64_t count, bool fill_auto = false) {
  auto m = std::make_unique<MultiColumnFlowable>();
  m->column_count = count;
  m->count_auto = false;
  m->em_base = m->rem_base = pts(12);
  m->fill_auto = fill_auto;
  m->children = std::move(kids);
  return m;
}

std::unique_ptr<ContainerFlowable> box(std::vector<FlowableBox> kids) {
  return std::make_unique<ContainerFlowable>(std::move(kids), pts(12), pts(12));
}

// `n` children of 11 to 29 pt; every 37th a box avoiding breaks inside it
// around three children, every 53rd one with a negative top margin.
std::vector<FlowableBox> kids(size_t n, const std::shared_ptr<Ledger>& ledger, size_t salt) {
  std::vector<FlowableBox> out;
  for (size_t i = 0; i < n; ++i) {
    const Pt h = pts(double(11 + (i * 7 + salt) % 19));
    if (i % 37 == 36) {
      std::vector<FlowableBox> inner;
      for (int k = 0; k < 3; ++k) inner.push_back(std::make_unique<TrackedKid>(h, ledger));
      auto b = box(std::move(inner));
      b->fragmentation.break_inside = BreakInside::Avoid;
      out.push_back(std::move(b));
    } else if (i % 53 == 52) {
      std::vector<FlowableBox> inner;
      inner.push_back(std::make_unique<TrackedKid>(h + pts(30), ledger));
      auto b = box(std::move(inner));
      b->margin.set(0, css::LengthValue::absolute(pts(-12)));
      out.push_back(std::move(b));
    } else {
      out.push_back(std::make_unique<TrackedKid>(h, ledger));
    }
  }
  return out;
}

enum class Shape { Balanced, AutoFill, Spanners, Nested };

FlowableBox document(Shape shape, size_t n, const std::shared_ptr<Ledger>& ledger) {
  std::vector<FlowableBox> parts;
  switch (shape) {
    case Shape::Balanced: parts.push_back(columns(kids(n, ledger, 0), 2)); break;
    case Shape::AutoFill: parts.push_back(columns(kids(n, ledger, 0), 3, true)); break;
    case Shape::Spanners:
      // Column runs between spanning children, as a box with spanners holds them.
      for (size_t s = 0; s < 4; ++s) {
        parts.push_back(columns(kids(n / 4, ledger, s), 2));
        parts.push_back(std::make_unique<TrackedKid>(pts(40), ledger));
      }
      break;
    case Shape::Nested: {
      // Every 50th child is itself a box in two columns.
      std::vector<FlowableBox> outer = kids(n, ledger, 0);
      for (size_t i = 49; i < outer.size(); i += 50) outer[i] = columns(kids(12, ledger, i), 2);
      parts.push_back(columns(std::move(outer), 3));
      break;
    }
  }
  auto body = box(std::move(parts));
  // The body holds the columns as a box holds them: through one wrapper.
  std::vector<FlowableBox> top;
  top.push_back(std::move(body));
  return box(std::move(top));
}

Pagination paginate(Shape shape, size_t n, bool lazy) {
  auto ledger = std::make_shared<Ledger>();
  FlowableBox story = document(shape, n, ledger);
  return tracked::paginate_tracked(std::move(story), ledger, 300, 400, lazy);
}

TEST(LazyColumns, LongColumnsHoldAConstantAheadAndPlaceTheSamePages) {
  // 6,000 children of about 20 pt in two or three columns of 400 pt pages:
  // 40 to 60 a page, about 120 pages. Under the sanitizers half as many:
  // still about twice what the columns read ahead, so placed children are
  // let go on the same paths, in half the time.
#ifdef MIRALOTEN_SANITIZED
  const size_t n = 3000;
#else
  const size_t n = 6000;
#endif
  // Measured without a bound, as a box of auto height measures them, the
  // columns may balance until their content passes k columns of the
  // tallest page (200 in): that much is read ahead (about 720 children a
  // column here), then the page in hand and the next one.
  struct Case {
    const char* name;
    Shape shape;
    size_t most_held;
  } cases[] = {{"balanced", Shape::Balanced, 1600}, {"spanners", Shape::Spanners, 1600}, {"nested", Shape::Nested, 2500}};
  for (const Case& c : cases) {
    const Pagination eager = paginate(c.shape, n, false);
    const Pagination lazy = paginate(c.shape, n, true);
    ASSERT_GT(eager.pages.size(), n / 60) << c.name;
    EXPECT_EQ(lazy.pages, eager.pages) << c.name;
    // Eager: the whole box is measured before the first page is placed.
    EXPECT_GT(eager.first_held, n / 2) << c.name;
    EXPECT_LE(lazy.most_held, c.most_held) << c.name;
  }
}

TEST(LazyColumns, AutoFillPlacesTheSamePages) {
  const Pagination eager = paginate(Shape::AutoFill, 1200, false);
  const Pagination lazy = paginate(Shape::AutoFill, 1200, true);
  ASSERT_GT(eager.pages.size(), 10u);
  EXPECT_EQ(lazy.pages, eager.pages);
}

}  // namespace lazy_columns_test
}  // namespace miraloten::layout
