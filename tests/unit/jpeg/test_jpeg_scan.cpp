// Entropy-coded data: bit reader, restart markers and the block decoders.
// Progressive streams are checked against sequential streams that code the
// same final coefficients: both must give the same pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "codec/jpeg_internal.h"
#include "jpeg_builder.h"
#include "jpeg_errors.h"

using namespace miraloten::codec;
using namespace jpegtest;

namespace {

std::vector<uint8_t> gray_of(const Bytes& data) {
  auto r = decode_jpeg(data);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
  std::vector<uint8_t> g;
  if (r.ok())
    for (size_t i = 0; i < r->pixels.size(); i += 4) g.push_back(r->pixels[i]);
  return g;
}

// Sample (x, y) of a decoded gray image of the given width.
uint8_t sample(const std::vector<uint8_t>& g, int width, int x, int y) { return g.at(size_t(y) * width + x); }

struct Coef {
  int k;  // zigzag index; 0 is the DC value
  int32_t value;
};

// Sequential entropy data for blocks given as (zigzag index, value) lists.
Bytes sequential_data(const std::vector<std::vector<Coef>>& blocks) {
  BitWriter w;
  int32_t pred = 0;
  for (auto block : blocks) {
    std::sort(block.begin(), block.end(), [](const Coef& a, const Coef& b) { return a.k < b.k; });
    int32_t dc = 0;
    int last = 0;
    for (const Coef& c : block) {
      if (c.k == 0) {
        dc = c.value;
        continue;
      }
    }
    w.dc(dc - pred);
    pred = dc;
    for (const Coef& c : block) {
      if (c.k == 0) continue;
      int run = c.k - last - 1;
      while (run > 15) {
        w.ac(15, 0);
        run -= 16;
      }
      w.ac(run, BitWriter::category(c.value), c.value);
      last = c.k;
    }
    if (last < 63) w.eob();
  }
  return w.finish();
}

Bytes gray_sequential(uint16_t width, const std::vector<std::vector<Coef>>& blocks) {
  return soi() + dqt() + gray_sof(width, 8) + dht_dc() + dht_ac() + sos({{1, 0x00}}) + sequential_data(blocks) + eoi();
}

const Bytes kGrayHead40 = soi() + dqt() + gray_sof(40, 8) + dht_dc() + dht_ac();

}  // namespace

TEST(JpegScan, RestartMarkersAfterEachIntervalButNotAtTheEnd) {
  // Five blocks, restart interval 2: RST0 after block 2, RST1 after block 4;
  // predictors restart from zero.
  const Bytes head = kGrayHead40 + segment(0xDD, {0, 2}) + sos({{1, 0}});
  const Bytes a = dc_only_blocks({10, 20}), b = dc_only_blocks({30, 40}), c = dc_only_blocks({50});
  const Bytes rst0 = {0xFF, 0xD0}, rst1 = {0xFF, 0xD1};
  auto g = gray_of(head + a + rst0 + b + rst1 + c + eoi());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(sample(g, 40, 8 * i + 3, 4), 138 + 10 * i) << i;

  // Fill bytes before a restart marker are accepted.
  EXPECT_EQ(decode_error(head + a + Bytes{0xFF, 0xFF, 0xD0} + b + rst1 + c + eoi()), "ok");
  // The wrong index, a missing marker, and data cut at a marker.
  size_t second = head.size() + a.size();
  EXPECT_EQ(decode_error(head + a + rst1 + b + rst0 + c + eoi()), at(second, "out-of-sequence JPEG restart marker"));
  EXPECT_EQ(decode_error(head + a + b + c + eoi()), at(second, "missing JPEG restart marker"));
  EXPECT_EQ(decode_error(head + a + Bytes{0xFF, 0xFF}), at(second + 2, "truncated JPEG restart marker"));
  // A restart marker before its interval is complete.
  const Bytes one = dc_only_blocks({10});
  EXPECT_EQ(decode_error(head + one + rst0 + b + rst1 + c + eoi()),
            at(head.size() + one.size(), "unexpected marker before scan data was complete"));
}

