// Splits that share instead of copy: a container's copies and split rests
// share its children (a change through one never reaches another), a long
// container splits page after page in time linear in its children, and a
// paragraph's parts reuse the lines they were cut from only where breaking
// their text again gives the very same lines.
#include <gtest/gtest.h>

#include <random>

#include "container_fakes.h"
#include "layout/containers/child_list.h"
#include "layout/text/paragraph.h"
#include "text_fixtures.h"

using namespace miraloten;
using namespace miraloten::layout;
using namespace miraloten::layout::testing;

namespace {

// A child counting its clones in a counter shared by its copies.
struct CountedKid final : Flowable {
  Pt h;
  std::shared_ptr<int> clones;
  CountedKid(Pt height, std::shared_ptr<int> counter) : h(height), clones(std::move(counter)) {}
  FlowableBox clone_box() const override {
    ++*clones;
    return std::make_unique<CountedKid>(*this);
  }
  Size wrap(Pt aw, Pt) const override { return {aw, h}; }
  void draw(Canvas& c, Pt, Pt y, Pt, Pt) const override { c.meta("kid", std::to_string(y.to_milli())); }
  std::string_view type_name() const override { return "CountedKid"; }
};

std::vector<FlowableBox> counted(size_t n, Pt h, const std::shared_ptr<int>& clones) {
  std::vector<FlowableBox> out;
  for (size_t i = 0; i < n; ++i) out.push_back(std::make_unique<CountedKid>(h, clones));
  return out;
}

}  // namespace

TEST(ChildList, CopiesShareAndMutationCopiesFirst) {
  auto clones = std::make_shared<int>(0);
  ChildList a = counted(5, P(10), clones);
  const ChildList b = a;  // shares
  EXPECT_EQ(*clones, 0);
  EXPECT_EQ(b[3].get(), std::as_const(a)[3].get());

  EXPECT_TRUE(b.shared_tail(9).empty());
  EXPECT_TRUE(ChildList().shared_tail(1).empty());
  const ChildList tail = b.shared_tail(2);
  ASSERT_EQ(tail.size(), 3u);
  EXPECT_EQ(tail[0].get(), b[2].get());
  EXPECT_EQ(*clones, 0);

  // Mutable access on a shared list clones its boxes: the others keep theirs.
  const Flowable* before = b[0].get();
  a.push_back(std::make_unique<CountedKid>(P(1), clones));
  EXPECT_EQ(*clones, 5);
  EXPECT_EQ(a.size(), 6u);
  EXPECT_EQ(b.size(), 5u);
  EXPECT_NE(std::as_const(a)[0].get(), before);
  EXPECT_EQ(b[0].get(), before);

  // A head in front of a shared range; its copy clones only the head.
  ChildList c = b.shared_tail(4);
  c.prepend(counted(2, P(1), clones));
  *clones = 0;
  const ChildList d = c;
  EXPECT_EQ(*clones, 2);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[2].get(), b[4].get());
  size_t seen = 0;
  for (const FlowableBox& k : d) seen += k ? 1 : 0;
  EXPECT_EQ(seen, 3u);

  // A sole owner of a sub-range mutates without cloning.
  ChildList e = counted(4, P(1), clones);
  e = e.shared_tail(1);
  *clones = 0;
  e.front() = std::make_unique<CountedKid>(P(2), clones);
  EXPECT_EQ(*clones, 0);
  EXPECT_EQ(e.size(), 3u);
}

TEST(ContainerSplit, LongContainerSplitsInLinearTimeWithTheSameFragments) {
  // 10,000 children of 10 pt at 95 pt a page: 9 a page. Every page's split
  // clones only what the page places, and the fragments draw the same
  // children at the same places as the whole box would, page after page.
  auto clones = std::make_shared<int>(0);
  FlowableBox rest = box(counted(10000, P(10), clones));
  size_t pages = 0;
  std::vector<std::string> ys;
  while (true) {
    auto parts = rest->split(P(300), P(95));
    if (!parts) break;
    ++pages;
    Canvas c(P(300), P(100));
    parts->first->draw(c, P(0), P(0), P(300), P(95));
    const auto page = metas(c.commands, "kid");
    ASSERT_EQ(page.size(), 9u) << pages;
    if (pages == 1) ys = page;
    EXPECT_EQ(page, ys) << pages;
    rest = std::move(parts->rest);
  }
  EXPECT_EQ(pages, 1111u);
  EXPECT_EQ(rest->wrap(P(300), P(95)).height, P(10));
  EXPECT_LE(*clones, 10000);  // each child cloned at most once, into its page
}

