// Watermark layers: the command lists of text, HTML and image watermarks,
// their marking and rotation.
#include <gtest/gtest.h>

#include "font/faces/registry.h"
#include "html/replaced/watermark.h"
#include "replaced_test_support.h"

namespace miraloten::html {
namespace {

namespace cmd = canvas::cmd;

// The page is 595.28 × 841.89 pt, so its centre is at 297640 and 420945 milli-points. Both halves
// are exact, and the tests below use them as literals without any rounding.
canvas::Document a4(size_t pages) {
  canvas::Document d;
  d.page_size = {Pt::from_milli(595280), Pt::from_milli(841890)};
  d.pages.resize(pages);
  return d;
}

// Just the kind and the content are set. The other fields keep their defaults, which is how
// TextWithDefaults pins the default opacity, colour, font and size.
WatermarkSpec spec_of(uint8_t kind, std::string content) {
  WatermarkSpec s;
  s.kind = kind;
  s.content = std::move(content);
  return s;
}

TEST(Watermark, TextWithDefaults) {
  WatermarkContext ctx;
  ctx.fonts = std::make_shared<font::FontRegistry>();
  // The expected x below derives from this width, so it is measured with the same registry that
  // the builder gets. A width of zero would make the centring check meaningless, hence the
  // assertion.
  const Pt width = ctx.fonts->text_width("Helvetica", Pt::from_points(48), "DRAFT");
  ASSERT_GT(width, Pt());
  const auto layers = build_watermark_layers(a4(2), spec_of(WatermarkSpec::Text, "DRAFT"), ctx);
  ASSERT_EQ(layers.size(), 2u);
  // The x offset is half the width rounded up, then negated: a width of 1001 milli-points would
  // give -501.
  const std::vector<canvas::Command> expected{
      cmd::BeginArtifact{"Watermark"},
      cmd::SaveState{},
      cmd::SetOpacity{0.15f, 0.15f},
      cmd::SetFillColor{{0.6f, 0.6f, 0.6f}},
      cmd::Translate{Pt::from_milli(297640), Pt::from_milli(420945)},
      cmd::SetFontName{"Helvetica"},
      cmd::SetFontSize{Pt::from_points(48)},
      // The 48 pt text box centred on the page centre: its top 24 pt above.
      cmd::DrawString{Pt::from_milli(-((width.to_milli() + 1) / 2)), Pt::from_milli(-24000), "DRAFT"},
      cmd::RestoreState{},
      cmd::EndMarkedContent{},
  };
  EXPECT_EQ(layers[0], expected);
  EXPECT_EQ(layers[1], expected);
}

TEST(Watermark, RotationMarkingAndPageTokens) {
  // The context is empty here, without a font registry, and the text is still drawn. The second
  // layer is examined because "p2/2" tells the page number from the page count only by position,
  // while "p1/2" on the first layer is not checked.
  WatermarkSpec spec = spec_of(WatermarkSpec::Text, "p{page}/{pages}");
  spec.rotation = 45;
  spec.semantics = WatermarkSpec::OptionalContent;
  // A negative opacity is clamped to zero, as l[3] shows below.
  spec.opacity = -1;
  const auto layers = build_watermark_layers(a4(2), spec, {});
  ASSERT_EQ(layers.size(), 2u);
  const auto& l = layers[1];
  ASSERT_GE(l.size(), 7u);
  EXPECT_EQ(l[0], canvas::Command(cmd::BeginOptionalContent{"MQWM"}));
  EXPECT_EQ(l[1], canvas::Command(cmd::BeginArtifact{"Watermark"}));
  EXPECT_EQ(l[3], canvas::Command(cmd::SetOpacity{0.0f, 0.0f}));
  // 45 degrees becomes π/4 radians. Rotate comes straight after the Translate to the page centre,
  // so the text turns about that centre.
  EXPECT_EQ(l[6], canvas::Command(cmd::Rotate{0.7853982f}));
  EXPECT_EQ(l[l.size() - 1], canvas::Command(cmd::EndMarkedContent{}));
  EXPECT_EQ(l[l.size() - 2], canvas::Command(cmd::EndMarkedContent{}));
  const auto* text = l[l.size() - 4].get_if<cmd::DrawString>();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text, "p2/2");

