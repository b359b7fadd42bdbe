// The CSS filter stage and the pixel fallbacks of the PDF writer.
#include <gtest/gtest.h>

#include <cmath>

#include "raster/fallback.h"
#include "raster/filter_stage.h"
#include "raster/shadow_blur.h"
#include "codec/blur.h"
#include "raster/image.h"
#include "raster_test_util.h"

namespace miraloten::raster {
namespace {

namespace cmd = canvas::cmd;
namespace op = canvas::filter_op;

// The bytes go in as given, and the stage reads them as premultiplied colour, so with an alpha
// below 255 the caller must pass r, g and b already scaled by it.
RasterSurface one_pixel(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  RasterSurface s = RasterSurface::filled(1, 1);
  s.pixels = {r, g, b, a};
  return s;
}

// Draws the filtered layer onto a fresh transparent pixel, so the four bytes returned are the
// filter's own result with no backdrop mixed in. The identity transform makes one point equal one
// pixel.
std::array<uint8_t, 4> filtered(RasterSurface layer, const canvas::PaintFilterSpec& f) {
  RasterSurface target = RasterSurface::filled(1, 1);
  apply_filter_stage(target, std::move(layer), f, false, RasterTransform{}, 0, nullptr);
  return {target.pixels[0], target.pixels[1], target.pixels[2], target.pixels[3]};
}

TEST(FilterStage, ColourFunctions) {
  canvas::PaintFilterSpec grey;
  grey.saturate = 0;
  // At saturation 0 all three channels become the luminance of the colour. Pure red contributes
  // about 0.213 of 255, which is 54.3 and rounds to 54.
  EXPECT_EQ(filtered(one_pixel(255, 0, 0, 255), grey), (std::array<uint8_t, 4>{54, 54, 54, 255}));
  canvas::PaintFilterSpec invert;
  invert.operations = {op::Invert{1}};
  // Full inversion is 255 minus each channel: 10, 20, 30 become 245, 235, 225. Alpha is not
  // inverted.
  EXPECT_EQ(filtered(one_pixel(10, 20, 30, 255), invert), (std::array<uint8_t, 4>{245, 235, 225, 255}));
  canvas::PaintFilterSpec half;
  // The new alpha is 0.5 x 255 = 127.5, rounded up to 128. The stored bytes are premultiplied, so
  // they shrink although the colour itself does not: 200 x 128 / 255 = 100.4 gives 100, and
  // likewise 50 and 25.
  half.opacity = 0.5f;
  // Straight colour (200, 100, 50) stays; alpha 255 -> 128.
  EXPECT_EQ(filtered(one_pixel(200, 100, 50, 255), half), (std::array<uint8_t, 4>{100, 50, 25, 128}));
  canvas::PaintFilterSpec a, b;
  // The same two functions in opposite orders. Sepia discards most of the hue, so rotating before
  // it and rotating after it cannot be exchanged, and a stage that sorted or merged the list would
  // fail here.
  a.operations = {op::Sepia{1}, op::HueRotate{1.5707964f}};
  b.operations = {op::HueRotate{1.5707964f}, op::Sepia{1}};
  EXPECT_NE(filtered(one_pixel(200, 30, 90, 255), a), filtered(one_pixel(200, 30, 90, 255), b));
  canvas::PaintFilterSpec url;
  // A url() entry in the list leaves the pixel as it was; it neither fails nor clears the layer.
  url.operations = {op::Url{"#f"}};
  EXPECT_EQ(filtered(one_pixel(9, 8, 7, 255), url), (std::array<uint8_t, 4>{9, 8, 7, 255}));
}

TEST(FilterStage, BlurRecordsTheAffectedRegion) {
  RasterSurface layer = RasterSurface::filled(40, 40);
  for (uint32_t y = 18; y < 22; ++y)
    for (uint32_t x = 18; x < 22; ++x) layer.pixel(x, y)[3] = layer.pixel(x, y)[0] = 255;
  RasterSurface target = RasterSurface::filled(40, 40);
  canvas::PaintFilterSpec blur;
  blur.operations = {op::Blur{Pt::from_points(2)}};
  auto region = apply_filter_stage(target, layer, blur, false, RasterTransform{}, 0, nullptr);
  ASSERT_TRUE(region);
  // The order is left, top, right, bottom, with the last two exclusive. The square spans 18 to 22
  // and a deviation of 2 px reaches three deviations, or 6 px, so the bounds are 18 - 6 = 12 and
  // 22 + 6 = 28.
  EXPECT_EQ(*region, (std::array<int32_t, 4>{12, 12, 28, 28}));
  // Two pixels left of the square: alpha here can only have come from the blur.
  EXPECT_GT(target.pixel(16, 20)[3], 0);
  canvas::PaintFilterSpec tiny;
  // 0.04 pt is 0.04 px under the identity transform, too small to blur. No region is returned, and
  // the pixel beside the square stays empty.
  tiny.operations = {op::Blur{Pt::from_milli(40)}};
  RasterSurface plain = RasterSurface::filled(40, 40);
  EXPECT_FALSE(apply_filter_stage(plain, layer, tiny, false, RasterTransform{}, 0, nullptr));
  EXPECT_EQ(plain.pixel(17, 20)[3], 0);
}

// A blurred shadow keeps its colour at its soft edges: only its alpha fades.
TEST(FilterStage, BlurredShadowsKeepTheirColour) {
  // Only alpha is set, so the square is opaque black. Any blue seen later must come from the
  // shadow's own colour and not from the layer.
  RasterSurface layer = RasterSurface::filled(40, 40);
  for (uint32_t y = 16; y < 24; ++y)
    for (uint32_t x = 16; x < 24; ++x) layer.pixel(x, y)[3] = 255;
  canvas::FilterDropShadowSpec shadow;
  // The square at 16 to 24 throws its shadow at 19 to 27, and a blur of 2 px carries it about 6 px
  // further. Columns from 24 on therefore hold the solid part and the fading edge of the shadow,
  // clear of the square.
  shadow.offset_x = Pt::from_points(3);
  shadow.blur_radius = Pt::from_points(2);
  shadow.color = canvas::Color{0, 0, 1};
  shadow.opacity = 1;
  canvas::PaintFilterSpec css;
  css.drop_shadows = {shadow};
  RasterSurface target = RasterSurface::filled(40, 40);
  // The same shadow goes through two routes: the stage composites it into the target, while
  // render_drop_shadow hands back an image of its own. Both must obey the same colour rule.
  apply_filter_stage(target, layer, css, false, RasterTransform{}, 0, nullptr);
  auto svg = render_drop_shadow(layer, shadow, RasterTransform{}, false, true);
  ASSERT_TRUE(svg);
  for (const RasterSurface* s : {&target, &*svg})
    for (uint32_t x = 24; x < 34; ++x) {
      const uint8_t* p = s->pixel(x, 20);  // right of the square: shadow only
      // A fully transparent pixel carries no colour to compare.
      if (p[3] == 0) continue;
      EXPECT_EQ(p[0], 0) << x;
      EXPECT_NEAR(p[2], p[3], 1) << x;  // premultiplied blue equals alpha
    }
}

// A single-coloured shadow onto a transparent target takes a table path; a
// target with one marked pixel far from the shape takes the general one.
// Every other pixel must come out the same.
TEST(FilterStage, ShadowOntoTransparentTargetMatchesTheGeneralPath) {
  const uint32_t n = 64;
  RasterSurface layer = RasterSurface::filled(n, n);
  const uint8_t colour[3] = {51, 128, 230};
  for (uint32_t y = 0; y < n; ++y)
    for (uint32_t x = 0; x < n; ++x) {
      // A disc with a soft rim, so alphas of every level occur.
      const double d = std::hypot(double(x) - 30, double(y) - 28);
      // Alpha is 166 up to 12 px from the centre, then falls in a straight line to 0 at 20 px. At
      // a distance of 16 it is 166 x 4 / 8 = 83.
      const uint32_t a = d < 12 ? 166 : d < 20 ? uint32_t(166 * (20 - d) / 8) : 0;
      uint8_t* p = layer.pixel(x, y);
      // Premultiplies with rounding: 230 at alpha 166 gives (38180 + 127) / 255 = 150. One
      // straight colour throughout is what makes the layer single-coloured.
      for (int c = 0; c < 3; ++c) p[c] = uint8_t((colour[c] * a + 127) / 255);
      p[3] = uint8_t(a);
    }
  // 300 DPI with the y axis flipped: one point is 300 / 72 = 4.17 px.
  const RasterTransform device{300.0f / 72, 0, 0, -300.0f / 72, 0, 0};
  // In pixels these deviations are 0, about 0.04, 2.1, 6.25 and 10, so the list covers no blur,
  // one too small to matter, and several real ones.
  for (int blur_milli : {0, 10, 500, 1500, 2400}) {
    canvas::PaintFilterSpec f;
    f.blur_radius = Pt::from_milli(blur_milli);
    RasterSurface fast = RasterSurface::filled(n, n), general = RasterSurface::filled(n, n);
    // An alpha of 1 in the far corner is enough to make the target not wholly transparent, which
    // rules out the table path.
    general.pixel(n - 1, n - 1)[3] = 1;
    apply_filter_stage(fast, layer, f, true, device, 0, nullptr);
    apply_filter_stage(general, layer, f, true, device, 0, nullptr);
    // Takes the marker off again so that the two buffers can be compared whole.
    general.pixel(n - 1, n - 1)[3] = 0;
    EXPECT_EQ(fast.pixels, general.pixels) << blur_milli;
    // Two empty results would also be equal, so this makes sure the disc's centre was really
    // drawn.
    EXPECT_GT(fast.pixel(30, 28)[3], 0) << blur_milli;
  }
}

TEST(FilterStage, ShadowBlurMatchesTheAlphaBlur) {
  uint32_t seed = 7;
  // A linear congruential generator with a fixed seed, so each run sees the same pixels. Unsigned
  // overflow wraps by design. The comma steps the seed first and then yields bits 16 to 23, since
  // the low bits of such a generator repeat quickly.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0xFF; };
  // Several sides are far shorter than the reach of the wider blurs, which puts the edge handling
  // under test as well as the interior.
  for (const auto& [w, h] : {std::pair{1u, 1u}, std::pair{37u, 5u}, std::pair{90u, 61u}, std::pair{3u, 200u}}) {
    RasterSurface layer = RasterSurface::filled(w, h);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        if ((x * 7 + y * 3) % 5 == 0) continue;  // runs of empty pixels
        const uint32_t a = next();
        uint8_t* p = layer.pixel(x, y);
        for (int c = 0; c < 3; ++c) p[c] = uint8_t((next() * a + 127) / 255);
        p[3] = uint8_t(a);
      }
    // Tiny, ordinary, and past the 32-bit sums (the general blur then).
    for (double sigma : {0.2, 0.9, 3.3, 17.0, 150.0}) {
      // blur_shadow_layer works in place, so it gets a copy; the untouched layer is still needed
      // as input for the reference blur and for the next deviation.
      RasterSurface mine = layer;
      blur_shadow_layer(mine, sigma);
      const codec::RgbaImage theirs = codec::gaussian_blur_alpha({layer.pixels, w, h}, sigma);
      // All four channels must agree byte for byte, not just alpha: the shadow blur is held to the
      // codec's result with no tolerance.
      EXPECT_EQ(mine.pixels, theirs.pixels) << w << "x" << h << " sigma " << sigma;
    }
  }
}

// A blur as wide as the layer (blur(1e9px)) grows the region to the whole
// layer, not past it.
TEST(FilterStage, HugeBlursStayWithinTheLayer) {
  RasterSurface layer = RasterSurface::filled(20, 10);
  layer.pixel(5, 5)[3] = layer.pixel(5, 5)[0] = 255;
  for (const RasterTransform& device : {RasterTransform{4.0f / 3, 0, 0, -4.0f / 3, 0, 0},
                                        RasterTransform{1e30f, 0, 0, 1e30f, 0, 0}}) {
    canvas::PaintFilterSpec f;
    // The second transform multiplies an already extreme radius by 1e30, so the deviation in
    // pixels has to be bounded before it is turned into an integer margin.
    f.operations = {op::Blur{Pt::MAX}};
    RasterSurface target = RasterSurface::filled(20, 10);
    auto region = apply_filter_stage(target, layer, f, false, device, 0, nullptr);
    ASSERT_TRUE(region);
    EXPECT_EQ(*region, (std::array<int32_t, 4>{0, 0, 20, 10}));
  }
  // Shadows thrown far off the layer, or by a transform too large for a float.
  canvas::FilterDropShadowSpec far;
  far.offset_x = Pt::MAX;
  far.offset_y = Pt::MIN;
  far.color = canvas::Color{0, 0, 1};
  // The same shadow is given once in the fixed field and once in the ordered list, because both
  // forms must survive the extreme offsets.
  canvas::PaintFilterSpec fixed, listed;
  fixed.drop_shadows = {far};
  listed.operations = {op::DropShadow{far}};
  for (const canvas::PaintFilterSpec* f : {&fixed, &listed})
    for (const RasterTransform& device : {RasterTransform{}, RasterTransform{1e30f, 0, 0, 1e30f, 0, 0}}) {
      RasterSurface target = RasterSurface::filled(20, 10);
      apply_filter_stage(target, layer, *f, false, device, 0, nullptr);
      // The source pixel is still drawn, and its empty neighbour stays empty: a shadow out of
      // range must not drop the layer or wrap round into view.
      EXPECT_EQ(target.pixel(5, 5)[0], 255);
      EXPECT_EQ(target.pixel(6, 5)[3], 0);
    }
}

// Backdrop filters, through the interpreter at 1 pt = 1 px on a 40 x 40 page.
namespace backdrop {

using canvas::Color;
using rt::Cmds;
using rt::P;
using rt::Px;
// kGrey is kRed after saturate 0, so a pixel reads as one or the other depending on whether the
// filter reached it.
const Px kRed{255, 0, 0, 255}, kGrey{54, 54, 54, 255}, kWhite{255, 255, 255, 255};

canvas::PaintFilterSpec grey() {
  canvas::PaintFilterSpec f;
  f.saturate = 0;
  return f;
}

// Paints the whole 40 x 40 page in one opaque colour and then runs the given commands, so any
// other colour in the result comes from them.
Cmds page(std::initializer_list<canvas::Command> then, Color under = Color{1, 0, 0}) {
  Cmds c{cmd::SetFillColor{under}, cmd::DrawRect{P(0), P(0), P(40), P(40)}};
  c.insert(c.end(), then);
  return c;
}

// The sizes are floating point so that the cases below can pass infinity and NaN straight into the
// command.
cmd::ApplyBackdropFilter box(double x, double y, double w, double h, const canvas::PaintFilterSpec& f,
                             double radius = 0) {
  return cmd::ApplyBackdropFilter{rt::P(x), rt::P(y), rt::P(w), rt::P(h), rt::P(radius), f};
}

// Compares channel by channel, alpha included. The tolerance is inclusive, and 0 demands equality.
bool near(const Px& a, const Px& b, int tolerance) {
  for (int i = 0; i < 4; ++i)
    if (std::abs(a[i] - b[i]) > tolerance) return false;
  return true;
}

TEST(BackdropFilter, FiltersWhatLiesUnderTheBoxOnly) {
  // y runs down from the top edge, as for every command.
  RasterSurface s = rt::draw(page({box(4, 20, 10, 10, grey())}));
  // The box covers columns 4 to 13 and rows 20 to 29. These two samples are its first and last
  // pixels; column 14 and row 30 below are the first ones outside.
  EXPECT_EQ(rt::px(s, 4, 20), kGrey);
  EXPECT_EQ(rt::px(s, 13, 29), kGrey);
  // This pixel would turn grey if y were measured from the bottom, since the box would then cover
  // rows 10 to 19.
  EXPECT_EQ(rt::px(s, 8, 12), kRed);
  EXPECT_EQ(rt::px(s, 14, 25), kRed);
  EXPECT_EQ(rt::px(s, 8, 30), kRed);
  // The current transform places and scales the box.
  RasterSurface moved = rt::draw(page({cmd::Translate{P(10), P(0)}, cmd::Scale{2, 2}, box(0, 30, 5, 5, grey())}));
  // Scaling works from the page's bottom left corner. The box lies 5 to 10 above the bottom,
  // doubled to 10 to 20, which is rows 20 to 29 from the top; its columns are 0 to 5, doubled and
  // moved by 10, so 10 to 19.
  EXPECT_EQ(rt::px(moved, 10, 20), kGrey);
  EXPECT_EQ(rt::px(moved, 19, 29), kGrey);
  EXPECT_EQ(rt::px(moved, 20, 25), kRed);
}

TEST(BackdropFilter, CasesOverARedPage) {
  canvas::PaintFilterSpec half = grey(), list_only, nearly_neutral, invert;
  half.opacity = 0.5f;
  // The same desaturation as grey(), but placed in the ordered list, which a backdrop filter does
  // not read.
  list_only.operations = {op::Saturate{0}};
  // As a float this is still slightly below 1, so the neutral test has to use a tolerance and not
  // compare for equality.
  nearly_neutral.opacity = 1 - 1e-7f;
  invert.invert = 1;
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    Cmds cmds;
    // The sampled pixel is chosen to expose the wrong reading. For the negative height it is row
    // 5, which a box flipped to rows 0 to 9 would cover. For the round corners, with the arc
    // centred on (20, 20), pixel (10, 10) lies about 13 px away and (14, 14) about 8, against a
    // radius of 10.
    uint32_t x, y;
    // Half-filtered red is midway between 255,0,0 and 54,54,54: (255 + 54) / 2 = 154.5 and 54 / 2
    // = 27.
    Px want;
    // Zero unless a case sets it; only the half-coverage case needs slack, because its edge pixel
    // depends on antialiasing.
    int tolerance = 0;
  } cases[] = {
      {"half coverage takes about half the filtered colour", page({box(10.5, 10, 10, 10, grey())}), 10, 15,
       {155, 27, 27, 255}, 2},
      {"opacity mixes half", page({box(10, 10, 10, 10, half)}), 15, 15, {155, 27, 27, 255}},
      {"list-order operations are not applied", page({box(10, 10, 10, 10, list_only)}), 15, 15, kRed},
      {"invert", page({box(10, 10, 10, 10, invert)}), 15, 15, {0, 255, 255, 255}},
      {"width 0", page({box(10, 10, 0, 10, grey())}), 10, 15, kRed},
      {"negative height", page({box(10, 10, 10, -10, grey())}), 15, 5, kRed},
      {"infinite width", page({box(10, 10, inf, 10, grey())}), 15, 15, kRed},
      {"NaN x", page({box(rt::kNaN, 10, 10, 10, grey())}), 15, 15, kRed},
      {"NaN radius is a plain rectangle", page({box(10, 10, 10, 10, grey(), rt::kNaN)}), 10, 10, kGrey},
      {"round corners keep their outside", page({box(10, 10, 20, 20, grey(), 10)}), 10, 10, kRed},
      {"inside round corners", page({box(10, 10, 20, 20, grey(), 10)}), 14, 14, kGrey},
      {"radius past half a side is cut", page({box(10, 10, 20, 10, grey(), 50)}), 20, 15, kGrey},
      {"the clip limits it", page({cmd::ClipRect{P(0), P(0), P(15), P(40)}, box(10, 10, 10, 10, grey())}), 17, 15,
       kRed},
      {"inside the clip", page({cmd::ClipRect{P(0), P(0), P(15), P(40)}, box(10, 10, 10, 10, grey())}), 12, 15,
       kGrey},
  };
  for (const Case& c : cases) {
    const Px got = rt::px(rt::draw(c.cmds), c.x, c.y);
    EXPECT_TRUE(near(got, c.want, c.tolerance))
        << c.name << ": " << got[0] << "," << got[1] << "," << got[2] << "," << got[3];
  }
  // A neutral filter (within 1e-6) leaves even translucent pixels byte for byte.
  Cmds translucent{cmd::SetOpacity{0.3f, 1}, rt::fill_color(0.2f, 0.7f, 0.9f), cmd::DrawRect{P(0), P(0), P(40), P(40)}};
  const RasterSurface before = rt::draw(translucent, 40, 40, true);
  // Added after the first drawing, so the two results differ by nothing but the neutral filter.
  translucent.push_back(box(0, 0, 40, 40, nearly_neutral));
  EXPECT_EQ(rt::draw(translucent, 40, 40, true).pixels, before.pixels);
  // The filter keeps the backdrop's alpha and works on its straight colour.
  Cmds under{cmd::SetOpacity{0.5f, 1}, rt::fill_color(1, 0, 0), cmd::DrawRect{P(0), P(0), P(40), P(40)},
             box(0, 0, 40, 40, invert)};
  // Half-opaque red is stored as 128,0,0,128. Its straight colour 255,0,0 inverts to 0,255,255 and
  // is premultiplied again to 0,128,128. Inverting the stored bytes directly would give
  // 127,255,255, with channels above alpha.
  EXPECT_EQ(rt::px(rt::draw(under, 40, 40, true), 20, 20), (Px{0, 128, 128, 128}));
}

TEST(BackdropFilter, BlurStaysInsideTheBox) {
  // Red left half, blue right half; the box straddles the seam.
  canvas::PaintFilterSpec blur;
  blur.blur_radius = P(3);
  Cmds c = page({rt::fill_color(0, 0, 1), cmd::DrawRect{P(20), P(0), P(20), P(40)}, box(10, 10, 20, 20, blur)});
  RasterSurface s = rt::draw(c);
  // Column 19 is the last red one before the seam at 20, so the blur must bring in a good share of
  // both colours.
  const Px seam = rt::px(s, 19, 20);
  EXPECT_GT(seam[0], 60);
  EXPECT_GT(seam[2], 60);
  EXPECT_EQ(seam[3], 255);
  EXPECT_EQ(rt::px(s, 5, 20), kRed);        // outside: untouched
  // In the seam's column but above the box, so the neighbouring blue must not bleed in.
  EXPECT_EQ(rt::px(s, 19, 5), kRed);
  // Column 10 is ten pixels from the seam, beyond the three deviations (9 px) that the blur
  // reaches.
  EXPECT_EQ(rt::px(s, 10, 10), kRed);       // far from the seam, the edge repeats red
  // Beyond the box's edge the blur samples the edge, not the page: a white
  // box over a black page keeps its white edge.
  Cmds framed{rt::fill_color(0, 0, 0), cmd::DrawRect{P(0), P(0), P(40), P(40)}, rt::fill_color(1, 1, 1),
              cmd::DrawRect{P(10), P(10), P(20), P(20)}, box(10, 10, 20, 20, blur)};
  RasterSurface f = rt::draw(framed);
  EXPECT_EQ(rt::px(f, 10, 20), kWhite);
  EXPECT_EQ(rt::px(f, 9, 20), (Px{0, 0, 0, 255}));
  // A deviation of 0.05 px or less does nothing; a huge one stays bounded.
  canvas::PaintFilterSpec tiny, huge;
  tiny.blur_radius = Pt::from_milli(50);
  huge.blur_radius = Pt::MAX;
  // The same page without a box, as the reference for the blur that must change nothing.
  const RasterSurface plain = rt::draw(page({rt::fill_color(0, 0, 1), cmd::DrawRect{P(20), P(0), P(20), P(40)}}));
  EXPECT_EQ(rt::draw(page({rt::fill_color(0, 0, 1), cmd::DrawRect{P(20), P(0), P(20), P(40)},
                           box(10, 10, 20, 20, tiny)}))
                .pixels,
            plain.pixels);
  RasterSurface wide = rt::draw(page({rt::fill_color(0, 0, 1), cmd::DrawRect{P(20), P(0), P(20), P(40)},
                                      box(10, 10, 20, 20, huge)}));
  // Even with the largest radius, pixels on either side of the box keep their colours; only the
  // inside may be averaged.
  EXPECT_EQ(rt::px(wide, 5, 20), kRed);
  EXPECT_EQ(rt::px(wide, 35, 20), (Px{0, 0, 255, 255}));
}

TEST(BackdropFilter, DropShadowsFallOutsideTheBox) {
  canvas::FilterDropShadowSpec shadow;
  shadow.offset_x = P(5);
  shadow.offset_y = P(5);
  shadow.color = canvas::Color{0, 0, 0};
  canvas::PaintFilterSpec f;
  f.drop_shadows = {shadow};
  RasterSurface s = rt::draw(page({box(10, 10, 10, 10, f)}, Color{1, 1, 1}));
  // The box at 10 to 20 throws its shadow at 15 to 25. (22, 22) is in the shadow alone, (15, 15)
  // is in both, and (26, 26) and (8, 8) are in neither.
  EXPECT_EQ(rt::px(s, 22, 22), (Px{0, 0, 0, 255}));  // the shifted shadow
  EXPECT_EQ(rt::px(s, 15, 15), kWhite);              // the box paints over it again
  EXPECT_EQ(rt::px(s, 26, 26), kWhite);
  EXPECT_EQ(rt::px(s, 8, 8), kWhite);
  // Thrown off the page, or blurred to nothing: the page stays as it was.
  for (const auto& [offset, blur] : {std::pair{Pt::MAX, Pt::MAX}, std::pair{Pt::MIN, P(1)}, std::pair{P(-45), P(0)},
                                     std::pair{P(3), Pt::MAX}}) {
    canvas::PaintFilterSpec off = f;
    // An offset of -45 puts the box's shadow at -35 to -25, wholly off the page. The last pair
    // barely moves it but spreads it so widely that no visible alpha is left.
    off.drop_shadows[0].offset_x = offset;
    off.drop_shadows[0].blur_radius = blur;
    EXPECT_EQ(rt::draw(page({box(10, 10, 10, 10, off)}, Color{1, 1, 1})).pixels,
              rt::draw(page({}, Color{1, 1, 1})).pixels);
  }
}

// A blurred shadow is made only around the shifted box: every pixel comes
// out as from a page-sized shadow image.
TEST(BackdropFilter, BlurredShadowMatchesAPageSizedImage) {
  const uint32_t n = 60;
  canvas::FilterDropShadowSpec shadow;
  shadow.offset_x = P(7);
  shadow.offset_y = P(-3);
  shadow.blur_radius = P(3);
  shadow.color = canvas::Color{0.2f, 0.4f, 0.8f};
  shadow.opacity = 0.7f;
  canvas::PaintFilterSpec f;
  f.drop_shadows = {shadow};
  // A translucent backdrop.
  const Cmds under{cmd::SetOpacity{0.6f, 1}, rt::fill_color(0.9f, 0.5f, 0.1f), cmd::DrawRect{P(0), P(0), P(60), P(60)}};
  Cmds with_box = under;
  with_box.push_back(box(10, 10, 16, 16, f));
  const RasterSurface ours = rt::draw(with_box, n, n, true);
  // The same shadow over the whole page, by the rule.
  RasterSurface want = rt::draw(under, n, n, true);
  // Kept apart because the shadow's alpha is taken from the backdrop before anything is drawn on
  // it, while want is painted over below.
  const RasterSurface backdrop = want;
  RasterSurface image = RasterSurface::filled(n, n);
  std::vector<uint8_t> mask(n * n, 0);
  for (uint32_t y = 0; y < n; ++y)
    for (uint32_t x = 0; x < n; ++x) {
      mask[y * n + x] = y >= 10 && y < 26 && x >= 10 && x < 26 ? 255 : 0;
      uint8_t* p = image.pixel(x, y);
      // The shadow's colour 0.2, 0.4, 0.8 in bytes, not premultiplied, and set in every pixel,
      // even the empty ones. With a constant colour the blur can change only alpha.
      p[0] = 51, p[1] = 102, p[2] = 204;
    }
  for (uint32_t y = 0; y < n; ++y)
    for (uint32_t x = 0; x < n; ++x) {
      const uint32_t m = mask[y * n + x], tx = x + 7, ty = y - 3;
      // The coordinates are unsigned, so a shift past the top or left edge would wrap to a huge
      // value and be caught by the same comparison as one past the far edge.
      if (!m || tx >= n || ty >= n) continue;
      // Multiplying by 32897 and shifting by 23 divides by 255, rounding down, without a division.
      // The backdrop's alpha is 0.6 x 255 = 153, so under a full mask 39015 becomes 153 again.
      const uint32_t covered = (uint32_t(backdrop.pixel(x, y)[3]) * m * 32897u) >> 23;
      // The shadow's opacity scales what the box covers: 0.7 x 153 = 107.1, stored as 107.
      image.pixel(tx, ty)[3] = uint8_t(std::lround(0.7f * float(covered)));
    }
  image.pixels = codec::gaussian_blur_rgba_clamped({image.pixels, n, n}, 3.0).pixels;
  // Premultiplied only after the blur, because the blur needed the constant straight colour and
  // the blend takes premultiplied pixels.
  for (size_t i = 0; i < image.pixels.size(); i += 4)
    for (int k = 0; k < 3; ++k) image.pixels[i + k] = uint8_t(mul255(image.pixels[i + k], image.pixels[i + 3]));
  draw_surface_blended(want, image, ImageDrawParams{}, RasterTransform{}, nullptr, 0);
  size_t compared = 0;
  for (uint32_t y = 0; y < n; ++y)
    for (uint32_t x = 0; x < n; ++x) {
      if (mask[y * n + x]) continue;  // inside, the box paints over the shadow
      EXPECT_EQ(rt::px(ours, x, y), rt::px(want, x, y)) << x << "," << y;
      ++compared;
    }
  // This point lies inside the shadow, at columns 17 to 32 and rows 7 to 22, but outside the box.
  // It fails if both images agree merely because neither has a shadow.
  EXPECT_GT(rt::px(ours, 30, 20)[2], rt::px(backdrop, 30, 20)[2]);  // the shadow is there
  // 3600 pixels less the box's 256 leaves 3344, so a mask that wrongly excluded much of the page
  // would be noticed.
  EXPECT_GT(compared, 3000u);
}

}  // namespace backdrop

