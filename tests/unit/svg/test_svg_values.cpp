// The SVG value readers: lengths, numbers, transforms, view boxes, viewport
// fitting, colours, references and the path data of shapes.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "core/stable_hash.h"
#include "svg/cascade.h"
#include "svg/values.h"

using namespace miraloten;
using namespace miraloten::svg;

namespace {

TEST(SvgValues, Lengths) {
  struct Case {
    const char* text;
    std::optional<float> want;
  } cases[] = {
      {" 5px ", 5.0f}, {"5 px", 5.0f},  {"5ptpx", 5.0f}, {"5pxpt", std::nullopt}, {"5pxpx", 5.0f},
      {"50%", std::nullopt}, {"", std::nullopt}, {"-3.5e1in", -35.0f}, {"12mm", 12.0f}, {"+.5", 0.5f},
      {"1e39", INFINITY}, {"abc", std::nullopt}, {"--1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_svg_length(std::string_view(c.text)), c.want) << c.text;
}

TEST(SvgValues, TransformListsMapPoints) {
  struct Case {
    const char* text;
    float x, y, want_x, want_y;
  } cases[] = {
      {"translate(10)", 0, 0, 10, 0},
      {"translate(10) scale(2)", 1, 1, 12, 2},
      {"scale(2) translate(10)", 1, 1, 22, 2},
      {"rotate(90 10 10)", 20, 10, 10, 20},
      {"skewX(30)", 3, 4, 3, 4},          // skews are not applied
      {"matrix(1 2 3)", 3, 4, 3, 4},      // too few arguments
      {"translate(5", 3, 4, 3, 4},        // no closing parenthesis
      {"matrix(2 0 0 3 1 1)", 1, 1, 3, 4},
  };
  for (const auto& c : cases) {
    auto [x, y] = apply_matrix(parse_svg_transform(c.text), c.x, c.y);
    EXPECT_NEAR(x, c.want_x, 1e-5) << c.text;
    EXPECT_NEAR(y, c.want_y, 1e-5) << c.text;
  }
  // A comma after a function starts a name that matches nothing.
  EXPECT_EQ(parse_svg_transform("rotate(45), scale(2)"), parse_svg_transform("rotate(45)"));
}

TEST(SvgValues, ViewBoxesAndFitting) {
  EXPECT_EQ(parse_view_box("0 0 100 50"), (ViewBox{0, 0, 100, 50}));
  EXPECT_EQ(parse_view_box("0,0,100,0"), std::nullopt);
  EXPECT_EQ(parse_view_box("0 0 100"), std::nullopt);
  EXPECT_EQ(parse_view_box("1 2 3 4 5"), (ViewBox{1, 2, 3, 4}));

  struct Case {
    const char* par;
    ViewBox vb;
    float w, h;
    Matrix want;
  } cases[] = {
      {"xMaxYMin slice", {0, 0, 100, 50}, 200, 200, {4, 0, 0, 4, -200, 0}},
      {"xMidYMid meet", {0, 0, 100, 50}, 200, 200, {2, 0, 0, 2, 0, 50}},
      {"defer none", {10, 0, 100, 50}, 200, 200, {2, 0, 0, 4, -20, 0}},
      {"XMINYMIN", {0, 0, 100, 50}, 200, 200, {2, 0, 0, 2, 0, 50}},  // case-sensitive alignment
      {"xMinYMax", {0, 0, 100, 50}, 200, 200, {2, 0, 0, 2, 0, 100}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(preserve_aspect_ratio_transform(c.vb, std::string_view(c.par), c.w, c.h), c.want) << c.par;
  EXPECT_EQ(preserve_aspect_ratio_transform(std::nullopt, std::nullopt, 5, 5), Matrix{});
}

TEST(SvgValues, ColoursReferencesAndFirstNumbers) {
  EXPECT_EQ(parse_svg_color("#FF0000"), (Color{1, 0, 0}));
  EXPECT_EQ(parse_svg_color("  Red "), (Color{1, 0, 0}));
  EXPECT_EQ(parse_svg_color("green"), (Color{0, 0.5f, 0}));
  for (const char* none : {"#f00", "rgb(255,0,0)", "orange", "#12345g", "none", ""})
    EXPECT_EQ(parse_svg_color(none), std::nullopt) << none;

  EXPECT_EQ(parse_svg_url_ref(" url( '#a' ) "), "a");
  EXPECT_EQ(parse_svg_url_ref("URL(\"#b\") red"), "b");
  EXPECT_EQ(parse_svg_url_ref("url(#)"), std::nullopt);
  EXPECT_EQ(parse_svg_url_ref("url(a)"), std::nullopt);

  EXPECT_EQ(parse_first_svg_number("10px, 20"), 10.0f);
  EXPECT_EQ(parse_first_svg_number(" ,5"), 5.0f);
  EXPECT_EQ(parse_first_svg_number("abc 5"), std::nullopt);
  EXPECT_EQ(parse_svg_number_list("10px, 5"), std::vector<float>{5.0f});
}

TEST(SvgValues, QuantisingSnapsToTheMilliPointGrid) {
  EXPECT_EQ(quantize_svg_coord(0.0004f), 0.0f);
  EXPECT_EQ(quantize_svg_coord(NAN), 0.0f);
  EXPECT_EQ(quantize_svg_coord(1.2345f), 1.235f);
}

// Arcs against the endpoint-to-centre conversion of the SVG path grammar: a
// half circle from (0, 0) to (20, 0) stays on the circle of radius 10
// around (10, 0), radii too small are scaled up, compact flags read alone.
TEST(SvgValues, ArcsFollowTheEndpointParameterisation) {
  auto on_circle = [](const Segs& segs, float cx, float cy, float r) {
    for (const PathSeg& s : segs) {
      if (s.kind != PathSeg::CurveTo) continue;
      EXPECT_NEAR(std::hypot(s.c[4] - cx, s.c[5] - cy), r, 1e-3);
    }
  };
  for (const char* d : {"M0 0 A 10 10 0 0 1 20 0", "M0 0 A 1 1 0 0 1 20 0", "M0 0 a10 10 0 1120 0"}) {
    const Segs segs = css::parse_svg_path_data(d);
    ASSERT_EQ(segs.size(), 3u) << d;
    EXPECT_NEAR(segs.back().c[4], 20, 1e-4) << d;
    EXPECT_NEAR(segs.back().c[5], 0, 1e-4) << d;
    on_circle(segs, 10, 0, 10);
  }
  // Sweep set, from (0,0) to (20,0): the arc passes below the chord (y > 0 in y-down space).
  const Segs half = css::parse_svg_path_data("M0 0 A 10 10 0 0 1 20 0");
  EXPECT_NEAR(half[1].c[4], 10, 1e-4);
  EXPECT_NEAR(std::fabs(half[1].c[5]), 10, 1e-4);

  const Segs q = css::parse_svg_path_data("M0 0 Q 10 10 20 0 T 40 0");
  ASSERT_EQ(q.size(), 3u);
  EXPECT_FLOAT_EQ(q[1].c[0], 6.666667f);
  EXPECT_FLOAT_EQ(q[1].c[2], 13.333333f);
  EXPECT_NEAR(q[2].c[0], 20 + (2.0f / 3) * 10, 1e-4);  // reflected control point (30, -10)
  EXPECT_NEAR(q[2].c[1], -(2.0f / 3) * 10, 1e-4);
}

TEST(SvgValues, EllipseOutline) {
  const Segs e = ellipse_path(0, 0, 10, 5);
  ASSERT_EQ(e.size(), 6u);
  EXPECT_EQ(e[0], (PathSeg{PathSeg::MoveTo, {10, 0, 0, 0, 0, 0}}));
  EXPECT_EQ(e[1].c[4], 0);
  EXPECT_EQ(e[1].c[5], 5);
  EXPECT_EQ(e[2].c[4], -10);
  EXPECT_EQ(e[3].c[5], -5);
  EXPECT_EQ(e[5].kind, PathSeg::Close);
}

// The content hash is SipHash-1-3 with zero keys, the hash Python gives
// bytes under PYTHONHASHSEED=0.
TEST(SvgValues, ContentHashMatchesSipHash13) {
  EXPECT_EQ(core::sip_hash13("a"), 4644417185603328019ULL);
  EXPECT_EQ(core::sip_hash13("abcdefgh"), 4574395652268504554ULL);
  EXPECT_EQ(core::sip_hash13("hello world, svg-effect"), 12153928585284284271ULL);
}

}  // namespace
