// clip-path and clip: basic shapes with their reference boxes, path() with
// the SVG path-data reader behind it, shape(), and the clip rect.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "css/values/svg_path_data.h"
#include "property_test_support.h"

using namespace miraloten;
using namespace miraloten::css;
using namespace miraloten::css::testing;

namespace {

// Circles without a position are centred here on both axes, and the word center gives the same
// value.
const LengthValue kHalf = LengthValue::percent(0.5f);

std::optional<ClipPathValue> clip_path(std::string_view v) { return parse_basic_shape(v); }

template <class T>
T shape_of(std::string_view v) {
  // On a failed match this records the failure and returns a default T, so the caller's comparison
  // still runs and may report a second failure.
  std::optional<ClipPathValue> c = clip_path(v);
  EXPECT_TRUE(c && c->shape() && std::holds_alternative<T>(*c->shape())) << v;
  return c && c->shape() && std::holds_alternative<T>(*c->shape()) ? std::get<T>(*c->shape()) : T{};
}

std::array<LengthValue, 4> all4(const LengthValue& v) { return {v, v, v, v}; }

// Unused coordinates stay zero, which lets the comparison below check all six for every kind of
// segment.
PathSeg seg(PathSeg::Kind k, std::array<float, 6> c = {}) { return PathSeg{k, c}; }

void expect_segments_near(const std::vector<PathSeg>& got, const std::vector<PathSeg>& want, std::string_view what) {
  // A size mismatch leaves this helper before it can index past the end of the shorter list. It
  // doesn't stop the calling test, which goes on to its next case.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].kind, want[i].kind) << what << " #" << i;
    for (size_t k = 0; k < 6; ++k) EXPECT_NEAR(got[i].c[k], want[i].c[k], 1e-4) << what << " #" << i << "." << k;
  }
}

}  // namespace

TEST(ClipPath, KeywordsBoxesAndUrl) {
  // A box given alone is stored as a Box shape together with that reference box, not as a keyword.
  EXPECT_EQ(clip_path("border-box"), (ClipPathValue{BasicShape{shape::Box{}}, GeometryBox::BorderBox}));
  EXPECT_EQ(clip_path("url(#a) margin-box"), (ClipPathValue{BasicShape{shape::Url{"#a"}}, GeometryBox::MarginBox}));
  const ClipPathValue circle{BasicShape{shape::Circle{ShapeRadius{}, kHalf, kHalf}}, GeometryBox::ContentBox};
  EXPECT_EQ(clip_path("circle() content-box"), circle);
  // The box may stand before or after the shape, and letter case doesn't matter.
  EXPECT_EQ(clip_path("CONTENT-BOX circle()"), circle);
  EXPECT_EQ(clip_path("circle()"), (ClipPathValue{BasicShape{shape::Circle{ShapeRadius{}, kHalf, kHalf}}}));
  EXPECT_EQ(clip_path("inherit")->value, (std::variant<BasicShape, ClipPathKeyword>{ClipPathKeyword::Inherit}));
  // unset is stored as Initial, since clip-path isn't an inherited property.
  EXPECT_EQ(clip_path("unset")->value, (std::variant<BasicShape, ClipPathKeyword>{ClipPathKeyword::Initial}));
  EXPECT_EQ(clip_path("None")->value, (std::variant<BasicShape, ClipPathKeyword>{ClipPathKeyword::None}));
  for (const char* bad : {"content-box padding-box", "revert", "", "  ", "bogus"}) EXPECT_FALSE(clip_path(bad)) << bad;
  // Each function test searches the whole rest: text around the function is
  // not looked at.
  EXPECT_TRUE(clip_path("circle() bogus"));

  SpecifiedValues r;
  // revert-layer sets a flag instead of a value, and the next accepted declaration has to clear
  // that flag again, or the older revert would still apply.
  EXPECT_TRUE(set(r, "clip-path", "revert-layer"));
  EXPECT_TRUE(r.revert_layer.test(RevertFlag::ClipPath));
  EXPECT_TRUE(set(r, "clip-path", "inset(1px)"));
  EXPECT_FALSE(r.revert_layer.test(RevertFlag::ClipPath));
  expect_refused(r, "clip-path", "inset(1px");
}

