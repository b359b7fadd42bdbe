// Reconstruction: the inverse DCT and its rounding, resampling of subsampled
// components, and colour conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "codec/jpeg_internal.h"
#include "jpeg_builder.h"
#include "test_paths.h"

using namespace miraloten::codec;
using namespace jpegtest;

namespace {

// The transform written out term by term, with no skipped terms: row pass
// tmp[v][x] = sum_u (t[x][u] * F[v][u]) * Q[v][u], column pass
// s = sum_v tmp[v][x] * t[y][v], sample = round(s / 4 + 128).
void reference_block(const int32_t* F, const uint16_t* Q, uint8_t* out) {
  // The DC-only case must be kept apart from the general sums: the double nearest to 1/sqrt(2)
  // does not square to exactly 0.5, so a tie could fall on the wrong side. For F[0] * Q[0] = -1020
  // the direct form gives exactly 0.5, which rounds to 1.
  bool dc_only = true;
  for (int i = 1; i < 64; ++i) dc_only = dc_only && F[i] == 0;
  // Rounds first and clamps second, so the value is already within 0..255 when it is narrowed to
  // uint8_t.
  auto finish = [](double v) {
    double r = jpeg_round(v);
    return uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
  };
  if (dc_only) {
    for (int i = 0; i < 64; ++i) out[i] = finish((double(F[0]) * double(Q[0])) * 0.125 + 128.0);
    return;
  }
  double t[8][8];
  // t[x][u] is the cosine of (2x + 1) * u * pi / 16, with x the sample position and u the
  // frequency. The u = 0 column holds 1/sqrt(2), the DC scale factor.
  for (int x = 0; x < 8; ++x)
    for (int u = 0; u < 8; ++u)
      t[x][u] = u == 0 ? 0.7071067811865476 : std::cos(double((2 * x + 1) * u) * 3.141592653589793 * 0.0625);
  // The row pass result stays in double; rounding happens once, after the column pass.
  double tmp[8][8];
  for (int v = 0; v < 8; ++v)
    for (int x = 0; x < 8; ++x) {
      double s = 0.0;
      // Floating-point products and sums depend on their grouping and order. The tests compare
      // bytes exactly, so keep (t * F) * Q and the ascending u.
      for (int u = 0; u < 8; ++u) s += (t[x][u] * double(F[8 * v + u])) * double(Q[8 * v + u]);
      tmp[v][x] = s;
    }
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      double s = 0.0;
      for (int v = 0; v < 8; ++v) s += tmp[v][x] * t[y][v];
      out[8 * y + x] = finish(s * 0.25 + 128.0);
    }
}

// Returns the RGBA bytes of the top left pixel. A failed decode is reported with EXPECT, since a
// function that returns a value cannot use ASSERT, and yields four zeros; their alpha of 0 cannot
// match an expected pixel with alpha 255.
std::array<uint8_t, 4> first_pixel(const Bytes& data) {
  auto r = decode_jpeg(data);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
  if (!r.ok()) return {};
  return {r->pixels[0], r->pixels[1], r->pixels[2], r->pixels[3]};
}

// A one-block-per-component 8x8 sequential image whose components are DC-only
// with the given sample values (quantiser 8, so DC = sample - 128).
Bytes flat_image(const Bytes& prefix, std::initializer_list<std::pair<uint8_t, int>> comps) {
  // Frame header payload: 8-bit precision, height 8 and width 8 as big-endian pairs, then the
  // component count.
  Bytes frame = {8, 0, 8, 0, 8, uint8_t(comps.size())};
  Bytes scan = {uint8_t(comps.size())};
  std::vector<int32_t> dcs;
  for (auto [id, value] : comps) {
    // Sampling 0x11 gives each component one 8x8 block, and quantisation table 0 serves them all.
    frame.insert(frame.end(), {id, 0x11, 0});
    scan.insert(scan.end(), {id, 0x00});
    // With quantiser 8 the transform's division by 8 cancels out: a value of 200 is stored as DC
    // 72, and 72 * 8 / 8 + 128 = 200.
    dcs.push_back(value - 128);
  }
  // A sequential scan covers coefficients 0 to 63 with no successive approximation.
  scan.insert(scan.end(), {0, 63, 0});
  BitWriter w;
  for (int32_t dc : dcs) {
    w.dc(dc);  // every component has its own predictor
    w.eob();
  }
  // The prefix goes right after SOI, so application markers are seen before the frame and scan
  // headers.
  return soi() + prefix + dqt() + segment(0xC0, frame) + dht_dc() + dht_ac() + segment(0xDA, scan) + w.finish() + eoi();
}

}  // namespace

