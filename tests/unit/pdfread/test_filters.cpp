/*
 * Feeds small hand-made streams through the PDF filter chain and compares the outcome with
 * literals. The filter tests build a stream from dictionary text and raw data, then fold success
 * and failure into one string, so a single comparison covers the decoded bytes and the exact error
 * text. LZW input is bit-packed here from lists of codes and widths. The predictor tests call the
 * predictor step directly, with no filter in front, and the Flate test is skipped when a probe
 * finds no working inflater.
 */
#include <gtest/gtest.h>

#include "codec/flate.h"
#include "helpers.h"
#include "pdfread/filters.h"

using namespace pdftest;
using namespace std::string_literals;

namespace {

// The "ERR " prefix marks a failure, so expected values in the tables below can mix decoded bytes
// with error messages.
std::string decoded(std::string_view dict, std::string_view data) {
  auto r = decode_stream_filters(stream_of(dict, data));
  return r.ok() ? str(*r) : "ERR " + r.error().to_string();
}

// Packs codes MSB first at the given widths.
std::string pack_codes(std::initializer_list<std::pair<uint32_t, int>> codes) {
  std::string out;
  uint64_t acc = 0;
  int bits = 0;
  // Fewer than 8 bits are pending before each code. Bits already written stay in acc but are
  // masked off on output. Codes 65 and 66 at 9 bits give 20 90, with two bits left over.
  for (auto [code, width] : codes) {
    acc = (acc << width) | code;
    bits += width;
    while (bits >= 8) {
      bits -= 8;
      out.push_back(char((acc >> bits) & 0xFF));
    }
  }
  // Pads the last partial byte with zero bits on the right: the leftover 10 from the example above
  // becomes 80.
  if (bits) out.push_back(char((acc << (8 - bits)) & 0xFF));
  return out;
}

// Inflates a zlib stream of one empty block, whose Adler-32 is 1. The result is kept in a static,
// so the probe runs once. The s suffix matters: a plain literal would end at its first NUL.
bool inflate_available() {
  static const bool ok = miraloten::codec::inflate_zlib(as_bytes("\x78\x9c\x03\x00\x00\x00\x00\x01"s), 16).ok();
  return ok;
}

}  // namespace

TEST(StreamFilters, FilterListAndParameters) {
  EXPECT_EQ(decoded("<< >>", "raw"), "raw");
  EXPECT_EQ(decoded("<< /Filter [] >>", "raw"), "raw");
  EXPECT_EQ(decoded("<< /Filter /Crypt >>", "raw"), "raw");
  EXPECT_EQ(decoded("<< /Filter /DCTDecode >>", "x"), "ERR unsupported PDF filter DCTDecode");
  // The name holds the byte FF, which is not valid UTF-8, so the message shows U+FFFD in its
  // place.
  EXPECT_EQ(decoded("<< /Filter /A#FF >>", "x"), "ERR unsupported PDF filter A\xEF\xBF\xBD");
  EXPECT_EQ(decoded("<< /Filter 5 >>", "x"), "ERR PDF stream error: invalid Filter entry");
  // A reference is not resolved at this level, so it fails like the number 5. A wrong element
  // inside an array gives a different error.
  EXPECT_EQ(decoded("<< /Filter 1 0 R >>", "x"), "ERR PDF stream error: invalid Filter entry");
  EXPECT_EQ(decoded("<< /Filter [/FlateDecode 5] >>", "x"), "ERR PDF object is not a name");
  // null is the same as no entry; no data decodes to no data whatever the filter.
  EXPECT_EQ(decoded("<< /Filter null /DecodeParms null >>", "raw"), "raw");
  EXPECT_EQ(decoded("<< /Filter [/AHx] /DecodeParms null >>", "41>"), "A");
  for (const char* dict : {"<< /Filter /FlateDecode >>", "<< /Filter [/A85 /Fl] >>", "<< /Filter /DCTDecode >>",
                           "<< /Filter /Fl /DecodeParms << /Predictor 12 /Columns 4 >> >>"})
    EXPECT_EQ(decoded(dict, ""), "") << dict;
  // A malformed Filter entry is still an error with no data, although an unsupported filter name
  // is not.
  EXPECT_EQ(decoded("<< /Filter 5 >>", ""), "ERR PDF stream error: invalid Filter entry");
  // Filters run in array order: the hex digits become <~z~>, and z then stands for four zero
  // bytes.
  EXPECT_EQ(decoded("<< /Filter [/AHx /A85] >>", "3c7e7a7e3e"), "\0\0\0\0"s);
  EXPECT_EQ(decoded("<< /Filter [/AHx /RL] >>", "FE41 80"), "AAA");
  // A single parameter dictionary belongs to the first filter only: the
  // predictor after LZW is not applied here.
  std::string lzw = pack_codes({{256, 9}, {2, 9}, {65, 9}, {66, 9}, {257, 9}});
  // Hex-encodes the LZW bytes so that LZW can be the second filter. It decodes to 02 A B, which is
  // also one PNG predictor row: tag 2 (Up) and two columns.
  std::string hex;
  for (unsigned char c : lzw) {
    static const char* h = "0123456789ABCDEF";
    hex += h[c >> 4];
    hex += h[c & 15];
  }
  EXPECT_EQ(decoded("<< /Filter [/AHx /LZW] /DecodeParms << /Predictor 12 /Columns 2 >> >>", hex), "\x02" "AB");
  // In an array the parameters pair with filters by position, so the predictor now applies to LZW
  // and removes the tag byte. An unresolved reference in that position counts as no parameters.
  EXPECT_EQ(decoded("<< /Filter [/AHx /LZW] /DecodeParms [null << /Predictor 12 /Columns 2 >>] >>", hex), "AB");
  EXPECT_EQ(decoded("<< /Filter [/AHx /LZW] /DecodeParms [null 3 0 R] >>", hex), "\x02" "AB");
}

