// @page rules into page templates: which templates exist, their frames,
// presentation, painters, margin-box geometry and the choice of template.
#include <gtest/gtest.h>

#include "layout/core/paginate.h"
#include "page/page_templates.h"
#include "page_test_support.h"

namespace miraloten::page {
namespace {

using namespace testing;
using layout::PageTemplate;

// Used wherever the CSS gives no margin. On the 600 by 800 page below it leaves a frame of 456 by
// 656.
const PageMargins kMargins{pt(72), pt(72), pt(72), pt(72)};

// An empty margin table selects the ordinary mode, where the @page rules alone decide which
// templates exist. Any entry in it switches to templates by page number.
std::vector<PageTemplate> select(const std::string& css, const PerPageMargins& per_page = {}) {
  return select_page_rules(pt(600), pt(800), kMargins, per_page, rules_of(css), PageSetupContext{});
}

// Generic rules with only size, margins and background collapse into one template. A page selector
// or a margin box brings the full set. A named page adds six templates of its own before the final
// "Page", which stays last.
TEST(PageTemplates, ListsByRuleSet) {
  struct Case {
    const char* css;
    std::vector<std::string> names;
  } cases[] = {
      {"", {"Page1"}},
      {"@page { size: A5; margin: 20mm; background: red }", {"Page1"}},
      {"@page :left { margin-left: 30mm }", {"First", "Left", "Right", "BlankLeft", "BlankRight", "Page"}},
      {"@page chapter { margin: 1in }",
       {"First", "Left", "Right", "BlankLeft", "BlankRight", "Named:chapter:First", "Named:chapter:Left",
        "Named:chapter:Right", "Named:chapter:BlankLeft", "Named:chapter:BlankRight", "Named:chapter", "Page"}},
      {"@page { @top-center { content: 'x' } }", {"First", "Left", "Right", "BlankLeft", "BlankRight", "Page"}},
  };
  for (const Case& c : cases) EXPECT_EQ(names_of(select(c.css)), c.names) << c.css;
}

TEST(PageTemplates, SingleTemplateFramesThePageMinusTheMargins) {
  const auto ts = select("");
  ASSERT_EQ(ts.size(), 1u);
  EXPECT_EQ(ts[0].kind, 0u);
  EXPECT_EQ(ts[0].frames, (std::vector<layout::Rect>{{pt(72), pt(72), pt(456), pt(656)}}));
  EXPECT_FALSE(ts[0].page_start_hook);
  // Without a background or marks nothing is painted at the page start, and without margin boxes
  // there is no running content.
  EXPECT_FALSE(ts[0].running_content_hook);
  // A generic background colour alone gives the single template a background painter at bleed 0.
  const auto bg = select("@page { background: rgb(255, 0, 0) }");
  ASSERT_EQ(bg.size(), 1u);
  const auto drawn = only<canvas::cmd::DrawRect>(run_hook(bg[0].page_start_hook));
  ASSERT_EQ(drawn.size(), 1u);
  // At bleed 0 the rectangle is exactly the page, with no growth on any side.
  EXPECT_EQ(drawn[0], (canvas::cmd::DrawRect{Pt(), Pt(), pt(600), pt(800)}));
}

TEST(PageTemplates, LeftMarginOnlyOnLeftKinds) {
  const auto ts = select("@page :left { margin-left: 30mm }");
  ASSERT_EQ(ts.size(), 6u);
  for (const auto& t : ts) {
    // A blank left page is still a left page, so it takes the :left margin as well. The others
    // keep the default of 72.
    const bool left = t.name == "Left" || t.name == "BlankLeft";
    EXPECT_EQ(t.frames[0].x, left ? mm(30) : pt(72)) << t.name;
    EXPECT_EQ(t.frames[0].y, pt(72)) << t.name;
  }
  // The kind is 2 for "First" and 1 for the general "Page"; the single template of a plain rule
  // set has kind 0.
  EXPECT_EQ(ts[0].kind, 2u);
  EXPECT_EQ(ts[5].kind, 1u);
}

TEST(PageTemplates, StylesLayerInTheirOrder) {
  // First = generic, :right, :first; the named first page skips :first.
  const auto ts = select(
      "@page { margin-top: 10pt } @page :right { margin-top: 20pt; margin-left: 5pt } @page :first { margin-top: 30pt }"
      " @page :blank { margin-top: 40pt } @page x { size: 300pt 400pt } @page x:blank { margin-right: 7pt }");
  // An unknown name reports a failure without stopping the test, so a valid template has to be
  // returned all the same. The references point into ts.
  auto find = [&](std::string_view name) -> const PageTemplate& {
    for (const auto& t : ts)
      if (t.name == name) return t;
    ADD_FAILURE() << name;
    return ts[0];
  };
  // Top margins of 10, 20 and 30 apply in turn and the last one wins. The left margin of 5 comes
  // from :right and survives, because :first doesn't set it.
  EXPECT_EQ(find("First").frames[0].y, pt(30));
  EXPECT_EQ(find("First").frames[0].x, pt(5));
  EXPECT_EQ(find("Left").frames[0].y, pt(10));
  // On a blank right page :blank comes after :right, so 40 replaces 20.
  EXPECT_EQ(find("BlankRight").frames[0].y, pt(40));
  // The generic 10 is replaced by 20 from :right. The 30 from :first isn't applied here.
  EXPECT_EQ(find("Named:x:First").frames[0].y, pt(20));
  EXPECT_EQ(find("Named:x:First").page_width, pt(300));
  // The size comes from the named rule, the top margin of 40 from :blank and the right margin of 7
  // from x:blank. The left margin stays at 72, as :right doesn't apply. That leaves 300 - 72 - 7 =
  // 221 by 400 - 40 - 72 = 288.
  EXPECT_EQ(find("Named:x:BlankLeft").frames[0], (layout::Rect{pt(72), pt(40), pt(300 - 72 - 7), pt(400 - 40 - 72)}));
  EXPECT_EQ(find("Named:x").frames[0].y, pt(10));
  EXPECT_EQ(find("Named:x").page_name, layout::page_key("x"));
  // The named page's size must not leak into the general template.
  EXPECT_EQ(find("Page").page_width, pt(600));
}

TEST(PageTemplates, PercentMarginsAndOversizedMargins) {
  const auto ts = select("@page :left { margin: 10% 10% 10% 10% }");
  const auto& left = ts[1];
  // Left and right percentages refer to the page width, top and bottom ones to the height: 10%
  // gives 60 and 80, so the frame is 600 - 120 = 480 by 800 - 160 = 640.
  EXPECT_EQ(left.frames[0], (layout::Rect{pt(60), pt(80), pt(480), pt(640)}));
  const auto wide = select("@page :left { margin-left: 700pt } @page :left { @top-left { content: 'x' } }");
  // 600 - 700 - 72 would be negative, so the width stops at zero.
  EXPECT_EQ(wide[1].frames[0].width, Pt());
  EXPECT_FALSE(wide[1].running_content_hook);  // the box's rectangle is empty
}

TEST(PageTemplates, BleedMarksAndBackgroundBleed) {
  struct Case {
    const char* css;
    double template_bleed, painter_bleed;
  } cases[] = {{"@page { marks: crop; bleed: 3pt; background: white }", 3, 6},
               {"@page { marks: crop; bleed: 9pt; background: white }", 9, 9}};
  // When marks are on, the painters use at least 6 pt: a bleed of 3 becomes 6, while 9 stays 9.
  // The template's presentation keeps the declared value. Marks also force the full set of six
  // templates, even for a lone generic rule.
  for (const Case& c : cases) {
    const auto ts = select(c.css);
    ASSERT_EQ(ts.size(), 6u);
    for (const auto& t : ts) {
      EXPECT_EQ(t.presentation.bleed, pt(c.template_bleed));
      EXPECT_TRUE(t.presentation.crop_marks);
    }
    const auto cs = run_hook(ts[0].page_start_hook);
    const auto rects = only<canvas::cmd::DrawRect>(cs);
    ASSERT_EQ(rects.size(), 1u);
    const Pt b = pt(c.painter_bleed);
    EXPECT_EQ(rects[0], (canvas::cmd::DrawRect{-b, -b, pt(600) + b + b, pt(800) + b + b})) << c.css;
    // The marks run through the outer half of the marks' bleed.
    const auto moves = only<canvas::cmd::MoveTo>(cs);
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(moves[0].x, -b);
  }
}

TEST(PageTemplates, MarginBoxRectTable) {
  using K = css::MarginBoxPosition;
  // Top, right, bottom and left differ so that a mixed-up side shows. The top row has 600 - 40 -
  // 20 = 540 pt, or 270 for each half. The sides have 800 - 10 - 30 = 760, so RightBottom starts
  // at 10 + 380 = 390. With an explicit width of 100 the boxes refer to the page instead: the
  // centre one starts at (600 - 100) / 2 = 250 and the right one at 600 - 100 = 500, while the
  // left one stays at its margin, 40.
  const PageMargins m{pt(10), pt(20), pt(30), pt(40)};
  struct Case {
    K kind;
    std::optional<double> width;
    MarginBoxRect rect;
  } cases[] = {
      {K::TopLeft, std::nullopt, {pt(40), pt(0), pt(270), pt(10), 0}},
      {K::TopRight, std::nullopt, {pt(310), pt(0), pt(270), pt(10), 2}},
      {K::TopLeftCorner, std::nullopt, {pt(0), pt(0), pt(40), pt(10), 2}},
      {K::TopRightCorner, std::nullopt, {pt(580), pt(0), pt(20), pt(10), 0}},
      {K::BottomCenter, std::nullopt, {pt(40), pt(770), pt(540), pt(30), 1}},
      {K::RightBottom, std::nullopt, {pt(580), pt(390), pt(20), pt(380), 1}},
      {K::LeftMiddle, std::nullopt, {pt(0), pt(10), pt(40), pt(760), 1}},
      {K::TopCenter, 100, {pt(250), pt(0), pt(100), pt(10), 1}},
      {K::TopRight, 100, {pt(500), pt(0), pt(100), pt(10), 2}},
      {K::BottomLeft, 100, {pt(40), pt(770), pt(100), pt(30), 0}},
      {K::TopCenter, 900, {pt(0), pt(0), pt(600), pt(10), 1}},  // clamped to the page
      {K::TopLeftCorner, 100, {pt(0), pt(0), pt(40), pt(10), 2}},  // corners ignore widths
  };
  for (const Case& c : cases) {
    std::optional<Pt> w;
    if (c.width) w = pt(*c.width);
    EXPECT_EQ(margin_box_rect(pt(600), pt(800), m, c.kind, w), c.rect) << int(c.kind);
  }
  // Odd content widths halve with the half rounded away from zero.
  const PageMargins odd{pt(0), pt(0), pt(0), pt(0)};
  // Half of 1001 thousandths is 500.5, which becomes 501.
  EXPECT_EQ(margin_box_rect(Pt::from_milli(1001), pt(10), odd, K::TopRight, std::nullopt).x, Pt::from_milli(501));
}

TEST(PageTemplates, MarginBoxesSkippedWithoutContentOrWidth) {
  const auto ts = select(
      "@page { @top-left { content: none } @top-center { content: 'x'; width: 0 } @bottom-left { color: red } }");
  // Each box is left out for a different reason: content none, a width of zero, and no content at
  // all. With no box left to paint, the template gets no hook.
  for (const auto& t : ts) EXPECT_FALSE(t.running_content_hook) << t.name;
  const auto painted = select("@page { @top-left { content: 'a' } @bottom-right { content: 'b' } }");
  // The boxes stand in the generic rule, so they reach every template.
  for (const auto& t : painted) EXPECT_TRUE(t.running_content_hook) << t.name;
}

TEST(PageTemplates, FindTemplateForBlankAndNamedPages) {
  const auto ts = select("@page x { margin: 1pt } @page :left { margin: 2pt }");
  auto name_of = [&](uint64_t page, bool blank, std::optional<layout::PageKey> key) {
    return layout::select_page_template(ts, page, blank, key).name;
  };
  // Blank is checked before first, so page 1 takes the blank template, and as an odd page the
  // right one.
  EXPECT_EQ(name_of(1, true, layout::page_key("x")), "Named:x:BlankRight");
  // No rule names "y", so the choice falls back to the unnamed templates.
  EXPECT_EQ(name_of(1, true, layout::page_key("y")), "BlankRight");
  EXPECT_EQ(name_of(1, false, layout::page_key("x")), "Named:x:First");
  EXPECT_EQ(name_of(4, false, layout::page_key("x")), "Named:x:Left");
  EXPECT_EQ(name_of(1, false, std::nullopt), "First");
  EXPECT_EQ(name_of(2, false, std::nullopt), "Left");
  EXPECT_EQ(name_of(3, false, std::nullopt), "Right");
}

TEST(PageTemplates, PerPageMarginTable) {
  // Page 2 has no entry and gets the default margins. Pages after the last entry, such as 4 and
  // 100, reuse the template of page 3 together with its name.
  PerPageMargins per_page{{1, {pt(10), pt(10), pt(10), pt(10)}}, {3, {pt(30), pt(30), pt(30), pt(30)}}};
  const auto ts = select("@page { marks: crop; @top-left { content: 'x' } }", per_page);
  auto at = [&](uint64_t page) -> const PageTemplate& { return layout::select_page_template(ts, page, false, std::nullopt); };
  struct Case {
    uint64_t page;
    const char* name;
    double margin;
  } cases[] = {{1, "Page1", 10}, {2, "Page2", 72}, {3, "Page3", 30}, {4, "Page3", 30}, {100, "Page3", 30}};
  for (const Case& c : cases) {
    // The name depends on the page number as well as the template, because one template can serve
    // several pages.
    EXPECT_EQ(layout::recorded_template_name(at(c.page), c.page), c.name) << c.page;
    EXPECT_EQ(at(c.page).frames[0].x, pt(c.margin)) << c.page;
  }
  for (const auto& t : ts) {
    EXPECT_FALSE(t.running_content_hook);  // no margin boxes in this mode
    EXPECT_TRUE(t.presentation.crop_marks);
    // The marks still need their painter at the page start.
    EXPECT_TRUE(t.page_start_hook);
  }
}

// A huge page key must not build a template per page number, and pages keep
// their names and margins end to end through pagination.
TEST(PageTemplates, HugePerPageKeyPaginates) {
  PerPageMargins per_page{{1000000000000ull, {pt(20), pt(20), pt(20), pt(20)}}, {2, {pt(5), pt(5), pt(5), pt(5)}}};
  layout::PaginationInput in;
  in.templates = select("", per_page);
  // One template each for the default margins, page 2 and the huge key. The gap between the keys
  // shares the default one.
  ASSERT_EQ(in.templates.size(), 3u);
  struct Tall final : layout::Flowable {
    layout::FlowableBox clone_box() const override { return std::make_unique<Tall>(*this); }
    // At 600 pt high, one item fits a frame (656 pt with the default margins, 790 on page 2) but
    // two don't, so three items fill exactly three pages.
    layout::Size wrap(Pt w, Pt) const override { return {w, pt(600)}; }
    void draw(canvas::Canvas& c, Pt x, Pt y, Pt, Pt) const override {
      // Draws nothing visible and records only its position in thousandths, which shows the corner
      // of the frame it was placed in.
      c.meta("at", std::to_string(x.to_milli()) + "," + std::to_string(y.to_milli()));
    }
    std::string_view type_name() const override { return "Tall"; }
  };
  for (int i = 0; i < 3; ++i) in.story.push_back(std::make_unique<Tall>());
  // The story holds owning pointers, so the input is moved in and must not be used afterwards.
  auto result = layout::paginate_frames(std::move(in));
  ASSERT_TRUE(result.ok());
  const auto& pages = result.value().document.pages;
  ASSERT_EQ(pages.size(), 3u);
  const char* names[] = {"Page1", "Page2", "Page3"};
  // Page 3 lies between the keys 2 and 1000000000000, so it returns to the default margins instead
  // of keeping those of page 2.
  const char* at[] = {"72000,72000", "5000,5000", "72000,72000"};
  for (size_t i = 0; i < 3; ++i) {
    // Declared inside the loop, so a page without a marker leaves its string empty and fails the
    // comparison instead of passing on the previous page's value.
    std::string name, where;
    for (const auto& c : pages[i].commands) {
      if (const auto* m = c.get_if<canvas::cmd::Meta>()) {
        if (m->key == "mq.page_template") name = m->value;
        if (m->key == "at") where = m->value;
      }
    }
    EXPECT_EQ(name, names[i]);
    EXPECT_EQ(where, at[i]);
  }
}

}  // namespace
}  // namespace miraloten::page