TEST(JpegReconstruct, RoundingIsHalfAwayFromZero) {
  // 0.49999999999999994 is the case that floor(v + 0.5) gets wrong: the sum rounds up to 1.0 in
  // double arithmetic. The -0.0 case compares equal to 0, so the sign of a zero result is not
  // checked.
  struct Case {
    double in, out;
  } cases[] = {{0.5, 1}, {-0.5, -1}, {2.5, 3}, {-1.5, -2}, {0.49999999999999994, 0}, {1.4999999999999998, 1},
               {254.5, 255}, {-0.0, 0}, {127.49, 127}};
  for (const auto& c : cases) EXPECT_EQ(jpeg_round(c.in), c.out) << c.in;
}

TEST(JpegReconstruct, DcOnlyBlocks) {
  std::array<int32_t, 64> f{};
  std::array<uint16_t, 64> q;
  q.fill(8);
  uint8_t out[64];
  // The expected sample is dc * q0 / 8 + 128, rounded and then clamped. For 1020 this is 255.5,
  // which rounds to 256 and clamps to 255; for -1027 it is -0.375, which rounds to 0 without the
  // clamp.
  struct Case {
    int32_t dc;
    uint16_t q0;
    uint8_t sample;
  } cases[] = {{10, 8, 138}, {0, 8, 128}, {-1028, 1, 0} /* round(-0.5) = -1 */, {-1027, 1, 0}, {-1020, 1, 1} /* 0.5 */,
               {1020, 1, 255}, {1012, 1, 255} /* 254.5 */, {1008, 1, 254}, {-1, 4, 128} /* 127.5 rounds up */};
  for (const auto& c : cases) {
    f[0] = c.dc;
    q[0] = c.q0;
    // A stride of 8 packs the rows without gaps, so the loop below checks the whole block.
    jpeg_reconstruct_block(f.data(), q.data(), out, 8);
    for (uint8_t s : out) ASSERT_EQ(s, c.sample) << c.dc;
  }
}

TEST(JpegReconstruct, TransformMatchesTheTermByTermSums) {
  // The fixed seed repeats the same blocks on each run, so a trial number in a failure message can
  // be reproduced.
  std::mt19937 rng(5);
  std::array<int32_t, 64> f;
  std::array<uint16_t, 64> q;
  uint8_t got[8 * 12], want[64];
  for (int trial = 0; trial < 3000; ++trial) {
    // Sparse and dense blocks, small and large quantisers, zero rows.
    int density = 1 + int(rng() % 64);
    for (int i = 0; i < 64; ++i) {
      // Each coefficient is nonzero with a chance of about density / 64, within -1024..1023.
      f[i] = int(rng() % 64) < density ? int32_t(rng() % 2048) - 1024 : 0;
      // Integer division truncates toward zero, which leaves values of -16..15 and turns
      // magnitudes below 64 into further zeros.
      if (trial % 3 == 0) f[i] /= 64;
      q[i] = uint16_t(1 + rng() % (trial % 2 ? 255 : 4));
    }
    if (trial % 5 == 0)
      for (int u = 0; u < 8; ++u) f[8 * (rng() % 8) + u] = 0;
    reference_block(f.data(), q.data(), want);
    jpeg_reconstruct_block(f.data(), q.data(), got, 12);  // wider stride than the block
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) ASSERT_EQ(got[12 * y + x], want[8 * y + x]) << trial << " " << x << "," << y;
  }
}

