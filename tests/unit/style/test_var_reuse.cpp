// var() results kept and reused across elements: each element must get the
// result a fresh resolution would give, whatever was resolved before it.
#include <array>
#include <string>

#include "style/cascade/pending.h"
#include "style/computed/custom_properties.h"
#include "style/var/pending_length.h"
#include "style_test_support.h"

namespace {

using namespace style_test;

// Children of parents with different custom properties, in turns, so a
// result kept for one parent's maps is offered to the other's.
TEST(VarReuse, ChildrenFollowTheirOwnParentsProperties) {
  const StyleContext ctx = context_from(
      "div.a { --m: 3pt; --f: bold 10pt/14pt serif; --bg: red }"
      "div.b { --m: 5pt; --f: italic 12pt Georgia; --bg: blue }"
      "p { margin-left: var(--m); padding: var(--m) var(--m); font: var(--f); background: var(--bg) no-repeat }");
  const ComputedStyle a = style_of(ctx, element("div", {}, {"a"}));
  const ComputedStyle b = style_of(ctx, element("div", {}, {"b"}));
  for (int round = 0; round < 2; ++round) {
    for (const ComputedStyle* parent : {&a, &b}) {
      const bool is_a = parent == &a;
      const ComputedStyle p = style_of(ctx, element("p"), {}, parent);
      EXPECT_DOUBLE_EQ(pt(p.box->margin[3]), is_a ? 3 : 5);
      EXPECT_DOUBLE_EQ(pt(p.box->padding[1]), is_a ? 3 : 5);
      EXPECT_DOUBLE_EQ(pt(p.font_size), is_a ? 10 : 12);
      EXPECT_EQ(p.font_weight, is_a ? 700 : 400);
      EXPECT_EQ(p.font_style.kind == css::FontStyleKind::Italic, !is_a);
      EXPECT_EQ(p.background, is_a ? (Rgb{1, 0, 0}) : (Rgb{0, 0, 1}));
      EXPECT_EQ(*p.pending, PendingTexts{});
    }
  }
}

// Siblings that share their parent's custom properties but not their
// colour: a background through currentcolor follows each one's colour.
TEST(VarReuse, SharedPropertiesWithDifferentColours) {
  const StyleContext ctx = context_from(
      "div { --c: currentcolor } p { background: var(--c) }"
      "p.r { color: red } p.g { color: lime }");
  const ComputedStyle parent = style_of(ctx, element("div"));
  for (int round = 0; round < 2; ++round) {
    const ComputedStyle r = style_of(ctx, element("p", {}, {"r"}), {}, &parent);
    const ComputedStyle g = style_of(ctx, element("p", {}, {"g"}), {}, &parent);
    EXPECT_TRUE(r.custom.shares_with(g.custom));
    EXPECT_EQ(r.background, (Rgb{1, 0, 0}));
    EXPECT_EQ(g.background, (Rgb{0, 1, 0}));
  }
}

// Equal maps made by different elements are shared; a later change to one
// element's properties leaves the other's alone.
TEST(VarReuse, EqualMapsAreSharedAndStayApart) {
  const StyleContext ctx = context_from(
      "div.a, div.a2 { --m: 7pt } div.c { --m: 8pt }"
      "span { --extra: 1pt; margin-left: var(--m) }");
  const ComputedStyle a = style_of(ctx, element("div", {}, {"a"}));
  const ComputedStyle a2 = style_of(ctx, element("div", {}, {"a2"}));
  const ComputedStyle c = style_of(ctx, element("div", {}, {"c"}));
  EXPECT_TRUE(a.custom.shares_with(a2.custom));
  EXPECT_EQ(a.custom->stamp, a2.custom->stamp);
  EXPECT_NE(a.custom->stamp, c.custom->stamp);
  const ComputedStyle span = style_of(ctx, element("span"), {}, &a2);
  EXPECT_DOUBLE_EQ(pt(span.box->margin[3]), 7);
  EXPECT_TRUE(span.custom->custom_raw_values.count("--extra"));
  EXPECT_FALSE(a.custom->custom_raw_values.count("--extra"));
  EXPECT_FALSE(a2.custom->custom_raw_values.count("--extra"));
}

// A block whose custom properties leave one parent's maps as they are and
// change the other's, applied under each in turn (a style attribute that
// differs every time keeps the elements from sharing a style): each child
// keeps or gets the maps its own parent calls for.
TEST(VarReuse, CustomPropertiesThatKeepOneParentsMapsAndChangeAnothers) {
  const StyleContext ctx = context_from(
      "div.a { --x: 1pt } div.b { --x: 2pt }"
      "p { --x: 1pt; margin-left: var(--x) }");
  const ComputedStyle a = style_of(ctx, element("div", {}, {"a"}));
  const ComputedStyle b = style_of(ctx, element("div", {}, {"b"}));
  for (int round = 0; round < 3; ++round) {
    for (const ComputedStyle* parent : {&a, &b, &a}) {
      SCOPED_TRACE(round);
      const std::string attribute = "margin-top: " + std::to_string(round + 1) + "pt";
      const ComputedStyle p = style_of(ctx, element("p"), attribute, parent);
      EXPECT_DOUBLE_EQ(pt(p.box->margin[3]), 1);
      EXPECT_EQ(p.custom->custom_raw_values.at("--x"), "1pt");
      EXPECT_EQ(*p.custom, *a.custom);
    }
  }
  EXPECT_EQ(b.custom->custom_raw_values.at("--x"), "2pt");
}

// A registered property that does not inherit is written again on every
// element: equal results still share their maps.
TEST(VarReuse, RegisteredInitialValuesShareTheirMaps) {
  const StyleContext ctx = context_from(
      "@property --w { syntax: '<length>'; inherits: false; initial-value: 3pt }"
      "p { margin-left: var(--w) } p.x { --w: 4pt; margin-left: var(--w) }");
  const ComputedStyle parent = style_of(ctx, element("div"));
  const ComputedStyle a = style_of(ctx, element("p"), {}, &parent);
  const ComputedStyle b = style_of(ctx, element("p"), {}, &parent);
  const ComputedStyle x = style_of(ctx, element("p", {}, {"x"}), {}, &parent);
  EXPECT_TRUE(a.custom.shares_with(b.custom));
  EXPECT_DOUBLE_EQ(pt(a.box->margin[3]), 3);
  EXPECT_DOUBLE_EQ(pt(b.box->margin[3]), 3);
  EXPECT_DOUBLE_EQ(pt(x.box->margin[3]), 4);
  EXPECT_DOUBLE_EQ(pt(style_of(ctx, element("p"), {}, &x).box->margin[3]), 3);
}

// A kept side length charges the substitutions it took, and is refused
// (then resolved afresh) when the budget cannot pay them; its scale is
// part of what it is kept under.
TEST(VarReuse, KeptSideLengthsChargeTheBudgetAndKeepTheirScale) {
  ComputedStyle s = initial_computed_style();
  set_custom_property(s, "--a", "var(--b)");
  set_custom_property(s, "--b", "2pt");
  const css::PendingVarLength once{"var(--a)", 1.0f}, twice{"var(--a)", 2.0f};
  VarBudget first;
  ASSERT_TRUE(resolve_pending_length(s, once, first));
  const uint32_t needed = kMaxSubstitutionsPerElement - first.substitutions_left;
  ASSERT_GE(needed, 2u);
  for (int round = 0; round < 2; ++round) {
    VarBudget exact{needed};
    auto v = resolve_pending_length(s, once, exact);
    ASSERT_TRUE(v);
    EXPECT_DOUBLE_EQ(pt(*v), 2);
    EXPECT_EQ(exact.substitutions_left, 0u);
    VarBudget short_one{needed - 1};
    EXPECT_FALSE(resolve_pending_length(s, once, short_one));
    VarBudget plenty;
    v = resolve_pending_length(s, twice, plenty);
    ASSERT_TRUE(v);
    EXPECT_DOUBLE_EQ(pt(*v), 4);
  }
}

// A group's pending sides resolved together give what resolving each side
// in turn gives, results and budget alike: when the group was kept, when
// the budget runs short within it, and when the same group object is
// written again with other texts (its address must not bring back the old
// results).
TEST(VarReuse, PendingSideGroupsMatchTheirSidesResolvedInTurn) {
  ComputedStyle s = initial_computed_style();
  set_custom_property(s, "--a", "var(--b)");
  set_custom_property(s, "--b", "2pt");
  set_custom_property(s, "--c", "5pt");
  std::array<css::LengthSlot, 4> sides;
  sides[0].set_pending("var(--a)");
  sides[1].set(css::LengthValue::absolute(Pt::from_points(1)));
  sides[2].set_pending("var(--c)", 2.0f);
  sides[3].set_pending("var(--missing)");
  // What each side gives alone, and what the group takes in all.
  auto in_turn = [&](VarBudget& budget) {
    std::array<std::optional<double>, 4> out;
    for (int i = 0; i < 4; ++i)
      if (const css::PendingVarLength* pv = sides[i].pending())
        if (const css::LengthValue* v = resolve_pending_length(s, *pv, budget)) out[i] = pt(*v);
    return out;
  };
  auto together = [&](VarBudget& budget) {
    std::array<std::optional<double>, 4> out;
    const std::array<const css::LengthValue*, 4> v = resolve_pending_sides(s, sides, budget);
    for (int i = 0; i < 4; ++i)
      if (v[i]) out[i] = pt(*v[i]);
    return out;
  };
  VarBudget full;
  const auto expected = in_turn(full);
  EXPECT_EQ(expected, (std::array<std::optional<double>, 4>{2.0, std::nullopt, 10.0, std::nullopt}));
  const uint32_t needed = kMaxSubstitutionsPerElement - full.substitutions_left;
  for (int round = 0; round < 3; ++round) {
    VarBudget plenty;
    EXPECT_EQ(together(plenty), expected);
    EXPECT_EQ(plenty.substitutions_left, full.substitutions_left);
    // Budgets too short for the group: each side goes as it would alone.
    for (uint32_t budget : {needed - 1, 2u, 1u, 0u}) {
      VarBudget a{budget}, b{budget};
      EXPECT_EQ(together(a), in_turn(b)) << budget;
      EXPECT_EQ(a.substitutions_left, b.substitutions_left) << budget;
    }
  }
  sides[0].set_pending("var(--c)");
  sides[2].set_pending("var(--a)", 3.0f);
  sides[3].set_pending("var(--b)");
  VarBudget a, b;
  EXPECT_EQ(together(a), (std::array<std::optional<double>, 4>{5.0, std::nullopt, 6.0, 2.0}));
  EXPECT_EQ(in_turn(b), together(a = VarBudget{}));
  EXPECT_EQ(a.substitutions_left, b.substitutions_left);
}

// A group that comes with an owner is not compared with its slots' texts
// again, but a slot another text has taken since is noticed: after many
// other texts have gone through the slots, the group still resolves as its
// sides do in turn, results and budget alike.
TEST(VarReuse, OwnedPendingSideGroupsNoticeSlotsTakenSince) {
  ComputedStyle s = initial_computed_style();
  set_custom_property(s, "--b", "2pt");
  set_custom_property(s, "--c", "5pt");
  std::array<css::LengthSlot, 4> sides;
  sides[0].set_pending("var(--b)");
  sides[2].set_pending("var(--c)", 2.0f);
  sides[3].set_pending("calc(var(--b) + 1pt)");
  const std::array<std::optional<double>, 4> expected{2.0, std::nullopt, 10.0, 3.0};
  VarBudget alone;
  for (int i = 0; i < 4; ++i)
    if (const css::PendingVarLength* pv = sides[i].pending()) ASSERT_TRUE(resolve_pending_length(s, *pv, alone));
  constexpr uint64_t kOwner = 77;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    VarBudget budget;
    const std::array<const css::LengthValue*, 4> v = resolve_pending_sides(s, sides, budget, kOwner);
    std::array<std::optional<double>, 4> got;
    for (int i = 0; i < 4; ++i)
      if (v[i]) got[i] = pt(*v[i]);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(budget.substitutions_left, alone.substitutions_left);
    // Other texts through the slots, some landing where the group's are.
    for (int k = 0; k < 4096; ++k) {
      const css::PendingVarLength other{"calc(var(--c) + " + std::to_string(k) + "pt)", 1.0f};
      VarBudget b;
      const css::LengthValue* r = resolve_pending_length(s, other, b);
      ASSERT_TRUE(r);
      ASSERT_DOUBLE_EQ(pt(*r), 5 + k);
    }
  }
}

// A rule's var() shorthand finds its kept record by the declaration's
// place only while the kept records stand: after other texts have filled
// and emptied them, the rule's element still gets the rule's value.
TEST(VarReuse, RuleShorthandsAfterTheKeptRecordsWereEmptied) {
  // The user-agent block reads an attribute, so that no style is shared.
  const StyleContext ctx = context_from("div { border: var(--b) }", "div { content: attr(title) }");
  ComputedStyle parent = initial_computed_style();
  set_custom_property(parent, "--b", "4px dotted");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (int twice = 0; twice < 2; ++twice) {
      const ComputedStyle div = style_of(ctx, element("div"), {}, &parent);
      EXPECT_DOUBLE_EQ(pt(div.box->border_width[0]), 3);
      EXPECT_EQ(div.box->border_style[0], css::BorderStyle::Dotted);
    }
    // Other texts with other values, more than the records keep.
    for (int k = 0; k < 5000; ++k) {
      const ComputedStyle p = style_of(ctx, element("p"), "border: var(--none, " + std::to_string(k) + "px solid)",
                                       &parent);
      ASSERT_DOUBLE_EQ(pt(p.box->border_width[0]), k * 0.75);
    }
  }
}

}  // namespace
