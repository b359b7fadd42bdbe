// Image values: url(), image-set(), the stop machinery and the three
// gradient functions.
#include <gtest/gtest.h>

#include <string>

#include "css/values/image.h"
#include "../time_bound.h"

using namespace miraloten;
using namespace miraloten::css;

namespace {

// Components run from 0 to 1. The CSS colour green has 128 of 255 in its green channel, not the
// full value.
const canvas::Color kRed{1, 0, 0}, kBlue{0, 0, 1}, kGreen{0, 128 / 255.0f, 0}, kYellow{1, 1, 0};

// Reduces a parse result to one string, so that a table can tell four outcomes apart: refused, the
// keyword none, an image with its source, and a gradient. The angle brackets keep the markers from
// being mistaken for a source in the table.
std::string source_of(const std::optional<CssImage>& v) {
  if (!v) return "<none>";
  if (std::holds_alternative<image::None>(*v)) return "<keyword none>";
  if (auto* i = std::get_if<image::Image>(&*v)) return i->source;
  return "<gradient>";
}

std::vector<float> offsets(const std::vector<ShadingStop>& stops) {
  std::vector<float> out;
  for (const ShadingStop& s : stops) out.push_back(s.offset);
  return out;
}

template <class T>
const T& as(const std::optional<CssImage>& v) {
  EXPECT_TRUE(v && std::holds_alternative<T>(*v));
  static const T empty{};
  return v && std::holds_alternative<T>(*v) ? std::get<T>(*v) : empty;
}

// The size check is fatal so that the loop cannot read past the end of stops. It leaves only this
// helper, so the calling test runs on after a failure.
void expect_offsets(const std::vector<ShadingStop>& stops, const std::vector<float>& want, const char* what) {
  ASSERT_EQ(stops.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(stops[i].offset, want[i], 1e-6f) << what << " stop " << i;
}

TEST(Image, UrlAndImageSet) {
  struct C {
    const char* text;
    const char* source;
  };
  // Matching quotes are removed, but an unmatched quote and a backslash stay in the source, and an
  // empty url is no image. The image-set rows agree with taking the candidate nearest 1x, and the
  // first one on a tie. 192dpi is 192 / 96 = 2x, so b.png at 96dpi wins, and 37.795277dpcm is 1x.
  // A candidate without a resolution counts as 1x.
  const C cases[] = {
      {"url(img/a.png)", "img/a.png"},
      {"url( 'img/a.png' )", "img/a.png"},
      {"URL('img/a.png')", "img/a.png"},
      {"url(\"img/a.png\")", "img/a.png"},
      {"url(Img/Hero.PNG)", "Img/Hero.PNG"},
      {"url()", "<none>"},
      {"url( )", "<none>"},
      {"url('')", "<none>"},
      {"url('  ')", "<none>"},
      {"url(')", "'"},
      {"url('a.png\")", "'a.png\""},
      {"url(a\\(b.png)", "a\\(b.png"},
      {"none", "<keyword none>"},
      {" NONE ", "<keyword none>"},
      {"inherit", "<none>"},
      {"image-set('a.png' 1x, 'b.png' 2x)", "a.png"},
      {"image-set('a.png' 2x, 'b.png' 3x)", "a.png"},
      {"image-set('a.png' 0.5x, 'b.png' 1.5x)", "a.png"},
      {"image-set('a.png' 192dpi, url(b.png) 96dpi)", "b.png"},
      {"image-set('a.png' 2dppx, 'b.png' 37.795277dpcm)", "b.png"},
      {"image-set('a.png', 'b.png' 1x)", "a.png"},
      {"image-set(url(a.png) type(image/avif) 2x, 'b.png' 3x)", "a.png"},
      {"image-set(a.png 1x)", "<none>"},
      {"image-set('a.png' 0x, 'b.png' -1x)", "a.png"},
      {"-WEBKIT-IMAGE-SET('a.png' 1x)", "a.png"},
      {"image-set('a.png' 1x", "<none>"},
      {"image-set('my image.png' 2x, 'b.png' 4x)", "b.png"},
      {"image-set(url('my image.png') 2x, 'b.png' 4x)", "my image.png"},
      {"image-set(linear-gradient(red, blue))", "<gradient>"},
  };
  for (const C& c : cases) EXPECT_EQ(source_of(parse_image(c.text)), c.source) << c.text;
  // The narrower readers refuse what parse_image accepts: parse_css_url does not take the keyword
  // none, and parse_image_set does not take a gradient as candidate.
  EXPECT_FALSE(parse_css_url("none"));
  EXPECT_FALSE(parse_image_set("image-set(linear-gradient(red, blue))"));

  auto list = parse_image_layer_list("url(a.png), bogus, linear-gradient(red, blue)");
  // The unreadable layer is dropped and not kept as an empty entry, so the gradient moves up to
  // index 1. The comma inside the gradient does not split the list.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(std::get<image::Image>(list[0]).source, "a.png");
  EXPECT_TRUE(std::holds_alternative<image::LinearGradient>(list[1]));
  EXPECT_TRUE(parse_image_layer_list("").empty());
  EXPECT_TRUE(parse_image_layer_list("bogus").empty());
  // These two only search the text, in any letter case. The opening parenthesis is part of what
  // they look for, but the value around it need not be valid.
  EXPECT_TRUE(value_mentions_gradient("-webkit-Repeating-Linear-Gradient(red, blue)"));
  EXPECT_TRUE(value_mentions_conic_gradient("x CONIC-GRADIENT( y"));
  EXPECT_FALSE(value_mentions_gradient("linear-gradient"));
}

TEST(GradientStops, ReadersOfOneArgument) {
  // 10px is 7.5pt. Only px, pt and a bare 0 are accepted, so em, percentages and calc() are
  // refused, and 1e39pt fails because it is beyond the range of a float.
  EXPECT_EQ(parse_px_pt_length("10px"), Pt::from_f32(7.5f));
  EXPECT_EQ(parse_px_pt_length(" 2.5PT "), Pt::from_f32(2.5f));
  EXPECT_EQ(parse_px_pt_length("0"), Pt());
  for (const char* bad : {"", "1", "10", "10em", "5%", "calc(1px)", "px", "infpx", "1e39pt"})
    EXPECT_FALSE(parse_px_pt_length(bad)) << bad;

  auto calc = length_to_stop_position(LengthValue::calc({Pt::from_points(3), 0.5f, 2, 1}), Pt::from_points(12),
                                      Pt::from_points(10));
  // The length is 3 + 2 * 12 + 1 * 10 = 37 points, and the 0.5 stays apart as a fraction. The two
  // sizes differ on purpose of the check: swapped, they would give 35.
  ASSERT_TRUE(calc);
  EXPECT_EQ(calc->fraction, 0.5f);
  EXPECT_EQ(calc->length, Pt::from_points(37));
  EXPECT_FALSE(length_to_stop_position(LengthValue::keyword(LengthKind::Auto), Pt(), Pt()));

  // One colour with two positions becomes two entries, the second at 10%.
  auto two = parse_color_stop_entries("red 0 10%");
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1].position->fraction, 0.1f);
  auto em = parse_color_stop_entries("red 1em");
  ASSERT_TRUE(em);
  // With no font size passed in, 1em is taken as 12 points.
  EXPECT_EQ((*em)[0].position->length, Pt::from_points(12));
  // The colour has to come first, at most two positions may follow it, and a bare number other
  // than 0 is not a position.
  EXPECT_FALSE(parse_color_stop_entries("10% red"));
  EXPECT_FALSE(parse_color_stop_entries("red 1px 2px 3px"));
  EXPECT_FALSE(parse_color_stop_entries("red 5"));

