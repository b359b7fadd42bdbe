// Colours, functions, shadings, soft masks and image decoding of the page
// rasteriser.
#include <chrono>

#include "codec/png.h"
#include "core/base64.h"
#include "fixture.h"
#include "pdfraster/forms.h"
#include "pdfraster/function.h"
#include "pdfraster/image.h"

namespace pdfraster_test {
namespace {

TEST(PdfRasterColor, ValuesToRgb) {
  // Red is 127 * 127 / 255, about 63. For green and blue 255 - 128 would be 127, and the expected
  // 126 pins the exact arithmetic of the conversion, so a version that rounds differently fails
  // here.
  EXPECT_EQ(device_pixel_to_rgb(DeviceFamily::Cmyk, std::vector<uint8_t>{128, 0, 0, 128}), (Rgb8{63, 126, 126}));
  EXPECT_EQ(device_pixel_to_rgb(DeviceFamily::Cmyk, std::vector<uint8_t>{255, 0, 0, 0}), (Rgb8{0, 255, 255}));
  // Without a colour space the number of operands has to settle the family, and two operands fit
  // none of them.
  EXPECT_FALSE(color_to_rgb(std::vector<float>{0.1f, 0.2f}, nullptr));
  // Four RGB entries: fractions up to 1 of the table, indices above.
  RasterColorSpace indexed{RasterColorSpace::Indexed{{0, 0, 0, 10, 10, 10, 20, 20, 20, 30, 30, 30}, DeviceFamily::Rgb}};
  // The table's last index is 3. Operand 1 counts as a fraction and picks entry 3, and 0.5 gives
  // 1.5, rounded to entry 2. Operand 2 is above 1 and so is an index, and 7 is cut back to entry
  // 3.
  struct Case {
    float operand;
    uint8_t entry_value;
  } cases[] = {{2, 20}, {1, 30}, {0.5f, 20}, {7, 30}, {0, 0}};
  for (const Case& c : cases) {
    auto rgb = color_to_rgb(std::vector<float>{c.operand}, &indexed);
    ASSERT_TRUE(rgb);
    EXPECT_FLOAT_EQ((*rgb)[0], float(c.entry_value) / 255.0f) << c.operand;
  }
}

TEST(PdfRasterColor, ParsedSpaces) {
  Doc d;
  // The component count and the Alternate disagree on purpose. The space below comes out as RGB,
  // so N decides.
  ObjectId icc3 = d.stream("<< /N 3 /Alternate /DeviceCMYK >>", "");
  ObjectId icc2 = d.stream("<< /N 2 >>", "");
  // Two samples of three bytes, black and white, give a straight ramp. The length is passed
  // because the data starts with zero bytes.
  ObjectId ramp = d.stream("<< /FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [2] /BitsPerSample 8 >>",
                           std::string("\0\0\0\xff\xff\xff", 6));
  // Two RGB samples need six bytes, and this stream has five.
  ObjectId short_ramp = d.stream("<< /FunctionType 0 /Domain [0 1] /Size [2] >>", std::string("\0\0\0\xff\xff", 5));
  // The id is read before the object is added, so the array can name itself. The next add has to
  // be the one that takes this number.
  ObjectId self{d.next, 0};
  d.add(obj("[/Indexed " + ref(self) + " 1 <00>]"));  // names itself as its base
  ObjectId self_sep{d.next, 0};
  d.add(obj("[/Separation /S " + ref(self_sep) + " << /FunctionType 2 /Domain [0 1] /N 1 >>]"));
  auto parse = [&](const std::string& text) { return parse_raster_color_space(d.doc, obj(text)); };
  EXPECT_EQ(parse("/DeviceRGB"), RasterColorSpace::of(DeviceFamily::Rgb));
  EXPECT_EQ(parse("[/DeviceRGB]"), RasterColorSpace::of(DeviceFamily::Rgb));
  // The short name RGB is no colour space here, and an Indexed space without its lookup table is
  // refused as well.
  EXPECT_FALSE(parse("/RGB"));
  EXPECT_FALSE(parse("[/Indexed /DeviceRGB 255]"));
  EXPECT_EQ(parse("[/ICCBased " + ref(icc3) + "]"), RasterColorSpace::of(DeviceFamily::Rgb));
  EXPECT_FALSE(parse("[/ICCBased " + ref(icc2) + "]"));
  // Following the self-reference must end with no colour space and not in endless recursion. The
  // Separation below loops through its alternate space in the same way.
  EXPECT_FALSE(parse_raster_color_space(d.doc, PdfObject(self)));
  EXPECT_FALSE(parse_raster_color_space(d.doc, PdfObject(self_sep)));
  auto sampled = parse("[/Separation /Spot /DeviceRGB " + ref(ramp) + "]");
  ASSERT_TRUE(sampled && sampled->separation());
  // A Separation is kept as a table of ready colours, one for each 8-bit tint. On the
  // black-to-white ramp entry j must be the grey j. The samples cover both ends, their neighbours
  // and the middle.
  for (int j : {0, 1, 128, 254, 255}) EXPECT_EQ(sampled->separation()->table[j], (Rgb8{uint8_t(j), uint8_t(j), uint8_t(j)}));
  EXPECT_FALSE(parse("[/Separation /Spot /DeviceRGB " + ref(short_ramp) + "]"));
  // The function has no exponent, yet the tint 77 gives grey 77, so here a missing N counts as 1.
  // The shading functions below treat the same gap as an error.
  auto gray_ramp = parse("[/Separation /Spot /DeviceGray << /FunctionType 2 /Domain [0 1] >>]");
  ASSERT_TRUE(gray_ramp && gray_ramp->separation());
  EXPECT_EQ(gray_ramp->separation()->table[77], (Rgb8{77, 77, 77}));
}

// Builds the function at depth 0 with a new count of dictionaries, so limits reached in one call
// do not affect the next. The error text is <ok> after a success. A failure returns an empty
// function, which lets tests that check just the message go on.
ShadingFunction build(Doc& d, const std::string& text, std::string* error = nullptr) {
  uint32_t counter = 0;
  auto r = build_shading_function(d.doc, obj(text), 0, counter);
  if (error) *error = error_text(r);
  return r.ok() ? *r : ShadingFunction{};
}

TEST(PdfRasterFunctions, BuildErrors) {
  Doc d;
  const std::string prefix = "invalid configuration: pdf raster shading error: ";
  // Each row departs from a valid function in one respect, so the message can be tied to it. An N
  // that is no number and an N that is absent fail at different places and give different texts.
  struct Case {
    const char* text;
    std::string want;
  } cases[] = {
      {"<< /FunctionType 2 /Domain [0 1] /C0 [0 0] /C1 [1] /N 1 >>", prefix + "inconsistent exponential function components"},
      {"<< /FunctionType 2 /Domain [0 1] /N -1 >>", prefix + "invalid exponential function exponent"},
      {"<< /FunctionType 2 /Domain [0 1] /N /X >>", prefix + "missing exponent"},
      {"<< /FunctionType 2 /Domain [0 1] >>", "invalid configuration: pdf raster error: PDF object is not a dictionary key"},
      {"<< /FunctionType 2 /Domain [1 1] /N 1 >>", prefix + "function domain must increase"},
      {"<< /FunctionType 2 /Domain [0 1 2] /N 1 >>", prefix + "expected a pair of numbers"},
      {"<< /FunctionType 4 /Domain [0 1] >>", prefix + "unsupported gradient FunctionType 4"},
      {"<< /FunctionType 3 /Domain [0 1] /Functions [] /Bounds [] /Encode [] >>", prefix + "invalid stitching function count"},
      {"<< /FunctionType 2 /Domain [0 1] /N 1 /Range [0 1 0 1] >>", prefix + "invalid function range"},
      {"<< /FunctionType 2 /Domain [0 1] /N 1 /Range [1 0] >>", prefix + "invalid function range"},
  };
  for (const Case& c : cases) {
    std::string got;
    build(d, c.text, &got);
    EXPECT_EQ(got, c.want) << c.text;
  }
  // Nesting: 17 levels (depth 0 to 16) build, 18 do not.
  auto nested = [](int levels) {
    std::string f = "<< /FunctionType 2 /Domain [0 1] /N 1 >>";
    // The loop starts at 1 because the inner exponential function is the first level. Each turn
    // wraps it in a stitching function with one part and no bounds.
    for (int i = 1; i < levels; ++i)
      f = "<< /FunctionType 3 /Domain [0 1] /Functions [" + f + "] /Bounds [] /Encode [0 1] >>";
    return f;
  };
  std::string got;
  build(d, nested(17), &got);
  EXPECT_EQ(got, "<ok>");
  build(d, nested(18), &got);
  EXPECT_EQ(got, prefix + "function nesting or count exceeds the gradient limit");
  // 4097 function dictionaries in one shading.
  std::string many = "<< /FunctionType 3 /Domain [0 1] /Functions [";
  std::string bounds, encode;
  for (int i = 0; i < 4096; ++i) {
    many += "<< /FunctionType 2 /Domain [0 1] /N 1 >> ";
    // Stitching needs one bound fewer than it has functions, so the first turn adds none.
    if (i) bounds += "0.5 ";
    encode += "0 1 ";
  }
  // The 4096 parts and the stitching function around them make 4097 dictionaries, one above the
  // limit of 4096.
  build(d, many + "] /Bounds [" + bounds + "] /Encode [" + encode + "] >>", &got);
  EXPECT_EQ(got, prefix + "function nesting or count exceeds the gradient limit");
}

TEST(PdfRasterFunctions, StitchingSidesOfABound) {
  Doc d;
  // The first half is the constant 0. The second half runs from 10 to 20, but its Encode pair 1 0
  // turns it round, so it starts at 20 and falls.
  ShadingFunction f = build(d,
                            "<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 1 0] /Functions ["
                            "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [0] /N 1 >>"
                            "<< /FunctionType 2 /Domain [0 1] /C0 [10] /C1 [20] /N 1 >>] >>");
  // With false the bound belongs to the part on its right, whose input is encoded as 1 and gives
  // 20. With true the value comes from the left part, which is 0. Colour stops at a jump need both
  // values.
  EXPECT_EQ((*evaluate_shading_function(f, false, 0.5))[0], 20);
  EXPECT_EQ((*evaluate_shading_function(f, true, 0.5))[0], 0);
  // Away from a bound the side makes no difference: 0.75 is halfway through the second part,
  // encoded as 0.5, which gives 15.
  EXPECT_EQ((*evaluate_shading_function(f, true, 0.75))[0], 15);
  // The domain reaches below zero, where a square root has no real value. The function builds, and
  // the error comes when it is evaluated.
  ShadingFunction root = build(d, "<< /FunctionType 2 /Domain [-1 1] /N 0.5 >>");
  EXPECT_EQ(error_text(evaluate_shading_function(root, false, -1)),
            "invalid configuration: pdf raster shading error: function produced a nonfinite component");
}

// The commands of a page of `d` that paints shading /S (object `s`); a
// shading left out gives the error its warning names.
RasterResult<Commands> shading_page(Doc& d, ObjectId s, const std::string& before = "") {
  // The text in before is run ahead of the sh operator on the same page, so a test can change the
  // CTM or other state first.
  d.page(before + "/S sh", "/MediaBox [0 0 200 100] /Resources << /Shading << /S " + ref(s) + " >> >>");
  return page_commands_or_skip(d);
}

// A page painting shading /S with `shading` in its resources, and its page form's commands.
RasterResult<Commands> shade(const std::string& shading, const std::string& before = "") {
  Doc d;
  ObjectId s = d.add(shading);
  MQ_TRY(Commands page, shading_page(d, s, before));
  // A painted shading gives two page commands: the definition of a form that holds the fill, and
  // its drawing. Other results are turned into an error, so a test cannot mistake them for shading
  // commands.
  if (page.size() != 2 || !page[0].get_if<cmd::DefineForm>()) return core::invalid_configuration("no page form");
  return std::move(page[0].get_if<cmd::DefineForm>()->commands);
}

// Finds the first axial or radial fill and returns its stops, with their number in count. The
// pointer leads into the command list, so that list has to outlive it. Without such a fill the
// result is null and the count 0.
const ShadingStop* stops_of(const Commands& cmds, size_t* count) {
  for (const Command& c : cmds)
    if (auto* f = c.get_if<cmd::ShadingFill>()) {
      if (auto* a = std::get_if<shading::Axial>(&f->shading)) return *count = a->stops.size(), a->stops.data();
      if (auto* r = std::get_if<shading::Radial>(&f->shading)) return *count = r->stops.size(), r->stops.data();
    }
  *count = 0;
  return nullptr;
}

TEST(PdfRasterShading, StopsOfAxialShadings) {
  const Color red{1, 0, 0}, blue{0, 0, 1};
  // The colour changes evenly along the axis, so the two end stops describe it fully.
  auto linear = shade("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Extend [true true] /Function "
                      "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>");
  ASSERT_TRUE(linear.ok()) << error_text(linear);
  size_t n;
  const ShadingStop* s = stops_of(*linear, &n);
  // The number is asserted first, because the lines below index the stops directly.
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(s[0], (ShadingStop{0, red, 1}));
  EXPECT_EQ(s[1], (ShadingStop{1, blue, 1}));
  auto stitched = shade(
      "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Function << /FunctionType 3 /Domain [0 1] "
      "/Bounds [0.5] /Encode [0 1 0 1] /Functions [<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [1 0 0] /N 1 >> "
      "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 1] /C1 [0 0 1] /N 1 >>] >> >>");
  ASSERT_TRUE(stitched.ok()) << error_text(stitched);
  s = stops_of(*stitched, &n);
  // The jump at 0.5 takes two stops at the same offset, red from the left part and then blue from
  // the right. With a single stop there the colours would blend across the halves.
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(s[0], (ShadingStop{0, red, 1}));
  EXPECT_EQ(s[1], (ShadingStop{0.5f, red, 1}));
  EXPECT_EQ(s[2], (ShadingStop{0.5f, blue, 1}));
  EXPECT_EQ(s[3], (ShadingStop{1, blue, 1}));
  // Without Extend the clip is the band between the two end lines.
  size_t lines = 0;
  for (const Command& c : *stitched) lines += c.is<cmd::LineTo>();
  // One MoveTo and three LineTo commands outline the four corners of the band.
  EXPECT_EQ(lines, 3u);
  // A singular CTM or a degenerate axis leaves an empty page form.
  auto singular = shade("<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 0] /Function "
                        "<< /FunctionType 2 /Domain [0 1] /N 1 >> >>",
                        "0 0 0 0 0 0 cm ");
  ASSERT_TRUE(singular.ok()) << error_text(singular);
  // The shade helper insists on a page form, so the form itself is still there and just its
  // command list is empty.
  EXPECT_TRUE(singular->empty());
}

TEST(PdfRasterShading, Errors) {
  // A function with one output, which fits DeviceGray. The last row pairs it with DeviceRGB to
  // force the mismatch between outputs and components.
  const std::string fn = "/Function << /FunctionType 2 /Domain [0 1] /N 1 >>";
  const std::string prefix = "invalid configuration: pdf raster shading error: ";
  struct Case {
    std::string shading;
    std::string want;
  } cases[] = {
      {"<< /ShadingType 5 /ColorSpace /DeviceGray >>", prefix + "unsupported ShadingType 5"},
      {"<< /ShadingType 2 /ColorSpace /Pattern " + fn + " /Coords [0 0 1 0] >>", prefix + "unsupported gradient color space"},
      {"<< /ShadingType 2 /ColorSpace /DeviceGray /Domain [2 1] " + fn + " /Coords [0 0 1 0] >>",
       prefix + "shading domain must increase"},
      {"<< /ShadingType 2 /ColorSpace /DeviceGray " + fn + " /Coords [0 0 1 0 1] >>", prefix + "invalid shading coordinate count"},
      {"<< /ShadingType 2 /ColorSpace /DeviceGray " + fn + " /Coords [0 0 1 0] /Extend [true] >>", prefix + "invalid Extend array"},
      {"<< /ShadingType 2 /ColorSpace /DeviceGray " + fn + " /Coords [0 0 1 0] /Extend [1 0] >>",
       prefix + "Extend entries must be booleans"},
      {"<< /ShadingType 3 /ColorSpace /DeviceGray " + fn + " /Coords [0 0 1 0 0 2] /Extend [true false] >>",
       prefix + "nonextended radial shading is not supported"},
      {"<< /ShadingType 3 /ColorSpace /DeviceGray " + fn + " /Coords [0 0 -1 0 0 2] /Extend [true true] >>",
       prefix + "negative radial radius"},
      {"<< /ShadingType 2 /ColorSpace /DeviceGray " + fn + " /Coords [0 0 1 0] /BBox [0 0 0 10] >>", prefix + "invalid shading BBox"},
      {"<< /ShadingType 2 /ColorSpace /DeviceRGB " + fn + " /Coords [0 0 1 0] >>",
       prefix + "gradient function outputs must match the color space"},
  };
  // The shade helper makes a new document for each row, so one bad shading cannot affect the next.
  for (const Case& c : cases) EXPECT_EQ(error_text(shade(c.shading)), c.want) << c.shading;
}

TEST(PdfRasterShading, RadialBands) {
  // Wraps a calculator program as the function of a ShadingType 1, which takes the two inputs x
  // and y. The range can be changed, so a valid program can be tested with the wrong number of
  // outputs.
  auto program = [](const std::string& text, const std::string& range = "[0 1 0 1 0 1]") {
    Doc d;
    ObjectId f = d.stream("<< /FunctionType 4 /Domain [0 1 0 1] /Range " + range + " >>", text);
    ObjectId s = d.add("<< /ShadingType 1 /ColorSpace /DeviceRGB /Function " + ref(f) + " >>");
    return shading_page(d, s);
  };
  // The program squares y, swaps, squares x, adds and takes the root, which leaves the distance
  // from the origin. Up to 0.5 it gives red, beyond that blue. The braces touch the words next to
  // them, so the reader cannot rely on spaces.
  auto ok = program("{dup mul exch dup mul add sqrt dup 0.5 le{pop 1 0 0}{pop 0 0 1}ifelse}");
  ASSERT_TRUE(ok.ok()) << error_text(ok);
  const Commands& form = (*ok)[0].get_if<cmd::DefineForm>()->commands;
  size_t n;
  const ShadingStop* s = stops_of(form, &n);
  // The two flat bands become a radial gradient with a doubled stop at the boundary, as for the
  // stitched axial function.
  ASSERT_EQ(n, 4u);
  const Color red{1, 0, 0}, blue{0, 0, 1};
  EXPECT_EQ(s[0], (ShadingStop{0, red, 1}));
  EXPECT_EQ(s[1], (ShadingStop{0.5f, red, 1}));
  EXPECT_EQ(s[2], (ShadingStop{0.5f, blue, 1}));
  EXPECT_EQ(s[3], (ShadingStop{1, blue, 1}));
  const std::string prefix = "invalid configuration: pdf raster shading error: ";
  // Each program breaks the accepted pattern at one point: a boundary beyond 1, a missing end, an
  // operator out of place, a malformed number, an infinite one, and text after the closing brace.
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"{ dup mul exch dup mul add sqrt dup 1.5 le { pop 1 0 0 } { pop 0 0 1 } ifelse }", "invalid radial-band boundary"},
      {"{ dup mul exch dup mul add sqrt dup 0.5 le { pop 1 0 0 } { pop 0 0 1 }", "incomplete radial-band function"},
      {"{ dup mul roll dup mul add sqrt pop 1 0 0 }", "unsupported radial-band calculator program"},
      {"{ dup mul exch dup mul add sqrt dup 0.5x le { pop 1 0 0 } { pop 0 0 1 } ifelse }", "invalid radial-band number"},
      {"{ dup mul exch dup mul add sqrt dup inf le { pop 1 0 0 } { pop 0 0 1 } ifelse }", "nonfinite radial-band number"},
      {"{ dup mul exch dup mul add sqrt pop 1 0 0 } x", "unexpected radial-band program suffix"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(program(c.text)), prefix + c.want) << c.text;
  // The program itself is accepted, but one pair in Range does not describe the three colour
  // components.
  EXPECT_EQ(error_text(program("{ dup mul exch dup mul add sqrt pop 1 0 0 }", "[0 1]")),
            prefix + "unsupported radial-band range");
}

// A page drawing a rectangle under a soft mask whose group is `group_dict`.
RasterResult<Commands> masked(const std::string& mask_entries, const std::string& group_dict) {
  Doc d;
  ObjectId group = d.stream(group_dict, "0 0 10 10 re f");
  // The drawn rectangle is a transparency group as well, so it becomes a form of its own that the
  // mask can be applied to.
  ObjectId rect = d.stream("<< /Subtype /Form /Group << /S /Transparency >> >>", "0 0 5 5 re f");
  // The gs operator only sets the mask in the graphics state. It takes effect at the Do that
  // follows.
  d.page("/M gs /R Do", "/MediaBox [0 0 200 100] /Resources << /ExtGState << /M << /SMask << " + mask_entries +
                            " /G " + ref(group) + " >> >> >> /XObject << /R " + ref(rect) + " >> >>");
  return page_commands_or_skip(d);
}

TEST(PdfRasterSoftMask, AlphaAndLuminosity) {
  const std::string group = "<< /Subtype /Form /Group << /S /Transparency /CS /DeviceRGB >> >>";
  auto alpha = masked("/S /Alpha", group);
  ASSERT_TRUE(alpha.ok()) << error_text(alpha);
  // SetOpacity from gs, then mask form, content form and the masked draw.
  ASSERT_EQ(alpha->size(), 4u);
  const auto* mask = (*alpha)[1].get_if<cmd::DefineForm>();
  const auto* content = (*alpha)[2].get_if<cmd::DefineForm>();
  const auto* draw = (*alpha)[3].get_if<cmd::DrawMaskedForm>();
  ASSERT_TRUE(mask && content && draw);
  // The mask form begins by setting both opacities to 1, so the values in force on the page do not
  // weaken the mask.
  EXPECT_EQ(mask->commands[0], Command(cmd::SetOpacity{1, 1}));
  // The masked draw ties the other two commands together by id: the content form is what gets
  // drawn, and the mask form is its single layer.
  EXPECT_EQ(draw->resource_id, content->resource_id);
  ASSERT_EQ(draw->layers.size(), 1u);
  EXPECT_EQ(draw->layers[0], (CompiledMaskLayer{mask->resource_id, MaskMode::Alpha, MaskComposite::Add}));
  auto lum = masked("/S /Luminosity /BC [1 1 1] /TR /Identity", group);
  ASSERT_TRUE(lum.ok()) << error_text(lum);
  const auto* lum_mask = (*lum)[1].get_if<cmd::DefineForm>();
  ASSERT_TRUE(lum_mask);
  // The backdrop colour from BC is filled within the mask form. White, given as 1 1 1, arrives as
  // an RGB fill colour.
  EXPECT_EQ(lum_mask->commands[3], Command(cmd::SetFillColor{Color{1, 1, 1}}));

  const std::string prefix = "invalid configuration: pdf raster mask error: ";
  // The group's colour space is DeviceRGB, so one backdrop component is too few.
  EXPECT_EQ(error_text(masked("/S /Luminosity /BC [1]", group)),
            prefix + "backdrop components do not match the mask color space");
  // A luminosity mask needs a colour space to work out brightness, and this group names none.
  EXPECT_EQ(error_text(masked("/S /Luminosity", "<< /Subtype /Form /Group << /S /Transparency >> >>")),
            prefix + "unsupported luminosity-mask blending color space");
  EXPECT_EQ(error_text(masked("/S /Shape", group)), prefix + "unsupported soft-mask subtype");
  EXPECT_EQ(error_text(masked("/S /Alpha /TR << /FunctionType 2 >>", group)),
            prefix + "nonidentity soft-mask transfer functions are not supported");
  EXPECT_EQ(error_text(masked("/S /Alpha", "<< /Subtype /Form /Group << /S /Other >> >>")),
            prefix + "soft mask must reference a transparency group");
}

// The pixels of a decoded image (Pixels variant) as straight RGBA.
std::vector<uint8_t> pixels(const std::optional<PdfImage>& image, uint32_t* w = nullptr) {
  // No image and an image kept in its encoded form both give an empty vector, so a test that
  // expects pixels fails on its size check.
  if (!image) return {};
  const auto* px = std::get_if<PdfImage::Pixels>(&image->v);
  if (!px) return {};
  if (w) *w = px->width;
  return px->rgba;
}

TEST(PdfRasterImageDecode, Samples) {
  Doc d;
  // The stream is filled in directly and not added to the document, so data and dictionary can
  // disagree as a test needs. The document is still passed along to resolve references.
  auto decode = [&](const std::string& dict, const std::string& data) {
    PdfStream s;
    s.dict = *obj(dict).as_dict();
    s.data.assign(data.begin(), data.end());
    return decode_pdf_image_xobject(d.doc, s);
  };
  // 1-bit rows start on byte boundaries: a 10-pixel row takes two bytes.
  auto bits = pixels(decode("<< /Width 10 /Height 2 /BitsPerComponent 1 >>", std::string("\x80\x40\x00\x00", 4)));
  ASSERT_EQ(bits.size(), 80u);
  // 0x80 sets the first pixel, and the 0x40 in the second byte sets the tenth. A set bit gives
  // 255. The eleventh pixel is the first of row two and comes from the third byte. Packed without
  // padding, it would come from the second byte.
  EXPECT_EQ(bits[0], 255);
  EXPECT_EQ(bits[4], 0);
  EXPECT_EQ(bits[9 * 4], 255);
  EXPECT_EQ(bits[10 * 4], 0);
  // 4-bit indexed: sample 1 picks lookup bytes 3 to 5.
  std::string lookup(48, '\0');
  // The table holds 16 entries of three bytes, so entry 1 starts at byte 3.
  lookup[3] = 9, lookup[4] = 8, lookup[5] = 7;
  auto indexed = pixels(decode("<< /Width 1 /Height 1 /BitsPerComponent 4 /ColorSpace [/Indexed /DeviceRGB 15 <" +
                                   [&] {
                                     std::string h;
                                     // Each byte becomes two hex digits for the lookup string. The
                                     // cast comes before the shift because char may be signed.
                                     for (char c : lookup) h += "0123456789abcdef"[uint8_t(c) >> 4], h += "0123456789abcdef"[c & 15];
                                     return h;
                                   }() + ">] >>",
                               "\x10"));
  EXPECT_EQ(indexed, (std::vector<uint8_t>{9, 8, 7, 255}));
  // Exactly H rows decode; one byte less is damage.
  EXPECT_FALSE(pixels(decode("<< /Width 3 /Height 2 /ColorSpace /DeviceRGB >>", std::string(18, 'x'))).empty());
  EXPECT_FALSE(decode("<< /Width 3 /Height 2 /ColorSpace /DeviceRGB >>", std::string(17, 'x')));
  // What is not decoded here draws as one grey pixel; damage stays nothing.
  const std::vector<uint8_t> grey{128, 128, 128, 255};
  EXPECT_EQ(pixels(decode("<< /Width 1 /Height 1 /BitsPerComponent 16 >>", "ab")), grey);
  EXPECT_EQ(pixels(decode("<< /Width 1 /Height 1 /Filter /JPXDecode >>", "ab")), grey);
  EXPECT_EQ(pixels(decode("<< /Width 1 /Height 1 /ColorSpace [/Lab << /WhitePoint [1 1 1] >>] >>", "abc")), grey);
  // An unknown colour space name counts as damage and gives no image, while the well-formed Lab
  // space above gives the grey pixel.
  EXPECT_FALSE(decode("<< /Width 1 /Height 1 /ColorSpace /Nonsense >>", "abc"));
}

TEST(PdfRasterImageDecode, SoftMasksAndLimits) {
  Doc d;
  // Four different samples, so that a swapped row or column would show in the enlarged mask.
  ObjectId mask = d.stream("<< /Width 2 /Height 2 /BitsPerComponent 8 >>", std::string("\x00\x40\x80\xff", 4));
  ObjectId red = d.stream("<< /Width 1 /Height 1 /ColorSpace /DeviceRGB >>", std::string("\xff\x00\x00", 3));
  auto alpha = decode_soft_mask(d.doc, PdfObject(mask), 4, 4);
  ASSERT_TRUE(alpha);
  // Going from 2 by 2 to 4 by 4 repeats each sample in a block of two by two, with no blending
  // between neighbours.
  EXPECT_EQ(*alpha, (std::vector<uint8_t>{0, 0, 0x40, 0x40, 0, 0, 0x40, 0x40, 0x80, 0x80, 0xff, 0xff, 0x80, 0x80, 0xff, 0xff}));
  // A colour image used as a mask is reduced to the plain mean of its channels: 255 / 3 is 85.
  // Weights for perceived brightness would give another value.
  EXPECT_EQ(*decode_soft_mask(d.doc, PdfObject(red), 1, 1), std::vector<uint8_t>{85});
  // A huge mask or image is refused before its pixels exist.
  ObjectId huge_mask = d.stream("<< /Width 65536 /Height 65536 /BitsPerComponent 8 >>", "x");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(decode_soft_mask(d.doc, PdfObject(huge_mask), 1, 1));
  PdfStream huge;
  // The width is 2 to the power of 28 plus 1, backed by 300 bytes, so the claimed size has to be
  // judged before memory is taken for it.
  huge.dict = *obj("<< /Width 268435457 /Height 1 >>").as_dict();
  huge.data.assign(300, 'x');
  EXPECT_FALSE(decode_pdf_image_xobject(d.doc, huge));
  // One clock covers both refusals. Working through either claimed size pixel by pixel would show
  // up in the time.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(PdfRasterImageDecode, JpegAfterOtherFilters) {
  // A 1x1 grey JPEG made by Pillow, then Flate-compressed around it.
  const std::string jpeg_b64 =
      "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAgGBgcGBQgHBwcJCQgKDBQNDAsLDBkSEw8UHRofHh0aHBwgJC4nICIsIxwcKDcpLDAx"
      "NDQ0Hyc5PTgyPC4zNDL/wAALCAABAAEBAREA/8QAHwAAAQUBAQEBAQEAAAAAAAAAAAECAwQFBgcICQoL/8QAtRAAAgEDAwIEAwUF"
      "BAQAAAF9AQIDAAQRBRIhMUEGE1FhByJxFDKBkaEII0KxwRVS0fAkM2JyggkKFhcYGRolJicoKSo0NTY3ODk6Q0RFRkdISUpTVFVW"
      "V1hZWmNkZWZnaGlqc3R1dnd4eXqDhIWGh4iJipKTlJWWl5iZmqKjpKWmp6ipqrKztLW2t7i5usLDxMXGx8jJytLT1NXW19jZ2uHi"
      "4+Tl5ufo6erx8vP09fb3+Pn6/9oACAEBAAA/AMOv/9k=";
  auto jpeg = core::decode_base64(jpeg_b64);
  ASSERT_TRUE(jpeg.ok());
  Doc d;
  PdfStream s;
  // The wrapping used here is hex text. The filters apply in the order listed, so the hex has to
  // be undone before the JPEG data appears.
  s.dict = *obj("<< /Width 1 /Height 1 /ColorSpace /DeviceGray /Filter [/ASCIIHexDecode /DCTDecode] >>").as_dict();
  static const char* hex = "0123456789abcdef";
  for (uint8_t b : *jpeg) s.data.push_back(uint8_t(hex[b >> 4])), s.data.push_back(uint8_t(hex[b & 15]));
  // The greater-than sign marks the end of ASCIIHex data.
  s.data.push_back('>');
  auto image = decode_pdf_image_xobject(d.doc, s);
  ASSERT_TRUE(image);
  const auto* encoded = std::get_if<PdfImage::Encoded>(&image->v);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(encoded->mime, "image/jpeg");
  // The JPEG passes through byte for byte: the outer filter is removed, and the picture is neither
  // decoded nor compressed again.
  EXPECT_EQ(encoded->bytes, *jpeg);
  // With a soft mask the JPEG is decoded and the mask becomes alpha.
  ObjectId mask = d.stream("<< /Width 1 /Height 1 >>", "\x33");
  // The same stream is used again with one entry added, so the change from encoded bytes to pixels
  // is due to the mask alone.
  s.dict.set("SMask", PdfObject(mask));
  auto with_alpha = pixels(decode_pdf_image_xobject(d.doc, s));
  ASSERT_EQ(with_alpha.size(), 4u);
  // The single mask sample 0x33 arrives unchanged as the alpha of the single pixel.
  EXPECT_EQ(with_alpha[3], 0x33);
}

}  // namespace
}  // namespace pdfraster_test
