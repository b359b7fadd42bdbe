/*
 * Checks the border and outline painters by the exact commands they record. Each test paints onto
 * a fresh page, then compares the command names, the rectangles, or the starting points and dash
 * patterns of the paths. The tests move from single helpers, such as packed styles and side
 * rectangles, to whole borders with opacity, joins and radii, then to the 3D, double, dashed and
 * rounded painters. Outlines come last and reuse the rounded 3D painter as their reference.
 * Coordinates are in points with y growing downwards, and side arrays run top, right, bottom,
 * left.
 */
#include <gtest/gtest.h>

#include "paint/borders.h"
#include "paint_test_support.h"

using namespace miraloten;
using namespace miraloten::paint;
using namespace paint_test;

namespace {
const Color kBlack{0, 0, 0};

// Alphas and radii keep the defaults of BorderSides, so a test sets only what it wants to vary.
BorderSides uniform_sides(double width, Color color, BorderStyle style) {
  BorderSides s;
  s.widths = SideWidths::uniform(pt(width));
  s.colors = {color, color, color, color};
  s.styles = pack_styles(style, style, style, style);
  return s;
}

std::vector<cmd::SetDash> dashes(const Canvas& c) { return all_of<cmd::SetDash>(c.commands); }
}  // namespace

TEST(PaintBorders, PackedStyles) {
  // Each side takes one byte, with the top in the lowest. Zero stands for Solid and not for None,
  // so a zeroed word describes four solid sides.
  const uint32_t packed = 3u | 0u << 8 | 8u << 16 | 1u << 24;
  EXPECT_EQ(style_of(packed, kTop), BorderStyle::Double);
  EXPECT_EQ(style_of(packed, kRight), BorderStyle::Solid);
  EXPECT_EQ(style_of(packed, kBottom), BorderStyle::None);
  EXPECT_EQ(style_of(packed, kLeft), BorderStyle::Dotted);
}

TEST(PaintBorders, SideRectangleAndColourReuse) {
  Canvas c = page();
  fill_border_side(c, kRight, pt(10), pt(20), pt(100), pt(50), pt(4), kRed);
  fill_border_side(c, kRight, pt(10), pt(20), pt(100), pt(50), pt(4), kRed);
  // The second call records no colour command because the canvas already has that fill colour.
  EXPECT_EQ(names(c.commands), (std::vector<std::string>{"SetFillColor", "DrawRect", "DrawRect"}));
  // The side lies inside the box: 10 + 100 - 4 = 106.
  EXPECT_EQ(c.commands[1], Command(rect(106, 20, 4, 50)));
}

TEST(PaintBorders, UniformSolidIsFourRectangles) {
  Canvas c = page();
  BorderSides s = uniform_sides(2, kRed, BorderStyle::Solid);
  s.widths.w[kRight] = Pt();
  paint_borders_with_alpha(c, pt(0), pt(0), pt(100), pt(50), s);
  const auto rects = all_of<cmd::DrawRect>(c.commands);
  ASSERT_EQ(rects.size(), 3u);  // the zero-width side draws nothing
  // The order is top, bottom, left, with the zero-width right side dropped. The left rectangle
  // keeps the full height of 50 and overlaps the corners of the other two.
  EXPECT_EQ(rects[0], rect(0, 0, 100, 2));
  EXPECT_EQ(rects[1], rect(0, 48, 100, 2));
  EXPECT_EQ(rects[2], rect(0, 0, 2, 50));
  EXPECT_EQ(all_of<cmd::SetFillColor>(c.commands).size(), 1u);
}