// The same stored samples are decoded under different component ids and markers, so the only thing
// that can change the pixel is the choice between copying and converting.
TEST(JpegReconstruct, ColourModels) {
  using P = std::array<uint8_t, 4>;
  // Y = 100, Cb = 128, Cr = 200: R = 72 * 1.402 + 100 = 200.9, G = 100 - 72 * 0.714136 = 48.6.
  const P converted = {201, 49, 100, 255};
  const P raw = {100, 128, 200, 255};
  auto rgb_ids = [](const Bytes& prefix) { return flat_image(prefix, {{'R', 100}, {'G', 128}, {'B', 200}}); };
  auto num_ids = [](const Bytes& prefix) { return flat_image(prefix, {{1, 100}, {2, 128}, {3, 200}}); };
  // Without a marker the ids decide: 'R', 'G', 'B' are copied and other ids are converted from
  // YCbCr.
  EXPECT_EQ(first_pixel(rgb_ids({})), raw);
  EXPECT_EQ(first_pixel(num_ids({})), converted);
  EXPECT_EQ(first_pixel(rgb_ids(kJfif)), converted);
  // An APP0 whose identifier lacks the zero byte is not JFIF.
  EXPECT_EQ(first_pixel(rgb_ids(segment(0xE0, {'J', 'F', 'I', 'F', 'X', 1}))), raw);
  EXPECT_EQ(first_pixel(num_ids(adobe(0))), raw);
  EXPECT_EQ(first_pixel(num_ids(adobe(1))), converted);
  // Transform 1 forces conversion even for RGB ids. With three components, transform 2 does not
  // settle the matter and the ids decide again, as the next two checks show.
  EXPECT_EQ(first_pixel(rgb_ids(adobe(1))), converted);
  EXPECT_EQ(first_pixel(rgb_ids(adobe(2))), raw);
  EXPECT_EQ(first_pixel(num_ids(adobe(2))), converted);
  // JFIF wins over an Adobe transform of 0.
  EXPECT_EQ(first_pixel(num_ids(kJfif + adobe(0))), converted);
  EXPECT_EQ(first_pixel(flat_image({}, {{1, 77}})), (P{77, 77, 77, 255}));

  // Four components: plain CMYK without Adobe, inverted with it, YCCK with transform 2.
  EXPECT_EQ(first_pixel(flat_image({}, {{1, 0}, {2, 0}, {3, 0}, {4, 255}})), (P{0, 0, 0, 255}));
  // Each channel is 255 - min(255, ink + K): 10 + 40 leaves 205, 60 + 40 leaves 155, and 250 + 40
  // saturates to leave 0.
  EXPECT_EQ(first_pixel(flat_image({}, {{1, 10}, {2, 60}, {3, 250}, {4, 40}})), (P{205, 155, 0, 255}));
  EXPECT_EQ(first_pixel(flat_image(adobe(0), {{1, 255}, {2, 0}, {3, 0}, {4, 255}})), (P{255, 0, 0, 255}));
  // The inverted form multiplies by K with rounding, (c * K + 127) / 255 in integers: (200 * 128 +
  // 127) / 255 = 100, and (1 * 128 + 127) / 255 = 1.
  EXPECT_EQ(first_pixel(flat_image(adobe(0), {{1, 200}, {2, 100}, {3, 1}, {4, 128}})), (P{100, 50, 1, 255}));
  // YCCK: YCbCr gives (201, 49, 100), the stored inverted CMY; 255 minus each, scaled by K = 128.
  EXPECT_EQ(first_pixel(flat_image(adobe(2), {{1, 100}, {2, 128}, {3, 200}, {4, 128}})), (P{27, 103, 78, 255}));
  auto cmyk = decode_jpeg(flat_image(adobe(2), {{1, 1}, {2, 2}, {3, 3}, {4, 4}}));
  ASSERT_TRUE(cmyk.ok());
  // The image still reports its stored colour kind and the Adobe values, although its pixels have
  // been converted to RGBA.
  EXPECT_EQ(cmyk->color_kind, ImageColorKind::Cmyk);
  EXPECT_EQ(cmyk->adobe_marker, 1);
  EXPECT_EQ(cmyk->adobe_transform, 2);
}

