/*
 * Checks the path and rectangle helpers that other painting builds on: rounded rectangles, clips,
 * pixel snapping, radii derived from borders and shadows, and ellipses. Most tests record onto a
 * fresh Canvas and compare commands exactly, including repeated points and their order. Radii come
 * as eight lengths, a horizontal and a vertical one per corner, clockwise from the top left, so
 * index 0 and 1 belong to the top left and 6 and 7 to the bottom left. The last test rebuilds
 * whole paths with its own arithmetic and requires equality without tolerance.
 */
#include <gtest/gtest.h>

#include "paint/geometry.h"
#include "paint_test_support.h"

using namespace miraloten;
using namespace miraloten::paint;
using namespace paint_test;

TEST(PaintGeometry, OverlappingRadiiScaleTogether) {
  Canvas c = page();
  append_rounded_rect_path(c, pt(0), pt(0), pt(15), pt(100), CornerRadii::uniform(pt(10)), false);
  // Top sum 20 > 15: f = 0.75, every radius 7.5 (the vertical ones too).
  const auto moves = all_of<cmd::MoveTo>(c.commands);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(ms(moves[0].x), 7.5);
  const auto curves = all_of<cmd::CurveTo>(c.commands);
  ASSERT_EQ(curves.size(), 4u);
  EXPECT_EQ(ms(curves[0].x), 15);
  // The vertical radii shrink as well, though 10 + 10 fits easily in the height of 100: one factor
  // serves all eight, which keeps the corners circular.
  EXPECT_EQ(ms(curves[0].y), 7.5);  // the top-right corner ends 7.5 down
  // control point k x 7.5 = 4.142 from the corner's start
  EXPECT_EQ(ms(curves[0].x1), 7.5 + 4.142);
}

TEST(PaintGeometry, SquareCornersRepeatTheirCornerPoint) {
  Canvas c = page();
  CornerRadii r;
  r.r[0] = pt(8);  // top-left horizontal only: the corner stays square
  // A corner is curved only if both of its radii are positive. The path still starts 8 in, at x
  // 18, but the corner itself is drawn with lines.
  append_rounded_rect_path(c, pt(10), pt(20), pt(100), pt(50), r, false);
  const std::vector<std::string> expected = {"MoveTo", "LineTo", "LineTo", "LineTo", "LineTo", "LineTo",
                                             "LineTo", "LineTo", "LineTo", "ClosePath"};
  // Every corner gives two LineTos, one to the end of its side and one to the corner point, and
  // the two coincide when the corner is square. Eight lines in four pairs follow, and commands 7
  // and 8 are the pair at the top left.
  EXPECT_EQ(names(c.commands), expected) << dump(c.commands);
  EXPECT_EQ(c.commands[0], Command(cmd::MoveTo{pt(18), pt(20)}));
  EXPECT_EQ(c.commands[7], Command(cmd::LineTo{pt(10), pt(20)}));
  EXPECT_EQ(c.commands[8], Command(cmd::LineTo{pt(10), pt(20)}));
}

// The flag splits each corner into four curves, 4 x 4 = 16 in place of 4.
TEST(PaintGeometry, QuarterModeRecordsFourCurvesPerCorner) {
  for (bool quarter : {false, true}) {
    Canvas c = page();
    append_rounded_rect_path(c, pt(0), pt(0), pt(100), pt(50), CornerRadii::uniform(pt(10)), quarter);
    EXPECT_EQ(all_of<cmd::CurveTo>(c.commands).size(), quarter ? 16u : 4u);
    // Both end every corner at the same point.
    EXPECT_EQ(c.commands.back(), Command(cmd::ClosePath{}));
  }
}

