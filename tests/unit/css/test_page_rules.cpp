/*
 * Feeds short stylesheets to the @page collector and checks the styles that come out. Most cases
 * go through collect, which wraps the text as one source and returns a PageRuleSet: unnamed styles
 * sit in an array indexed by pseudo-class, and named ones in a list whose entries hold such an
 * array each. The selector list parser, the margin box merge and the brace finder are also called
 * directly. The tests share no state, so each can run alone. Many cases pin what a bad value does
 * to a good one before it, which differs from property to property.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "css/rules/page_rules.h"
#include "diag/debug_log.h"

using namespace miraloten;
using namespace miraloten::css;

namespace {

using Item = MarginBoxContentItem;
using IK = MarginBoxContentItem::Kind;

// Arguments are thousandths of a point, so A4's 210mm width is 210 / 25.4 * 72 = 595.276pt,
// written 595276.
std::pair<Pt, Pt> pts(int64_t w_milli, int64_t h_milli) { return {Pt::from_milli(w_milli), Pt::from_milli(h_milli)}; }

// On an A4 page; without a page size every media list would match.
PageRuleSet collect(std::string_view css, bool force_print = false) {
  // The second member of a source is its media list; nullopt means the sheet has none and is not
  // filtered as a whole.
  const std::vector<StylesheetSource> sources{{std::string(css), std::nullopt}};
  return page_setup_from_stylesheets(sources, force_print, pts(595276, 841890), nullptr);
}

// Slot 0 holds the rules without a pseudo-class. The result refers into the set, so a temporary
// set may be used only within the same full expression.
const PageStyle& all_pages(const PageRuleSet& set) { return set.unnamed[0]; }

// Returns a copy of the size, because the set it is read from dies when the return statement ends.
std::optional<std::pair<Pt, Pt>> size_of(std::string_view declarations) {
  return all_pages(collect("@page { " + std::string(declarations) + " }")).size;
}

// A side holds either a length or a fraction of a percentage; this builds the length form and
// leaves the fraction empty.
PageMarginSide abs_side(int64_t milli) { return {Pt::from_milli(milli), std::nullopt}; }

}  // namespace

TEST(PageRules, Size) {
  // An expected nullopt means the field was never set. One length, a bare orientation or auto give
  // no size. An orientation reorders the two lengths: 11in by 8.5in with portrait becomes 612pt by
  // 792pt. With two orientations around jis-b4 the later one decides, giving the wide form.
  struct Case {
    std::string declarations;
    std::optional<std::pair<Pt, Pt>> size;
  } cases[] = {
      {"size: A4 landscape", pts(841890, 595276)},
      {"size: 210mm 297mm", pts(595276, 841890)},
      {"size: 8.5in", std::nullopt},
      {"size: landscape", std::nullopt},
      {"size: auto", std::nullopt},
      {"size: 11in, 8.5in portrait", pts(612000, 792000)},
      {"size: letter", pts(612000, 792000)},
      {"size: portrait jis-b4 landscape", pts(1032000, 729000)},
      {"size: 1in 2in 3in", std::nullopt},
      {"size: a4; size: bogus", pts(595276, 841890)},
      // A page must have an area: zero and negative sizes keep the field.
      {"size: a5; size: 0 10pt", pts(419528, 595276)},
      {"size: -5pt 10pt", std::nullopt},
      {"size: 10pt 0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(size_of(c.declarations), c.size) << c.declarations;
  // The earlier size must also survive when the bad value stands in a separate, later rule.
  EXPECT_EQ(all_pages(collect("@page { size: a4 } @page { size: bogus }")).size, pts(595276, 841890));
}

TEST(PageRules, MarginsAndDescriptors) {
  const PageRuleSet set = collect(
      "@page :first { margin: 1in 2in }\n"
      "@page { margin: auto 10pt; margin-left: 10%; margin-right: auto; bleed: -3pt; marks: crop cross;"
      " counter-reset: page 5; counter-increment: page x; page-orientation: Rotate-Left;"
      " line-height: 1.5; font-weight: bold; font-size: 12px; background: #00f }\n");
  // The :first rule fills only its own slot; it comes before the general rule in the text, and
  // neither leaks into the other.
  const PageStyle& first = set.unnamed[size_t(PagePseudoClass::First)];
  EXPECT_EQ(first.margin_top, abs_side(72000));
  EXPECT_EQ(first.margin_bottom, abs_side(72000));
  EXPECT_EQ(first.margin_left, abs_side(144000));
  EXPECT_EQ(first.margin_right, abs_side(144000));
  const PageStyle& all = all_pages(set);
  // The auto in "auto 10pt" supplies no length, so the top side is expected to take 10pt as well.
  EXPECT_EQ(all.margin_top, abs_side(10000));
  // The later "margin-right: auto" leaves the 10pt from the shorthand in place.
  EXPECT_EQ(all.margin_right, abs_side(10000));
  EXPECT_EQ(all.margin_left, (PageMarginSide{std::nullopt, 0.1f}));
  // A negative bleed becomes zero instead of being dropped.
  EXPECT_EQ(all.bleed, Pt());
  EXPECT_EQ(all.marks, (PageMarks{true, true}));
  EXPECT_EQ(all.counter_reset, 5);
  // "page x" has no usable number after the name, so the increment falls back to 1; a reset
  // without a number falls back to 0 in the cases below.
  EXPECT_EQ(all.counter_increment, 1);
  EXPECT_EQ(all.page_orientation, PageOrientation::RotateLeft);
  EXPECT_EQ(all.line_height, (PageLineHeight{PageLineHeight::Kind::Factor, Pt(), 1.5f}));
  EXPECT_EQ(all.font_weight, 700);
  // One px is 0.75pt, so 12px is 9pt, or 9000.
  EXPECT_EQ(all.font_size, Pt::from_milli(9000));
  EXPECT_EQ(all.background_color, (CssColor{0, 0, 1, 1}));

  struct Case {
    std::string declarations;
    // A predicate lets each row look at a different field; every row is run on a fresh sheet of
    // its own.
    std::function<bool(const PageStyle&)> holds;
  } cases[] = {
      {"font-family: 'Open Sans'", [](const PageStyle& s) { return s.font_family == "Open Sans"; }},
      {"font-family: Times New Roman", [](const PageStyle& s) { return s.font_family == "Times"; }},
      {"font-family: x; font-family: Georgia, serif", [](const PageStyle& s) { return !s.font_family; }},
      {"color: red !important; color: blue", [](const PageStyle& s) { return s.color == CssColor{1, 0, 0, 1}; }},
      {"marks: crop; marks: bogus", [](const PageStyle& s) { return s.marks == PageMarks{true, false}; }},
      {"marks: none crop", [](const PageStyle& s) { return s.marks == PageMarks{false, false}; }},
      {"bleed: 2pt; bleed: auto", [](const PageStyle& s) { return s.bleed == Pt(); }},
      {"bleed: 2pt; bleed: bogus", [](const PageStyle& s) { return s.bleed == Pt::from_points(2); }},
      {"counter-reset: page", [](const PageStyle& s) { return s.counter_reset == 0; }},
      {"counter-reset: chapter 2, page -4", [](const PageStyle& s) { return s.counter_reset == -4; }},
      {"counter-reset: page 1; counter-reset: chapter", [](const PageStyle& s) { return !s.counter_reset; }},
      {"line-height: -1", [](const PageStyle& s) { return s.line_height.kind == PageLineHeight::Kind::Unset; }},
      {"line-height: 14pt",
       [](const PageStyle& s) { return s.line_height == PageLineHeight{PageLineHeight::Kind::Length, Pt::from_points(14), 0}; }},
      {"font-weight: 1001", [](const PageStyle& s) { return !s.font_weight; }},
      {"margin-left: 5pt; margin-left: auto", [](const PageStyle& s) { return s.margin_left == abs_side(5000); }},
      {"margin: 1pt 2pt 3pt", [](const PageStyle& s) {
         // With three values the second serves the left side and the third the bottom.
         return s.margin_top == abs_side(1000) && s.margin_left == abs_side(2000) && s.margin_bottom == abs_side(3000);
       }},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.holds(all_pages(collect("@page { " + c.declarations + " }")))) << c.declarations;
  // Unlike size, a colour that cannot be read clears the one set by an earlier rule.
  EXPECT_FALSE(all_pages(collect("@page { color: red } @page { color: nonsense }")).color);
}

TEST(PageRules, Selectors) {
  // The first rule carries two selectors, so its size must reach both the named :first slot and
  // the unnamed :left slot. The last two selectors are not accepted, and their a3 must show up
  // nowhere.
  const PageRuleSet set = collect(
      "@page chapter:first, :left { size: a4 }\n"
      "@page Chapter { size: a3 } @page chapter { size: a5 }\n"
      "@page :nth(2) { size: a3 } @page :first:left { size: a3 }\n");
  // Names are case-sensitive, so "chapter" and "Chapter" are two entries, kept in order of first
  // appearance. The third "chapter" rule joins the first entry.
  ASSERT_EQ(set.named.size(), 2u);
  EXPECT_EQ(set.named[0].name, "chapter");
  EXPECT_EQ(set.named[0].name_hash, 0xf207e66602263fd2ull);  // FNV-1a of "chapter"
  EXPECT_EQ(set.named[0].styles[size_t(PagePseudoClass::First)].size, pts(595276, 841890));
  EXPECT_EQ(set.named[0].styles[0].size, pts(419528, 595276));
  EXPECT_EQ(set.named[1].name, "Chapter");
  EXPECT_EQ(set.unnamed[size_t(PagePseudoClass::Left)].size, pts(595276, 841890));
  EXPECT_FALSE(set.unnamed[0].size);
  EXPECT_FALSE(set.unnamed[size_t(PagePseudoClass::First)].size);

  // An empty list yields one selector with no name and no pseudo-class, not zero selectors; a bare
  // @page thus still has a target.
  EXPECT_EQ(parse_page_selector_list(""), (std::vector<PageSelector>{{}}));
  // Spaces are trimmed, pseudo-classes ignore case, and an unknown one drops only its own piece of
  // the list.
  EXPECT_EQ(parse_page_selector_list(" a , :RIGHT, b: blank , :bogus"),
            (std::vector<PageSelector>{{"a", PagePseudoClass::None},
                                       {std::nullopt, PagePseudoClass::Right},
                                       {"b", PagePseudoClass::Blank}}));
}

TEST(PageRules, MarginBoxes) {
  // The three :left rules build up one style. At-rule names ignore case and need no space before
  // the brace.
  const PageRuleSet set = collect(
      "@page { @top-center { content: \"Page \" counter(page) \" of \" counter(pages) } }\n"
      "@PAGE :left { @TOP-LEFT{ color: red } @bottom-left { content: string(title) }"
      " @bottom-right { content: element(hdr, last) } @left-top { content: string(a, b, c) }"
      " @right-top { content: counter(chapter) } @left-middle { content: none }"
      " @top-right /* c */ { color: red } @footnote { border-top: 1pt solid red } }\n"
      "@page :left { @top-left { width: 50pt } }\n"
      "@page :left { @top-left { color: blue } }\n");
  const auto& top = all_pages(set).margin_boxes;
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].position, MarginBoxPosition::TopCenter);
  // Counter items carry empty text, and First is the position of every item that names none.
  EXPECT_EQ(top[0].content, (std::vector<Item>{{IK::LiteralText, "Page ", RunningContentPosition::First},
                                               {IK::PageCounter, "", RunningContentPosition::First},
                                               {IK::LiteralText, " of ", RunningContentPosition::First},
                                               {IK::PagesCounter, "", RunningContentPosition::First}}));

  const PageStyle& left = set.unnamed[size_t(PagePseudoClass::Left)];
  // Finds a box by position, since the list holds only boxes that were declared; null means no
  // such box.
  auto box = [&](MarginBoxPosition p) -> const PageMarginBox* {
    for (const auto& b : left.margin_boxes)
      if (b.position == p) return &b;
    return nullptr;
  };
  ASSERT_TRUE(box(MarginBoxPosition::TopLeft));
  // Blue from the third rule replaces red from the first, while the width from the second stays.
  EXPECT_EQ(box(MarginBoxPosition::TopLeft)->color, (CssColor{0, 0, 1, 1}));
  EXPECT_EQ(box(MarginBoxPosition::TopLeft)->width, Pt::from_points(50));
  EXPECT_EQ(box(MarginBoxPosition::BottomLeft)->content,
            (std::vector<Item>{{IK::NamedString, "title", RunningContentPosition::First}}));
  EXPECT_EQ(box(MarginBoxPosition::BottomRight)->content,
            (std::vector<Item>{{IK::RunningElement, "hdr", RunningContentPosition::Last}}));
  // string() with three arguments and a counter other than page or pages leave the content unset,
  // though the box itself is recorded.
  EXPECT_FALSE(box(MarginBoxPosition::LeftTop)->content);
  EXPECT_FALSE(box(MarginBoxPosition::RightTop)->content);
  // "none" gives a content list that is present but empty, which must stay distinct from content
  // that was never set.
  EXPECT_EQ(box(MarginBoxPosition::LeftMiddle)->content, std::vector<Item>{});
  EXPECT_FALSE(box(MarginBoxPosition::TopRight));  // a comment before the brace: not a margin box
  EXPECT_EQ(left.margin_boxes.front().position, MarginBoxPosition::TopLeft);  // merged in place
  EXPECT_EQ(left.footnote.border_top_width, Pt::from_points(1));
  EXPECT_EQ(left.footnote.border_top_style, FootnoteBorderStyle::Visible);
  EXPECT_EQ(left.footnote.border_top_color, (CssColor{1, 0, 0, 1}));
}