TEST(JpegReconstruct, SubsampledComponentsAreInterpolatedBilinearly) {
  // 'R' at 2x2, 'G' and 'B' at 1x1, no colour conversion: the G channel shows
  // the chroma plane resampled. Image 32x16: one MCU row of two MCUs; G has
  // two blocks across, 168 and 88.
  Bytes head = soi() + dqt() + sof(0xC0, 32, 16, {{'R', 0x22, 0}, {'G', 0x11, 0}, {'B', 0x11, 0}}) + dht_dc() +
               dht_ac() + sos({{'R', 0x00}, {'G', 0x00}, {'B', 0x00}});
  BitWriter w;
  // DC values are coded as differences from the previous block of the same component, so G sends
  // 40 and then -80. 'R' and 'B' stay at 0 and need no predictor here.
  int32_t g_pred = 0;
  for (int32_t g : {40, -40}) {
    // An MCU lists the four 'R' blocks of the 2x2 component first, then one G and one B block.
    for (int i = 0; i < 4; ++i) {
      w.dc(0);
      w.eob();
    }
    w.dc(g - g_pred);
    g_pred = g;
    w.eob();
    w.dc(0);
    w.eob();
  }
  auto r = decode_jpeg(head + w.finish() + eoi());
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  // Pixels are four bytes each in rows of 32; offset 1 is the green channel.
  auto g_at = [&](int x, int y) { return int(r->pixels[4 * (y * 32 + x) + 1]); };
  // Column x samples chroma at (x + 0.5) / 2 - 0.5.
  EXPECT_EQ(g_at(0, 0), 168);   // -0.25 clamps to the first sample
  EXPECT_EQ(g_at(14, 0), 168);  // 6.75: both neighbours 168
  EXPECT_EQ(g_at(15, 0), 148);  // 7.25: 0.75 * 168 + 0.25 * 88
  EXPECT_EQ(g_at(16, 0), 108);  // 7.75: 0.25 * 168 + 0.75 * 88
  EXPECT_EQ(g_at(31, 15), 88);  // 15.25: replicated edge
  // Both G blocks are flat, so rows do not affect the result and row 15 repeats the value of row
  // 0.
  EXPECT_EQ(g_at(15, 15), 148);
  EXPECT_EQ(int(r->pixels[0]), 128);
  EXPECT_EQ(int(r->pixels[2]), 128);

  // Odd width: a 4:2:0 image 3 pixels wide has two chroma samples per row
  // (ceil(3 / 2)); a horizontal cosine in G makes them differ, and the three
  // columns sit at chroma positions -0.25, 0.25 and 0.75.
  Bytes odd = soi() + dqt() + sof(0xC0, 3, 2, {{'R', 0x22, 0}, {'G', 0x11, 0}, {'B', 0x11, 0}}) + dht_dc() +
              dht_ac() + sos({{'R', 0x00}, {'G', 0x00}, {'B', 0x00}});
  BitWriter ow;
  // The 3x2 image still needs one full 16x16 MCU, so all four 'R' blocks are coded.
  for (int i = 0; i < 4; ++i) {
    ow.dc(0);
    ow.eob();
  }
  ow.dc(0);
  // Run 0 puts the value at zigzag index 1, the first horizontal frequency; -40 needs 6 bits. The
  // same coefficient is f[1] below, so the plane computed there is the one the decoder should
  // resample.
  ow.ac(0, 6, -40);  // a horizontal cosine in G
  ow.eob();
  ow.dc(0);
  ow.eob();
  auto o = decode_jpeg(odd + ow.finish() + eoi());
  ASSERT_TRUE(o.ok()) << o.error().to_string();
  std::array<int32_t, 64> f{};
  f[1] = -40;
  std::array<uint16_t, 64> q;
  q.fill(8);
  uint8_t plane[64];
  jpeg_reconstruct_block(f.data(), q.data(), plane, 8);
  const int c0 = plane[0], c1 = plane[1];
  // If the two samples were equal, the weighted checks below would pass whatever weights the
  // decoder used.
  ASSERT_NE(c0, c1);
  auto og = [&](int x) { return int(o->pixels[4 * x + 1]); };
  EXPECT_EQ(og(0), c0);
  EXPECT_EQ(og(1), int(jpeg_round(double(c1) * 0.25 + double(c0) * 0.75)));
  EXPECT_EQ(og(2), int(jpeg_round(double(c1) * 0.75 + double(c0) * 0.25)));
  // Pixel 3 starts the second row. The chroma plane is ceil(2 / 2) = 1 row high, so both image
  // rows read the same samples.
  EXPECT_EQ(int(o->pixels[4 * 3 + 1]), og(0));  // second row: same chroma row
}

