// The content interpreter: operators to draw commands, page sizes, forms,
// images and the work budget.
#include <chrono>

#include "../time_bound.h"
#include "fixture.h"
#include "pdfraster/forms.h"
#include "pdfraster/image.h"

namespace pdfraster_test {
namespace {


// Interprets the content as the one page of a new document, 200 wide and 100 high, so a PDF y of 0
// comes out as 100 in the expected commands. A failure is reported here and gives an empty list,
// which lets the table loops carry on.
Commands run_content(std::string_view content, std::string_view resources = "") {
  Doc d;
  d.page(content, "/MediaBox [0 0 200 100] " + std::string(resources));
  auto r = page_commands(d);
  EXPECT_TRUE(r.ok()) << error_text(r);
  return r.ok() ? *r : Commands{};
}

TEST(PdfRasterInterpreter, OperatorsToCommands) {
  // Some rows hide a rule. 1.5 J rounds to cap 2, and 7 J gives no command. A negative line width
  // becomes 0, while a negative dash or font size loses its sign. Tf without a size uses 12.
  // Colour operands are clamped, so 2 0 0 0 k equals 1 0 0 0 k. A Q without a q still gives
  // RestoreState.
  struct Case {
    const char* content;
    Commands want;
  } cases[] = {
      // CTM applied to points, y flipped against the page height (100).
      {"1 0 0 1 10 20 cm 0 0 m", {cmd::MoveTo{pt(10), pt(80)}}},
      {"0 0 m 10 10 l n", {cmd::MoveTo{pt(0), pt(100)}, cmd::LineTo{pt(10), pt(90)}}},
      {"5 w -2 w", {cmd::SetLineWidth{pt(5)}, cmd::SetLineWidth{pt(0)}}},
      {"1.5 J 7 J 1 j", {cmd::SetLineCap{2}, cmd::SetLineJoin{1}}},
      {"[3 -2] 1 d /X 1 d [1] d", {cmd::SetDash{{pt(3), pt(2)}, pt(1)}, cmd::SetDash{{}, pt(1)}}},
      // Widths and dashes follow the CTM's scale, at w and d and again at a
      // stroke after the scale changed.
      {"0.5 0 0 0.5 0 0 cm 4 w [2 1] 1 d 0 0 m S 0 2 -2 0 0 0 cm b 1 0 0 1 5 5 cm B*",
       {cmd::SetLineWidth{pt(2)}, cmd::SetDash{{pt(1), pt(0.5)}, pt(0.5)}, cmd::MoveTo{pt(0), pt(100)},
        cmd::Stroke{}, cmd::SetLineWidth{pt(4)}, cmd::SetDash{{pt(2), pt(1)}, pt(1)}, cmd::ClosePath{},
        cmd::FillStroke{}, cmd::FillStrokeEvenOdd{}}},
      {"10 0 0 10 0 0 cm S", {cmd::SetLineWidth{pt(10)}, cmd::Stroke{}}},
      {"0.5 g 1 0 0 0 k 2 0 0 0 k",
       {cmd::SetFillColor{Color{0.5f, 0.5f, 0.5f}}, cmd::SetFillColor{Color{0, 1, 1}},
        cmd::SetFillColor{Color{0, 1, 1}}}},
      {"Q", {cmd::RestoreState{}}},
      {"/F9 10 Tf /F9 -8 Tf /F9 Tf 3 Tf",
       {cmd::SetFontName{"F9"}, cmd::SetFontSize{pt(10)}, cmd::SetFontName{"F9"}, cmd::SetFontSize{pt(8)},
        cmd::SetFontName{"F9"}, cmd::SetFontSize{pt(12)}}},
      {"10 20 30 40 re",
       {cmd::MoveTo{pt(10), pt(80)}, cmd::LineTo{pt(40), pt(80)}, cmd::LineTo{pt(40), pt(40)},
        cmd::LineTo{pt(10), pt(40)}, cmd::ClosePath{}}},
      {"1 2 3 ri 0 0 0 RGB 1 BDC", {}},
      // Pattern names are skipped; the numbers go through the space.
      {"/DeviceRGB cs 0 1 0 /P1 scn /Nope CS 0.5 SC 0.25 0.5 SC",
       {cmd::SetFillColor{Color{0, 1, 0}}, cmd::SetStrokeColor{Color{0.5f, 0.5f, 0.5f}}}},
  };
  for (const Case& c : cases) {
    Commands got = run_content(c.content);
    // The commands are written out as text so that a failed row shows what the content really
    // gave.
    std::string text;
    for (const Command& g : got) text += debug_string(g) + "; ";
    EXPECT_EQ(got, c.want) << c.content << " gave " << text;
  }
}

TEST(PdfRasterInterpreter, ExtGStateAndMissingShading) {
  // /A sets the fill opacity to 0.5. In /B, CA 1.7 is clamped to 1 and the ca that is no number
  // leaves 0.5 in place, so the same pair comes out twice. The unknown /Nope gives no command.
  Commands got = run_content("/A gs /B gs /Nope gs",
                             "/Resources << /ExtGState << /A << /ca 0.5 >> /B << /CA 1.7 /ca /X >> >> >>");
  EXPECT_EQ(got, (Commands{cmd::SetOpacity{0.5f, 1}, cmd::SetOpacity{0.5f, 1}}));
  // A shading that is not there is left out; the rest of the page stays.
  EXPECT_EQ(run_content("q /Sh1 sh Q 0 0 m"), (Commands{cmd::SaveState{}, cmd::RestoreState{}, cmd::MoveTo{pt(0), pt(100)}}));
}

TEST(PdfRasterResolve, ReferenceChains) {
  Doc d;
  ObjectId last = d.add("42");
  // Each new object holds nothing but a reference to the one before. With the 42 itself that makes
  // 127 objects to pass through.
  for (int i = 0; i < 126; ++i) last = d.add(obj(ref(last)));
  auto ok = resolve_pdf_object(d.doc.objects, PdfObject(last));  // 127 hops
  ASSERT_TRUE(ok.ok()) << error_text(ok);
  EXPECT_EQ(*(*ok)->as_int(), 42);
  // One link more than the chain that just resolved is enough to hit the limit.
  ObjectId over = d.add(obj(ref(last)));
  EXPECT_EQ(error_text(resolve_pdf_object(d.doc.objects, PdfObject(over))),
            "invalid configuration: pdf raster error: cyclic or excessively deep object reference");
  // The object has to name itself before it exists, so its id is taken from the next free number.
  // Nothing may be added to the document between this line and the add.
  ObjectId self{d.next, 0};
  d.add(obj(ref(self)));
  EXPECT_EQ(error_text(resolve_pdf_object(d.doc.objects, PdfObject(self))),
            "invalid configuration: pdf raster error: cyclic or excessively deep object reference");
  EXPECT_EQ(error_text(resolve_pdf_object(d.doc.objects, PdfObject(ObjectId{999, 0}))),
            "invalid configuration: pdf raster error: missing PDF object 999 0");
}

// A chain of nested forms: form k draws form k + 1.
Doc nested_forms(int depth, bool self_loop) {
  Doc d;
  std::vector<ObjectId> ids;
  // Form k refers to form k + 1, which is not yet written, so all ids are worked out ahead. This
  // holds as long as the loop below adds the forms in order and nothing else.
  for (int i = 0; i < depth; ++i) ids.push_back(ObjectId{d.next + uint32_t(i), 0});
  for (int i = 0; i < depth; ++i) {
    const bool last = i + 1 == depth;
    // Each form but the last gets the next one as /X. The last gets itself when a loop is wanted,
    // and otherwise no resources.
    std::string res = !last     ? "/Resources << /XObject << /X " + ref(ids[i + 1]) + " >> >>"
                      : self_loop ? "/Resources << /XObject << /X " + ref(ids[i]) + " >> >>"
                                  : "";
    // In a plain chain the innermost form fills a rectangle. That fill is the trace the depth test
    // looks for.
    d.stream("<< /Type /XObject /Subtype /Form " + res + " >>", last && !self_loop ? "0 0 1 1 re f" : "/X Do");
  }
  d.page("/X Do", "/Resources << /XObject << /X " + ref(ids[0]) + " >> >>");
  return d;
}

TEST(PdfRasterForms, GuardAgainstCyclesAndDepth) {
  // The form that would loop, or nest past 64, is left out (the innermost
  // draw), its page drawn.
  auto drawn = [](Doc d) {
    auto r = page_commands(d);
    EXPECT_TRUE(r.ok()) << error_text(r);
    std::string text;
    if (r.ok())
      for (const Command& c : *r) text += debug_string(c) + "; ";
    return text;
  };
  // A form that draws itself must still give a page without an error. The check sits inside drawn,
  // so the text is not needed.
  drawn(nested_forms(1, true));
  // The two chains stand on either side of the limit: with 64 forms the innermost fill is reached,
  // with 65 it is left out.
  const std::string deep = drawn(nested_forms(64, false)), too_deep = drawn(nested_forms(65, false));
  EXPECT_NE(deep.find("Fill"), std::string::npos);
  EXPECT_EQ(too_deep.find("Fill"), std::string::npos);
}

TEST(PdfRasterForms, PageFormsPathRunsAndCounter) {
  Doc d;
  ObjectId paths = d.stream("<< /Subtype /Form /Matrix [2 0 0 2 5 5] /BBox [0 0 0 0] >>", "1 w 0 0 1 1 re f");
  ObjectId colored = d.stream("<< /Subtype /Form >>", "1 0 0 rg 0 0 m");
  d.page("/P Do /C Do",
         "/MediaBox [0 0 200 100] /Resources << /XObject << /P " + ref(paths) + " /C " + ref(colored) + " >> >>");
  auto r = page_commands(d);
  ASSERT_TRUE(r.ok()) << error_text(r);
  // Each Do gives two commands, a DefineForm and a DrawForm, so the forms sit at indices 0 and 2.
  ASSERT_EQ(r->size(), 4u);
  const auto* first = (*r)[0].get_if<cmd::DefineForm>();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->resource_id, "pdf-preview-form-0");
  // Path-only content is drawn in form space under one ConcatMatrix; the BBox
  // clip then maps with the identity.
  ASSERT_GE(first->commands.size(), 2u);
  // The vertical shift has the opposite sign to the one in the PDF matrix: 5 becomes -5. The
  // negative zeros compare equal to plain zeros.
  EXPECT_EQ(first->commands[0], Command(cmd::ConcatMatrix{2, -0.0f, -0.0f, 2, pt(5), pt(-5)}));
  // This point is the first corner of the BBox clip, not the path of the content: (0, 0) flipped
  // against the page height of 100, without the factor 2 of the matrix.
  EXPECT_EQ(first->commands[1], Command(cmd::MoveTo{pt(0), pt(100)}));
  // The form is drawn over the whole page box, since its own placement is already part of the
  // commands inside it.
  EXPECT_EQ((*r)[1], Command(cmd::DrawForm{pt(0), pt(0), pt(200), pt(100), "pdf-preview-form-0"}));
  const auto* second = (*r)[2].get_if<cmd::DefineForm>();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->resource_id, "pdf-preview-form-1");
  // This form sets a colour, so it is not path-only and starts directly with its own command and
  // no ConcatMatrix.
  EXPECT_EQ(second->commands.front(), Command(cmd::SetFillColor{Color{1, 0, 0}}));
}

