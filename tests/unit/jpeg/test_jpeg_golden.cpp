// Output pinned byte for byte: SHA-256 digests of the decoded pixels of every
// fixture and of larger generated images, and a digest of the outcomes (error
// texts or pixel digests) of damaged files. Any change to a pixel or an error
// of the decoder fails here, whatever the independent checks tolerate.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>

#include "audit/sha256.h"
#include "codec/jpeg.h"
#include "jpeg_builder.h"
#include "test_paths.h"

using namespace miraloten::codec;
using namespace jpegtest;

namespace {

Bytes read_fixture(const std::string& name) {
  std::ifstream in(std::string(miraloten_source_dir()) + "/tests/data/jpeg/" + name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The pixel digest with the image's metadata, or the error's display text.
std::string outcome(const Bytes& data) {
  auto r = decode_jpeg(data);
  if (!r.ok()) return r.error().to_string();
  std::string meta = std::to_string(r->width) + "x" + std::to_string(r->height) + " " +
                     std::to_string(r->adobe_marker) + " " + std::to_string(r->adobe_transform) + " " +
                     std::to_string(int(r->color_kind)) + " ";
  return meta + miraloten::audit::sha256_hex(miraloten::audit::sha256_digest(r->pixels.data(), r->pixels.size()));
}

// A DQT of one table with values spread over 1..255.
Bytes spread_dqt(uint8_t id, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes p = {id};
  for (int i = 0; i < 64; ++i) p.push_back(uint8_t(1 + rng() % (i < 10 ? 40 : 255)));
  return segment(0xDB, p);
}

struct Layout {
  const char* name;
  uint16_t width, height;
  std::vector<uint8_t> hv;  // sampling byte per component
  std::vector<uint8_t> ids;
  Bytes app;                // JFIF or Adobe segment, or none
  uint16_t restart_interval;
};

// A sequential image of random coefficients: a mix of DC-only blocks, blocks
// with a few low frequencies, dense blocks and blocks of extreme values that
// clip, with two quantisation tables of spread values.
Bytes generated_image(const Layout& layout, uint32_t seed) {
  std::mt19937 rng(seed);
  const size_t n = layout.hv.size();
  Bytes frame = {8, uint8_t(layout.height >> 8), uint8_t(layout.height), uint8_t(layout.width >> 8),
                 uint8_t(layout.width), uint8_t(n)};
  uint32_t h_max = 1, v_max = 1;
  for (size_t i = 0; i < n; ++i) {
    frame.insert(frame.end(), {layout.ids[i], layout.hv[i], uint8_t(i == 0 ? 0 : 1)});
    h_max = std::max<uint32_t>(h_max, layout.hv[i] >> 4);
    v_max = std::max<uint32_t>(v_max, layout.hv[i] & 15);
  }
  const uint32_t mcus_across = (layout.width + 8 * h_max - 1) / (8 * h_max);
  const uint32_t mcus_down = (layout.height + 8 * v_max - 1) / (8 * v_max);
  const uint32_t mcus = mcus_across * mcus_down;
  // Single-component scans are not interleaved: one unit per block of the
  // component's own extent.
  const uint32_t units = n == 1 ? ((layout.width + 7) / 8) * ((layout.height + 7) / 8) : mcus;

  Bytes entropy;
  BitWriter w;
  std::vector<int32_t> pred(n, 0);
  uint32_t restarts = 0;
  auto block = [&](size_t ci) {
    const int kind = int(rng() % 8);
    const int32_t dc = kind == 7 ? int32_t(rng() % 2001) - 1000 : int32_t(rng() % 301) - 150;
    w.dc(dc - pred[ci]);
    pred[ci] = dc;
    if (kind <= 2) {  // DC only
      w.eob();
      return;
    }
    const int last = kind == 3 ? 5 : kind == 4 ? 20 : 63;
    const int32_t span = kind == 7 ? 1000 : kind == 6 ? 120 : 20;
    int k = 1;
    while (k <= last) {
      int run = int(rng() % (kind >= 6 ? 3 : 8));
      if (k + run > last) break;
      k += run;
      int32_t v = int32_t(rng() % uint32_t(2 * span + 1)) - span;
      if (v == 0) v = 1;
      w.ac(run, BitWriter::category(v), v);
      ++k;
    }
    if (k <= 63) w.eob();
  };
  for (uint32_t u = 0; u < units; ++u) {
    if (layout.restart_interval && u > 0 && u % layout.restart_interval == 0) {
      entropy = entropy + w.finish() + Bytes{0xFF, uint8_t(0xD0 + (restarts++ & 7))};
      std::fill(pred.begin(), pred.end(), 0);
    }
    if (n == 1) {
      block(0);
      continue;
    }
    for (size_t ci = 0; ci < n; ++ci)
      for (int b = 0; b < (layout.hv[ci] >> 4) * (layout.hv[ci] & 15); ++b) block(ci);
  }
  entropy = entropy + w.finish();

  Bytes scan_header = {uint8_t(n)};
  for (size_t i = 0; i < n; ++i) scan_header.insert(scan_header.end(), {layout.ids[i], 0x00});
  scan_header.insert(scan_header.end(), {0, 63, 0});
  Bytes dri = layout.restart_interval
                  ? segment(0xDD, {uint8_t(layout.restart_interval >> 8), uint8_t(layout.restart_interval)})
                  : Bytes{};
  return soi() + layout.app + spread_dqt(0, seed) + spread_dqt(1, seed + 1) + segment(0xC0, frame) + dht_dc() +
         dht_ac() + dri + segment(0xDA, scan_header) + entropy + eoi();
}

// On a mismatch, also prints the table as it now stands.
void expect_same(const std::map<std::string, std::string>& got, const std::map<std::string, std::string>& want) {
  EXPECT_EQ(got, want);
  if (got != want)
    for (const auto& [name, value] : got) std::printf("    {\"%s\", \"%s\"},\n", name.c_str(), value.c_str());
}

}  // namespace

TEST(JpegGolden, FixturePixelsAreUnchanged) {
  const std::map<std::string, std::string> want = {
#include "golden_fixtures.inc"
  };
  std::map<std::string, std::string> got;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(miraloten_source_dir()) + "/tests/data/jpeg"))
    got[entry.path().filename().string()] = outcome(read_fixture(entry.path().filename().string()));
  expect_same(got, want);
}