  // Unlike the reader above, this one takes three positions and yields one stop for each. It needs
  // at least one position, and each must be absolute, so the 5% is refused.
  auto abs = parse_absolute_color_stop("red 10px 20px 30pt");
  ASSERT_TRUE(abs);
  EXPECT_EQ(abs->size(), 3u);
  EXPECT_EQ((*abs)[2].offset, Pt::from_points(30));
  EXPECT_FALSE(parse_absolute_color_stop("red"));
  EXPECT_FALSE(parse_absolute_color_stop("red 10px 5%"));
}

// Offsets of a linear gradient written with the given stop arguments.
std::optional<image::LinearGradient> linear(const std::string& stops, bool repeating = false) {
  // The caller gives only the arguments, and the function name and parentheses are added here. A
  // refused gradient comes back as an empty optional.
  auto v = parse_linear_gradient_function((repeating ? "repeating-linear-gradient(" : "linear-gradient(") + stops + ")");
  if (!v) return std::nullopt;
  return std::get<image::LinearGradient>(*v);
}

TEST(GradientStops, OffsetsClippingAndRepeat) {
  struct C {
    const char* stops;
    bool repeating;
    std::vector<float> offsets;
  };
  // Stops are padded to cover 0 to 1, so red 20%, blue gains one at 0. In the row with 50%, 30%
  // and 80%, green is put halfway between the written 30% and 80%, at 0.55, and blue is then
  // raised to 0.5. A hint at 50% or at either end adds no stops. Repeating px stops are rescaled
  // to their own span: 20px within 10px to 40px becomes 1/3. Repeating percentages keep their
  // offsets. An unreadable stop is dropped as long as two remain.
  const C cases[] = {
      {"red, blue", false, {0, 1}},
      {"red, blue 50%, green", false, {0, 0.5f, 1}},
      {"red 20%, blue", false, {0, 0.2f, 1}},
      {"red 50%, blue 50%", false, {0, 0.5f, 0.5f, 1}},
      {"red -50%, blue 150%", false, {0, 1}},
      {"red 50%, blue 30%, green, yellow 80%", false, {0, 0.5f, 0.5f, 0.55f, 0.8f, 1}},
      {"red 0 10%, blue 10% 20%", false, {0, 0.1f, 0.1f, 0.2f, 1}},
      {"red, 150%, blue", false, {0, 1}},
      {"red, 0%, blue", false, {0, 1}},
      {"red, 50%, blue", false, {0, 1}},
      {"red 0px, blue 10px", true, {0, 1}},
      {"red 10px, blue 20px", true, {0, 1}},
      {"red 0px, blue 10px, green 50%", true, {0, 1}},
      {"red 20%, blue 40%", true, {0.2f, 0.4f}},
      {"red, blue 0%", true, {0, 0}},
      {"red 10px 20px 30px, blue 40px", true, {0, 1 / 3.0f, 2 / 3.0f, 1}},
      {"red 10px 20px 30px, blue, green", false, {0, 1}},
      {"10% red, blue, green", false, {0, 1}},
  };
  for (const C& c : cases) {
    auto g = linear(c.stops, c.repeating);
    ASSERT_TRUE(g) << c.stops;
    // Every position here can be settled while parsing, so nothing may be left for later.
    EXPECT_FALSE(g->stop_positions) << c.stops;
    expect_offsets(g->stops, c.offsets, c.stops);
  }
  auto clipped = linear("red -50%, blue 150%");
  // The line runs from -0.5 to 1.5. Offset 0 lies a quarter of the way along, which leaves 0.75 of
  // the red, and offset 1 lies three quarters along, which gives 0.75 of the blue.
  EXPECT_NEAR(clipped->stops[0].color.r, 0.75f, 1e-6f);
  EXPECT_NEAR(clipped->stops[1].color.b, 0.75f, 1e-6f);
  // The stops added at the ends repeat the nearest colour, so a hard edge at 50% stays between
  // plain red and plain blue.
  EXPECT_EQ(linear("red 50%, blue 50%")->stops[0].color, kRed);
  EXPECT_EQ(linear("red 50%, blue 50%")->stops[3].color, kBlue);
  // The repeat length is the distance between the first and last stop, 10px or 7.5pt, wherever the
  // first one starts. For percentages it is a fraction, 40% - 20% = 0.2.
  EXPECT_EQ(linear("red 0px, blue 10px", true)->repeat, GradientRepeat::of_length(Pt::from_f32(7.5f)));
  EXPECT_EQ(linear("red 10px, blue 20px", true)->repeat, GradientRepeat::of_length(Pt::from_f32(7.5f)));
  EXPECT_EQ(linear("red 20%, blue 40%", true)->repeat, GradientRepeat::of_fraction(0.2f));
  EXPECT_EQ(linear("red, blue 0%", true)->repeat, GradientRepeat::of_fraction(0));
  // Index 3 is green because index 0 is the red stop added at the start.
  EXPECT_EQ(linear("red 50%, blue 30%, green, yellow 80%")->stops[3].color, kGreen);
  EXPECT_FALSE(linear("red"));
  // Dropping the unreadable argument leaves a single stop, which is too few.
  EXPECT_FALSE(linear("red 10px, bogus"));
}

