/*
 * Checks how background layers turn into tiles, boxes and canvas commands. The first tests call
 * the position, clip and radius functions directly with tables of numbers. The later ones paint
 * whole layers onto a fresh page and read the recorded commands back by type. Image sizes come
 * from a fake asset service while one is installed, or from the PNG bytes of a data URL. The last
 * tests cover tiles merged into one raster image, and decode that image to compare single pixels.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "../time_bound.h"
#include "codec/png.h"
#include "core/base64.h"
#include "paint/background.h"
#include "paint/gradient.h"
#include "paint_test_support.h"

using namespace miraloten;
using namespace miraloten::paint;
using namespace paint_test;
namespace img = miraloten::css::image;

namespace {

// Rounds to three decimals so that float results can be compared for equality with literals:
// 33.333332 becomes 33333 / 1000, the same double as 33.333.
std::vector<double> doubles(const std::vector<float>& v) {
  std::vector<double> out;
  for (float f : v) out.push_back(std::round(double(f) * 1000) / 1000);
  return out;
}

// Asset services with one raster asset and one file, counting file reads.
struct FakeAssets : PaintServices {
  // Mutable because the overridden reader is const but still has to count its calls.
  mutable int file_reads = 0;
  // Only this one name has a size. An empty answer for another name sends the painter on to
  // read_asset_file.
  std::optional<std::pair<uint32_t, uint32_t>> resolve_raster_image_asset(std::string_view ref) const override {
    if (ref == "bundle:logo") return std::pair<uint32_t, uint32_t>{40, 20};
    return std::nullopt;
  }
  // Counts before it fails, so a test can see that the file route was tried even though no bytes
  // come back.
  Result<std::vector<uint8_t>, Error> read_asset_file(std::string_view) const override {
    ++file_reads;
    return err(Error{"no such file"});
  }
};

// Border box and content box have the same size, so percentages, cover and clipping in the layer
// tests work on the plain w x h.
BackgroundBoxInputs box_of(double w, double h) {
  BackgroundBoxInputs in;
  in.border_box = {Pt(), Pt(), pt(w), pt(h)};
  in.content_width = pt(w);
  in.content_height = pt(h);
  return in;
}

}  // namespace

TEST(PaintBackground, TilePositions) {
  using R = BackgroundRepeat;
  // Repeat reduces offset 25 by whole tiles of 10 to 5, then steps back to -5 to cover the clip
  // start; 35 is left out because it is the clip end. Space fits three tiles of 30 into 100 and
  // shares the remaining 10 between two gaps, giving 0, 35, 70. With a tile of 60 only one fits,
  // so the offset 7 is kept. Round also settles on three tiles but stretches them to 33.333. An
  // empty area gives no positions, yet the tile extent still comes back.
  struct Row {
    R mode;
    float offset, area, tile, start, end;
    std::vector<double> positions;
    double extent;
  } rows[] = {
      {R::Repeat, 25, 100, 10, 0, 35, {-5, 5, 15, 25}, 10},
      {R::Space, 7, 100, 30, 0, 100, {0, 35, 70}, 30},
      {R::Space, 7, 100, 60, 0, 100, {7}, 60},
      {R::Round, 7, 100, 30, 0, 100, {0, 33.333, 66.667}, 33.333},
      {R::NoRepeat, 7, 100, 30, 0, 100, {7}, 30},
      {R::Repeat, 0, 0, 10, 0, 35, {}, 10},
  };
  for (const auto& r : rows) {
    auto [pos, extent] = background_tile_positions(r.mode, r.offset, r.area, r.tile, r.start, r.end);
    EXPECT_EQ(doubles(pos), r.positions) << int(r.mode) << " " << r.tile;
    EXPECT_NEAR(extent, r.extent, 1e-3);
  }
  // A 0.005 pt tile counts as 0.01 pt; repeat stops at 10,001 positions.
  auto [many, e] = background_tile_positions(R::Repeat, 0, 1000, 0.005f, 0, 1000);
  // Covering 1000 pt with 0.01 pt tiles would take 100,000 positions, so the limit ends this list
  // and not the clip.
  EXPECT_EQ(many.size(), 10001u);
  EXPECT_EQ(e, 0.01f);
}

TEST(PaintBackground, TilePositionsStayBoundedOnHostileInput) {
  using R = BackgroundRepeat;
  // Offsets far from the clip, and tiles that no longer move a float.
  const double seconds = seconds_taken([] {
    for (R mode : {R::Repeat, R::Space, R::Round}) {
      // Near 1e9 neighbouring floats are 64 apart, so adding a tiny tile leaves the position
      // unchanged. A loop that waits only for the clip end would not finish.
      auto a = background_tile_positions(mode, 1e9f, 1e9f, 0.00001f, -1e9f, 1e9f);
      // Walking from -3e9 to the clip in steps of 0.01 would take 3e11 steps, so the start has to
      // be computed and not reached by stepping.
      auto b = background_tile_positions(mode, -3e9f, 1e6f, 0.01f, 0, 1e6f);
      // Ordered comparisons with NaN are false, so the size limit has to hold even when no range
      // test succeeds.
      auto c = background_tile_positions(mode, NAN, NAN, NAN, NAN, NAN);
      EXPECT_LE(a.first.size(), 10001u);
      EXPECT_LE(b.first.size(), 10001u);
      EXPECT_LE(c.first.size(), 10001u);
    }
  });
  // The bound covers all nine calls together, three for each mode.
  EXPECT_LT(seconds, 0.5 * kTimeScale);
}

TEST(PaintBackground, PositionsAndBoxes) {
  BoxRecord box;
  css::PositionAxis center{css::PositionAnchor::Center, css::LengthValue::absolute(Pt())};
  // Centring leaves half of the free space in front: (100 - 40) / 2 = 30.
  EXPECT_EQ(ms(resolve_background_position(box, center, pt(100), pt(40))), 30);
  css::PositionAxis end{css::PositionAnchor::End, css::LengthValue::percent(0.1f)};
  // The end anchor measures back from the far edge, and the percentage applies to the free space:
  // 60 - 0.1 x 60 = 54.
  EXPECT_EQ(ms(resolve_background_position(box, end, pt(100), pt(40))), 54);
  // The order is top, right, bottom, left. The padding box therefore starts at (10 + 4, 10 + 1)
  // and measures 100 - 4 - 2 = 94 by 50 - 1 - 3 = 46.
  const SideWidths b{{pt(1), pt(2), pt(3), pt(4)}};
  EXPECT_EQ(background_clip_rect(BackgroundBox::PaddingBox, pt(10), pt(10), pt(100), pt(50), b, pt(5), pt(6), pt(80),
                                 pt(30)),
            (Rect{pt(14), pt(11), pt(94), pt(46)}));
  // The two paddings are passed top first, then left: x is 10 + 4 + 6 = 20 and y is 10 + 1 + 5 =
  // 16. The size is the content size as given.
  EXPECT_EQ(background_clip_rect(BackgroundBox::ContentBox, pt(10), pt(10), pt(100), pt(50), b, pt(5), pt(6), pt(80),
                                 pt(30)),
            (Rect{pt(20), pt(16), pt(80), pt(30)}));
  const CornerRadii r = background_clip_radii(BackgroundBox::ContentBox, CornerRadii::uniform(pt(10)), b,
                                              SideWidths::uniform(pt(2)));
  EXPECT_EQ(ms(r.r[0]), 4);  // top-left horizontal less left border and padding
}

TEST(PaintBackground, LayersOfGradientsAndImages) {
  BoxRecord box;
  Canvas none = page();
  BackgroundLayer layer;
  paint_background_layer(box, none, box_of(100, 50), layer);  // image none
  EXPECT_TRUE(none.commands.empty());

  // A gradient with an explicit 20 x 10 size repeated inside a 100 x 50 box.
  layer.image = img::LinearGradient{90, {}, {{0, {1, 0, 0}, 1}, {1, {0, 0, 1}, 1}}, std::nullopt};
  layer.size.width = css::LengthValue::absolute(pt(20));
  layer.size.height = css::LengthValue::absolute(pt(10));
  Canvas c = page();
  paint_background_layer(box, c, box_of(100, 50), layer);
  // Five columns of 20 pt times five rows of 10 pt.
  EXPECT_EQ(all_of<cmd::ShadingFill>(c.commands).size(), 25u);
  // The clip is recorded second, ahead of the tile fills, which is what confines them to the
  // border box.
  EXPECT_EQ(c.commands[1], Command(cmd::ClipRect{Pt(), Pt(), pt(100), pt(50)}));
  // A zero tile paints nothing.
  layer.size.width = css::LengthValue::absolute(Pt());
  Canvas z = page();
  paint_background_layer(box, z, box_of(100, 50), layer);
  EXPECT_TRUE(z.commands.empty());

  // A bundled raster image takes its size from the asset layer, without
  // reading a file of that name.
  FakeAssets assets;
  // Declared after assets and so destroyed before it. It stays installed to the end of the test,
  // which lets the read counter cover the later layers too.
  ScopedPaintServices installed(assets);
  BackgroundLayer logo;
  logo.image = img::Image{"bundle:logo"};
  logo.repeat_x = logo.repeat_y = BackgroundRepeat::NoRepeat;
  Canvas l = page();
  paint_background_layer(box, l, box_of(100, 50), logo);
  const auto images = all_of<cmd::DrawImage>(l.commands);
  ASSERT_EQ(images.size(), 1u);
  // One pixel counts as 0.75 pt, so 40 x 20 pixels become 30 x 15 pt.
  EXPECT_EQ(images[0].width, pt(30));
  EXPECT_EQ(images[0].height, pt(15));
  EXPECT_EQ(assets.file_reads, 0);
  // Cover of that image fills the 100 x 50 area.
  logo.size.kind = BackgroundSize::Kind::Cover;
  Canvas cover = page();
  paint_background_layer(box, cover, box_of(100, 50), logo);
  EXPECT_EQ(all_of<cmd::DrawImage>(cover.commands)[0].width, pt(100));
  // An unknown name falls back to the file reader, then to the area.
  BackgroundLayer other = logo;
  other.image = img::Image{"missing.png"};
  // The copy still carries Cover from logo. Resetting the size makes the 100 pt width below come
  // from the fallback to the area.
  other.size = BackgroundSize{};
  Canvas o = page();
  paint_background_layer(box, o, box_of(100, 50), other);
  // The failed read happens once and does not stop the layer: an image command is still recorded.
  EXPECT_EQ(assets.file_reads, 1);
  EXPECT_EQ(all_of<cmd::DrawImage>(o.commands)[0].width, pt(100));
}

TEST(PaintBackground, DataUrlSizes) {
  BoxRecord box;
  // A 4 x 2 PNG as a data URL gives a 3 x 1.5 pt tile.
  std::vector<uint8_t> pixels(4 * 2 * 4, 255);
  auto png = codec::encode_png(pixels, 4, 2);
  ASSERT_TRUE(png.ok());
  BackgroundLayer layer;
  layer.image = img::Image{png_data_uri(*png)};
  layer.repeat_x = layer.repeat_y = BackgroundRepeat::NoRepeat;
  Canvas c = page();
  paint_background_layer(box, c, box_of(100, 50), layer);
  const auto images = all_of<cmd::DrawImage>(c.commands);
  ASSERT_EQ(images.size(), 1u);
  // No asset service is installed in this test, so the size comes from the PNG itself: 4 x 0.75 =
  // 3 and 2 x 0.75 = 1.5.
  EXPECT_EQ(images[0].width, pt(3));
  EXPECT_EQ(images[0].height, pt(1.5));
}

TEST(PaintBackground, SpaceAndRoundAreOneImage) {
  BoxRecord box;
  BackgroundLayer layer;
  layer.image = img::LinearGradient{180, {}, {{0, {1, 0, 0}, 1}, {1, {0, 0, 1}, 1}}, std::nullopt};
  layer.size.width = css::LengthValue::absolute(pt(30));
  layer.size.height = css::LengthValue::absolute(pt(30));
  layer.repeat_x = layer.repeat_y = BackgroundRepeat::Space;
  Canvas c = page();
  paint_background_layer(box, c, box_of(100, 50), layer);
  const auto images = all_of<cmd::DrawImage>(c.commands);
  // Three tiles of 30 pt fit across and one fits down, yet they share a single image command. The
  // assert also guards the index below.
  ASSERT_EQ(images.size(), 1u) << dump(c.commands);
  EXPECT_EQ(images[0].resource_id.rfind("data:image/png;base64,", 0), 0u);
  EXPECT_FALSE(images[0].interpolate);
  EXPECT_TRUE(all_of<cmd::ShadingFill>(c.commands).empty());
}

TEST(PaintBackground, TileCountIsCappedPerLayer) {
  BoxRecord box;
  BackgroundLayer layer;
  layer.image = img::LinearGradient{180, {}, {{0, {1, 0, 0}, 1}, {1, {0, 0, 1}, 1}}, std::nullopt};
  // Uncapped, the 0.5 pt tile alone would need 800 x 600 = 480,000 tiles on the 400 x 300 box.
  // 0.001 pt is one milli-point, the smallest length above zero.
  struct Row {
    double tile;
    BackgroundRepeat mode;
  } rows[] = {{0.5, BackgroundRepeat::Repeat}, {0.005, BackgroundRepeat::Repeat},
              {0.001, BackgroundRepeat::Space}, {0.001, BackgroundRepeat::Round}};
  for (const auto& r : rows) {
    layer.size.width = css::LengthValue::absolute(pt(r.tile));
    layer.size.height = css::LengthValue::absolute(pt(r.tile));
    layer.repeat_x = layer.repeat_y = r.mode;
    Canvas c = page();
    const double seconds = seconds_taken([&] { paint_background_layer(box, c, box_of(400, 300), layer); });
    // Allows four commands for each tile and 16 for the layer as a whole.
    EXPECT_LE(c.commands.size(), 4 * kMaxLayerTiles + 16) << r.tile;
    // Reaching the cap must not make the layer vanish.
    EXPECT_FALSE(c.commands.empty());
    EXPECT_LT(seconds, 2.0 * kTimeScale) << r.tile;
  }
}

TEST(PaintRasterTiles, PackedColoursAndPairs) {
  // Red sits in the lowest byte and alpha in the highest. Half green is 127.5, which rounds up to
  // 0x80.
  EXPECT_EQ((Rgba{1, 0.5f, 0, 1}.to_packed_rgba8()), 0xFF0080FFu);
  EXPECT_EQ(lerp_packed_rgba8(0x000000FFu, 0x0000FF00u, 0.5f), 0x00008080u);
  const std::vector<ShadingStop> stops = {
      {0, {1, 0, 0}, 1}, {0.5f, {1, 0, 0}, 1}, {0.5f, {0, 0, 1}, 1}, {1, {0, 0, 1}, 1}};
  // The two middle stops share position 0.5 but differ in colour, which makes them the one hard
  // pair.
  ASSERT_EQ(hard_stop_pairs(stops).size(), 1u);
  EXPECT_TRUE(hard_stop_pairs({stops[0]}).empty());
}

TEST(PaintRasterTiles, HardStopRepairOfRoundedVerticalGradients) {
  // red 0 to 50%, blue 50% to 100% (with a length so positions are present),
  // tiles of 20 pt rounded over 40 pt: the rows at 10 and 19 of each tile are
  // repainted with the repair colours.
  img::LinearGradient g{180, {}, {{0, {1, 0, 0}, 1}, {0.5f, {1, 0, 0}, 1}, {0.5f, {0, 0, 1}, 1}, {1, {0, 0, 1}, 1}},
                        css::StopPositions{css::GradientStopPosition{0, Pt()}, css::GradientStopPosition{0.5f, Pt()},
                                           css::GradientStopPosition{0.5f, Pt()}, css::GradientStopPosition{1, Pt()}}};
  // The same gradient goes through both modes, since the repaired rows are expected for Round and
  // not for Space.
  for (BackgroundRepeat ry : {BackgroundRepeat::Round, BackgroundRepeat::Space}) {
    Canvas c = page();
    const Rect clip{Pt(), Pt(), pt(10), pt(40)};
    ASSERT_TRUE(rasterise_background_tiles(c, g, nullptr, {0}, {0, 20}, pt(10), pt(20), Pt(), Pt(), clip,
                                           CornerRadii{}, 0, ry));
    const auto images = all_of<cmd::DrawImage>(c.commands);
    ASSERT_EQ(images.size(), 1u);
    const std::string& uri = images[0].resource_id;
    // The prefix "data:image/png;base64," is 22 characters long, and the Base64 text starts right
    // after it.
    auto bytes = core::decode_base64(std::string_view(uri).substr(22));
    ASSERT_TRUE(bytes.ok());
    auto decoded = codec::decode_png(*bytes);
    ASSERT_TRUE(decoded.ok());
    ASSERT_EQ(decoded->width, 10u);
    ASSERT_EQ(decoded->height, 40u);
    // Reads the first pixel of a row. Rows are 10 pixels of 4 bytes, hence the 40, which relies on
    // the width checked above. The bytes are joined with red lowest, the layout lerp_packed_rgba8
    // works on.
    auto px = [&](int row) {
      const uint8_t* p = decoded->pixels.data() + size_t(row) * 40;
      return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    };
    if (ry == BackgroundRepeat::Round) {
      EXPECT_EQ(px(10), lerp_packed_rgba8(0xFF0000FFu, 0xFFFF0000u, 1.0f / 256));
      EXPECT_EQ(px(19), lerp_packed_rgba8(0xFFFF0000u, 0xFF0000FFu, 1.0f / 256));
      // Row 30 is row 10 of the second tile. Its blend weight is 3/256 where the first tile has
      // 1/256, so the repair depends on the tile as well as the row.
      EXPECT_EQ(px(30), lerp_packed_rgba8(0xFF0000FFu, 0xFFFF0000u, 3.0f / 256));
    } else {
      EXPECT_NE(px(19), lerp_packed_rgba8(0xFFFF0000u, 0xFF0000FFu, 1.0f / 256));
    }
  }
}