namespace {

// A child counting the boxes of its kind alive, in a counter shared by its
// copies.
struct LiveKid final : Flowable {
  Pt h;
  std::shared_ptr<int> live;
  LiveKid(Pt height, std::shared_ptr<int> counter) : h(height), live(std::move(counter)) { ++*live; }
  LiveKid(const LiveKid& o) : Flowable(o), h(o.h), live(o.live) { ++*live; }
  ~LiveKid() override { --*live; }
  FlowableBox clone_box() const override { return std::make_unique<LiveKid>(*this); }
  Size wrap(Pt aw, Pt) const override { return {aw, h}; }
  void draw(Canvas& c, Pt, Pt y, Pt, Pt) const override { c.meta("kid", std::to_string(y.to_milli())); }
  std::string_view type_name() const override { return "LiveKid"; }
};

}  // namespace

TEST(ChildList, OneChildInPlaceAndGrowingPastIt) {
  // Lists of 0 to 3 boxes grown by two: a single box is held in place, the
  // second moves the boxes into a buffer; order, sharing and the boxes'
  // lifetimes are the same either way.
  for (size_t n = 0; n <= 3; ++n) {
    SCOPED_TRACE(n);
    auto live = std::make_shared<int>(0);
    {
      std::vector<FlowableBox> kids;
      for (size_t i = 0; i < n; ++i) kids.push_back(std::make_unique<LiveKid>(P(double(i + 1)), live));
      ChildList a = std::move(kids);
      const ChildList shared = a;  // shares the boxes
      ASSERT_EQ(shared.size(), n);
      for (size_t i = 0; i < n; ++i) EXPECT_EQ(shared[i].get(), std::as_const(a)[i].get());
      EXPECT_EQ(*live, int(n));
      a.push_back(std::make_unique<LiveKid>(P(10), live));  // clones the shared boxes first
      a.push_back(std::make_unique<LiveKid>(P(11), live));
      EXPECT_EQ(*live, int(2 * n + 2));
      ASSERT_EQ(a.size(), n + 2);
      std::vector<int64_t> heights;
      for (const FlowableBox& k : std::as_const(a)) heights.push_back(k->wrap(P(100), P(100)).height.to_milli());
      std::vector<int64_t> want;
      for (size_t i = 0; i < n; ++i) want.push_back(int64_t(i + 1) * 1000);
      want.push_back(10000);
      want.push_back(11000);
      EXPECT_EQ(heights, want);
      ASSERT_EQ(shared.size(), n);
      for (size_t i = 0; i < n; ++i) EXPECT_NE(shared[i].get(), std::as_const(a)[i].get());
      // A box of a sole owner changes in place.
      a.front() = std::make_unique<LiveKid>(P(20), live);
      EXPECT_EQ(std::as_const(a)[0]->wrap(P(100), P(100)).height, P(20));
      EXPECT_EQ(*live, int(2 * n + 2));
    }
    EXPECT_EQ(*live, 0);
  }
}

TEST(ContainerSplit, ChildrenOfPlacedPagesAreLetGoPageByPage) {
  // 1,000 children of 10 pt, 9 a page. Once a page's part and the rest
  // before it are dropped, no list reaches the children placed so far:
  // they go then, not with the last page.
  auto live = std::make_shared<int>(0);
  std::vector<FlowableBox> kids;
  for (int i = 0; i < 1000; ++i) kids.push_back(std::make_unique<LiveKid>(P(10), live));
  FlowableBox rest = box(std::move(kids));
  // A copy of the whole made first keeps every child, and still measures
  // and draws them all once the splits let theirs go.
  FlowableBox kept = rest->clone_box();
  auto pages_through = [&](bool keep_copy) {
    size_t placed = 0;
    while (true) {
      auto parts = rest->split(P(300), P(95));
      if (!parts) break;
      Canvas c(P(300), P(100));
      parts->first->draw(c, P(0), P(0), P(300), P(95));
      ASSERT_EQ(metas(c.commands, "kid").size(), 9u);
      placed += 9;
      rest = std::move(parts->rest);
      parts.reset();
      if (keep_copy) {
        EXPECT_GE(*live, 1000);
      } else {
        EXPECT_LE(*live, int(1000 - placed) + 9) << placed;
      }
    }
  };
  pages_through(true);
  EXPECT_EQ(kept->wrap(P(300), P(1e6)).height, P(10000));
  Canvas whole(P(300), P(10000));
  kept->draw(whole, P(0), P(0), P(300), P(10000));
  EXPECT_EQ(metas(whole.commands, "kid").size(), 1000u);
  rest = std::move(kept);
  pages_through(false);
  EXPECT_EQ(rest->wrap(P(300), P(95)).height, P(10));
  rest.reset();
  EXPECT_EQ(*live, 0);
}

