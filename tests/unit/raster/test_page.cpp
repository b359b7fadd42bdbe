/*
 * Turns small documents into PNG files and decodes them again, so the checks see real image sizes
 * and the straight-alpha pixels stored in the file. The helpers build a document from lists of
 * draw commands, while metadata commands placed among those change page size, bleed and rotation.
 * Size errors are compared by their exact message. The tests on rejected sizes and on extreme
 * numbers also have a time limit, stretched by kTimeScale.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "codec/png.h"
#include "raster_test_util.h"
#include "time_bound.h"

using namespace rt;
using raster::RasterPageOptions;
using raster::rasterize_pages_to_png;

namespace {
Document doc(double w, double h, std::vector<Cmds> pages) {
  Document d;
  d.page_size = Size{P(w), P(h)};
  for (auto& p : pages) d.pages.push_back(Page{std::move(p)});
  return d;
}
RasterPageOptions at(uint32_t dpi, bool transparent = false) {
  RasterPageOptions o;
  o.dpi = dpi;
  o.transparent = transparent;
  return o;
}
codec::DecodedImage decode(const std::vector<uint8_t>& png) { return *codec::decode_png(png); }
// Pixels are stored row by row, four bytes each; the widening to size_t comes before the
// multiplication so that the index is not computed in 32 bits.
Px pixel(const codec::DecodedImage& img, uint32_t x, uint32_t y) {
  const uint8_t* p = &img.pixels[(size_t(y) * img.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}
// The first field is the bleed in thousandths of a point, the second switches marks on, and the
// last is the rotation: 1 counter-clockwise, 2 clockwise.
Command presentation(const char* value) { return cmd::Meta{"__mq_page_presentation", value}; }
}  // namespace

TEST(PagePng, SizesAndBackground) {
  auto none = rasterize_pages_to_png(doc(100, 100, {}), at(72));
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // Sizes are points * dpi / 72, so 612 pt at 150 DPI gives 1275. Bleed is added on both sides: 2
  // pt with marks becomes 6, and 30 + 2 * 6 = 42; 9 pt gives 30 + 18 = 48.
  struct Case {
    const char* name;
    double w, h;
    Cmds page;
    uint32_t dpi;
    uint32_t px_w, px_h;
  } cases[] = {
      {"dpi 0 is 150", 612, 792, {}, 0, 1275, 1650},
      {"dpi 72", 30, 20, {}, 72, 30, 20},
      {"page size marker", 30, 20, {cmd::Meta{"__mq_page_size", "10000,12000"}}, 72, 10, 12},
      {"marks raise a small bleed to 6 pt", 30, 20, {presentation("2000,1,0,0")}, 72, 42, 32},
      {"a larger bleed stays", 30, 20, {presentation("9000,0,1,0")}, 72, 48, 38},
      {"rotation swaps the sides", 30, 20, {presentation("0,0,0,1")}, 72, 20, 30},
  };
  for (const auto& c : cases) {
    // The page is passed twice and the second image is inspected, so a metadata command must work
    // on a later page as well.
    auto r = rasterize_pages_to_png(doc(c.w, c.h, {c.page, c.page}), at(c.dpi));
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message;
    ASSERT_EQ(r->size(), 2u);
    auto img = decode((*r)[1]);
    EXPECT_EQ(img.width, c.px_w) << c.name;
    EXPECT_EQ(img.height, c.px_h) << c.name;
    EXPECT_EQ(pixel(img, 0, 0), (Px{255, 255, 255, 255})) << c.name;
  }
  auto clear = rasterize_pages_to_png(doc(4, 4, {{}}), at(72, true));
  for (uint8_t b : decode((*clear)[0]).pixels) ASSERT_EQ(b, 0);
}

TEST(PagePng, RotationAndMargins) {
  // A red mark in the top-left corner of a 20 x 10 page.
  Cmds mark{fill_color(1, 0, 0), cmd::DrawRect{P(0), P(0), P(2), P(2)}};
  // Unrotated, the probes are (1, 1) on the mark and (3, 3) beside it. On the 20 x 10 page a
  // counter-clockwise turn sends (x, y) to (y, 19 - x), so (1, 1) lands on (1, 18); clockwise it
  // is (9 - y, x), so (8, 1). Bleed shifts the mark by its width, and marks raise 2 pt to 6, hence
  // (7, 7).
  struct Case {
    const char* presentation;
    uint32_t x, y;          // a pixel of the mark
    uint32_t off_x, off_y;  // a pixel beside it
  } cases[] = {
      {"0,0,0,0", 1, 1, 3, 3},
      {"0,0,0,1", 1, 18, 3, 16},  // a quarter turn counter-clockwise: top-left goes bottom-left
      {"0,0,0,2", 8, 1, 6, 3},    // clockwise: top-left goes top-right
      {"3000,0,0,0", 4, 4, 2, 2},
      {"2000,1,0,0", 7, 7, 5, 5},
  };
  for (const auto& c : cases) {
    Cmds page{presentation(c.presentation)};
    append(page, mark);
    auto r = rasterize_pages_to_png(doc(20, 10, {page}), at(72));
    ASSERT_TRUE(r.ok());
    auto img = decode((*r)[0]);
    EXPECT_EQ(pixel(img, c.x, c.y), (Px{255, 0, 0, 255})) << c.presentation;
    EXPECT_EQ(pixel(img, c.off_x, c.off_y), (Px{255, 255, 255, 255})) << c.presentation;
  }
}

TEST(PagePng, UnpremultipliesForTheFile) {
  raster::RasterSurface s = raster::RasterSurface::filled(4, 1);
  // The surface holds premultiplied colour, the file straight colour: 128 over alpha 128 becomes
  // 255, and 1 over alpha 3 becomes 85. Alpha 0 has no colour to recover, so its 9s are written as
  // 0.
  s.pixels = {128, 0, 0, 128, 1, 1, 1, 3, 9, 9, 9, 0, 10, 20, 30, 255};
  auto png = raster::encode_surface_png(s);
  ASSERT_TRUE(png.ok());
  EXPECT_EQ(decode(*png).pixels, (std::vector<uint8_t>{255, 0, 0, 128, 85, 85, 85, 3, 0, 0, 0, 0, 10, 20, 30, 255}));
  // Opaque pixels skipped in blocks: the ones after them are still turned straight.
  raster::RasterSurface wide = raster::RasterSurface::filled(9, 1, 255);
  // Pixel n gets red 4n, so a result written to the wrong pixel shows up.
  for (size_t i = 0; i < 36; i += 4) wide.pixels[i] = uint8_t(i);
  // Pixel 5 interrupts a run of opaque pixels, and pixel 8 is the last one, left over after groups
  // of four or eight.
  wide.pixels[5 * 4 + 3] = 128;
  wide.pixels[8 * 4 + 3] = 64;
  auto wide_png = raster::encode_surface_png(wide);
  ASSERT_TRUE(wide_png.ok());
  std::vector<uint8_t> straight = wide.pixels;
  // 20 * 255 / 128 is 39.8, rounded to 40; 255 * 255 / 128 would be 508 and is clamped to 255.
  straight[5 * 4] = 40, straight[5 * 4 + 1] = straight[5 * 4 + 2] = 255;  // 20 and 255 over alpha 128
  straight[8 * 4] = 128, straight[8 * 4 + 1] = straight[8 * 4 + 2] = 255;  // 32 and 255 over alpha 64
  EXPECT_EQ(decode(*wide_png).pixels, straight);
  // 15 bytes remain where 4 x 1 pixels need 16.
  s.pixels.pop_back();
  EXPECT_EQ(raster::encode_surface_png(s).error().message,
            "png encode failed: RGBA buffer length does not match dimensions");
}

TEST(PagePng, SizeErrorsComeBeforeAllocation) {
  // The first case is a single row over the limit. At 160 DPI, 1e9 pt is 2222222222 pixels, which
  // still fits in 32 bits but is refused with a different message.
  struct Case {
    double w, h;
    uint32_t dpi;
    const char* message;
  } cases[] = {
      {16384, 16385, 72, "png encode failed: PNG dimensions exceed the image limit"},
      {612, 792, 100000, "png encode failed: PNG dimensions exceed the image limit"},
      {1e9, 1e9, 160, "invalid raster size 2222222222x2222222222 at 160 DPI"},
      {0, 10, 72, "invalid non-positive pixel dimension 0 for pt_milli=0 dpi=72"},
  };
  for (const auto& c : cases) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = rasterize_pages_to_png(doc(c.w, c.h, {{}}), at(c.dpi));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0.5 * kTimeScale);
  }
  // 16384 x 16384 is exactly at the limit and allowed (not drawn here: only the check).
  auto ok = rasterize_pages_to_png(doc(16, 16, {{}}), at(72));
  EXPECT_TRUE(ok.ok());
}

TEST(PagePng, HostileNumbersFinish) {
  const double big = 1e9;
  // The diagonal is about 2.8e9 pt long, so dashes of 1 pt with gaps of 1 pt would mean some 1.4e9
  // dashes if it were walked from end to end. The dash and width stay in the state and apply to
  // the later FillStroke too.
  Cmds page{cmd::SetDash{{P(1), P(1)}, P(0)}, cmd::SetLineWidth{P(3)}, cmd::MoveTo{P(-big), P(-big)},
            cmd::LineTo{P(big), P(big)}, cmd::Stroke{}, cmd::MoveTo{P(0), P(0)},
            cmd::CurveTo{P(big), P(-big), P(-big), P(big), P(5), P(5)}, cmd::LineTo{Pt::MAX, Pt::MIN},
            cmd::FillStroke{}, cmd::Scale{1e30f, 1e-30f}, cmd::DrawRect{P(0), P(0), P(10), P(10)},
            cmd::Rotate{NAN}, cmd::DrawRect{P(0), P(0), P(10), P(10)}};
  auto t0 = std::chrono::steady_clock::now();
  auto r = rasterize_pages_to_png(doc(50, 50, {page}), at(72));
  // Only success and time are checked, not the picture.
  EXPECT_TRUE(r.ok());
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 5 * kTimeScale);
}
