// Colours: parse_color in every syntax, the relative forms, the lab family,
// color(), color-mix() and the colour-space conversions. The coloraide and
// tinycss2 comparisons live in tests/python/test_css_color.py; these are the
// exact values and the edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "css/values/color.h"
#include "css/values/value_split.h"
#include "../time_bound.h"

using namespace miraloten::css;

namespace {

// Compared with == in expect_colors, which is exact because -1 has an exact float form and the
// expected channels in the tables lie in 0..1.
constexpr float kNo = -1;  // marks "not a colour" in the tables

// Channels and alpha are fractions from 0 to 1, so a byte value is written as n / 255.0f. When r
// is kNo the other three numbers are not read.
struct ColorCase {
  const char* text;
  float r, g, b, a;
};

// A tolerance of 0 demands the exact float. The ASSERT returns from this helper only: the rest of
// the table is skipped, but the calling test carries on with its next statement.
void expect_colors(const std::vector<ColorCase>& cases, float tolerance) {
  for (const ColorCase& c : cases) {
    auto got = parse_color(c.text);
    if (c.r == kNo) {
      EXPECT_FALSE(got) << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.text;
    EXPECT_NEAR(got->r, c.r, tolerance) << c.text;
    EXPECT_NEAR(got->g, c.g, tolerance) << c.text;
    EXPECT_NEAR(got->b, c.b, tolerance) << c.text;
    EXPECT_NEAR(got->alpha, c.a, tolerance) << c.text;
  }
}

TEST(Color, HexNamedAndKeywords) {
  // The expected channel for "#+f+f+f": six characters are taken as three pairs, and "+f" reads as
  // a signed hex number, 15. The minus sign in "#-f-f-f" is refused.
  const float f = 15 / 255.0f;
  // Short hex digits are doubled, so the A of #F0A is AA = 170 and the last 8 of #f008 is 88 hex =
  // 136. Trailing commas are dropped, but a space before the comma is accepted only after a hex
  // colour: " #ff0 ," parses and "red ," does not. "tan" is a name, while "#tan" is bad hex.
  expect_colors(
      {
          {"#F0A", 1, 0, 170 / 255.0f, 1},
          {"f0a", 1, 0, 170 / 255.0f, 1},
          {"#ff00aa", 1, 0, 170 / 255.0f, 1},
          {"#ff000080", 1, 0, 0, 128 / 255.0f},
          {"#f008", 1, 0, 0, 136 / 255.0f},
          {"#+f+f+f", f, f, f, 1},
          {"#ff0,", 1, 1, 0, 1},
          {" #ff0 ,", 1, 1, 0, 1},
          {"#12345", kNo, 0, 0, 0},
          {"#ab", kNo, 0, 0, 0},
          {"#ff\xC3\xA9", kNo, 0, 0, 0},
          {"#-f-f-f", kNo, 0, 0, 0},
          {"RED", 1, 0, 0, 1},
          {"Red", 1, 0, 0, 1},
          {"red,", 1, 0, 0, 1},
          {"red,,,", 1, 0, 0, 1},
          {"red ,", kNo, 0, 0, 0},
          {"tan", 210 / 255.0f, 180 / 255.0f, 140 / 255.0f, 1},
          {"#tan", kNo, 0, 0, 0},
          {"transparent", 0, 0, 0, 0},
          {"currentcolor", kNo, 0, 0, 0},
          {"none", kNo, 0, 0, 0},
          {"grey", 128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1},
          {"gray", 128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1},
          {"rebeccapurple", 102 / 255.0f, 51 / 255.0f, 153 / 255.0f, 1},
          {"lightgoldenrodyellow", 250 / 255.0f, 250 / 255.0f, 210 / 255.0f, 1},
          {"", kNo, 0, 0, 0},
          {"   ", kNo, 0, 0, 0},
          {",,,", kNo, 0, 0, 0},
      },
      0);
}

TEST(Color, RgbHslHwb) {
  // The comma and space syntaxes don't mix: "rgb(255 0 0, 0.5)" fails, and hwb() takes no commas
  // at all. Out of range channels clamp, so 300 gives 1 and -5 gives 0. For hwb(0 60% 60%) the two
  // parts add up to 120%, so they are scaled to a gray of 0.6 / 1.2 = 0.5.
  expect_colors(
      {
          {"rgb(255 0 0 / 50%)", 1, 0, 0, 0.5f},
          {"rgba(255, 0, 0, 0.5)", 1, 0, 0, 0.5f},
          {"rgba(1 2 3)", 1 / 255.0f, 2 / 255.0f, 3 / 255.0f, 1},
          {"RGB(255 0 0)", 1, 0, 0, 1},
          {"rgb(255 0 0, 0.5)", kNo, 0, 0, 0},
          {"rgb(1 2 3 4)", kNo, 0, 0, 0},
          {"rgb(1, 2)", kNo, 0, 0, 0},
          {"rgb(1, 2, 3, 4, 5)", kNo, 0, 0, 0},
          {"rgb(1 2 3", kNo, 0, 0, 0},
          {"rgb()", kNo, 0, 0, 0},
          {"rgb(300, -5, 50%)", 1, 0, 0.5f, 1},
          {"rgb(none 0 0)", 0, 0, 0, 1},
          {"rgb(0 0 0 / none)", 0, 0, 0, 1},
          {"rgb(0 0 0 / 150%)", 0, 0, 0, 1},
          {"rgb(255 0 0 /)", kNo, 0, 0, 0},
          {"hsl(120, 100%, 50%)", 0, 1, 0, 1},
          {"hsl(120 100 50)", 0, 1, 0, 1},
          {"hsla(120deg 100% 50% / .25)", 0, 1, 0, 0.25f},
          {"hwb(0 60% 60%)", 0.5f, 0.5f, 0.5f, 1},
          {"hwb(0, 0%, 0%)", kNo, 0, 0, 0},
          {"hwba(0 0% 0%)", kNo, 0, 0, 0},
          {"rgb(from\tred r g b)", kNo, 0, 0, 0},
      },
      0);
  // Kept apart from the exact table because these results may be off by a rounding step. 0.5turn
  // is 180 degrees, cyan; 480 wraps to 120, green.
  expect_colors({{"hsl(0.5turn 100% 50%)", 0, 1, 1, 1}, {"hsl(480 100% 50%)", 0, 1, 0, 1}, {"hwb(0 0% 0%)", 1, 0, 0, 1}},
                1e-6f);
}

// A NaN never reaches a colour; an infinity clamps where the channel clamps.
TEST(Color, NonFiniteChannels) {
  // An infinite rgb() channel clamps to 0 or 1, but a hue has no end to clamp to, so "hsl(inf
  // ...)" fails. In lab() only the lightness clamps, which is why an infinite a axis is refused.
  expect_colors(
      {
          {"rgb(nan 0 0)", kNo, 0, 0, 0},
          {"rgb(0 0 0 / nan)", kNo, 0, 0, 0},
          {"rgb(NaN%, 0, 0)", kNo, 0, 0, 0},
          {"rgb(inf 0 -infinity)", 1, 0, 0, 1},
          {"hsl(0 nan 50%)", kNo, 0, 0, 0},
          {"hsl(inf 100% 50%)", kNo, 0, 0, 0},
          {"hwb(0 nan 0)", kNo, 0, 0, 0},
          {"lab(nan 0 0)", kNo, 0, 0, 0},
          {"oklch(0.5 nan 0)", kNo, 0, 0, 0},
          {"lab(50 inf 0)", kNo, 0, 0, 0},
          {"color(srgb nan 0 0)", kNo, 0, 0, 0},
          {"color-mix(in srgb, red nan%, blue)", kNo, 0, 0, 0},
          {"rgb(from red calc(r * nan) g b)", kNo, 0, 0, 0},
      },
      0);
  // The same through each colour function's own entry.
  EXPECT_FALSE(parse_lab_family("lab(50% -1e50% 20 / 0.5)", false));
  // Infinities of opposite sign become NaN as soon as they are added, so this must be refused and
  // not clamped.
  EXPECT_FALSE(parse_color_function("color(a98-rgb inf% -inf% 0)"));
  // An infinite lightness clamps to 100, so red matches that of lab(100 0 0), 0.99987.
  auto inf_lab = parse_color("lab(inf 0 0)");
  ASSERT_TRUE(inf_lab);
  EXPECT_NEAR(inf_lab->r, 0.99987f, 1e-4f);
}

TEST(Color, RelativeForms) {
  // In rgb() the names r, g and b stand for 0..255 while alpha stays 0..1, so alpha used as red
  // gives 1 / 255. A missing alpha is taken from the origin. "r-1" is a single identifier, not a
  // subtraction, and so is unknown. A hue may be written 0.5turn, but calc() has to end in a plain
  // number, so calc(0.5turn) fails. With s = 50 and l = 50 the channels spread 0.25 around 0.5,
  // giving 0.75 and 0.25.
  expect_colors(
      {
          {"rgb(from red r g b)", 1, 0, 0, 1},
          {"rgb(from red r g b / alpha)", 1, 0, 0, 1},
          {"rgb(from red r g b / none)", 1, 0, 0, 0},
          {"rgb(from red calc(r / 2) g b)", 0.5f, 0, 0, 1},
          {"rgb(from red 300 g b)", 1, 0, 0, 1},
          {"rgb(from red 50% g b)", 0.5f, 0, 0, 1},
          {"rgb(from red alpha g b)", 1 / 255.0f, 0, 0, 1},
          {"rgb(from red R G B)", 1, 0, 0, 1},
          {"rgb(from red b r g)", 0, 1, 0, 1},
          {"rgb(from #0000ff r g b / calc(alpha / 2))", 0, 0, 1, 0.5f},
          {"rgb(from rgb(0 0 255 / 0.5) r g b)", 0, 0, 1, 0.5f},
          {"rgb(from red r g)", kNo, 0, 0, 0},
          {"rgb(from red r g b b)", kNo, 0, 0, 0},
          {"rgb(from red r g b / )", kNo, 0, 0, 0},
          {"rgb(from red)", kNo, 0, 0, 0},
          {"rgb(from bogus r g b)", kNo, 0, 0, 0},
          {"rgb(from red r-1 g b)", kNo, 0, 0, 0},
          {"rgb(from red calc(r + 1px) g b)", kNo, 0, 0, 0},
          {"rgb(from #f00r g b)", kNo, 0, 0, 0},
          {"hsl(from red calc(h + 120) s l)", 0, 1, 0, 1},
          {"hsl(from red h s l)", 1, 0, 0, 1},
          {"hsl(from red h 50 l)", 0.75f, 0.25f, 0.25f, 1},
          {"hsl(from blue 0.5turn s l)", 0, 1, 1, 1},
          {"hsl(from blue calc(0.5turn) s l)", kNo, 0, 0, 0},
          {"hsl(from gray h s l)", 128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1},
          {"hwb(from red h w b)", 1, 0, 0, 1},
          {"hwb(from red calc(h + 120) w b)", 0, 1, 0, 1},
      },
      1e-6f);
  // The whiteness (x 100) read as degrees: hwb(from white ...) has w = 100.
  auto c = parse_color("hwb(from rgb(64 255 255) calc(h + w) w b)");
  // The same colour with the sum done by hand: the origin has hue 180 and whiteness 64 / 255 =
  // 25.09804%, so h + w is 205.09804. Its largest channel is 255, hence blackness 0.
  auto d = parse_color("hwb(205.09804 25.098040% 0%)");
  ASSERT_TRUE(c && d);
  EXPECT_NEAR(c->r, d->r, 1e-5f);
  EXPECT_NEAR(c->g, d->g, 1e-5f);
  EXPECT_NEAR(c->b, d->b, 1e-5f);
}

TEST(Color, RelativeSyntaxPieces) {
  // The quoted "(" must not count as an open bracket, or the origin would never close and the
  // channel list would be lost.
  auto s = split_relative_origin("from  rgb(1 2 3 / \"(\") r g b");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->first, "rgb(1 2 3 / \"(\")");
  EXPECT_EQ(s->second, "r g b");
  EXPECT_FALSE(split_relative_origin("from"));
  // An unclosed bracket swallows the channels, and a bracket without a function name is no origin
  // either.
  EXPECT_FALSE(split_relative_origin("from rgb(1 2 3 r g b"));
  EXPECT_FALSE(split_relative_origin("from (red) r g b"));

  // The values are already on each channel's own scale. The negative b checks that a minus sign
  // survives being put into an expression: 1 - (-20.25) = 21.25.
  const BindingTable t{{{"r", 255}, {"g", 0.5f}, {"b", -20.25f}, {"alpha", 1}}};
  EXPECT_EQ(eval_channel_expression("calc(r / 2)", t), 127.5f);
  EXPECT_EQ(eval_channel_expression("calc(G * 10)", t), 5.0f);
  EXPECT_EQ(eval_channel_expression("calc(1 - b)", t), 21.25f);
  // Results are not clamped at this level; 300 comes back whole and the colour functions limit it
  // later.
  EXPECT_EQ(eval_channel_expression("max(r, 300)", t), 300.0f);
  // A percentage result, text after the closing bracket and non-ASCII characters each make the
  // whole expression fail.
  EXPECT_FALSE(eval_channel_expression("calc(r * 1%)", t));
  EXPECT_FALSE(eval_channel_expression("calc(r / 2) x", t));
  EXPECT_FALSE(eval_channel_expression("calc(r + \xC3\xA9)", t));
  // The shortest text that reads back to the same float, never an exponent.
  const BindingTable tiny{{{"r", 1e-7f}, {"g", 3e30f}, {"b", 0.1f}, {"alpha", 1}}};
  EXPECT_EQ(eval_channel_expression("r", tiny), 1e-7f);
  EXPECT_EQ(eval_channel_expression("g", tiny), 3e30f);
  EXPECT_EQ(eval_channel_expression("calc(b * 10)", tiny), 0.1f * 10);
  EXPECT_EQ(eval_relative_alpha("alpha", t, 2.0f), 1.0f);
  // none counts as alpha 0, with its case and the spaces around it ignored.
  EXPECT_EQ(eval_relative_alpha(" NONE ", t, 1.0f), 0.0f);
  EXPECT_EQ(eval_relative_alpha("calc(g / 2)", t, 1.0f), 0.25f);
}

TEST(Color, LabFamilyAndColorFunction) {
  // Parsed first so that the table can use its channels as expected values: "50%" and text after
  // the closing bracket must lead to the same colour as the plain form.
  auto mid = parse_color("lab(50 0 0)");
  ASSERT_TRUE(mid);
  // The tolerance leaves room for the rounded conversion matrices. oklab(0.5 0 0) is linear light
  // 0.5 cubed = 0.125, which the sRGB curve turns into 0.38857. Lightness above the top clamps, so
  // lab(150 0 0) equals lab(100 0 0). The names bound by color(from ...) depend on the space: xyz
  // offers x, y and z, so r, g and b fail there.
  expect_colors(
      {
          {"lab(50% 0 0)", mid->r, mid->g, mid->b, 1},
          {"lab(150 0 0)", 0.99987f, 1, 1, 1},
          {"oklab(1.5 0 0)", 1, 1, 1, 1},
          {"oklab(0.5 0 0)", 0.38857f, 0.38857f, 0.38857f, 1},
          {"lab(none none none)", 0, 0, 0, 1},
          {"lab(0 0 0)", 0, 0, 0, 1},
          {"lab(50 0 0) trailing", mid->r, mid->g, mid->b, 1},
          {"lab(50 0)", kNo, 0, 0, 0},
          {"lab(50 0 0 / 2 / 3)", kNo, 0, 0, 0},
          {"lch(from red l c h)", 1, 0, 0, 1},
          {"color(srgb 1 0 0)", 1, 0, 0, 1},
          {"color(srgb 2 -1 0.5)", 1, 0, 0.5f, 1},
          {"color(srgb 100% 0% 50%)", 1, 0, 0.5f, 1},
          {"color(display-p3 1 0 0)", 1, 0, 0, 1},
          {"color(xyz 0.9505 1 1.089)", 1, 1, 1, 1},
          {"color(srgb-linear 0.5 0.5 0.5)", 0.735357f, 0.735357f, 0.735357f, 1},
          {"color(rgb 1 0 0)", kNo, 0, 0, 0},
          {"color(srgb 1 0)", kNo, 0, 0, 0},
          {"color(srgb 1 0 0) tail", 1, 0, 0, 1},
          {"color(from red srgb r g b)", 1, 0, 0, 1},
          {"color(from red xyz x y z)", 1, 0, 0, 1},
          {"color(from red display-p3 r g b / 0.5)", 1, 0, 0, 0.5f},
          {"color(from red xyz r g b)", kNo, 0, 0, 0},
      },
      2e-4f);
  // Chroma and percentages of the polar forms.
  auto same = [](const char* a, const char* b) {
    // Compares the three channels only, not alpha. The ASSERT leaves just this lambda, so later
    // pairs still run.
    auto x = parse_color(a), y = parse_color(b);
    ASSERT_TRUE(x && y) << a << " / " << b;
    EXPECT_NEAR(x->r, y->r, 1e-6f) << a;
    EXPECT_NEAR(x->g, y->g, 1e-6f) << a;
    EXPECT_NEAR(x->b, y->b, 1e-6f) << a;
  };
  // A negative chroma clamps to 0, which leaves a gray whatever the hue.
  same("lch(60 -10 30)", "lab(60 0 0)");
  // 100% stands for chroma 150 in lch(), 0.4 in oklch() and on the oklab() axes, and 125 on the
  // lab() axes.
  same("lch(60 100% 30)", "lch(60 150 30)");
  same("oklch(0.7 50% 120)", "oklch(0.7 0.2 120)");
  same("oklab(0.5 100% 0)", "oklab(0.5 0.4 0)");
  same("lab(50 -100% 0)", "lab(50 -125 0)");
  same("oklch(0.6 0.1 none)", "oklch(0.6 0.1 0)");
  same("lch(from red l c calc(h + 180))", "lch(from red l c calc(h - 180))");
  // Red's lightness is about 0.63, so times 100 it is far past the limit and clamps to 1.
  same("oklab(from red calc(l * 100) a b)", "oklab(from red 1 a b)");
  same("lab(from red l 0 0)", "lab(from red calc(l) none none)");
  auto gray = parse_color("lab(from red l 0 0)");
  ASSERT_TRUE(gray);
  // Not exactly equal, since a neutral lab colour comes out with red slightly below the other two,
  // as with white's 0.99987.
  EXPECT_NEAR(gray->r, gray->g, 2e-4f);
  EXPECT_NEAR(gray->g, gray->b, 2e-4f);
}

// Mixing works on channels multiplied by alpha: transparent with red keeps red at full strength,
// 1, and only the alpha drops to 0.5. An unmultiplied average would darken it to 0.5.
TEST(Color, ColorMix) {
  // One percentage gives the other colour the rest. Two are scaled to add up to 100: 20% and 20%
  // mix half and half, and their sum of 40% becomes the alpha, while 60% and 60% keep alpha 1. A
  // sum of 0 is refused. In hsl red is 0 and blue 240, so the shorter way passes 300 (magenta) and
  // the longer one 120 (green). A hue method is accepted for srgb but changes nothing, and an
  // empty item between commas is skipped.
  expect_colors(
      {
          {"color-mix(in srgb, red, blue)", 0.5f, 0, 0.5f, 1},
          {"color-mix(in srgb, red 20%, blue)", 0.2f, 0, 0.8f, 1},
          {"color-mix(in srgb, red, blue 20%)", 0.8f, 0, 0.2f, 1},
          {"color-mix(in srgb, red 20%, blue 20%)", 0.5f, 0, 0.5f, 0.4f},
          {"color-mix(in srgb, red 60%, blue 60%)", 0.5f, 0, 0.5f, 1},
          {"color-mix(in srgb, red 0%, blue 0%)", kNo, 0, 0, 0},
          {"color-mix(in srgb, red 150%, blue)", 1, 0, 0, 1},
          {"color-mix(in srgb, transparent, red)", 1, 0, 0, 0.5f},
          {"color-mix(in srgb, transparent, transparent)", 0, 0, 0, 0},
          {"color-mix(in srgb, 50% red, blue)", kNo, 0, 0, 0},
          {"color-mix(in hsl, red, blue)", 1, 0, 1, 1},
          {"color-mix(in hsl longer hue, red, blue)", 0, 1, 0, 1},
          {"color-mix(in hsl increasing hue, red, blue)", 0, 1, 0, 1},
          {"color-mix(in hsl decreasing hue, red, blue)", 1, 0, 1, 1},
          {"color-mix(in hsl hue, red, blue)", kNo, 0, 0, 0},
          {"color-mix(in hsl longer, red, blue)", kNo, 0, 0, 0},
          {"color-mix(in oklab, white, black)", 0.38857f, 0.38857f, 0.38857f, 1},
          {"color-mix(in foo, red, blue)", kNo, 0, 0, 0},
          {"color-mix(in srgb, red)", kNo, 0, 0, 0},
          {"color-mix(in srgb, red, , blue)", 0.5f, 0, 0.5f, 1},
          {"color-mix(in srgb, red, blue, green)", kNo, 0, 0, 0},
          {"color-mix(in srgb longer hue, red, blue)", 0.5f, 0, 0.5f, 1},
          {"color-mix(IN SRGB, RED, BLUE)", 0.5f, 0, 0.5f, 1},
          {"color-mix(in srgb, rgb(255 0 0) 25%, blue)", 0.25f, 0, 0.75f, 1},
      },
      1e-5f);
}

TEST(ColorSpace, Conversions) {
  EXPECT_EQ(hsl_to_rgb(120, 1, 0.5f), (Float3{0, 1, 0}));
  // Hues wrap in both directions: a full turn must match 0 exactly, while -120 may differ from 240
  // by rounding.
  EXPECT_EQ(hsl_to_rgb(360, 1, 0.5f), hsl_to_rgb(0, 1, 0.5f));
  auto a = hsl_to_rgb(-120, 1, 0.5f), b = hsl_to_rgb(240, 1, 0.5f);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 1e-6f);
  // Almost no saturation must still give three identical channels, with no stray tint.
  EXPECT_EQ(hsl_to_rgb(30, 1e-8f, 0.25f), (Float3{0.25f, 0.25f, 0.25f}));
  // Saturation and lightness clamp to 1, which makes this white.
  EXPECT_EQ(hsl_to_rgb(200, 2, 1.5f), (Float3{1, 1, 1}));
  EXPECT_EQ(hwb_to_rgb(0, 0.6f, 0.6f), (Float3{0.5f, 0.5f, 0.5f}));
  const Float3 red = hwb_to_rgb(0, 0, 0);
  EXPECT_EQ(red[0], 1.0f);
  EXPECT_EQ(red[1], 0.0f);
  EXPECT_NEAR(red[2], 0.0f, 1e-6f);
  EXPECT_EQ(lab_to_srgb(0, 0, 0), (Float3{0, 0, 0}));
  auto white = lab_to_srgb(100, 0, 0);
  // White in lab is not exactly sRGB white: red stops just short of 1 while green and blue end
  // exactly there.
  EXPECT_NEAR(white[0], 0.99987f, 2e-5f);
  EXPECT_EQ(white[1], 1.0f);
  EXPECT_EQ(white[2], 1.0f);
  for (float v : oklab_to_srgb(1, 0, 0)) EXPECT_NEAR(v, 1.0f, 1e-6f);
  EXPECT_EQ(oklab_to_srgb(0, 0, 0), (Float3{0, 0, 0}));
  EXPECT_NEAR(oklab_to_srgb(0.5f, 0, 0)[0], 0.38857f, 1e-5f);
  // Inputs far outside the sRGB range must still end within 0..1. A NaN would fail here too,
  // because both comparisons are false for it.
  for (const Float3& c : {lab_to_srgb(50, 200, -200), oklab_to_srgb(0.7f, 0.4f, 0.4f), xyz_d65_to_srgb(2, -1, 3)})
    for (float v : c) EXPECT_TRUE(v >= 0 && v <= 1);
  // Round trips through each space (the ProPhoto matrices are inverses to
  // about 1e-4 only).
  for (auto space : {"srgb", "srgb-linear", "display-p3", "a98-rgb", "prophoto-rgb", "rec2020", "xyz", "xyz-d50",
                     "xyz-d65"}) {
    auto coords = srgb_to_color_space(space, 0.2f, 0.5f, 0.8f);
    ASSERT_TRUE(coords) << space;
    auto back = color_space_to_srgb(space, (*coords)[0], (*coords)[1], (*coords)[2]);
    ASSERT_TRUE(back) << space;
    EXPECT_NEAR((*back)[0], 0.2f, 1e-3f) << space;
    EXPECT_NEAR((*back)[1], 0.5f, 1e-3f) << space;
    EXPECT_NEAR((*back)[2], 0.8f, 1e-3f) << space;
  }
  // Space names must already be in lower case at this level, and hsl is not one of the spaces
  // handled here.
  EXPECT_FALSE(color_space_to_srgb("SRGB", 1, 1, 1));
  EXPECT_FALSE(srgb_to_color_space("hsl", 1, 1, 1));
}