TEST(PaintGeometry, ClipAndStrokeOfSquareBoxes) {
  Canvas c = page();
  clip_rounded_rect(c, pt(1), pt(2), pt(3), pt(4), CornerRadii{});
  ASSERT_EQ(c.commands.size(), 1u);
  // Without radii the clip is a plain rectangle command, with no path.
  EXPECT_EQ(c.commands[0], Command(cmd::ClipRect{pt(1), pt(2), pt(3), pt(4)}));
  Canvas s = page();
  stroke_rounded_rect(s, pt(1), pt(2), pt(3), pt(4), CornerRadii{});
  // Four points only: the stroke of a square box does not repeat its corners as the rounded path
  // does.
  EXPECT_EQ(names(s.commands),
            (std::vector<std::string>{"MoveTo", "LineTo", "LineTo", "LineTo", "ClosePath", "Stroke"}));
}

TEST(PaintGeometry, SnappingToCssPixels) {
  BoxRecord on;
  on.snap_x = on.snap_y = true;
  struct Row {
    // A CSS pixel is 0.75 points, and both edges are rounded, not the length. For 10.3 and 20:
    // 10.3 / 0.75 = 13.7 goes to 14, or 10.5; the end 30.3 / 0.75 = 40.4 goes to 40, or 30; the
    // width is 19.5. At -0.375, exactly half a pixel, rounding goes away from zero. The negative
    // length gives 5.25 to 2.25, and its width is held at 0.
    double start, length, x, w;
  } rows[] = {{10.3, 20, 10.5, 19.5}, {-0.375, 1, -0.75, 1.5}, {0.374, 0, 0, 0}, {5, -3, 5.25, 0}};
  for (const auto& r : rows) {
    auto [x, w] = snap_x_to_css_px(on, pt(r.start), pt(r.length));
    EXPECT_EQ(ms(x), r.x) << r.start;
    EXPECT_EQ(ms(w), r.w) << r.start;
    auto [y, h] = snap_y_to_css_px(on, pt(r.start), pt(r.length));
    EXPECT_EQ(ms(y), r.x);
    EXPECT_EQ(ms(h), r.w);
  }
  BoxRecord off;
  auto [x, w] = snap_x_to_css_px(off, pt(10.3), pt(20));
  // Without the snap flags the values pass through unrounded.
  EXPECT_EQ(ms(x), 10.3);
  EXPECT_EQ(ms(w), 20);
}

// A clip that starts exactly on the top of the frame is moved down by 0.001 and loses the same
// from its height, so its bottom edge stays put: 30.001 + 9.999 = 40. The shift applies only with
// a frame on the stack, a top above 0 and more height than the shift takes.
TEST(PaintGeometry, ClipBoxRectMovesOffTheFrameTop) {
  struct Row {
    bool stack;
    double frame_y, y, h;
    double want_y, want_h;
  } rows[] = {
      {true, 30, 30, 10, 30.001, 9.999},  // on the frame top
      {false, 30, 30, 10, 30, 10},        // no frame
      {true, 30, 31, 10, 31, 10},         // not on the top
      {true, 0, 0, 10, 0, 10},            // frame at 0 is not positive
      {true, 30, 30, 0.0004, 30, 0.0004}, // too thin
  };
  for (const auto& r : rows) {
    Canvas c = page();
    if (r.stack) c.box_rect_stack.push_back({pt(0), pt(r.frame_y), pt(500), pt(500)});
    clip_box_rect(c, pt(5), pt(r.y), pt(20), pt(r.h));
    ASSERT_EQ(c.commands.size(), 1u);
    EXPECT_EQ(c.commands[0], Command(cmd::ClipRect{pt(5), pt(r.want_y), pt(20), pt(r.want_h)})) << r.y;
  }
}