// Exponential work through nested forms meets the page's budget.
TEST(PdfRasterForms, NestedFormsStopAtTheBudget) {
  Doc d;
  // 64 levels are still within the nesting limit, so the depth guard does not cut this chain and
  // the budget has to end it.
  const int levels = 64;
  std::string thousand;
  // Each form draws the next one 1000 times, so the innermost would be reached 1000 to the power
  // of 63 times.
  for (int i = 0; i < 1000; ++i) thousand += "/X Do\n";
  std::vector<ObjectId> ids;
  for (int i = 0; i < levels; ++i) ids.push_back(ObjectId{d.next + uint32_t(i), 0});
  for (int i = 0; i < levels; ++i) {
    std::string res = i + 1 < levels ? "/Resources << /XObject << /X " + ref(ids[i + 1]) + " >> >>" : "";
    d.stream("<< /Subtype /Form " + res + " >>", i + 1 < levels ? thousand : "0 0 1 1 re f");
  }
  d.page("/X Do", "/Resources << /XObject << /X " + ref(ids[0]) + " >> >>");
  std::string error;
  const double seconds = seconds_taken([&] { error = error_text(page_commands(d)); });
  // Running out of budget fails the whole page, unlike a form nested too deep, which is left out
  // while the rest is drawn.
  EXPECT_EQ(error, "invalid configuration: pdf raster error: page content exceeds the interpretation budget");
  EXPECT_LT(seconds, 15.0 * kTimeScale);  // CPU seconds (60 in Release): a busy machine does not count
}