TEST(PaintBorders, OpacityGroups) {
  // The fourth alpha of the first row is a different float from 0.5, yet one group serves four
  // sides, so alphas are matched with a tolerance. At zero alpha nothing is recorded, not even a
  // saved state. Values above 1 count as opaque and need no group.
  struct Row {
    std::array<float, 4> alphas;
    std::vector<std::string> expected;
  } rows[] = {
      {{0.5f, 0.5f, 0.5f, 0.5000001f},
       {"SaveState", "SetOpacity", "SetFillColor", "DrawRect", "DrawRect", "DrawRect", "DrawRect", "RestoreState"}},
      {{0, 0, 0, 0}, {}},
      {{1.7f, 1.7f, 1.7f, 1.7f}, {"SetFillColor", "DrawRect", "DrawRect", "DrawRect", "DrawRect"}},
  };
  for (const auto& r : rows) {
    Canvas c = page();
    BorderSides s = uniform_sides(2, kRed, BorderStyle::Solid);
    s.alphas = r.alphas;
    paint_borders_with_alpha(c, pt(0), pt(0), pt(100), pt(50), s);
    EXPECT_EQ(names(c.commands), r.expected) << dump(c.commands);
  }
  // Mixed alphas: bottom skipped, then top, left, right each in its own group.
  Canvas c = page();
  BorderSides s = uniform_sides(2, kRed, BorderStyle::Solid);
  s.alphas = {1, 0.5f, 0, 0.5f};
  paint_borders_with_alpha(c, pt(0), pt(0), pt(100), pt(50), s);
  EXPECT_EQ(all_of<cmd::SaveState>(c.commands).size(), 6u);  // a group and the side's own save, three times
  const auto ops = all_of<cmd::SetOpacity>(c.commands);
  // Three sides are painted but only two opacities are set, because the top has alpha 1. The first
  // one belongs to the left side, which comes before the right.
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].fill, 0.5f);
  const auto moves = all_of<cmd::MoveTo>(c.commands);
  ASSERT_EQ(moves.size(), 3u);
  EXPECT_EQ(moves[0], (cmd::MoveTo{pt(0), pt(0)}));    // top
  EXPECT_EQ(moves[1], (cmd::MoveTo{pt(0), pt(50)}));   // left
  EXPECT_EQ(moves[2], (cmd::MoveTo{pt(100), pt(0)}));  // right
}

TEST(PaintBorders, TrapezoidsAndJoins) {
  // A solid right side with widths 1, 2, 3, 4 and no radii.
  Canvas c = page();
  const SideWidths w{{pt(1), pt(2), pt(3), pt(4)}};
  paint_border_side(c, kRight, pt(0), pt(0), pt(100), pt(50), w, kRed, BorderStyle::Solid, false, std::nullopt);
  // The outer edge runs down x = 100. The inner edge is at 100 - 2 = 98 and runs from 50 - 3 = 47
  // up to 1, so each end slants towards the neighbouring side's width.
  const std::vector<Command> expected = {cmd::SaveState{}, cmd::SetFillColor{kRed}, cmd::MoveTo{pt(100), pt(0)},
                                         cmd::LineTo{pt(100), pt(50)}, cmd::LineTo{pt(98), pt(47)},
                                         cmd::LineTo{pt(98), pt(1)}, cmd::ClosePath{}, cmd::Fill{},
                                         cmd::RestoreState{}};
  EXPECT_EQ(c.commands, expected) << dump(c.commands);
  // Different colours without radii: joined, top and bottom whole rectangles.
  Canvas j = page();
  BorderSides s = uniform_sides(2, kRed, BorderStyle::Solid);
  s.colors[kLeft] = kBlue;
  paint_borders_with_alpha(j, pt(0), pt(0), pt(100), pt(50), s);
  // The rectangles keep the full 100 pt with both corners, which leaves only left and right to be
  // filled as paths.
  EXPECT_EQ(all_of<cmd::DrawRect>(j.commands), (std::vector<cmd::DrawRect>{rect(0, 0, 100, 2), rect(0, 48, 100, 2)}));
  EXPECT_EQ(all_of<cmd::Fill>(j.commands).size(), 2u);
  // The no-colour marker: never painted, and no join for the others.
  Canvas m = page();
  s.colors[kLeft] = kNoColor;
  paint_borders_with_alpha(m, pt(0), pt(0), pt(100), pt(50), s);
  EXPECT_TRUE(all_of<cmd::DrawRect>(m.commands).empty());
  EXPECT_EQ(all_of<cmd::Fill>(m.commands).size(), 3u);
}