namespace {

// The whole reconstruction written out pixel by pixel: planes over the padded
// block grid from reference_block, bilinear resampling with the per-pixel
// formula, then colour conversion.
std::vector<uint8_t> reference_pixels(const JpegDecoder& dec) {
  // The decoder passed in must hold a frame; expect_matches_reference calls this only after the
  // parse has succeeded.
  const JpegFrame& frame = *dec.frame;
  const size_t n = frame.components.size();
  std::vector<std::vector<uint8_t>> planes(n);
  std::vector<size_t> strides(n);
  for (size_t ci = 0; ci < n; ++ci) {
    const JpegComponent& c = frame.components[ci];
    // Planes cover the padded grid, so a stride may exceed the visible width of the component.
    strides[ci] = size_t(c.padded_blocks_across) * 8;
    planes[ci].resize(strides[ci] * c.padded_blocks_down * 8);
    // The table is looked up after parsing has reached EOI, so a later DQT for the same selector
    // replaces the one present during the scan.
    const uint16_t* q = dec.quant_tables[c.quant_selector].values.data();
    uint8_t block[64];
    for (uint32_t r = 0; r < c.padded_blocks_down; ++r)
      for (uint32_t col = 0; col < c.padded_blocks_across; ++col) {
        // Blocks lie row by row over the padded grid, 64 coefficients each.
        reference_block(c.coefficients.get() + 64 * (size_t(r) * c.padded_blocks_across + col), q, block);
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) planes[ci][(8 * r + y) * strides[ci] + 8 * col + x] = block[8 * y + x];
      }
  }
  auto round_clamp = [](double v) {
    double r = jpeg_round(v);
    return int(r < 0 ? 0 : r > 255 ? 255 : r);
  };
  // Rounds each channel once, from doubles. The grouping of the terms is part of the reference,
  // because results are compared byte for byte.
  auto ycc = [&](int y, int cb, int cr, int* out) {
    const double Y = y, Cb = cb, Cr = cr;
    out[0] = round_clamp((Cr - 128.0) * 1.402 + Y);
    out[1] = round_clamp(((Cb - 128.0) * -0.344136 + Y) + (Cr - 128.0) * -0.714136);
    out[2] = round_clamp(Y + (Cb - 128.0) * 1.772);
  };
  const uint32_t W = frame.width, H = frame.height;
  std::vector<uint8_t> pixels;
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) {
      int c[4] = {};
      for (size_t ci = 0; ci < n; ++ci) {
        const JpegComponent& comp = frame.components[ci];
        // Index of the last real sample, the rounded-up component size minus one: width 3 at h = 1
        // of h_max = 2 gives (3 + 2 - 1) / 2 - 1 = 1. Clamping to it keeps block padding out of
        // the interpolation.
        const int64_t max_x = (int64_t(W) * comp.h + frame.h_max - 1) / frame.h_max - 1;
        const int64_t max_y = (int64_t(H) * comp.v + frame.v_max - 1) / frame.v_max - 1;
        // Maps pixel centres to sample positions: for h = 1 of h_max = 2, x = 2 gives 2.5 / 2 -
        // 0.5 = 0.75. At full sampling this is x itself, so the sample is taken unchanged.
        const double sx = (double(comp.h) * (double(x) + 0.5)) / double(frame.h_max) - 0.5;
        const double sy = (double(comp.v) * (double(y) + 0.5)) / double(frame.v_max) - 0.5;
        // Taking the floor before the clamp matters at the left edge, where -0.25 becomes -1 and
        // then 0. At the right edge x1 repeats x0.
        const int64_t x0 = std::clamp<int64_t>(int64_t(std::floor(sx)), 0, max_x), x1 = std::min(x0 + 1, max_x);
        const int64_t y0 = std::clamp<int64_t>(int64_t(std::floor(sy)), 0, max_y), y1 = std::min(y0 + 1, max_y);
        // The position is clamped before x0 is subtracted, so the weight is 0 beyond either edge
        // and never negative.
        const double fx = std::clamp(sx, 0.0, double(max_x)) - double(x0);
        const double fy = std::clamp(sy, 0.0, double(max_y)) - double(y0);
        auto p = [&](int64_t yy, int64_t xx) { return double(planes[ci][size_t(yy) * strides[ci] + size_t(xx)]); };
        const double value =
            (p(y1, x1) * fx + p(y1, x0) * (1 - fx)) * fy + (p(y0, x1) * fx + p(y0, x0) * (1 - fx)) * (1 - fy);
        // Resampled values are rounded to whole samples before colour conversion, so the
        // conversion works on integers.
        c[ci] = round_clamp(value);
      }
      // A single component fills all three channels; the branches below overwrite this for three
      // and four components.
      int rgb[3] = {c[0], c[0], c[0]};
      const auto& cs = frame.components;
      const std::optional<uint8_t>& adobe = dec.adobe_transform;
      if (n == 3) {
        const bool rgb_ids = cs[0].id == 'R' && cs[1].id == 'G' && cs[2].id == 'B';
        // JFIF forces conversion. Without an Adobe marker the ids decide; with one, transform 1
        // converts, 0 copies, and other values leave it to the ids.
        const bool convert = dec.jfif_seen || (!adobe && !rgb_ids) || (adobe && (*adobe == 1 || (*adobe != 0 && !rgb_ids)));
        if (convert)
          ycc(c[0], c[1], c[2], rgb);
        else
          rgb[0] = c[0], rgb[1] = c[1], rgb[2] = c[2];
      } else if (n == 4) {
        if (!adobe) {
          for (int i = 0; i < 3; ++i) rgb[i] = 255 - std::min(255, c[i] + c[3]);
        } else {
          rgb[0] = c[0], rgb[1] = c[1], rgb[2] = c[2];
          if (*adobe == 2) ycc(c[0], c[1], c[2], rgb);
          for (int i = 0; i < 3; ++i) rgb[i] = (rgb[i] * c[3] + 127) / 255;
        }
      }
      pixels.insert(pixels.end(), {uint8_t(rgb[0]), uint8_t(rgb[1]), uint8_t(rgb[2]), 255});
    }
  return pixels;
}

