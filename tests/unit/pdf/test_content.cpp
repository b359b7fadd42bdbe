// Golden bytes of the page content compiler: operators, marked content,
// graphics states and the page wrappers.
#include <gtest/gtest.h>

#include "content_fixture.h"
#include "pdf/writer/format.h"

namespace miraloten::pdf::testing {
namespace {

using canvas::Command;

TEST(PageContent, EmptyPageGetsOnlyTheEdgeScale) {
  ContentRun run;
  // The scale keeps the top edge in place: 792 * 0.99999996 falls short of 792 by 0.00003168,
  // which is the vertical offset in the matrix.
  auto r = compile_page_stream(run.w, std::vector<Command>{}, 0);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(std::string(r->begin(), r->end()),
            "q\n0.99999996 0 0 0.99999996 0 0.00003167999998332505 cm\n\nQ\n");
}

TEST(PageContent, OperatorTable) {
  struct Case {
    const char* name;
    std::vector<Command> commands;
    // Non-finite numbers are written as 0, and RGB components above 1 pass through unchanged.
    // States and marked content still open at the end are closed in reverse order, while a close
    // without an open writes nothing.
    std::string expected;
  };
  // Commands measure y downwards from the top and PDF upwards from the bottom. A point at y = 2
  // becomes 842 - 2 = 840, and a rectangle also gives up its height: 842 - 20 - 50 = 772. Plain
  // offsets just change sign.
  const Pt H = Pt::from_points(842);
  const std::vector<Case> cases = {
      {"translate", {cmd::Translate{pt(10), pt(20)}}, "1 0 0 1 10 -20 cm\n"},
      {"origin", {cmd::CssTransformOrigin{pt(5), pt(2), false}, cmd::CssTransformOrigin{pt(5), pt(2), true}},
       "1 0 0 1 5 840 cm\n1 0 0 1 -5 -840 cm\n"},
      {"scale", {cmd::Scale{0.5f, 2.0f}}, "0.5 0 0 2 0 0 cm\n"},
      {"rotate nan", {cmd::Rotate{std::numeric_limits<float>::infinity()}}, "0 0 0 0 0 0 cm\n"},
      {"concat", {cmd::ConcatMatrix{1, 0.5f, 0.25f, 1, pt(3), pt(4)}}, "1 -0.5 -0.25 1 3 -4 cm\n"},
      {"move", {cmd::MoveTo{pt(0), pt(0)}, cmd::LineTo{pt(1.5), pt(2)}, cmd::ClosePath{}, cmd::Fill{}},
       "0 842 m\n1.5 840 l\nh\nf\n"},
      {"clip rect", {cmd::ClipRect{pt(10), pt(20), pt(100), pt(50)}}, "10 772 100 50 re\nW\nn\n"},
      {"clip even odd", {cmd::ClipPath{true}}, "W*\nn\n"},
      {"rect", {cmd::DrawRect{pt(1), pt(2), pt(3), pt(4)}}, "1 836 3 4 re\nf\n"},
      {"dash", {cmd::SetDash{{}, pt(0)}, cmd::SetDash{{pt(3), pt(1.5)}, pt(0.25)}}, "[] 0 d\n[3 1.5] 0.25 d\n"},
      {"stroke state", {cmd::SetLineWidth{pt(12.345)}, cmd::SetLineCap{9}, cmd::SetLineJoin{1}, cmd::SetMiterLimit{pt(-0.1)}},
       "12.345 w\n9 J\n1 j\n-0.1 M\n"},
      {"colour", {cmd::SetFillColor{{1.5f, 0, std::nanf("")}}, cmd::SetStrokeColor{{0, 0.25f, 1}}},
       "1.5 0 0 rg\n0 0.25 1 RG\n"},
      {"rendering mode clamped", {cmd::SetTextRenderingMode{9}}, "7 Tr\n"},
      {"unmatched restore is dropped", {cmd::RestoreState{}, cmd::EndMarkedContent{}}, ""},
      {"open states are closed", {cmd::SaveState{}, cmd::BeginArtifact{std::string("Header")}, cmd::SaveState{}},
       "q\n/Artifact <</Subtype /Header>> BDC\nq\nQ\nEMC\nQ\n"},
      {"optional content", {cmd::BeginOptionalContent{"Print me"}, cmd::EndMarkedContent{}},
       "/OC /Print#20me BDC\nEMC\n"},
      {"tags ignored untagged", {tag("P", 0u), cmd::EndTag{}}, ""},
  };
  for (const Case& c : cases) {
    // A new writer for each case keeps resources and tags of one case out of the next.
    ContentRun run;
    EXPECT_EQ(run.compile(c.commands, H), c.expected) << c.name;
  }
}

TEST(PageContent, CmykColours) {
  PdfWriterOptions o = options_for(PdfProfile::None);
  o.color_space = OutputColorSpace::Cmyk;
  ContentRun run(o);
  // Here the components are clamped, unlike in RGB output: 1.5 counts as 1, so red becomes 0 1 1
  // 0. Black takes up the grey part, so a grey of 0.5 becomes 0 0 0 0.5.
  EXPECT_EQ(run.compile({cmd::SetFillColor{{1.5f, 0, 0}}, cmd::SetFillColor{{0, 0, 0}}, cmd::SetFillColor{{1, 1, 1}},
                         cmd::SetStrokeColor{{0.5f, 0.5f, 0.5f}}}),
            "0 1 1 0 k\n0 0 0 1 k\n0 0 0 0 k\n0 0 0 0.5 K\n");
}

TEST(PageContent, TaggedPagesWrapPaintingInArtifacts) {
  ContentRun run(options_for(PdfProfile::Tagged));
  const std::string got = run.compile({
      cmd::MoveTo{pt(0), pt(0)},                            // outside any tag: automatic artifact
      tag("Sect", std::nullopt, true),  // group only
      cmd::Fill{},                                          // still an artifact, nested in the BMC
      tag("P", 7u),
      cmd::DrawRect{pt(0), pt(0), pt(1), pt(1)},            // inside an MCID: not wrapped
      cmd::EndTag{},
      cmd::BeginArtifact{},
      tag("Span", 8u),                            // inside an artifact: suppressed
      cmd::EndTag{},
      cmd::EndMarkedContent{},
      cmd::EndTag{},
      cmd::EndTag{},                                        // nothing open: nothing written
      cmd::BeginTagActualText{"Span", 9, "fi"},
  });
  // Painting needs its own artifact wrapper unless an MCID tag or an artifact already encloses it;
  // the group tag does not count as one. The suppressed Span writes neither its start nor its end,
  // and the last tag, left open by the commands, is closed at the end of the page.
  EXPECT_EQ(got,
            "/Artifact BMC\n0 792 m\nEMC\n/Sect BMC\n/Artifact BMC\nf\nEMC\n/P <</MCID 7>> BDC\n0 791 1 1 re\nf\n"
            "EMC\n/Artifact BMC\nEMC\nEMC\n/Span <</MCID 9 /ActualText (fi)>> BDC\nEMC\n");
  // The elements are Sect, P and the last Span; the tag inside the artifact leaves none behind.
  ASSERT_EQ(run.w.struct_elements.size(), 3u);
  EXPECT_EQ(run.w.struct_elements[1].role, "P");
  EXPECT_EQ(run.w.struct_elements[1].parent, std::optional<size_t>(0));
  EXPECT_EQ(run.w.struct_elements[2].actual_text, std::optional<std::string>("fi"));
  // Sect was closed before this tag began, so it has no parent, whereas P points to Sect at index
  // 0.
  EXPECT_FALSE(run.w.struct_elements[2].parent.has_value());
}

TEST(PageContent, FigureGroupAndListNumberingMarkers) {
  ContentRun run(options_for(PdfProfile::Tagged));
  // Markers apply to the tag that is open when they arrive. The numbering therefore goes to L, and
  // the last marker, after L has ended, finds Figure innermost again.
  run.compile({tag("Figure", std::nullopt), cmd::Meta{"__mq_html_figure_group", "yes"},
               tag("L", 1u), cmd::Meta{"__mq_list_numbering", "Decimal"}, cmd::EndTag{},
               cmd::Meta{"__mq_html_figure_group", "true"}});
  ASSERT_EQ(run.w.struct_elements.size(), 2u);
  EXPECT_TRUE(run.w.struct_elements[0].figure_group);
  EXPECT_EQ(run.w.struct_elements[1].list_numbering, std::optional<std::string>("Decimal"));

  ContentRun other(options_for(PdfProfile::Tagged));
  other.compile({tag("Figure", std::nullopt), cmd::Meta{"__mq_html_figure_group", "1"}});
  // The value "1" does not switch the marker on.
  EXPECT_FALSE(other.w.struct_elements[0].figure_group);
}

TEST(PageContent, OpacityAndBlendStatesShareOneCounter) {
  ContentRun run;
  // Equal states are written once and reused, so the third command names GS1 again. Setting the
  // Normal blend mode here writes nothing, which leaves GS4 to PlusDarker.
  EXPECT_EQ(run.compile({cmd::SetOpacity{0.5f, 0.5f}, cmd::SetBlendMode{canvas::BlendMode::Multiply},
                         cmd::SetOpacity{0.5f, 0.5f}, cmd::SetOpacity{1, std::nanf("")},
                         cmd::SetBlendMode{canvas::BlendMode::Normal}, cmd::SetBlendMode{canvas::BlendMode::PlusDarker}}),
            "/GS1 gs\n/GS2 gs\n/GS1 gs\n/GS3 gs\n/GS4 gs\n");
  // A second page compiled with the same writer finds the Multiply state of the first, so the
  // count stays at 4.
  run.compile({cmd::SetBlendMode{canvas::BlendMode::Multiply}}, Pt::from_points(792), true, 1);
  EXPECT_EQ(run.w.extgstates.size(), 4u);
  const std::string out = run.written();
  EXPECT_NE(out.find("<< /Type /ExtGState /ca 0.5 /CA 0.5 >>"), std::string::npos);
  // An opacity that is not a number is written as 0.
  EXPECT_NE(out.find("<< /Type /ExtGState /ca 1 /CA 0 >>"), std::string::npos);
  EXPECT_NE(out.find("<< /Type /ExtGState /BM /Multiply >>"), std::string::npos);
  // PlusDarker is written under the PDF blend mode name Darken.
  EXPECT_NE(out.find("<< /Type /ExtGState /BM /Darken >>"), std::string::npos);
}

TEST(PageContent, PdfA1RefusesTransparency) {
  struct Case {
    std::vector<Command> commands;
    const char* message;
  };
  // Refusal does not depend on an explicit opacity command: the shading is refused because one
  // colour stop has alpha 0.5, which would need a soft mask.
  const std::vector<Case> cases = {
      {{cmd::SetOpacity{0.5f, 1}}, "pdfa1b forbids transparency: opacity below 1"},
      {{cmd::SetBlendMode{canvas::BlendMode::Screen}}, "pdfa1b forbids transparency: blend mode Screen"},
      {{cmd::DefineIsolatedForm{"g", pt(1), pt(1), {}}, cmd::DrawForm{pt(0), pt(0), pt(1), pt(1), "g"}},
       "pdfa1b forbids transparency: transparency group"},
      {{cmd::ShadingFill{canvas::shading::Axial{0, 0, 1, 0, {{0, {1, 0, 0}, 0.5f}, {1, {0, 0, 1}, 1}}}}},
       "pdfa1b forbids transparency: soft mask"},
  };
  for (const Case& c : cases) {
    ContentRun run(options_for(PdfProfile::Pdfa1b));
    EXPECT_EQ(run.compile(c.commands), std::string("error: ") + c.message);
  }
  ContentRun opaque(options_for(PdfProfile::Pdfa1b));
  // Full opacity passes the check and still gets a graphics state.
  EXPECT_EQ(opaque.compile({cmd::SetOpacity{1, 1}}), "/GS1 gs\n");
}

TEST(PageContent, OverridesMustBeSortedAndTargetTheirKind) {
  ContentRun run;
  std::vector<Command> commands = {cmd::DrawString{pt(0), pt(0), "a"}, cmd::DrawString{pt(0), pt(0), "b"}};
  std::vector<CompiledTextOverride> unsorted(2);
  unsorted[0].command_index = 1;
  unsorted[1].command_index = 0;
  auto r = compile_page_content(run.w, commands, pt(792), true, 0, unsorted);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "compiled flow text overrides are not strictly command-sorted");
  std::vector<CompiledTextOverride> past(1);
  // The page has two commands, so index 2 is the first one past the end.
  past[0].command_index = 2;
  EXPECT_FALSE(compile_page_content(run.w, commands, pt(792), true, 0, past).ok());
  std::vector<CompiledTextOverride> wrong(1);
  // Marks the override as meant for a transformed text command, but the command it points to is a
  // plain DrawString.
  wrong[0].transformed = true;
  r = compile_page_content(run.w, commands, pt(792), true, 0, wrong);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "compiled flow override does not target its expected text command");