TEST(PaintBorders, InnerQuadFollowsRoundedCorners) {
  CornerRadii r = CornerRadii::uniform(pt(12));
  const auto q = border_inner_quad(pt(0), pt(0), pt(100), pt(50), SideWidths::uniform(pt(2)), r);
  // Inner radius 10: the chord from (12, 2) to (2, 12) meets the diagonal at (7, 7).
  EXPECT_EQ(q[0], (QuadPoint{pt(7), pt(7)}));
  // Both lines have slope 1, so they never meet and the result is empty.
  EXPECT_FALSE(intersect_lines(pt(0), pt(0), pt(1), pt(1), pt(0), pt(1), pt(1), pt(2)).has_value());
  // Far coordinates keep a bounded, finite answer.
  auto far = intersect_lines(Pt::MIN, Pt::MIN, Pt::MAX, Pt::MAX, Pt::MIN, Pt::MAX, Pt::MAX, Pt::MIN);
  ASSERT_TRUE(far.has_value());
}

TEST(PaintBorders, PaintOrderWithRadii) {
  Canvas c = page();
  BorderSides s = uniform_sides(2, kRed, BorderStyle::Solid);
  // Four different styles together with radii rule out a shared path, so each side is painted on
  // its own.
  s.styles = pack_styles(BorderStyle::Solid, BorderStyle::Dashed, BorderStyle::Groove, BorderStyle::Double);
  s.radii = CornerRadii::uniform(pt(5));
  paint_borders_with_alpha(c, pt(0), pt(0), pt(100), pt(50), s);
  // Each side starts with its trapezoid's MoveTo: right, left, bottom, top.
  std::vector<cmd::MoveTo> starts;
  int depth = 0;
  bool want = false;
  for (const auto& cmd : c.commands) {
    // Only a save at depth zero arms the search. A nested save disarms it, so the starting point
    // has to be recorded before any inner save, and later paths of the same side are ignored.
    if (cmd.is<cmd::SaveState>()) want = depth++ == 0;
    if (cmd.is<cmd::RestoreState>()) --depth;
    if (want && cmd.is<cmd::MoveTo>()) {
      starts.push_back(*cmd.get_if<cmd::MoveTo>());
      want = false;
    }
  }
  ASSERT_EQ(starts.size(), 4u) << dump(c.commands);
  EXPECT_EQ(starts[0], (cmd::MoveTo{pt(100), pt(0)}));
  EXPECT_EQ(starts[1], (cmd::MoveTo{pt(0), pt(50)}));
  EXPECT_EQ(starts[2], (cmd::MoveTo{pt(100), pt(50)}));
  EXPECT_EQ(starts[3], (cmd::MoveTo{pt(0), pt(0)}));
}

TEST(PaintBorders, UniformDoubleFastPath) {
  BorderSides s = uniform_sides(3, kRed, BorderStyle::Double);
  ASSERT_TRUE(uniform_border_fast_path(s).has_value());
  // One sixth of the 3 pt width, which is also the inset of the outer line that
  // stroke_rounded_double_border draws at this width.
  EXPECT_EQ(ms(*uniform_border_fast_path(s)), 0.5);
  // An alpha about one millionth short of 1 already loses the fast path, so it is meant for opaque
  // borders only.
  s.alphas = {0.9999989f, 0.9999989f, 0.9999989f, 0.9999989f};
  EXPECT_FALSE(uniform_border_fast_path(s).has_value());
  s = uniform_sides(3, kRed, BorderStyle::Double);
  // A single side with another style is enough to lose it.
  s.styles = pack_styles(BorderStyle::Double, BorderStyle::Double, BorderStyle::Dotted, BorderStyle::Double);
  EXPECT_FALSE(uniform_border_fast_path(s).has_value());
}