// Parses the stream once for its coefficients and decodes it again for its pixels, then compares
// the two. An ASSERT here leaves only this helper, so a calling loop goes on to its next case.
void expect_matches_reference(const Bytes& data, const std::string& label) {
  auto parsed = read_jpeg_to_eoi(data);
  ASSERT_TRUE(parsed.ok()) << label << ": " << parsed.error().to_string();
  const std::vector<uint8_t> want = reference_pixels(*parsed);
  auto image = decode_jpeg(data);
  ASSERT_TRUE(image.ok()) << label;
  ASSERT_EQ(image->pixels.size(), want.size()) << label;
  // Counting the differences gives one failure per image rather than one per byte.
  size_t mismatches = 0;
  for (size_t i = 0; i < want.size(); ++i) mismatches += image->pixels[i] != want[i];
  EXPECT_EQ(mismatches, 0u) << label;
}

}  // namespace

TEST(JpegReconstruct, EveryFixtureMatchesThePixelByPixelReference) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(miraloten_source_dir()) + "/tests/data/jpeg")) {
    // Binary mode prevents newline translation from altering the data. Each directory entry is
    // read as a JPEG, so a file that does not decode fails the test.
    std::ifstream in(entry.path(), std::ios::binary);
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    expect_matches_reference(data, entry.path().filename().string());
    ++count;
  }
  // Without this check an empty directory would pass.
  EXPECT_GT(count, 0);
}

