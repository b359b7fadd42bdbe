// Marker loop, table segments and frame/scan header validation.
#include <gtest/gtest.h>

#include "codec/jpeg_internal.h"
#include "parallel/parallel.h"
#include "jpeg_builder.h"
#include "jpeg_errors.h"

using namespace miraloten::codec;
using namespace jpegtest;

namespace {

// One quantisation, one DC and one AC table, each with id 0. The segments take 69 + 33 + 197 = 299
// bytes, so a header placed after SOI and these tables starts at offset 301. The tests compute
// such offsets from size() instead of fixing them.
const Bytes kTables = dqt() + dht_dc() + dht_ac();

}  // namespace

// Input too short for two bytes and input with a wrong first byte give the same SOI error at
// offset 0.
TEST(JpegMarkers, StartAndEnd) {
  EXPECT_EQ(decode_error({}), at(0, "missing SOI marker"));
  EXPECT_EQ(decode_error({0xFF}), at(0, "missing SOI marker"));
  EXPECT_EQ(decode_error({0x00, 0xD8, 0xFF, 0xD9}), at(0, "missing SOI marker"));
  EXPECT_EQ(decode_error(soi()), at(2, "JPEG omits EOI marker"));
  EXPECT_EQ(decode_error(gray_image()), "ok");

  Bytes header = soi() + kTables + gray_sof(8, 8);
  // The missing scan is noticed only at EOI, and the offset given is the one just past that
  // marker, hence the + 2.
  EXPECT_EQ(decode_error(header + eoi()), at(header.size() + 2, "JPEG contains no image scan"));
  Bytes image = gray_image();
  // Bytes after EOI are ignored: a newline, or a further image.
  EXPECT_EQ(decode_error(image + Bytes{0x0A}), "ok");
  EXPECT_EQ(decode_error(image + image + Bytes{0xFF}), "ok");
  // A segment after the scan and then nothing: the end of input is met where a marker should be.
  Bytes no_eoi(image.begin(), image.end() - 2);
  // The comment segment makes the decoder return to looking for a marker after the entropy data,
  // so the error offset is the full length of the input.
  Bytes with_comment = no_eoi + segment(0xFE, {'h', 'i'});
  EXPECT_EQ(decode_error(with_comment), at(with_comment.size(), "JPEG omits EOI marker"));
}

// A misplaced or unsupported marker is reported at its first 0xFF, fill bytes included: FF FF D3
// after SOI gives 2. Truncation is reported where the reader stopped or where the length field
// begins. The length 5 promises three payload bytes but two follow, which gives 4.
TEST(JpegMarkers, MarkerSyntaxErrorsNameTheirPositions) {
  struct Case {
    Bytes data;
    std::string expected;
  } cases[] = {
      {soi() + Bytes{0x12}, at(2, "expected JPEG marker prefix")},
      {soi() + Bytes{0xFF, 0xFF}, at(4, "truncated JPEG marker")},
      {soi() + Bytes{0xFF, 0xFF, 0x00}, at(4, "stuffed byte outside entropy data")},
      {soi() + Bytes{0xFF, 0xD8}, at(2, "duplicate SOI marker")},
      {soi() + Bytes{0xFF, 0xFF, 0xD3}, at(2, "misplaced standalone JPEG marker")},
      {soi() + Bytes{0xFF, 0x01}, at(2, "misplaced standalone JPEG marker")},
      {soi() + Bytes{0xFF, 0xC3, 0x00, 0x02}, at(2, "unsupported lossless, differential, or arithmetic JPEG frame")},
      {soi() + Bytes{0xFF, 0xC9}, at(2, "unsupported lossless, differential, or arithmetic JPEG frame")},
      {soi() + Bytes{0xFF, 0xFE, 0x00}, at(4, "truncated JPEG segment length")},
      {soi() + Bytes{0xFF, 0xFE, 0x00, 0x01}, at(2, "JPEG segment length is less than two")},
      {soi() + Bytes{0xFF, 0xFE, 0x00, 0x05, 0x00, 0x00}, at(4, "truncated JPEG segment")},
      {soi() + segment(0xFE, {1, 2}), at(8, "JPEG omits EOI marker")},
      {soi() + segment(0xDD, {0, 1, 0, 1}), at(2, "invalid DRI segment length")},
      {soi() + segment(0xDD, {0}), at(2, "invalid DRI segment length")},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error(c.data), c.expected);
}

