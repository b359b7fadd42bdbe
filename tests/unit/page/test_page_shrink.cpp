// The page pass after layout: shrink of over-wide content and the two
// continuations of overflowing content.
#include <gtest/gtest.h>

#include <cstdlib>

#include "page/page_shrink.h"
#include "page_test_support.h"
#include "parallel/parallel.h"

namespace miraloten::page {
namespace {

using namespace testing;
namespace cmd = canvas::cmd;
using canvas::Command;

Command meta(std::string key, std::string value) { return cmd::Meta{std::move(key), std::move(value)}; }

// A page of the given size, its template part (a marker), its area and content.
canvas::Page page_of(int w, int h, std::string area, std::vector<Command> content) {
  // Marker values are thousandths of a point, hence the factor 1000. The size and template markers
  // take indices 0 and 1 and the area marker index 2, so the content starts at 3. The index checks
  // in the tests below depend on this layout.
  canvas::Page p;
  p.commands = {meta("__mq_page_size", std::to_string(w * 1000) + "," + std::to_string(h * 1000)),
                meta("mq.page_template", "Page")};
  // An empty string leaves the area marker out instead of writing an empty one.
  if (!area.empty()) p.commands.push_back(meta("__mq_html_page_area", area));
  for (auto& c : content) p.commands.push_back(std::move(c));
  return p;
}

canvas::Document doc_of(std::vector<canvas::Page> pages) {
  canvas::Document d;
  d.page_size = {pt(600), pt(800)};
  d.pages = std::move(pages);
  return d;
}

TEST(PageShrink, AreaAndSizeMarkers) {
  // The cases fix how markers are read. An area with a zero width, or with five numbers, is
  // ignored and the whole page serves as the area. A piece that isn't a number is dropped, so
  // "10,x,20,30,40" still yields four values, in thousandths. A later valid marker replaces an
  // earlier one, but "300000,x" lacks a height and leaves the earlier size in force. Without an
  // area marker the area follows the page size found.
  struct Case {
    std::vector<Command> commands;
    Pt x, y, w, h, page_w;
  } cases[] = {
      {{}, pt(0), pt(0), pt(600), pt(800), pt(600)},
      {{meta("__mq_html_page_area", "10,20,0,30")}, pt(0), pt(0), pt(600), pt(800), pt(600)},
      {{meta("__mq_html_page_area", "1,2,3,4,5")}, pt(0), pt(0), pt(600), pt(800), pt(600)},
      {{meta("__mq_html_page_area", "10,x,20,30,40")}, pt(0.01), pt(0.02), pt(0.03), pt(0.04), pt(600)},
      {{meta("__mq_html_page_area", "1, 2,3,4"), meta("__mq_html_page_area", "5000,6000,7000,8000")},
       pt(5), pt(6), pt(7), pt(8), pt(600)},
      {{meta("__mq_page_size", "100000,200000"), meta("__mq_page_size", "300000,x")}, pt(0), pt(0), pt(100), pt(200),
       pt(100)},
      {{meta("__mq_page_size", "100000,200000"), meta("__mq_page_size", "300000,400000")}, pt(0), pt(0), pt(300),
       pt(400), pt(300)},
  };
  for (const Case& c : cases) {
    canvas::Page p;
    p.commands = c.commands;
    const PageAreaInfo info = page_area_info(p, pt(600), pt(800));
    EXPECT_EQ(info.area_x, c.x);
    EXPECT_EQ(info.area_y, c.y);
    EXPECT_EQ(info.area_width, c.w);
    EXPECT_EQ(info.area_height, c.h);
    EXPECT_EQ(info.page_width, c.page_w);
    // None of the cases has a template marker or a scrollable extent, so the template part is
    // empty and no shrink is needed.
    EXPECT_EQ(info.local_scale, 1.0f);
    EXPECT_EQ(info.template_end, 0u);
  }
}

TEST(PageShrink, UnchangedWithoutShrinkOrOverflow) {
  // One page with scroll markers inside its area, and two pages whose only
  // overflow markers lie inside their areas.
  const auto one = doc_of({page_of(600, 800, "50000,50000,400000,600000",
                                   {meta("__mq_html_scrollable_bottom", "900000"), cmd::DrawRect{}})});
  // The bottom marker at 900 lies below the area's end at 50 + 600 = 650, but a single page has no
  // next page to continue on, so it stays as it is.
  auto d = one;
  paginate_page_templates(d);
  EXPECT_EQ(d, one);
  // Both markers touch the edge exactly: bottom 800 against an area that ends at 800, top 0
  // against one that starts at 0. Touching doesn't count as overflow.
  const auto two = doc_of({page_of(600, 800, "0,0,600000,800000", {meta("__mq_html_scrollable_bottom", "800000")}),
                           page_of(600, 800, "0,0,600000,800000", {meta("__mq_html_scrollable_top", "0")})});
  d = two;
  paginate_page_templates(d);
  EXPECT_EQ(d, two);
  canvas::Document empty;
  paginate_page_templates(empty);
  EXPECT_TRUE(empty.pages.empty());
}

TEST(PageShrink, NarrowestFitScalesEveryPage) {
  // The background comes before the template marker and so belongs to the template part. Its
  // rectangle grows although that part isn't scaled.
  const std::vector<Command> background = {meta("__mq_html_canvas_background", "begin"),
                                           cmd::DrawRect{pt(0), pt(0), pt(10), pt(10)},
                                           meta("__mq_html_canvas_background", "end"),
                                           meta("__mq_html_canvas_background", "end"),
                                           cmd::DrawRect{pt(0), pt(0), pt(10), pt(10)}};
  canvas::Page wide;
  wide.commands = background;
  wide.commands.push_back(meta("mq.page_template", "Page"));
  wide.commands.push_back(meta("__mq_html_page_area", "50000,72000,400000,600000"));
  wide.commands.push_back(meta("__mq_html_scrollable_right", "550000"));
  canvas::Page fitting = page_of(600, 800, "50000,72000,400000,600000", {cmd::DrawRect{}});
  auto d = doc_of({wide, fitting});
  // The content reaches 550 from an area that starts at 50, so it needs 500 pt where 400 are
  // available: 400 / 500 = 0.8.
  EXPECT_EQ(page_area_info(wide, pt(600), pt(800)).local_scale, 0.8f);
  paginate_page_templates(d);
  for (const auto& p : d.pages) {
    const auto scales = only<cmd::Scale>(p.commands);
    ASSERT_EQ(scales.size(), 1u);
    // The second page fits by itself, but the smallest scale in the document applies to it as
    // well.
    EXPECT_EQ(scales[0], (cmd::Scale{0.8f, 0.8f}));
    const auto clips = only<cmd::ClipRect>(p.commands);
    ASSERT_EQ(clips.size(), 1u);
    // The clip starts a thousandth below the area's top at 72 and is shorter by the same amount,
    // so it still ends at 672.
    EXPECT_EQ(clips[0], (cmd::ClipRect{pt(50), pt(72.001), pt(400), pt(599.999)}));
  }
  // Rectangles between the canvas-background markers grow 0.25 pt; a stray "end" changes nothing.
  const auto rects = only<cmd::DrawRect>(d.pages[0].commands);
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0].height, pt(10.25));
  EXPECT_EQ(rects[1].height, pt(10));
  // The template part stays first, the content follows inside the scaled block.
  const auto& cs = d.pages[1].commands;
  // Two template commands stay outside the block. The seven that follow are the save, one clip,
  // the scale between two origin commands, and the page's own area marker and rectangle. The last
  // one is the restore.
  ASSERT_EQ(cs.size(), 2u + 7u + 1u);
  EXPECT_EQ(cs[2], Command(cmd::SaveState{}));
  // The origin is the corner of the area, not of the page, so scaling leaves the top left of the
  // content in place. The flag is false before the scale and true after it, which marks the pair.
  EXPECT_EQ(cs[4], Command(cmd::CssTransformOrigin{pt(50), pt(72), false}));
  EXPECT_EQ(cs[6], Command(cmd::CssTransformOrigin{pt(50), pt(72), true}));
  EXPECT_EQ(cs[7], Command(cmd::Meta{"__mq_html_page_area", "50000,72000,400000,600000"}));
  EXPECT_EQ(cs.back(), Command(cmd::RestoreState{}));
}