TEST(ClipPath, BasicShapeFunctions) {
  EXPECT_EQ(shape_of<shape::Inset>("INSET(10px)"), (shape::Inset{all4(px(10)), std::nullopt}));
  // With three values the left side copies the right one, giving 1, 2, 3, 2 for top, right, bottom
  // and left.
  EXPECT_EQ(shape_of<shape::Inset>("inset(1px 2px 3px)").insets, (std::array<LengthValue, 4>{px(1), px(2), px(3), px(2)}));
  // Radii before the slash are horizontal and those after it vertical. Without a slash both sets
  // are the same, as in the next check, where two values alternate around the four corners.
  EXPECT_EQ(shape_of<shape::Inset>("inset(10px round 5px / 2px)"),
            (shape::Inset{all4(px(10)), CornerRadii{all4(px(5)), all4(px(2))}}));
  EXPECT_EQ(shape_of<shape::Inset>("inset(0 round 1px 2px)").radii,
            (CornerRadii{{px(1), px(2), px(1), px(2)}, {px(1), px(2), px(1), px(2)}}));
  // A bare "at" with nothing behind it is accepted and leaves the centre at 50% 50%, whereas an
  // unknown word after it is refused below.
  EXPECT_EQ(shape_of<shape::Circle>("circle(10px at)"), (shape::Circle{ShapeRadius{ShapeRadiusKind::Length, px(10)}, kHalf, kHalf}));
  // A single ellipse radius also serves as the vertical one.
  EXPECT_EQ(shape_of<shape::Ellipse>("ellipse(10px)").radius_y, (ShapeRadius{ShapeRadiusKind::Length, px(10)}));
  EXPECT_EQ(shape_of<shape::Ellipse>("ellipse(closest-side farthest-side at left top)"),
            (shape::Ellipse{ShapeRadius{ShapeRadiusKind::ClosestSide}, ShapeRadius{ShapeRadiusKind::FarthestSide},
                            LengthValue::percent(0), LengthValue::percent(0)}));
  EXPECT_EQ(shape_of<shape::Xywh>("xywh(1px 2px 30% 40% round 5px)"),
            (shape::Xywh{px(1), px(2), LengthValue::percent(0.3f), LengthValue::percent(0.4f),
                         CornerRadii{all4(px(5)), all4(px(5))}}));
  const auto auto_len = LengthValue::keyword(LengthKind::Auto);
  // The comma form keeps auto as a keyword and takes no round part. The space-separated form in
  // the next check does accept one.
  EXPECT_EQ(shape_of<shape::Rect>("rect(auto, 10px, auto, 0)"), (shape::Rect{auto_len, px(10), auto_len, pt(0), std::nullopt}));
  EXPECT_EQ(shape_of<shape::Rect>("rect(1px 2px 3px 4px round 2px)").radii->horizontal, all4(px(2)));
  const shape::Polygon poly = shape_of<shape::Polygon>("polygon(evenodd, 0 0, 100% 0, 50% 100%)");
  EXPECT_EQ(poly.points, (std::vector<LengthPoint>{{pt(0), pt(0)}, {LengthValue::percent(1), pt(0)},
                                                   {kHalf, LengthValue::percent(1)}}));
  EXPECT_EQ(poly.fill_rule, FillRule::Evenodd);
  // Records whether the rule was written out, so that an explicit rule can be told from the
  // default.
  EXPECT_TRUE(poly.fill_rule_given);
  EXPECT_FALSE(shape_of<shape::Polygon>("polygon(0 0, 1px 0, 0 1px)").fill_rule_given);

  // A polygon needs at least three points of exactly two coordinates each, and a comma after its
  // fill rule. An inset takes one to four offsets, at least one radius after round, and no more
  // than one slash.
  for (const char* bad : {"inset(1px 2px 3px 4px 5px)", "inset(10px round)", "inset(10px round 1px / 2px / 3px)",
                          "inset()", "circle(10px 20px)", "ellipse(1px 2px 3px)", "circle(at nowhere)",
                          "polygon(0 0, 100% 0)", "polygon(0 0 0, 1px 1px, 2px 2px)", "polygon(evenodd 0 0, 1px 1px, 2px 2px)",
                          "rect(1px 2px 3px)", "rect(1px, 2px, 3px, 4px round 1px)", "xywh(1px 2px 3px)"})
    EXPECT_FALSE(clip_path(bad)) << bad;
}

