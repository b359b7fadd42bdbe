// The CSS-like texts of parsed values written for diagnostics.
#include <gtest/gtest.h>

#include "css/properties/value_writers.h"

namespace {

using namespace miraloten;
using namespace miraloten::css;

LengthValue abs_points(int n) { return LengthValue::absolute(Pt::from_points(n)); }

// Numbers carry three decimals and percentages are stored as fractions, so 0.5 is written as
// 50.000%. 0.0625 is exact in binary and lies halfway between two results; it goes to the even
// digit, giving 0.062. A calc() writes its zero terms too, and a negative term keeps the "+"
// before it.
TEST(ValueWriters, Lengths) {
  // Only the minimum is set, so the text shows how an absent bound is written (None) beside a
  // present one (Some).
  ClampedLength clamped;
  clamped.min = Pt::from_points(10);
  const std::pair<LengthValue, std::string> cases[] = {
      {abs_points(12), "12.000pt"},
      {LengthValue::percent(0.5f), "50.000%"},
      {LengthValue::em(1.25f), "1.250em"},
      {LengthValue::em(0.0625f), "0.062em"},
      {LengthValue::calc({Pt::from_points(10), -0.5f, 0, 0}), "calc(10.000pt + -50.000% + 0.000em + 0.000rem)"},
      {LengthValue::clamped(clamped), "clamp(Some(10.0), calc(0.000pt + 0.000% + 0.000em + 0.000rem), None)"},
      {LengthValue::font_relative({{}, 2, 0, 0, 0, 0}),
       "calc(0.000pt + 0.000% + 0.000em + 0.000rem + 2.000ex + 0.000ch + 0.000cap + 0.000lh + 0.000rlh)"},
      {LengthValue::keyword(LengthKind::MinContent), "min-content"},
      {LengthValue::keyword(LengthKind::Inherit), "inherit"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(write_css_length(v), text);
}

// Trailing sides are dropped while they can be derived from earlier ones: the fourth if it equals
// the second, then the third if it equals the first, then the second if it equals the first.
TEST(ValueWriters, SidesRadiiAndPositions) {
  EXPECT_EQ(write_css_four_sides(abs_points(1), abs_points(1), abs_points(1), abs_points(1)), "1.000pt");
  EXPECT_EQ(write_css_four_sides(abs_points(1), abs_points(2), abs_points(1), abs_points(2)), "1.000pt 2.000pt");
  EXPECT_EQ(write_css_four_sides(abs_points(1), abs_points(2), abs_points(3), abs_points(2)), "1.000pt 2.000pt 3.000pt");
  EXPECT_EQ(write_css_four_sides(abs_points(1), abs_points(2), abs_points(3), abs_points(4)), "1.000pt 2.000pt 3.000pt 4.000pt");
  CornerRadii r{{abs_points(5), abs_points(5), abs_points(5), abs_points(5)}, {abs_points(5), abs_points(5), abs_points(5), abs_points(5)}};
  EXPECT_EQ(write_css_corner_radii(r), "5.000pt");
  // One changed vertical radius makes the axes differ, which brings in the "/". Each axis is then
  // shortened by itself: 5 5 1 5 loses its last value because it equals the second.
  r.vertical[2] = abs_points(1);
  EXPECT_EQ(write_css_corner_radii(r), "5.000pt / 5.000pt 5.000pt 1.000pt");
  // A zero absolute offset leaves the bare keyword, but a zero percentage is still written. Center
  // ignores its offset, here 10 points.
  EXPECT_EQ(write_css_position_component({PositionAnchor::Start, abs_points(0)}, "left", "right"), "left");
  EXPECT_EQ(write_css_position_component({PositionAnchor::Start, LengthValue::percent(0)}, "left", "right"),
            "0.000%");
  EXPECT_EQ(write_css_position_component({PositionAnchor::End, abs_points(10)}, "left", "right"), "right 10.000pt");
  EXPECT_EQ(write_css_position_component({PositionAnchor::Center, abs_points(10)}, "top", "bottom"), "center");
}

TEST(ValueWriters, Shapes) {
  shape::Xywh xywh{abs_points(0), abs_points(0), abs_points(1), abs_points(1), std::nullopt};
  EXPECT_EQ(write_css_basic_shape(xywh), "xywh(0.000pt 0.000pt 1.000pt 1.000pt)");
  xywh.radii = CornerRadii{{abs_points(5), abs_points(5), abs_points(5), abs_points(5)}, {abs_points(5), abs_points(5), abs_points(5), abs_points(5)}};
  EXPECT_EQ(write_css_basic_shape(xywh), "xywh(0.000pt 0.000pt 1.000pt 1.000pt round 5.000pt)");
  shape::Polygon polygon{{{abs_points(0), abs_points(0)}, {LengthValue::percent(0.5f), LengthValue::percent(1)}},
                         FillRule::Evenodd, true};
  EXPECT_EQ(write_css_basic_shape(polygon), "polygon(evenodd, 0.000pt 0.000pt, 50.000% 100.000%)");
  EXPECT_EQ(write_css_basic_shape(shape::Polygon{}), "polygon()");
  shape::Path path;
  // Quotes get a backslash and the newline becomes the hex escape "\a " with a space that ends it,
  // while the form feed passes through unchanged. The default fill rule is written only because
  // fill_rule_given is set.
  path.data = "M 0 0 \"q\"\n\f";
  path.fill_rule_given = true;
  EXPECT_EQ(write_css_basic_shape(path), "path(nonzero, \"M 0 0 \\\"q\\\"\\a \f\")");
  EXPECT_EQ(write_css_basic_shape(shape::Box{}), "");
  shape::Shape s;
  s.start = {abs_points(0), abs_points(0)};
  // Equal radii are written once, and a rotation as small as 0.0005 is left out.
  shape_cmd::Arc arc;
  arc.point = {abs_points(1), abs_points(2)};
  arc.radius_x = arc.radius_y = abs_points(3);
  arc.rotation = 0.0005f;
  arc.large = true;
  s.commands = {arc, shape_cmd::Close{}};
  EXPECT_EQ(write_css_basic_shape(s), "shape(from 0.000pt 0.000pt, arc to 1.000pt 2.000pt of 3.000pt large, close)");
}

TEST(ValueWriters, Filters) {
  PaintFilterSpec f;
  EXPECT_EQ(write_css_filter_list(f), "none");
  // This is a different float from 1, yet close enough to count as no change, so the list stays
  // "none".
  f.brightness = 1.0000005f;
  EXPECT_EQ(write_css_filter_list(f), "none");
  f.saturate = 0.5f;
  f.blur_radius = Pt::from_points(2);
  FilterDropShadowSpec shadow;
  shadow.offset_x = Pt::from_points(1);
  // Channels are clamped to 0..1 before scaling: 2.0 gives 255, -0.5 gives 0, and 0.5 gives 127.5,
  // rounded to 128. The opacity of 1.5 becomes 1.000. The functions come out in a fixed order, not
  // the order of assignment: saturate was set before blur_radius but is written last.
  shadow.color = {2.0f, -0.5f, 0.5f};
  shadow.opacity = 1.5f;
  f.drop_shadows = {shadow};
  EXPECT_EQ(write_css_filter_list(f),
            "blur(2.000pt) drop-shadow(1.000pt 0.000pt 0.000pt rgba(255,0,128,1.000)) saturate(0.500)");
}

}  // namespace