  std::vector<CompiledTextOverride> ok(1);
  // Targets the second string: "Bound" at x = 5 replaces "b", while "a" is drawn as the command
  // says.
  ok[0].command_index = 1;
  ok[0].text = "Bound";
  ok[0].x = pt(5);
  // Receives the byte range of overridden text in the content. Two strings are drawn but one is
  // overridden, so there is one slot.
  std::vector<TextPaintSlot> slots;
  r = compile_page_content(run.w, commands, pt(792), true, 0, ok, &slots);
  ASSERT_TRUE(r.ok());
  const std::string got(r->begin(), r->end());
  ASSERT_EQ(slots.size(), 1u);
  // The range covers the whole text object from BT to ET. Its baseline of 780 lies 12 below the
  // page top at 792.
  EXPECT_EQ(got.substr(slots[0].content_start, slots[0].content_end - slots[0].content_start),
            "BT\n/F1 12 Tf\n5 780 Td\n(Bound) Tj\nET\n");
}

TEST(PageWrappers, TransformForBleedAndRotation) {
  canvas::PageGeometry g;
  g.width = pt(100);
  g.height = pt(200);
  g.bleed = pt(2);
  g.crop_marks = true;  // raises the bleed to 6 pt
  auto text = [](std::vector<uint8_t> b) { return std::string(b.begin(), b.end()); };
  EXPECT_EQ(text(wrap_page_content_transform({'x'}, g)), "q\n1 0 0 1 6 6 cm\nx\nQ\n");
  g.orientation = 1;
  // A quarter turn moves the content outside the page, and the offset brings it back: 206 is the
  // height of 200 plus the bleed of 6, so the point (0, 200) lands on (6, 6).
  EXPECT_EQ(text(wrap_page_content_transform({}, g)), "q\n0 1 -1 0 206 6 cm\n\nQ\n");
  g.orientation = 2;
  // The opposite turn needs the width instead, 100 + 6 = 106, which takes (100, 0) to (6, 6).
  // Content that already ends in a newline gets no second one.
  EXPECT_EQ(text(wrap_page_content_transform({'x', '\n'}, g)), "q\n0 -1 1 0 6 106 cm\nx\nQ\n");
  canvas::PageGeometry plain;
  // Without bleed or rotation the bytes come back without a wrapper.
  EXPECT_EQ(text(wrap_page_content_transform({'x'}, plain)), "x");
}