// Takes whole points for the fallback tests below; the backdrop tests bring in their own helper of
// the same name inside their namespace.
const Pt P(int v) { return Pt::from_points(v); }

TEST(Fallbacks, FilteredFormRaster) {
  canvas::PaintFilterSpec invert;
  invert.invert = 1;
  const std::vector<canvas::Command> form = {cmd::SetFillColor{{1, 1, 1}}, cmd::DrawRect{P(0), P(0), P(72), P(72)}};
  // DPI 50 counts as 72; a pointwise filter keeps the whole box plus a pixel.
  auto r = rasterize_filtered_form(P(200), P(200), P(72), P(72), form, P(10), P(10), P(72), P(72), invert, false, 50,
                                   nullptr, false);
  ASSERT_TRUE(r.ok());
  // Two levels of result: ok() tells whether the call failed, and the value inside may still be
  // empty when there is nothing to draw. Both must be checked before the raster is read.
  ASSERT_TRUE(*r);
  // 72 pt at 72 DPI is 72 px, plus one pixel on each side.
  EXPECT_EQ((*r)->width, 74u);
  // Row 37, column 37 of a 74 px wide raster with four bytes per pixel: the middle of the square,
  // away from the antialiased rim.
  EXPECT_EQ((*r)->pixels[size_t(37 * 74 + 37) * 4], 0);  // white inverted to black
  EXPECT_EQ((*r)->pixels[size_t(37 * 74 + 37) * 4 + 3], 255);
  // Outside the page: nothing to draw.
  auto outside = rasterize_filtered_form(P(200), P(200), P(72), P(72), form, P(300), P(10), P(72), P(72), invert,
                                         false, 300, nullptr, false);
  ASSERT_TRUE(outside.ok());
  EXPECT_FALSE(*outside);
  // Refused before allocating past 2^28 pixels.
  auto huge = rasterize_filtered_form(P(100000), P(100000), P(72), P(72), form, P(0), P(0), P(50000), P(50000), invert,
                                      false, 300, nullptr, false);
  ASSERT_FALSE(huge.ok());
  // 50000 pt at 300 DPI is 208333.3 px, rounded up to 208334, and the pixel on each side makes
  // 208336.
  EXPECT_EQ(huge.error().to_string(), "invalid filtered-form raster size 208336x208336 at 300 DPI");
}

