// Forms, shadings, images, soft masks and raster fallbacks in page content.
#include <gtest/gtest.h>

#include "codec/flate.h"
#include "codec/png.h"
#include "content_fixture.h"
#include "core/base64.h"
#include "pdf/content/images.h"
#include "pdf/content/shading.h"

namespace miraloten::pdf::testing {
namespace {

using canvas::Command;
using canvas::ShadingStop;

// The search restarts one character after each hit, so overlapping matches count too: "aa" in
// "aaa" gives 2.
size_t count(const std::string& s, std::string_view what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// Places a whole, unclipped source. The cases that crop build their DrawImage by hand to fill the
// last field.
cmd::DrawImage image(Pt x, Pt y, Pt w, Pt h, std::string id) {
  return cmd::DrawImage{x, y, w, h, std::move(id), false, std::nullopt};
}

std::vector<Command> square() {
  return {cmd::DrawRect{pt(0), pt(0), pt(10), pt(10)}};
}

// The two compiles share one writer, so form numbers run on from the first to the second.
// Placement divides the drawn size by the form's own size and flips y from the page top: 200 / 100
// gives the scale 2, and 800 - 20 - 50 gives 730. In the second compile form "a" has width 0,
// where that division has no result, and the scale stays 1. The undefined "zz" writes nothing.
TEST(Forms, PlacementNamesAndNesting) {
  ContentRun run(options_for(PdfProfile::None), pt(800));
  EXPECT_EQ(run.compile({cmd::DefineForm{"f", pt(100), pt(50), square()},
                         cmd::DrawForm{pt(10), pt(20), pt(200), pt(50), "f"}},
                        pt(800)),
            "q\n2 0 0 1 10 730 cm\n/Fm1 Do\nQ\n");
  // A form that draws another: the inner one is written first.
  EXPECT_EQ(run.compile({cmd::DefineForm{"b", pt(5), pt(5), square()},
                         cmd::DefineForm{"a", pt(0), pt(10), {cmd::DrawForm{pt(0), pt(0), pt(5), pt(5), "b"}}},
                         cmd::DrawForm{pt(0), pt(0), pt(7), pt(10), "a"}, cmd::DrawForm{pt(0), pt(0), pt(1), pt(1), "zz"}},
                        pt(800)),
            "q\n1 0 0 1 0 790 cm\n/Fm3 Do\nQ\n");
  // The three are "f", "b" and "a"; drawing the undefined "zz" adds no entry.
  EXPECT_EQ(run.w.forms.size(), 3u);
  // The inner form "b" took its number before the outer "a", which is why "a" is drawn as Fm3
  // above.
  EXPECT_EQ(run.w.forms[1].name, "Fm2");
  EXPECT_NE(run.written().find("/BBox [0 0 5 5] /Resources 3 0 R"), std::string::npos);
}

// Two separate guards are tested: a form that reaches itself is named in the error, while a chain
// without a cycle is stopped by its depth alone. Each failure is reported for the whole compile,
// not skipped like an undefined form.
TEST(Forms, CyclesAndDepthAreRefused) {
  ContentRun run;
  EXPECT_EQ(run.compile({cmd::DefineForm{"loop", pt(1), pt(1), {cmd::DrawForm{pt(0), pt(0), pt(1), pt(1), "loop"}}},
                         cmd::DrawForm{pt(0), pt(0), pt(1), pt(1), "loop"}}),
            "error: form \"loop\" draws itself");
  std::vector<Command> chain;
  // Each form draws the next one, so 70 links pass the limit of 64. The last link points at "d70",
  // which is never defined, but the depth error comes before that matters.
  for (int i = 0; i < 70; ++i)
    chain.push_back(cmd::DefineForm{"d" + std::to_string(i), pt(1), pt(1),
                                    {cmd::DrawForm{pt(0), pt(0), pt(1), pt(1), "d" + std::to_string(i + 1)}}});
  chain.push_back(cmd::DrawForm{pt(0), pt(0), pt(1), pt(1), "d0"});
  ContentRun deep;
  EXPECT_EQ(deep.compile(chain), "error: forms nested deeper than 64 levels");
}

TEST(Forms, SharingComparesSizeAndBytes) {
  PdfWriterOptions o = options_for(PdfProfile::None);
  // With this option on, forms under different ids become one object when size, content and kind
  // agree. Here "a" and "b" do, so both draw Fm1.
  o.share_identical_resources = true;
  ContentRun run(o);
  const std::string got = run.compile({
      cmd::DefineForm{"a", pt(10), pt(10), square()}, cmd::DefineForm{"b", pt(10), pt(10), square()},
      cmd::DefineForm{"c", pt(20), pt(10), square()}, cmd::DefineIsolatedForm{"d", pt(10), pt(10), square()},
      cmd::DrawForm{pt(0), pt(0), pt(10), pt(10), "a"}, cmd::DrawForm{pt(0), pt(0), pt(10), pt(10), "b"},
      cmd::DrawForm{pt(0), pt(0), pt(10), pt(10), "c"}, cmd::DrawForm{pt(0), pt(0), pt(10), pt(10), "d"}});
  EXPECT_EQ(count(got, "/Fm1 Do"), 2u);
  EXPECT_EQ(count(got, "/Fm2 Do"), 1u);  // another size: its own BBox
  // "d" has the size and bytes of "a", so only its isolated group keeps it apart. Merging the two
  // would change how its content blends.
  EXPECT_EQ(count(got, "/Fm3 Do"), 1u);  // isolated
  EXPECT_NE(run.written().find("/Group << /S /Transparency /I true /K false >>"), std::string::npos);
}

// The last argument of compile is the page index, and it decides which definition of "s" counts.
// Within page 0 the second definition is ignored, so one form is written. Page 1 repeats the
// content and gets Fm1 back. Page 2 defines a 5 pt form drawn at 10 pt, hence the scale 2 and a
// new Fm2.
TEST(Forms, FirstDefinitionPerPageLaterPagesRedefine) {
  ContentRun run;
  run.compile({cmd::DefineForm{"s", pt(10), pt(10), square()},
               cmd::DefineForm{"s", pt(20), pt(20), {cmd::Fill{}}}, cmd::DrawForm{pt(0), pt(0), pt(10), pt(10), "s"}},
              pt(792), true, 0);
  EXPECT_EQ(run.w.forms.size(), 1u);
  // The same id and content on a later page: the same form.
  EXPECT_EQ(run.compile({cmd::DefineForm{"s", pt(10), pt(10), square()}, cmd::DrawForm{pt(0), pt(0), pt(10), pt(10), "s"}},
                        pt(792), true, 1),
            "q\n1 0 0 1 0 782 cm\n/Fm1 Do\nQ\n");
  // Other content under the id on a later page: that page's own form.
  EXPECT_EQ(run.compile({cmd::DefineForm{"s", pt(5), pt(5), {cmd::Fill{}}}, cmd::DrawForm{pt(0), pt(0), pt(10), pt(10), "s"}},
                        pt(792), true, 2),
            "q\n2 0 0 2 0 782 cm\n/Fm2 Do\nQ\n");
}

canvas::shading::Axial axial(std::vector<ShadingStop> stops) { return {0, 0, 100, 0, std::move(stops)}; }

TEST(Shadings, FunctionsAndSharing) {
  // One writer serves both compiles, so the second shows what separates shadings that have equal
  // stops.
  ContentRun run;
  const ShadingStop red{0, {1, 0, 0}, 1}, blue{1, {0, 0, 1}, 1};
  EXPECT_EQ(run.compile({cmd::ShadingFill{axial({red, blue})}, cmd::ShadingFill{axial({red, blue})}}),
            "/Sh1 sh\n/Sh1 sh\n");
  EXPECT_NE(run.written().find("<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>"),
            std::string::npos);
  // The stops are the same but the page is 500 high instead of the default. Shading coordinates
  // are flipped against the page height, so the first object cannot serve here and a second one is
  // written.
  EXPECT_EQ(run.compile({cmd::ShadingFill{axial({red, blue})}}, pt(500)), "/Sh2 sh\n");

  // The stops leave 0 to 0.2 and 0.8 to 1 uncovered, so constant pieces are added on both sides of
  // the ramp. That makes three functions, numbered from the given 10 as 10, 11 and 12, and a
  // stitching function 13 that joins them at 0.2 and 0.8.
  ShadingObjects o = write_shading_function(std::vector<ShadingStop>{{0.2f, {1, 0, 0}, 1}, {0.8f, {0, 0, 1}, 1}}, 10, false);
  ASSERT_EQ(o.bodies.size(), 4u);
  EXPECT_EQ(o.bodies[3], "<< /FunctionType 3 /Domain [0 1] /Functions [10 0 R 11 0 R 12 0 R] /Bounds [0.2 0.8] "
                         "/Encode [0 1 0 1 0 1] >>");
  // This is the object number the shading has to point to: the stitching function, not the first
  // body.
  EXPECT_EQ(o.referenced, 13u);
}

// A PDF shading carries no alpha, so the opacity of the stops goes into a soft mask set through
// GS1. The q and Q around it keep the mask from applying to what is drawn later.
TEST(Shadings, TranslucentStopsGetALuminosityMask) {
  PdfWriterOptions o = options_for(PdfProfile::None);
  o.color_space = OutputColorSpace::Cmyk;
  ContentRun run(o);
  EXPECT_EQ(run.compile({cmd::ShadingFill{axial({{0, {1, 0, 0}, 1}, {1, {0, 0, 1}, 0.5f}})}}),
            "q\n/GS1 gs\n/Sh1 sh\nQ\n");
  const std::string out = run.written();
  // The output colour space applies to the visible ramp only; the mask keeps its own RGB space
  // even when the document is CMYK.
  EXPECT_NE(out.find("/ColorSpace /DeviceCMYK"), std::string::npos);
  EXPECT_NE(out.find("/ShadingType 2 /ColorSpace /DeviceRGB"), std::string::npos);  // the grey ramp
  EXPECT_NE(out.find("/MaskSh sh\n"), std::string::npos);
  EXPECT_NE(out.find("/S /Luminosity"), std::string::npos);

  // Colours are weighted by alpha while they are blended and divided by it afterwards. At 127/128
  // the red weight is 1/128 and blue weighs nothing, so (1/128) / (1/128) gives pure red again.
  const canvas::Shading un = unpremultiplied_color_stops(axial({{0, {1, 0, 0}, 1}, {1, {0, 0, 1}, 0}}));
  const auto& stops = std::get<canvas::shading::Axial>(un).stops;
  // The ramp is resampled in 128 equal steps, which takes 129 stops with both ends.
  ASSERT_EQ(stops.size(), 129u);
  EXPECT_EQ(stops[127].color, (canvas::Color{1, 0, 0}));
  // Alpha is 0 here, so there is nothing to divide by and the colour is set to black.
  EXPECT_EQ(stops[128].color, (canvas::Color{0, 0, 0}));
}

TEST(Shadings, RadialHardStopsBecomeABandProgram) {
  // Two stops share the offset 0.5, so the colour jumps there instead of blending. The circles are
  // concentric and the inner radius is 0, so the distance from the centre alone picks the band.
  canvas::shading::Radial r{10, 10, 0, 10, 10, 50, {{0, {1, 0, 0}, 1}, {0.5f, {1, 0, 0}, 1}, {0.5f, {0, 0, 1}, 1}, {1, {0, 0, 1}, 1}}, true};
  const ShadingObjects o = write_shading_object(r, 1, pt(100), false);
  ASSERT_EQ(o.bodies.size(), 2u);
  // The program squares and adds x and y, takes the root and compares it with 0.5. Distance is
  // measured in units of the outer radius, because the matrix scales by 50.
  EXPECT_NE(o.bodies[0].find("{ dup mul exch dup mul add sqrt dup 0.5 le { pop 1 0 0 } { pop 0 0 1 } ifelse }"),
            std::string::npos)
      << o.bodies[0];
  // The matrix puts the origin at the centre: x is 10 and y is 100 - 10 = 90. The negative 50
  // flips y.
  EXPECT_EQ(o.bodies[1], "<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [-1000 1000 -1000 1000] /Matrix [50 0 0 -50 "
                         "10 90] /Function 1 0 R >>");
}

TEST(Shadings, ConicWedgeCounts) {
  // The middle count fits one wedge per 2 units of circumference: 2 * pi * 100 / 2 is 314. The
  // same sum gives about 31 for radius 10 and 3141 for radius 1000, so the outer cases show the
  // lower bound 128 and the upper bound 720.
  for (auto [radius, wedges] : {std::pair{10.0f, 128}, {100.0f, 314}, {1000.0f, 720}}) {
    ContentRun run;
    canvas::shading::Conic c{50, 50, radius, 0, {{0, {1, 0, 0}, 1}, {1, {0, 0, 1}, 1}}, false};
    const std::string got = run.compile({cmd::ShadingFill{c}});
    // A wedge is a closed, filled path of its own, so its closing operators can be counted.
    EXPECT_EQ(count(got, "h\nf\n"), size_t(wedges)) << radius;
  }
  ContentRun clear;
  // Both stops have alpha 0, so no wedge is written and only the empty save and restore pair
  // remains.
  canvas::shading::Conic c{50, 50, 10, 0, {{0, {1, 0, 0}, 0}, {1, {0, 0, 1}, 0}}, false};
  EXPECT_EQ(clear.compile({cmd::ShadingFill{c}}), "q\nQ\n");
}

// A layer made only of clips, state and gradients can serve as a mask without being rasterised.
// The returned program keeps the commands in order and turns the alpha of each stop into grey:
// 0.25 becomes (0.25, 0.25, 0.25).
TEST(VectorMasks, GradientOnlyLayers) {
  const canvas::Shading g = axial({{0, {1, 0, 0}, 1}, {1, {0, 0, 1}, 0.25f}});
  const std::vector<Command> layer = {cmd::SaveState{}, cmd::ClipRect{pt(0), pt(0), pt(1), pt(1)}, cmd::ShadingFill{g},
                                      cmd::RestoreState{}};
  auto program = vector_mask_commands(layer);
  ASSERT_TRUE(program.has_value());
  EXPECT_EQ(program->size(), 4u);
  EXPECT_EQ(std::get<canvas::shading::Axial>(std::get<cmd::ShadingFill>((*program)[2]).shading).stops[1].color,
            (canvas::Color{0.25f, 0.25f, 0.25f}));
  std::vector<Command> with_fill = layer;
  // One plain fill is enough to refuse the whole layer.
  with_fill.push_back(cmd::Fill{});
  EXPECT_FALSE(vector_mask_commands(with_fill));
  // A layer that clips but paints no gradient is refused as well.
  EXPECT_FALSE(vector_mask_commands(std::vector<Command>{cmd::ClipRect{}}));
  EXPECT_TRUE(vector_mask_commands(std::vector<Command>{cmd::SetOpacity{1, 1}, cmd::ShadingFill{g}}));
  // An opacity of 1 changes nothing and is accepted above; 0.5 would have to be multiplied into
  // the ramp, so the layer is refused.
  EXPECT_FALSE(vector_mask_commands(std::vector<Command>{cmd::SetOpacity{0.5f, 1}, cmd::ShadingFill{g}}));
}

// Only the first pixel takes the given alpha and the others are opaque, so 255 gives an image
// without transparency and a lower value gives one that needs a soft mask. Both w and h must be at
// least 1, because the first pixel is written directly.
std::string png_data_uri(uint32_t w, uint32_t h, uint8_t alpha) {
  std::vector<uint8_t> rgba(size_t(w) * h * 4, 200);
  for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  rgba[3] = alpha;
  auto png = codec::encode_png(rgba, w, h);
  return "data:image/png;base64," +
         core::encode_base64(std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
}

TEST(Images, PlacementSharingAndClips) {
  PdfWriterOptions o = options_for(PdfProfile::None);
  o.share_identical_resources = true;
  ContentRun run(o);
  const std::string a = png_data_uri(1000, 2, 255);
  const std::string b = "data:image/png;base64," + a.substr(a.find(',') + 1);  // same pixels, other id
  b.size();
  // The y position is 792 - 2 - 20 = 770. The second draw writes its own placement but names the
  // same image.
  EXPECT_EQ(run.compile({image(pt(1), pt(2), pt(100), pt(20), a), image(pt(1), pt(2), pt(100), pt(20), a)}),
            "q\n100 0 0 20 1 770 cm\n/Im1 Do\nQ\nq\n100 0 0 20 1 770 cm\n/Im1 Do\nQ\n");
  EXPECT_EQ(run.w.images.size(), 1u);
  // Columns 100..199 of 1000 pixels: 10 pt further right and 10 pt wide.
  cmd::DrawImage clipped{pt(0), pt(0), pt(100), pt(20), a, false,
                         canvas::ImageSourceClip{pt(10), pt(0), pt(20), pt(20), false}};
  // The clip holds left, top, right and bottom edges, not a size: 10 to 20 of 100 pt is a tenth of
  // the width. The crop is embedded as a separate image, so the data holds just the visible
  // columns.
  EXPECT_EQ(run.compile({clipped}), "q\n10 0 0 20 10 772 cm\n/Im2 Do\nQ\n");
  EXPECT_NE(run.written().find("/Width 100 /Height 2"), std::string::npos);
  // The whole image and its crop are looked up under separate names.
  EXPECT_EQ(run.w.image_names.size(), 2u);
}

TEST(Images, SoftMasksAndMissingSources) {
  ContentRun run;
  run.compile({image(pt(0), pt(0), pt(1), pt(1), png_data_uri(2, 2, 255)),
               image(pt(0), pt(0), pt(1), pt(1), png_data_uri(2, 2, 128))});
  const std::string out = run.written();
  // Only the image with a pixel of alpha 128 gets a mask; the opaque one is embedded without.
  EXPECT_EQ(count(out, "/SMask"), 1u);
  // The list has a URI without a comma, one whose type is no image, one with invalid base64 and an
  // unknown name. Each one leaves the page valid: no image is drawn and the fill colour is written
  // again.
  for (const char* bad : {"data:image/png;base64", "data:a,b,c", "data:image/png;base64,@@@@", "missing.png"}) {
    ContentRun miss;
    EXPECT_EQ(miss.compile({cmd::SetFillColor{{1, 0, 0}}, image(pt(0), pt(0), pt(1), pt(1), bad)}),
              "1 0 0 rg\n1 0 0 rg\n")
        << bad;
  }
  // Without a comma there is no payload to decode; in the next line the payload is plain text, so
  // base64 is not required.
  EXPECT_FALSE(decode_data_uri("data:"));
  EXPECT_EQ(decode_data_uri("data:text/plain,hi")->first, "text/plain");
}

// Black fading from opaque to clear inside a clip: the kind of layer that can stay a vector mask.
std::vector<Command> gradient_layer() {
  return {cmd::ClipRect{pt(0), pt(0), pt(20), pt(20)},
          cmd::ShadingFill{canvas::shading::Axial{0, 0, 20, 0, {{0, {0, 0, 0}, 1}, {1, {0, 0, 0}, 0}}}}};
}

// Every premultiplied (value, alpha) pair un-premultiplies to
// min(255, (c * 255 + a / 2) / a), 0 under alpha 0.
TEST(Images, RasterPixelsAreUnpremultipliedExactly) {
  std::vector<uint8_t> rgba;
  // This covers all 65536 pairs, also those with a colour above its alpha, which correct
  // premultiplied data does not have. Alpha is the row and c the column, which gives the index a *
  // 256 + c used below.
  for (uint32_t a = 0; a < 256; ++a)
    for (uint32_t c = 0; c < 256; ++c) rgba.insert(rgba.end(), {uint8_t(c), uint8_t(255 - c), 0, uint8_t(a)});
  auto image = encode_rgba_image(256, 256, rgba);
  ASSERT_TRUE(image && image->soft_mask);
  auto rgb = codec::inflate_zlib(image->data, 1 << 20);
  auto alpha = codec::inflate_zlib(image->soft_mask->data, 1 << 20);
  ASSERT_TRUE(rgb.ok() && alpha.ok());
  ASSERT_EQ(rgb->size(), size_t(3) << 16);
  // Adding a / 2 rounds to nearest: c = 100 and a = 200 give (25500 + 100) / 200 = 128. With c =
  // 200 and a = 100 the quotient is 510, which the minimum cuts to 255.
  auto straight = [](uint32_t c, uint32_t a) { return a == 0 ? 0u : std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
  for (uint32_t a = 0; a < 256; ++a)
    for (uint32_t c = 0; c < 256; ++c) {
      const size_t i = a * 256 + c;
      ASSERT_EQ((*rgb)[3 * i], straight(c, a)) << c << "/" << a;
      ASSERT_EQ((*rgb)[3 * i + 1], straight(255 - c, a)) << c << "/" << a;
      ASSERT_EQ((*rgb)[3 * i + 2], 0);
      ASSERT_EQ((*alpha)[i], a);
    }
  // A 2 x 2 image needs 16 bytes, so 15 are refused instead of being read past the end.
  EXPECT_FALSE(encode_rgba_image(2, 2, std::vector<uint8_t>(15)));
}

TEST(Masks, VectorGroupOrCoverageImage) {
  ContentRun run;
  const std::vector<Command> defs = {cmd::DefineForm{"content", pt(20), pt(20), square()},
                                     cmd::DefineForm{"grad", pt(20), pt(20), gradient_layer()},
                                     cmd::DefineForm{"path", pt(20), pt(20), square()}};
  std::vector<Command> page = defs;
  // The "grad" layer holds only a clip and a gradient, so the mask is written as a vector group
  // and no image appears.
  page.push_back(cmd::DrawMaskedForm{pt(0), pt(0), pt(20), pt(20), "content", {{"grad", canvas::MaskMode::Alpha, {}}}});
  EXPECT_EQ(run.compile(page), "q\n1 0 0 1 0 772 cm\n/GS1 gs\n/Fm1 Do\nQ\n");
  EXPECT_NE(run.written().find("/BC [0 0 0]"), std::string::npos);
  EXPECT_TRUE(run.w.images.empty());

  page = defs;
  page.push_back(cmd::DrawMaskedForm{pt(0), pt(0), pt(20), pt(20), "content", {{"path", canvas::MaskMode::Alpha, {}}}});
  page.push_back(cmd::DrawMaskedForm{pt(0), pt(0), pt(20), pt(20), "content", {{"path", canvas::MaskMode::Alpha, {}}}});
  // A mask whose form is undefined drops the draw completely: the content does not appear
  // unmasked, and the expected output has two draws, not three.
  page.push_back(cmd::DrawMaskedForm{pt(0), pt(0), pt(20), pt(20), "content", {{"nowhere", canvas::MaskMode::Alpha, {}}}});
  EXPECT_EQ(run.compile(page, pt(792), true, 1),
            "q\n1 0 0 1 0 772 cm\n/GS2 gs\n/Fm1 Do\nQ\nq\n1 0 0 1 0 772 cm\n/GS2 gs\n/Fm1 Do\nQ\n");
  EXPECT_NE(run.written().find("/BC [0]"), std::string::npos);
  // The path mask is drawn as a coverage image, and both draws that use it share this image and
  // GS2.
  ASSERT_EQ(run.w.images.size(), 1u);
  // 20 pt at 300 DPI: an 83 x 83 coverage placed at 0.24 pt a pixel, hanging from the top.
  EXPECT_NE(run.written().find("q\n19.92 0 0 19.92 0 0.08 cm\n/Im1 Do\nQ\n"), std::string::npos);
}

TEST(Fallbacks, FilteredFormsBecomeImagesOnTheRasterGrid) {
  ContentRun run(options_for(PdfProfile::None), pt(800));
  canvas::PaintFilterSpec keep;  // not pointwise: the raster is trimmed to what was painted
  keep.operations = {canvas::filter_op::Url{"#none"}};
  const std::vector<Command> form = {cmd::DrawRect{pt(0), pt(0), pt(24), pt(12)}};
  // 100 x 50 pixels at (6 pt, 12 pt): whole multiples of 6 pt, written from exact products.
  EXPECT_EQ(run.compile({cmd::DefineForm{"f", pt(24), pt(12), form},
                         cmd::DrawFilteredForm{pt(6), pt(12), pt(24), pt(12), "f", keep, false}},
                        pt(800)),
            "q\n24 0 0 12 6 776 cm\n/Im1 Do\nQ\n");
  // Off the grid: the flip and the pixel matrix.
  const std::string off = run.compile({cmd::DrawFilteredForm{pt(1), pt(12), pt(24), pt(12), "f", keep, false}}, pt(800));
  // At x = 1 pt the left edge is at pixel 4.17 and the right edge at 104.17. The raster covers
  // every pixel touched, 4 to 104, so it is 101 wide and not 100.
  EXPECT_EQ(off.substr(0, 32), "q\n0.24 0 0 -0.24 0 800 cm\n101 0 ") << off;
  EXPECT_EQ(off.substr(off.size() - 10), "/Im2 Do\nQ\n");
  // Undefined forms draw nothing; a form wider than the raster limit fails the page.
  EXPECT_EQ(run.compile({cmd::DrawFilteredForm{pt(0), pt(0), pt(1), pt(1), "none", keep, false}}), "");
  ContentRun big(options_for(PdfProfile::None), pt(800));
  // The page is enlarged so that the draw is not cut to it first. At 0.24 pt a pixel, 50000 pt is
  // 208333.3 pixels, rounded up to 208334.
  big.w.page_width = pt(100000);
  big.w.page_height = pt(100000);
  EXPECT_EQ(big.compile({cmd::DefineForm{"f", pt(24), pt(12), form},
                         cmd::DrawFilteredForm{pt(0), pt(0), pt(50000), pt(50000), "f", keep, false}}),
            "error: filtered form rasterization failed: invalid filtered-form raster size 208334x208334 at 300 DPI");
}

// Alike shadow forms at the same grid phase are rasterised and embedded once;
// every draw still writes what a writer that saw it alone writes.
TEST(Fallbacks, AlikeShadowsShareOneRaster) {
  canvas::PaintFilterSpec blur;
  blur.blur_radius = pt(1.5);
  const std::vector<Command> shape = {cmd::SetFillColor{{0, 0, 0}}, cmd::SetOpacity{0.4f, 0.4f},
                                      cmd::DrawRect{pt(5.25), pt(5.25), pt(30), pt(20)}};
  // Whole pixels apart (0.24 pt), off by a fraction, and across the page edge.
  const std::pair<double, double> at[] = {{40.13, 50.2}, {40.13 + 2.4, 50.2 + 24}, {40.2, 50.2},
                                          {40.13, 50.2 + 48}, {600, 50.2}};
  std::vector<Command> page;
  std::string expected;
  for (size_t i = 0; i < std::size(at); ++i) {
    const std::string id = "box-shadow:" + std::to_string(i);
    const Command define = cmd::DefineForm{id, pt(40.5), pt(30.5), shape};
    const Command draw = cmd::DrawFilteredForm{pt(at[i].first), pt(at[i].second), pt(40.5), pt(30.5), id, blur, true};
    page.push_back(define);
    page.push_back(draw);
    // A new writer for each draw gives the reference output; nothing can be shared there, so its
    // image is always Im1.
    ContentRun alone(options_for(PdfProfile::None), pt(800));
    std::string one = alone.compile({define, draw}, pt(800));
    ASSERT_EQ(one.substr(one.size() - 10), "/Im1 Do\nQ\n") << one;
    // Draws 0, 1 and 3 lie 10, 100 or 200 whole pixels apart and share a raster. Draw 2 is shifted
    // by 0.07 pt, a fraction of a pixel, and draw 4 is cut by the page edge, so both need their
    // own.
    const char* name[] = {"/Im1", "/Im1", "/Im2", "/Im1", "/Im3"};
    // The placement is kept from the lone run and only the image name is replaced, as the last 10
    // characters are exactly the name, Do and Q.
    expected += one.substr(0, one.size() - 10) + name[i] + " Do\nQ\n";
  }
  ContentRun run(options_for(PdfProfile::None), pt(800));
  EXPECT_EQ(run.compile(page, pt(800)), expected);
  EXPECT_EQ(run.w.images.size(), 3u);
}

// Shadows at many grid phases are made on workers while the page compiles:
// each draw writes what a writer that saw it alone writes, whichever thread
// made its raster; a page that fails part way leaves no worker behind and
// the writer goes on.
TEST(Fallbacks, ShadowsMadeAheadMatchTheirDrawsAlone) {
  canvas::PaintFilterSpec blur;
  blur.blur_radius = pt(1.5);
  const std::vector<Command> shape = {cmd::SetFillColor{{0, 0, 0}}, cmd::SetOpacity{0.4f, 0.4f},
                                      cmd::DrawRect{pt(5.25), pt(5.25), pt(30), pt(20)}};
  auto page_of = [&](double dx, std::string* expected) {
    std::vector<Command> page;
    // Steps of 0.01 pt are 1/24 of a 0.24 pt pixel, so the 24 draws have 24 different phases in x
    // and none can borrow the raster of another.
    for (int i = 0; i < 24; ++i) {
      const std::string id = "box-shadow:" + std::to_string(i);
      const Command define = cmd::DefineForm{id, pt(40.5), pt(30.5), shape};
      const Command draw = cmd::DrawFilteredForm{pt(40 + dx + 0.01 * i), pt(50 + 31 * (i % 12)), pt(40.5), pt(30.5),
                                                 id, blur, true};
      page.push_back(define);
      page.push_back(draw);
      // The failing page needs no reference output, so it passes null and skips the lone runs.
      if (!expected) continue;
      ContentRun alone(options_for(PdfProfile::None), pt(800));
      std::string one = alone.compile({define, draw}, pt(800));
      *expected += one.substr(0, one.size() - 10) + "/Im" + std::to_string(i + 1) + " Do\nQ\n";
    }
    return page;
  };
  std::string expected;
  const std::vector<Command> page = page_of(0, &expected);
  ContentRun run(options_for(PdfProfile::None), pt(800));
  EXPECT_EQ(run.compile(page, pt(800), true, 0), expected);
  EXPECT_EQ(run.w.images.size(), 24u);

  // Half a step of offset puts these draws between the phases of the first page, so its rasters
  // cannot serve and new ones have to be made.
  std::vector<Command> failing = page_of(0.005, nullptr);
  canvas::PaintFilterSpec keep;
  keep.operations = {canvas::filter_op::Url{"#none"}};
  // Three define and draw pairs come first, so "box-shadow:0" is already defined and the failure
  // falls in the middle of the page, with more shadows still to come.
  failing.insert(failing.begin() + 6, cmd::DrawFilteredForm{pt(0), pt(0), pt(50000), pt(50000), "box-shadow:0", keep,
                                                            false});
  const Pt width = run.w.page_width, height = run.w.page_height;
  run.w.page_width = run.w.page_height = pt(100000);  // the large draw is not cut to the page
  EXPECT_EQ(run.compile(failing, pt(800), true, 1),
            "error: filtered form rasterization failed: invalid filtered-form raster size 208334x208334 at 300 DPI");
  run.w.page_width = width;
  run.w.page_height = height;
  // The same bytes, image names included, show that the failed page left the images of page 0
  // usable and in place.
  EXPECT_EQ(run.compile(page, pt(800), true, 2), expected);
}

// A later page that defines a shadow's id again draws its own shape, also
// when its draws are rasterised ahead.
TEST(Fallbacks, RedefinedShadowFormsDrawTheirOwnShape) {
  canvas::PaintFilterSpec blur;
  blur.blur_radius = pt(1);
  auto shape = [](double width) {
    return std::vector<Command>{cmd::SetFillColor{{0, 0, 0}}, cmd::DrawRect{pt(4), pt(4), pt(width), pt(10)}};
  };
  // The second draw is 0.1 pt further right, less than half a pixel, so each page needs two
  // rasters and not one shared between its draws.
  auto page_of = [&](double width) {
    return std::vector<Command>{cmd::DefineForm{"s", pt(40), pt(18), shape(width)},
                                cmd::DrawFilteredForm{pt(10), pt(10), pt(40), pt(18), "s", blur, true},
                                cmd::DrawFilteredForm{pt(10.1), pt(40), pt(40), pt(18), "s", blur, true}};
  };
  ContentRun run(options_for(PdfProfile::None), pt(800));
  const std::string first = run.compile(page_of(20), pt(800), true, 0);
  const std::string second = run.compile(page_of(30), pt(800), true, 1);
  ContentRun alone(options_for(PdfProfile::None), pt(800));
  EXPECT_EQ(alone.compile(page_of(20), pt(800), true, 0), first);
  ContentRun fresh(options_for(PdfProfile::None), pt(800));
  // The reference for the second page comes from a writer that never saw the first shape. Its
  // images are numbered from 1, so they are renamed before the comparison; the old and new names
  // have equal length, which lets the replacement work in place.
  std::string expected = fresh.compile(page_of(30), pt(800), true, 0);
  // Named after the first page's two images.
  for (auto [from, to] : {std::pair{"/Im2 ", "/Im4 "}, std::pair{"/Im1 ", "/Im3 "}})
    for (size_t at = expected.find(from); at != std::string::npos; at = expected.find(from, at + 1))
      expected.replace(at, 5, to);
  EXPECT_EQ(second, expected);
  // Two images for each page: a raster reused only because the id "s" matches would leave fewer.
  EXPECT_EQ(run.w.images.size(), 4u);
}

}  // namespace
}  // namespace miraloten::pdf::testing