TEST(PaintGeometry, DerivedRadiiNeverGoNegative) {
  CornerRadii r = CornerRadii::uniform(pt(5));
  const SideWidths wide{{pt(1), pt(2), pt(3), pt(9)}};
  const CornerRadii in = inner_border_radii(r, wide);
  // Widths are top 1, right 2, bottom 3, left 9. Horizontal radii lose the left or right width and
  // vertical ones the top or bottom: index 0 is 5 - 9, held at 0, and index 5 is 5 - 3 = 2.
  const double want[8] = {0, 4, 3, 4, 3, 2, 0, 2};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ms(in.r[size_t(i)]), want[i]) << i;
  const CornerRadii out = outer_border_radii(r, wide);
  // Outwards the same widths are added: 5 + 9 = 14 across and 5 + 1 = 6 down.
  EXPECT_EQ(ms(out.r[0]), 14);
  EXPECT_EQ(ms(out.r[1]), 6);
  EXPECT_EQ(ms(shrink_border_radii(r, pt(7)).r[3]), 0);
  // Growing by a negative amount is a shrink and needs the same floor at 0.
  EXPECT_EQ(ms(grow_border_radii(r, pt(-7)).r[3]), 0);
  CornerRadii mixed;
  mixed.r[0] = pt(5);
  // A radius that is already negative must also come out as 0, not as -3.
  mixed.r[1] = pt(-1);
  const CornerRadii ins = inset_corner_radii(mixed, pt(2));
  EXPECT_EQ(ms(ins.r[0]), 3);
  EXPECT_EQ(ms(ins.r[1]), 0);
  EXPECT_EQ(ms(inset_corner_radii(mixed, pt(9)).r[0]), 0);
}

TEST(PaintGeometry, ShadowSpreadRadius) {
  struct Row {
    // A radius at least as large as the spread simply adds it, 10 + 8 = 18. A smaller one adds
    // less, so nearly square corners stay nearly square: for 4 and 8 the spread is scaled by 1 +
    // (4/8 - 1) cubed = 0.875, giving 4 + 7 = 11. A zero radius stays 0, and a negative spread is
    // subtracted with a floor at 0.
    double r, s, want;
  } rows[] = {{0, 10, 0}, {4, 2, 6}, {2, 4, 5.5}, {2, -1, 1}, {1, -5, 0}, {4, 8, 11}, {10, 8, 18},
              {0.0002, 0.0004, 0}};
  for (const auto& row : rows) EXPECT_EQ(ms(shadow_spread_radius(pt(row.r), pt(row.s))), row.want) << row.r << " " << row.s;
  // Extreme values stay finite and saturate rather than wrap.
  EXPECT_GT(shadow_spread_radius(Pt::from_points(1), Pt::MAX), Pt());
}

TEST(PaintGeometry, BulletEllipseAndUniformPath) {
  Canvas c = page();
  draw_bullet_ellipse(c, pt(10), pt(10), pt(2), pt(2));
  ASSERT_EQ(names(c.commands),
            (std::vector<std::string>{"MoveTo", "CurveTo", "CurveTo", "CurveTo", "CurveTo", "ClosePath"}));
  // The control points lie 2 x 0.5523 = 1.105 from the ends of the quarter, which runs from the
  // right of the centre to below it.
  EXPECT_EQ(c.commands[1], Command(cmd::CurveTo{pt(12), pt(11.105), pt(11.105), pt(12), pt(10), pt(12)}));
  Canvas u = page();
  append_uniform_rounded_rect_path(u, pt(0), pt(0), pt(10), pt(4), pt(5));  // radius limited to 2
  // Half the shorter side, 4 / 2 = 2, is the largest radius that fits, so the top edge runs from 2
  // to 8.
  EXPECT_EQ(u.commands[0], Command(cmd::MoveTo{pt(2), pt(0)}));
  EXPECT_EQ(u.commands[1], Command(cmd::LineTo{pt(8), pt(0)}));
}

