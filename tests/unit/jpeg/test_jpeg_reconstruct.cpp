// Reconstruction: the inverse DCT and its rounding, resampling of subsampled
// components, and colour conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <random>

#include "codec/jpeg_internal.h"
#include "jpeg_builder.h"

using namespace miraloten::codec;
using namespace jpegtest;

namespace {

// The transform written out term by term, with no skipped terms: row pass
// tmp[v][x] = sum_u (t[x][u] * F[v][u]) * Q[v][u], column pass
// s = sum_v tmp[v][x] * t[y][v], sample = round(s / 4 + 128).
void reference_block(const int32_t* F, const uint16_t* Q, uint8_t* out) {
  bool dc_only = true;
  for (int i = 1; i < 64; ++i) dc_only = dc_only && F[i] == 0;
  auto finish = [](double v) {
    double r = jpeg_round(v);
    return uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
  };
  if (dc_only) {
    for (int i = 0; i < 64; ++i) out[i] = finish((double(F[0]) * double(Q[0])) * 0.125 + 128.0);
    return;
  }
  double t[8][8];
  for (int x = 0; x < 8; ++x)
    for (int u = 0; u < 8; ++u)
      t[x][u] = u == 0 ? 0.7071067811865476 : std::cos(double((2 * x + 1) * u) * 3.141592653589793 * 0.0625);
  double tmp[8][8];
  for (int v = 0; v < 8; ++v)
    for (int x = 0; x < 8; ++x) {
      double s = 0.0;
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

std::array<uint8_t, 4> first_pixel(const Bytes& data) {
  auto r = decode_jpeg(data);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
  if (!r.ok()) return {};
  return {r->pixels[0], r->pixels[1], r->pixels[2], r->pixels[3]};
}

// A one-block-per-component 8x8 sequential image whose components are DC-only
// with the given sample values (quantiser 8, so DC = sample - 128).
Bytes flat_image(const Bytes& prefix, std::initializer_list<std::pair<uint8_t, int>> comps) {
  Bytes frame = {8, 0, 8, 0, 8, uint8_t(comps.size())};
  Bytes scan = {uint8_t(comps.size())};
  std::vector<int32_t> dcs;
  for (auto [id, value] : comps) {
    frame.insert(frame.end(), {id, 0x11, 0});
    scan.insert(scan.end(), {id, 0x00});
    dcs.push_back(value - 128);
  }
  scan.insert(scan.end(), {0, 63, 0});
  BitWriter w;
  for (int32_t dc : dcs) {
    w.dc(dc);  // every component has its own predictor
    w.eob();
  }
  return soi() + prefix + dqt() + segment(0xC0, frame) + dht_dc() + dht_ac() + segment(0xDA, scan) + w.finish() + eoi();
}

Bytes adobe(uint8_t transform) { return segment(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, transform}); }
const Bytes kJfif = segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});

}  // namespace

TEST(JpegReconstruct, RoundingIsHalfAwayFromZero) {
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
  struct Case {
    int32_t dc;
    uint16_t q0;
    uint8_t sample;
  } cases[] = {{10, 8, 138}, {0, 8, 128}, {-1028, 1, 0} /* round(-0.5) = -1 */, {-1027, 1, 0}, {-1020, 1, 1} /* 0.5 */,
               {1020, 1, 255}, {1012, 1, 255} /* 254.5 */, {1008, 1, 254}, {-1, 4, 128} /* 127.5 rounds up */};
  for (const auto& c : cases) {
    f[0] = c.dc;
    q[0] = c.q0;
    jpeg_reconstruct_block(f.data(), q.data(), out, 8);
    for (uint8_t s : out) ASSERT_EQ(s, c.sample) << c.dc;
  }
}