// Builds one element's commands in the order begin, path, optional bottom marker, content, end.
// The result can serve as the content of another scope, which is how nested elements are made. The
// bottom is in thousandths of a point.
std::vector<Command> scope(std::string path, std::vector<Command> inner, std::optional<int64_t> bottom = {}) {
  std::vector<Command> out = {meta("__mq_diag_scope_begin", ""), meta("mq.owner.dom_path", path)};
  if (bottom) out.push_back(meta("__mq_html_scrollable_bottom", std::to_string(*bottom)));
  for (auto& c : inner) out.push_back(std::move(c));
  out.push_back(meta("__mq_diag_scope_end", ""));
  return out;
}

TEST(PageShrink, BottomOverflowContinuesBeforeTheSameElement) {
  // Page 1: area 0,0 600x700; an outer element overflowing to 750 with an
  // inner one also overflowing, and an unrelated element inside the area.
  std::vector<Command> inner = scope("/html/body/div/p", {cmd::DrawRect{pt(1), pt(2), pt(3), pt(4)}}, 760000);
  std::vector<Command> outer_content = {cmd::DrawRect{pt(5), pt(6), pt(7), pt(8)}};
  outer_content.insert(outer_content.end(), inner.begin(), inner.end());
  std::vector<Command> first = scope("/html/body/div", outer_content, 750000);
  std::vector<Command> other = scope("/html/body/aside", {cmd::DrawRect{}}, 100000);
  first.insert(first.end(), other.begin(), other.end());
  std::vector<Command> second = scope("/html/body/div", {cmd::DrawRect{pt(9), pt(9), pt(9), pt(9)}});
  // The first area ends at 700, so bottoms of 750 and 760 overflow, while the aside at 100
  // doesn't. The second area starts at 10,50, so the shift has to take both areas into account.
  auto d = doc_of({page_of(600, 800, "0,0,600000,700000", first), page_of(600, 800, "10000,50000,500000,700000", second)});
  paginate_page_templates(d);
  const auto& cs = d.pages[1].commands;
  // Template part (2), the page area marker, then the inserted block before the scope.
  ASSERT_GT(cs.size(), 6u);
  EXPECT_EQ(cs[3], Command(cmd::SaveState{}));
  EXPECT_EQ(cs[4], Command(cmd::ClipRect{pt(10), pt(50), pt(500), pt(700)}));
  EXPECT_EQ(cs[5], Command(cmd::BeginArtifact{}));
  // The shift maps the first area's bottom left, (0, 700), to the second area's top left, (10,
  // 50): x moves by 10 - 0 and y by 50 - 700 = -650. Content at y = 720 on page 1 appears at 70 on
  // page 2.
  EXPECT_EQ(cs[6], Command(cmd::ConcatMatrix{1, 0, 0, 1, pt(10), pt(-650)}));
  // Only the outer scope is copied (once), stripped of markers: its two rectangles.
  EXPECT_EQ(only<cmd::ConcatMatrix>(cs).size(), 1u);
  // The copied rectangles keep their page 1 coordinates, since the matrix above does the moving.
  EXPECT_EQ(cs[7], Command(cmd::DrawRect{pt(5), pt(6), pt(7), pt(8)}));
  EXPECT_EQ(cs[8], Command(cmd::DrawRect{pt(1), pt(2), pt(3), pt(4)}));
  EXPECT_EQ(cs[9], Command(cmd::EndMarkedContent{}));
  EXPECT_EQ(cs[10], Command(cmd::RestoreState{}));
  // The page's own scope for the same element follows the finished block, so the continuation is
  // painted beneath it.
  EXPECT_EQ(cs[11], Command(cmd::Meta{"__mq_diag_scope_begin", ""}));
  // The first page keeps its content.
  EXPECT_EQ(only<cmd::ConcatMatrix>(d.pages[0].commands).size(), 0u);

  // Without the same element on page 2 nothing is inserted.
  auto lone = doc_of({page_of(600, 800, "0,0,600000,700000", first),
                      page_of(600, 800, "0,0,600000,700000", scope("/html/body/other", {}))});
  // Copied beforehand because the pass changes the document in place.
  const auto before = lone.pages[1].commands;
  paginate_page_templates(lone);
  EXPECT_EQ(lone.pages[1].commands, before);
}