TEST(PageRules, MergeMarginBoxStyles) {
  PageMarginBox older{MarginBoxPosition::TopCenter, std::vector<Item>{{IK::PageCounter, "", {}}}, CssColor{1, 0, 0, 1}};
  PageMarginBox newer;
  newer.color = CssColor{0, 0, 1, 1};
  newer.line_height = PageLineHeight{PageLineHeight::Kind::Factor, Pt(), 2};
  // Fields set in the newer box win and the rest come from the older one, so content and position
  // are kept here while colour and line height change.
  const PageMarginBox merged = merge_margin_box_styles(older, newer);
  EXPECT_EQ(merged.position, MarginBoxPosition::TopCenter);
  EXPECT_EQ(merged.content, older.content);
  EXPECT_EQ(merged.color, newer.color);
  EXPECT_EQ(merged.line_height, newer.line_height);
  // Merging in a box with nothing set must change nothing.
  EXPECT_EQ(merge_margin_box_styles(older, PageMarginBox{}), older);
}

TEST(PageRules, MediaAndSources) {
  const std::string screen = "@media screen { @page { size: a4 } } @supports (margin: 0) { @page { size: a3 } }";
  // The a3 rule comes later and would win if it counted, so A4 shows that the page rule inside
  // @supports is not collected.
  EXPECT_EQ(all_pages(collect(screen)).size, pts(595276, 841890));
  // Forcing print makes the screen block stop matching, which leaves no size at all.
  EXPECT_FALSE(all_pages(collect(screen, true)).size);
  const std::vector<StylesheetSource> no_size{{screen, std::nullopt}};
  // Without a page size the screen block matches even though print is forced.
  EXPECT_TRUE(all_pages(page_setup_from_stylesheets(no_size, true, std::nullopt, nullptr)).size);
  // Another sheet naming print sets the flag for every sheet.
  const std::vector<StylesheetSource> sources{
      {screen, std::nullopt},
      {"@media print { a { margin: 0 } }", std::nullopt},
      {"@page { bleed: 1pt }", "tv"},            // its media list does not match
      {"@page { marks: crop }", "print"},
      {"@page { size: a5 } }", std::nullopt},    // does not parse
  };
  diag::DebugLog log{diag::DebugLog::File()};
  const PageRuleSet set = page_setup_from_stylesheets(sources, false, pts(595276, 841890), &log);
  // Two sizes must be missing: the a4 under screen, since print is now in force, and the a5 from
  // the sheet with the stray brace.
  EXPECT_FALSE(all_pages(set).size);
  EXPECT_FALSE(all_pages(set).bleed);
  EXPECT_EQ(all_pages(set).marks, (PageMarks{true, false}));
  EXPECT_EQ(log.count("css.media.unmatched"), 2u);  // "screen" under print, then "tv"
}

// Offsets are those of the closing brace itself: in "{a{b}c}" the inner pair ends at 4 and the
// answer is 6. Braces in strings and comments do not count, nor does an escaped quote end a
// string. Text that runs out first, or does not start with a brace, gives nullopt.
TEST(PageRules, FindMatchingBrace) {
  struct Case {
    std::string text;
    std::optional<size_t> close;
  } cases[] = {
      {"{a{b}c}", 6}, {"{'}'}", 4}, {"{\"\\\"}\"}", 6}, {"{/* } */}", 8}, {"{/* }", std::nullopt},
      {"{'abc", std::nullopt}, {"{{}", std::nullopt}, {"x{}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_matching_brace(c.text, 0), c.close) << c.text;
}