  // Visual adds no marking at all, so the layer begins and ends with the graphics state pair.
  // Without rotation the Rotate command is left out, not written with an angle of zero.
  spec.semantics = WatermarkSpec::Visual;
  spec.rotation = 0;
  const auto plain = build_watermark_layers(a4(1), spec, {});
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].front(), canvas::Command(cmd::SaveState{}));
  EXPECT_EQ(plain[0].back(), canvas::Command(cmd::RestoreState{}));
  for (const auto& c : plain[0]) EXPECT_FALSE(c.is<cmd::Rotate>());
  EXPECT_TRUE(build_watermark_layers(a4(0), spec, {}).empty());
}

TEST(Watermark, ImageSizes) {
  replaced_test::FakeAssets assets;
  // A PNG signature and IHDR (with its CRC) of 1000 × 500 pixels: enough for the size probe.
  std::vector<uint8_t> png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                           0,    0,   0x03, 0xE8, 0, 0, 0x01, 0xF4, 8, 6, 0, 0, 0, 0xAE, 0x28, 0x07, 0x2D};
  assets.bytes["wide.png"] = png;
  const paint::ScopedPaintServices installed(assets);
  struct Case {
    const char* reference;
    int64_t w, h;
    const char* source;
  } cases[] = {
      {"wide.png", 208348, 104174, "data:image/png;base64,FAKE:wide.png"},
      {"missing.png", 198427, 280630, "missing.png"},
  };
  // The found image takes 35 % of the page width, 595280 × 0.35 = 208348, and half of that as
  // height from its 2:1 shape. The missing one gets a third of the page each way, 198427 × 280630,
  // and keeps its plain reference as the source.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    const auto layers = build_watermark_layers(a4(1), spec_of(WatermarkSpec::Image, c.reference), {});
    ASSERT_EQ(layers.size(), 1u);
    const auto& l = layers[0];
    const auto* image = l[l.size() - 3].get_if<cmd::DrawImage>();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width.to_milli(), c.w);
    EXPECT_EQ(image->height.to_milli(), c.h);
    EXPECT_EQ(image->x, Pt());
    EXPECT_EQ(image->y.to_milli(), -c.h);  // centred: the translate below moves it down by half
    EXPECT_TRUE(image->interpolate);
    EXPECT_EQ(image->resource_id, c.source);
    EXPECT_EQ(l[l.size() - 4],
              canvas::Command(cmd::Translate{Pt::from_milli(-((c.w + 1) / 2)), Pt::from_milli((c.h + 1) / 2)}));
  }
}

TEST(Watermark, HtmlFormsShareTheirIdAcrossPages) {
  const style::StyleContext styles = story_test::styles_from("");
  WatermarkContext ctx;
  ctx.styles = &styles;
  const auto layers = build_watermark_layers(a4(3), spec_of(WatermarkSpec::Html, "<p>CONFIDENTIAL</p>"), ctx);
  ASSERT_EQ(layers.size(), 3u);
  const auto* form = layers[0][1].get_if<cmd::DefineForm>();
  ASSERT_NE(form, nullptr);
  // The id is the three characters of "wm-" and sixteen more.
  ASSERT_EQ(form->resource_id.size(), 19u);
  EXPECT_TRUE(form->resource_id.starts_with("wm-"));
  EXPECT_FALSE(form->commands.empty());
  // Each layer carries the whole definition again, equal to that of the first page, so every
  // DrawForm finds its id defined within its own layer.
  for (const auto& l : layers) {
    EXPECT_EQ(l[1], layers[0][1]);
    const auto* draw = l[l.size() - 3].get_if<cmd::DrawForm>();
    ASSERT_NE(draw, nullptr);
    EXPECT_EQ(draw->resource_id, form->resource_id);
    EXPECT_EQ(draw->x.to_milli(), -297640);
    EXPECT_EQ(draw->y.to_milli(), -420945);  // the page-sized form lies on the page
  }
}

}  // namespace
}  // namespace miraloten::html