TEST(PageShrink, TopOverflowDrawsAboveThePreviousBottom) {
  // The top marker at 10 lies above the area's start at 50, so this content reaches back onto the
  // page before.
  const std::vector<Command> content = {meta("__mq_html_scrollable_top", "10000"), cmd::DrawRect{pt(1), pt(1), pt(1), pt(1)}};
  // Equal page sizes: a matrix; different sizes: a form named after the page.
  auto same = doc_of({page_of(600, 800, "0,0,600000,700000", {}), page_of(600, 800, "0,50000,600000,700000", content)});
  paginate_page_templates(same);
  const auto matrices = only<cmd::ConcatMatrix>(same.pages[0].commands);
  ASSERT_EQ(matrices.size(), 1u);
  // The second area's top at 50 goes to the first area's bottom at 700, plus a quarter point: 700
  // - 50 + 0.25 = 650.25.
  EXPECT_EQ(matrices[0], (cmd::ConcatMatrix{1, 0, 0, 1, pt(0), pt(650.25)}));
  // The block ends the previous page's command list, so it's painted over that page's own content.
  EXPECT_EQ(same.pages[0].commands.back(), Command(cmd::RestoreState{}));

  auto mixed = doc_of({page_of(600, 800, "0,0,600000,700000", {}), page_of(600, 800, "0,0,600000,700000", {}),
                       page_of(500, 800, "0,50000,500000,700000", content)});
  paginate_page_templates(mixed);
  const auto forms = only<cmd::DefineIsolatedForm>(mixed.pages[1].commands);
  ASSERT_EQ(forms.size(), 1u);
  // The number is that of the page the content comes from, counted from 1: index 2 gives 3. The
  // form itself is defined on the page before it, index 1.
  EXPECT_EQ(forms[0].resource_id, "html-fragment-overflow:3");
  // The form holds only drawing commands. The size, template, area and overflow markers of the
  // source page are left out.
  EXPECT_EQ(forms[0].commands, (std::vector<Command>{cmd::DrawRect{pt(1), pt(1), pt(1), pt(1)}}));
  const auto draws = only<cmd::DrawForm>(mixed.pages[1].commands);
  ASSERT_EQ(draws.size(), 1u);
  // The form takes the source page's size, 500 by 800, not that of the page it's drawn on. The
  // offset is the same as with a matrix.
  EXPECT_EQ(draws[0], (cmd::DrawForm{pt(0), pt(650.25), pt(500), pt(800), "html-fragment-overflow:3"}));
}

// The first call fixes the answer for the process. The test then changes the variable to
// contradict that answer and expects the second call to ignore it.
TEST(PageShrink, DebugSwitchIsReadOnce) {
  const bool first = parallel::page_shrink_debug_enabled();
  if (first) {
    unsetenv("MIRALOTEN_PAGE_SHRINK_DEBUG");
  } else {
    setenv("MIRALOTEN_PAGE_SHRINK_DEBUG", "", 1);
  }
  EXPECT_EQ(parallel::page_shrink_debug_enabled(), first);
  // Removes only the variable this test set itself.
  if (!first) unsetenv("MIRALOTEN_PAGE_SHRINK_DEBUG");
}

}  // namespace
}  // namespace miraloten::page