TEST(PdfRasterImages, PlacementMirroringAndCache) {
  Doc d;
  ObjectId img = d.stream("<< /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray >>", "\x80");
  // Three draws of one image: mirrored vertically with its box from y 600 to 700, turned by a
  // quarter, and upright at 20 by 10.
  d.page("q 200 0 0 -100 50 700 cm /I Do Q q 0 1 -1 0 100 100 cm /I Do Q q 20 0 0 10 0 0 cm /I Do Q",
         "/MediaBox [0 0 612 792] /Resources << /XObject << /I " + ref(img) + " >> >>");
  auto r = page_commands(d);
  ASSERT_TRUE(r.ok()) << error_text(r);
  // These pointers lead into the command list held by r, so r has to stay alive and unchanged
  // while they are used.
  std::vector<const cmd::DrawImage*> images;
  std::vector<const cmd::ConcatMatrix*> concats;
  for (const Command& c : *r) {
    if (auto* i = c.get_if<cmd::DrawImage>()) images.push_back(i);
    if (auto* m = c.get_if<cmd::ConcatMatrix>()) concats.push_back(m);
  }
  // The rotated draw is skipped; the mirrored one is flipped back about its box.
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0]->x, pt(50));
  // The image is placed by its top edge: 700 in PDF terms is 92 below the top of a 792 high page.
  EXPECT_EQ(images[0]->y, pt(792 - 700));
  EXPECT_EQ(images[0]->width, pt(200));
  EXPECT_EQ(images[0]->height, pt(100));
  ASSERT_EQ(concats.size(), 1u);
  // Mirroring about the box from 600 to 700 maps y to 1300 - y. The matrix carries that shift with
  // its sign turned, as the form matrix above does.
  EXPECT_EQ(*concats[0], (cmd::ConcatMatrix{1, -0.0f, -0.0f, -1, pt(0), pt(-(600 + 700))}));
  EXPECT_TRUE(images[0]->resource_id.starts_with("data:image/png;base64,"));
  // Both draws share one resource, so the id depends on the image and not on where it is placed.
  EXPECT_EQ(images[0]->resource_id, images[1]->resource_id);
}