// A shadow form's raster moves with the pixel grid: whole pixels apart
// (0.24 pt at 300 DPI), the pixels are equal and the corners exactly apart.
TEST(Fallbacks, FilteredFormPixelsDependOnlyOnTheGridPhase) {
  // Translucent, with a slanted edge and a curve, so that even a small change in subpixel position
  // would alter the antialiased bytes.
  const std::vector<canvas::Command> form = {cmd::SetFillColor{{0.2f, 0.1f, 0.4f}}, cmd::SetOpacity{0.4f, 0.4f},
                                             cmd::MoveTo{P(6), P(6)}, cmd::LineTo{P(60), P(6)},
                                             cmd::CurveTo{P(66), P(6), P(66), P(12), P(66), P(20)},
                                             cmd::LineTo{P(6), P(30)}, cmd::ClosePath{}, cmd::Fill{}};
  canvas::PaintFilterSpec blur;
  blur.blur_radius = Pt::from_milli(1500);
  const Pt page = P(600);
  auto raster_at = [&](Pt x, Pt y) {
    // The check inside has to be an EXPECT, since a fatal ASSERT returns void and cannot be used
    // in a lambda that returns a value.
    auto r = rasterize_filtered_form(page, page, P(72), P(36), form, x, y, P(72), P(36), blur, true, 300, nullptr,
                                     false);
    EXPECT_TRUE(r.ok() && *r);
    return **r;
  };
  for (const auto& [x, y] : {std::pair{Pt::from_milli(40123), Pt::from_milli(50077)},
                             std::pair{Pt::from_milli(100000), Pt::from_milli(200200)}}) {
    auto place = filtered_form_placement(page, page, x, y, P(72), P(36), blur, 300);
    ASSERT_TRUE(place.ok() && *place);
    // The comparison holds only for a raster that lies fully on the page; a cut one would change
    // size with its position.
    EXPECT_FALSE((*place)->cut_by_page);
    const FallbackRaster a = raster_at(x, y);
    for (const auto& [dx, dy] : {std::pair{7, 0}, std::pair{0, 13}, std::pair{250, 301}}) {
      // One pixel at 300 DPI is 72 / 300 = 0.24 pt, or 240 thousandths. A step of 250 pixels is
      // therefore exactly 60 pt, and no fraction of a pixel creeps in.
      const Pt sx = Pt::from_milli(240 * dx), sy = Pt::from_milli(240 * dy);
      auto moved = filtered_form_placement(page, page, x + sx, y + sy, P(72), P(36), blur, 300);
      ASSERT_TRUE(moved.ok() && *moved);
      // An equal phase means the form sits at the same fraction of a pixel, which is what allows
      // one raster to serve both places.
      EXPECT_EQ((*moved)->phase_x, (*place)->phase_x);
      EXPECT_EQ((*moved)->phase_y, (*place)->phase_y);
      EXPECT_EQ((*moved)->origin_x - (*place)->origin_x, sx);
      const FallbackRaster b = raster_at(x + sx, y + sy);
      EXPECT_EQ(a.pixels, b.pixels) << dx << "," << dy;
      EXPECT_EQ(b.x - a.x, sx);
      EXPECT_EQ(b.y - a.y, sy);
    }
  }
  // Across the page's edge the raster is cut: no sharing.
  auto edge = filtered_form_placement(page, page, P(560), P(10), P(72), P(36), blur, 300);
  ASSERT_TRUE(edge.ok() && *edge);
  EXPECT_TRUE((*edge)->cut_by_page);
  auto left = filtered_form_placement(page, page, P(-5), P(10), P(72), P(36), blur, 300);
  ASSERT_TRUE(left.ok() && *left);
  EXPECT_TRUE((*left)->cut_by_page);
  auto outside = filtered_form_placement(page, page, P(700), P(10), P(72), P(36), blur, 300);
  // Wholly off the page is not an error: the call succeeds with an empty placement.
  ASSERT_TRUE(outside.ok());
  EXPECT_FALSE(*outside);
}