TEST(JpegMarkers, FillBytesAndSkippedSegmentsAreAccepted) {
  // The image is split after its SOI so that the fill bytes and extra segments can stand between
  // SOI and the first table. The empty payloads give a length field of 2, the smallest one
  // accepted.
  Bytes image = gray_image();
  Bytes body(image.begin() + 2, image.end());
  Bytes skipped = segment(0xFE, {'c'}) + segment(0xE1, {'E', 'x', 'i', 'f'}) + segment(0xED, {}) +
                  segment(0xEF, {1}) + segment(0xDC, {0, 8}) + segment(0xCC, {}) + segment(0xF0, {});
  EXPECT_EQ(decode_error(soi() + Bytes{0xFF, 0xFF, 0xFF} + skipped + body), "ok");
}

TEST(JpegTables, HuffmanDefinitions) {
  // The definition under test goes in front of the image's own tables, so its marker is always at
  // offset 2. A valid one with id 0 is replaced by the later table of the same class, and the
  // image still decodes.
  auto with_dht = [](const Bytes& payload) {
    Bytes image = gray_image();
    return soi() + segment(0xC4, payload) + Bytes(image.begin() + 2, image.end());
  };
  // Two codes of one bit use up the whole code space. Adding one of two bits, as in the next
  // counts, claims 2/2 + 1/4 of it and is oversubscribed. dht_payload pads the counts to sixteen
  // lengths.
  Bytes two = {2};
  Bytes counts_2_1 = {2, 1};
  Bytes zero(16, 0);
  struct Case {
    Bytes payload;
    std::string message;
  } cases[] = {
      {dht_payload(0x00, two, {0, 1}), ""},
      {{}, ""},
      {dht_payload(0x00, counts_2_1, {0, 1, 2}), "oversubscribed JPEG Huffman table"},
      {dht_payload(0x00, zero, {}), "invalid empty or truncated Huffman table"},
      {dht_payload(0x00, two, {0, 12}), "JPEG DC category exceeds eleven"},
      {dht_payload(0x10, two, {0x01, 0x0B}), "invalid JPEG AC run/size symbol"},
      {dht_payload(0x10, Bytes{0, 0, 0, 14}, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0, 0xB0,
                                              0xC0, 0xD0, 0xE0}),
       ""},
      {dht_payload(0x20, two, {0, 1}), "invalid JPEG Huffman table header"},
      {dht_payload(0x04, two, {0, 1}), "invalid JPEG Huffman table header"},
      {Bytes{0x00, 1, 0, 0}, "truncated JPEG Huffman code counts"},
      {dht_payload(0x00, Bytes{3}, {0, 1}), "truncated JPEG Huffman symbols"},
      // Two definitions in one segment; the second is bad.
      {dht_payload(0x00, two, {0, 1}) + dht_payload(0x11, two, {0, 0x0C}), "invalid JPEG AC run/size symbol"},
  };
  // An empty message stands for a payload that must be accepted. A count of three one-bit codes
  // with two symbols is reported as truncated although it is oversubscribed too, so the symbol
  // check has to come first.
  for (const auto& c : cases) {
    std::string got = decode_error(with_dht(c.payload));
    EXPECT_EQ(got, c.message.empty() ? "ok" : at(2, c.message)) << c.message;
  }
  // A length may use every code, all-ones included; the table picks the
  // shortest matching length.
  const uint8_t counts[16] = {1, 1, 2};
  // With these counts the codes are 0 for symbol 5, 10 for 6, 110 for 7 and 111 for 8.
  const uint8_t symbols[4] = {5, 6, 7, 8};
  auto table = build_jpeg_huffman_table(std::span<const uint8_t, 16>(counts, 16), symbols, 0);
  ASSERT_TRUE(table.ok());
  EXPECT_EQ(table->min_code[3], 6);
  EXPECT_EQ(table->max_code[3], 7);
  // The lookup index is the next nine bits of input, and an entry holds the code length above the
  // symbol. Any index starting with 111 therefore gives length 3 and symbol 8. Length 4 has no
  // codes, which min_code marks with -1.
  EXPECT_EQ(table->lookup[0b111000000], (3 << 8) | 8);
  EXPECT_EQ(table->lookup[0b100000000], (2 << 8) | 6);
  EXPECT_EQ(table->min_code[4], -1);
}