TEST(PdfRasterImages, DamagedImageIsLeftOut) {
  Doc d;
  // Four by four samples of 8 bits need 16 bytes, and the stream has five.
  ObjectId img = d.stream("<< /Subtype /Image /Width 4 /Height 4 /BitsPerComponent 8 >>", "short");
  d.page("/I Do 0 0 m", "/MediaBox [0 0 200 100] /Resources << /XObject << /I " + ref(img) + " >> >>");
  auto r = page_commands(d);
  ASSERT_TRUE(r.ok()) << error_text(r);
  // The Do leaves no command behind, and the operators after it still run.
  EXPECT_EQ(*r, (Commands{cmd::MoveTo{pt(0), pt(100)}}));
}

TEST(PdfRasterPages, SizesAndDefaultDpi) {
  struct Case {
    const char* extra;
    // Zero asks for the default resolution. The first row shows it to be 150: 612 * 150 / 72 is
    // 1275, and 792 * 150 / 72 is 1650. The other rows use 72, where one point is one pixel. An
    // empty box still gives one pixel, an offset box counts by its differences, and a box with a
    // bad entry falls back to 612 by 792.
    uint32_t dpi;
    uint32_t width, height;  // pixels
  } cases[] = {
      {"", 0, 1275, 1650},
      {"/MediaBox [0 0 0 0]", 72, 1, 1},
      {"/MediaBox [100 100 712 892]", 72, 612, 792},
      {"/MediaBox [0 0 /X 10]", 72, 612, 792},
  };
  for (const Case& c : cases) {
    Doc d;
    d.page("0 0 1 rg 0 0 10 10 re f", c.extra);
    const std::string bytes = d.bytes();
    auto pngs = rasterize_pdf_bytes(pdfread::as_bytes(bytes), c.dpi, nullptr, 0);
    ASSERT_TRUE(pngs.ok()) << error_text(pngs);
    ASSERT_EQ(pngs->size(), 1u);
    const auto& png = (*pngs)[0];
    // A PNG starts with an 8-byte signature, then the length and type of the IHDR chunk, 4 bytes
    // each. The width is therefore at byte 16 and the height at 20, and 24 bytes must exist before
    // they are read.
    ASSERT_GE(png.size(), 24u);
    // PNG numbers are big-endian. Each byte is widened to unsigned before the shift, because a
    // byte of 128 or more shifted by 24 would not fit a signed int.
    auto be32 = [&](size_t at) {
      return uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3];
    };
    EXPECT_EQ(be32(16), c.width) << c.extra;
    EXPECT_EQ(be32(20), c.height) << c.extra;
  }
}