// An odd final hex digit is padded with 0, so 4 1 4 gives 41 40. A short ASCII85 group is padded
// with the highest digit: 5l becomes 5luuu, whose top byte is 41. NUL is rejected by both
// decoders, not skipped as white space. A lone < is an ordinary ASCII85 digit, since only <~ opens
// a stream.
TEST(StreamFilters, AsciiHexAndAscii85) {
  struct Case {
    std::string dict, in, out;
  } cases[] = {
      {"/AHx", "4 1 4>", "\x41\x40"},
      {"/AHx", "41\n42", "AB"},
      {"/AHx", "41>zz", "A"},
      {"/AHx", "4x", "ERR PDF stream error: invalid ASCIIHex digit"},
      {"/AHx", "4\0" "1"s, "ERR PDF stream error: invalid ASCIIHex digit"},
      {"/A85", "z", "\0\0\0\0"s},
      {"/A85", "s8W-!", "\xFF\xFF\xFF\xFF"},
      {"/A85", "<~s8W-!~>", "\xFF\xFF\xFF\xFF"},
      {"/A85", "s8 W-\n!~>garbage", "\xFF\xFF\xFF\xFF"},
      {"/A85", "uuuuu", "ERR PDF stream error: ASCII85 group overflow"},
      {"/A85", "5l~>", "\x41"},
      {"/A85", "5l", "\x41"},
      {"/A85", "5~>", "ERR PDF stream error: invalid one-digit ASCII85 tail"},
      {"/A85", "5lz", "ERR PDF stream error: ASCII85 z inside a group"},
      {"/A85", "ab~c", "ERR PDF stream error: invalid ASCII85 digit"},
      {"/A85", "abv", "ERR PDF stream error: invalid ASCII85 digit"},
      {"/A85", "ab\0"s, "ERR PDF stream error: invalid ASCII85 digit"},
      {"/A85", "<", "ERR PDF stream error: invalid one-digit ASCII85 tail"},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded("<< /Filter " + c.dict + " >>", c.in), c.out) << c.in;
}