// A hint is replaced by ordinary stops that approximate its curve. With a hint at 30% the stretch
// before it is cut in thirds, and the stretch after it gets six stops at steps of 0.7 / 13, which
// makes eleven stops in all.
TEST(GradientStops, ColorHints) {
  auto g = linear("red, 30%, blue");
  ASSERT_TRUE(g);
  std::vector<float> want = {0, 0.1f, 0.2f, 0.3f};
  for (int k = 1; k <= 6; ++k) want.push_back(0.3f + k * 0.7f / 13);
  want.push_back(1);
  expect_offsets(g->stops, want, "red, 30%, blue");
  // At the hint itself the two colours are mixed half and half.
  EXPECT_NEAR(g->stops[3].color.r, 0.5f, 1e-5f);
  EXPECT_NEAR(g->stops[3].color.b, 0.5f, 1e-5f);
  // A hint above one half uses the other table; only the first written hint
  // of an interval counts, whatever their order.
  auto h = apply_color_hints({{0, kRed, 1}, {1, kBlue, 1}, {2, kYellow, 1}}, {1.9f, 0.8f, 0.3f, 1.5f});
  // Three written stops make two intervals, each with nine added stops: 3 + 18 = 21. Index 10 is
  // the blue stop they share.
  ASSERT_EQ(h.size(), 21u);
  // 0.8 was written before 0.3, so it rules the first interval, and 1.9 likewise wins over 1.5 in
  // the second.
  EXPECT_NEAR(h[7].offset, 0.8f, 1e-6f);
  EXPECT_NEAR(h[7].color.r, 0.5f, 1e-5f);
  // Above one half the layout is mirrored: the thirteenths come before the hint, starting at the
  // seventh, so the first added stop is at 7 * 0.8 / 13. Index 15 is the fifth added stop of the
  // second interval, hence 11 thirteenths of 0.9 past 1.
  EXPECT_NEAR(h[1].offset, 7 * 0.8f / 13, 1e-6f);
  EXPECT_NEAR(h[17].offset, 1.9f, 1e-6f);
  EXPECT_NEAR(h[15].offset, 1 + 11 * 0.9f / 13, 1e-6f);
}