TEST(ClipPath, PathFunction) {
  const shape::Path p = shape_of<shape::Path>("path(evenodd, 'M 0 0 L 10 10 Z')");
  EXPECT_EQ(p.fill_rule, FillRule::Evenodd);
  EXPECT_TRUE(p.fill_rule_given);
  // Stops the test here if the count is wrong, because the lines below index the segments
  // directly.
  ASSERT_EQ(p.segments.size(), 3u);
  EXPECT_EQ(p.segments[0], (PathSegment{PathSegment::MoveTo, {}}));
  EXPECT_EQ(p.segments[1].kind, PathSegment::LineTo);
  // Path data is in px while segments hold points: 10 * 0.75 = 7.5.
  EXPECT_EQ(p.segments[1].p[0], Pt::from_f32(7.5f));
  EXPECT_EQ(p.segments[1].p[1], Pt::from_f32(7.5f));
  EXPECT_EQ(p.segments[2].kind, PathSegment::Close);
  // The source text is kept beside the converted segments, still in its own px numbers.
  EXPECT_EQ(p.data, "M 0 0 L 10 10 Z");

  // The C++ literal puts a backslash before the inner quotes. The parser must not end the string
  // there, and drops the backslash from the stored data.
  EXPECT_EQ(shape_of<shape::Path>("path('M 0 0 L 1 \\'2')").data, "M 0 0 L 1 '2");
  // A keyword glued to letters is data; unquoted data is read as it stands.
  EXPECT_FALSE(shape_of<shape::Path>("path(M 0 0 L 5 5)").fill_rule_given);
  EXPECT_FALSE(clip_path("path(evenoddx 'M 0 0')"));
  EXPECT_EQ(shape_of<shape::Path>("path(nonzero 'M1 2')").fill_rule_given, true);
  // Covers text after the closing quote, empty data, data that yields no segment, a fill rule with
  // no data, and a quote left open.
  for (const char* bad : {"path('M 0 0' x)", "path('')", "path('Q')", "path(evenodd,)", "path(\"M 0 0)"})
    EXPECT_FALSE(clip_path(bad)) << bad;
}