// A length byte n below 128 copies the next n + 1 bytes; above 128 it repeats the next byte 257 -
// n times, so FE gives 3 and 81 gives 128. 80 ends the data, but running out of input between runs
// is fine as well.
TEST(StreamFilters, RunLength) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\xFE\x41\x80", "AAA"},
      {"\x02" "ABC", "ABC"},
      {"\x02" "ABC\x80trailing", "ABC"},
      {"\x81Z", std::string(128, 'Z')},
      {"", ""},
      {"\xFE", "ERR PDF stream error: truncated RunLength repeat"},
      {"\x03" "AB", "ERR PDF stream error: truncated RunLength literal"},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded("<< /Filter /RL >>", c.in), c.out);
}

TEST(StreamFilters, Lzw) {
  // A then B defines 258 as AB, the first free code after clear (256) and end (257).
  EXPECT_EQ(decoded("<< /Filter /LZW >>", pack_codes({{256, 9}, {65, 9}, {66, 9}, {258, 9}, {257, 9}})), "ABAB");
  // The code just being defined (KwKwK).
  EXPECT_EQ(decoded("<< /Filter /LZW >>", pack_codes({{65, 9}, {258, 9}, {257, 9}})), "AAA");
  // The first code has no previous entry to extend, so it must already be in the table. Later, a
  // code may be at most the next free one, which 300 is not.
  EXPECT_EQ(decoded("<< /Filter /LZW >>", pack_codes({{258, 9}})), "ERR PDF stream error: invalid initial LZW code");
  EXPECT_EQ(decoded("<< /Filter /LZW >>", pack_codes({{65, 9}, {300, 9}})), "ERR PDF stream error: invalid LZW code");
  // Clear forgets the previous entry.
  EXPECT_EQ(decoded("<< /Filter /LZW >>", pack_codes({{65, 9}, {256, 9}, {258, 9}})),
            "ERR PDF stream error: invalid initial LZW code");
  // Without an end code the trailing bits are ignored.
  EXPECT_EQ(decoded("<< /Filter /LZW >>", pack_codes({{65, 9}, {66, 9}})), "AB");

  // Width change: with early change the 10-bit codes start once the table
  // holds 511 entries, without it at 512.
  auto codes_for = [](int early) {
    std::vector<std::pair<uint32_t, int>> codes{{256, 9}};
    // Each single byte adds one entry; 253 codes bring the table to 258 + 252 = 510.
    for (int i = 0; i < 253; ++i) codes.push_back({uint32_t('a' + i % 20), 9});
    // The first code after a clear adds no entry, which is why 253 codes make only 252.
    codes.push_back({'Z', 9});  // table reaches 511
    // The only code whose width depends on the mode. With 511 entries early change already reads
    // 10 bits; at 512, reached after Y, both modes do.
    codes.push_back({'Y', early ? 10 : 9});  // table reaches 512
    codes.push_back({'X', 10});
    codes.push_back({257, 10});
    return codes;
  };
  // Packs by hand because pack_codes takes an initializer_list, which a vector built at run time
  // cannot supply.
  for (int early : {1, 0}) {
    std::string packed;
    uint64_t acc = 0;
    int bits = 0;
    for (auto [code, width] : codes_for(early)) {
      acc = (acc << width) | code;
      bits += width;
      while (bits >= 8) {
        bits -= 8;
        packed.push_back(char((acc >> bits) & 0xFF));
      }
    }
    if (bits) packed.push_back(char((acc << (8 - bits)) & 0xFF));
    std::string dict = early ? "<< /Filter /LZW >>" : "<< /Filter /LZW /DecodeParms << /EarlyChange 0 >> >>";
    std::string out = decoded(dict, packed);
    // Must stop the test on a wrong size: substr(253) throws when the output is shorter than that.
    ASSERT_EQ(out.size(), 256u) << early << out.substr(0, 60);
    EXPECT_EQ(out.substr(253), "ZYX");
  }
}