TEST(ColorSpace, InterpolateHue) {
  using M = HueInterpolationMethod;
  // From 350 to 10 the short way is +20, so halfway is 360, returned as 0. The long way is -340,
  // and 350 - 170 = 180.
  EXPECT_EQ(interpolate_hue(M::Shorter, 350, 10, 0.5f), 0.0f);
  EXPECT_EQ(interpolate_hue(M::Longer, 350, 10, 0.5f), 180.0f);
  EXPECT_EQ(interpolate_hue(M::Increasing, 350, 10, 0.5f), 0.0f);
  EXPECT_EQ(interpolate_hue(M::Decreasing, 350, 10, 0.5f), 180.0f);
  // Equal hues stay put; the longer way does not add a full turn, which would give 190.
  EXPECT_EQ(interpolate_hue(M::Longer, 10, 10, 0.5f), 10.0f);
  // The result is brought back below 360 even at the very start of the interpolation.
  EXPECT_EQ(interpolate_hue(M::Shorter, 720, 0, 0.0f), 0.0f);
}

TEST(Color, ReadersAndHelpers) {
  EXPECT_EQ(parse_hue("1.5707964rad"), 90.0f);
  EXPECT_EQ(parse_hue("100grad"), 90.0f);
  EXPECT_EQ(parse_hue(" 45 DEG "), 45.0f);
  // The reader only converts units and does not wrap; the conversion to rgb takes care of hues
  // outside 0..360.
  EXPECT_EQ(parse_hue("-400"), -400.0f);
  EXPECT_FALSE(parse_hue("50%"));
  // A bare number counts as a percentage here, so 50 is 0.5; a bare rgb channel is divided by 255,
  // so 51 is 0.2.
  EXPECT_EQ(parse_percentage_channel("50"), 0.5f);
  EXPECT_EQ(parse_rgb_channel("51"), 0.2f);
  EXPECT_TRUE(is_lab_channel_value(" 5e1% "));
  EXPECT_FALSE(is_lab_channel_value("5px"));
  EXPECT_TRUE(value_has_var_or_color_mix("Color-Mix(in srgb, red, blue)"));
  EXPECT_TRUE(value_has_var_or_color_mix("rgb(VAR(--x) 0 0)"));
  // The name must match up to its bracket: "variable(" merely begins with the same letters as
  // var().
  EXPECT_FALSE(value_has_var_or_color_mix("variable(1)"));
  auto item = parse_color_mix_item(" rgb(1 2 3)  35% ");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->color, "rgb(1 2 3)");
  EXPECT_EQ(item->fraction, 0.35f);
  // A percentage inside the brackets belongs to the colour, so the item has no weight of its own.
  auto plain = parse_color_mix_item("rgb(1 2 3 / 35%)");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->color, "rgb(1 2 3 / 35%)");
  EXPECT_FALSE(plain->fraction);

  // The depth of 5 expected here is the 3 passed in below plus 2, so nested var() references use
  // up the depth limit.
  const VarNumberSubstitution substitute = [](std::string_view text, int depth) -> std::optional<float> {
    EXPECT_EQ(depth, 5);
    if (text == "var(--a)") return 2.0f;
    return std::nullopt;
  };
  EXPECT_EQ(parse_alpha_with_var(substitute, 3, "50%"), 0.5f);
  // The substituted 2 clamps to 1, while an unresolved variable gives no alpha at all.
  EXPECT_EQ(parse_alpha_with_var(substitute, 3, "var(--a)"), 1.0f);
  EXPECT_FALSE(parse_alpha_with_var(substitute, 3, "var(--b)"));
  // Too great a depth fails even for a plain number that needs no substitution.
  EXPECT_FALSE(parse_alpha_with_var(substitute, 12, "0.5"));
}