TEST(PaintBorders, ShadesOf3dStyles) {
  const float grey84 = 84.0f / 255.0f, grey171 = 171.0f / 255.0f;
  // Black cannot be darkened, so the groove keeps black as its first shade and takes a lighter
  // grey as its second. White works the other way round: the first shade is darkened and the
  // second is the colour itself.
  ShadePair black = shade_3d_colors(kBlack, BorderStyle::Groove);
  EXPECT_EQ(black.first, kBlack);
  EXPECT_EQ(black.second, (Color{grey84, grey84, grey84}));
  ShadePair white = shade_3d_colors(Color{1, 1, 1}, BorderStyle::Groove);
  EXPECT_EQ(white.first, (Color{grey171, grey171, grey171}));
  EXPECT_EQ(white.second, (Color{1, 1, 1}));
  ShadePair red = shade_3d_colors(kRed, BorderStyle::Inset);
  // Only the red channel drops to 171/255; channels at zero stay at zero.
  EXPECT_EQ(red.first, (Color{grey171, 0, 0}));
  EXPECT_EQ(red.second, kRed);
  ShadePair outset = shade_3d_colors(kRed, BorderStyle::Outset);
  EXPECT_EQ(outset.first, kRed);
  // A groove too thin to halve paints nothing.
  Canvas c = page();
  // The width is a single milli-point, and half of that is no whole unit.
  paint_border_side_3d(c, kTop, pt(0), pt(0), pt(10), pt(10), pt(0.001), kRed, BorderStyle::Groove);
  EXPECT_TRUE(c.commands.empty());
}

TEST(PaintBorders, DoubleStripes) {
  // At 9 pt the stripes are a third each, at 0 and 6. At 4 pt a third would be 1.333, but the
  // stripe is 0.75, and the second starts at 4 - 0.75 = 3.25. At 2 pt the third of 0.667 is kept.
  // In uniform mode the inner stripe also gives way at both ends by its 6 pt inset: 50 - 12 = 38
  // on the left side, 100 - 12 = 88 on the top. One milli-point leaves no stripe at all.
  struct Row {
    double width;
    bool uniform;
    int side;
    std::vector<cmd::DrawRect> rects;
  } rows[] = {
      {9, false, kTop, {rect(0, 0, 100, 3), rect(0, 6, 100, 3)}},
      {4, false, kTop, {rect(0, 0, 100, 0.75), rect(0, 3.25, 100, 0.75)}},
      {2, false, kTop, {rect(0, 0, 100, 0.667), rect(0, 1.333, 100, 0.667)}},
      {9, true, kLeft, {rect(0, 0, 3, 50), rect(6, 6, 3, 38)}},
      {9, true, kTop, {rect(0, 0, 100, 3), rect(6, 6, 88, 3)}},
      {0.001, false, kTop, {}},
  };
  for (const auto& r : rows) {
    Canvas c = page();
    paint_border_side_double(c, r.side, pt(0), pt(0), pt(100), pt(50), pt(r.width), kRed, r.uniform);
    EXPECT_EQ(all_of<cmd::DrawRect>(c.commands), r.rects) << r.width << dump(c.commands);
  }
  const SideWidths a = double_border_ring_insets(SideWidths::uniform(pt(3)), 1);
  const SideWidths b = double_border_ring_insets(SideWidths::uniform(pt(3)), 2);
  // The stripe of a 3 pt border is 0.75 here, not 1. The first inset is one stripe and the second
  // is the width less one stripe, 3 - 0.75 = 2.25.
  EXPECT_EQ(ms(a.top()), 0.75);
  EXPECT_EQ(ms(b.top()), 2.25);
  // A box narrower than its two-thirds insets paints no inner ring.
  Canvas narrow = page();
  paint_rounded_border_double(narrow, pt(0), pt(0), pt(3), pt(50), SideWidths::uniform(pt(3)), kRed,
                              CornerRadii::uniform(pt(2)));
  // The inner insets take 2.25 from both sides, 4.5 together, which is more than the 3 pt box has.
  EXPECT_EQ(all_of<cmd::DrawRect>(narrow.commands).size(), 1u) << dump(narrow.commands);  // the outer ring only
}