TEST(StreamFilters, OutputCaps) {
  // Every decoder stops at the cap; an output of exactly the cap is allowed.
  auto limited = [](std::string_view dict, std::string_view data, uint64_t limit) {
    auto r = decode_stream_filters_limited(stream_of(dict, data), limit);
    return r.ok() ? std::to_string(r->size()) : r.error().to_string();
  };
  // Two runs of 128 bytes make exactly 256.
  EXPECT_EQ(limited("<< /Filter /RL >>", "\x81Z\x81Z", 256), "256");
  EXPECT_EQ(limited("<< /Filter /RL >>", "\x81Z\x81Z", 255), "PDF stream error: RunLength output exceeds safety limit");
  EXPECT_EQ(limited("<< /Filter /A85 >>", "zz", 8), "8");
  EXPECT_EQ(limited("<< /Filter /A85 >>", "zz", 7), "PDF stream error: ASCII85 output exceeds safety limit");
  EXPECT_EQ(limited("<< /Filter /AHx >>", "414243", 3), "3");
  EXPECT_EQ(limited("<< /Filter /AHx >>", "414243", 2), "PDF stream error: decoded stream exceeds safety limit");
  // 258 and 259 are each used while being defined, so the output grows by 1, 2 and 3 bytes, 6 in
  // all.
  std::string lzw = pack_codes({{65, 9}, {258, 9}, {259, 9}, {257, 9}});  // A AA AAA
  EXPECT_EQ(limited("<< /Filter /LZW >>", lzw, 6), "6");
  EXPECT_EQ(limited("<< /Filter /LZW >>", lzw, 5), "PDF stream error: LZW output exceeds safety limit");
  EXPECT_EQ(FILTER_OUTPUT_LIMIT, 536870912u);
}

TEST(StreamFilters, Flate) {
  if (!inflate_available()) GTEST_SKIP() << "the zlib inflater has not landed on this branch yet";
  // zlib.compress(b"hello hello hello") from Python
  std::string z = "\x78\x9c\xcb\x48\xcd\xc9\xc9\x57\xc8\x40\x90\x00\x3a\x2e\x06\x7d"s;
  EXPECT_EQ(decoded("<< /Filter /FlateDecode >>", z), "hello hello hello");
  EXPECT_EQ(decoded("<< /Filter /Fl >>", z), "hello hello hello");
  std::string bad = z;
  // Changes only the stored checksum; the compressed data before it stays intact.
  bad.back() ^= 1;
  EXPECT_NE(decoded("<< /Filter /Fl >>", bad).find("Adler-32 checksum mismatch"), std::string::npos);
  // The text is 17 bytes long, one more than the limit.
  auto r = decode_stream_filters_limited(stream_of("<< /Filter /Fl >>", z), 16);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().to_string().find("decoded output exceeds configured limit"), std::string::npos);
}