TEST(JpegTables, QuantisationDefinitions) {
  auto with_dqt = [](const Bytes& payload) {
    Bytes image = gray_image();
    return soi() + segment(0xDB, payload) + Bytes(image.begin() + 2, image.end());
  };
  // The header 0x12 means 16-bit values for table 2. Each value is 0x0100 = 256, which would not
  // fit the 8-bit form, and the payload is 1 + 128 bytes.
  Bytes sixteen_bit = {0x12};
  for (int i = 0; i < 64; ++i) sixteen_bit.insert(sixteen_bit.end(), {0x01, 0x00});
  Bytes zero_value = {0x00};
  zero_value.resize(65, 1);
  // The zero is the last of the 64 values, so a check that stops early would miss it.
  zero_value[64] = 0;
  struct Case {
    Bytes payload;
    std::string message;
  } cases[] = {
      {{}, ""},
      {sixteen_bit, ""},
      {Bytes{0x20} + Bytes(64, 1), "invalid JPEG quantization table header"},
      {Bytes{0x04} + Bytes(64, 1), "invalid JPEG quantization table header"},
      {Bytes{0x10} + Bytes(64, 1), "truncated JPEG quantization table"},
      {zero_value, "JPEG quantization value is zero"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_error(with_dqt(c.payload)), c.message.empty() ? "ok" : at(2, c.message)) << c.message;
}

TEST(JpegHeaders, FrameHeaderChecks) {
  // The offset of the SOF marker, where each frame error is reported.
  const size_t m = 2 + kTables.size();
  // What follows the frame header is a valid scan for a one-block gray image, so the frame segment
  // is the sole cause of an error.
  auto frame_error = [&](const Bytes& sof_segment) {
    return decode_error(soi() + kTables + sof_segment + sos({{1, 0}}) + dc_only_blocks({0}) + eoi());
  };
  Bytes short_frame = segment(0xC0, {8, 0, 8, 0, 8});
  Bytes precision = gray_sof(8, 8);
  // Index 4 is the first payload byte, after the two marker bytes and the two length bytes.
  precision[4] = 12;
  struct Case {
    Bytes sof_segment;
    std::string message;
  } cases[] = {
      {short_frame, "truncated JPEG frame header"},
      {precision, "only 8-bit JPEG precision is supported"},
      {gray_sof(0, 8), "JPEG dimensions must be nonzero"},
      {gray_sof(8, 0), "JPEG dimensions must be nonzero"},
      {sof(0xC0, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}}), "JPEG must have one, three, or four complete components"},
      {segment(0xC0, {8, 0, 8, 0, 8, 1, 1, 0x11}), "JPEG must have one, three, or four complete components"},
      {sof(0xC0, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {1, 0x11, 0}}), "duplicate JPEG component identifier"},
      {sof(0xC0, 8, 8, {{1, 0x01, 0}}), "invalid JPEG component sampling factor"},
      {sof(0xC0, 8, 8, {{1, 0x15, 0}}), "invalid JPEG component sampling factor"},
      {sof(0xC0, 8, 8, {{1, 0x11, 4}}), "JPEG quantization table selector exceeds three"},
      {sof(0xC0, 8, 8, {{1, 0x44, 0}, {2, 0x11, 0}, {3, 0x11, 0}}), "JPEG MCU contains more than ten blocks"},
      {gray_sof(65535, 65535), "JPEG working set exceeds the image limit"},
      {sof(0xC0, 16385, 16385, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}}),
       "JPEG working set exceeds the image limit"},
  };
  // Sampling 0x44 with two components of 0x11 makes 16 + 1 + 1 = 18 blocks per MCU, above the
  // limit of ten. A gray image of 65535 × 65535 has 8192 × 8192 blocks of 256 bytes, 2^34 bytes in
  // all.
  for (const auto& c : cases) EXPECT_EQ(frame_error(c.sof_segment), at(m, c.message)) << c.message;

  // Exactly 2^30 bytes of coefficients (2048 x 2048 blocks of 256 bytes) is
  // within the limit: decoding goes on to the scan. With one thread, so that
  // no 1 GiB pixel buffer is prepared beside the scan: the coefficients are
  // zero pages never touched, and the test stays small under the sanitizers.
  Bytes at_limit = soi() + kTables + gray_sof(16384, 16384) + sos({{1, 0}});
  {
    namespace parallel = miraloten::parallel;
    // The inner braces end this guard's life right after the one decode.
    parallel::detail::Restore<size_t> one_thread(parallel::detail::parallel_thread_budget(), 1);
    EXPECT_EQ(decode_error(at_limit), at(at_limit.size(), "truncated JPEG entropy data"));
  }
  // One more pixel row adds a row of 2048 blocks, so the need is 2^30 + 524288 bytes and the frame
  // is refused at its header.
  EXPECT_EQ(frame_error(gray_sof(16384, 16385)), at(m, "JPEG working set exceeds the image limit"));

  Bytes two_frames = soi() + kTables + gray_sof(8, 8);
  size_t second = two_frames.size();
  EXPECT_EQ(decode_error(two_frames + gray_sof(8, 8)), at(second, "duplicate or misplaced frame"));
}