TEST(JpegScan, EachScanRestartsAtRst0AndDriZeroTurnsMarkersOff) {
  // Three non-interleaved sequential scans of 'R', 'G', 'B' (no colour
  // conversion), two blocks each.
  Bytes data = soi() + dqt() + sof(0xC0, 16, 8, {{'R', 0x11, 0}, {'G', 0x11, 0}, {'B', 0x11, 0}}) + dht_dc() +
               dht_ac() + segment(0xDD, {0, 1});
  const Bytes rst0 = {0xFF, 0xD0};
  data = data + sos({{'R', 0}}) + dc_only_blocks({10}) + rst0 + dc_only_blocks({-10});
  data = data + sos({{'G', 0}}) + dc_only_blocks({20}) + rst0 + dc_only_blocks({-20});
  data = data + segment(0xDD, {0, 0}) + sos({{'B', 0}}) + dc_only_blocks({30, -30}) + eoi();
  auto r = decode_jpeg(data);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  const uint8_t* left = &r->pixels[0];
  const uint8_t* right = &r->pixels[4 * 15];
  EXPECT_EQ((std::vector<int>{left[0], left[1], left[2]}), (std::vector<int>{138, 148, 158}));
  EXPECT_EQ((std::vector<int>{right[0], right[1], right[2]}), (std::vector<int>{118, 108, 98}));
}

TEST(JpegScan, ByteStuffingInsideEntropyData) {
  // DC 2047 (1011 11111111111) and then the AC symbol 0xFA (10101111): the
  // second byte is 0xFF.
  BitWriter w;
  w.dc(2047);
  w.ac(15, 10, 1023);
  w.eob();
  w.dc(-2047);
  w.eob();
  Bytes coded = w.finish();
  ASSERT_EQ(coded[1], 0xFF);
  ASSERT_EQ(coded[2], 0x00);
  const Bytes head = soi() + dqt(0, 1) + gray_sof(16, 8) + dht_dc() + dht_ac() + sos({{1, 0}});
  auto g = gray_of(head + coded + eoi());
  for (int y = 0; y < 8; ++y)
    for (int x = 8; x < 16; ++x) EXPECT_EQ(sample(g, 16, x, y), 128);  // the second block stays aligned
  Bytes padded = coded;
  padded.insert(padded.begin() + 1, 0xFF);  // FF FF 00 is one data byte as well
  EXPECT_EQ(gray_of(head + padded + eoi()), g);
}

TEST(JpegScan, EndOfScanAndTruncation) {
  const Bytes head = kGrayHead40 + sos({{1, 0}});
  const Bytes data = dc_only_blocks({1, 2, 3, 4, 5});
  EXPECT_EQ(decode_error(head + data + eoi()), "ok");
  // A byte between the data and the next marker.
  EXPECT_EQ(decode_error(head + data + Bytes{0x00} + eoi()),
            at(head.size() + data.size(), "extra entropy bytes remain after the expected scan units"));
  // Cut inside the data, or just after a 0xFF.
  Bytes cut = head + Bytes(data.begin(), data.end() - 1);
  EXPECT_EQ(decode_error(cut), at(cut.size(), "truncated JPEG entropy data"));
  EXPECT_EQ(decode_error(head + Bytes{0xFF, 0xFF}), at(head.size() + 2, "truncated marker in entropy data"));
  // EOI before the last unit.
  const Bytes two = dc_only_blocks({1, 2});
  EXPECT_EQ(decode_error(head + two + eoi()), at(head.size() + two.size(), "unexpected marker before scan data was complete"));
  // After the last unit the data must be followed by a marker.
  EXPECT_EQ(decode_error(head + data), at(head.size() + data.size(), "extra entropy bytes remain after the expected scan units"));
}