TEST(Format, OperandForms) {
  EXPECT_EQ(format_pdf_number(0, 6), "0");
  // The first argument counts units of the last decimal place, so -1 with three places is -0.001.
  EXPECT_EQ(format_pdf_number(-1, 3), "-0.001");
  // The smallest int64_t has no positive counterpart in its type, so its sign cannot be removed by
  // plain negation.
  EXPECT_EQ(format_pdf_number(INT64_MIN, 0), "-9223372036854775808");
  EXPECT_EQ(format_pdf_length(pt(12.345)), "12.345");
  // Values too large for the scaled integer saturate at INT64_MAX, here shown with nine decimal
  // places.
  EXPECT_EQ(format_pdf_float(1e300, 9), "9223372036.854775807");
  EXPECT_EQ(format_pdf_float(std::nan(""), 3), "0");
  EXPECT_EQ(format_pdf_real6(0.000005f), "0.000005");
  // Each axis needs a whole-number factor of its own, here 100 / 50 = 2 and 75 / 25 = 3, with a
  // tiny tolerance. 100.5 / 50 = 2.01 and 100 / 40 = 2.5 fail, as does infinity.
  EXPECT_TRUE(is_exact_raster_grid(50, 25, 100.000001, 75));
  EXPECT_FALSE(is_exact_raster_grid(50, 25, 100.5, 75));
  EXPECT_FALSE(is_exact_raster_grid(40, 25, 100, 75));
  EXPECT_FALSE(is_exact_raster_grid(50, 25, std::numeric_limits<double>::infinity(), 75));
}

}  // namespace
}  // namespace miraloten::pdf::testing