// Header errors are reported at the SOS marker before any entropy data is read, so the cases can
// end with the segment itself. One component needs 1 + 2 + 3 = 6 payload bytes; the third case has
// five.
TEST(JpegHeaders, ScanHeaderChecks) {
  const Bytes head = soi() + kTables + sof(0xC0, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}});
  const size_t m = head.size();
  struct Case {
    Bytes sos_segment;
    std::string message;
  } cases[] = {
      {segment(0xDA, {}), "invalid JPEG scan header length"},
      {segment(0xDA, {0, 0, 63, 0}), "invalid JPEG scan header length"},
      {segment(0xDA, {1, 1, 0, 0, 63}), "invalid JPEG scan header length"},
      {sos({{9, 0}}), "scan references an unknown component"},
      {sos({{1, 0}, {1, 0}}), "duplicate component in JPEG scan"},
      {sos({{1, 0x40}}), "scan Huffman selector exceeds three"},
      {sos({{1, 0x04}}), "scan Huffman selector exceeds three"},
      {sos({{1, 0}}, 0, 64), "JPEG spectral selection exceeds 63"},
      {sos({{1, 0}}, 1, 63), "invalid sequential JPEG scan parameters"},
      {sos({{1, 0}}, 0, 63, 0x01), "invalid sequential JPEG scan parameters"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error(head + c.sos_segment), at(m, c.message)) << c.message;

  EXPECT_EQ(decode_error(soi() + kTables + sos({{1, 0}})), at(2 + kTables.size(), "scan precedes frame header"));

  // A sequential component may be covered by one scan only.
  Bytes first = head + sos({{1, 0}}) + dc_only_blocks({0});
  // Component 1 stands second in the list, behind a component not yet scanned, so the check must
  // look at every entry and not just the first.
  EXPECT_EQ(decode_error(first + sos({{2, 0}, {1, 0}})), at(first.size(), "component appears in multiple sequential scans"));
}

