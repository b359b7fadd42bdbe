/*
 * Tests the engine from its options to the services that painting uses. An EngineBuilder collects
 * settings, and PdfEngine::build turns them into an engine or an error. Later changes, such as a
 * new bundle or language, rebuild the engine and take effect only if the rebuild succeeds. The
 * remaining tests cover the option text parsers, the title and language read from parsed HTML, and
 * the lookups that answer from an AssetSet before the file system.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/base64.h"
#include "engine/builder.h"
#include "engine/engine.h"
#include "engine/options.h"
#include "engine/paint_services.h"
#include "markup/html_parser.h"

namespace mq = miraloten;
using mq::engine::EngineBuilder;
using mq::engine::Margins;
using mq::engine::PdfEngine;

TEST(EngineBuilder, PageMarginAndSetters) {
  EngineBuilder b;
  // Page numbers start at 1, so page 0 is ignored and does not even set margins_set. A second call
  // for the same page replaces the first.
  b.page_margin(0, Margins::all(mq::Pt::from_points(1)));
  EXPECT_TRUE(b.page_margins.empty());
  EXPECT_FALSE(b.margins_set);
  b.page_margin(3, Margins::all(mq::Pt::from_points(1)));
  b.page_margin(3, Margins::all(mq::Pt::from_points(2)));
  ASSERT_EQ(b.page_margins.size(), 1u);
  EXPECT_EQ(b.page_margins.at(3), Margins::all(mq::Pt::from_points(2)));
  EXPECT_TRUE(b.margins_set);
  // The font size is NaN, which has no integer value in milli-points; it must be stored as 0.
  b.set_header("h", {}, {}, "Helvetica", 36, 18, std::nanf(""), {0, 0, 0});
  EXPECT_EQ(b.header->font_size.to_milli(), 0);
  // A clone shares nothing.
  EngineBuilder c = b.clone();
  c.header->first = "changed";
  EXPECT_EQ(b.header->first, "h");
}

// Names are trimmed and matched in any case, and "sum" without a number means a scale of 2. The
// scale must fit 32 unsigned bits: 4294967295 is taken, one more is refused. A leading "+" or a
// space after the colon is accepted, but a sign alone, a fraction or a space between digits is
// not.
TEST(EngineBuilder, PaginatedContextOps) {
  using mq::engine::PageDataKind;
  using mq::engine::parse_paginated_context_op;
  EXPECT_EQ(parse_paginated_context_op(" every ")->kind, PageDataKind::Every);
  EXPECT_EQ(parse_paginated_context_op("COUNT")->kind, PageDataKind::Count);
  EXPECT_EQ(parse_paginated_context_op("sum")->scale, 2u);
  EXPECT_EQ(parse_paginated_context_op("sum:2"), parse_paginated_context_op("sum"));
  EXPECT_EQ(parse_paginated_context_op("SUM: 0")->scale, 0u);
  EXPECT_EQ(parse_paginated_context_op("sum:+7")->scale, 7u);
  EXPECT_EQ(parse_paginated_context_op("sum:4294967295")->scale, 4294967295u);
  for (const char* bad : {"sum:", "sum:-1", "sum:1.5", "sum:12 3", "sum:4294967296", "sum:+", "total", ""})
    EXPECT_FALSE(parse_paginated_context_op(bad)) << bad;
}

// The limit is 2^63 - 1 milli-points, that is 9223372036854775.807 points. The 39-digit number is
// exactly 2^128, which would wrap to 0 in a 128-bit integer and pass as a valid length if overflow
// went unnoticed.
TEST(EngineOptions, LengthTextEdges) {
  using mq::engine::parse_length_text;
  EXPECT_EQ(parse_length_text("-0"), 0.0f);
  EXPECT_EQ(parse_length_text("9223372036854775.807"), 9223372036854775.807f);
  EXPECT_FALSE(parse_length_text("9223372036854775.808"));  // beyond 64-bit milli-points
  EXPECT_FALSE(parse_length_text("340282366920938463463374607431768211456"));  // beyond 128 bits
  EXPECT_FALSE(parse_length_text("1e3"));
}

TEST(PdfEngine, FailedRebuildKeepsConfigurationAndState) {
  auto built = PdfEngine::build(EngineBuilder{});
  ASSERT_TRUE(built.ok());
  PdfEngine engine = std::move(built).value();
  // The style sheet alone would be accepted, so this bundle shows that one bad asset refuses the
  // whole of it.
  mq::assets::AssetList bad = {{"junk.ttf", "not a font", {}, false, mq::assets::AssetKind::Font},
                               {"a.css", "p{}", {}, false, mq::assets::AssetKind::Css}};
  auto refused = engine.register_bundle(bad);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "asset error: invalid font data for junk.ttf");
  EXPECT_TRUE(engine.config().assets.empty());
  EXPECT_TRUE(engine.state().bundle_css.empty());
  // The rejected bundle is not carried into later rebuilds.
  ASSERT_TRUE(engine.set_document_lang("en").ok());
  EXPECT_EQ(engine.state().writer_options.lang, "en");
  EXPECT_EQ(engine.document_lang(), "en");
  ASSERT_TRUE(engine.register_bundle({bad[1]}).ok());
  EXPECT_EQ(engine.state().bundle_css, "p{}");
  EXPECT_EQ(engine.state().assets->assets().size(), 1u);
}

// The pass and budget limits are checked only when layout_strategy is set, so 0 passes and a NaN
// budget build at first. Once it is set, the passes are made valid so that the budget alone causes
// the error. The budget needs only to be above 0: the last value is the smallest positive double.
TEST(PdfEngine, LazyRulesOnlyForTheLazyStrategy) {
  EngineBuilder b;
  b.lazy_max_passes = 0;
  b.lazy_budget_ms = NAN;
  EXPECT_TRUE(PdfEngine::build(b).ok());
  b.layout_strategy = true;
  b.accept_lazy_layout_cost = true;
  b.lazy_max_passes = 2;
  b.lazy_budget_ms = 0.0;
  EXPECT_EQ(PdfEngine::build(b).error().to_string(),
            "invalid configuration: layout_strategy=lazy requires lazy_budget_ms > 0");
  b.lazy_budget_ms = 4.9406564584124654e-324;
  EXPECT_TRUE(PdfEngine::build(b).ok());
}

TEST(DocumentMetadata, ReadsTitleAndLanguage) {
  auto read = [](const char* html) { return mq::engine::read_document_metadata(mq::markup::parse_html_document(html)); };
  auto m = read("<html lang=' de '><head><title> A <b>B</b> </title></head></html>");
  EXPECT_EQ(m.lang, "de");
  EXPECT_EQ(m.title, "A <b>B</b>");  // a title holds text only
  // An empty lang attribute gives an empty string, while a missing one gives no value. Callers can
  // therefore tell "declared as unknown" from "not declared".
  m = read("<html lang=''><body>x</body></html>");
  EXPECT_EQ(m.lang, "");
  EXPECT_FALSE(m.title);
  // A title inside an svg names the drawing, so it must not become the document's title.
  m = read("<p>no lang</p><svg><title>not the document's</title></svg>");
  EXPECT_FALSE(m.lang);
  EXPECT_FALSE(m.title);
}

TEST(PdfEngine, PaintServicesAnswerFromTheAssets) {
  // A 1 x 2 RGBA PNG.
  const auto decoded = mq::core::decode_base64(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAACCAYAAACZgbYnAAAAD0lEQVR42mP8z8DwnwEIAAn6Af/8b8EpAAAAAElFTkSuQmCC");
  const std::string png(decoded->begin(), decoded->end());
  mq::assets::AssetSet set({{"logo.png", png, {}, false, mq::assets::AssetKind::Image},
                            {"pic.svg", "\xef\xbb\xbf<svg/>", {}, false, mq::assets::AssetKind::Svg}});
  // The services get a pointer to the set, so the set is declared first and destroyed last. The
  // scoped object makes them the ones paint_services() returns until the test ends.
  mq::engine::AssetPaintServices services(&set);
  mq::paint::ScopedPaintServices installed(services);
  const mq::paint::PaintServices& s = mq::paint::paint_services();
  // The asset is registered as "logo.png" but is found through a path with a directory in front.
  EXPECT_EQ(s.resolve_raster_image_asset("img/logo.png"), std::make_pair(1u, 2u));
  // The stored SVG starts with a UTF-8 byte order mark, which is removed from the returned text.
  EXPECT_EQ(s.resolve_asset_image("pic.svg"), "<svg/>");
  EXPECT_EQ(s.resolve_asset_reference("pic.svg")->kind, "vector_svg");
  EXPECT_FALSE(s.resolve_asset_reference("/nonexistent.png"));
  EXPECT_EQ(s.read_asset_file("/nonexistent.png").error().message, "No such file or directory");
}

TEST(PdfEngine, ImageSourceReaderResolvesIdsAndRemembersFailures) {
  mq::assets::AssetSet set({{"logo", "<svg/>", {}, false, mq::assets::AssetKind::Svg}});
  const mq::engine::ImageSourceReader reader(&set, false);
  EXPECT_EQ(reader.read("images/logo").value(), std::vector<uint8_t>({'<', 's', 'v', 'g', '/', '>'}));
  // The order of these two reads matters: the first one reaches the file system and reports its
  // error, and the reader remembers that failure even though it is const.
  EXPECT_EQ(reader.read("/nonexistent.png").error().message, "No such file or directory");
  // A failure is not tried again: the remembered one has no file system text.
  EXPECT_EQ(reader.read("/nonexistent.png").error().message, "image source did not resolve");
  EXPECT_FALSE(reader.for_pdf().read_asset_file("/nonexistent.png"));
  EXPECT_FALSE(reader.for_raster().read_asset_file("").ok());
}

// A newline becomes "?" so that the warning stays on one line. References are cut at 200 bytes,
// not characters: 150 + 2 for the accented letter + 48 makes 200. In the last case that letter
// would take bytes 200 and 201, so it is dropped whole and 199 bytes remain.
TEST(PdfEngine, MissingImageWarningsStayOnOneLine) {
  struct Case {
    std::string reference, expected;
  } cases[] = {
      {"a\nb.png", "[miraloten][assets] image not found: a?b.png: gone\n"},
      {std::string(150, 'x') + "\xc3\xa9" + std::string(100, 'y'),
       "[miraloten][assets] image not found: " + std::string(150, 'x') + "\xc3\xa9" + std::string(48, 'y') +
           "...: gone\n"},
      {std::string(199, 'x') + "\xc3\xa9", "[miraloten][assets] image not found: " + std::string(199, 'x') +
                                               "...: gone\n"},  // a character is never cut in two
  };
  for (const Case& c : cases) EXPECT_EQ(mq::engine::missing_image_warning(c.reference, "gone"), c.expected);
}