TEST(GradientStops, DeferredPositions) {
  // A px position cannot be turned into a fraction until the length of the gradient line is known.
  // The stops get evenly spread offsets for now, and the written positions are kept beside them,
  // index for index.
  auto g = linear("to right, red 10px, blue 50%");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->angle_deg, 90.0f);
  expect_offsets(g->stops, {0, 1}, "deferred");
  ASSERT_TRUE(g->stop_positions);
  // Each deferred position has a fraction and a length. 10px fills only the length and 50% only
  // the fraction.
  EXPECT_EQ((*g->stop_positions)[0], (GradientStopPosition{0, Pt::from_f32(7.5f)}));
  EXPECT_EQ((*g->stop_positions)[1], (GradientStopPosition{0.5f, Pt()}));
  auto em = linear("red 1em, blue 2em");
  ASSERT_TRUE(em && em->stop_positions);
  EXPECT_EQ((*em->stop_positions)[1]->length, Pt::from_points(24));
  auto gap = linear("red, blue 10px, green");
  ASSERT_TRUE(gap && gap->stop_positions);
  expect_offsets(gap->stops, {0, 0.5f, 1}, "gap");
  // A stop written without a position has an empty entry, so that it can still be told from one
  // placed at 0.
  EXPECT_FALSE((*gap->stop_positions)[0]);
  // Deferring does not relax the minimum of two stops, and an angle does not count as one.
  EXPECT_FALSE(linear("red 10px"));
  EXPECT_FALSE(linear("45deg, red 10px"));
  // -webkit-repeating-... does not repeat: its px stops are deferred.
  auto webkit = parse_linear_gradient_function("-webkit-repeating-linear-gradient(red 0px, blue 10px)");
  ASSERT_TRUE(webkit);
  // No repeat is recorded, and the px stops were not rescaled to their own span as they are for
  // the standard repeating function.
  EXPECT_EQ(std::get<image::LinearGradient>(*webkit).repeat, GradientRepeat::none());
  EXPECT_TRUE(std::get<image::LinearGradient>(*webkit).stop_positions);
}