TEST(PaintBorders, DashPatternsOfStraightSides) {
  // A dash is twice the width and a gap once the width; a side of 5 pt has no room to repeat that
  // and becomes one dash of its full length. Dots are dashes of zero length that the round cap
  // turns into circles, so the line is pulled in by half the width at both ends. On 98 pt, 25 gaps
  // of 3.912 make 97.8, just short of the end, so the last dot still falls on the line. On 2 pt
  // the gap of 4 leaves a single dot.
  struct Row {
    BorderStyle style;
    double width, length;
    std::vector<double> pattern;
    uint8_t cap;
    double from, to;
  } rows[] = {
      {BorderStyle::Dashed, 2, 100, {4, 2}, 0, 0, 100},
      {BorderStyle::Dashed, 2, 5, {5, 2}, 0, 0, 5},
      {BorderStyle::Dotted, 2, 100, {0, 3.912}, 1, 1, 99},
      {BorderStyle::Dotted, 2, 4, {0, 4}, 1, 1, 3},
  };
  for (const auto& r : rows) {
    Canvas c = page();
    stroke_border_side_pattern(c, kTop, pt(0), pt(0), pt(r.length), pt(50), pt(r.width), kRed, r.style);
    const auto d = dashes(c);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(lengths(d[0].pattern), r.pattern) << r.length;
    const auto caps = all_of<cmd::SetLineCap>(c.commands);
    // Without a cap command the value counts as 0.
    EXPECT_EQ(caps.empty() ? 0 : caps[0].cap, r.cap);
    const auto m = all_of<cmd::MoveTo>(c.commands);
    const auto l = all_of<cmd::LineTo>(c.commands);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(ms(m[0].x), r.from);
    EXPECT_EQ(ms(l[0].x), r.to);
    // The stroke runs along the middle of the side, since half its width falls on either side of
    // the line.
    EXPECT_EQ(ms(m[0].y), r.width / 2);
  }
  // The dotted dash is 0.01 here, not one hundredth of the width as for the 4 pt border in
  // RoundedUniformPainters. Solid still records a dash command with an empty pattern, which clears
  // an earlier one.
  struct DashRow {
    BorderStyle style;
    double width;
    std::vector<double> pattern;
  } plain[] = {{BorderStyle::Dotted, 0.5, {0.01, 1}}, {BorderStyle::Dashed, 3, {6, 3}}, {BorderStyle::Solid, 3, {}}};
  for (const auto& r : plain) {
    Canvas c = page();
    set_border_dash(c, r.style, pt(r.width));
    EXPECT_EQ(lengths(dashes(c)[0].pattern), r.pattern);
  }
}

TEST(PaintBorders, RoundedPatterns) {
  // A rounded dashed border too short for two dashes: solid.
  Canvas c = page();
  stroke_rounded_border_pattern(c, pt(0), pt(0), pt(4), pt(4), SideWidths::uniform(pt(2)), pt(2), kRed,
                                BorderStyle::Dashed, CornerRadii::uniform(pt(2)));
  ASSERT_EQ(dashes(c).size(), 1u);
  EXPECT_TRUE(dashes(c)[0].pattern.empty());
  // A hair-thin dotted border never records a negative length.
  Canvas d = page();
  stroke_rounded_border_pattern(d, pt(0), pt(0), pt(100), pt(50), SideWidths::uniform(pt(0.001)), pt(0.001), kRed,
                                BorderStyle::Dotted, CornerRadii::uniform(pt(5)));
  for (const auto& s : dashes(d))
    for (Pt v : s.pattern) EXPECT_GE(v, Pt());
  // The closed outline tiles exactly: n dashes and gaps sum to the perimeter.
  Canvas e = page();
  stroke_rounded_border_pattern(e, pt(0), pt(0), pt(100), pt(50), SideWidths::uniform(pt(2)), pt(2), kRed,
                                BorderStyle::Dashed, CornerRadii::uniform(pt(10)));
  const auto pat = dashes(e)[0].pattern;
  ASSERT_EQ(pat.size(), 2u);
  // The dash keeps twice the width, so fitting the perimeter is left to the gap.
  EXPECT_EQ(ms(pat[0]), 4);
  // Four curves for each corner, where a plain rounded outline has one.
  EXPECT_EQ(all_of<cmd::CurveTo>(e.commands).size(), 16u);  // quarter mode
  // With one radius at zero the corner is a straight piece as long as the other radius.
  EXPECT_EQ(ellipse_quarter_arc_length(0, 3), 3.0f);
  // 4 x 2 x 10 x sin(11.25 degrees) = 15.607, slightly below the true arc of 15.708.
  EXPECT_NEAR(ellipse_quarter_arc_length(10, 10), 15.607, 0.001);  // four chords of 22.5 degrees
}

