// What the page painters record: page background, printer's marks, margin
// boxes and the canvas background.
#include <gtest/gtest.h>

#include "page/page_painters.h"
#include "page_test_support.h"

namespace miraloten::page {
namespace {

using namespace testing;
namespace cmd = canvas::cmd;
using canvas::Command;

TEST(PagePainters, BackgroundAlpha) {
  auto record = [](float alpha) {
    return run_hook(make_painter<PageBackgroundPainter, paint_page_background>(
        PageBackgroundPainter{pt(2), pt(100), pt(50), Rgba{1, 0, 0, alpha}}));
  };
  // Zero and negative alpha record nothing at all, not even a save and restore pair.
  EXPECT_TRUE(record(0).empty());
  EXPECT_TRUE(record(-1).empty());
  // The bleed of 2 moves the origin to -2 and is added on both sides of each dimension: 100 + 2 *
  // 2 = 104 and 50 + 2 * 2 = 54.
  const std::vector<Command> opaque = {cmd::SaveState{}, cmd::SetFillColor{{1, 0, 0}},
                                       cmd::DrawRect{pt(-2), pt(-2), pt(104), pt(54)}, cmd::RestoreState{}};
  EXPECT_EQ(record(1), opaque);
  const auto half = record(0.5f);
  // A partly transparent colour adds one command to the opaque four: the opacity, set after the
  // colour and before the rectangle, inside the saved state.
  ASSERT_EQ(half.size(), 5u);
  EXPECT_EQ(half[2], Command(cmd::SetOpacity{0.5f, 0.5f}));
}

TEST(PagePainters, CropMarksWithSixPointBleed) {
  const auto cs = run_hook(make_painter<PageMarksPainter, paint_page_marks>(
      PageMarksPainter{nullptr, pt(6), pt(100), pt(200), true, false}));
  ASSERT_GE(cs.size(), 4u);
  EXPECT_EQ(cs[0], Command(cmd::SaveState{}));
  EXPECT_EQ(cs[1], Command(cmd::BeginArtifact{std::string("Pagination")}));
  EXPECT_EQ(cs[cs.size() - 2], Command(cmd::EndMarkedContent{}));
  EXPECT_EQ(only<cmd::SetLineWidth>(cs), std::vector<cmd::SetLineWidth>{{pt(0.75)}});
  const auto moves = only<cmd::MoveTo>(cs);
  const auto lines = only<cmd::LineTo>(cs);
  // Two marks at each of four corners make eight separate segments. They share one width and one
  // stroke, so they form a single path.
  ASSERT_EQ(moves.size(), 8u);
  ASSERT_EQ(lines.size(), 8u);
  // With a bleed of 6 the marks cover only the outer 3 pt, from -6 to -3, which leaves a 3 pt gap
  // to the page edge. The first mark is horizontal and lies on the top edge, y = 0.
  EXPECT_EQ(moves[0], (cmd::MoveTo{pt(-6), pt(0)}));
  EXPECT_EQ(lines[0], (cmd::LineTo{pt(-3), pt(0)}));
  // The fifth mark is the first vertical one, on the left edge x = 0.
  EXPECT_EQ(moves[4], (cmd::MoveTo{pt(0), pt(-6)}));
  EXPECT_EQ(lines[4], (cmd::LineTo{pt(0), pt(-3)}));
  // At the bottom right corner the mark runs outwards instead: it starts at 200 + 3 = 203 and ends
  // at 200 + 6 = 206.
  EXPECT_EQ(moves[7], (cmd::MoveTo{pt(100), pt(203)}));
  EXPECT_EQ(lines[7], (cmd::LineTo{pt(100), pt(206)}));
  EXPECT_EQ(only<cmd::Stroke>(cs).size(), 1u);
}

TEST(PagePainters, RegistrationMarksWithSixPointBleed) {
  const auto cs = run_hook(make_painter<PageMarksPainter, paint_page_marks>(
      PageMarksPainter{nullptr, pt(6), pt(100), pt(200), true, true}));
  // Crop marks first, then per mark a circle and a cross, in one artifact.
  EXPECT_EQ(only<cmd::BeginArtifact>(cs).size(), 1u);
  const auto widths = only<cmd::SetLineWidth>(cs);
  // One width for all crop marks, then two for each of the four registration marks: 1 + 4 * 2 = 9.
  // The thinner 0.188 belongs to the circle and 0.375 to the cross. The strokes counted at the end
  // follow the same sum.
  ASSERT_EQ(widths.size(), 9u);
  EXPECT_EQ(widths[0].width, pt(0.75));
  EXPECT_EQ(widths[1].width, pt(0.188));
  EXPECT_EQ(widths[2].width, pt(0.375));
  const auto moves = only<cmd::MoveTo>(cs);
  // After the eight crop marks: the top mark's circle starts at (cx + r, cy).
  ASSERT_GE(moves.size(), 11u);
  // The top mark is centred at x = 100 / 2 = 50 and y = -4.5, the middle of the outer half of the
  // bleed. With a radius of 0.75 the circle starts at x = 50.75.
  EXPECT_EQ(moves[8], (cmd::MoveTo{pt(50.75), pt(-4.5)}));
  EXPECT_EQ(moves[9], (cmd::MoveTo{pt(48.5), pt(-4.5)}));  // arm of half-length 1.5
  // The vertical arm starts at -4.5 - 1.5 = -6, so the cross reaches exactly the outer edge of the
  // bleed.
  EXPECT_EQ(moves[10], (cmd::MoveTo{pt(50), pt(-6)}));
  const auto curves = only<cmd::CurveTo>(cs);
  // Each circle is four quarter arcs, and there are four marks.
  ASSERT_EQ(curves.size(), 16u);
  // A cubic curve comes close to a quarter circle when its control points lie 0.5522848 radii
  // along the tangents. The expectation multiplies in Pt so that it is rounded the way Pt rounds.
  // The arc ends at the bottom of the circle, -4.5 + 0.75 = -3.75.
  EXPECT_EQ(curves[0], (cmd::CurveTo{pt(50.75), pt(-4.5) + pt(0.75) * 0.5522848f, pt(50) + pt(0.75) * 0.5522848f,
                                     pt(-3.75), pt(50), pt(-3.75)}));
  // The right mark is centred 4.5 pt outside the right edge.
  EXPECT_EQ(moves[moves.size() - 3], (cmd::MoveTo{pt(105.25), pt(100)}));
  EXPECT_EQ(only<cmd::Stroke>(cs).size(), 9u);
}

TEST(PagePainters, MarksWrapThePainterBefore) {
  auto background = make_painter<PageBackgroundPainter, paint_page_background>(
      PageBackgroundPainter{pt(6), pt(10), pt(10), Rgba{0, 0, 1, 1}});
  const auto cs = run_hook(make_painter<PageMarksPainter, paint_page_marks>(
      PageMarksPainter{background, pt(6), pt(10), pt(10), false, true}));
  ASSERT_GE(cs.size(), 4u);
  // The wrapped painter runs before the marks: index 2 is the background's own rectangle, after
  // its save and fill colour. Its size is 10 + 2 * 6 = 22.
  EXPECT_EQ(cs[2], Command(cmd::DrawRect{pt(-6), pt(-6), pt(22), pt(22)}));
}

// A test changes job and running first and then calls paint, which builds a new painter from the
// current job. The job stays usable, so one test can paint, change it and paint again.
struct MarginBoxFixture : ::testing::Test {
  MarginBoxPaintJob job;
  layout::PageRunningContent running;
  MarginBoxFixture() {
    // The geometry of a top-left box for the margins set below: 600 - 40 - 20 = 540 pt lie between
    // the side margins, half of that is 270, and the height is the top margin. Changing the
    // margins alone would leave the rectangle inconsistent with them.
    job.rect = {pt(40), pt(0), pt(270), pt(40), 0};
    job.kind = css::MarginBoxPosition::TopLeft;
    job.page_width = pt(600);
    job.page_height = pt(800);
    job.margins = {pt(40), pt(20), pt(30), pt(40)};
    job.text_style = style::default_text_style();
  }
  void item(css::MarginBoxContentItem::Kind kind, std::string text = {},
            css::RunningContentPosition pos = css::RunningContentPosition::First) {
    job.content.push_back({kind, std::move(text), pos});
  }
  std::vector<Command> paint(int32_t counter = 1, uint64_t count = 1) {
    return run_hook(make_painter<MarginBoxPaintJob, paint_margin_box>(job), &running, 1, count, counter);
  }
  void element(std::string name, std::string id, double w, double h) {
    layout::RunningElementSlots slots;
    // The same entry fills all slots, so the position an item asks for doesn't affect which
    // element it finds.
    for (auto& s : slots) s = layout::RunningElementEntry{id, pt(w), pt(h)};
    running.running_elements[std::move(name)] = slots;
  }
};

TEST_F(MarginBoxFixture, TextAssemblyFromItems) {
  using K = css::MarginBoxContentItem::Kind;
  item(K::LiteralText, "Page ");
  item(K::PageCounter);
  item(K::LiteralText, " of ");
  item(K::PagesCounter);
  item(K::LiteralText, " ");
  item(K::NamedString, "chapter", css::RunningContentPosition::Last);
  item(K::NamedString, "missing");
  // Only the third slot is set, so the text appears only if the position Last leads to it.
  running.named_strings["chapter"] = {std::nullopt, std::nullopt, std::string("Two"), std::nullopt};
  // The counter of -3 shows that the page counter is signed and separate from the page number,
  // which stays 1. The unknown name "missing" adds nothing, and all items join into one string.
  const auto strings = only<cmd::DrawString>(paint(-3, 10));
  ASSERT_EQ(strings.size(), 1u);
  EXPECT_EQ(strings[0].text, "Page -3 of 10 Two");
  EXPECT_EQ(strings[0].x, pt(40));
}

TEST_F(MarginBoxFixture, RunningElementsDrawFormsAndWidenTheBox) {
  using K = css::MarginBoxContentItem::Kind;
  item(K::RunningElement, "logo");
  item(K::RunningElement, "absent");
  element("logo", "css-running-1", 300, 20);
  job.rect.alignment = 1;
  const auto cs = paint();
  EXPECT_TRUE(only<cmd::DrawString>(cs).empty());  // element() only: no paragraph
  const auto forms = only<cmd::DrawForm>(cs);
  ASSERT_EQ(forms.size(), 1u);
  // Wider than 270 pt: the box becomes top-left with a fixed 300 pt width at x 40.
  EXPECT_EQ(forms[0], (cmd::DrawForm{pt(40), pt(10), pt(300), pt(20), "css-running-1"}));
  // A fixed width keeps the rectangle; the centred form sticks out.
  job.width_not_fixed = false;
  const auto fixed = only<cmd::DrawForm>(paint());
  ASSERT_EQ(fixed.size(), 1u);
  // Centring a 300 pt form in the kept 270 pt gives 40 + (270 - 300) / 2 = 25, so it sticks out 15
  // pt on each side.
  EXPECT_EQ(fixed[0].x, pt(25));
}

TEST_F(MarginBoxFixture, BackgroundAndStateNesting) {
  using K = css::MarginBoxContentItem::Kind;
  item(K::LiteralText, "x");
  job.background = Rgba{0, 1, 0, 0.25f};
  const auto cs = paint();
  ASSERT_GE(cs.size(), 6u);
  // The box saves the state, then the background saves it again before setting its opacity of
  // 0.25. The last restore closes the outer level.
  EXPECT_EQ(cs[0], Command(cmd::SaveState{}));
  EXPECT_EQ(cs[1], Command(cmd::SaveState{}));
  EXPECT_EQ(cs[3], Command(cmd::SetOpacity{0.25f, 0.25f}));
  EXPECT_EQ(cs[4], Command(cmd::DrawRect{pt(40), pt(0), pt(270), pt(40)}));
  EXPECT_EQ(cs.back(), Command(cmd::RestoreState{}));
}

TEST(PagePainters, CanvasBackgroundNudgesAFrameBelowTheTop) {
  auto record = [](double y, double h) {
    return only<cmd::DrawRect>(run_hook(make_painter<CanvasBackgroundPainter, paint_canvas_background>(
        CanvasBackgroundPainter{nullptr, pt(72), pt(y), pt(468), pt(h), Rgba{1, 1, 1, 1}})));
  };
  // The top moves down by a thousandth and the height shrinks by the same amount, so the bottom
  // edge stays at 720. A frame at y = 0 is left alone. So is the last one: 0.0005 rounds up to one
  // thousandth, and the nudge would leave it no height.
  EXPECT_EQ(record(72, 648), (std::vector<cmd::DrawRect>{{pt(72), pt(72.001), pt(468), pt(647.999)}}));
  EXPECT_EQ(record(0, 648), (std::vector<cmd::DrawRect>{{pt(72), pt(0), pt(468), pt(648)}}));
  EXPECT_EQ(record(72, 0.0005), (std::vector<cmd::DrawRect>{{pt(72), pt(72), pt(468), pt(0.0005)}}));
  const auto cs = run_hook(make_painter<CanvasBackgroundPainter, paint_canvas_background>(
      CanvasBackgroundPainter{nullptr, pt(0), pt(0), pt(1), pt(1), Rgba{1, 1, 1, -1}}));
  // The markers enclose everything the painter records. The page shrink pass looks for them to
  // find the background's rectangles.
  EXPECT_EQ(cs.front(), Command(cmd::Meta{"__mq_html_canvas_background", "begin"}));
  EXPECT_EQ(cs.back(), Command(cmd::Meta{"__mq_html_canvas_background", "end"}));
  // Unlike the page background, a negative alpha is clamped to 0 and the rectangle is still
  // painted.
  EXPECT_EQ(only<cmd::SetOpacity>(cs), (std::vector<cmd::SetOpacity>{{0, 0}}));
}

TEST(PagePainters, CanvasBackgroundAttachesOnlyWithAFrame) {
  layout::PageTemplate t;
  t.frames = {{pt(10), pt(20), pt(30), pt(40)}};
  t.page_start_hook = make_painter<PageBackgroundPainter, paint_page_background>(
      PageBackgroundPainter{pt(0), pt(5), pt(5), Rgba{0, 0, 0, 1}});
  // The rectangle comes from the template's frame, not from its page, and the hook already on the
  // template is kept and runs first.
  const auto cs = run_hook(attach_canvas_background(t, Rgba{1, 0, 0, 1}).page_start_hook);
  const auto rects = only<cmd::DrawRect>(cs);
  ASSERT_EQ(rects.size(), 2u);  // the wrapped page background first
  // The same nudge applies here: 20 + 0.001 and 40 - 0.001 keep the bottom at 60.
  EXPECT_EQ(rects[1], (cmd::DrawRect{pt(10), pt(20.001), pt(30), pt(39.999)}));
  layout::PageTemplate frameless;
  // With no frame there is no rectangle to paint, so the hook stays empty.
  EXPECT_FALSE(attach_canvas_background(frameless, Rgba{}).page_start_hook);
}

}  // namespace
}  // namespace miraloten::page
