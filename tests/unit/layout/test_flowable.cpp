// The interface's defaults, reached through a type that provides only wrap.
#include <gtest/gtest.h>

#include "canvas/canvas.h"
#include "layout/core/flowable.h"

namespace miraloten::layout {
namespace {

// Beyond clone_box, wrap and type_name, each answer tested on this type comes from the base class.
// An override added here would replace the default that the matching expectation is meant to
// check.
struct Bare final : Flowable {
  FlowableBox clone_box() const override { return std::make_unique<Bare>(*this); }
  Size wrap(Pt w, Pt) const override { return {w, Pt::from_points(5)}; }
  std::string_view type_name() const override { return "miraloten::flowable::Bare"; }
};

// first_baseline returns the width it was asked with, so a default that forwards to it shows
// whether it passed the width on. The fixed intrinsic width of 7 pt cannot be confused with the 30
// pt passed in.
struct BaselineOnly final : Flowable {
  FlowableBox clone_box() const override { return std::make_unique<BaselineOnly>(*this); }
  Size wrap(Pt, Pt) const override { return {}; }
  std::optional<Pt> first_baseline(Pt w) const override { return w; }
  std::optional<Pt> intrinsic_width() const override { return Pt::from_points(7); }
  std::string_view type_name() const override { return "BaselineOnly"; }
};

TEST(FlowableDefaults, ConstantAnswers) {
  const Bare f;
  const Pt w = Pt::from_points(100), h = Pt::from_points(50);
  EXPECT_FALSE(f.split(w, h).has_value());
  EXPECT_FALSE(f.try_split(w, h).is_split());
  EXPECT_EQ(f.break_hints(), BreakHints{});
  // The comparison with BreakHints{} holds whatever the defaults are, so this line pins the number
  // itself.
  EXPECT_EQ(f.break_hints().orphans, 2u);
  EXPECT_FALSE(f.break_hints().page_name.has_value());
  EXPECT_EQ(f.clamp_width(Pt::from_points(-3), w), Pt::ZERO);
  EXPECT_EQ(f.clamp_width(Pt::from_points(3), w), Pt::from_points(3));
  EXPECT_EQ(f.clamp_height(Pt::from_points(-3), w, h), Pt::ZERO);
  EXPECT_EQ(f.positioned_rect(w, h, w, h, Pt::from_points(1), Pt::from_points(2)),
            (Rect{w, h, Pt::from_points(1), Pt::from_points(2)}));
  EXPECT_EQ(f.grid_row_span(), 1u);
  EXPECT_EQ(f.grid_column_span(), 1u);
  // A null result means that the type offers no such changed copy, so callers must test for it.
  // with_stretch and aligned_copy below do return a flowable by default.
  EXPECT_EQ(f.with_text("abc"), nullptr);
  EXPECT_EQ(f.with_box_size(w, h), nullptr);
  EXPECT_TRUE(f.footnotes().empty());
  EXPECT_TRUE(f.meta_entries().empty());
  // The 9 pt basis has no effect: both calls give 100 pt by 5 pt.
  EXPECT_EQ(f.wrap_with_basis(w, Pt::from_points(9), h), f.wrap(w, h));
  auto taken = f.take_bottom_anchored();
  // Even with nothing taken, the content comes back in rest, so a caller can go on with rest
  // alone.
  ASSERT_NE(taken.rest, nullptr);
  EXPECT_TRUE(taken.taken.empty());
  EXPECT_EQ(f.clone_dyn(Pt::from_points(4))->type_name(), "miraloten::flowable::Bare");
  EXPECT_NE(f.with_stretch(), nullptr);
  EXPECT_NE(f.aligned_copy(), nullptr);
  EXPECT_EQ(f.with_bidi_levels({}), nullptr);
}

TEST(FlowableDefaults, BuiltOnOtherOperations) {
  const BaselineOnly f;
  const Pt w = Pt::from_points(30);
  // Both defaults pass their width on to first_baseline, which hands the 30 pt back.
  EXPECT_EQ(f.last_baseline(w), w);
  EXPECT_EQ(f.first_line_ascent(w), w);
  // Both content widths come from intrinsic_width, hence 7 pt and not the 30 pt offered.
  EXPECT_EQ(f.min_content_width(w), Pt::from_points(7));
  EXPECT_EQ(f.max_content_width(w), Pt::from_points(7));
}

TEST(FlowableDefaults, FootnoteRequestCopiesItsBody) {
  FootnoteRequest a;
  a.body = std::make_unique<Bare>();
  a.keep = 1;
  FootnoteRequest b = a;
  ASSERT_NE(b.body, nullptr);
  // The copy must hold a body of its own: a different object, not a second pointer to the same
  // one.
  EXPECT_NE(b.body.get(), a.body.get());
  EXPECT_EQ(b.keep, 1);
}

TEST(FlowableDefaults, BreakNamesAndForcedSet) {
  EXPECT_EQ(break_between_name(BreakBetween::AvoidRegion), "AvoidRegion");
  EXPECT_EQ(break_inside_name(BreakInside::AvoidPage), "AvoidPage");
  for (BreakBetween b : {BreakBetween::Always, BreakBetween::All, BreakBetween::Page, BreakBetween::Left,
                         BreakBetween::Right, BreakBetween::Recto, BreakBetween::Verso})
    EXPECT_TRUE(is_forced_break(b));
  // Column and Region sit on this side: they do ask for a break, but is_forced_break does not
  // count them.
  for (BreakBetween b : {BreakBetween::Auto, BreakBetween::Avoid, BreakBetween::AvoidPage, BreakBetween::Column,
                         BreakBetween::Region})
    EXPECT_FALSE(is_forced_break(b));
  // Spaces around a page name do not make a different page.
  EXPECT_EQ(page_key(" chapter "), page_key("chapter"));
}

TEST(FlowableDefaults, BoxGeometrySnapshotReadsOnlyTheSecondValue) {
  BoxGeometryLengths r;
  r.first = css::LengthValue::absolute(Pt::from_points(3));
  // With only the first value set there is no snapshot. Once both are set the result is the
  // second, 4 pt and not 3 pt.
  EXPECT_FALSE(box_geometry_snapshot(r).has_value());
  r.second = css::LengthValue::absolute(Pt::from_points(4));
  EXPECT_EQ(box_geometry_snapshot(r), r.second);
}

}  // namespace
}  // namespace miraloten::layout
