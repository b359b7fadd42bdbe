/*
 * Exercises PNG decoding and encoding, image sniffing and size probing on files assembled byte by
 * byte in memory. Small builders turn header fields and filtered rows into chunks, png joins them
 * behind the signature, and pixels_of or decode_error reduces the result to RGBA bytes or an error
 * string. Many expected strings contain byte offsets that follow from the chunk sizes, so changing
 * a test's chunks can shift the offsets it expects. Compressed data is made with the project's own
 * deflate code, so a fault there can show up as a decoder failure.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/checksum.h"
#include "codec/flate.h"
#include "codec/jpeg.h"
#include "codec/png.h"
#include "codec/sniff.h"

using namespace miraloten::codec;
using Bytes = std::vector<uint8_t>;

namespace {

void be32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

// The CRC is computed over whatever type and data are given, so a chunk with odd contents still
// passes the CRC check. A test that wants a CRC error has to flip a bit afterwards.
Bytes chunk(const std::string& type, const Bytes& data) {
  Bytes c;
  write_png_chunk(c, type.c_str(), data);
  return c;
}

// Gives the 13 data bytes of IHDR. The two fixed zeros are the compression and filter methods at
// indexes 10 and 11, which HeaderErrors overwrites by index.
Bytes ihdr_data(uint32_t w, uint32_t h, uint8_t depth, uint8_t ctype, uint8_t interlace = 0) {
  Bytes d;
  be32(d, w);
  be32(d, h);
  d.insert(d.end(), {depth, ctype, 0, 0, interlace});
  return d;
}

const Bytes kSig = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// A PNG from a list of chunks after the signature.
Bytes png(std::initializer_list<Bytes> chunks) {
  // Pieces are appended unchanged, so a list may also hold loose bytes, which is how the tests
  // make cut-off chunks and trailing data.
  Bytes out = kSig;
  for (const auto& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

// The caller supplies the filter byte in front of each row; nothing is added here before
// compressing.
Bytes idat(const Bytes& filtered) { return chunk("IDAT", deflate_zlib_parallel(filtered, 64)); }
const Bytes kIend = chunk("IEND", {});

std::string decode_error(const Bytes& file) {
  auto r = decode_png(file);
  return r.ok() ? "ok" : r.error().to_string();
}

// A failed decode is recorded without stopping the test, and the empty result then also fails a
// comparison with expected pixels. Code that indexes the result has to bear in mind that it can be
// empty.
Bytes pixels_of(const Bytes& file) {
  auto r = decode_png(file);
  EXPECT_TRUE(r.ok()) << r.error().to_string();
  return r.ok() ? r->pixels : Bytes{};
}

}  // namespace

TEST(PngDecode, SampleConversions) {
  // 1-bit grey.
  EXPECT_EQ(pixels_of(png({chunk("IHDR", ihdr_data(1, 1, 1, 0)), idat({0, 0x80}), kIend})), (Bytes{255, 255, 255, 255}));
  // A row is padded to a whole byte, so only the top bit of the data byte is a pixel here.
  EXPECT_EQ(pixels_of(png({chunk("IHDR", ihdr_data(1, 1, 1, 0)), idat({0, 0x00}), kIend})), (Bytes{0, 0, 0, 255}));
  // 16-bit grey 0x8000, 0x7FFF, 0xFFFF.
  Bytes g16 = pixels_of(png({chunk("IHDR", ihdr_data(3, 1, 16, 0)), idat({0, 0x80, 0x00, 0x7F, 0xFF, 0xFF, 0xFF}), kIend}));
  // Scaling by 255/65535 with rounding and simply keeping the high byte agree on these three
  // values, so the test accepts either method.
  EXPECT_EQ(g16, (Bytes{128, 128, 128, 255, 127, 127, 127, 255, 255, 255, 255, 255}));
  // 2-bit grey 0..3 and 4-bit 5.
  Bytes g2 = pixels_of(png({chunk("IHDR", ihdr_data(4, 1, 2, 0)), idat({0, 0b00011011}), kIend}));
  // The byte holds the samples 0, 1, 2 and 3 from the high bits down, and each is multiplied by 85
  // so that 3 becomes 255.
  EXPECT_EQ(g2, (Bytes{0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 255, 255, 255, 255, 255}));
  // The high nibble is the pixel: 5 * 17 = 85, with 15 reaching 255.
  EXPECT_EQ(pixels_of(png({chunk("IHDR", ihdr_data(1, 1, 4, 0)), idat({0, 0x50}), kIend})), (Bytes{85, 85, 85, 255}));
  // Grey + alpha 16-bit, RGB 16-bit.
  EXPECT_EQ(pixels_of(png({chunk("IHDR", ihdr_data(1, 1, 16, 4)), idat({0, 0xFF, 0xFF, 0x80, 0x00}), kIend})),
            (Bytes{255, 255, 255, 128}));
  EXPECT_EQ(pixels_of(png({chunk("IHDR", ihdr_data(1, 1, 16, 2)), idat({0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF}), kIend})),
            (Bytes{0, 127, 255, 255}));
}

TEST(PngDecode, TransparencyUsesRawSamples) {
  // 2-bit grey with tRNS 0: exactly the raw-0 pixels are transparent.
  Bytes g = pixels_of(png({chunk("IHDR", ihdr_data(4, 1, 2, 0)), chunk("tRNS", {0, 0}), idat({0, 0b00010011}), kIend}));
  // The samples are 0, 1, 0, 3, so the first and third pixels get alpha 0 and the others stay
  // opaque.
  EXPECT_EQ(g, (Bytes{0, 0, 0, 0, 85, 85, 85, 255, 0, 0, 0, 0, 255, 255, 255, 255}));
  // 16-bit RGB key.
  Bytes rgb = pixels_of(png({chunk("IHDR", ihdr_data(2, 1, 16, 2)), chunk("tRNS", {0, 1, 0, 2, 0, 3}),
                             idat({0, 0, 1, 0, 2, 0, 3, 0, 1, 0, 2, 0, 4}), kIend}));
  // The two pixels differ only in the low byte of blue, 3 against 4. Both become black in 8 bits,
  // so a key compared after conversion would wrongly clear the second one too.
  EXPECT_EQ(rgb[3], 0);
  EXPECT_EQ(rgb[7], 255);
  // Indexed: tRNS shorter than the palette; entries beyond it are opaque.
  Bytes pal = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  Bytes idx = pixels_of(png({chunk("IHDR", ihdr_data(3, 1, 8, 3)), chunk("PLTE", pal), chunk("tRNS", {7}),
                             idat({0, 0, 1, 2}), kIend}));
  EXPECT_EQ(idx, (Bytes{10, 20, 30, 7, 40, 50, 60, 255, 70, 80, 90, 255}));
  auto r = decode_png(png({chunk("IHDR", ihdr_data(1, 1, 8, 3)), chunk("PLTE", pal), chunk("tRNS", {7}), idat({0, 0}), kIend}));
  // The pixel comes out with alpha 7, yet the reported kind is still Rgb: palette transparency
  // does not turn it into Rgba.
  EXPECT_EQ(r->color_kind, ImageColorKind::Rgb);
}

TEST(PngDecode, FiltersReverse) {
  // 2x2 RGB rows using Sub, Up, Average and Paeth must equal the raw image.
  Bytes raw = {10, 200, 30, 40, 250, 60, 70, 80, 90, 1, 2, 3};
  // Encodes row y with filter ft, predicting from the raw image and not from filtered bytes.
  // Neighbours to the left of or above the image count as 0.
  auto filter = [&](int ft, int y) {
    Bytes out = {uint8_t(ft)};
    for (int x = 0; x < 6; ++x) {
      // Here a is the byte one pixel to the left, b the one above and c the one above left.
      // Indexing the upper row as raw[x] works only because y is 0 or 1.
      int v = raw[y * 6 + x], a = x >= 3 ? raw[y * 6 + x - 3] : 0, b = y ? raw[x] : 0, c = (y && x >= 3) ? raw[x - 3] : 0;
      int pred = 0;
      if (ft == 1) pred = a;
      if (ft == 2) pred = b;
      if (ft == 3) pred = (a + b) / 2;
      if (ft == 4) {
        int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        // Ties go to a, then b, then c. The decoder must break them in the same order or it
        // rebuilds a different byte.
        pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
      }
      // The difference wraps modulo 256. With Sub in the second row, 1 - 70 is stored as 187, and
      // the decoder gets 187 + 70 = 257, which is 1 again.
      out.push_back(uint8_t(v - pred));
    }
    return out;
  };
  // All 25 pairs are tried because the second row's Up, Average and Paeth need the first row after
  // its own filter has been undone.
  for (int f0 = 0; f0 < 5; ++f0)
    for (int f1 = 0; f1 < 5; ++f1) {
      Bytes data = filter(f0, 0), second = filter(f1, 1);
      data.insert(data.end(), second.begin(), second.end());
      Bytes px = pixels_of(png({chunk("IHDR", ihdr_data(2, 2, 8, 2)), idat(data), kIend}));
      for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(px[i * 4 + c], raw[i * 3 + c]) << f0 << f1;
    }
}

TEST(PngDecode, Adam7MatchesPlain) {
  // Grey 8-bit image with value 10 * y + x, stored plain and interlaced.
  for (uint32_t size : {1u, 3u, 9u}) {
    Bytes plain;
    for (uint32_t y = 0; y < size; ++y) {
      plain.push_back(0);
      for (uint32_t x = 0; x < size; ++x) plain.push_back(uint8_t(10 * y + x));
    }
    // Each entry gives first column, first row, column step and row step of one Adam7 pass.
    const uint32_t passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    Bytes inter;
    for (const auto& p : passes) {
      // A pass without columns or rows contributes nothing, not even a filter byte. Size 1 uses
      // just the first pass, size 3 skips the second and third, and size 9 uses all seven.
      if (size <= p[0] || size <= p[1]) continue;
      for (uint32_t y = p[1]; y < size; y += p[3]) {
        // Every row of a pass has its own filter byte, so the interlaced stream is longer than the
        // plain one whenever the passes hold more rows than the image.
        inter.push_back(0);
        for (uint32_t x = p[0]; x < size; x += p[2]) inter.push_back(uint8_t(10 * y + x));
      }
    }
    Bytes a = pixels_of(png({chunk("IHDR", ihdr_data(size, size, 8, 0)), idat(plain), kIend}));
    Bytes b = pixels_of(png({chunk("IHDR", ihdr_data(size, size, 8, 0, 1)), idat(inter), kIend}));
    EXPECT_EQ(a, b) << size;
  }
}

TEST(PngDecode, HeaderErrors) {
  // Byte positions used below: the signature ends at 8, the IHDR length is at 8, its type at 12,
  // its data at 16 to 28 and its CRC at 29 to 32.
  Bytes good = png({chunk("IHDR", ihdr_data(1, 1, 8, 0)), idat({0, 0}), kIend});
  auto with_ihdr = [&](Bytes d) { return decode_error(png({chunk("IHDR", d), idat({0, 0}), kIend})); };
  auto cut = [&](size_t n) { return decode_error(Bytes(good.begin(), good.begin() + n)); };
  // The cuts fall inside the signature, the chunk length, the chunk type and the CRC in turn. From
  // the second on, the error points to the chunk's start at 8 and not to where the bytes run out.
  EXPECT_EQ(cut(7), "invalid image at byte 0: invalid PNG signature");
  EXPECT_EQ(cut(11), "invalid image at byte 8: unexpected end of image data");
  EXPECT_EQ(cut(15), "invalid image at byte 8: PNG must begin with a 13-byte IHDR chunk");
  EXPECT_EQ(cut(32), "invalid image at byte 8: truncated PNG IHDR chunk");
  EXPECT_EQ(decode_error(png({chunk("IHDR", Bytes(12, 1))})), "invalid image at byte 8: PNG must begin with a 13-byte IHDR chunk");
  Bytes bad_crc = good;
  // Byte 30 is the second CRC byte, but the error names 29, where the CRC field begins.
  bad_crc[30] ^= 1;
  EXPECT_EQ(decode_error(bad_crc), "invalid image at byte 29: PNG chunk CRC mismatch");
  EXPECT_EQ(with_ihdr(ihdr_data(0, 1, 8, 0)), "invalid image at byte 16: PNG dimensions must be nonzero");
  // 16384 * 16385 is 2^28 + 16384, one row over the pixel limit.
  EXPECT_EQ(with_ihdr(ihdr_data(16384, 16385, 8, 0)), "invalid image at byte 16: PNG dimensions exceed the decoded image limit");
  // The next three cases are a 16-bit palette, 4-bit RGB and a color type that PNG does not
  // define; the offset is that of the depth byte, 16 + 8 = 24.
  EXPECT_EQ(with_ihdr(ihdr_data(1, 1, 16, 3)), "invalid image at byte 24: invalid PNG bit-depth/color-type combination");
  EXPECT_EQ(with_ihdr(ihdr_data(1, 1, 4, 2)), "invalid image at byte 24: invalid PNG bit-depth/color-type combination");
  EXPECT_EQ(with_ihdr(ihdr_data(1, 1, 8, 5)), "invalid image at byte 24: invalid PNG bit-depth/color-type combination");
  Bytes d = ihdr_data(1, 1, 8, 0);
  d[10] = 1;
  EXPECT_EQ(with_ihdr(d), "invalid image at byte 26: unsupported PNG compression method");
  d = ihdr_data(1, 1, 8, 0);
  d[11] = 1;
  EXPECT_EQ(with_ihdr(d), "invalid image at byte 27: unsupported PNG filter method");
  EXPECT_EQ(with_ihdr(ihdr_data(1, 1, 8, 0, 2)), "invalid image at byte 28: unsupported PNG interlace method");

  // The 2^28 pixel limit itself passes the header.
  Bytes limit = png({chunk("IHDR", ihdr_data(16384, 16384, 8, 0))});
  // Probing needs no more than the header, so it succeeds on a file where decoding goes on to fail
  // at 33, the end of the data.
  auto size = probe_image_size(limit);
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(size->first, 16384u);
  EXPECT_EQ(decode_error(limit), "invalid image at byte 33: PNG omits IEND");
  auto over = probe_image_size(png({chunk("IHDR", ihdr_data(16384, 16385, 8, 0))}));
  EXPECT_EQ(over.error().to_string(), "invalid image at byte 16: PNG dimensions exceed the decoded image limit");
  EXPECT_EQ(probe_image_size(bad_crc).error().to_string(), "invalid image at byte 29: PNG chunk CRC mismatch");
}

TEST(PngDecode, ChunkStructureErrors) {
  const Bytes H = chunk("IHDR", ihdr_data(1, 1, 8, 0));
  const Bytes H3 = chunk("IHDR", ihdr_data(1, 1, 2, 3));
  // The two bytes are a filter byte and one byte of samples. They fit H and H3 alike, since a
  // single 2-bit pixel still takes a whole byte.
  const Bytes Z = deflate_zlib_parallel(Bytes{0, 0}, 64);
  const Bytes D = chunk("IDAT", Z);
  // One palette entry, giving a 15-byte chunk, so a chunk behind it starts at 48 and has its type
  // at 52.
  const Bytes P = chunk("PLTE", {1, 2, 3});
  // Offsets: IHDR ends at 33, so the second chunk's type is at 37.
  const size_t d_end = 33 + D.size();
  // Some cases mark limits. Two-bit indexes allow four palette entries, so 12 bytes pass and 15
  // fail. The case of a type's first letter decides whether an unknown chunk is skipped, as abCd
  // is, or refused, as AbCd is. A stream split over adjacent IDAT chunks is joined, but a chunk
  // between two IDATs is an error.
  struct Case {
    Bytes file;
    std::string expect;
  } cases[] = {
      {png({H, D, chunk("teXt", {'a'}), D, kIend}), "invalid image at byte " + std::to_string(d_end + 13 + 4) + ": non-consecutive PNG IDAT chunks"},
      {png({H, chunk("IDAT", Bytes(Z.begin(), Z.begin() + 3)), chunk("IDAT", Bytes(Z.begin() + 3, Z.end())), kIend}), "ok"},
      {png({H, chunk("abCd", {1, 2}), D, kIend}), "ok"},
      {png({H, chunk("AbCd", {1, 2}), D, kIend}), "invalid image at byte 37: unsupported critical PNG chunk AbCd"},
      {png({H, chunk("ab1d", {}), D, kIend}), "invalid image at byte 37: invalid PNG chunk type"},
      {png({H, chunk("IHDR", ihdr_data(1, 1, 8, 0)), D, kIend}), "invalid image at byte 37: duplicate or misplaced IHDR"},
      {png({H3, D, kIend}), "invalid image at byte 37: indexed PNG omits PLTE"},
      {png({H3, P, D, P, kIend}), "invalid image at byte " + std::to_string(33 + 15 + D.size() + 4) + ": duplicate or misplaced PLTE"},
      {png({H3, P, P, D, kIend}), "invalid image at byte 52: duplicate or misplaced PLTE"},
      {png({H, P, D, kIend}), "invalid image at byte 37: PLTE is prohibited for grayscale PNGs"},
      {png({H3, chunk("PLTE", {1, 2}), D, kIend}), "invalid image at byte 37: invalid PNG palette length"},
      {png({H3, chunk("PLTE", Bytes(15, 0)), D, kIend}), "invalid image at byte 37: PNG palette exceeds indexed bit depth"},
      {png({H3, chunk("PLTE", Bytes(12, 0)), D, kIend}), "ok"},
      {png({H, D, chunk("tRNS", {0, 0}), kIend}), "invalid image at byte " + std::to_string(d_end + 4) + ": duplicate or misplaced tRNS"},
      {png({H, chunk("tRNS", {0, 0}), chunk("tRNS", {0, 0}), D, kIend}), "invalid image at byte 51: duplicate or misplaced tRNS"},
      {png({H, chunk("tRNS", {0}), D, kIend}), "invalid image at byte 37: invalid tRNS length"},
      {png({H3, chunk("tRNS", {0}), P, D, kIend}), "invalid image at byte 37: indexed tRNS precedes PLTE"},
      {png({H3, P, chunk("tRNS", {0, 0}), D, kIend}), "invalid image at byte 52: invalid indexed tRNS length"},
      {png({chunk("IHDR", ihdr_data(1, 1, 8, 6)), chunk("tRNS", {0, 0}), D, kIend}), "invalid image at byte 37: tRNS is prohibited for PNGs with an alpha channel"},
      {png({H, D, chunk("IEND", {0})}), "invalid image at byte " + std::to_string(d_end + 4) + ": invalid or misplaced IEND"},
      {png({H, kIend}), "invalid image at byte 37: invalid or misplaced IEND"},
      {png({H, D}), "invalid image at byte " + std::to_string(d_end) + ": PNG omits IEND"},
      {png({H, D, kIend, Bytes{0}}), "ok"},  // bytes after IEND are ignored
      {png({H, D, kIend, kIend, Bytes{'\n'}}), "ok"},
      {png({H, D, Bytes{0, 0}}), "invalid image at byte " + std::to_string(d_end) + ": unexpected end of image data"},
      {png({H, D, Bytes{0, 0, 0, 1, 'a', 'b'}}), "invalid image at byte " + std::to_string(d_end) + ": truncated PNG chunk"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error(c.file), c.expect);

  // A bad CRC on a skipped ancillary chunk.
  Bytes anc = png({H, chunk("abCd", {1, 2}), D, kIend});
  // The chunk starts at 33 with 8 bytes of length and type and 2 of data, so its CRC begins at 43.
  anc[33 + 10] ^= 1;
  EXPECT_EQ(decode_error(anc), "invalid image at byte 43: PNG chunk CRC mismatch");
}

TEST(PngDecode, DataErrors) {
  const Bytes H = chunk("IHDR", ihdr_data(2, 2, 8, 0));
  auto with = [&](const Bytes& zdata) { return decode_error(png({H, chunk("IDAT", zdata), kIend})); };
  Bytes rows = {0, 1, 2, 0, 3, 4};
  EXPECT_EQ(with(deflate_zlib_parallel(rows, 64)), "ok");
  // One byte more than the header calls for must stop the inflater, whose output limit is the
  // expected size; one byte less inflates but fails the length comparison after it.
  Bytes longer = rows;
  longer.push_back(0);
  EXPECT_EQ(with(deflate_zlib_parallel(longer, 64)),
            "invalid image at byte 0: invalid PNG zlib stream: invalid DEFLATE stream at byte 8: decoded output exceeds configured limit");
  Bytes shorter(rows.begin(), rows.end() - 1);
  EXPECT_EQ(with(deflate_zlib_parallel(shorter, 64)), "invalid image at byte 0: PNG decompressed data has an unexpected length");
  EXPECT_EQ(with({1, 2, 3}), "invalid image at byte 0: invalid PNG zlib stream: invalid DEFLATE stream at byte 0: zlib stream is too short");
  // Bytes after the stream's Adler-32 (padding, a second IDAT holding another
  // stream) are ignored, as libpng and Pillow ignore them; a stream that is
  // itself damaged still fails with the strict decoder's error.
  Bytes z = deflate_zlib_parallel(rows, 64);
  auto then = [&](Bytes tail) {
    Bytes t = z;
    t.insert(t.end(), tail.begin(), tail.end());
    return t;
  };
  EXPECT_EQ(with(then(Bytes(10, 0))), "ok");
  EXPECT_EQ(with(then(deflate_zlib_parallel(Bytes{9, 9, 9}, 64))), "ok");
  EXPECT_EQ(decode_error(png({H, chunk("IDAT", z), chunk("IDAT", {'x', 'y', 'z'}), kIend})), "ok");
  Bytes bad_sum = then({1, 2});
  // This damages the last checksum byte. The extra bytes behind it are then no longer overlooked,
  // and the message is the one for trailing bytes, not one about the checksum.
  bad_sum[z.size() - 1] ^= 1;
  EXPECT_EQ(with(bad_sum),
            "invalid image at byte 0: invalid PNG zlib stream: invalid DEFLATE stream at byte 8: trailing bytes after final DEFLATE block");
  // Removes half of the 4-byte Adler-32.
  Bytes no_sum(z.begin(), z.end() - 2);
  EXPECT_EQ(with(no_sum),
            "invalid image at byte 0: invalid PNG zlib stream: invalid DEFLATE stream at byte 6: unexpected end of compressed data");
  // A zlib stream read on its own stays strict.
  EXPECT_EQ(inflate_zlib(then({0}), 100).error().message, "trailing bytes after final DEFLATE block");
  // Each row is 3 bytes, so the bad filter value 5 is at index 3. The offset counts in the
  // inflated data, not in the file.
  Bytes bad_filter = {0, 1, 2, 5, 3, 4};
  EXPECT_EQ(with(deflate_zlib_parallel(bad_filter, 64)), "invalid image at byte 3: invalid PNG scanline filter");
  // Index 2 with a two-entry palette, in the second row.
  Bytes idx = {0, 0x40, 0, 0x80};
  EXPECT_EQ(decode_error(png({chunk("IHDR", ihdr_data(2, 2, 2, 3)), chunk("PLTE", {0, 0, 0, 1, 1, 1}),
                              idat(idx), kIend})),
            "invalid image at byte 3: PNG palette index is out of range");
}

TEST(PngDecode, FilteredDataLimit) {
  // A row is 16383 samples plus a filter byte, 16384 in all, and 65536 of them make exactly 2^30
  // bytes, which is still allowed. One more row is refused.
  EXPECT_EQ(*png_pass_data_size(8, 0, 16383, 65536), uint64_t(1) << 30);
  EXPECT_EQ(png_pass_data_size(8, 0, 16383, 65537).error().to_string(),
            "invalid image at byte 0: PNG filtered data exceeds the image limit");
  // 2^28 pixels of 16-bit RGBA need 2 GiB of filtered data: refused before inflating.
  Bytes file = png({chunk("IHDR", ihdr_data(16384, 16384, 16, 6)), idat({0}), kIend});
  // The IDAT inflates to a single byte, so checking the size after inflating would give the length
  // error instead.
  EXPECT_EQ(decode_error(file), "invalid image at byte 0: PNG filtered data exceeds the image limit");
  // Interlaced, the limit holds per pass; the seventh pass (every other row
  // at full width) alone passes 1 GiB here.
  Bytes inter = png({chunk("IHDR", ihdr_data(16384, 16384, 16, 6, 1)), idat({0}), kIend});
  // That pass has 8192 rows of 16384 * 8 + 1 bytes, which is 2^30 + 8192.
  EXPECT_EQ(decode_error(inter), "invalid image at byte 0: PNG filtered data exceeds the image limit");
}

TEST(PngDecode, JpegSwitchCarriesTheJpegError) {
  Bytes data = {0xFF, 0xD8, 0xFF};
  auto jpeg = decode_jpeg(data);
  auto r = decode_png(data, true);
  if (jpeg.ok()) {
    EXPECT_TRUE(r.ok());
    return;
  }
  ASSERT_FALSE(r.ok());
  // The whole JPEG error text becomes the message, so the final string carries the prefix with the
  // offset twice. The offset itself is passed on unchanged.
  EXPECT_EQ(r.error().message, jpeg.error().to_string());
  EXPECT_EQ(r.error().offset, jpeg.error().offset);
  EXPECT_EQ(sniff_image(data).error().to_string(), r.error().to_string());
}

TEST(Sniff, SignaturesAndJpegProbe) {
  EXPECT_EQ(sniff_image(Bytes{0x89}).error().to_string(), "invalid image at byte 0: unrecognized image signature");
  EXPECT_EQ(sniff_image(Bytes(kSig.begin(), kSig.begin() + 7)).error().to_string(),
            "invalid image at byte 0: unrecognized image signature");
  EXPECT_EQ(probe_image_size(Bytes{'G', 'I'}).error().to_string(), "invalid image at byte 0: unrecognized image signature");

  auto seg = [](uint8_t marker, Bytes body) {
    // The segment length counts its own two bytes but not the marker, hence the + 2.
    Bytes s = {0xFF, marker, uint8_t((body.size() + 2) >> 8), uint8_t(body.size() + 2)};
    s.insert(s.end(), body.begin(), body.end());
    return s;
  };
  auto frame = [&](uint8_t marker, uint16_t w, uint16_t h) {
    // In a JPEG frame header the height comes before the width, the reverse of this function's
    // parameters.
    return seg(marker, {8, uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8), uint8_t(w), 1, 1, 0x11, 0});
  };
  auto jpeg = [](std::initializer_list<Bytes> parts) {
    Bytes out = {0xFF, 0xD8};
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  auto probe = [](const Bytes& d) {
    auto r = probe_image_size(d);
    return r.ok() ? std::to_string(r->first) + "x" + std::to_string(r->second) : r.error().to_string();
  };
  // The start marker takes 2 bytes, so the first marker is at 2 and what follows it at 4, the
  // offset in many of these errors. The search skips other segments by their length, passes over
  // 0xFF fill bytes and a bare 0xD0, and gives up at 0xD9 or 0xDA. A second 0xD8 is skipped as a
  // segment with a length.
  struct Case {
    Bytes data;
    const char* expect;
  } cases[] = {
      {jpeg({}), "invalid image at byte 2: JPEG omits a supported frame header"},
      {jpeg({frame(0xC0, 640, 480)}), "640x480"},
      {jpeg({frame(0xC3, 7, 9)}), "7x9"},
      {jpeg({frame(0xC9, 7, 9)}), "7x9"},
      {jpeg({seg(0xC4, {0, 1, 2}), Bytes{0xFF, 0xD0}, Bytes{0xFF, 0xFF}, frame(0xC2, 3, 4)}), "3x4"},
      {jpeg({seg(0xD8, {}), frame(0xC1, 5, 6)}), "5x6"},
      {jpeg({Bytes{0x00}}), "invalid image at byte 2: expected JPEG marker"},
      {jpeg({Bytes{0xFF, 0xFF}}), "invalid image at byte 4: truncated JPEG marker"},
      {jpeg({Bytes{0xFF, 0xD9}}), "invalid image at byte 4: JPEG omits a supported frame header"},
      {jpeg({Bytes{0xFF, 0xDA, 0, 2}}), "invalid image at byte 4: JPEG omits a supported frame header"},
      {jpeg({Bytes{0xFF, 0xE0, 0}}), "invalid image at byte 4: truncated JPEG segment length"},
      {jpeg({Bytes{0xFF, 0xE0, 0, 1}}), "invalid image at byte 4: invalid JPEG segment length"},
      {jpeg({Bytes{0xFF, 0xE0, 0, 5, 1}}), "invalid image at byte 4: truncated JPEG segment"},
      {jpeg({seg(0xC0, {8, 0, 1, 0})}), "invalid image at byte 4: truncated JPEG frame header"},
      {jpeg({frame(0xC0, 0, 5)}), "invalid image at byte 4: JPEG dimensions must be nonzero"},
      {jpeg({frame(0xC0, 65535, 65535)}), "invalid image at byte 4: JPEG dimensions exceed the decoded image limit"},
      {jpeg({seg(0xE1, {1, 2, 3})}), "invalid image at byte 9: JPEG omits a supported frame header"},
  };
  for (const auto& c : cases) EXPECT_EQ(probe(c.data), c.expect);
}

TEST(PngEncode, FilterChoiceAndErrors) {
  // The offsets hold only if IDAT directly follows IHDR: its length is at 33 and its data at 41.
  // With several IDATs this would read just the first, which is why the large image below walks
  // the chunks.
  auto filtered = [](const Bytes& file) {
    // The single IDAT's payload, inflated.
    uint32_t n = uint32_t(file[33]) << 24 | file[34] << 16 | file[35] << 8 | file[36];
    auto r = inflate_zlib(std::span<const uint8_t>(file.data() + 41, n), 1 << 20);
    return r.ok() ? *r : Bytes{};
  };
  auto one = encode_png(Bytes{0, 0, 0, 0}, 1, 1);
  ASSERT_TRUE(one.ok());
  // Every filter gives zeros for this pixel, and the tie goes to None.
  EXPECT_EQ(filtered(*one), (Bytes{0, 0, 0, 0, 0}));
  // Identical non-zero rows: Up from the second row on.
  Bytes rows;
  for (int y = 0; y < 3; ++y) rows.insert(rows.end(), {9, 200, 7, 255, 1, 2, 3, 4});
  auto same = encode_png(rows, 2, 3);
  Bytes f = filtered(*same);
  // A filtered row is 1 + 2 * 4 = 9 bytes, so 9 and 18 are the filter bytes of the second and
  // third rows. Up leaves nothing but zeros there.
  EXPECT_EQ(f[9], 2);
  EXPECT_EQ(f[18], 2);
  auto back = decode_png(*same);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->pixels, rows);
  EXPECT_EQ(back->color_kind, ImageColorKind::Rgba);
  // Chunks: IHDR, one IDAT, IEND.
  EXPECT_EQ(std::string(same->end() - 8, same->end() - 4), "IEND");

  // A row of 2^25 bytes of 0x80: None and Up score exactly 2^32, Sub and
  // Paeth 512. The score sums must not wrap, or None would win.
  {
    const uint32_t wide = 1u << 23;
    Bytes row(size_t(wide) * 4, 0x80);
    auto file = encode_png(row, wide, 1);
    ASSERT_TRUE(file.ok());
    Bytes z;
    // Steps from chunk to chunk, each being its data plus 12 bytes of length, type and CRC, and
    // joins the IDAT data before inflating.
    for (size_t p = 33; p + 12 <= file->size();) {
      uint32_t n = uint32_t((*file)[p]) << 24 | (*file)[p + 1] << 16 | (*file)[p + 2] << 8 | (*file)[p + 3];
      if (std::string(file->begin() + p + 4, file->begin() + p + 8) == "IDAT")
        z.insert(z.end(), file->begin() + p + 8, file->begin() + p + 8 + n);
      p += size_t(n) + 12;
    }
    // The limit is the exact size expected, one filter byte and the row, so longer output would
    // fail here.
    auto raw = inflate_zlib(z, row.size() + 1);
    ASSERT_TRUE(raw.ok());
    // Sub leaves 0x80 in the first pixel's four bytes and zeros after it, 4 * 128 = 512. Paeth
    // scores the same, so this also fixes that the lower filter number wins a tie.
    EXPECT_EQ((*raw)[0], 1);  // Sub
  }

  EXPECT_EQ(encode_png(Bytes(15), 2, 2).error().to_string(), "invalid image at byte 0: RGBA buffer length does not match dimensions");
  // The empty buffer has the wrong length as well, so this shows that the dimensions are checked
  // first. In the next case the length does match, 0 * 1 * 4, and only the zero width can be
  // refused.
  EXPECT_EQ(encode_png(Bytes(0), 16384, 16385).error().to_string(), "invalid image at byte 0: PNG dimensions exceed the image limit");
  EXPECT_EQ(encode_png(Bytes(0), 0, 1).error().to_string(), "invalid image at byte 0: PNG dimensions must be nonzero");
}

TEST(ImageError, Display) {
  // The initializer order is message, then offset, although the text prints the offset first.
  EXPECT_EQ((ImageError{"PNG chunk CRC mismatch", 29}).to_string(), "invalid image at byte 29: PNG chunk CRC mismatch");
}