TEST(PaintBorders, RoundedUniformPainters) {
  // A ring whose inner box is empty fills the whole rounded shape.
  Canvas ring = page();
  fill_rounded_border_ring(ring, pt(0), pt(0), pt(3), pt(50), SideWidths::uniform(pt(2)), kRed,
                           CornerRadii::uniform(pt(1)));
  // Two sides of 2 pt exceed the 3 pt width, so no inner outline is added and the path has just
  // one start. The even-odd fill is recorded all the same.
  EXPECT_EQ(all_of<cmd::MoveTo>(ring.commands).size(), 1u);
  EXPECT_EQ(ring.commands.back(), Command(cmd::FillEvenOdd{}));
  // Dotted 4 pt: round caps, [0.04, 8], width 4, inset 2.
  Canvas dot = page();
  stroke_rounded_border(dot, pt(0), pt(0), pt(100), pt(50), pt(4), kRed, BorderStyle::Dotted,
                        CornerRadii::uniform(pt(6)));
  EXPECT_EQ(lengths(dashes(dot)[0].pattern), (std::vector<double>{0.04, 8}));
  // The path starts where the top left corner ends, x = 6, and half the width down, y = 2.
  EXPECT_EQ(all_of<cmd::MoveTo>(dot.commands)[0], (cmd::MoveTo{pt(6), pt(2)}));
  // Double 3 pt: two strokes of 1 pt at insets 0.5 and 2.5; 0.001 pt: nothing.
  Canvas dbl = page();
  stroke_rounded_double_border(dbl, pt(0), pt(0), pt(100), pt(50), pt(3), kRed, CornerRadii::uniform(pt(6)));
  const auto moves = all_of<cmd::MoveTo>(dbl.commands);
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[0], (cmd::MoveTo{pt(6), pt(0.5)}));
  EXPECT_EQ(moves[1], (cmd::MoveTo{pt(6), pt(2.5)}));
  Canvas thin = page();
  stroke_rounded_double_border(thin, pt(0), pt(0), pt(100), pt(50), pt(0.001), kRed, CornerRadii::uniform(pt(6)));
  EXPECT_TRUE(thin.commands.empty());
  // Inset: four clipped strokes in the order upper, lower, left, right.
  Canvas in = page();
  paint_rounded_3d_border(in, pt(0), pt(0), pt(100), pt(50), pt(4), kRed, BorderStyle::Inset,
                          CornerRadii::uniform(pt(6)));
  const auto clips = all_of<cmd::ClipRect>(in.commands);
  ASSERT_EQ(clips.size(), 4u);
  // The clips reach 8 pt beyond the box, twice the border width, so they cut only at the middle.
  // The upper half is 25 + 8 = 33 high and 100 + 16 = 116 wide; the left half is 50 + 8 = 58 wide.
  EXPECT_EQ(clips[0], (cmd::ClipRect{pt(-8), pt(-8), pt(116), pt(33)}));
  EXPECT_EQ(clips[1], (cmd::ClipRect{pt(-8), pt(25), pt(116), pt(33)}));
  EXPECT_EQ(clips[2], (cmd::ClipRect{pt(-8), pt(-8), pt(58), pt(66)}));
  EXPECT_EQ(clips[3], (cmd::ClipRect{pt(50), pt(-8), pt(58), pt(66)}));
  EXPECT_EQ(all_of<cmd::Stroke>(in.commands).size(), 4u);
  // Groove 4 pt: bands of 2 pt at insets 1 and 3.
  Canvas gr = page();
  paint_rounded_3d_border(gr, pt(0), pt(0), pt(100), pt(50), pt(4), kRed, BorderStyle::Groove,
                          CornerRadii::uniform(pt(6)));
  const auto widths = all_of<cmd::SetLineWidth>(gr.commands);
  ASSERT_FALSE(widths.empty());
  EXPECT_EQ(ms(widths[0].width), 2);
  const auto gm = all_of<cmd::MoveTo>(gr.commands);
  // Each band contributes four paths, so index 0 opens the outer band and index 4 the inner one.
  ASSERT_EQ(gm.size(), 8u);
  EXPECT_EQ(ms(gm[0].y), 1);
  EXPECT_EQ(ms(gm[4].y), 3);
}

