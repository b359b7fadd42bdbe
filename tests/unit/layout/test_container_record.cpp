// The container record's compact storage: values kept on the heap copy
// deeply (a copied record never shares them with its original), and
// lengths of every kind read back as they were stored.
#include <gtest/gtest.h>

#include "container_fakes.h"

namespace miraloten::layout {
namespace {

using namespace testing;

TEST(ContainerRecord, CopiesOwnTheirHeapValues) {
  ContainerFlowable c({}, P(12), P(12));
  EXPECT_FALSE(c.rare().clip_rect);
  EXPECT_TRUE(c.rare().clip_rect == std::nullopt);
  c.edit_rare().clip_rect = paint::SideLengths{L(1), L(2), L(3), L(4)};
  c.edit_rare().perspective = L(100);
  auto copy = c.clone_record();
  ASSERT_TRUE(copy->rare().clip_rect && copy->rare().perspective);
  EXPECT_EQ((*copy->rare().clip_rect)[2], L(3));
  // Changing or dropping the copy's values leaves the original's alone.
  (*copy->edit_rare().clip_rect)[2] = L(30);
  copy->edit_rare().perspective.reset();
  EXPECT_EQ((*c.rare().clip_rect)[2], L(3));
  ASSERT_TRUE(c.rare().perspective);
  EXPECT_EQ(*c.rare().perspective, L(100));
  // Assigning none and a plain optional.
  c.edit_rare().clip_rect = std::nullopt;
  EXPECT_FALSE(c.rare().clip_rect.has_value());
  c.edit_rare().perspective = std::optional<css::LengthValue>{};
  EXPECT_FALSE(c.rare().perspective);
  EXPECT_EQ(c.rare().perspective, std::nullopt);
}

// Sides and border paint: four zeros and no paint are the defaults; a
// copy's sides and paint are its own; sides made zero again read as zero.
TEST(ContainerRecord, SidesAndBorderPaintCopyDeeply) {
  ContainerFlowable c({}, P(12), P(12));
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(c.padding[i], L(0));
  EXPECT_FALSE(c.border_paint);
  EXPECT_EQ(c.border_sides_paint().alpha[2], 1.0f);
  c.padding = CompactSides{L(1), L(2), L(3), L(4)};
  c.edit_border_paint().color[1] = canvas::Color{1, 0, 0};
  auto copy = c.clone_record();
  copy->padding.set(2, L(30));
  copy->edit_border_paint().color[1] = canvas::Color{0, 1, 0};
  EXPECT_EQ(c.padding[2], L(3));
  EXPECT_EQ(copy->padding[2], L(30));
  EXPECT_EQ(c.border_sides_paint().color[1].r, 1.0f);
  EXPECT_EQ(copy->border_sides_paint().color[1].g, 1.0f);
  for (size_t i = 0; i < 4; ++i) c.padding.set(i, L(0));
  EXPECT_TRUE(c.padding == LeanSides());
  EXPECT_EQ(copy->padding[0], L(1));
}

TEST(ContainerRecord, LengthsReadBackAsStored) {
  css::CalcLength calc;
  calc.percent = 0.5f;
  calc.abs = P(-3);
  const css::LengthValue values[] = {
      L(7.5), Pc(0.25), css::LengthValue::em(1.5f), css::LengthValue::rem(2), css::LengthValue::calc(calc),
      css::LengthValue::keyword(css::LengthKind::FitContent), css::LengthValue{}, L(0)};
  for (const css::LengthValue& v : values) {
    ContainerFlowable c({}, P(10), P(16));
    c.width = v;
    c.edit_rare().outline_offset = v;
    c.margin.set(3, v);
    c.border_radius[5] = v;
    const auto copy = c.clone_record();
    EXPECT_EQ(copy->width.value(), v);
    EXPECT_EQ(copy->rare().outline_offset.value(), v);
    EXPECT_EQ(copy->margin[3].value(), v);
    EXPECT_EQ(full_lengths(copy->border_radius)[5], v);
    EXPECT_EQ(copy->resolve(copy->width, P(200)), c.resolve(v, P(200)));
    // A copy's lengths are its own.
    copy->width = L(99);
    copy->border_radius.set_zero({5});
    EXPECT_EQ(c.width.value(), v);
    EXPECT_EQ(full_lengths(c.border_radius)[5], v);
    EXPECT_EQ(full_lengths(copy->border_radius)[5], L(0));
  }
}

TEST(ContainerRecord, CornersZeroedOneSideAtATime) {
  ContainerFlowable c({}, P(10), P(16));
  c.border_radius.set_zero({0, 1, 4, 5});  // square corners stay square
  EXPECT_EQ(full_lengths(c.border_radius), full_lengths(CompactCorners{}));
  c.border_radius.fill(L(4));
  c.border_radius.set_zero({2, 3, 6, 7});
  const auto radii = full_lengths(c.border_radius);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(radii[i], (i % 4) < 2 ? L(4) : L(0)) << i;
}

TEST(ContainerRecord, OriginsAndGuttersDefaultWithoutStorage) {
  ContainerFlowable c({}, P(10), P(16));
  const ContainerFlowable& view = c;
  const css::OriginPosition centre{Pc(0.5f), Pc(0.5f), L(0)};
  EXPECT_EQ(c.rare().transform_origin.get(), centre);
  EXPECT_EQ(view.rare().scrollbar_gutter[1].value(), L(0));
  // An assigned origin reads back and copies; assigning the centre again is the initial one.
  const css::OriginPosition corner{L(3), Pc(1), L(-2)};
  c.edit_rare().perspective_origin = corner;
  c.edit_rare().scrollbar_gutter[3] = L(11.25);
  auto copy = c.clone_record();
  EXPECT_EQ(copy->rare().perspective_origin.get(), corner);
  EXPECT_EQ(copy->rare().transform_origin.get(), centre);
  EXPECT_EQ(copy->rare().scrollbar_gutter[3].value(), L(11.25));
  EXPECT_EQ(copy->rare().scrollbar_gutter[0].value(), L(0));
  copy->edit_rare().perspective_origin = centre;
  EXPECT_EQ(copy->rare().perspective_origin.get(), centre);
  EXPECT_EQ(c.rare().perspective_origin.get(), corner);
  // Small enough for the allocator's small-block cache (chunks under 1 KB).
  EXPECT_LE(sizeof(ContainerFlowable), 1000u);
}

// What a layout keeps (the children's answers, the box metrics at its width)
// reads back as first computed: a copy with a memo of its own asks its
// children nothing again and stacks to the same height, and the metrics
// answered from the layout equal those computed afresh.
TEST(ContainerRecord, KeptAnswersAndMetricsReadBackAsComputed) {
  auto a = kid(10, "a"), b = kid(20, "b"), f = kid(5, "f"), c = kid(30, "c");
  a->margins = {{P(3), P(4)}};
  b->margins = {{P(6), P(1)}};
  b->hints.break_before = BreakBetween::Page;
  b->hints.orphans = 3;
  b->hints.page_name = 7;
  f->oof = true;
  c->clear = 2;
  c->margins = {{P(0), P(8)}};
  c->hints.break_inside = BreakInside::Avoid;
  const auto wraps = {a->wraps, b->wraps, c->wraps};
  auto box_ = box(kids(std::move(a), std::move(b), std::move(f), std::move(c)));
  const Size first = box_->wrap(P(200), UNBOUNDED_HEIGHT);
  const BoxMetrics kept = box_->resolve_box(P(200));
  auto copy = box_->clone_record(true);
  EXPECT_EQ(copy->wrap(P(200), UNBOUNDED_HEIGHT), first);
  for (const auto& n : wraps) EXPECT_EQ(*n, 1);
  const BoxMetrics fresh = box_->clone_record(true)->resolve_box(P(200));
  EXPECT_EQ(kept.margin, fresh.margin);
  EXPECT_EQ(kept.margin[0], P(3));  // the first child's top margin, collapsed through
  EXPECT_EQ(kept.content_width, fresh.content_width);
  EXPECT_EQ(kept.border_box_width, fresh.border_box_width);
}

}  // namespace
}  // namespace miraloten::layout