// Pages reach the sink in order, each as the whole-file call gives it, also
// pages too large to stay alive between the passes (interpreted again); an
// error on a later page reaches no sink, and a sink's error ends the call.
TEST(PdfRasterPages, PagesHandedOnOneByOne) {
  std::string many;  // over the commands kept between the passes
  // 20,000 small rectangles per page, at positions that repeat every 190 steps across and every 90
  // steps upwards.
  for (int i = 0; i < 20000; ++i) many += std::to_string(i % 190) + " " + std::to_string(i % 90) + " 3 3 re f\n";
  Doc d;
  d.page("1 0 0 rg 0 0 50 50 re f");
  d.page("0.2 0.6 0.1 rg " + many);
  d.page("0 0 1 rg " + many, "/MediaBox [0 0 100 200]");
  const std::string bytes = d.bytes();
  auto whole = rasterize_pdf_bytes(pdfread::as_bytes(bytes), 72, nullptr, 0);
  ASSERT_TRUE(whole.ok()) << error_text(whole);
  std::vector<std::vector<uint8_t>> each;
  auto count = rasterize_pdf_bytes_each(pdfread::as_bytes(bytes), 72, nullptr, 0,
                                        [&](std::vector<uint8_t>&& png) -> RasterResult<Unit> {
                                          // The sink receives the page as an rvalue and may keep
                                          // its bytes, so they are moved out and not copied.
                                          each.push_back(std::move(png));
                                          return Unit{};
                                        });
  ASSERT_TRUE(count.ok()) << error_text(count);
  EXPECT_EQ(*count, 3u);
  EXPECT_EQ(each, *whole);
  // Starts at 1 because the two pages with the long content are the ones of interest. Drawing each
  // alone shows that nothing from a neighbouring page leaks into it.
  for (int p = 1; p < 3; ++p) {  // the same page alone
    Doc alone;
    // Page 1 was added above without a box. The comparison below works because the 200 by 100
    // given here matches the default of the fixture.
    alone.page(p == 1 ? "0.2 0.6 0.1 rg " + many : "0 0 1 rg " + many,
               p == 1 ? "/MediaBox [0 0 200 100]" : "/MediaBox [0 0 100 200]");
    const std::string one = alone.bytes();
    auto single = rasterize_pdf_bytes(pdfread::as_bytes(one), 72, nullptr, 0);
    ASSERT_TRUE(single.ok());
    EXPECT_EQ((*single)[0], each[p]) << p;
  }

  int calls = 0;
  auto stop = rasterize_pdf_bytes_each(pdfread::as_bytes(bytes), 72, nullptr, 0,
                                       [&](std::vector<uint8_t>&&) -> RasterResult<Unit> {
                                         // The first page is accepted and the second refused. The
                                         // third must then not be offered.
                                         if (++calls == 2) return core::invalid_configuration("sink full");
                                         return Unit{};
                                       });
  // The sink's error comes back unchanged, without the prefix that the rasteriser's own errors
  // carry.
  EXPECT_EQ(error_text(stop), "invalid configuration: sink full");
  EXPECT_EQ(calls, 2);

  // A page whose content cannot be read fails the call before any page
  // reaches the sink.
  Doc late;
  late.page("0 0 1 rg 0 0 10 10 re f");
  ObjectId broken = late.stream("<< /Filter /FlateDecode >>", "not deflate data");
  // The page is put together by hand so that its Contents can point at the broken stream, and it
  // has to be entered in the page list separately.
  late.pages.push_back(late.add("<< /Type /Page /Contents " + ref(broken) + " /MediaBox [0 0 200 100] >>"));
  const std::string late_bytes = late.bytes();
  // The counter still holds 2 from the sink above and must start again from zero.
  calls = 0;
  auto failed = rasterize_pdf_bytes_each(pdfread::as_bytes(late_bytes), 72, nullptr, 0,
                                         [&](std::vector<uint8_t>&&) -> RasterResult<Unit> {
                                           ++calls;
                                           return Unit{};
                                         });
  EXPECT_FALSE(failed.ok());
  // The first page could be drawn, yet it is not handed on: the contents of all pages are read
  // before the sink is first called.
  EXPECT_EQ(calls, 0);
}