TEST(LinearGradient, Angles) {
  struct C {
    const char* first;
    std::optional<float> angle;
  };
  // Corner keywords give fixed diagonals in either order, such as 315 for top left, with no regard
  // to the shape of the box. A space before the unit is allowed, as in 45 deg. 100grad is 100 *
  // 0.9 = 90 degrees. An empty optional means the argument is not a direction, and the gradient
  // reader can then go on to treat it as a stop.
  const C cases[] = {
      {"45deg", 45},        {"0.25turn", 90},     {"-90deg", -90},      {"45 deg", 45},        {"45DEG", 45},
      {"to right", 90},     {"to top left", 315}, {"to left top", 315}, {"to bottom right", 135}, {"to top", 0},
      {"to bottom", 180},   {"to right right", 180}, {"to top top", 180}, {"to middle", std::nullopt},
      {"left", std::nullopt}, {"", std::nullopt},  {"1.5707964rad", 90},   {"100grad", 90},
  };
  for (const C& c : cases) EXPECT_EQ(parse_gradient_angle(c.first), c.angle) << c.first;
  // Names, keywords and colours match in any letter case, and text after the closing parenthesis
  // is ignored. A missing parenthesis is refused further down.
  auto upper = parse_linear_gradient_function("LINEAR-GRADIENT(TO RIGHT, RED, BLUE) trailing");
  ASSERT_TRUE(upper);
  EXPECT_EQ(std::get<image::LinearGradient>(*upper).angle_deg, 90.0f);
  auto legacy = parse_linear_gradient_function("-webkit-linear-gradient(left, red, blue)");
  ASSERT_TRUE(legacy);
  // A bare left is not read as a direction, so the default of 180 applies and the two colours
  // remain as the only stops.
  EXPECT_EQ(std::get<image::LinearGradient>(*legacy).angle_deg, 180.0f);
  EXPECT_EQ(std::get<image::LinearGradient>(*legacy).stops.size(), 2u);
  EXPECT_FALSE(parse_linear_gradient_function("linear-gradient(red, blue"));
  EXPECT_FALSE(parse_linear_gradient_function("linear-gradient(45deg, red)"));
}

