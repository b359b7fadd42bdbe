// LengthValue and CompactLength keep every form unchanged through copies,
// moves and assignments (the calc(), clamp() and font-relative forms live on the
// heap); SharedList copies share their items until one side edits; the
// record's length slots and boxed optional slots copy deeply and compare by
// value.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "css/properties/specified_values.h"
#include "css/values/compact_length.h"
#include "css/values/shared_list.h"

namespace miraloten::css {
namespace {

std::vector<LengthValue> every_form() {
  ClampedLength clamped;
  clamped.value = CalcLength{Pt::from_points(3), 0.25f, 1.5f, 0};
  clamped.min = Pt::from_points(1);
  clamped.max_font.ch = 2;
  FontRelativeLength relative;
  relative.base = CalcLength{Pt::from_points(-2), 0, 0, 0.5f};
  relative.ex = 1, relative.lh = 3;
  return {LengthValue(),
          LengthValue::keyword(LengthKind::MaxContent),
          LengthValue::keyword(LengthKind::Inherit),
          LengthValue::absolute(Pt::from_points(7)),
          LengthValue::percent(-0.5f),
          LengthValue::em(2),
          LengthValue::rem(0.25f),
          LengthValue::calc(CalcLength{Pt::from_points(1), 0.5f, 2, 0}),
          LengthValue::clamped(clamped),
          LengthValue::font_relative(relative)};
}

TEST(LengthValue, EveryFormOutlivesItsSourceThroughCopiesAndAssignments) {
  const std::vector<LengthValue> forms = every_form();
  for (const LengthValue& v : forms) {
    // Built again, the clamp() and font-relative payloads are separate
    // objects that still compare equal.
    const LengthValue same = every_form()[size_t(&v - forms.data())];
    EXPECT_EQ(same, v);
    for (const LengthValue& w : forms) {
      LengthValue target = w;
      {
        LengthValue source = v;
        target = source;
        LengthValue moved = std::move(source);
        target = std::move(moved);
      }
      EXPECT_EQ(target, v);
      EXPECT_EQ(target.clamped_length(), v.clamped_length());
      EXPECT_EQ(target.font_relative_length(), v.font_relative_length());
      EXPECT_EQ(target == w, &v == &w);
    }
    LengthValue self = v;
    const LengthValue& alias = self;
    self = alias;
    EXPECT_EQ(self, v);
    LengthValue& moved_alias = self;
    self = std::move(moved_alias);
    EXPECT_EQ(self, v);
  }
  // A vector of rare forms reallocates and drops its copies cleanly.
  std::vector<LengthValue> grown;
  for (int i = 0; i < 100; ++i) grown.push_back(forms[8 + i % 2]);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(grown[size_t(i)], forms[8 + i % 2]);
  ClampedLength other = forms[8].clamped_length();
  other.max_font.ch = 3;
  EXPECT_NE(LengthValue::clamped(other), forms[8]);
}

TEST(CompactLength, HoldsEveryFormThroughCopiesMovesAndAssignments) {
  const std::vector<LengthValue> forms = every_form();
  for (const LengthValue& v : forms) {
    const CompactLength c = v;
    EXPECT_EQ(c.value(), v);
    EXPECT_EQ(c.kind(), v.kind());
    EXPECT_EQ(c.is_keyword(), v.is_keyword());
    EXPECT_EQ(c.absolute_pt(), v.absolute_pt());
    EXPECT_EQ(c.number(), v.number());
    EXPECT_EQ(c.calc_length(), v.calc_length());
    EXPECT_EQ(c.clamped_length(), v.clamped_length());
    EXPECT_EQ(c.font_relative_length(), v.font_relative_length());
    CompactLength copy = c;
    CompactLength moved = std::move(copy);
    EXPECT_EQ(LengthValue(moved), v);
    // Assignment over every other form, heap to heap included.
    for (const LengthValue& w : forms) {
      CompactLength target = w;
      target = c;
      EXPECT_EQ(target.value(), v);
      CompactLength source = c;
      target = w;
      target = std::move(source);
      EXPECT_EQ(target.value(), v);
    }
    CompactLength self = c;
    const CompactLength& alias = self;
    self = alias;
    EXPECT_EQ(self.value(), v);
    // Compared in place, as the values compare.
    for (const LengthValue& w : forms) EXPECT_EQ(c == CompactLength(w), v == w);
  }
}

TEST(SharedList, CopiesShareUntilOneSideEdits) {
  SharedList<std::string> a = std::vector<std::string>{"x", "y"};
  SharedList<std::string> b = a;
  EXPECT_TRUE(a.shares_with(b));
  b.edit().push_back("z");  // b clones; a keeps its items
  EXPECT_EQ(a, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(b, (std::vector<std::string>{"x", "y", "z"}));
  const std::string* before = b.data();
  b.edit()[0] = "w";  // unique now: edited in place
  EXPECT_EQ(b.data(), before);
  EXPECT_EQ(b[0], "w");
  const SharedList<std::string> empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.begin(), empty.end());
  EXPECT_EQ(empty, SharedList<std::string>(std::vector<std::string>{}));
}

TEST(LengthSlot, KeepsEveryFormAndCopiesItsPendingTextDeeply) {
  for (const LengthValue& v : every_form()) {
    LengthSlot slot;
    slot.set(v);
    ASSERT_TRUE(slot.length());
    EXPECT_EQ(*slot.length(), v);
    EXPECT_EQ(slot.pending(), nullptr);
    LengthSlot copy = slot;
    EXPECT_EQ(copy, slot);
    EXPECT_EQ(*copy.length(), v);
  }
  LengthSlot a;
  a.set_pending("var(--x)", 2.0f);
  EXPECT_FALSE(a.length());
  LengthSlot b = a;
  ASSERT_NE(b.pending(), nullptr);
  EXPECT_NE(b.pending(), a.pending());  // its own copy
  EXPECT_EQ(b, a);
  b.set_pending("var(--y)");
  EXPECT_NE(b, a);
  EXPECT_EQ(a.pending()->text, "var(--x)");
  // Storing one half empties the other; an empty slot equals a new one.
  b.set(LengthValue::em(1));
  EXPECT_EQ(b.pending(), nullptr);
  EXPECT_EQ(*b.length(), LengthValue::em(1));
  b.clear();
  EXPECT_EQ(b, LengthSlot());
  EXPECT_NE(a, LengthSlot());
}

TEST(LengthSlot, CopiesAndMovesBetweenEveryState) {
  // Empty, each length form, and pending.
  std::vector<LengthSlot> states(1);
  for (const LengthValue& v : every_form()) states.emplace_back().set(v);
  states.emplace_back().set_pending("var(--x)", 2.0f);
  for (const LengthSlot& from : states) {
    for (const LengthSlot& to : states) {
      LengthSlot copied = to;
      copied = from;
      EXPECT_EQ(copied, from);
      LengthSlot source = from;
      LengthSlot moved = to;
      moved = std::move(source);
      EXPECT_EQ(moved, from);
      EXPECT_EQ(source, LengthSlot());  // a moved-from slot is empty
    }
    LengthSlot source = from;
    const LengthSlot built(std::move(source));
    EXPECT_EQ(built, from);
    LengthSlot self = from;
    const LengthSlot& alias = self;
    self = alias;
    EXPECT_EQ(self, from);
  }
}

TEST(BoxedOptional, ReadsAndCopiesAsAnOptional) {
  BoxedOptional<std::string> a;
  EXPECT_FALSE(a);
  EXPECT_EQ(a, BoxedOptional<std::string>());
  a = std::string("x");
  BoxedOptional<std::string> b = a;
  *b += "y";
  EXPECT_EQ(*a, "x");
  EXPECT_EQ(*b, "xy");
  EXPECT_NE(a, b);
  b = std::optional<std::string>("x");
  EXPECT_EQ(a, b);
  b = std::nullopt;
  EXPECT_FALSE(b.has_value());
  EXPECT_EQ(std::optional<std::string>(a), std::optional<std::string>("x"));
}

}  // namespace
}  // namespace miraloten::css