TEST(Predictors, PassThroughAndErrors) {
  auto pred = [](std::string_view dict, std::string data) {
    PdfLexer lx(bv(dict), 0);
    Dictionary d = lx.parse_dictionary(0).value();
    auto r = apply_predictor(Bytes(data.begin(), data.end()), &d);
    return r.ok() ? str(*r) : "ERR " + r.error().to_string();
  };
  EXPECT_EQ(pred("<< /Predictor 1 >>", "abc"), "abc");
  // A real number is not read as a predictor, so the data passes through. As the integer 12 with
  // one column, three bytes would not fill whole two-byte rows.
  EXPECT_EQ(pred("<< /Predictor 12.0 >>", "abc"), "abc");
  EXPECT_EQ(pred("<< >>", "abc"), "abc");
  EXPECT_EQ(pred("<< /Predictor 5 >>", "abc"), "ERR PDF stream error: unsupported predictor 5");
  EXPECT_EQ(pred("<< /Predictor 16 >>", "abc"), "ERR PDF stream error: unsupported predictor 16");

  // PNG, Columns 3.
  EXPECT_EQ(pred("<< /Predictor 10 /Columns 3 >>", "\x02\x01\x02\x03\x02\x01\x01\x01"),
            "\x01\x02\x03\x02\x03\x04");
  // A row is one tag byte plus three columns, so seven bytes leave the second row short. The tag
  // picks the filter for its row whatever the predictor number from 10 to 15; tags end at 4
  // (Paeth).
  EXPECT_EQ(pred("<< /Predictor 10 /Columns 3 >>", "\x02\x01\x02\x03\x02\x01\x01"),
            "ERR PDF stream error: invalid PNG predictor rows");
  EXPECT_EQ(pred("<< /Predictor 15 /Columns 3 >>", "\x05\x01\x02\x03"),
            "ERR PDF stream error: invalid PNG predictor filter");
  // Cross-reference stream setting: rows tagged Up add the previous row.
  EXPECT_EQ(pred("<< /Predictor 12 /Columns 5 >>", "\x02\x01\x00\x10\x00\x00\x02\x00\x00\x05\x00\x01"s),
            "\x01\x00\x10\x00\x00\x01\x00\x15\x00\x01"s);
  // Paeth and Average on two-byte pixels.
  EXPECT_EQ(pred("<< /Predictor 12 /Colors 2 /Columns 2 >>", "\x00\x0A\x14\x1E\x28\x04\x01\x01\x01\x01\x03\x05\x05\x05\x05"s),
            "\x0A\x14\x1E\x28\x0B\x15\x1F\x29\x0A\x0F\x19\x21"s);
  // Zero Columns and Colors count as 1, so each row is a Sub tag and one byte.
  EXPECT_EQ(pred("<< /Predictor 12 /Columns 0 /Colors 0 >>", "\x01\x05\x01\x06"), "\x05\x06");

  // TIFF.
  EXPECT_EQ(pred("<< /Predictor 2 /Colors 3 /Columns 2 >>", "\x10\x20\x30\x01\x02\x03"), "\x10\x20\x30\x11\x22\x33");
  // Samples are added as big-endian 16-bit values, with the carry crossing bytes: 00FF + 0001 =
  // 0100.
  EXPECT_EQ(pred("<< /Predictor 2 /BitsPerComponent 16 /Columns 2 >>", "\x00\xFF\x00\x01"s), "\x00\xFF\x01\x00"s);
  // Sums wrap at the sample width: 1, 2, 3, F become 1, 3, 6, 5, since 6 + 15 = 21 keeps only its
  // low four bits.
  EXPECT_EQ(pred("<< /Predictor 2 /BitsPerComponent 4 /Columns 4 >>", "\x12\x3F"), "\x13\x65");
  EXPECT_EQ(pred("<< /Predictor 2 /BitsPerComponent 1 /Columns 8 >>", "\xC0"), "\x80");
  EXPECT_EQ(pred("<< /Predictor 2 /BitsPerComponent 2 /Columns 3 >>", "\x54"), "\x6C");  // the last two bits stay
  EXPECT_EQ(pred("<< /Predictor 2 /BitsPerComponent 3 /Columns 8 >>", "abc"),
            "ERR PDF stream error: unsupported TIFF predictor bit depth 3");
  // Eight 3-bit samples need three bytes. With two, the row check fails before the bit depth is
  // looked at.
  EXPECT_EQ(pred("<< /Predictor 2 /BitsPerComponent 3 /Columns 8 >>", "ab"),
            "ERR PDF stream error: invalid TIFF predictor rows");
  EXPECT_EQ(pred("<< /Predictor 2 /Columns 2 >>", ""), "");
  EXPECT_EQ(pred("<< /Predictor 2 /Colors 0 /Columns 2 >>", "\x01\x02"), "\x01\x03");
  // A negative Columns also counts as 1, so each byte is a row of its own with nothing to its left
  // to add.
  EXPECT_EQ(pred("<< /Predictor 2 /Columns -4 >>", "\x01\x02"), "\x01\x02");

  // Both products are 2^64, one past the 64-bit range; unchecked they would wrap to a row size of
  // 0.
  EXPECT_EQ(pred("<< /Predictor 12 /Colors 4294967296 /Columns 4294967296 >>", "ab"),
            "ERR PDF stream error: predictor row overflow");
  EXPECT_EQ(pred("<< /Predictor 12 /Colors 4294967296 /BitsPerComponent 4294967296 >>", "ab"),
            "ERR PDF stream error: predictor row overflow");
  // 2^61 - 1 columns at the default 8 bits make 2^64 - 8 bits. That still fits 64 unsigned bits,
  // yet the row is refused as well.
  EXPECT_EQ(pred("<< /Predictor 12 /Colors 1 /Columns 2305843009213693951 >>", "ab"),
            "ERR PDF stream error: predictor row overflow");
}