TEST(JpegReconstruct, UnusualSamplingFactorsMatchTheReference) {
  // Random coefficients under sampling factors with ratios of 3:2 and 3:1,
  // and under a tall 1x3 luma, at sizes that leave partial MCUs.
  std::mt19937 rng(11);
  // Each hv byte holds the horizontal factor in its high four bits and the vertical factor in its
  // low four.
  struct Layout {
    uint16_t width, height;
    uint8_t hv[3];
    bool jfif;
  } layouts[] = {{37, 29, {0x32, 0x21, 0x11}, true}, {23, 41, {0x13, 0x11, 0x12}, false}, {9, 9, {0x11, 0x22, 0x11}, true}};
  for (const auto& layout : layouts) {
    Bytes frame = {8, uint8_t(layout.height >> 8), uint8_t(layout.height), uint8_t(layout.width >> 8),
                   uint8_t(layout.width), 3};
    uint32_t h_max = 1, v_max = 1;
    for (int i = 0; i < 3; ++i) {
      frame.insert(frame.end(), {uint8_t(i + 1), layout.hv[i], 0});
      h_max = std::max<uint32_t>(h_max, layout.hv[i] >> 4);
      v_max = std::max<uint32_t>(v_max, layout.hv[i] & 15);
    }
    // Both divisions round up: 37x29 with factors 3 and 2 has MCUs of 24x16, hence 2 * 2 = 4 of
    // them.
    const uint32_t mcus = ((layout.width + 8 * h_max - 1) / (8 * h_max)) * ((layout.height + 8 * v_max - 1) / (8 * v_max));
    BitWriter w;
    // Predictors run through the whole scan, because no restart interval is defined.
    int32_t pred[3] = {0, 0, 0};
    for (uint32_t m = 0; m < mcus; ++m)
      for (int ci = 0; ci < 3; ++ci)
        for (int b = 0; b < (layout.hv[ci] >> 4) * (layout.hv[ci] & 15); ++b) {
          const int32_t dc = int32_t(rng() % 200) - 100;
          w.dc(dc - pred[ci]);
          pred[ci] = dc;
          // k is the zigzag index of the next coefficient to code; a run skips zeros ahead of it.
          int k = 1;
          while (true) {
            int run = int(rng() % 6);
            if (k + run > 63 || rng() % 5 == 0) break;
            k += run;
            int32_t v = int32_t(rng() % 61) - 30;
            // A zero has no coded value of its own and is expressed only through runs, so it is
            // replaced.
            if (v == 0) v = 7;
            w.ac(run, BitWriter::category(v), v);
            ++k;
          }
          // When coefficient 63 has been written, k is 64 and the block is already complete; an
          // EOB would then be read as part of the next block.
          if (k <= 63) w.eob();
        }
    Bytes data = soi() + (layout.jfif ? segment(0xE0, {'J', 'F', 'I', 'F', 0}) : Bytes{}) + dqt(0, 3) +
                 segment(0xC0, frame) + dht_dc() + dht_ac() + sos({{1, 0}, {2, 0}, {3, 0}}) + w.finish() + eoi();
    expect_matches_reference(data, std::to_string(layout.width) + "x" + std::to_string(layout.height));
  }
}