TEST(JpegScan, SequentialBlockErrors) {
  const Bytes head = soi() + dqt() + gray_sof(8, 8) + dht_dc() + dht_ac() + sos({{1, 0}});
  auto error_of = [&](BitWriter& w) { return decode_error(head + w.finish() + eoi()); };
  {
    BitWriter w;  // EOB1 is not a sequential symbol
    w.dc(0);
    w.ac(1, 0);
    EXPECT_EQ(error_of(w), at(head.size() + 2, "invalid sequential JPEG zero-run symbol"));
  }
  {
    BitWriter w;  // ZRL at k = 48 completes the block
    w.dc(0);
    w.ac(15, 1, 1);
    w.ac(14, 1, 1);
    w.ac(15, 0);
    w.ac(15, 0);
    EXPECT_EQ(error_of(w), "ok");
  }
  {
    BitWriter w;  // ZRL at k = 49 does not fit
    w.dc(0);
    w.ac(15, 1, 1);
    w.ac(15, 1, 1);
    w.ac(15, 0);
    w.ac(15, 0);
    EXPECT_EQ(error_of(w), at(head.size() + 5, "JPEG zero run exceeds block"));
  }
  {
    BitWriter w;  // a run past coefficient 63
    w.dc(0);
    for (int i = 0; i < 4; ++i) w.ac(15, 1, 1);
    EXPECT_EQ(error_of(w), at(head.size() + 5, "JPEG AC run exceeds block"));
  }
}

TEST(JpegScan, UndefinedCodesAndTables) {
  // A DC table with the single code 0: sixteen 1 bits match nothing.
  Bytes one_code = segment(0xC4, dht_payload(0x00, Bytes{1}, {0}));
  const Bytes head = soi() + dqt() + gray_sof(8, 8) + one_code + dht_ac() + sos({{1, 0}});
  EXPECT_EQ(decode_error(head + Bytes{0xFF, 0x00, 0xFF, 0x00} + eoi()),
            at(head.size() + 4, "entropy data uses an undefined Huffman code"));
  // Only the bits the reader needs are taken: a long code near a marker still decodes.
  BitWriter w;
  w.eob();
  EXPECT_EQ(decode_error(head + Bytes{0x00} + w.finish() + eoi()), "ok");

  // Interleaved: the second component's missing DC table is noticed when its
  // first block is due, after the first component's block was read.
  Bytes three = soi() + dqt() + sof(0xC0, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}}) + dht_dc() + dht_ac();
  Bytes missing_dc = three + sos({{1, 0x00}, {2, 0x10}, {3, 0x00}});
  EXPECT_EQ(decode_error(missing_dc + dc_only_blocks({0, 0, 0}) + eoi()),
            at(missing_dc.size() + 2, "scan references an undefined DC table"));
  Bytes missing_ac = three + sos({{1, 0x01}, {2, 0x00}, {3, 0x00}});
  EXPECT_EQ(decode_error(missing_ac + dc_only_blocks({0, 0, 0}) + eoi()),
            at(missing_ac.size(), "scan references an undefined AC table"));
}

TEST(JpegScan, ProgressiveDcWithSuccessiveApproximation) {
  // DC first with Al = 1 codes 5 (stored as 10), refinement adds bit 1: 11.
  const Bytes head = soi() + dqt() + gray_sof(16, 8, 0xC2) + dht_dc() + dht_ac();
  BitWriter first;
  first.dc(5);
  first.dc(-3);
  Bytes data = head + sos({{1, 0}}, 0, 0, 0x01) + first.finish();
  BitWriter refine;
  refine.put(0b10, 2);
  data = data + sos({{1, 0}}, 0, 0, 0x10) + refine.finish() + eoi();
  EXPECT_EQ(gray_of(data), gray_of(gray_sequential(16, {{{0, 11}}, {{0, 4}}})));
  // A component without a DC scan is refused at the end.
  EXPECT_EQ(decode_error(head + eoi()), at(head.size() + 2, "JPEG contains no image scan"));
  BitWriter eob;
  eob.eob();
  eob.eob();
  Bytes ac_only = head + sos({{1, 0}}, 1, 63) + eob.finish() + eoi();
  EXPECT_EQ(decode_error(ac_only), at(0, "progressive component omits its DC scan"));
}