TEST(PaintOutline, Table) {
  // Solid 2 pt at offset 3 around 100 x 50 at (10, 20): four bands, no state.
  Canvas c = page();
  paint_outline(c, pt(10), pt(20), pt(100), pt(50), pt(2), pt(3), BorderStyle::Solid, kRed, CornerRadii{});
  // The outer edge lies offset plus width, 5 pt, outside the box: 10 - 5 = 5 and 100 + 10 = 110.
  // The bottom band starts at 20 + 50 + 3 = 73. The side bands fit between the other two, from 17
  // for 50 + 6 = 56, so no corner is painted twice.
  EXPECT_EQ(all_of<cmd::DrawRect>(c.commands),
            (std::vector<cmd::DrawRect>{rect(5, 15, 110, 2), rect(5, 73, 110, 2), rect(5, 17, 2, 56),
                                        rect(113, 17, 2, 56)}));
  EXPECT_TRUE(all_of<cmd::SaveState>(c.commands).empty());
  // A negative offset larger than half the height: only top and bottom bands.
  Canvas neg = page();
  paint_outline(neg, pt(0), pt(0), pt(100), pt(50), pt(2), pt(-30), BorderStyle::Solid, kRed, CornerRadii{});
  // The opening would be 50 - 60 = -10 high, which leaves the side bands no height.
  EXPECT_EQ(all_of<cmd::DrawRect>(neg.commands).size(), 2u);
  // Dashed 2 pt at offset 0 without radii: stroke box grown by 1 with a 1 pt corner.
  Canvas dash = page();
  paint_outline(dash, pt(0), pt(0), pt(100), pt(50), pt(2), pt(0), BorderStyle::Dashed, kRed, CornerRadii{});
  // The box starts at -1 and its corner takes 1 pt, so the path begins at x = 0.
  EXPECT_EQ(all_of<cmd::MoveTo>(dash.commands)[0], (cmd::MoveTo{pt(0), pt(-1)}));
  EXPECT_EQ(all_of<cmd::CurveTo>(dash.commands).size(), 4u);
  // Double 6 pt at offset 0: lines 5 and 1 outside, 2 pt each.
  Canvas dbl = page();
  paint_outline(dbl, pt(0), pt(0), pt(100), pt(50), pt(6), pt(0), BorderStyle::Double, kRed, CornerRadii{});
  const auto dm = all_of<cmd::MoveTo>(dbl.commands);
  ASSERT_EQ(dm.size(), 2u);
  // Each line is a third of 6 pt. The outer one is centred at 6 - 1 = 5 and the inner one at 1,
  // and both share one line width command.
  EXPECT_EQ(ms(dm[0].y), -5);
  EXPECT_EQ(ms(dm[1].y), -1);
  ASSERT_EQ(all_of<cmd::SetLineWidth>(dbl.commands).size(), 1u);
  EXPECT_EQ(ms(all_of<cmd::SetLineWidth>(dbl.commands)[0].width), 2);
  // Outset on 5 pt radii, width 2, offset 1: the rounded 3D border grown by 3.
  Canvas out = page();
  paint_outline(out, pt(0), pt(0), pt(100), pt(50), pt(2), pt(1), BorderStyle::Outset, kRed,
                CornerRadii::uniform(pt(5)));
  Canvas ref = page();
  paint_rounded_3d_border(ref, pt(-3), pt(-3), pt(106), pt(56), pt(2), kRed, BorderStyle::Outset,
                          CornerRadii::uniform(pt(8)));
  // The growth of 3 is offset 1 plus width 2, and it also turns the radii of 5 into 8. Comparing
  // whole command lists ties the outline to the border painter, so a change there needs no new
  // numbers here.
  EXPECT_EQ(out.commands, ref.commands);
}