// The last argument of sos holds Ah in the high four bits and Al in the low four. A refinement
// must have Ah = Al + 1 and Ah equal to the Al of the scan before it: 0x20 breaks the first rule,
// while 0x10 keeps it but has no earlier scan to refine.
TEST(JpegHeaders, ProgressiveScanChecks) {
  const Bytes head = soi() + kTables + sof(0xC2, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}});
  const size_t m = head.size();
  struct Case {
    Bytes sos_segment;
    std::string message;
  } cases[] = {
      {sos({{1, 0}}, 0, 0, 0xE0), "progressive approximation bit exceeds 13"},
      {sos({{1, 0}}, 0, 0, 0x0E), "progressive approximation bit exceeds 13"},
      {sos({{1, 0}}, 0, 0, 0x20), "invalid progressive successive-approximation transition"},
      {sos({{1, 0}, {2, 0}}, 1, 5), "progressive AC scans must contain exactly one component and a valid band"},
      {sos({{1, 0}}, 5, 4), "progressive AC scans must contain exactly one component and a valid band"},
      {sos({{1, 0}}, 0, 1), "progressive DC scan must end at zero"},
      {sos({{1, 0}}, 0, 0, 0x10), "progressive refinement does not follow the prior approximation"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error(head + c.sos_segment), at(m, c.message)) << c.message;

  // DC first scan with Al = 1 for all three components, one bit per block.
  BitWriter w;
  // Each difference of zero is the four-bit code of category 0 with no extra bits. Three of them
  // make twelve zero bits, which finish() pads with ones to the bytes 0x00 0x0F.
  for (int i = 0; i < 3; ++i) w.dc(0);
  Bytes dc_first = head + sos({{1, 0}, {2, 0}, {3, 0}}, 0, 0, 0x01) + w.finish();
  // Ah = 0 marks a first scan, which component 1 has already had. In the next check 0x21 is a
  // valid step from 2 to 1, but the earlier scan stopped at 1 and not at 2.
  EXPECT_EQ(decode_error(dc_first + sos({{1, 0}}, 0, 0, 0x01)), at(dc_first.size(), "duplicate progressive first scan"));
  EXPECT_EQ(decode_error(dc_first + sos({{1, 0}}, 0, 0, 0x21)),
            at(dc_first.size(), "progressive refinement does not follow the prior approximation"));
  // Refinement Ah = 1, Al = 0 follows; an AC scan before any other is allowed.
  Bytes refine = dc_first + sos({{2, 0}}, 0, 0, 0x10) + Bytes{0x80};
  // The AC table gets id 1, and the selector 0x01 pairs it with DC table 0. Component 3 has had no
  // DC refinement, and its AC band may start all the same.
  Bytes ac = dht_ac(1) + sos({{3, 0x01}}, 1, 63, 0x00);
  BitWriter eob;
  // End of block is the first AC symbol and so has the code of eight zero bits. It fills one byte
  // exactly, and finish() adds no padding.
  eob.eob();
  EXPECT_EQ(decode_error(refine + ac + eob.finish() + eoi()), "ok");
}

TEST(JpegHeaders, ApplicationSegmentsAreRecognisedOnlyWhenComplete) {
  auto decode_with = [](const Bytes& app) {
    Bytes image = gray_image();
    return decode_jpeg(soi() + app + Bytes(image.begin() + 2, image.end()));
  };
  // This local payload hides the builder function of the same name. It is twelve bytes long with
  // the transform as the last one, which is why index 11 is changed below.
  Bytes adobe = {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 2};
  auto with_adobe = decode_with(segment(0xEE, adobe));
  ASSERT_TRUE(with_adobe.ok());
  EXPECT_EQ(with_adobe->adobe_marker, 1);
  EXPECT_EQ(with_adobe->adobe_transform, 2);
  // The later segment wins.
  Bytes adobe1 = adobe;
  adobe1[11] = 1;
  auto twice = decode_with(segment(0xEE, adobe) + segment(0xEE, adobe1));
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(twice->adobe_transform, 1);
  // Eleven bytes are too few.
  auto short_adobe = decode_with(segment(0xEE, Bytes(adobe.begin(), adobe.end() - 1)));
  // A segment that is too short is skipped and is no error: the image decodes as gray, as if the
  // segment were absent.
  ASSERT_TRUE(short_adobe.ok());
  EXPECT_EQ(short_adobe->adobe_marker, 0);
  EXPECT_EQ(short_adobe->color_kind, ImageColorKind::Gray);
}