TEST(Fallbacks, MaskCoverage) {
  FallbackMaskLayer white{"w", canvas::MaskMode::Luminance, canvas::MaskComposite::Add,
                          {cmd::SetFillColor{{1, 1, 1}}, cmd::DrawRect{P(0), P(0), P(10), P(10)}}, P(10), P(10)};
  auto r = rasterize_mask_layers(std::vector<FallbackMaskLayer>{white}, P(10), P(10), 72, nullptr, false);
  ASSERT_TRUE(r.ok() && *r);
  // White has full luminance, so the mask lets everything through.
  EXPECT_EQ((*r)->values.front(), 255);
  // A mask layer with no commands covers nothing, and this comes back as an empty result, not as
  // an array of zeros.
  FallbackMaskLayer empty{"e", canvas::MaskMode::Alpha, canvas::MaskComposite::Add, {}, P(10), P(10)};
  auto none = rasterize_mask_layers(std::vector<FallbackMaskLayer>{empty}, P(10), P(10), 72, nullptr, false);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
  // 60000 pt at 300 DPI is 250000 px a side. The size alone makes the call fail, although the
  // layer has nothing to draw.
  auto huge = rasterize_mask_layers(std::vector<FallbackMaskLayer>{empty}, P(60000), P(60000), 300, nullptr, false);
  EXPECT_FALSE(huge.ok());
}

}  // namespace
}  // namespace miraloten::raster