TEST(RadialGradient, Preludes) {
  using K = RadialSize::Kind;
  // The px lengths of the table in points: 10px is 7.5 and 20px is 15. The third value stands for
  // a length written as 20pt.
  const Pt p75 = Pt::from_f32(7.5f), p15 = Pt::from_points(15), p20 = Pt::from_points(20);
  auto pct = CenterComponent::of_percent;
  struct C {
    const char* text;
    RadialShape shape;
    RadialSize size;
    CenterComponent x, y;
  };
  // Explicit lengths decide the shape over the keyword: one length makes a circle even after
  // ellipse, and two make an ellipse even after circle. Of two size keywords the first wins. Sizes
  // in percent or em leave the default FarthestCorner. A centre that cannot be read discards the
  // whole prelude, so circle at bogus ends as an ellipse, yet the gradient itself is still
  // accepted.
  const C cases[] = {
      {"radial-gradient(red, blue)", RadialShape::Ellipse, {K::FarthestCorner}, pct(0.5f), pct(0.5f)},
      {"radial-gradient(circle, red, blue)", RadialShape::Circle, {K::FarthestCorner}, pct(0.5f), pct(0.5f)},
      {"radial-gradient(closest-corner, red, blue)", RadialShape::Ellipse, {K::ClosestCorner}, pct(0.5f), pct(0.5f)},
      {"radial-gradient(circle closest-side closest-corner, red, blue)", RadialShape::Circle, {K::ClosestSide},
       pct(0.5f), pct(0.5f)},
      {"radial-gradient(10px, red, blue)", RadialShape::Circle, {K::Explicit, p75}, pct(0.5f), pct(0.5f)},
      {"radial-gradient(10px 20pt, red, blue)", RadialShape::Ellipse, {K::Explicit, p75, p20}, pct(0.5f), pct(0.5f)},
      {"radial-gradient(circle 10px 20px, red, blue)", RadialShape::Ellipse, {K::Explicit, p75, p15}, pct(0.5f),
       pct(0.5f)},
      {"radial-gradient(ellipse 10px, red, blue)", RadialShape::Circle, {K::Explicit, p75}, pct(0.5f), pct(0.5f)},
      {"radial-gradient(50% 25%, red, blue)", RadialShape::Ellipse, {K::FarthestCorner}, pct(0.5f), pct(0.5f)},
      {"radial-gradient(circle 2em, red, blue)", RadialShape::Circle, {K::FarthestCorner}, pct(0.5f), pct(0.5f)},
      {"radial-gradient(at left top, red, blue)", RadialShape::Ellipse, {K::FarthestCorner}, pct(0), pct(0)},
      {"radial-gradient(at right 10px bottom 20px, red, blue)", RadialShape::Ellipse, {K::FarthestCorner},
       CenterComponent::of_end_length(p75), CenterComponent::of_end_length(p15)},
      {"radial-gradient(at 10px 20px, red, blue)", RadialShape::Ellipse, {K::FarthestCorner},
       CenterComponent::of_length(p75), CenterComponent::of_length(p15)},
      {"radial-gradient(at center, red, blue)", RadialShape::Ellipse, {K::FarthestCorner}, pct(0.5f), pct(0.5f)},
      {"radial-gradient(AT 30%, red, blue)", RadialShape::Ellipse, {K::FarthestCorner}, pct(0.3f), pct(0.5f)},
      {"radial-gradient(at left 20%, red, blue)", RadialShape::Ellipse, {K::FarthestCorner}, pct(0.2f), pct(0.5f)},
      {"radial-gradient(at 20% top, red, blue)", RadialShape::Ellipse, {K::FarthestCorner}, pct(0.2f), pct(0)},
      {"radial-gradient(circle at bogus, red, blue)", RadialShape::Ellipse, {K::FarthestCorner}, pct(0.5f), pct(0.5f)},
      {"radial-gradient(farthest-foo, red, blue)", RadialShape::Ellipse, {K::FarthestCorner}, pct(0.5f), pct(0.5f)},
  };
  for (const C& c : cases) {
    auto v = parse_radial_gradient_function(c.text);
    ASSERT_TRUE(v) << c.text;
    const auto& g = std::get<image::RadialGradient>(*v);
    EXPECT_EQ(g.shape, c.shape) << c.text;
    EXPECT_EQ(g.size, c.size) << c.text;
    EXPECT_EQ(g.center_x, c.x) << c.text;
    EXPECT_EQ(g.center_y, c.y) << c.text;
    // Exactly two stops in every row shows that the prelude, accepted or not, was not taken for a
    // stop.
    expect_offsets(g.stops, {0, 1}, c.text);
  }
  auto rep = parse_radial_gradient_function("repeating-radial-gradient(circle, red 0px, blue 10px)");
  ASSERT_TRUE(rep);
  EXPECT_EQ(std::get<image::RadialGradient>(*rep).repeat, GradientRepeat::of_length(p75));
  // Called directly, the prelude reader reports a failure that the gradient reader passes over.
  EXPECT_FALSE(parse_radial_prelude("bogus"));
  EXPECT_FALSE(parse_radial_prelude(""));
}