TEST(JpegGolden, GeneratedImagePixelsAreUnchanged) {
  const Layout layouts[] = {
      {"gray", 517, 311, {0x11}, {1}, {}, 0},
      {"gray restarts", 203, 97, {0x11}, {1}, {}, 7},
      {"ycc 4:2:0", 643, 479, {0x22, 0x11, 0x11}, {1, 2, 3}, kJfif, 0},
      {"ycc 4:2:2 restarts", 331, 205, {0x21, 0x11, 0x11}, {1, 2, 3}, kJfif, 5},
      {"ycc 4:4:4", 401, 263, {0x11, 0x11, 0x11}, {1, 2, 3}, adobe(1), 0},
      {"ycc 4:4:0", 150, 170, {0x12, 0x11, 0x11}, {1, 2, 3}, {}, 0},
      {"ycc 3:1 and 1:2", 259, 133, {0x32, 0x11, 0x12}, {1, 2, 3}, {}, 0},
      {"ycc 4:1:1", 301, 77, {0x41, 0x11, 0x11}, {1, 2, 3}, {}, 0},
      {"ycc 4:2:0 subsampled luma", 129, 95, {0x11, 0x22, 0x22}, {1, 2, 3}, kJfif, 0},
      {"rgb", 233, 151, {0x11, 0x11, 0x11}, {'R', 'G', 'B'}, {}, 0},
      {"cmyk", 211, 187, {0x11, 0x11, 0x11, 0x11}, {1, 2, 3, 4}, {}, 0},
      {"cmyk adobe", 345, 219, {0x11, 0x11, 0x11, 0x11}, {1, 2, 3, 4}, adobe(0), 0},
      {"ycck adobe 4:2:0", 297, 183, {0x22, 0x11, 0x11, 0x22}, {1, 2, 3, 4}, adobe(2), 0},
  };
  const std::map<std::string, std::string> want = {
#include "golden_generated.inc"
  };
  std::map<std::string, std::string> got;
  uint32_t seed = 100;
  for (const Layout& layout : layouts) {
    const Bytes data = generated_image(layout, seed++);
    got[layout.name] = outcome(data);
    // Damage in the middle of the entropy data, where decoding is under way.
    const size_t middle = data.size() / 2;
    got[std::string(layout.name) + " cut"] = outcome(Bytes(data.begin(), data.begin() + long(middle)));
    Bytes bad = data;
    bad[middle] ^= 0x21;
    got[std::string(layout.name) + " flipped"] = outcome(bad);
    bad[middle] = 0xFF;
    got[std::string(layout.name) + " marker"] = outcome(bad);
  }
  expect_same(got, want);
}

TEST(JpegGolden, OutcomesOfDamagedFilesAreUnchanged) {
  // Every prefix and three corruptions of every byte of a few fixtures: the
  // digest of all error texts and pixel digests in order.
  const std::map<std::string, std::string> want = {
#include "golden_damaged.inc"
  };
  std::map<std::string, std::string> got;
  for (const char* name : {"rgb_progressive_restart.jpg", "rgb_restart.jpg", "cmyk_progressive.jpg"}) {
    const Bytes data = read_fixture(name);
    auto state = miraloten::audit::sha256_new();
    for (size_t n = 0; n < data.size(); ++n)
      miraloten::audit::sha256_update(state, outcome(Bytes(data.begin(), data.begin() + long(n))) + "\n");
    for (size_t i = 2; i < data.size(); ++i) {
      for (uint8_t value : {uint8_t(0x00), uint8_t(0xFF), uint8_t(data[i] ^ 0x21)}) {
        Bytes bad = data;
        bad[i] = value;
        miraloten::audit::sha256_update(state, outcome(bad) + "\n");
      }
    }
    got[name] = miraloten::audit::sha256_hex(miraloten::audit::sha256_finalize(state));
  }
  expect_same(got, want);
}