TEST(ClipPath, ShapeFunction) {
  // Unlike in polygon(), the fill rule is followed by a space here, not a comma.
  const shape::Shape s = shape_of<shape::Shape>("shape(nonzero from left top, line to 10px 10px, close)");
  EXPECT_TRUE(s.fill_rule_given);
  EXPECT_EQ(s.start, (LengthPoint{LengthValue::percent(0), LengthValue::percent(0)}));
  EXPECT_EQ(s.commands, (std::vector<ShapeCommand>{shape_cmd::Line{{px(10), px(10)}, CommandMode::To}, shape_cmd::Close{}}));

  // Wraps one command in a shape with a fixed start and returns the parsed command, or nothing if
  // the whole shape is refused.
  auto command = [](std::string c) {
    std::optional<ClipPathValue> v = clip_path("shape(from 0 0, " + c + ")");
    std::optional<ShapeCommand> out;
    if (v && v->shape()) out = std::get<shape::Shape>(*v->shape()).commands.at(0);
    return out;
  };
  // One position word fills both axes here, while hline and vline take a single coordinate.
  EXPECT_EQ(command("line to center"), (ShapeCommand{shape_cmd::Line{{kHalf, kHalf}, CommandMode::To}}));
  EXPECT_EQ(command("hline to right"), (ShapeCommand{shape_cmd::HLine{LengthValue::percent(1), CommandMode::To}}));
  EXPECT_EQ(command("vline by 5px"), (ShapeCommand{shape_cmd::VLine{px(5), CommandMode::By}}));
  // A control point without a from part is anchored at the start of the curve; the second one
  // names the end.
  EXPECT_EQ(command("curve to 10px 10px with 5px 5px / 8px 8px from end"),
            (ShapeCommand{shape_cmd::Curve{{px(10), px(10)},
                                           {{px(5), px(5)}, ControlPointAnchor::Start},
                                           ShapeControlPoint{{px(8), px(8)}, ControlPointAnchor::End},
                                           CommandMode::To}}));
  // The control point is optional, but once "with" is written one has to follow, as the refused
  // case below shows.
  EXPECT_EQ(command("smooth to 10px 10px"), (ShapeCommand{shape_cmd::Smooth{{px(10), px(10)}, std::nullopt, CommandMode::To}}));
  // One radius serves both axes. With no further words, the rotation is 0 and both flags are
  // false.
  EXPECT_EQ(command("arc to 10px 10px of 5px"),
            (ShapeCommand{shape_cmd::Arc{{px(10), px(10)}, px(5), px(5), 0, CommandMode::To, false, false}}));
  const auto arc = std::get<shape_cmd::Arc>(*command("arc by 10px 10px of 5px 3px large cw rotate 90deg"));
  EXPECT_EQ(arc.radius_y, px(3));
  EXPECT_TRUE(arc.large && arc.clockwise);
  // The rotation is stored in degrees here, so 90deg stays 90.
  EXPECT_NEAR(arc.rotation, 90.0f, 1e-4);

  // A line needs both coordinates, a curve needs its control point, cw and ccw exclude each other,
  // and rotate must be followed by an angle.
  for (const char* bad : {"line by 10px", "close now", "curve to 10px 10px", "smooth to 10px 10px with",
                          "arc to 10px 10px of 5px cw ccw", "arc to center of 5px", "jump to 1px 1px",
                          "arc to 1px 1px of 5px rotate"})
    EXPECT_FALSE(command(bad)) << bad;
  // A start alone isn't enough: at least one command must follow, and the start itself can't be
  // left out either.
  EXPECT_FALSE(clip_path("shape(from 0 0)"));
  EXPECT_FALSE(clip_path("shape(evenodd, line to 1px 1px)"));
}

TEST(Clip, RectAndKeywords) {
  // Runs a single declaration on its own and gives nothing when it is refused.
  auto clip = [](const char* v) {
    auto [ok, r] = run({{"clip", v}});
    return ok ? r.effects->clip : std::nullopt;
  };
  // none is accepted for clip and stored as Auto, and revert is stored as Initial, although
  // clip-path refuses revert.
  EXPECT_EQ(clip("none")->kind, ClipKind::Auto);
  EXPECT_EQ(clip("revert")->kind, ClipKind::Initial);
  EXPECT_EQ(clip("rect(1px, 2px, 3px, auto)"),
            (ClipValue{ClipKind::Rect, px(1), px(2), px(3), LengthValue::keyword(LengthKind::Auto)}));
  EXPECT_FALSE(clip("rect(1px 2px 3px 4px round 1px)"));
  auto [ok, r] = run({{"clip", "auto"}, {"clip", "revert-layer"}});
  // The later revert-layer removes the auto value set just before it and leaves only the flag.
  EXPECT_FALSE(r.effects->clip);
  EXPECT_TRUE(r.revert_layer.test(RevertFlag::Clip));
}