TEST(JpegReconstruct, TransformMatchesTheTermByTermSums) {
  std::mt19937 rng(5);
  std::array<int32_t, 64> f;
  std::array<uint16_t, 64> q;
  uint8_t got[8 * 12], want[64];
  for (int trial = 0; trial < 3000; ++trial) {
    // Sparse and dense blocks, small and large quantisers, zero rows.
    int density = 1 + int(rng() % 64);
    for (int i = 0; i < 64; ++i) {
      f[i] = int(rng() % 64) < density ? int32_t(rng() % 2048) - 1024 : 0;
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

TEST(JpegReconstruct, ColourModels) {
  using P = std::array<uint8_t, 4>;
  // Y = 100, Cb = 128, Cr = 200: R = 72 * 1.402 + 100 = 200.9, G = 100 - 72 * 0.714136 = 48.6.
  const P converted = {201, 49, 100, 255};
  const P raw = {100, 128, 200, 255};
  auto rgb_ids = [](const Bytes& prefix) { return flat_image(prefix, {{'R', 100}, {'G', 128}, {'B', 200}}); };
  auto num_ids = [](const Bytes& prefix) { return flat_image(prefix, {{1, 100}, {2, 128}, {3, 200}}); };
  EXPECT_EQ(first_pixel(rgb_ids({})), raw);
  EXPECT_EQ(first_pixel(num_ids({})), converted);
  EXPECT_EQ(first_pixel(rgb_ids(kJfif)), converted);
  // An APP0 whose identifier lacks the zero byte is not JFIF.
  EXPECT_EQ(first_pixel(rgb_ids(segment(0xE0, {'J', 'F', 'I', 'F', 'X', 1}))), raw);
  EXPECT_EQ(first_pixel(num_ids(adobe(0))), raw);
  EXPECT_EQ(first_pixel(num_ids(adobe(1))), converted);
  EXPECT_EQ(first_pixel(rgb_ids(adobe(1))), converted);
  EXPECT_EQ(first_pixel(rgb_ids(adobe(2))), raw);
  EXPECT_EQ(first_pixel(num_ids(adobe(2))), converted);
  // JFIF wins over an Adobe transform of 0.
  EXPECT_EQ(first_pixel(num_ids(kJfif + adobe(0))), converted);
  EXPECT_EQ(first_pixel(flat_image({}, {{1, 77}})), (P{77, 77, 77, 255}));

  // Four components: plain CMYK without Adobe, inverted with it, YCCK with transform 2.
  EXPECT_EQ(first_pixel(flat_image({}, {{1, 0}, {2, 0}, {3, 0}, {4, 255}})), (P{0, 0, 0, 255}));
  EXPECT_EQ(first_pixel(flat_image({}, {{1, 10}, {2, 60}, {3, 250}, {4, 40}})), (P{205, 155, 0, 255}));
  EXPECT_EQ(first_pixel(flat_image(adobe(0), {{1, 255}, {2, 0}, {3, 0}, {4, 255}})), (P{255, 0, 0, 255}));
  EXPECT_EQ(first_pixel(flat_image(adobe(0), {{1, 200}, {2, 100}, {3, 1}, {4, 128}})), (P{100, 50, 1, 255}));
  // YCCK: (201, 49, 100) scaled by K = 128.
  EXPECT_EQ(first_pixel(flat_image(adobe(2), {{1, 100}, {2, 128}, {3, 200}, {4, 128}})), (P{101, 25, 50, 255}));
  auto cmyk = decode_jpeg(flat_image(adobe(2), {{1, 1}, {2, 2}, {3, 3}, {4, 4}}));
  ASSERT_TRUE(cmyk.ok());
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
  int32_t g_pred = 0;
  for (int32_t g : {40, -40}) {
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
  auto g_at = [&](int x, int y) { return int(r->pixels[4 * (y * 32 + x) + 1]); };
  // Column x samples chroma at (x + 0.5) / 2 - 0.5.
  EXPECT_EQ(g_at(0, 0), 168);   // -0.25 clamps to the first sample
  EXPECT_EQ(g_at(14, 0), 168);  // 6.75: both neighbours 168
  EXPECT_EQ(g_at(15, 0), 148);  // 7.25: 0.75 * 168 + 0.25 * 88
  EXPECT_EQ(g_at(16, 0), 108);  // 7.75: 0.25 * 168 + 0.75 * 88
  EXPECT_EQ(g_at(31, 15), 88);  // 15.25: replicated edge
  EXPECT_EQ(g_at(15, 15), 148);
  EXPECT_EQ(int(r->pixels[0]), 128);
  EXPECT_EQ(int(r->pixels[2]), 128);

  // Odd width: a 4:2:0 image 3 pixels wide has two chroma samples per row
  // (ceil(3 / 2)); a horizontal cosine in G makes them differ, and the three
  // columns sit at chroma positions -0.25, 0.25 and 0.75.
  Bytes odd = soi() + dqt() + sof(0xC0, 3, 2, {{'R', 0x22, 0}, {'G', 0x11, 0}, {'B', 0x11, 0}}) + dht_dc() +
              dht_ac() + sos({{'R', 0x00}, {'G', 0x00}, {'B', 0x00}});
  BitWriter ow;
  for (int i = 0; i < 4; ++i) {
    ow.dc(0);
    ow.eob();
  }
  ow.dc(0);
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
  ASSERT_NE(c0, c1);
  auto og = [&](int x) { return int(o->pixels[4 * x + 1]); };
  EXPECT_EQ(og(0), c0);
  EXPECT_EQ(og(1), int(jpeg_round(double(c1) * 0.25 + double(c0) * 0.75)));
  EXPECT_EQ(og(2), int(jpeg_round(double(c1) * 0.75 + double(c0) * 0.25)));
  EXPECT_EQ(int(o->pixels[4 * 3 + 1]), og(0));  // second row: same chroma row
}

TEST(JpegRobustness, EveryPrefixAndSingleByteCorruptionOfAFixture) {
  for (const char* name : {"rgb_progressive_restart.jpg", "cmyk_adobe.jpg", "gray_17x9.jpg"}) {
    std::ifstream in(std::string(MIRALOTEN_TESTDATA_DIR) + "/jpeg/" + name, std::ios::binary);
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(data.size(), 100u) << name;
    ASSERT_TRUE(decode_jpeg(data).ok()) << name;
    for (size_t n = 0; n < data.size(); ++n) {
      auto r = decode_jpeg(std::span<const uint8_t>(data.data(), n));
      ASSERT_FALSE(r.ok()) << name << " cut at " << n;
      ASSERT_LE(r.error().offset, n) << name << " " << r.error().message;
    }
    for (size_t i = 2; i < data.size(); ++i) {
      for (uint8_t value : {uint8_t(0x00), uint8_t(0xFF), uint8_t(data[i] ^ 0x21)}) {
        Bytes bad = data;
        bad[i] = value;
        auto r = decode_jpeg(bad);
        if (r.ok()) {
          ASSERT_EQ(r->pixels.size(), size_t(r->width) * r->height * 4);
        } else {
          ASSERT_LE(r.error().offset, bad.size()) << name << " " << r.error().message;
        }
      }
    }
  }
}