TEST(PdfRasterPages, FileErrors) {
  auto missing = rasterize_pdf_pages("/nonexistent/file.pdf", 72, nullptr, 0);
  ASSERT_FALSE(missing.ok());
  // A file that cannot be opened has an error kind of its own, apart from the configuration errors
  // that bad PDF data gives.
  EXPECT_EQ(missing.error().kind, EngineError::Kind::IoFailure);
  const std::string junk = "not a pdf at all";
  EXPECT_TRUE(error_text(rasterize_pdf_bytes(pdfread::as_bytes(junk), 72, nullptr, 0))
                  .starts_with("invalid configuration: pdf raster error: PDF parse error"));
  // The document is written out as a proper file with no page in it, so it passes the parser and
  // fails at the later check.
  Doc empty;
  const std::string bytes = empty.bytes();
  EXPECT_EQ(error_text(rasterize_pdf_bytes(pdfread::as_bytes(bytes), 72, nullptr, 0)),
            "invalid configuration: pdf raster error: no pages");
}

// Hostile content: an error or a picture in seconds, never a crash.
TEST(PdfRasterRobustness, HostileContent) {
  struct Case {
    const char* what;
    std::string content;
  } cases[] = {
      {"100,000 q with clips", [] {
         std::string c;
         // None of the q operators is closed, so the saved states pile up. Clip widths run from
         // 200 down to 101, so each clip differs from the one before.
         for (int i = 0; i < 100000; ++i) c += "q 0 0 " + std::to_string(200 - i % 100) + " 100 re W n\n";
         return c + "0 0 1 rg 0 0 200 100 re f";
       }()},
      {"1 MB of BI", [] {
         std::string c;
         while (c.size() < (1u << 20)) c += "BI ";
         // The stray parenthesis puts a syntax error after the last of the unfinished images.
         return c + ")";
       }()},
      {"BI ID without EI", [] {
         std::string c;
         // No EI follows, so a search to the end of the content for each of the 50,000 images
         // would take quadratic time.
         for (int i = 0; i < 50000; ++i) c += "BI /W 1 ID x ";
         return c + ")";
       }()},
  };
  for (const Case& c : cases) {
    Doc d;
    d.page(c.content);
    const std::string bytes = d.bytes();
    const auto start = std::chrono::steady_clock::now();
    auto r = rasterize_pdf_bytes(pdfread::as_bytes(bytes), 36, nullptr, 0);
    // A hang guard: seconds when the work is bounded, scaled for sanitizer builds.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0 * kTimeScale)
        << c.what;
    // Either outcome is accepted, a picture or an error, but an error must be one that the
    // rasteriser itself reports.
    if (!r.ok()) {
      EXPECT_TRUE(error_text(r).starts_with("invalid configuration: pdf raster error: ")) << c.what;
    }
  }
}

}  // namespace
}  // namespace pdfraster_test