TEST(SvgPathData, CommandsAndGroups) {
  using K = PathSeg;
  // Extra pairs after a move become lines, relative after "m": 10 + 20 = 30. An incomplete pair is
  // dropped, as with the lone 5 after L10 0. Quadratic curves become cubic ones with control
  // points two thirds of the way to the old one: 10 * 2 / 3 = 6.666667. T and S mirror the
  // previous control point about the current point, so (10, 10) about (10, 0) gives (10, -10).
  // "1.2.3-4e1" splits into 1.2, 0.3 and -40. An arc with a zero radius turns into a line.
  const std::pair<const char*, std::vector<PathSeg>> cases[] = {
      {"", {}},
      {" ,, ", {}},
      {"M 10 10 20 20 30 30", {seg(K::MoveTo, {10, 10}), seg(K::LineTo, {20, 20}), seg(K::LineTo, {30, 30})}},
      {"m 10 10 20 20", {seg(K::MoveTo, {10, 10}), seg(K::LineTo, {30, 30})}},
      {"M0 0 L10 0 5", {seg(K::MoveTo), seg(K::LineTo, {10, 0})}},
      {"M0 0 H10 V10 h-10 z l 5 5",
       {seg(K::MoveTo), seg(K::LineTo, {10, 0}), seg(K::LineTo, {10, 10}), seg(K::LineTo, {0, 10}), seg(K::Close),
        seg(K::LineTo, {5, 5})}},
      {"M0 0 Q 10 10 20 0 T 40 0",
       {seg(K::MoveTo), seg(K::CurveTo, {6.666667f, 6.666667f, 13.333333f, 6.666667f, 20, 0}),
        seg(K::CurveTo, {26.666667f, -6.666667f, 33.333333f, -6.666667f, 40, 0})}},
      {"M0 0 C 0 10 10 10 10 0 S 20 -10 20 0",
       {seg(K::MoveTo), seg(K::CurveTo, {0, 10, 10, 10, 10, 0}), seg(K::CurveTo, {10, -10, 20, -10, 20, 0})}},
      {"M1.2.3-4e1", {seg(K::MoveTo, {1.2f, 0.3f})}},
      {"L 3 4", {seg(K::LineTo, {3, 4})}},
      {"M0 0 A 0 5 0 0 1 9 9", {seg(K::MoveTo), seg(K::LineTo, {9, 9})}},
      // Data on which nothing can go on ends the reading with what was read.
      {"5 5 M 1 1", {}},
      {"M 1 1 Z 5 5 L 2 2", {seg(K::MoveTo, {1, 1}), seg(K::Close)}},
      {"M 1 1 X 2 2", {seg(K::MoveTo, {1, 1})}},
      {"M 1 1 L 2 2 + 3 3", {seg(K::MoveTo, {1, 1}), seg(K::LineTo, {2, 2})}},
  };
  for (const auto& [data, want] : cases) expect_segments_near(parse_svg_path_data(data), want, data);

  // A half circle of radius 10: two curves ending at (20, 0); radii too
  // small are scaled up; packed flags.
  for (const char* d : {"M0 0 A 10 10 0 0 1 20 0", "M0 0 A 1 1 0 0 1 20 0", "M0 0 a10 10 0 1120 0"}) {
    // The ends lie 20 apart, so radii of 1 must grow to 10 to reach. In "1120" the first two
    // digits are the two flags and the x coordinate is 20.
    const std::vector<PathSeg> s = parse_svg_path_data(d);
    // One move and two curves; the checks after it index up to the last of them.
    ASSERT_EQ(s.size(), 3u) << d;
    // A curve keeps its end point in the last two of its six coordinates.
    EXPECT_NEAR(s[2].c[4], 20, 1e-4) << d;
    EXPECT_NEAR(s[2].c[5], 0, 1e-4) << d;
    EXPECT_NEAR(std::fabs(s[1].c[5]), 10, 1e-4) << d;  // the top of the circle
  }
  // The white space and comma before the number are skipped, and a number may begin with its dot:
  // -.5e-2 is -0.005.
  PathCursor cursor{" ,-.5e-2", 0};
  EXPECT_NEAR(*scan_svg_number(cursor), -0.005f, 1e-9);
  PathCursor lone{" . x", 0};
  EXPECT_FALSE(scan_svg_number(lone));
  // A dot without digits isn't a number. The cursor has passed the leading space but stays on the
  // dot.
  EXPECT_EQ(lone.position, 1u);
}
