/*
 * Checks gradients, colour filters, box shadows, transforms and clip paths by painting onto a
 * Canvas and reading back the commands it recorded. The two helpers build gradient stops and box
 * shadows; the tests hand these to the paint functions and pick results out with names() for the
 * sequence or all_of() for one kind of command. Order is part of what is checked: several cases
 * index into the command list or look at its front or back, so one extra command can fail them
 * even if the picture stays the same. Expected numbers are derived from the box, mostly 100 by 50,
 * rather than taken from rendered output.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "paint/clip_path.h"
#include "paint/color_filter.h"
#include "paint/gradient.h"
#include "paint/shadow.h"
#include "paint/transform.h"
#include "paint_test_support.h"

using namespace miraloten;
using namespace miraloten::paint;
using namespace paint_test;
namespace img = miraloten::css::image;

namespace {
ShadingStop stop(float offset, Color c, float alpha = 1) { return {offset, c, alpha}; }

// Sets only the red channel, so the shadow is red as long as the other channels default to zero;
// the grayscale case in the outer shadow test depends on that. All four lengths are absolute
// points, so no percentage or font size enters the expected values.
css::BoxShadow shadow(double ox, double oy, double blur, double spread, bool inset, float alpha = 1) {
  css::BoxShadow s;
  s.offset_x = css::LengthValue::absolute(pt(ox));
  s.offset_y = css::LengthValue::absolute(pt(oy));
  s.blur = css::LengthValue::absolute(pt(blur));
  s.spread = css::LengthValue::absolute(pt(spread));
  s.r = 1;
  s.alpha = alpha;
  s.inset = inset;
  return s;
}
}  // namespace

TEST(PaintGradient, LinearAxisAndStops) {
  // The axis runs through the centre (50, 25) of a 100 by 50 box. Angle 0 points up, so it starts
  // on the bottom edge at y 50 and ends at y 0; 90 runs left to right and 180 runs top to bottom.
  struct Row {
    float angle;
    float x0, y0, x1, y1;
  } rows[] = {{0, 50, 50, 50, 0}, {90, 0, 25, 100, 25}, {180, 50, 0, 50, 50}};
  for (const auto& r : rows) {
    Canvas c = page();
    paint_gradient(c, pt(0), pt(0), pt(100), pt(50),
                   img::LinearGradient{r.angle, {}, {stop(0, kRed), stop(1, kBlue)}, std::nullopt});
    // Must stay an ASSERT: the next line takes command 2 as a ShadingFill and dereferences it
    // without a further check.
    ASSERT_EQ(names(c.commands), (std::vector<std::string>{"SaveState", "ClipRect", "ShadingFill", "RestoreState"}));
    const auto& axial = std::get<shading::Axial>(c.commands[2].get_if<cmd::ShadingFill>()->shading);
    EXPECT_NEAR(axial.x0, r.x0, 1e-4);
    EXPECT_NEAR(axial.y0, r.y0, 1e-4);
    EXPECT_NEAR(axial.x1, r.x1, 1e-4);
    EXPECT_NEAR(axial.y1, r.y1, 1e-4);
    EXPECT_EQ(axial.stops.size(), 2u);  // no positions: the stops pass unchanged
  }
  // One stop paints nothing; a zero-sized linear gradient still records.
  Canvas one = page();
  paint_gradient(one, pt(0), pt(0), pt(10), pt(10), img::LinearGradient{0, {}, {stop(0, kRed)}, std::nullopt});
  EXPECT_TRUE(one.commands.empty());
  Canvas zero = page();
  paint_gradient(zero, pt(0), pt(0), pt(0), pt(10),
                 img::LinearGradient{0, {}, {stop(0, kRed), stop(1, kBlue)}, std::nullopt});
  // Four commands is the same count as the save, clip, fill and restore of a normal linear
  // gradient, though the box has no width.
  EXPECT_EQ(zero.commands.size(), 4u);
}

TEST(PaintGradient, StopResolution) {
  // 20% and 80%, one with a length: synthetic stops at both ends.
  css::StopPositions pos = {css::GradientStopPosition{0.2f, Pt()}, css::GradientStopPosition{0.0f, pt(80)}};
  // Each position is a fraction plus a length, the length divided by the line length of 100: 0.2 +
  // 0/100 = 0.2 and 0 + 80/100 = 0.8. The offsets inside the stops, 0 and 1, are overridden by
  // these positions.
  auto stops = resolve_gradient_stops({stop(0, kRed), stop(1, kBlue)}, pos, 100);
  ASSERT_EQ(stops.size(), 4u);
  EXPECT_EQ(stops[0].offset, 0);
  EXPECT_EQ(stops[0].color, kRed);
  EXPECT_NEAR(stops[1].offset, 0.2, 1e-6);
  EXPECT_NEAR(stops[2].offset, 0.8, 1e-6);
  EXPECT_EQ(stops[3].offset, 1);
  EXPECT_EQ(stops[3].color, kBlue);
  // Missing middle positions spread evenly; decreasing positions are raised.
  css::StopPositions gaps = {css::GradientStopPosition{0.5f, Pt()}, std::nullopt, css::GradientStopPosition{0.3f, Pt()}};
  // The last position, 0.3, is below the first, 0.5, so it is raised to 0.5. The missing middle
  // one then falls halfway between 0.5 and 0.5, which is why both checks expect 0.5. Spreading
  // before raising would put the middle at 0.4.
  auto spread = resolve_gradient_stops({stop(0, kRed), stop(0.5, kRed), stop(1, kBlue)}, gaps, 100);
  ASSERT_GE(spread.size(), 3u);
  EXPECT_NEAR(spread[1].offset, 0.5, 1e-6);
  EXPECT_NEAR(spread[2].offset, 0.5, 1e-6);
  // Repeat by a fraction: tiles cover [0, 1].
  auto tiled = repeat_gradient_stops({stop(0, kRed), stop(0.25, kBlue)}, css::GradientRepeat::of_fraction(0.25f), 100);
  // A period of 0.25 needs four tiles to reach 1, and the outer stops must land exactly on 0 and
  // 1.
  EXPECT_EQ(tiled.front().offset, 0);
  EXPECT_EQ(tiled.back().offset, 1);
  // Equal neighbours are allowed, since the end of one tile and the start of the next share an
  // offset with different colours.
  for (size_t i = 1; i < tiled.size(); ++i) EXPECT_LE(tiled[i - 1].offset, tiled[i].offset);
  // A zero or non-finite period keeps the stops untiled.
  auto same = repeat_gradient_stops({stop(0, kRed), stop(2, kBlue)}, css::GradientRepeat::of_fraction(0), 100);
  EXPECT_EQ(same.size(), 2u);
  // The offset of 2 survives, so the untiled path neither clamps nor rescales stops beyond 1.
  EXPECT_EQ(same[1].offset, 2);
}

TEST(PaintGradient, HardFirstEdgeKeepsTheFirstColourBeforeIt) {
  // red 10%, blue 10%, blue 20%: everything before 10% is red, so the
  // synthetic stop at 0 is red, though the first two stops share an offset.
  css::StopPositions pos = {css::GradientStopPosition{0.0f, pt(10)}, css::GradientStopPosition{0.0f, pt(10)},
                            css::GradientStopPosition{0.0f, pt(20)}};
  auto stops = resolve_gradient_stops({stop(0, kRed), stop(0.5, kBlue), stop(1, kBlue)}, pos, 100);
  // Five stops: red at 0, red at 0.1, blue at 0.1, blue at 0.2 and blue at 1. The three given ones
  // are kept, and one is added at each end.
  ASSERT_EQ(stops.size(), 5u);
  EXPECT_EQ(stops[0].offset, 0);
  EXPECT_EQ(stops[0].color, kRed);
  EXPECT_EQ(stops[4].color, kBlue);
}

TEST(PaintGradient, RepeatingHardBandsArePolygons) {
  // Each colour holds for half of a 15 point period, with two stops at 0.5 making the edge hard.
  // Only alpha differs between the two canvases, so it alone decides which way the gradient is
  // painted.
  auto make = [](float alpha) {
    return img::LinearGradient{
        90, css::GradientRepeat::of_length(pt(15)),
        {stop(0, kRed, alpha), stop(0.5, kRed, alpha), stop(0.5, kBlue, alpha), stop(1, kBlue, alpha)}, std::nullopt};
  };
  Canvas hard = page();
  paint_gradient(hard, pt(0), pt(0), pt(100), pt(20), make(1));
  EXPECT_TRUE(all_of<cmd::ShadingFill>(hard.commands).empty());
  // Bands are 7.5 points wide and the box is 100, so 100 / 7.5 = 13.3: at least 13 fills are
  // needed to cover it. A lower bound leaves room for the partial band at the end.
  EXPECT_GE(all_of<cmd::Fill>(hard.commands).size(), 13u);
  Canvas soft = page();
  paint_gradient(soft, pt(0), pt(0), pt(100), pt(20), make(0.5f));
  // At half opacity the same bands go out as a single shading instead of separate polygons.
  EXPECT_EQ(all_of<cmd::ShadingFill>(soft.commands).size(), 1u);
}

TEST(PaintGradient, RadialAndConic) {
  img::RadialGradient ellipse;
  ellipse.stops = {stop(0, kRed), stop(1, kBlue)};
  // Farthest side gives the ellipse its radii from the box: 50 across and 25 down for 100 by 50.
  ellipse.size.kind = css::RadialSize::Kind::FarthestSide;
  Canvas c = page();
  paint_gradient(c, pt(0), pt(0), pt(100), pt(50), ellipse);
  const auto cm = all_of<cmd::ConcatMatrix>(c.commands);
  ASSERT_EQ(cm.size(), 1u);
  EXPECT_NEAR(cm[0].a, 2.0f, 1e-6);  // rx 50 over ry 25
  // The ellipse is a circle of radius 25 stretched sideways by 2 about the centre x of 50. Keeping
  // that centre fixed needs a shift of 50 - 2 x 50 = -50.
  EXPECT_EQ(ms(cm[0].e), -50);
  img::RadialGradient circle = ellipse;
  circle.shape = css::RadialShape::Circle;
  Canvas cc = page();
  paint_gradient(cc, pt(0), pt(0), pt(100), pt(50), circle);
  // A circle has equal radii and needs no stretch, so no matrix may be recorded.
  EXPECT_TRUE(all_of<cmd::ConcatMatrix>(cc.commands).empty());
  // 150% extends the ray to 1.5 ry; the fractions are rescaled.
  img::RadialGradient far = ellipse;
  far.stop_positions = css::StopPositions{css::GradientStopPosition{0, Pt()}, css::GradientStopPosition{1.5f, Pt()}};
  Canvas fc = page();
  paint_gradient(fc, pt(0), pt(0), pt(100), pt(50), far);
  // The reference taken below points into this vector, so it has to stay alive until the radius
  // has been checked.
  const auto radial_fills = all_of<cmd::ShadingFill>(fc.commands);
  const auto& radial = std::get<shading::Radial>(radial_fills[0].shading);
  // The vertical radius of 25 times 1.5 is 37.5. The shading's end circle grows to hold the last
  // stop, since offsets past 1 would not fit the shading.
  EXPECT_NEAR(radial.r1, 37.5f, 1e-4);
  Canvas empty = page();
  paint_gradient(empty, pt(0), pt(0), pt(0), pt(50), ellipse);
  // Unlike the linear case above, a radial gradient in a box without width records nothing at all,
  // not even a save and restore.
  EXPECT_TRUE(empty.commands.empty());
  img::ConicGradient conic;
  conic.stops = {stop(0, kRed), stop(1, kRed)};
  Canvas cn = page();
  paint_gradient(cn, pt(0), pt(0), pt(0.1), pt(0.1), conic);
  const auto fills = all_of<cmd::ShadingFill>(cn.commands);
  ASSERT_EQ(fills.size(), 1u);
  const auto& sh = std::get<shading::Conic>(fills[0].shading);
  // Half the diagonal of a 0.1 by 0.1 box is only about 0.07, yet a radius of exactly 2 is
  // expected, so very small boxes do not get an equally small cone.
  EXPECT_EQ(sh.radius, 2.0f);
  EXPECT_TRUE(sh.hard_stops);
}

// Runs one filter per row over one colour, then checks the null filter and the filter applied to a
// whole gradient. The rows cover amounts of 0, 1 and 2 because clamping matters at the ends:
// inverting by 2 must equal inverting by 1, and brightness 2 turns 0.6 into 1.2, which is cut to
// 1. Contrast 0 pulls every channel to the middle value 0.5.
TEST(PaintColorFilter, Table) {
  struct Row {
    css::PaintFilterSpec f;
    Color in, out;
  };
  css::PaintFilterSpec gray;
  gray.saturate = 0;
  css::PaintFilterSpec inv;
  inv.invert = 1;
  css::PaintFilterSpec inv2;
  inv2.invert = 2;
  css::PaintFilterSpec bright;
  bright.brightness = 2;
  css::PaintFilterSpec flat;
  flat.contrast = 0;
  css::PaintFilterSpec neutral;
  // With saturation 0, pure red becomes its luminance weight, 0.213, in all three channels. The
  // neutral row holds 2 and -1 on purpose: a filter with nothing to do must return the colour as
  // it came, without clamping it to 0..1.
  const Row rows[] = {
      {gray, {1, 0, 0}, {0.213f, 0.213f, 0.213f}}, {inv, {0.2f, 0.4f, 0.6f}, {0.8f, 0.6f, 0.4f}},
      {inv2, {0.2f, 0.4f, 0.6f}, {0.8f, 0.6f, 0.4f}}, {bright, {0.6f, 0.2f, 0}, {1, 0.4f, 0}},
      {flat, {0.1f, 0.9f, 0.3f}, {0.5f, 0.5f, 0.5f}}, {neutral, {2, -1, 0.5f}, {2, -1, 0.5f}},
  };
  for (const auto& r : rows) {
    const Color got = apply_css_filter_to_color(&r.f, r.in);
    EXPECT_NEAR(got.r, r.out.r, 1e-6);
    EXPECT_NEAR(got.g, r.out.g, 1e-6);
    EXPECT_NEAR(got.b, r.out.b, 1e-6);
  }
  // A null filter means no filter, and the out-of-range 2 again shows that nothing is clamped on
  // that path.
  EXPECT_EQ(apply_css_filter_to_color(nullptr, Color{2, 2, 2}), (Color{2, 2, 2}));
  css::PaintFilterSpec sep;
  sep.sepia = 1;
  sep.saturate = 0;
  // Offset 0.3 and alpha 0.4 are unusual values, so a filter that rebuilt the stops with default
  // ones would be noticed. Only the colours may change.
  css::CssImage g = img::LinearGradient{0, {}, {stop(0.3f, kRed, 0.4f), stop(1, kBlue)}, std::nullopt};
  const css::CssImage filtered = apply_css_filter_to_paint(&sep, g);
  const auto& out = std::get<img::LinearGradient>(filtered);
  EXPECT_EQ(out.stops[0].offset, 0.3f);
  EXPECT_EQ(out.stops[0].alpha, 0.4f);
  EXPECT_NE(out.stops[0].color, kRed);
}

TEST(PaintShadow, Outer) {
  BoxRecord box;
  Canvas none = page();
  // A spread of -10 takes 10 from each side: 15 - 20 = -5, so no shadow is left to draw.
  paint_outer_box_shadow(box, none, pt(0), pt(0), pt(15), pt(15), CornerRadii{}, shadow(0, 0, 0, -10, false));
  EXPECT_TRUE(none.commands.empty());
  Canvas sharp = page();
  paint_outer_box_shadow(box, sharp, pt(10), pt(10), pt(100), pt(50), CornerRadii::uniform(pt(4)),
                         shadow(2, 3, 0, 8, false, 0.5f));
  // The opacity has to come before the path and fill it applies to, hence the check on the very
  // first command.
  EXPECT_EQ(sharp.commands.front(), Command(cmd::SetOpacity{0.5f, 0.5f}));
  // The shadow's left edge is 10 + 2 - 8 = 4 and its top is 10 + 3 - 8 = 5. The path starts after
  // the top-left corner, so its x is 4 plus the grown radius. That radius is 11 and not 4 + 8 =
  // 12, because a radius smaller than the spread grows by less than the full spread.
  EXPECT_EQ(all_of<cmd::MoveTo>(sharp.commands)[0], (cmd::MoveTo{pt(4 + 11), pt(5)}));  // radius 4 grown to 11
  Canvas blurred = page();
  // Puts one command on the canvas first. The form id expected below then starts its numbers with
  // 1, followed by the box position 10 and 20 in thousandths of a point.
  blurred.record(cmd::Meta{"a", "b"});
  paint_outer_box_shadow(box, blurred, pt(10), pt(20), pt(100), pt(50), CornerRadii{}, shadow(0, 0, 8, 0, false));
  const auto forms = all_of<cmd::DefineForm>(blurred.commands);
  const auto draws = all_of<cmd::DrawFilteredForm>(blurred.commands);
  ASSERT_EQ(forms.size(), 1u);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(forms[0].resource_id, "box-shadow:1:10000:20000");
  // The filter radius is half the CSS blur of 8.
  EXPECT_EQ(ms(draws[0].filter->blur_radius), 4);
  // The form extends 12.75 past the box on each side to hold the blur's fade, so x moves left by
  // 12.75 and the width grows by twice that, 25.5.
  EXPECT_EQ(ms(draws[0].x), 10 - 12.75);
  EXPECT_EQ(ms(draws[0].width), 100 + 25.5);
  EXPECT_TRUE(draws[0].css_shadow);
  // A tiny value still yields a margin of 2 points.
  EXPECT_EQ(ms(shadow_form_margin(pt(0.25))), 2);
  // A grayscale filter turns a red shadow grey.
  css::PaintFilterSpec gray;
  gray.saturate = 0;
  // The box holds a pointer, so the filter must outlive the paint call.
  box.filter = &gray;
  Canvas g = page();
  paint_outer_box_shadow(box, g, pt(0), pt(0), pt(10), pt(10), CornerRadii{}, shadow(0, 0, 0, 0, false));
  const auto fill = all_of<cmd::SetFillColor>(g.commands);
  ASSERT_EQ(fill.size(), 1u);
  EXPECT_NEAR(fill[0].color.g, 0.213f, 1e-6);
}

TEST(PaintShadow, Inset) {
  BoxRecord box;
  Canvas none = page();
  // Two separate reasons to paint nothing share one canvas: an alpha of 0, then a box without
  // width.
  paint_inset_box_shadow(box, none, pt(0), pt(0), pt(100), pt(50), CornerRadii{}, shadow(0, 0, 0, 0, true, 0));
  paint_inset_box_shadow(box, none, pt(0), pt(0), pt(0), pt(50), CornerRadii{}, shadow(0, 0, 0, 0, true));
  EXPECT_TRUE(none.commands.empty());
  Canvas bare = page();
  paint_inset_box_shadow(box, bare, pt(0), pt(0), pt(100), pt(50), CornerRadii{}, shadow(0, 0, 0, 0, true));
  // With no offset, blur or spread the hole is as large as the box. The clip is still recorded,
  // but there is no ring to fill.
  EXPECT_EQ(names(bare.commands), (std::vector<std::string>{"SaveState", "ClipRect", "RestoreState"}));
  // The layer count rises with the blur, but much more slowly: ten times the blur, from 3 to 30,
  // takes it from 6 to 20, and 100 gives just 24. That keeps the number of commands small for
  // large blurs.
  struct Row {
    double blur;
    size_t layers;
  } rows[] = {{3, 6}, {30, 20}, {100, 24}};
  for (const auto& r : rows) {
    Canvas c = page();
    paint_box_shadow(c, pt(0), pt(0), pt(100), pt(100), Pt(), 1.0f, Pt(), Pt(), pt(r.blur), kRed);
    // one opacity per layer, then the reset
    EXPECT_EQ(all_of<cmd::SetOpacity>(c.commands).size(), r.layers + 1) << r.blur;
  }
  Canvas first = page();
  paint_box_shadow(first, pt(0), pt(0), pt(100), pt(100), Pt(), 1.0f, Pt(), Pt(), pt(3), kRed);
  // The first of 6 layers is sampled at its middle, 0.5 / 6 = 0.083 of the way in, on a bell curve
  // of width 0.45. That gives exp(-0.5 x 0.185 squared), about 0.983. The 6 must match the blur 3
  // row above.
  EXPECT_NEAR(all_of<cmd::SetOpacity>(first.commands)[0].fill, std::exp(-0.5 * std::pow(0.5 / 6 / 0.45, 2)), 1e-6);
  // An offset thickens the side it points away from.
  Canvas off = page();
  paint_box_shadow(off, pt(0), pt(0), pt(100), pt(50), pt(5), 1.0f, Pt(), pt(2), Pt(), kRed);
  // Spread 2 makes every side 2 thick and the x offset of 5 adds to the left: 2 + 5 = 7. The right
  // stays at 2 instead of shrinking. The side strips are 50 - 2 - 2 = 46 high, so no strip
  // overlaps another at a corner, where the colour would otherwise be painted twice.
  EXPECT_EQ(all_of<cmd::DrawRect>(off.commands),
            (std::vector<cmd::DrawRect>{rect(0, 0, 100, 2), rect(0, 48, 100, 2), rect(0, 2, 7, 46),
                                        rect(98, 2, 2, 46)}));
  // Unequal radii: an even-odd fill with the hole moved by the offset.
  Canvas odd = page();
  CornerRadii r;
  // Rounds the top-left corner only, which rules out a path that assumes one radius for all
  // corners.
  r.r[0] = r.r[1] = pt(5);
  paint_inset_box_shadow(box, odd, pt(0), pt(0), pt(100), pt(50), r, shadow(3, 4, 0, 2, true));
  EXPECT_EQ(all_of<cmd::FillEvenOdd>(odd.commands).size(), 1u);
  // The hole's corner is offset plus spread, (3 + 2, 4 + 2), and its radius is 5 - 2 = 3, so its
  // path starts at x 5 + 3 = 8. It is the third MoveTo, so an added or dropped subpath before it
  // changes the index.
  EXPECT_EQ(all_of<cmd::MoveTo>(odd.commands)[2], (cmd::MoveTo{pt(8), pt(6)}));  // hole at (5, 6), radius 3
}

TEST(PaintTransform, CommandsAndMatrices) {
  BoxRecord box;
  namespace tf = css::transform_fn;
  // A tangent that is not finite records nothing.
  std::vector<css::TransformFunction> skew = {tf::Skew{NAN, 0}};
  Canvas c = page();
  apply_css_transform_list(box, c, skew, pt(100), pt(50));
  EXPECT_TRUE(c.commands.empty()) << dump(c.commands);
  // The missing second argument leaves the vertical shift at its default; the matrix check below
  // shows that it adds nothing.
  std::vector<css::TransformFunction> two = {tf::Translate{css::LengthValue::absolute(pt(7.5)), {}},
                                             tf::Rotate{float(M_PI / 2)}};
  EXPECT_TRUE(is_two_dimensional(two));
  Canvas t = page();
  apply_css_transform_list(box, t, two, pt(100), pt(50));
  EXPECT_EQ(names(t.commands), (std::vector<std::string>{"Translate", "Rotate"}));
  const auto m = compute_css_transform_matrix(box, two, std::nullopt, Pt(), Pt(), Pt(), pt(100), pt(50));
  // The last function acts on the point first: (10, 0) turned by 90 degrees is (0, 10), then the
  // shift gives (7.5, 10). Applied the other way round, the result would be (0, 17.5).
  auto [x, y] = m.transform_point(pt(10), Pt());
  EXPECT_EQ(ms(x), 7.5);
  EXPECT_EQ(ms(y), 10);
  std::vector<css::TransformFunction> m3 = {tf::Matrix3d{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100, 0, 0, 1}}};
  // A 3D matrix counts as three-dimensional even though this one only moves along x.
  EXPECT_FALSE(is_two_dimensional(m3));
  auto [mx, my] = compute_css_transform_matrix(box, m3, std::nullopt, Pt(), Pt(), Pt(), pt(10), pt(10))
                      .transform_point(Pt(), Pt());
  // The matrix holds its translation in CSS pixels, and a pixel is 0.75 points: 100 becomes 75.
  EXPECT_EQ(ms(mx), 75);
  EXPECT_EQ(ms(my), 0);
  const auto identity = canvas::Matrix4::identity();
  // A rotation about a zero axis has no direction and a perspective of zero length has no depth;
  // both must act as the identity. The origin (3, 4) is set so that the shift to it and back is
  // seen to cancel out.
  std::vector<css::TransformFunction> degenerate = {tf::Rotate3d{0, 0, 0, 0.5f},
                                                    tf::Perspective{css::LengthValue::absolute(Pt())}};
  EXPECT_EQ(compute_css_transform_matrix(box, degenerate, std::nullopt, pt(3), pt(4), Pt(), pt(10), pt(10)), identity);
  // The origin: rotate(90deg) about (50, 25) maps (50, 0) to (75, 25).
  std::vector<css::TransformFunction> rot = {tf::Rotate{float(M_PI / 2)}};
  // Relative to the origin the point is (0, -25); a quarter turn makes it (25, 0), and adding the
  // origin back gives (75, 25).
  auto [rx, ry] = compute_css_transform_matrix(box, rot, std::nullopt, pt(50), pt(25), Pt(), pt(100), pt(50))
                      .transform_point(pt(50), Pt());
  EXPECT_EQ(ms(rx), 75);
  EXPECT_EQ(ms(ry), 25);
}

TEST(PaintClipPath, Table) {
  BoxLayout layout;
  layout.width = pt(300);
  layout.height = pt(400);
  BoxRecord none;
  Canvas c = page();
  // The return value tells the caller whether a SaveState was recorded. False goes with an empty
  // command list; the true cases leave the save open, with no RestoreState, so the caller has to
  // record one.
  EXPECT_FALSE(apply_clip_path(none, c, pt(0), pt(0), layout));
  EXPECT_TRUE(c.commands.empty());

  BoxRecord clip_only;
  // Auto on every side means no inset, so the clip is the whole 300 by 400 box at its position.
  clip_only.clip_path_inset = SideLengths{};  // four auto sides
  Canvas r = page();
  EXPECT_TRUE(apply_clip_path(clip_only, r, pt(10), pt(20), layout));
  EXPECT_EQ(r.commands, (std::vector<Command>{cmd::SaveState{}, cmd::ClipRect{pt(10), pt(20), pt(300), pt(400)}}));

  const css::BasicShape url = css::shape::Url{"#x"};
  BoxRecord with_url;
  with_url.clip_path = &url;
  Canvas u = page();
  // A URL shape adds no clip, yet the result is still true because the state was saved and must be
  // restored.
  EXPECT_TRUE(apply_clip_path(with_url, u, pt(0), pt(0), layout));
  EXPECT_EQ(names(u.commands), (std::vector<std::string>{"SaveState"}));

  css::shape::Inset big;
  big.insets = {css::LengthValue::percent(0.6f), css::LengthValue::percent(0.6f), css::LengthValue::percent(0.6f),
                css::LengthValue::percent(0.6f)};
  const css::BasicShape inset = big;
  BoxRecord with_inset;
  // The record keeps a pointer to the shape, which is why each shape is a named local that lives
  // as long as the record is used.
  with_inset.clip_path = &inset;
  Canvas i = page();
  apply_clip_path(with_inset, i, pt(0), pt(0), layout);
  // Left is 0.6 x 300 = 180 and top is 0.6 x 400 = 240. The sizes would be 300 - 360 and 400 -
  // 480, both negative, and must become 0 so that everything is clipped away.
  EXPECT_EQ(i.commands.back(), Command(cmd::ClipRect{pt(180), pt(240), pt(0), pt(0)}));

  css::shape::Circle half;
  half.radius = css::ShapeRadius{css::ShapeRadiusKind::Length, css::LengthValue::percent(0.5f)};
  half.center_x = css::LengthValue::percent(0.5f);
  half.center_y = css::LengthValue::percent(0.5f);
  const css::BasicShape circle = half;
  BoxRecord with_circle;
  with_circle.clip_path = &circle;
  Canvas ci = page();
  apply_clip_path(with_circle, ci, pt(0), pt(0), layout);
  // A percentage radius refers to the box diagonal over the square root of 2: 500 / 1.414 x 0.5 is
  // about 176.8. It is computed in float because the comparison below is exact.
  const Pt radius = Pt::from_f32(500.0f / 1.4142135f * 0.5f);
  EXPECT_EQ(all_of<cmd::MoveTo>(ci.commands)[0], (cmd::MoveTo{pt(150), pt(200) - radius}));
  // False is the non-zero rule; the even-odd polygon further down expects true.
  EXPECT_EQ(ci.commands.back(), Command(cmd::ClipPath{false}));

  // The padding-box keyword alone: the border box less the borders.
  layout.borders = {pt(1), pt(2), pt(3), pt(4)};
  const css::BasicShape box_only = css::shape::Box{};
  BoxRecord with_box;
  with_box.clip_path = &box_only;
  // Borders run top, right, bottom, left, so the clip starts at (4, 1) and measures 300 - 4 - 2 =
  // 294 by 400 - 1 - 3 = 396.
  with_box.clip_path_box = css::GeometryBox::PaddingBox;
  Canvas b = page();
  apply_clip_path(with_box, b, pt(0), pt(0), layout);
  EXPECT_EQ(b.commands.back(), Command(cmd::ClipRect{pt(4), pt(1), pt(294), pt(396)}));

  // An even-odd polygon.
  css::shape::Polygon poly;
  poly.points = {{css::LengthValue::absolute(Pt()), css::LengthValue::absolute(Pt())},
                 {css::LengthValue::percent(1), css::LengthValue::absolute(Pt())},
                 {css::LengthValue::absolute(Pt()), css::LengthValue::percent(1)}};
  poly.fill_rule = css::FillRule::Evenodd;
  const css::BasicShape polygon = poly;
  BoxRecord with_poly;
  with_poly.clip_path = &polygon;
  // The layout still has the borders set for the previous case. Choosing the border box keeps them
  // out, so 100% is the full 300 in the LineTo below.
  with_poly.clip_path_box = css::GeometryBox::BorderBox;
  Canvas p = page();
  apply_clip_path(with_poly, p, pt(0), pt(0), layout);
  EXPECT_EQ(p.commands.back(), Command(cmd::ClipPath{true}));
  EXPECT_EQ(all_of<cmd::LineTo>(p.commands)[0], (cmd::LineTo{pt(300), Pt()}));
}

TEST(PaintClipPath, ShapeCommands) {
  BoxLayout layout;
  layout.width = pt(100);
  layout.height = pt(100);
  css::shape::Shape s;
  namespace sc = css::shape_cmd;
  auto len = [](double v) { return css::LengthValue::absolute(pt(v)); };
  s.start = {len(0), len(0)};
  // Mixes relative and absolute steps. The line adds 10 to the start, the horizontal line goes to
  // x 50 and keeps y, and the arc joins (50, 0) to (50, 50), a distance of 50, which is exactly
  // twice its radius of 25.
  s.commands = {sc::Line{{len(10), len(0)}, css::CommandMode::By},
                sc::HLine{len(50), css::CommandMode::To},
                sc::Arc{{len(50), len(50)}, len(25), len(25), 0, css::CommandMode::To, false, true},
                sc::Close{}};
  const css::BasicShape shape = s;
  BoxRecord box;
  box.clip_path = &shape;
  Canvas c = page();
  apply_clip_path(box, c, pt(5), pt(5), layout);
  const auto lines = all_of<cmd::LineTo>(c.commands);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], (cmd::LineTo{pt(15), pt(5)}));
  EXPECT_EQ(lines[1], (cmd::LineTo{pt(55), pt(5)}));
  const auto curves = all_of<cmd::CurveTo>(c.commands);
  ASSERT_FALSE(curves.empty());
  // The arc is recorded as curves, and only its end is checked, (50 + 5, 50 + 5), so the number of
  // curves is free to change.
  EXPECT_EQ(curves.back().x, pt(55));
  EXPECT_EQ(curves.back().y, pt(55));
}