TEST(JpegRobustness, EveryPrefixAndSingleByteCorruptionOfAFixture) {
  for (const char* name : {"rgb_progressive_restart.jpg", "cmyk_adobe.jpg", "gray_17x9.jpg"}) {
    std::ifstream in(std::string(miraloten_source_dir()) + "/tests/data/jpeg/" + name, std::ios::binary);
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(data.size(), 100u) << name;
    // The intact file must decode, otherwise the failures expected of its prefixes would prove
    // nothing.
    ASSERT_TRUE(decode_jpeg(data).ok()) << name;
    for (size_t n = 0; n < data.size(); ++n) {
      auto r = decode_jpeg(std::span<const uint8_t>(data.data(), n));
      ASSERT_FALSE(r.ok()) << name << " cut at " << n;
      // An error offset may equal the input length, for data that ends too early, but may not pass
      // it.
      ASSERT_LE(r.error().offset, n) << name << " " << r.error().message;
    }
    // Starts after the two SOI bytes, which stay intact.
    for (size_t i = 2; i < data.size(); ++i) {
      // The XOR flips two bits and so always changes the byte; 0x00 and 0xFF may equal the value
      // already there.
      for (uint8_t value : {uint8_t(0x00), uint8_t(0xFF), uint8_t(data[i] ^ 0x21)}) {
        Bytes bad = data;
        bad[i] = value;
        auto r = decode_jpeg(bad);
        if (r.ok()) {
          // A damaged stream may still decode, perhaps with other dimensions, so only the
          // agreement of buffer size and dimensions is checked.
          ASSERT_EQ(r->pixels.size(), size_t(r->width) * r->height * 4);
        } else {
          ASSERT_LE(r.error().offset, bad.size()) << name << " " << r.error().message;
        }
      }
    }
  }
}

TEST(JpegReconstruct, TablesRedefinedAfterTheScanAreTheOnesUsed) {
  // The quantisation table in force at EOI is used, also where a DQT (or a
  // DHT that the scan no longer needs) follows the only scan of the frame.
  std::mt19937 rng(5);
  BitWriter w;
  int32_t pred[3] = {0, 0, 0};
  const uint32_t mcus = 3 * 2;  // 40 x 24 in 16 x 16 MCUs
  for (uint32_t m = 0; m < mcus; ++m)
    for (int ci = 0; ci < 3; ++ci)
      for (int b = 0; b < (ci == 0 ? 4 : 1); ++b) {
        const int32_t dc = int32_t(rng() % 200) - 100;
        w.dc(dc - pred[ci]);
        pred[ci] = dc;
        // Nonzero AC values at k = 1..11 make the pixels depend on more than the DC entry of the
        // quantisation table. A drawn zero is coded as 20.
        for (int k = 1; k < 12; ++k) {
          const int32_t v = int32_t(rng() % 40) - 20;
          w.ac(0, BitWriter::category(v == 0 ? 20 : v), v == 0 ? 20 : v);
        }
        w.eob();
      }
  // The scan bytes are built once and shared by the cases, so a difference in pixels can come only
  // from the tables that follow.
  const Bytes scan = sos({{1, 0}, {2, 0}, {3, 0}}) + w.finish();
  const Bytes head = soi() + dqt(0, 3) + sof(0xC0, 40, 24, {{1, 0x22, 0}, {2, 0x11, 0}, {3, 0x11, 0}}) + dht_dc() +
                     dht_ac();
  // A DC table whose codes differ from the one the scan was coded with.
  Bytes counts(16, 0);
  // Index 3 counts the codes of length 4, so all twelve symbols get four-bit codes.
  counts[3] = 12;
  const Bytes other_dht = segment(0xC4, dht_payload(0x00, counts, {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
  const struct {
    const char* label;
    Bytes after_scan;
  } cases[] = {
      {"no tables", {}},
      {"same DQT", dqt(0, 3)},
      {"new DQT", dqt(0, 7)},
      {"new DHT then new DQT", other_dht + dqt(0, 7)},
  };
  std::vector<uint8_t> first;
  for (const auto& c : cases) {
    const Bytes data = head + scan + c.after_scan + eoi();
    expect_matches_reference(data, c.label);
    auto image = decode_jpeg(data);
    ASSERT_TRUE(image.ok()) << c.label;
    if (first.empty()) first = image->pixels;
    // The expectation is read from the label: pixels must differ from the first case exactly when
    // it contains "new DQT". Renaming a case can therefore change what is tested.
    EXPECT_EQ(image->pixels == first, std::string(c.label).find("new DQT") == std::string::npos) << c.label;
  }
}