TEST(ContainerSplit, CopiesShareChildrenWithoutCrossTalk) {
  auto clones = std::make_shared<int>(0);
  auto whole = box(counted(3, P(10), clones));
  auto copy = whole->clone_record(true);
  EXPECT_EQ(*clones, 0);
  // A changed copy (as the stretched and width-filled copies are made)
  // leaves the original's children alone.
  copy->children.push_back(kid(5));
  EXPECT_EQ(whole->children.size(), 3u);
  EXPECT_EQ(copy->children.size(), 4u);
  EXPECT_EQ(whole->wrap(P(100), P(100)).height, P(30));
  EXPECT_EQ(copy->wrap(P(100), P(100)).height, P(35));
  // What the children answered is forgotten once their list changes.
  whole->children.push_back(kid(7));
  EXPECT_EQ(whole->clone_record(true)->wrap(P(100), P(100)).height, P(37));
  EXPECT_EQ(copy->clone_record(true)->wrap(P(100), P(100)).height, P(35));
}

namespace {

// Paragraph texts mixing what the line breaker treats apart: plain words,
// hard hyphens, soft hyphens, words wider than the line, ideographs and
// forced breaks.
std::string random_text(std::mt19937& rng, size_t words) {
  static const char* pool[] = {"a", "to", "the", "lorem", "ipsum", "dolorsit", "well-known", "state-of-the-art",
                               "co\xC2\xAD" "operation", "extraordinarilylongwordthatoverflows",
                               "\xE4\xB8\x80\xE4\xBA\x8C\xE4\xB8\x89\xE5\x9B\x9B\xE4\xBA\x94\xE5\x85\xAD",
                               "end.\n", "x"};
  std::string out;
  for (size_t i = 0; i < words; ++i) {
    if (!out.empty() && out.back() != '\n') out.push_back(' ');
    out += pool[rng() % std::size(pool)];
  }
  return out;
}

// The paragraph a split part is (a rest may view its lines instead).
const Paragraph& as_paragraph(const Flowable& f) {
  if (const auto* rest = dynamic_cast<const ParagraphRest*>(&f)) return rest->paragraph();
  return static_cast<const Paragraph&>(f);
}

}  // namespace

TEST(ParagraphSplit, PartLinesEqualBreakingThePartsAgain) {
  using text_test::preview_registry;
  auto fonts = preview_registry();
  std::mt19937 rng(7);
  size_t reused = 0, viewed = 0, head_reused = 0, checked = 0;
  for (int round = 0; round < 240; ++round) {
    Paragraph p = Paragraph::new_plain(random_text(rng, 30 + rng() % 60));
    p.style.edit().font_size = P(10);
    p.style.edit().line_height = P(12);
    p.style.edit().normal_line_height = false;
    if (round % 2) {
      p.fonts = fonts;
      p.style.edit().font_name = std::make_shared<const std::string>("Sans");
    }
    switch (round % 8) {
      case 1: p.preserve_spaces = true; break;
      case 3: p.style.edit().text_indent = L(15); break;
      case 4: p.style.edit().text_indent = L(-8); p.style.edit().text_indent_each_line = true; break;
      case 5: p.style.edit().word_break = 2; break;
      case 7: p.align = 3; break;
      default: break;
    }
    const Pt width = P(40 + double(rng() % 160));
    FlowableBox rest = std::make_unique<Paragraph>(p);
    for (int page = 0; page < 40; ++page) {
      const Pt height = P(12 * double(2 + rng() % 4));
      // The rest answers as the paragraph it stands for, laid out afresh:
      // its size, and where it is cut.
      const Paragraph fresh = as_paragraph(*rest).copy(true);
      EXPECT_EQ(rest->wrap(width, height), fresh.wrap(width, height)) << "round " << round << " page " << page;
      auto parts = rest->split(width, height);
      auto fresh_parts = fresh.split(width, height);
      ASSERT_EQ(parts.has_value(), fresh_parts.has_value()) << "round " << round << " page " << page;
      if (!parts) break;
      const Paragraph& r = as_paragraph(*parts->rest);
      const auto& f = static_cast<const Paragraph&>(*parts->first);
      EXPECT_EQ(f.text, static_cast<const Paragraph&>(*fresh_parts->first).text);
      EXPECT_TRUE(r.same_record(as_paragraph(*fresh_parts->rest))) << "round " << round << " page " << page;
      reused += r.layout_memo().entries.empty() ? 0 : 1;
      viewed += dynamic_cast<const ParagraphRest*>(parts->rest.get()) ? 1 : 0;
      head_reused += f.layout_memo().entries.empty() ? 0 : 1;
      ++checked;
      EXPECT_TRUE(*layout_text(r, width) == *layout_text(r.copy(true), width)) << "round " << round << " page " << page;
      EXPECT_TRUE(*layout_text(f, width) == *layout_text(f.copy(true), width)) << "round " << round << " page " << page;
      rest = std::move(parts->rest);
    }
  }
  EXPECT_GT(checked, 500u);
  EXPECT_GT(reused, checked / 8);  // the reuse does happen on plain text
  EXPECT_GT(viewed, checked / 8);
  EXPECT_GT(head_reused, checked / 8);
}