// Relative origins and color-mix() items nest at most 16 deep; a million
// levels end as "not a colour" without deep recursion and in linear time.
TEST(Color, NestingIsBounded) {
  // With n = 2 this gives "rgb(from rgb(from red r g b) r g b)".
  auto nested_relative = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "rgb(from ";
    s += "red";
    for (int i = 0; i < n; ++i) s += " r g b)";
    return s;
  };
  auto nested_mix = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "color-mix(in srgb, red, ";
    s += "blue";
    for (int i = 0; i < n; ++i) s += ")";
    return s;
  };
  // The limit is inclusive: exactly kMaxColorNesting levels parse, one more does not.
  EXPECT_TRUE(parse_color(nested_relative(kMaxColorNesting)));
  EXPECT_FALSE(parse_color(nested_relative(kMaxColorNesting + 1)));
  EXPECT_TRUE(parse_color(nested_mix(kMaxColorNesting)));
  EXPECT_FALSE(parse_color(nested_mix(kMaxColorNesting + 1)));
  // Each step of kSizeShift halves the number of levels, and kTimeScale stretches the time limit
  // below.
  const int deep = 1'000'000 >> kSizeShift;
  const double seconds = seconds_taken([&] {
    EXPECT_FALSE(parse_color(nested_relative(deep)));
    EXPECT_FALSE(parse_color(nested_mix(deep)));
    // This chain never closes its brackets, so a search for the matching one runs to the end of
    // the text. Repeating that at each level would make the time quadratic.
    std::string lab = "lab(from ";
    for (int i = 0; i < deep; ++i) lab += "oklch(from ";
    EXPECT_FALSE(parse_color(lab));
  });
  // A generous limit, meant to catch quadratic growth and not small slowdowns; the time includes
  // building the strings.
  EXPECT_LT(seconds, 20.0 * kTimeScale);
}

}  // namespace
