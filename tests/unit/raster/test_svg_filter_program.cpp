// SVG filter programs evaluated over a layer, and their hand-over from the
// CSS filter stage.
#include <gtest/gtest.h>

#include "raster/filter_stage.h"
#include "raster/svg_filter_program.h"

namespace miraloten::raster {
namespace {

namespace sf = canvas::svg_filter;
namespace tf = canvas::transfer;
using Px = std::array<int, 4>;

Px at(const RasterSurface& s, uint32_t x, uint32_t y) {
  const uint8_t* p = s.pixel(x, y);
  return {p[0], p[1], p[2], p[3]};
}

// A w x h layer with one opaque rectangle of colour (r, g, b).
RasterSurface with_rect(uint32_t w, uint32_t h, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint8_t r = 200,
                        uint8_t g = 100, uint8_t b = 50, uint8_t a = 255) {
  RasterSurface s = RasterSurface::filled(w, h);
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = x0; x < x1; ++x) {
      uint8_t* p = s.pixel(x, y);
      p[0] = r, p[1] = g, p[2] = b, p[3] = a;
    }
  return s;
}

canvas::SvgFilterProgram program_of(std::vector<canvas::SvgFilterPrimitive> primitives, bool linear = false) {
  canvas::SvgFilterProgram p;
  p.region = {-0.1f, -0.1f, 1.2f, 1.2f};
  p.linear_rgb = linear;
  for (auto& prim : primitives) p.nodes.push_back({std::move(prim), std::nullopt});
  return p;
}

SvgFilterOutput run(const RasterSurface& layer, const canvas::SvgFilterProgram& p, RasterTransform t = {}) {
  auto r = run_svg_filter_program(layer, p, t);
  EXPECT_TRUE(r);
  return r ? std::move(*r) : SvgFilterOutput{};
}

TEST(SvgFilterProgram, RegionFollowsThePaintedBox) {
  // A 10 x 10 box at (10, 10): the default region reaches one pixel around it.
  const RasterSurface layer = with_rect(40, 40, 10, 10, 20, 20);
  auto no_nodes = run(layer, program_of({}));
  EXPECT_EQ(no_nodes.region, (std::array<int32_t, 4>{9, 9, 21, 21}));
  EXPECT_EQ(no_nodes.layer.pixels, layer.pixels);
  // A flood fills the region, not the whole layer.
  auto flood = run(layer, program_of({sf::Flood{canvas::Color{0, 0, 1}, 1}}));
  EXPECT_EQ(at(flood.layer, 9, 9), (Px{0, 0, 255, 255}));
  EXPECT_EQ(at(flood.layer, 8, 9), (Px{0, 0, 0, 0}));
  // A region smaller than the box clears what lies outside it.
  canvas::SvgFilterProgram inner = program_of({});
  inner.region = {0, 0, 0.5f, 0.5f};
  auto clipped = run(layer, inner);
  EXPECT_EQ(clipped.region, (std::array<int32_t, 4>{10, 10, 15, 15}));
  EXPECT_EQ(at(clipped.layer, 14, 14)[3], 255);
  EXPECT_EQ(at(clipped.layer, 15, 14)[3], 0);
  // Nothing painted: an empty region and a transparent result.
  auto empty = run(RasterSurface::filled(8, 8), program_of({sf::Flood{canvas::Color{1, 0, 0}, 1}}));
  EXPECT_EQ(empty.region, (std::array<int32_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(empty.layer.pixels, RasterSurface::filled(8, 8).pixels);
}

TEST(SvgFilterProgram, BlurAndOffset) {
  const RasterSurface layer = with_rect(40, 40, 15, 15, 25, 25);
  // A mean deviation of 0.015 px passes the input through.
  auto tiny = run(layer, program_of({sf::GaussianBlur{sf::Previous{}, Pt::from_f32(0.01f), Pt::from_f32(0.02f)}}));
  EXPECT_EQ(tiny.layer.pixels, layer.pixels);
  EXPECT_FALSE(svg_filter_program_blurs(program_of({sf::Flood{}})));
  auto blurred = run(layer, program_of({sf::GaussianBlur{sf::Previous{}, Pt::from_points(1), Pt::from_points(1)}}));
  EXPECT_GT(at(blurred.layer, 14, 20)[3], 0);
  EXPECT_LT(at(blurred.layer, 15, 20)[3], 255);
  // The region (one pixel round the box) bounds the spread.
  EXPECT_EQ(at(blurred.layer, 13, 20)[3], 0);
  // A half-pixel offset spreads one opaque pixel over two of half intensity.
  RasterSurface dot = with_rect(6, 6, 2, 2, 3, 3, 255, 255, 255);
  canvas::SvgFilterProgram shift = program_of({sf::Offset{sf::SourceGraphic{}, Pt::from_f32(0.5f), Pt::ZERO}});
  shift.region = {-1, -1, 3, 3};
  auto moved = run(dot, shift);
  EXPECT_EQ(at(moved.layer, 2, 2), (Px{128, 128, 128, 128}));
  EXPECT_EQ(at(moved.layer, 3, 2), (Px{128, 128, 128, 128}));
  // Lengths scale with the device transform: half a point at 2x is one pixel.
  auto scaled = run(dot, shift, RasterTransform{2, 0, 0, 2, 0, 0});
  EXPECT_EQ(at(scaled.layer, 3, 2), (Px{255, 255, 255, 255}));
  EXPECT_EQ(at(scaled.layer, 2, 2), (Px{0, 0, 0, 0}));
}

TEST(SvgFilterProgram, ContentCarriedAwayAndBackSurvives) {
  // Out by 160 px in two steps, blurred there, and back: the same as the
  // blur in place, however small the painted box and its region are
  // against the layer.
  const RasterSurface layer = with_rect(800, 100, 350, 45, 360, 55);
  const sf::GaussianBlur blur{sf::Previous{}, Pt::from_points(3), Pt::from_points(3)};
  const sf::Offset out{sf::Previous{}, Pt::from_points(80), Pt::ZERO}, back{sf::Previous{}, Pt::from_points(-80), Pt::ZERO};
  canvas::SvgFilterProgram there = program_of({out, out, blur, back, back});
  canvas::SvgFilterProgram here = program_of({blur});
  there.region = here.region = {0, 0, 1, 1};
  const auto a = run(layer, there), b = run(layer, here);
  EXPECT_EQ(a.region, (std::array<int32_t, 4>{350, 45, 360, 55}));
  EXPECT_LT(at(b.layer, 359, 50)[3], 255);
  EXPECT_EQ(a.layer.pixels, b.layer.pixels);
}

TEST(SvgFilterProgram, ColourPrimitives) {
  const RasterSurface layer = with_rect(4, 4, 0, 0, 4, 2, 200, 100, 50, 255);
  // Swap red and blue, halve alpha: the colour stays straight under the new alpha.
  std::array<float, 20> m{0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0.5f, 0};
  auto swapped = run(layer, program_of({sf::ColorMatrix{sf::Previous{}, m}}));
  EXPECT_EQ(at(swapped.layer, 0, 0), (Px{25, 50, 100, 128}));
  // Transparent pixels are skipped, whatever the alpha function adds.
  std::array<canvas::TransferFunction, 4> lift{tf::Identity{}, tf::Identity{}, tf::Identity{}, tf::Linear{1, 1}};
  auto lifted = run(layer, program_of({sf::ComponentTransfer{sf::Previous{}, lift}}));
  EXPECT_EQ(at(lifted.layer, 0, 3), (Px{0, 0, 0, 0}));
  // A one-value table sets the channel; discrete (0, 1) splits at one half.
  std::array<canvas::TransferFunction, 4> steps{tf::Table{{0.2f}}, tf::Discrete{{0, 1}}, tf::Discrete{{0, 1}},
                                                tf::Identity{}};
  auto stepped = run(with_rect(1, 1, 0, 0, 1, 1, 0, 125, 128), program_of({sf::ComponentTransfer{sf::Previous{}, steps}}));
  EXPECT_EQ(at(stepped.layer, 0, 0), (Px{51, 0, 255, 255}));
  // Overlay is not one of the computed modes: it composites as normal.
  canvas::SvgFilterProgram overlay = program_of(
      {sf::Flood{canvas::Color{0, 0, 1}, 0.5f}, sf::Blend{sf::Previous{}, sf::SourceGraphic{}, canvas::BlendMode::Overlay}});
  canvas::SvgFilterProgram normal = overlay;
  std::get<sf::Blend>(normal.nodes[1].primitive).mode = canvas::BlendMode::Normal;
  EXPECT_EQ(run(layer, overlay).layer.pixels, run(layer, normal).layer.pixels);
  auto multiplied = run(with_rect(1, 1, 0, 0, 1, 1, 255, 128, 0),
                        program_of({sf::Flood{canvas::Color{0.5f, 1, 1}, 1},
                                    sf::Blend{sf::Previous{}, sf::SourceGraphic{}, canvas::BlendMode::Multiply}}));
  EXPECT_EQ(at(multiplied.layer, 0, 0), (Px{128, 128, 0, 255}));
}

TEST(SvgFilterProgram, MorphologyAndLines) {
  EXPECT_EQ(morphology_pass_1d({5, 9, 7, 3, 8}, 1, true), (std::vector<uint8_t>{9, 9, 9, 8, 8}));
  // Outside the line counts as 0: erosion clears the ends.
  EXPECT_EQ(morphology_pass_1d({5, 9, 7, 3, 8}, 1, false), (std::vector<uint8_t>{0, 5, 3, 3, 0}));
  EXPECT_EQ(morphology_pass_1d({5, 9, 7}, 0, false), (std::vector<uint8_t>{5, 9, 7}));
  EXPECT_EQ(morphology_pass_1d({5, 9, 7}, 100, true), (std::vector<uint8_t>{9, 9, 9}));
  const RasterSurface full = with_rect(5, 5, 0, 0, 5, 5);
  canvas::SvgFilterProgram erode =
      program_of({sf::Morphology{sf::Previous{}, canvas::MorphologyOperator::Erode, Pt::from_points(1), Pt::from_points(1)}});
  auto eroded = run(full, erode);
  EXPECT_EQ(at(eroded.layer, 0, 2)[3], 0);
  EXPECT_EQ(at(eroded.layer, 2, 2)[3], 255);
  canvas::SvgFilterProgram dilate = erode;
  std::get<sf::Morphology>(dilate.nodes[0].primitive).op = canvas::MorphologyOperator::Dilate;
  EXPECT_EQ(run(full, dilate).layer.pixels, full.pixels);
}

TEST(SvgFilterProgram, InputsAndResults) {
  const RasterSurface layer = with_rect(4, 4, 0, 0, 4, 4, 200, 100, 50, 255);
  // A name stored only by a later node reads as transparent.
  canvas::SvgFilterProgram later = program_of(
      {sf::Merge{{sf::Named{"late"}}}, sf::Flood{canvas::Color{1, 1, 1}, 1}, sf::Merge{{sf::Named{"seen"}}}});
  later.nodes[0].result = "seen";
  later.nodes[1].result = "late";
  EXPECT_EQ(run(layer, later).layer.pixels, RasterSurface::filled(4, 4).pixels);
  // Source alpha keeps the alpha alone; composite-in masks by the second input.
  canvas::SvgFilterProgram alpha = program_of({sf::Merge{{sf::SourceAlpha{}}}});
  EXPECT_EQ(at(run(layer, alpha).layer, 1, 1), (Px{0, 0, 0, 255}));
  canvas::SvgFilterProgram masked = program_of({sf::Flood{canvas::Color{0, 0, 1}, 0.5f}});
  masked.nodes[0].result = "half";
  masked.nodes.push_back({sf::CompositeIn{sf::SourceGraphic{}, sf::Named{"half"}}, std::nullopt});
  EXPECT_EQ(at(run(layer, masked).layer, 1, 1), (Px{100, 50, 25, 128}));
}

TEST(SvgFilterProgram, ResultsLiveOnlyUntilTheirLastReader) {
  // 300 named results of 9 MB each, every one read by the next node alone:
  // kept all, they would pass the 2 GiB of live results and fail.
  const RasterSurface layer = with_rect(1500, 1500, 0, 0, 1500, 1500, 10, 20, 30);
  canvas::SvgFilterProgram chain = program_of({});
  for (int i = 0; i < 300; ++i) {
    const canvas::SvgFilterInput in = i == 0 ? canvas::SvgFilterInput{sf::SourceGraphic{}}
                                             : canvas::SvgFilterInput{sf::Named{"r" + std::to_string(i - 1)}};
    chain.nodes.push_back({sf::Merge{{in}}, "r" + std::to_string(i)});
  }
  auto out = run_svg_filter_program(layer, chain, RasterTransform{});
  ASSERT_TRUE(out);
  EXPECT_EQ(at(out->layer, 700, 700), (Px{10, 20, 30, 255}));
}

TEST(SvgFilterProgram, LinearLight) {
  EXPECT_EQ(filter_color_to_rgb8(canvas::Color{0.5f, 0, 2}, true), (std::array<uint8_t, 3>{55, 0, 255}));
  EXPECT_EQ(filter_color_to_rgb8(canvas::Color{0.5f, -1, 1}, false), (std::array<uint8_t, 3>{128, 0, 255}));
  // A flood of sRGB grey is held in linear light and converted back.
  auto grey = run(with_rect(2, 2, 0, 0, 2, 2), program_of({sf::Flood{canvas::Color{0.5f, 0.5f, 0.5f}, 1}}, true));
  EXPECT_EQ(at(grey.layer, 0, 0), (Px{128, 128, 128, 255}));
}

TEST(SvgFilterProgram, FilterStageRunsTheProgram) {
  const RasterSurface layer = with_rect(40, 40, 15, 15, 25, 25, 255, 0, 0);
  canvas::PaintFilterSpec spec;
  spec.operations = {canvas::filter_op::Svg{program_of(
      {sf::ColorMatrix{sf::Previous{}, {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0}}})}};
  RasterSurface target = RasterSurface::filled(40, 40);
  EXPECT_FALSE(apply_filter_stage(target, layer, spec, false, RasterTransform{}, 0, nullptr));
  EXPECT_EQ(at(target, 20, 20), (Px{0, 0, 255, 255}));
  // A blurring program reports its region as the area it touched.
  spec.operations = {canvas::filter_op::Svg{
      program_of({sf::GaussianBlur{sf::Previous{}, Pt::from_points(2), Pt::from_points(2)}})}};
  RasterSurface blurred = RasterSurface::filled(40, 40);
  auto region = apply_filter_stage(blurred, layer, spec, false, RasterTransform{}, 0, nullptr);
  ASSERT_TRUE(region);
  EXPECT_EQ(*region, (std::array<int32_t, 4>{14, 14, 26, 26}));
  EXPECT_GT(at(blurred, 14, 20)[3], 0);
}

}  // namespace
}  // namespace miraloten::raster