TEST(PaintGeometry, RoundedPathPointsAreThePtSums) {
  // Each point is the Pt sum of the box's and the radii's lengths, as the
  // CSS box gives them: off the milli grid, elliptical, partly square,
  // overlapping, and far out where the lengths approach Pt's range.
  const Pt k1 = Pt::from_raw(0x7FFF'1234'5678);  // not a whole number of milli-points
  struct Row {
    Pt x, y, w, h;
    std::array<double, 8> r;
  } rows[] = {
      {pt(40), pt(60), pt(200), pt(80), {6, 6, 6, 6, 6, 6, 6, 6}},
      {k1, pt(12.345), pt(33.3), pt(17.77), {4, 9, 0, 3, 12.5, 12.5, 2, 0}},
      {pt(-5.5), k1, pt(15), pt(100), {10, 10, 10, 10, 10, 10, 10, 10}},  // scaled to 7.5
      {pt(7.5), pt(9.25), pt(120), pt(70), {5, 11, 14, 6, 9, 20, 13, 4}},
      {pt(1e9), pt(-2e9), pt(3e9), pt(1e9), {1e9, 2e8, 5, 5, 3e8, 1e9, 0, 0}},
  };
  for (const Row& row : rows) {
    CornerRadii radii;
    for (int i = 0; i < 8; ++i) radii.r[i] = pt(row.r[i]);
    Canvas got = page();
    append_rounded_rect_path(got, row.x, row.y, row.w, row.h, radii, false);
    // The expected path, from the scaled radii by Pt arithmetic.
    float f = 1.0f;
    // Lowers the shared factor when the two radii on one side exceed its length. The zero test
    // avoids dividing by an empty sum. The comparison is made in Pt and only the ratio in float,
    // so the rounding matches at the limit.
    auto limit = [&](Pt side, Pt a, Pt b) {
      const Pt sum = a + b;
      if (sum != Pt() && side < sum) f = std::min(f, side.to_f32() / sum.to_f32());
    };
    // Top and bottom pair the horizontal radii, left and right the vertical ones.
    limit(row.w, radii.r[0], radii.r[2]);
    limit(row.w, radii.r[6], radii.r[4]);
    limit(row.h, radii.r[1], radii.r[7]);
    limit(row.h, radii.r[3], radii.r[5]);
    std::array<Pt, 8> r{};
    // Goes through float even when the factor is 1. Skipping that would keep digits that float
    // drops, and the exact comparison would fail for long lengths.
    for (int i = 0; i < 8; ++i) r[i] = Pt::from_f32(radii.r[i].to_f32() * f);
    auto k = [](Pt v) { return Pt::from_f32(v.to_f32() * kKappa); };
    // The second row has corners with just one positive radius, such as 0 and 3 at the top right;
    // these must take the line branch.
    auto round = [&](int h, int v) { return r[h] > Pt() && r[v] > Pt(); };
    const Pt x = row.x, y = row.y, x2 = x + row.w, y2 = y + row.h;
    Canvas want = page();
    // Clockwise from the end of the top-left corner, which is drawn last so that the path closes
    // where it began.
    want.move_to(x + r[0], y);
    want.line_to(x2 - r[2], y);
    if (round(2, 3)) want.curve_to(x2 - r[2] + k(r[2]), y, x2, y + r[3] - k(r[3]), x2, y + r[3]);
    else want.line_to(x2, y);
    want.line_to(x2, y2 - r[5]);
    if (round(4, 5)) want.curve_to(x2, y2 - r[5] + k(r[5]), x2 - r[4] + k(r[4]), y2, x2 - r[4], y2);
    else want.line_to(x2, y2);
    want.line_to(x + r[6], y2);
    if (round(6, 7)) want.curve_to(x + r[6] - k(r[6]), y2, x, y2 - r[7] + k(r[7]), x, y2 - r[7]);
    else want.line_to(x, y2);
    want.line_to(x, y + r[1]);
    if (round(0, 1)) want.curve_to(x, y + r[1] - k(r[1]), x + r[0] - k(r[0]), y, x + r[0], y);
    else want.line_to(x, y);
    want.close_path();
    EXPECT_TRUE(got.commands == want.commands) << dump(got.commands) << "\nwanted\n" << dump(want.commands);
  }
}