TEST(JpegScan, ProgressiveAcFirstEndOfBandRuns) {
  // Six blocks. Block 0 sends EOB run R = 2 with extra bits 01: this block and
  // the next 4 end; block 5 codes its own coefficients.
  const Bytes head = soi() + dqt() + gray_sof(48, 8, 0xC2) + dht_dc() + dht_ac();
  BitWriter dc;
  for (int i = 0; i < 6; ++i) dc.dc(0);
  const Bytes dc_scan = head + sos({{1, 0}}, 0, 0) + dc.finish();
  BitWriter ac;
  ac.ac(2, 0);
  ac.put(0b01, 2);
  ac.ac(0, 2, 3);
  ac.ac(4, 1, -1);
  ac.eob();
  Bytes progressive = dc_scan + sos({{1, 0}}, 1, 63) + ac.finish() + eoi();
  std::vector<std::vector<Coef>> expected(6);
  expected[5] = {{1, 3}, {6, -1}};
  EXPECT_EQ(gray_of(progressive), gray_of(gray_sequential(48, expected)));

  // A restart marker cancels the rest of a run: with an interval of 2 the run
  // of block 0 ends at the marker and block 2 reads its own symbol.
  BitWriter p0, p1, p2;
  p0.ac(2, 0);
  p0.put(0b01, 2);
  p1.eob();
  p1.eob();
  p2.eob();
  p2.ac(0, 2, 3);
  p2.ac(4, 1, -1);
  p2.eob();
  Bytes restarted = dc_scan + segment(0xDD, {0, 2}) + sos({{1, 0}}, 1, 63) + p0.finish() + Bytes{0xFF, 0xD0} +
                    p1.finish() + Bytes{0xFF, 0xD1} + p2.finish() + eoi();
  EXPECT_EQ(gray_of(restarted), gray_of(gray_sequential(48, expected)));
}

TEST(JpegScan, ProgressiveBandOverruns) {
  const Bytes head = soi() + dqt() + gray_sof(8, 8, 0xC2) + dht_dc() + dht_ac();
  BitWriter dc;
  dc.dc(0);
  const Bytes dc_scan = head + sos({{1, 0}}, 0, 0) + dc.finish();
  const Bytes band = dc_scan + sos({{1, 0}}, 1, 5);
  BitWriter run;
  run.ac(5, 1, 1);  // k = 1 + 5 = 6 > 5
  EXPECT_EQ(decode_error(band + run.finish() + eoi()), at(band.size() + 1, "progressive AC run exceeds band"));
  BitWriter zrl;
  zrl.ac(15, 0);  // k = 17 > 6
  EXPECT_EQ(decode_error(band + zrl.finish() + eoi()), at(band.size() + 1, "progressive zero run exceeds band"));
  BitWriter fits;
  fits.ac(4, 1, 1);  // k = 5: the last coefficient of the band, no EOB needed
  EXPECT_EQ(decode_error(band + fits.finish() + eoi()), "ok");
}