TEST(ConicGradient, PreludesAndStops) {
  struct C {
    const char* text;
    std::vector<float> offsets;
  };
  // Angles become fractions of a turn, so 90deg is 0.25. 450deg and -90deg wrap around to 0.25 and
  // 0.75, but 360deg stays at 1, and 150% is clamped to 1 and not wrapped. A bare number counts as
  // a fraction, as 0.5 does. For 50, 10px or nan% the colour is kept without a position, since one
  // remaining stop would be refused. Spaces inside rgb() do not split the argument.
  const C cases[] = {
      {"conic-gradient(red, blue)", {0, 1}},
      {"conic-gradient(red 90deg, blue 180deg)", {0, 0.25f, 0.5f, 1}},
      {"conic-gradient(red 0deg 90deg, blue 90deg 180deg)", {0, 0.25f, 0.25f, 0.5f, 1}},
      {"conic-gradient(red, blue 360deg)", {0, 1}},
      {"conic-gradient(red 450deg, blue)", {0, 0.25f, 1}},
      {"conic-gradient(red -90deg, blue)", {0, 0.75f, 1}},
      {"conic-gradient(red 150%, blue)", {0, 1, 1}},
      {"conic-gradient(red 0.5, blue)", {0, 0.5f, 1}},
      {"conic-gradient(red 50, blue)", {0, 1}},
      {"conic-gradient(red 10px, blue)", {0, 1}},
      {"conic-gradient(red nan%, blue)", {0, 1}},
      {"conic-gradient(red, 2, blue)", {0, 1}},
      {"conic-gradient(rgb(255 0 0) 10% 20%, blue)", {0, 0.1f, 0.2f, 1}},
      {"conic-gradient(from 45 deg, red, blue)", {0, 1}},
  };
  for (const C& c : cases) {
    auto v = parse_conic_gradient(c.text);
    ASSERT_TRUE(v) << c.text;
    expect_offsets(std::get<image::ConicGradient>(*v).stops, c.offsets, c.text);
  }
  // 25% and 90deg name the same point, so both must give the same layout. The hint lies below one
  // half, so it lands at index 3, as in the linear case.
  for (const char* hinted : {"conic-gradient(red, 25%, blue)", "conic-gradient(red, 90deg, blue)"}) {
    auto v = parse_conic_gradient(hinted);
    ASSERT_TRUE(v) << hinted;
    const auto& stops = std::get<image::ConicGradient>(*v).stops;
    ASSERT_EQ(stops.size(), 11u) << hinted;
    EXPECT_NEAR(stops[3].offset, 0.25f, 1e-6f) << hinted;
  }
  auto pre = parse_conic_prelude("from 0.25turn at 25% 75%");
  ASSERT_TRUE(pre);
  EXPECT_EQ(pre->start_angle_deg, 90.0f);
  EXPECT_EQ(pre->center_x, CenterComponent::of_percent(0.25f));
  EXPECT_EQ(pre->center_y, CenterComponent::of_percent(0.75f));
  auto corner = parse_conic_prelude("at left top");
  ASSERT_TRUE(corner);
  // Without a from part the start angle is 0.
  EXPECT_EQ(corner->start_angle_deg, 0.0f);
  EXPECT_EQ(corner->center_x, CenterComponent::of_percent(0));
  // The prelude is stricter than the linear angle: no space before the unit, no bare number, and
  // from must come before at.
  EXPECT_FALSE(parse_conic_prelude("from 45 deg"));
  EXPECT_FALSE(parse_conic_prelude("from 45"));
  EXPECT_FALSE(parse_conic_prelude("at 25% 75% from 90deg"));
  EXPECT_FALSE(parse_conic_prelude("red"));
  auto rep = parse_conic_gradient("repeating-conic-gradient(red 0deg, blue 30deg)");
  ASSERT_TRUE(rep);
  const auto& r = std::get<image::ConicGradient>(*rep);
  // Unlike repeating px stops in a linear gradient, these are not stretched to 0 and 1. 30deg
  // stays at 30 / 360 = 1/12, and the repeat has the same size.
  expect_offsets(r.stops, {0, 1 / 12.0f}, "repeating conic");
  EXPECT_EQ(r.repeat.kind, GradientRepeat::Kind::Fraction);
  EXPECT_NEAR(r.repeat.fraction, 1 / 12.0f, 1e-6f);
  // Two stops are needed here as well, and a prelude does not make up for a missing one.
  EXPECT_FALSE(parse_conic_gradient("conic-gradient(red)"));
  EXPECT_FALSE(parse_conic_gradient("conic-gradient(from 90deg, red)"));
}

// Millions of stops and hints cost linear time.
TEST(GradientStops, ManyStopsInLinearTime) {
  // Each round adds 20 bytes with two colour stops and a hint between them, until the wanted size
  // is reached.
  auto build = [](size_t bytes) {
    std::string s = "linear-gradient(red";
    while (s.size() < bytes) s += ", blue, 40%, red 10%";
    return s + ")";
  };
  auto time = [](const std::string& text, size_t* count) {
    return seconds_taken([&] {
      auto v = parse_linear_gradient_function(text);
      *count = v ? std::get<image::LinearGradient>(*v).stops.size() : 0;
    });
  };
  size_t small_count = 0, large_count = 0;
  // kSizeShift shrinks both inputs alike, so the large one stays sixteen times the small one.
  const double small = time(build((1 << 20) >> kSizeShift), &small_count);
  const double large = time(build((16 << 20) >> kSizeShift), &large_count);
  // One MiB in 20-byte rounds is about 52,000 rounds, and with two colour stops in each that is
  // just over 100,000.
  EXPECT_GT(small_count, 100000u >> kSizeShift);
  EXPECT_GT(large_count, 15 * small_count);
  // Linear work would take about 16 times as long and quadratic work about 256 times. The factor
  // of 40 leaves room for noise, and the added constant keeps a very short first measurement from
  // making the limit too tight.
  EXPECT_LT(large, 40 * small + 0.5 * kTimeScale);
  EXPECT_LT(large, 30.0 * kTimeScale);
}


}  // namespace