TEST(JpegScan, ProgressiveAcRefinement) {
  // First scan (Al = 1): block 0 has -1 at k = 1 and 1 at k = 3 (stored as
  // -2, 2); block 1 has 1 at k = 1.
  const Bytes head = soi() + dqt() + gray_sof(16, 8, 0xC2) + dht_dc() + dht_ac();
  BitWriter dc_writer;
  dc_writer.dc(4);
  dc_writer.dc(0);
  const Bytes dc = dc_writer.finish();
  BitWriter first;
  first.ac(0, 1, -1);
  first.ac(1, 1, 1);
  first.eob();
  first.ac(0, 1, 1);
  first.eob();
  const Bytes before = head + sos({{1, 0}}, 0, 0) + dc + sos({{1, 0}}, 1, 63, 0x01) + first.finish() +
                       sos({{1, 0}}, 1, 63, 0x10);
  {
    // Block 0: symbol (R = 1, S = 1) with sign bit 1 passes k = 1 (correction
    // 1: -3), skips the zero at k = 2, passes k = 3 (correction 0: stays 2)
    // and stores 1 at k = 4; then EOB with R = 0 refines only the rest of
    // block 0. Block 1: EOB, correction bit 1 for k = 1: 3.
    BitWriter w;
    w.ac(1, 1, 1);
    w.put(0b1, 1);
    w.put(0b0, 1);
    w.eob();
    w.eob();
    w.put(0b1, 1);
    EXPECT_EQ(gray_of(before + w.finish() + eoi()),
              gray_of(gray_sequential(16, {{{0, 4}, {1, -3}, {3, 2}, {4, 1}}, {{0, 4}, {1, 3}}})));
  }
  {
    // EOB run of 2 (R = 1, extra bit 0): both blocks only refine.
    BitWriter w;
    w.ac(1, 0);
    w.put(0b0, 1);
    w.put(0b01, 2);
    w.put(0b1, 1);
    EXPECT_EQ(gray_of(before + w.finish() + eoi()),
              gray_of(gray_sequential(16, {{{0, 4}, {1, -2}, {3, 3}}, {{0, 4}, {1, 3}}})));
  }
  {
    // A ZRL passes sixteen zeros (k = 2, 4..18), refining k = 1 and k = 3 on
    // its way; the next symbol stores at k = 19.
    BitWriter w;
    w.ac(15, 0);
    w.put(0b00, 2);
    w.ac(0, 1, -1);
    w.eob();
    w.eob();
    w.put(0b0, 1);
    EXPECT_EQ(gray_of(before + w.finish() + eoi()),
              gray_of(gray_sequential(16, {{{0, 4}, {1, -2}, {3, 2}, {19, -1}}, {{0, 4}, {1, 2}}})));
  }
  {
    BitWriter w;
    w.ac(0, 2, 1);
    EXPECT_EQ(decode_error(before + w.finish() + eoi()),
              at(before.size() + 1, "progressive AC refinement symbol has size greater than one"));
  }
  // A ZRL needs sixteen zero coefficients inside the band; the sixteenth may
  // be the last one.
  for (uint8_t se : {15, 16}) {
    const Bytes narrow = head + sos({{1, 0}}, 0, 0) + dc + sos({{1, 0}}, 1, se, 0x01) + Bytes{0x00, 0x00} +
                         sos({{1, 0}}, 1, se, 0x10);
    BitWriter zrl;
    zrl.ac(15, 0);
    zrl.eob();
    EXPECT_EQ(decode_error(narrow + zrl.finish() + eoi()),
              se == 15 ? at(narrow.size() + 1, "progressive refinement run exceeds band") : "ok");
  }
}

TEST(JpegScan, RefinementZrlLeavesTheCoefficientAfterItsSixteenZerosToTheNextSymbol) {
  // As encoders write it: after a ZRL over k = 1..16, the correction bit of
  // the coefficient at k = 17 (nonzero since the first scan) follows the
  // next symbol, which stores a new -1 at k = 19.
  const Bytes head = soi() + dqt() + gray_sof(16, 8, 0xC2) + dht_dc() + dht_ac();
  BitWriter dc, first, refine;
  dc.dc(4);
  dc.dc(0);
  first.ac(15, 0);
  first.ac(0, 1, 1);  // k = 17: 1, stored as 2
  first.eob();
  first.eob();
  refine.ac(15, 0);
  refine.ac(1, 1, -1);
  refine.put(0b1, 1);  // correction for k = 17: 3
  refine.eob();
  refine.eob();
  Bytes data = head + sos({{1, 0}}, 0, 0) + dc.finish() + sos({{1, 0}}, 1, 63, 0x01) + first.finish() +
               sos({{1, 0}}, 1, 63, 0x10) + refine.finish() + eoi();
  EXPECT_EQ(gray_of(data), gray_of(gray_sequential(16, {{{0, 4}, {17, 3}, {19, -1}}, {{0, 4}}})));
}

TEST(JpegFinish, CoverageAndQuantisationChecks) {
  Bytes three = soi() + dqt() + sof(0xC0, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}}) + dht_dc() + dht_ac();
  EXPECT_EQ(decode_error(three + sos({{1, 0}, {3, 0}}) + dc_only_blocks({0, 0}) + eoi()),
            at(0, "sequential component omits its scan"));
  // The quantisation table is looked up only at the end.
  Bytes no_dqt = soi() + gray_sof(8, 8) + dht_dc() + dht_ac() + sos({{1, 0}}) + dc_only_blocks({0});
  EXPECT_EQ(decode_error(no_dqt + eoi()), at(0, "component references an undefined quantization table"));
  EXPECT_EQ(decode_error(no_dqt + dqt() + eoi()), "ok");
}
